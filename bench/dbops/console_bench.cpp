// Console statements per second on one console against the same remote command lines run
// through one connection-multiplexed OpenSSH client (ControlMaster), with a MariaDB login that
// has a password (one command that makes, uses and removes its credential file) and one without
// (the client alone).
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_util.hpp"
#include "common/events.hpp"
#include "common/text.hpp"
#include "db/dbops_catalogue.hpp"
#include "db/inventory.hpp"
#include "dbops/commands.hpp"
#include "loopback_store.hpp"
#include "vault/secrets.hpp"
#include "vault/vault_state.hpp"

using namespace zorva;
using namespace zorva::bench;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
    // Statements per login and per side: with the default of 200 and two logins, 400 go through
    // the console and 400 through the ssh client.
    const int statements = argc > 1 ? std::atoi(argv[1]) : 200;
    const std::string sshd_port = env("ZORVA_SSHD_PORT"), user = env("ZORVA_SSH_USER_BASH"),
                      key_path = env("ZORVA_SSH_KEY_ED25519"), my_port = env("ZORVA_MYSQL_PORT");
    if (sshd_port.empty() || my_port.empty() || key_path.empty()) {
        std::fprintf(stderr, "no peers: run scripts/services start (or bench/dbops/run)\n");
        return 2;
    }
    // The ssh control socket is placed in this directory too. A Unix socket path may hold only
    // about 100 bytes, so the name has to stay short.
    auto dir = std::filesystem::temp_directory_path() / "zorva-dbops-bench";
    auto loopback = open_loopback_store(dir, sshd_port, user, key_path);
    if (!loopback) return 1;
    auto& store = loopback->store;
    auto& vault = *loopback->vault;

    dbops::ConnectDeps deps{store, &vault, std::make_shared<NullSink>()};
    auto remote = dbops::real_remote(deps);
    dbops::ConsoleSessions sessions;
    const std::string sql = "SELECT 1 AS n";
    const std::string control = (dir / "cm").string();
    // With `ControlMaster=auto` the first command opens the shared connection and later ones find
    // it through `ControlPath`. `ControlPersist` keeps it open in the background for 60 seconds
    // after its last use; without it the connection would end with the first command and not serve
    // the statements that follow.
    const std::vector<std::string> ssh = {"ssh",
                                          "-o",
                                          "BatchMode=yes",
                                          "-o",
                                          "StrictHostKeyChecking=no",
                                          "-o",
                                          "UserKnownHostsFile=/dev/null",
                                          "-o",
                                          "LogLevel=ERROR",
                                          "-o",
                                          "ControlMaster=auto",
                                          "-o",
                                          "ControlPath=" + control,
                                          "-o",
                                          "ControlPersist=60",
                                          "-i",
                                          key_path,
                                          "-p",
                                          sshd_port,
                                          user + "@127.0.0.1",
                                          "--"};
    // Gives back only the captured standard output and drops the exit status, so the caller has to
    // judge success by the text.
    auto remote_cmd = [&](const std::string& command, std::string_view input) {
        auto argv = ssh;
        argv.push_back(command);
        return run_process(argv, input).second;
    };
    (void)remote_cmd("true", "");  // the master connection, outside the timing

    // An empty `password` means a login without one. It decides both what is stored for the target
    // and which command line the peer runs.
    struct Login {
        const char* name;
        std::optional<std::string> password;
        std::string user;
    };
    const std::vector<Login> logins = {
        {"with password", env("ZORVA_MYSQL_PASSWORD"), env("ZORVA_MYSQL_USER")},
        {"without password", std::nullopt, env("ZORVA_MYSQL_USER_NOPW")},
    };
    std::printf("console statements per second (%d sequential \"%s\", one console)\n", statements,
                sql.c_str());
    for (const auto& login : logins) {
        auto target = db::db_target_insert(
            *store, loopback->vm_id, "mysql", login.name, "127.0.0.1",
            static_cast<std::uint16_t>(std::stoi(my_port)), loopback->credential_id);
        // A view into the string held by `logins`, which outlives the call. It stays empty for the
        // login without a password.
        std::optional<std::string_view> pw;
        if (login.password) pw = *login.password;
        (void)vault::store_db_credential(*store, vault, target->id, login.user, pw);
        auto id = dbops::dbops_console_open(sessions, remote, target->id);
        if (!id) return std::fprintf(stderr, "%s\n", id.error().c_str()), 1;
        // Started after the console is open, so connecting is left out here just as the master
        // connection is for the peer.
        auto t0 = Clock::now();
        for (int i = 0; i < statements; ++i) {
            // Each statement waits for the answer to the one before, so the rate reflects the time
            // of a round trip and not how many could run at once.
            auto r = dbops::dbops_console_query(sessions, *id, std::nullopt, sql);
            if (!r) return std::fprintf(stderr, "%s\n", r.error().c_str()), 1;
        }
        // Reached only when every statement succeeded, so the full count can be divided by the
        // time: 200 statements in 4 s are 50 a second. The peer's rate is formed in the same way.
        double ours = statements / std::chrono::duration<double>(Clock::now() - t0).count();
        (void)dbops::dbops_console_close(sessions, *id);

        // The peer: the very command lines, through the multiplexed OpenSSH client.
        auto access = dbops::load_target_access(*store, vault, target->id);
        // Restarted once the target's login is loaded, so reading the store and decrypting the
        // password do not count against the peer.
        t0 = Clock::now();
        // Every pass starts a new ssh process that joins the shared connection. Building the
        // command line is timed too, with a new tag for each statement.
        for (int i = 0; i < statements; ++i) {
            std::string out;
            if (access->password) {
                auto content = dbops::credential_file_content(access->engine, *access,
                                                              access->password->view());
                auto client = dbops::build_client_command_with_headers(
                    access->engine, *access, std::string(dbops::CREDENTIAL_FD_PATH), std::nullopt);
                // The login content and the statement share one standard input. The command line
                // and `client_run_input` therefore belong together: a change in how one splits or
                // joins the stream needs the same change in the other.
                out = remote_cmd(
                    dbops::build_client_run_with_credential(dbops::new_credential_tag(), client),
                    dbops::client_run_input(content->view(), sql).view());
            } else {
                // With no login file to pass, the client gets no credential path and standard
                // input is the statement alone.
                out = remote_cmd(dbops::build_client_command_with_headers(
                                     access->engine, *access, std::nullopt, std::nullopt),
                                 sql);
            }
            // A successful SELECT prints at least its value, so empty output means that ssh or the
            // client failed.
            if (out.empty()) return std::fprintf(stderr, "the peer's statement failed\n"), 1;
        }
        double peer = statements / std::chrono::duration<double>(Clock::now() - t0).count();
        std::printf("  %-17s zorva %7.1f/s   openssh ControlMaster %7.1f/s\n", login.name, ours,
                    peer);
        std::fflush(stdout);
    }
    (void)remote_cmd("true", "");
    (void)run_process({"ssh", "-q", "-o", "ControlPath=" + control, "-O", "exit", "x"}, "");
    // Comes after the master has been told to exit, because its control socket lies in this
    // directory.
    std::filesystem::remove_all(dir);
    return 0;
}
