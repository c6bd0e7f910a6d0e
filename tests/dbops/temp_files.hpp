// What the loopback machine's temporary folder holds: the tests' SSH users have no TMPDIR, so
// their remote temporary files land in /tmp of this machine, where the tests can look.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace zorva::dbops::testing {

// The small regular files directly in /tmp whose bytes contain `secret` (a credential file holds
// a password and a line or two).
inline std::vector<std::filesystem::path> temp_files_holding(std::string_view secret) {
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/tmp", ec)) {
        std::error_code type_ec;
        if (!e.is_regular_file(type_ec) || e.is_symlink(type_ec) || e.file_size(type_ec) > 4096)
            continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        if (text.find(secret) != std::string::npos) found.push_back(e.path());
    }
    return found;
}

}  // namespace zorva::dbops::testing
