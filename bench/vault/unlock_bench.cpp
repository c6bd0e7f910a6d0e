// Unlock time of the vault against the `argon2` command-line tool with the same costs
// (65536 KiB, 3 passes, 1 lane, 32-byte output) and the same 16-byte salt length, measured in
// one run, interleaved. Prints both medians and their ratio (the goal is at most 1.1).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench_util.hpp"
#include "db/db.hpp"
#include "vault/lifecycle.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace zorva;
using namespace zorva::bench;

// Storing and deleting report success but keep nothing, and loading succeeds with an empty
// optional, meaning no key rather than an error, so unlock_vault has to work from the password.
class NullKeyStore final : public vault::KeyStore {
  public:
    std::expected<void, vault::VaultError> store_key(const vault::DataKey&) override { return {}; }
    std::expected<std::optional<vault::DataKey>, vault::VaultError> load_key() override {
        return std::optional<vault::DataKey>{};
    }
    std::expected<void, vault::VaultError> delete_key() override { return {}; }
};

}  // namespace

int main(int argc, char** argv) {
    // atoi yields 0 for text that is not a number, and max lifts 0 or a negative count to 1, so
    // each median has at least one sample.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    const auto dir = std::filesystem::temp_directory_path() /
                     ("zorva-vault-bench-" + std::to_string(::getpid()));
    // A directory left by an earlier process with the same id would bring an old database into
    // set-up; a missing one is no error.
    std::filesystem::remove_all(dir);
    std::optional<db::Db> db;
    if (auto opened = db::Db::open(dir / "zorva.db"); opened) {
        db.emplace(std::move(*opened));
    } else {
        std::fprintf(stderr, "cannot open the store: %s\n", opened.error().text().c_str());
        return 1;
    }
    NullKeyStore keys;
    vault::VaultState state;
    const std::string password = "bench-master-password";
    if (auto r = vault::setup_vault(*db, state, keys, password); !r) {
        std::fprintf(stderr, "set-up failed: %s\n", r.error().text().c_str());
        return 1;
    }
    // Same password length, 16-byte salt, same costs: -m takes log2 of the KiB count.
    const std::string peer = "printf '%s' '" + password +
                             "' | argon2 saltsaltsaltsalt -id -t 3 -m 16 -p 1 -l 32 -r >/dev/null";
    // This untimed run shows that the tool works before measuring starts; the status is that of
    // argon2, the last command in the pipe.
    if (std::system(peer.c_str()) != 0) {
        std::fprintf(stderr, "the argon2 tool is missing (Debian package argon2)\n");
        return 1;
    }

    std::vector<double> ours, theirs;
    for (int i = 0; i < runs; ++i) {
        (void)state.clear_key();
        // The clock starts after the key is cleared, and the result is checked after it stops, so
        // neither step counts.
        auto t0 = Clock::now();
        auto r = vault::unlock_vault(*db, state, keys, password);
        auto t1 = Clock::now();
        if (!r) {
            std::fprintf(stderr, "unlock failed: %s\n", r.error().text().c_str());
            return 1;
        }
        ours.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        t0 = Clock::now();
        // The peer's time also includes starting the shell and the tool.
        const int rc = std::system(peer.c_str());
        t1 = Clock::now();
        if (rc != 0) return 1;
        theirs.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    // The database goes before the directory that holds its file.
    db.reset();
    std::filesystem::remove_all(dir);

    const double a = median(ours), b = median(theirs);
    std::printf("vault unlock (64 MiB, 3 passes, 1 lane), median of %d runs\n", runs);
    std::printf("  zorva unlock_vault : %8.1f ms\n", a);
    std::printf("  argon2 tool        : %8.1f ms\n", b);
    // 110 ms against 100 ms prints 1.100; the goal is not enforced, and a higher ratio still exits
    // with 0.
    std::printf("  ratio              : %8.3f (goal <= 1.1)\n", a / b);
    return 0;
}
