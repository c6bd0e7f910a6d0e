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

#include "bench_util.hpp"
#include "common/events.hpp"
#include "common/text.hpp"
#include "db/dbops_catalogue.hpp"
#include "db/inventory.hpp"
#include "dbops/backup_commands.hpp"
#include "dbops/backup_run.hpp"
#include "dbops/commands.hpp"
#include "loopback_store.hpp"
#include "vault/secrets.hpp"
#include "vault/vault_state.hpp"

using namespace zorva;
using namespace zorva::bench;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

// Runs `f` once on the calling thread and gives its wall time in seconds. The steady clock keeps a
// change of the system time out of the figure. Whatever the lambda does counts, its error checks
// included, so callers leave drops, creates and deletions outside it.
template <class F>
double seconds(F&& f) {
    auto t0 = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    // Both arguments are optional. A round count of 0, a negative one or text that is not a number
    // becomes 1, so every best-of figure has a measurement and `last` names a file before the
    // restores start.
    const int table_mb = argc > 1 ? std::atoi(argv[1]) : 500;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const std::string sshd_port = env("ZORVA_SSHD_PORT"), user = env("ZORVA_SSH_USER_BASH"),
                      key_path = env("ZORVA_SSH_KEY_ED25519"), my_port = env("ZORVA_MYSQL_PORT");
    if (sshd_port.empty() || my_port.empty() || key_path.empty()) {
        std::fprintf(stderr, "no peers: run scripts/services start (or bench/backup/run)\n");
        return 2;
    }
    // The process id keeps the directories of two runs apart, which matters because
    // `open_loopback_store` empties the directory it is given.
    auto dir = fs::temp_directory_path() / ("zorva-backup-bench-" + std::to_string(getpid()));
    auto loopback = open_loopback_store(dir, sshd_port, user, key_path);
    if (!loopback) return 1;
    auto& store = loopback->store;
    auto& vault = *loopback->vault;
    auto target = db::db_target_insert(*store, loopback->vm_id, "mysql", "bench", "127.0.0.1",
                                       static_cast<std::uint16_t>(std::stoi(my_port)),
                                       loopback->credential_id);
    const std::string password = env("ZORVA_MYSQL_PASSWORD");
    (void)vault::store_db_credential(*store, vault, target->id, env("ZORVA_MYSQL_USER"),
                                     std::string_view(password));

    dbops::ConnectDeps deps{store, &vault, std::make_shared<NullSink>()};
    auto remote = dbops::real_remote(deps);
    dbops::ConsoleSessions sessions;
    auto console = dbops::dbops_console_open(sessions, remote, target->id);
    if (!console) return std::fprintf(stderr, "%s\n", console.error().c_str()), 1;
    const std::string src = "zorva_bench_src", dst = "zorva_bench_dst";
    // Runs one statement on the open console. An error prints the statement and ends the process
    // with status 1, so the callers below can go on without looking at a result.
    auto sql = [&](const std::string& s) {
        auto r = dbops::dbops_console_query(sessions, *console, std::nullopt, s);
        if (!r) std::fprintf(stderr, "%s: %s\n", s.c_str(), r.error().c_str()), std::exit(1);
    };
    // About 1 KiB a row: eight hex digests and their separators.
    const long rows = static_cast<long>(table_mb) * 1024;
    // SHA2 with 512 bits gives 128 hex digits, so eight digests and seven spaces make 1031
    // characters a row; 500 MB asks for 512000 rows.
    std::printf("filling %s with %ld rows (about %d MB)...\n", src.c_str(), rows, table_mb);
    std::fflush(stdout);
    sql("DROP DATABASE IF EXISTS " + src);
    sql("CREATE DATABASE " + src);
    sql("CREATE TABLE " + src + ".t (id INT PRIMARY KEY, v TEXT)");
    // Fills in batches of 50000 ids with both ends included: 1 to 50000, then 50001 to 100000.
    // `min` cuts the last one short: with 512000 rows the eleventh batch runs from 500001 to
    // 512000.
    for (long from = 1; from <= rows; from += 50000) {
        long to = std::min(rows, from + 49999);
        // `seq_1_to_50000` is a virtual table of MariaDB's Sequence engine that yields the
        // integers in that range, so no helper table is needed. Random hex digits carry four bits
        // in each byte, so gzip can bring the data down to about half and no further.
        sql("INSERT INTO " + src +
            ".t SELECT seq, CONCAT_WS(' ', SHA2(RAND(),512), "
            "SHA2(RAND(),512), SHA2(RAND(),512), SHA2(RAND(),512), SHA2(RAND(),512), "
            "SHA2(RAND(),512), SHA2(RAND(),512), SHA2(RAND(),512)) FROM " +
            src + ".seq_" + std::to_string(from) + "_to_" + std::to_string(to));
    }

    // The backups go to `out` inside the bench directory, apart from the store file and the peer's
    // dump, so a round can delete them without touching either.
    auto job = db::backup_job_insert(*store, target->id, src, 3600, (dir / "out").string(), 1000,
                                     std::nullopt);
    auto spec = db::backup_job_spec(*store, job->id);
    auto access = dbops::load_target_access(*store, vault, target->id);

    const std::string control = (dir / "cm").string();
    // BatchMode makes ssh fail instead of waiting for a typed password. The host key options
    // accept the test server's key without recording it in the user's known hosts, and the log
    // level hides the warning that would follow.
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
    // The command is a single argument, so no local shell touches it and the remote shell handles
    // its pipes and redirections. A given `in_path` wins over `input`; with an `out_path` the
    // returned text is empty because the output went to the file.
    auto remote_cmd = [&](const std::string& command, std::string_view input,
                          const std::string& in_path = {}, const std::string& out_path = {}) {
        auto a = ssh;
        a.push_back(command);
        return run_process(a, input, in_path, out_path);
    };
    // The peer's database login: the same option file, made once.
    auto file = std::string(
        trim(remote_cmd(dbops::build_credential_mktemp_command(dbops::new_credential_tag()), "")
                 .second));
    auto content =
        dbops::credential_file_content(access->engine, *access, access->password->view());
    // The login travels over standard input, so the password does not show in the remote command
    // line. The dump and restore commands are built around this file's path, so it has to be
    // filled before the first of them runs.
    remote_cmd(dbops::build_write_file_command(file), content->view());
    const auto dump = dbops::build_dump_command(access->engine, *access, file, src);

    // In seconds, far above any real run, so the first measurement always replaces it. The
    // smallest value is kept because other load on the machine can only make a run slower.
    double ours = 1e9, two_stage = 1e9, one_pipe = 1e9, restore_ours = 1e9, restore_peer = 1e9;
    std::uint64_t bytes = 0;
    std::string last;
    const std::string peer_out = (dir / "peer.sql.gz").string();
    for (int i = 0; i < rounds; ++i) {
        // Clears the previous round's backup outside the timing. The last round's file stays and
        // feeds the check and both restores.
        fs::remove_all(dir / "out");
        ours = std::min(ours, seconds([&] {
                            auto r = dbops::run_backup(deps, *spec);
                            if (!r)
                                std::fprintf(stderr, "%s\n", r.error().text().c_str()),
                                    std::exit(1);
                            // Overwritten in each round, so the size and path that remain are
                            // those of the last round, not of the fastest.
                            bytes = r->bytes;
                            last = r->path;
                        }));
        // The dump lands whole in a remote temporary file before gzip starts, so the two stages
        // add up. In the single pipe below they overlap, and that figure is printed for
        // information.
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
        // Both restores start from a newly made, empty database, and the drop and create stay
        // outside the timing, so neither side pays for removing the other's tables.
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
        // Sends the file that `dbops_restore` has just read, still compressed, as ssh's standard
        // input; it is unpacked on the remote side.
        restore_peer = std::min(restore_peer, seconds([&] {
                                    auto r = remote_cmd("gunzip -c | " + client, "", last);
                                    if (r.first != 0)
                                        std::fprintf(stderr, "peer restore failed\n"), std::exit(1);
                                }));
    }
    // Only now is the login file no longer needed: every peer dump and restore above refers to it.
    remote_cmd(dbops::build_remove_command(file), "");
    sql("DROP DATABASE IF EXISTS " + dst);
    sql("DROP DATABASE IF EXISTS " + src);
    (void)dbops::dbops_console_close(sessions, *console);

    const double mb = static_cast<double>(bytes) / 1e6;
    std::printf("backup of %s (%.1f MB compressed), best of %d\n", src.c_str(), mb, rounds);
    std::printf("  backup run                    %7.2f s\n", ours);
    std::printf("    of which the whole-file check %5.2f s\n", check);
    // The peer's time is divided by the backup run's, so a ratio above 1 means the backup run was
    // faster: 12 s against 10 s prints 1.20.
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
