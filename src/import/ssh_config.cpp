/*
 * Lists the plain hosts of an OpenSSH client configuration. ssh_config_preview chooses the path,
 * read_utf8_file returns the whole text or a reason it could not, and parse_ssh_config walks the
 * lines once with at most one block open. An option line changes the open block, and a Host line,
 * a Match line or the end of the text closes it. Reading can fail; parsing cannot, so errors come
 * from the path or the file, not from odd configuration lines.
 */
#include "import/ssh_config.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "common/text.hpp"
#include "common/unique_fd.hpp"

namespace zorva::import {
namespace {

// Length of the white-space code point starting at s[i], or 0 when there is none.
std::size_t white_space_at(std::string_view s, std::size_t i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return is_unicode_white_space(c) ? 1 : 0;
    // The lead byte gives the length. A continuation byte gives 0 and so counts as no white space,
    // which lets split_words step through a word byte by byte.
    std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    if (len == 0 || i + len > s.size()) return 0;
    std::string_view cp_bytes = s.substr(i, len);
    if (!is_valid_utf8(cp_bytes)) return 0;
    // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4.
    // For C2 A0 that is 2, then (2 << 6) | 0x20 = U+00A0.
    char32_t cp = c & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return is_unicode_white_space(cp) ? len : 0;
}

// The words are views into s, so they must not outlive its storage. Runs of white space, also at
// either end, give no empty words.
std::vector<std::string_view> split_words(std::string_view s) {
    std::vector<std::string_view> words;
    std::size_t i = 0, start = 0;
    bool in_word = false;
    while (i < s.size()) {
        if (std::size_t ws = white_space_at(s, i)) {
            if (in_word) words.push_back(s.substr(start, i - start));
            in_word = false;
            i += ws;
        } else {
            if (!in_word) start = i;
            in_word = true;
            ++i;
        }
    }
    if (in_word) words.push_back(s.substr(start));
    return words;
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// "+"? digits, 1..65535; anything else is no port.
std::optional<std::uint16_t> parse_port(std::string_view v) {
    // One plus sign is dropped; a second one fails the digit test, and a lone one leaves nothing
    // to parse.
    if (!v.empty() && v.front() == '+') v.remove_prefix(1);
    if (v.empty()) return std::nullopt;
    std::uint32_t n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<std::uint32_t>(c - '0');
        // Checking after each digit keeps n at 65535 or less before the next multiplication, so a
        // long run of digits cannot overflow.
        if (n > 65535) return std::nullopt;
    }
    if (n == 0) return std::nullopt;
    return static_cast<std::uint16_t>(n);
}

bool is_separator(char c) {
    return c == ' ' || c == '\t' || c == '=';
}

// Reads a configuration file on the UI thread: only a regular file, opened without blocking (a
// FIFO or a device would hang or never end), and only up to SSH_CONFIG_MAX_BYTES.
TextResult<std::string> read_utf8_file(const std::string& path) {
    // c_str() would end at the NUL byte, and open would then be given a different, shorter path.
    if (path.find('\0') != std::string::npos)
        return fail(std::string("could not read the file: its path holds a NUL byte"));
    auto failure = [&](std::string_view why) {
        return fail(std::string("could not read ") + path + ": " + std::string(why));
    };
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) return failure(std::strerror(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return failure(std::strerror(errno));
    // A directory can be opened for reading, so open does not report it; the usual system text for
    // it is given here.
    if (S_ISDIR(st.st_mode)) return failure(std::strerror(EISDIR));
    if (!S_ISREG(st.st_mode)) return failure("not a regular file");
    const std::string too_big =
        fmt::format("the file is larger than {} bytes", SSH_CONFIG_MAX_BYTES);
    // A file already over the limit is refused before any of it is read; the loop repeats the test
    // on the bytes that really arrive.
    if (static_cast<std::uint64_t>(st.st_size) > SSH_CONFIG_MAX_BYTES) return failure(too_big);
    std::string text;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return failure(std::strerror(errno));
        }
        if (n == 0) break;
        // The file may grow while it is read.
        if (text.size() + static_cast<std::size_t>(n) > SSH_CONFIG_MAX_BYTES)
            return failure(too_big);
        text.append(buf, static_cast<std::size_t>(n));
    }
    fd.reset();
    // The check waits for the whole text because a character may be split between two reads.
    if (!is_valid_utf8(text)) return failure("stream did not contain valid UTF-8");
    return text;
}

}  // namespace

std::vector<SshConfigHost> parse_ssh_config(std::string_view text) {
    std::vector<SshConfigHost> hosts;
    std::optional<SshConfigHost> current;
    // The reset matters: a moved-from optional still holds a value, so the next close would add an
    // emptied host a second time.
    auto close_current = [&] {
        if (current) hosts.push_back(std::move(*current));
        current.reset();
    };

    for (std::string_view raw : split_lines(text)) {
        std::string_view line = trim(raw);
        // A line that starts with "=" would give an empty keyword, so it is passed over together
        // with blank lines and comments.
        if (line.empty() || line.front() == '#' || line.front() == '=') continue;

        // The keyword ends at the first space, tab or "=", and the whole run of separators after
        // it is skipped. "Port = 2222" gives the keyword "port" and the value "2222".
        std::size_t cut = 0;
        while (cut < line.size() && !is_separator(line[cut])) ++cut;
        std::string keyword = ascii_lower(line.substr(0, cut));
        std::string_view value;
        if (cut < line.size()) {
            std::size_t v = cut + 1;
            while (v < line.size() && is_separator(line[v])) ++v;
            value = trim(line.substr(v));
        }

        if (keyword == "host") {
            close_current();
            // The first word without a pattern character names the host, and the other words are
            // dropped: "*.lan web db" gives "web". With patterns alone no block opens, so the
            // options below are skipped. The alias also serves as host name until a HostName line
            // replaces it.
            for (std::string_view word : split_words(value)) {
                if (word.find_first_of("*?!") != std::string_view::npos) continue;
                current = SshConfigHost{std::string(word), std::string(word), 22, {}, {}};
                break;
            }
            continue;
        }
        // Closing here keeps the options under Match from being written into the host above it.
        if (keyword == "match") {
            close_current();
            continue;
        }
        if (!current || value.empty()) continue;

        if (keyword == "hostname") {
            current->hostname = std::string(value);
        } else if (keyword == "user") {
            current->user = std::string(value);
        } else if (keyword == "port") {
            // A value that is no port leaves the earlier one in place, which is 22 at the start of
            // a block.
            if (auto p = parse_port(value)) current->port = *p;
        } else if (keyword == "identityfile") {
            // The first identity file of a block is kept; later ones are ignored.
            if (!current->identity_file) current->identity_file = std::string(value);
        }
    }
    // No Host or Match line follows the last block, so without this call it would be lost.
    close_current();
    return hosts;
}

TextResult<SshConfigPreview> ssh_config_preview(const std::optional<std::string>& path) {
    std::string file;
    if (path && !trim(*path).empty()) {
        file = *path;
    } else {
        const char* home = std::getenv("HOME");
        if (!home) home = std::getenv("USERPROFILE");
        if (!home) return fail(std::string(NO_HOME_TEXT));
        file = (std::filesystem::path(home) / ".ssh" / "config").string();
    }
    auto text = read_utf8_file(file);
    if (!text) return fail(std::move(text.error()));
    return SshConfigPreview{file, parse_ssh_config(*text)};
}

}  // namespace zorva::import
