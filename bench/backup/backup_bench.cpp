// A MariaDB backup run and a restore against the same remote stages run through the OpenSSH
// client on the same sshd (see README.md).
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/events.hpp"
#include "common/text.hpp"
#include "db/dbops_catalogue.hpp"
#include "db/inventory.hpp"
#include "dbops/backup_commands.hpp"
#include "dbops/backup_run.hpp"
#include "dbops/commands.hpp"
#include "vault/secrets.hpp"
#include "vault/vault_state.hpp"

using namespace zorva;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

struct NullSink : EventSink {
    void emit(std::string_view, std::string) override {}
};

// Runs argv with stdin from in_path (or input) and stdout into out_path (or captured); answers
// the exit status and the captured text.
std::pair<int, std::string> run(const std::vector<std::string>& argv, std::string_view input,
                                const std::string& in_path = {}, const std::string& out_path = {}) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return {-1, {}};
    pid_t pid = fork();
    if (pid == 0) {
        if (!in_path.empty())
            dup2(open(in_path.c_str(), O_RDONLY), 0);
        else
            dup2(in[0], 0);
        if (!out_path.empty())
            dup2(open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
        else
            dup2(out[1], 1);
        close(in[0]), close(in[1]), close(out[0]), close(out[1]);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    if (!input.empty()) (void)!write(in[1], input.data(), input.size());
    close(in[1]);
    std::string text;
    char buf[65536];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

template <class F>
double seconds(F&& f) {
    auto t0 = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int table_mb = argc > 1 ? std::atoi(argv[1]) : 500;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const std::string sshd_port = env("ZORVA_SSHD_PORT"), user = env("ZORVA_SSH_USER_BASH"),
                      key_path = env("ZORVA_SSH_KEY_ED25519"), my_port = env("ZORVA_MYSQL_PORT");
    if (sshd_port.empty() || my_port.empty() || key_path.empty()) {
        std::fprintf(stderr, "no peers: run scripts/services start (or bench/backup/run)\n");
        return 2;
    }
    std::stringstream key;
    key << std::ifstream(key_path).rdbuf();

    auto dir = fs::temp_directory_path() / ("zorva-backup-bench-" + std::to_string(getpid()));
    fs::remove_all(dir);
    auto opened = db::Db::open(dir / "zorva.db");
    if (!opened) return std::fprintf(stderr, "%s\n", opened.error().text().c_str()), 1;
    auto store = std::make_shared<db::Db>(std::move(*opened));
    vault::VaultState vault;
    (void)vault.set_key(vault::DataKey::random());
    auto project = db::project_insert(*store, "bench", "#000000");
    auto vm = db::vm_insert(*store, project->id, "loopback", "127.0.0.1",
                            static_cast<std::uint16_t>(std::stoi(sshd_port)), "ssh", {});
    auto cred =
        vault::store_credential(*store, vault, vm->id, user, key.str(), "ssh_key", std::nullopt);
    if (!cred) return std::fprintf(stderr, "%s\n", cred.error().text().c_str()), 1;
    auto target = db::db_target_insert(*store, vm->id, "mysql", "bench", "127.0.0.1",
                                       static_cast<std::uint16_t>(std::stoi(my_port)), cred->id);
    const std::string password = env("ZORVA_MYSQL_PASSWORD");
    (void)vault::store_db_credential(*store, vault, target->id, env("ZORVA_MYSQL_USER"),
                                     std::string_view(password));

    dbops::ConnectDeps deps{store, &vault, std::make_shared<NullSink>()};
    auto remote = dbops::real_remote(deps);
    dbops::ConsoleSessions sessions;
    auto console = dbops::dbops_console_open(sessions, remote, target->id);
    if (!console) return std::fprintf(stderr, "%s\n", console.error().c_str()), 1;
    const std::string src = "zorva_bench_src", dst = "zorva_bench_dst";
    auto sql = [&](const std::string& s) {
        auto r = dbops::dbops_console_query(sessions, *console, std::nullopt, s);
        if (!r) std::fprintf(stderr, "%s: %s\n", s.c_str(), r.error().c_str()), std::exit(1);
    };
    // About 1 KiB a row: eight hex digests and their separators.
    const long rows = static_cast<long>(table_mb) * 1024;
    std::printf("filling %s with %ld rows (about %d MB)...\n", src.c_str(), rows, table_mb);
    std::fflush(stdout);
    sql("DROP DATABASE IF EXISTS " + src);
    sql("CREATE DATABASE " + src);
    sql("CREATE TABLE " + src + ".t (id INT PRIMARY KEY, v TEXT)");
    for (long from = 1; from <= rows; from += 50000) {
        long to = std::min(rows, from + 49999);
        sql("INSERT INTO " + src +
            ".t SELECT seq, CONCAT_WS(' ', SHA2(RAND(),512), "
            "SHA2(RAND(),512), SHA2(RAND(),512), SHA2(RAND(),512), SHA2(RAND(),512), "
            "SHA2(RAND(),512), SHA2(RAND(),512), SHA2(RAND(),512)) FROM " +
            src + ".seq_" + std::to_string(from) + "_to_" + std::to_string(to));
    }

    auto job = db::backup_job_insert(*store, target->id, src, 3600, (dir / "out").string(), 1000,
                                     std::nullopt);
    auto spec = db::backup_job_spec(*store, job->id);
    auto access = dbops::load_target_access(*store, vault, target->id);

    const std::string control = (dir / "cm").string();
    const std::vector<std::string> ssh = {"ssh",
                                          "-o",
                                          "BatchMode=yes",
                                          "-o",
                                          "StrictHostKeyChecking=no",
                                          "-o",
                                          "UserKnownHostsFile=/dev/null",
                                          "-o",
                                          "LogLevel=ERROR",
                                          "-i",
                                          key_path,
                                          "-p",
                                          sshd_port,
                                          user + "@127.0.0.1",
                                          "--"};
    auto remote_cmd = [&](const std::string& command, std::string_view input,
                          const std::string& in_path = {}, const std::string& out_path = {}) {
        auto a = ssh;
        a.push_back(command);
        return run(a, input, in_path, out_path);
    };
    // The peer's database login: the same option file, made once.
    auto file = std::string(trim(remote_cmd(std::string(dbops::MKTEMP_COMMAND), "").second));
    auto content =
        dbops::credential_file_content(access->engine, *access, access->password->view());
    remote_cmd(dbops::build_write_file_command(file), content->view());
    const auto dump = dbops::build_dump_command(access->engine, *access, file, src);

    double ours = 1e9, two_stage = 1e9, one_pipe = 1e9, restore_ours = 1e9, restore_peer = 1e9;
    std::uint64_t bytes = 0;
    std::string last;
    const std::string peer_out = (dir / "peer.sql.gz").string();
    for (int i = 0; i < rounds; ++i) {
        fs::remove_all(dir / "out");
        ours = std::min(ours, seconds([&] {
                            auto r = dbops::run_backup(deps, *spec);
                            if (!r)
                                std::fprintf(stderr, "%s\n", r.error().text().c_str()),
                                    std::exit(1);
                            bytes = r->bytes;
                            last = r->path;
                        }));
        two_stage = std::min(two_stage, seconds([&] {
                                 auto r = remote_cmd("f=$(mktemp); " + dump +
                                                         " >\"$f\" && gzip -c \"$f\"; "
                                                         "rm -f \"$f\"",
                                                     "", {}, peer_out);
                                 if (r.first != 0)
                                     std::fprintf(stderr, "peer dump failed\n"), std::exit(1);
                             }));
        one_pipe =
            std::min(one_pipe, seconds([&] { remote_cmd(dump + " | gzip -c", "", {}, peer_out); }));
    }
    double check = 1e9;
    for (int i = 0; i < rounds; ++i)
        check = std::min(check, seconds([&] { (void)dbops::check_backup_file(last, true); }));
    for (int i = 0; i < rounds; ++i) {
        sql("DROP DATABASE IF EXISTS " + dst);
        sql("CREATE DATABASE " + dst);
        restore_ours = std::min(restore_ours, seconds([&] {
                                    auto r = dbops::dbops_restore(
                                        deps, [](std::uint64_t) {}, target->id, dst, last);
                                    if (!r)
                                        std::fprintf(stderr, "%s\n", r.error().c_str()),
                                            std::exit(1);
                                }));
        sql("DROP DATABASE IF EXISTS " + dst);
        sql("CREATE DATABASE " + dst);
        auto client = dbops::build_restore_command(access->engine, *access, file, dst, false);
        restore_peer = std::min(restore_peer, seconds([&] {
                                    auto r = remote_cmd("gunzip -c | " + client, "", last);
                                    if (r.first != 0)
                                        std::fprintf(stderr, "peer restore failed\n"), std::exit(1);
                                }));
    }
    remote_cmd(dbops::build_remove_command(file), "");
    sql("DROP DATABASE IF EXISTS " + dst);
    sql("DROP DATABASE IF EXISTS " + src);
    (void)dbops::dbops_console_close(sessions, *console);

    const double mb = static_cast<double>(bytes) / 1e6;
    std::printf("backup of %s (%.1f MB compressed), best of %d\n", src.c_str(), mb, rounds);
    std::printf("  backup run                    %7.2f s\n", ours);
    std::printf("    of which the whole-file check %5.2f s\n", check);
    std::printf("  openssh, two stages           %7.2f s   ratio %.2f\n", two_stage,
                two_stage / ours);
    std::printf("  openssh, one pipe (info)      %7.2f s   ratio %.2f\n", one_pipe,
                one_pipe / ours);
    std::printf("restore of the same file into a new database\n");
    std::printf("  dbops_restore                 %7.2f s\n", restore_ours);
    std::printf("  openssh gunzip -c | mysql     %7.2f s   ratio %.2f\n", restore_peer,
                restore_peer / restore_ours);
    fs::remove_all(dir);
    return 0;
}
