// Shared pieces of the SSH tests: the loopback sshd's coordinates from the services
// environment, a fresh store per test, and an event sink that records what it was given.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/events.hpp"
#include "db/db.hpp"
#include "ssh/connection.hpp"

namespace zorva::ssh::testing {

inline std::string env_or_empty(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

inline bool services_required() {
    return env_or_empty("ZORVA_REQUIRE_SERVICES") == "1";
}

inline std::string read_text_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct RecordingSink : EventSink {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> events;
    void emit(std::string_view name, std::string payload) override {
        std::lock_guard lock(mutex);
        events.emplace_back(std::string(name), std::move(payload));
    }
    std::vector<std::pair<std::string, std::string>> snapshot() {
        std::lock_guard lock(mutex);
        return events;
    }
};

struct Sshd {
    std::string host = "127.0.0.1";
    std::uint16_t port = 0, port_rsa512 = 0;
    std::string user_bash, password_bash, user_dash, password_dash;
    std::string key_ed25519, key_rsa, key_ed25519_enc, key_rsa_enc, passphrase, dir;
};

// The sshd of scripts/services.d/20-sshd.sh; none when its variables are missing.
inline std::optional<Sshd> sshd_from_env() {
    if (env_or_empty("ZORVA_SSHD_PORT").empty()) return std::nullopt;
    Sshd s;
    s.port = static_cast<std::uint16_t>(std::stoi(env_or_empty("ZORVA_SSHD_PORT")));
    s.port_rsa512 = static_cast<std::uint16_t>(std::stoi(env_or_empty("ZORVA_SSHD_PORT_RSA512")));
    s.user_bash = env_or_empty("ZORVA_SSH_USER_BASH");
    s.password_bash = env_or_empty("ZORVA_SSH_PASSWORD_BASH");
    s.user_dash = env_or_empty("ZORVA_SSH_USER_DASH");
    s.password_dash = env_or_empty("ZORVA_SSH_PASSWORD_DASH");
    s.key_ed25519 = env_or_empty("ZORVA_SSH_KEY_ED25519");
    s.key_rsa = env_or_empty("ZORVA_SSH_KEY_RSA");
    s.key_ed25519_enc = env_or_empty("ZORVA_SSH_KEY_ED25519_ENC");
    s.key_rsa_enc = env_or_empty("ZORVA_SSH_KEY_RSA_ENC");
    s.passphrase = env_or_empty("ZORVA_SSH_KEY_PASSPHRASE");
    s.dir = env_or_empty("ZORVA_SSHD_DIR");
    return s;
}

#define ZORVA_NEED_SSHD(var)                                                 \
    auto var##_opt = ::zorva::ssh::testing::sshd_from_env();                 \
    if (!var##_opt) {                                                        \
        if (::zorva::ssh::testing::services_required())                      \
            FAIL() << "ZORVA_SSHD_PORT is not set (scripts/services start)"; \
        GTEST_SKIP() << "no loopback sshd (run scripts/services start)";     \
    }                                                                        \
    const auto& var = *var##_opt

// A new store in a temporary folder, removed with the object.
struct TempStore {
    std::filesystem::path dir;
    std::shared_ptr<db::Db> db;
    TempStore() {
        std::random_device rd;
        dir = std::filesystem::temp_directory_path() /
              ("zorva-ssh-test-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(dir);
        auto opened = db::Db::open(dir / "zorva.db");
        if (!opened) throw std::runtime_error(opened.error().text());
        db = std::make_shared<db::Db>(std::move(*opened));
    }
    ~TempStore() {
        db.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

inline SshAuth password_auth(const std::string& pw) {
    return SshAuth{SshAuth::Password{SecretString(pw)}};
}
inline SshAuth key_auth(const std::string& text, std::optional<std::string> pass = std::nullopt) {
    SshAuth::Key k{SecretString(text), std::nullopt};
    if (pass) k.passphrase = SecretString(*pass);
    return SshAuth{std::move(k)};
}

}  // namespace zorva::ssh::testing
