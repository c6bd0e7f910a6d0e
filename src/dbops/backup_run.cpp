/*
 * Runs one database backup over SSH and keeps the job's local folder in order. A run streams the
 * dump into a partial file, checks it, and only then gives it its final name, so a file under a
 * final name has passed the check. File names are built and recognised from the same prefix and
 * stamp, which is how pruning and the removal of leftovers tell one job's files from others in the
 * folder. Leftover removal cannot tell a dead partial from one being written, so it must not
 * overlap a run of the same job.
 */
#include "dbops/backup_run.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "common/events.hpp"
#include "common/files.hpp"
#include "common/json_form.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "common/unique_fd.hpp"
#include "db/dbops_catalogue.hpp"
#include "dbops/json_forms.hpp"
#include "ssh/exec.hpp"
#include "ssh/resolve.hpp"
#include "vault/secrets.hpp"
#include "vault/vault_state.hpp"

namespace zorva::dbops {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t STAMP_LENGTH = 16;  // 20250131T235959Z

// Checks the shape only, not the calendar: 20259999T999999Z passes. The length test comes first
// and makes the fixed indexes valid.
bool is_stamp(std::string_view s) {
    if (s.size() != STAMP_LENGTH || s[8] != 'T' || s[15] != 'Z') return false;
    for (std::size_t i = 0; i < STAMP_LENGTH; ++i)
        if (i != 8 && i != 15 && (s[i] < '0' || s[i] > '9')) return false;
    return true;
}

// Shared by the code that builds names and the code that recognises them; a change here makes
// existing backups unknown to pruning.
std::string job_prefix(DbEngine engine, const std::optional<std::string>& database) {
    return fmt::format("{}-{}-", engine_name(engine), backup_database_part(database));
}

// The error_code overload does not throw on a file system error, and a file that is already gone
// counts as no error.
void remove_quietly(const std::string& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

// Places the checked file under its final name without ever replacing a file there.
TextResult<void> place_backup_file(const std::string& from, const std::string& to) {
    auto placed = place_file(from, to, {.sync = false, .replace = false});
    if (placed) return {};
    if (placed.error().err == EEXIST)
        return fail(fmt::format("a backup file named {} already exists in {}",
                                fs::path(to).filename().string(),
                                fs::path(to).parent_path().string()));
    return fail(fmt::format("could not name the backup file {}: {}", to, placed.error().text()));
}

}  // namespace

// Percent-encodes the bytes that could change the path or hide the file. For example "a/b" becomes
// "a%2Fb" and ".x" becomes "%2Ex", while a dot further in stays. The percent sign is encoded too,
// so a database really named "a%2Fb" gives "a%252Fb" and does not collide with the first. Bytes
// from 0x80 up pass through unchanged.
std::string backup_database_part(const std::optional<std::string>& database) {
    if (!database) return "all";
    std::string out;
    for (std::size_t i = 0; i < database->size(); ++i) {
        auto c = static_cast<unsigned char>((*database)[i]);
        bool encode = c == '%' || c == '/' || c == '\\' || c == ':' || c < 0x20 || c == 0x7F ||
                      (i == 0 && c == '.');
        if (encode)
            out += fmt::format("%{:02X}", c);
        else
            out += static_cast<char>(c);
    }
    return out;
}

// The stamp is in UTC, with a fixed width and the largest unit first, so sorting a job's names
// also sorts them by time. For 1738367999 it is 20250131T235959Z.
std::string backup_file_name(DbEngine engine, const std::optional<std::string>& database,
                             std::int64_t unix_seconds) {
    return fmt::format("{}{}.{}", job_prefix(engine, database),
                       format_utc_with(unix_seconds, "%Y%m%dT%H%M%SZ"), backup_extension(engine));
}

bool is_job_backup_name(std::string_view name, DbEngine engine,
                        const std::optional<std::string>& database) {
    auto prefix = job_prefix(engine, database);
    auto ext = std::string(".") + std::string(backup_extension(engine));
    // The exact length keeps databases with a common start apart: files of "shop-eu" begin with
    // the prefix of "shop" but are three characters longer. It also ensures that prefix, stamp and
    // extension cannot overlap in the tests below.
    if (name.size() != prefix.size() + STAMP_LENGTH + ext.size()) return false;
    if (!name.starts_with(prefix) || !name.ends_with(ext)) return false;
    return is_stamp(name.substr(prefix.size(), STAMP_LENGTH));
}

// A file that is not gzipped is only checked for being non-empty; a gzipped one is decompressed to
// its end.
TextResult<void> check_backup_file(const std::string& path, bool gzipped) {
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    if (ec) return fail(ec.message());
    if (size == 0) return fail(std::string("the backup file is empty"));
    if (!gzipped) return {};

    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return fail(std::string(std::strerror(errno)));
    return check_gzip_stream(fd.get());
}

// Reads from the descriptor's current position to the end of the file, decompressing everything
// and discarding the output. The offset is left wherever reading stopped, so a caller that wants
// to send the file afterwards must seek back first.
TextResult<void> check_gzip_stream(int fd, std::stop_token stop) {
    std::vector<unsigned char> in(1 << 16), out(1 << 16);
    z_stream z{};
    // 16 + MAX_WBITS: gzip framing only, so a zlib or raw stream is refused too.
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return fail(std::string("zlib unavailable"));
    struct End {
        z_stream& z;
        ~End() { inflateEnd(&z); }
    } end{z};

    // The flag in_member tells whether a gzip member is still open. It starts true, so a file that
    // ends before its first trailer counts as cut.
    bool first = true, in_member = true;
    for (;;) {
        // A small file can expand to gigabytes; the stop is looked at once per piece read.
        if (stop.stop_requested()) return fail(std::string(ssh::EXEC_CANCELLED_TEXT));
        ssize_t n = ::read(fd, in.data(), in.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(
                std::string(first ? "could not read the gzip header" : std::strerror(errno)));
        }
        if (first) {
            // Covers an empty file and a file of one byte, which end before the two magic bytes.
            if (n < 2) return fail(std::string("could not read the gzip header"));
            if (in[0] != 0x1F || in[1] != 0x8B)
                return fail(std::string("the file does not start with the gzip magic bytes"));
            first = false;
        }
        if (n == 0) break;
        z.next_in = in.data();
        z.avail_in = static_cast<uInt>(n);
        // One piece read may hold the end of one member and the start of the next, so the loop
        // goes on until the input is used up. The output buffer is reused on each pass, which
        // keeps memory constant however far the data expands.
        while (z.avail_in > 0) {
            if (!in_member) {
                // Another member follows, as gzip -t accepts; it must be whole as well.
                if (inflateReset(&z) != Z_OK) return fail(std::string("zlib unavailable"));
                in_member = true;
            }
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            int r = inflate(&z, Z_NO_FLUSH);
            // zlib reports this only after the member's checksum and length have matched. Bytes
            // left in the piece, or in the next one read, are then taken as a new member, so
            // trailing bytes that form no gzip header are refused as corrupted.
            if (r == Z_STREAM_END) {
                in_member = false;
                continue;
            }
            // Z_BUF_ERROR only means that no progress was possible with the present buffers, so it
            // is not treated as damage.
            if (r != Z_OK && r != Z_BUF_ERROR)
                return fail(fmt::format("the gzip data is corrupted ({})", z.msg ? z.msg : "?"));
        }
    }
    // The file ended inside a member. This also catches two joined members of which only the
    // second is cut.
    if (in_member) return fail(std::string("the gzip data ends before its end (truncated)"));
    return {};
}

// Goes from checks through login, connection and folder to the dump, the file check and the final
// name. Once the partial file has been created, each error return removes it; a partial that
// already existed makes the run fail and is left alone.
DbopsResult<BackupResult> run_backup(const ConnectDeps& deps, const db::BackupJobSpec& spec,
                                     std::stop_token stop) {
    auto engine = parse_engine(spec.engine);
    if (!engine) return fail(std::move(engine.error()));
    auto unlocked = deps.vault->is_unlocked();
    // If the vault's state cannot be read, it is treated as locked.
    if (!unlocked || !*unlocked) return fail(DbopsError(DbopsError::VaultLocked{}));

    TargetAccess access;
    access.vm_id = spec.vm_id;
    access.host = spec.db_host;
    access.port = spec.db_port;
    access.engine = *engine;
    access.ssh_credential_id = spec.ssh_credential_id;
    auto login = db::db_credential_first_for_target(*deps.db, spec.target_id);
    if (!login) return fail(DbopsError(std::move(login.error())));
    // A target without a stored login, or a login without a secret, is no error: the run goes on
    // without a password, and the password tests below skip the credential file.
    if (*login) {
        access.user = (*login)->username;
        auto secret = vault::decrypt_db_credential_secret(*deps.db, *deps.vault, (*login)->id);
        if (!secret) return fail(DbopsError(std::move(secret.error())));
        if (*secret) access.password = std::move(**secret);
    }

    auto target =
        ssh::resolve_ssh_target(*deps.db, *deps.vault, spec.vm_id, spec.ssh_credential_id);
    if (!target) return fail(DbopsError(std::move(target.error())));
    ssh::ConnectContext ctx;
    ctx.db = deps.db;
    ctx.events = deps.events;
    ctx.stop = stop;
    auto connected = ssh::connect_with_timeout(ctx, std::move(*target), ssh::WINDOW_INTERACTIVE);
    if (!connected) return fail(DbopsError(std::move(connected.error())));
    ssh::SshConnection conn = std::move(*connected);
    // Disconnects on every way out. It is declared after conn, so it runs while the connection
    // object still exists.
    struct Drop {
        ssh::SshConnection& c;
        ~Drop() { c.disconnect(); }
    } drop{conn};

    // A blank folder would resolve against the program's working folder.
    if (trim(spec.local_dest_dir).empty())
        return fail(DbopsError(DbopsError::LocalFile{"choose a local folder for backups"}));
    {
        std::error_code ec;
        fs::create_directories(spec.local_dest_dir, ec);
        if (ec)
            return fail(DbopsError(
                DbopsError::CredentialFile{"could not create backup folder: " + ec.message()}));
    }
    auto now = std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    // The stamp has a resolution of one second, so two runs of the same job within one second
    // share a name and the second fails at the exclusive create below. The partial file sits in
    // the same folder as the final one, and its suffix keeps pruning from counting it as a backup.
    const auto name = backup_file_name(*engine, spec.database_name, now);
    const std::string final_path = (fs::path(spec.local_dest_dir) / name).string();
    const std::string partial = final_path + std::string(BACKUP_PARTIAL_SUFFIX);
    {
        // Ours alone from here on: never a file another run or the operator put there.
        UniqueFd made(::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (made.get() < 0)
            return fail(DbopsError(DbopsError::LocalFile{
                fmt::format("could not create {}: {}", partial, std::strerror(errno))}));
    }

    const ssh::ExecControl control{stop, std::nullopt};
    auto progress = [&](std::uint64_t bytes) {
        deps.events->emit("db-backup-progress", json_text(BackupProgress{spec.job_id, bytes}));
    };
    ConnectionExec exec(conn, control);
    const OptText& database = spec.database_name;

    // What runs killed with the program left on the machine, a day old so that a run under way
    // elsewhere keeps its own: this job's files and the client runs' credential files.
    sweep_stale_temp_files(conn, stop, spec.job_id);
    const std::string mktemp = build_job_mktemp_command(spec.job_id);

    // Fills the partial file and returns the number of bytes streamed. It cleans up its own files
    // on the remote machine, while the local partial is left to the code after the call.
    auto dump = [&]() -> DbopsResult<std::uint64_t> {
        if (*engine == DbEngine::Mongodb) {
            SecretString input;
            if (access.password) {
                input.append(access.password->view());
                input.append("\n");
            }
            auto command = build_dump_command(*engine, access, std::nullopt, database);
            // Only a view into input, which therefore has to outlive the call below. Without a
            // password it stays empty and nothing is passed as standard input.
            std::optional<std::string_view> in;
            if (access.password) in = input.view();
            auto r = ssh::exec_to_file(conn, command, in, partial, progress, control);
            if (!r) return fail(DbopsError(std::move(r.error())));
            return *r;
        }
        OptText cred;
        if (access.password) {
            auto made = prepare_remote_credential_file(exec, *engine, access,
                                                       access.password->view(), mktemp);
            if (!made) return fail(std::move(made.error()));
            cred = std::move(*made);
        }
        // The dump reads the file through its descriptor; the file goes as the dump starts.
        const OptText cred_fd = cred ? OptText(std::string(CREDENTIAL_FD_PATH)) : std::nullopt;
        auto with_cred = [&](std::string command) {
            return cred ? build_with_open_credential(*cred, command) : command;
        };
        auto result = [&]() -> DbopsResult<std::uint64_t> {
            // Streamed straight into the partial file, with no temporary dump on the remote
            // machine. The job's database name is not passed on, since a Redis snapshot covers the
            // whole instance.
            if (*engine == DbEngine::Redis) {
                auto command =
                    with_cred(build_dump_command(*engine, access, cred_fd, std::nullopt));
                auto r = ssh::exec_to_file(conn, command, std::nullopt, partial, progress, control);
                if (!r) return fail(DbopsError(std::move(r.error())));
                return *r;
            }
            // With its standard error and status: a refused folder prints nothing on output.
            auto tmp_out = ssh::exec_with_stdin(conn, mktemp, "", control);
            if (!tmp_out) return fail(temp_file_command_error(std::move(tmp_out.error())));
            std::string tmp(trim(*tmp_out));
            if (tmp.empty())
                return fail(DbopsError(DbopsError::CredentialFile{"mktemp produced no output"}));
            // The dump is finished into a remote file before anything is streamed, so its own
            // failure is seen first and a broken dump is not sent as if it were whole.
            auto dumped = ssh::exec_with_stdin(
                conn,
                with_cred(build_dump_to_file_command(*engine, access, cred_fd, database, tmp)), "",
                control);
            // Stays empty when the dump failed. The remote file is removed in both cases, under
            // the cleanup control and not the run's own, before either result is looked at.
            std::optional<ssh::SshResult<std::uint64_t>> streamed;
            if (dumped)
                streamed = ssh::exec_to_file(conn, build_gzip_stream_command(tmp), std::nullopt,
                                             partial, progress, control);
            (void)ssh::exec_capture(conn, build_remove_command(tmp), cleanup_control());
            // Must come before the next line: streamed holds a value only if dumped succeeded.
            if (!dumped) return fail(DbopsError(std::move(dumped.error())));
            if (!*streamed) return fail(DbopsError(std::move(streamed->error())));
            return **streamed;
        }();
        // A dump that ran opened and removed the file as it started; one that failed may not have.
        if (cred && !result)
            (void)ssh::exec_capture(conn, build_remove_command(*cred), cleanup_control());
        return result;
    };

    auto bytes = dump();
    if (!bytes) {
        remove_quietly(partial);
        return fail(std::move(bytes.error()));
    }
    bool gzipped = backup_extension(*engine).ends_with("gz");
    // Checked while still under the partial name, so a cut stream never appears among the finished
    // backups and pruning cannot keep it in place of a good one.
    if (auto checked = check_backup_file(partial, gzipped); !checked) {
        remove_quietly(partial);
        return fail(DbopsError(DbopsError::BackupFileInvalid{std::move(checked.error())}));
    }
    if (auto placed = place_backup_file(partial, final_path); !placed) {
        remove_quietly(partial);
        return fail(DbopsError(DbopsError::LocalFile{std::move(placed.error())}));
    }
    return BackupResult{utf8_lossy(final_path), *bytes};
}

// Deletes the partial files that earlier runs of this job left behind. A blank folder is skipped,
// as it would mean the program's working folder.
void remove_job_partials(const db::BackupJobSpec& spec) {
    try {
        auto engine = parse_engine(spec.engine);
        if (!engine || trim(spec.local_dest_dir).empty()) return;
        std::error_code ec;
        fs::directory_iterator it(spec.local_dest_dir, ec);
        if (ec) return;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            auto name = it->path().filename().string();
            if (!name.ends_with(BACKUP_PARTIAL_SUFFIX) || !is_valid_utf8(name)) continue;
            auto base =
                std::string_view(name).substr(0, name.size() - BACKUP_PARTIAL_SUFFIX.size());
            // With the suffix cut off, the rest must be a complete backup name of this job, so
            // partial files of other jobs and unrelated files stay.
            if (!is_job_backup_name(base, *engine, spec.database_name)) continue;
            std::error_code rm;
            // Looks at the entry itself without following links, so a symbolic link with a
            // matching name is left alone.
            if (it->symlink_status(rm).type() != fs::file_type::regular) continue;
            fs::remove(it->path(), rm);
        }
    } catch (...) {
        // Best effort: a file left here is only space.
    }
}

// Applies two limits in turn, first the number of files and then their total size, both counted
// from the newest. Meant to follow a successful run, whose file is given by new_path.
void prune_backups(const db::BackupJobSpec& spec, const std::string& new_path) {
    try {
        auto engine = parse_engine(spec.engine);
        if (!engine) return;
        fs::path fresh(new_path);
        // Pruning happens where the new file lies, even if the job's folder setting names another
        // place.
        fs::path folder =
            fresh.has_parent_path() ? fresh.parent_path() : fs::path(spec.local_dest_dir);
        std::error_code ec;
        fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec);
        if (ec) return;

        struct Candidate {
            fs::path path;
            std::uintmax_t size = 0;
        };
        std::vector<Candidate> found;
        std::optional<Candidate> newest;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            auto name = it->path().filename().string();
            if (!is_valid_utf8(name) || !is_job_backup_name(name, *engine, spec.database_name))
                continue;
            std::error_code size_ec;
            auto size = it->file_size(size_ec);
            // A file whose size cannot be read counts as 0 bytes: it still takes a place in the
            // count but adds nothing to the total.
            Candidate c{it->path(), size_ec ? 0 : size};
            // The file just written always counts as the newest, whatever the clock did.
            if (it->path().filename() == fresh.filename())
                newest = std::move(c);
            else
                found.push_back(std::move(c));
        }
        // All candidates share the folder and prefix, so descending path order compares the stamps
        // and puts the newest first.
        std::sort(found.begin(), found.end(),
                  [](const Candidate& a, const Candidate& b) { return a.path > b.path; });
        // At index 0 the new file survives both limits: the count keeps at least one file, and the
        // size test needs a non-zero total before it removes anything.
        if (newest) found.insert(found.begin(), std::move(*newest));

        // Deletes the files from the given index on and shortens the list even where a deletion
        // fails, so the size pass does not count them.
        auto remove_from = [&](std::size_t first) {
            for (std::size_t i = first; i < found.size(); ++i) {
                std::error_code rm;
                fs::remove(found[i].path, rm);
            }
            found.resize(std::min(first, found.size()));
        };
        // A retention of 1, 0 or less keeps one file.
        std::size_t keep =
            spec.retention_count >= 2 ? static_cast<std::size_t>(spec.retention_count) : 1;
        if (keep < found.size()) remove_from(keep);

        if (!spec.max_total_mb) return;
        // 2^44 megabytes of 2^20 bytes each are 2^64 bytes, just too many for 64 bits. From there
        // on the limit stays at the maximum instead of wrapping round to a small number. A
        // negative setting becomes 0.
        constexpr std::int64_t NO_LIMIT_MB = std::int64_t{1} << 44;
        std::uint64_t limit = UINT64_MAX;
        if (*spec.max_total_mb < NO_LIMIT_MB)
            limit = static_cast<std::uint64_t>(std::max<std::int64_t>(*spec.max_total_mb, 0)) *
                    1048576u;
        std::uint64_t total = 0;
        for (std::size_t i = 0; i < found.size(); ++i) {
            std::uint64_t size = found[i].size;
            // Stops at the maximum instead of overflowing.
            std::uint64_t sum = total > UINT64_MAX - size ? UINT64_MAX : total + size;
            // The first file that breaks the limit goes together with all older ones, even those
            // that would still fit. With a limit of 100 MB and files of 60, 30, 20 and 5 MB, the
            // sums are 60, 90 and 110, so the last two are removed.
            if (total != 0 && sum > limit) {
                remove_from(i);
                return;
            }
            total = sum;
        }
    } catch (...) {
        // Retention never fails the run it follows.
    }
}

}  // namespace zorva::dbops
