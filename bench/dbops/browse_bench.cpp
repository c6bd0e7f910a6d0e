// Browse clicks (list databases, list tables, table data) against a console statement on the
// same target, both through the command bodies the page calls: the browse calls on the target's
// kept connection, the statement on an open console. A click on a connection of its own (what
// every click cost before connections were kept) is timed beside them. Rounds interleave the
// three and rotate their order; MariaDB and PostgreSQL logins with passwords.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench_util.hpp"
#include "db/dbops_catalogue.hpp"
#include "dbops/commands.hpp"
#include "loopback_store.hpp"
#include "vault/secrets.hpp"
#include "vault/vault_state.hpp"

using namespace zorva;
using namespace zorva::bench;
using Clock = std::chrono::steady_clock;

namespace {

// Reads the first field of /proc/loadavg, the one-minute average. The result is 0 when the file
// cannot be read.
double load_average() {
    double one = 0;
    std::ifstream("/proc/loadavg") >> one;
    return one;
}

// Formats the median with the smallest and largest value, such as "1.05 (0.90-1.40)". The vector
// must not be empty, as all three figures are read from its elements. For an even count `median`
// takes the upper of the two middle values: with 10 rounds, the sixth smallest.
std::string range(const std::vector<double>& v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f (%.2f-%.2f)", median(v),
                  *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()));
    return text;
}

// One browse action with its connection source left open: `run` takes the remote as a parameter,
// so the same body is timed over the kept connection and over a new one. It answers false when the
// command fails.
struct Click {
    const char* name;
    std::function<bool(const dbops::Remote&, std::int64_t)> run;
};

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
    const std::string sshd_port = env("ZORVA_SSHD_PORT"), user = env("ZORVA_SSH_USER_BASH"),
                      key_path = env("ZORVA_SSH_KEY_ED25519");
    if (sshd_port.empty() || key_path.empty() || env("ZORVA_MYSQL_PORT").empty() ||
        env("ZORVA_PG_PORT").empty()) {
        std::fprintf(stderr, "no peers: run scripts/services start (or bench/dbops/run browse)\n");
        return 2;
    }
    // A fixed name, so what an interrupted run left behind is found and emptied by
    // `open_loopback_store` at the next start.
    auto dir = std::filesystem::temp_directory_path() / "zorva-dbops-browse-bench";
    auto loopback = open_loopback_store(dir, sshd_port, user, key_path);
    if (!loopback) return 1;
    auto& store = loopback->store;
    auto& vault = *loopback->vault;

    dbops::ConnectDeps deps{store, &vault, std::make_shared<NullSink>()};
    dbops::KeptConnections kept;
    // Both remotes are built from the same `deps`, so a click run through one or the other differs
    // only in how it gets its connection.
    const auto browse = dbops::kept_remote(deps, kept);
    const auto fresh = dbops::real_remote(deps);
    dbops::ConsoleSessions consoles;

    struct Engine {
        const char* name;
        const char* engine;
        std::string port, user, password, table;
    };
    // Both services must hold a `customers` table in `zorva_shop`; a click that fails on it ends
    // the bench.
    const std::vector<Engine> engines = {
        {"MariaDB", "mysql", env("ZORVA_MYSQL_PORT"), env("ZORVA_MYSQL_USER"),
         env("ZORVA_MYSQL_PASSWORD"), "customers"},
        {"PostgreSQL", "postgres", env("ZORVA_PG_PORT"), env("ZORVA_PG_USER"),
         env("ZORVA_PG_PASSWORD"), "customers"},
    };
    std::printf(
        "browse click on the kept connection / console statement on the same target, median of %d "
        "interleaved rounds (ratio min-max); load average %.1f at the start\n",
        rounds, load_average());
    for (const auto& e : engines) {
        auto target = db::db_target_insert(*store, loopback->vm_id, e.engine, e.name, "127.0.0.1",
                                           static_cast<std::uint16_t>(std::stoi(e.port)),
                                           loopback->credential_id);
        if (!target) return std::fprintf(stderr, "%s\n", target.error().text().c_str()), 1;
        (void)vault::store_db_credential(*store, vault, target->id, e.user,
                                         std::string_view(e.password));
        const auto t = target->id;
        // Opened through `fresh`, so the console does not draw on `kept` and the count printed at
        // the end leaves it out.
        auto console = dbops::dbops_console_open(consoles, fresh, t);
        if (!console) return std::fprintf(stderr, "%s\n", console.error().c_str()), 1;
        const std::string table = e.table;
        const std::vector<Click> clicks = {
            {"list databases",
             [](const dbops::Remote& r, std::int64_t id) {
                 return dbops::dbops_list_databases(r, id).has_value();
             }},
            {"list tables",
             [](const dbops::Remote& r, std::int64_t id) {
                 return dbops::dbops_list_tables(r, id, "zorva_shop").has_value();
             }},
            {"table data",
             [table](const dbops::Remote& r, std::int64_t id) {
                 return dbops::dbops_table_data(r, id, "zorva_shop", table, std::nullopt)
                     .has_value();
             }},
        };
        // The kept connection and the console's exist before the timing, as on a page in use.
        if (!clicks[0].run(browse, t)) return std::fprintf(stderr, "first click failed\n"), 1;
        for (const auto& click : clicks) {
            // One entry per round in each vector, pushed together after all three steps have
            // succeeded, so equal indexes belong to the same round.
            std::vector<double> ours, statement, own, ratio;
            for (int round = 0; round < rounds; ++round) {
                // Each step writes its own variable through the reference capture, so the rotated
                // order below cannot mix up the figures.
                double k = 0, s = 0, o = 0;
                const std::vector<std::function<bool()>> steps = {
                    [&] {
                        auto t0 = Clock::now();
                        bool ok = click.run(browse, t);
                        k = ms_since(t0);
                        return ok;
                    },
                    [&] {
                        // The statement needs no table, so its time is nearly all the console's
                        // round trip and serves as the base of the ratio.
                        auto t0 = Clock::now();
                        bool ok = dbops::dbops_console_query(consoles, *console, std::nullopt,
                                                             "SELECT 1 AS n")
                                      .has_value();
                        s = ms_since(t0);
                        return ok;
                    },
                    [&] {
                        // Connecting and logging in fall inside this timing, as `fresh` has no
                        // open connection to reuse.
                        auto t0 = Clock::now();
                        bool ok = click.run(fresh, t);
                        o = ms_since(t0);
                        return ok;
                    },
                };
                // The start moves on by one step a round: 0 1 2, then 1 2 0, then 2 0 1, then 0 1
                // 2 again. Over three rounds each step runs once in each position, so none gains
                // from always following the same one.
                for (std::size_t i = 0; i < steps.size(); ++i)
                    if (!steps[(i + static_cast<std::size_t>(round)) % steps.size()]())
                        return std::fprintf(stderr, "%s: a step failed\n", click.name), 1;
                ours.push_back(k);
                statement.push_back(s);
                own.push_back(o);
                // Divided within the round, so a slow spell that hits both steps largely cancels
                // out: 12 ms against 10 ms gives 1.20. The printed ratio is the median of these
                // and can differ from the quotient of the two printed medians.
                ratio.push_back(k / s);
            }
            // The load is read again for each line, so a figure taken while the machine was busy
            // can be told from the others.
            std::printf(
                "  %-10s %-14s kept %6.1f ms  console %6.1f ms  ratio %s   own connection "
                "%6.1f ms  (load %.1f)\n",
                e.name, click.name, median(ours), median(statement), range(ratio).c_str(),
                median(own), load_average());
            std::fflush(stdout);
        }
        (void)dbops::dbops_console_close(consoles, *console);
    }
    // Read after both engines are done, so the count covers the whole run. If it rises with the
    // number of rounds, clicks on the kept side are paying for new connections.
    std::printf("connections made for the kept ones: %llu\n",
                static_cast<unsigned long long>(kept.made()));
    std::filesystem::remove_all(dir);
    return 0;
}
