/*
 * Builds request handlers that make a fake SFTP server answer folder listings in awkward ways:
 * folders nested without end, very long names, answers with nothing usable in them, or a tree
 * scripted by the test. Each builder passes a lambda to after_version and keeps its progress
 * behind a shared_ptr, so copies of the handler go on counting from the same place. A listing runs
 * from an OPENDIR, which yields a handle, through READDIR requests, whose answers depend on what
 * was already sent, to STATUS_EOF. Progress is read and changed under a mutex, so a handler may be
 * entered from more than one thread.
 */
#include "hostile_servers.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "sftp/protocol/client_error.hpp"

namespace zorva::sftp::testing {
namespace {

FileAttributes kind(std::uint32_t mode) {
    FileAttributes a;
    a.permissions = mode;
    a.size = 0;
    return a;
}

// Writes each name twice, as file name and again as the long display name that SFTP version 3 puts
// beside it. A name therefore costs double its length in the packet, which huge_names_server
// allows for when it sizes its batches.
Bytes name_packet(std::uint32_t id, const std::vector<std::pair<std::string, FileAttributes>>& e) {
    PacketBuilder b(FXP_NAME, id);
    b.u32(static_cast<std::uint32_t>(e.size()));
    for (const auto& [name, attrs] : e) b.string(name).string(name).attrs(attrs);
    return std::move(b).finish();
}

// Opened folders by handle; a handle's second read is the end of its listing.
struct Handles {
    std::mutex mutex;
    // Source of unique handles: the value is incremented before it is formatted, so the first
    // folder opened gets "h1".
    std::size_t opened = 0;
    // Handles that have had their one batch. Handles are never reused, so the size is also the
    // number of folders listed so far.
    std::set<std::string> listed;
};

}  // namespace

// Every path is reported as a folder, and every folder holds one more folder called name, so a
// client that recurses finds /name, /name/name and so on with no bottom. The walk ends only when
// the client stops it; on_listing gives the test a running count to judge that by.
FakeServer::Handler endless_depth_server(std::string name,
                                         std::function<void(std::size_t)> on_listing) {
    auto handles = std::make_shared<Handles>();
    return after_version({}, [=](FakeServer& s, const Request& r) {
        const auto dir = kind(040755);
        switch (r.type) {
            case FXP_REALPATH:
                return s.send(FakeServer::names(r.id, {"/"}));
            case FXP_STAT:
            case FXP_LSTAT:
                return s.send(FakeServer::attrs(r.id, dir));
            case FXP_OPENDIR: {
                std::lock_guard lock(handles->mutex);
                return s.send(FakeServer::handle(r.id, fmt::format("h{}", ++handles->opened)));
            }
            case FXP_READDIR: {
                std::size_t count = 0;
                {
                    std::lock_guard lock(handles->mutex);
                    // A failed insert means this handle was already read, so the listing ends
                    // here. Without it a single folder would repeat its entries forever and the
                    // client would never get to descend.
                    if (!handles->listed.insert(r.first_string()).second)
                        return s.send(FakeServer::status(r.id, STATUS_EOF, ""));
                    count = handles->listed.size();
                }
                // Runs after the lock is released, so a slow callback does not hold up other
                // requests, and before the answer goes out, so the test sees the count before the
                // client sees the entries. An empty function is allowed.
                if (on_listing) on_listing(count);
                return s.send(name_packet(r.id, {{".", dir}, {"..", dir}, {name, dir}}));
            }
            default:
                return s.send(FakeServer::status(r.id, STATUS_OK, ""));
        }
    });
}

// Serves one flat listing of entries files whose names are name_bytes long, split into batches.
// With entries = 10 and room for 4 per packet, the reads return 4, 4 and 2 names, then EOF.
// name_bytes must be at least 8, because the running number is written over the start of each
// name.
FakeServer::Handler huge_names_server(std::size_t name_bytes, std::size_t entries, char fill) {
    struct Sent {
        std::mutex mutex;
        // Counts across the whole server and not per handle, as every OPENDIR gets the same "h".
        // Opening the folder again continues the listing and does not restart it.
        std::size_t entries = 0;
    };
    auto sent = std::make_shared<Sent>();
    // As many entries as fit one packet the client accepts, with room for their fields.
    const std::size_t per_batch =
        std::max<std::size_t>(1, (MAX_INBOUND_PACKET - 4096) / (2 * name_bytes + 64));
    return after_version({}, [=](FakeServer& s, const Request& r) {
        switch (r.type) {
            case FXP_REALPATH:
                return s.send(FakeServer::names(r.id, {"/"}));
            case FXP_OPENDIR:
                return s.send(FakeServer::handle(r.id, "h"));
            case FXP_READDIR: {
                std::size_t first = 0, n = 0;
                {
                    std::lock_guard lock(sent->mutex);
                    first = sent->entries;
                    // The count sent never passes entries, so the subtraction cannot wrap.
                    // per_batch is at least 1, so n is 0 only once everything has been sent.
                    n = std::min(per_batch, entries - sent->entries);
                    sent->entries += n;
                }
                if (n == 0) return s.send(FakeServer::status(r.id, STATUS_EOF, ""));
                std::vector<std::pair<std::string, FileAttributes>> batch;
                for (std::size_t i = 0; i < n; ++i) {
                    auto number = fmt::format("{:08}", first + i);
                    std::string huge(name_bytes, fill);
                    // The zero-padded index keeps names distinct although the rest is the same
                    // fill character: index 12 starts with "00000012".
                    std::copy(number.begin(), number.end(), huge.begin());
                    batch.emplace_back(std::move(huge), kind(0100644));
                }
                return s.send(name_packet(r.id, batch));
            }
            default:
                return s.send(FakeServer::status(r.id, STATUS_OK, ""));
        }
    });
}

// Puts one folder with a long name in the root and many long-named files inside it, so the joined
// paths grow longer than either name alone. file_name_bytes must be at least 8 to hold the number.
FakeServer::Handler long_paths_server(std::size_t folder_name_bytes, std::size_t file_name_bytes,
                                      std::size_t files) {
    struct Listings {
        std::mutex mutex;
        std::size_t opened = 0;
        std::map<std::string, std::pair<bool, std::size_t>> sent;  // deep?, entries sent
    };
    auto listings = std::make_shared<Listings>();
    const std::string folder(folder_name_bytes, 'd');
    // The long display name is left empty here, so each file name is counted once, not twice as in
    // huge_names_server.
    const std::size_t per_batch =
        std::max<std::size_t>(1, (MAX_INBOUND_PACKET - 4096) / (file_name_bytes + 64));
    return after_version({}, [=](FakeServer& s, const Request& r) {
        const auto dir = kind(040755);
        switch (r.type) {
            case FXP_REALPATH:
                return s.send(FakeServer::names(r.id, {"/"}));
            case FXP_STAT:
            case FXP_LSTAT:
                return s.send(FakeServer::attrs(r.id, dir));
            case FXP_OPENDIR: {
                // Only the path tells the two levels apart: one ending in "/" plus the long name
                // is the file folder, and any other is treated as the root.
                const bool deep = r.first_string().ends_with("/" + folder);
                std::lock_guard lock(listings->mutex);
                auto handle = fmt::format("h{}", ++listings->opened);
                listings->sent[handle] = {deep, 0};
                return s.send(FakeServer::handle(r.id, handle));
            }
            case FXP_READDIR: {
                bool deep = false;
                std::size_t first = 0, n = 0;
                {
                    std::lock_guard lock(listings->mutex);
                    auto& [is_deep, sent] = listings->sent[r.first_string()];
                    deep = is_deep;
                    first = sent;
                    // The root gives its single folder on the first read and nothing after. The
                    // deep folder gives up to per_batch files until files have been sent.
                    n = deep ? std::min(per_batch, files - sent) : (sent == 0 ? 1 : 0);
                    // Claims the range while the lock is held, so the next read of this handle
                    // starts after it.
                    sent += n;
                }
                if (n == 0) return s.send(FakeServer::status(r.id, STATUS_EOF, ""));
                PacketBuilder b(FXP_NAME, r.id);
                b.u32(static_cast<std::uint32_t>(n));
                for (std::size_t i = 0; i < n; ++i) {
                    if (!deep) {
                        b.string(folder).string("").attrs(dir);
                        continue;
                    }
                    auto number = fmt::format("{:08}", first + i);
                    std::string name(file_name_bytes, 'f');
                    std::copy(number.begin(), number.end(), name.begin());
                    b.string(name).string("").attrs(kind(0100644));
                }
                return s.send(std::move(b).finish());
            }
            default:
                return s.send(FakeServer::status(r.id, STATUS_OK, ""));
        }
    });
}

// Sends the caller's modes unchanged, so a test decides through the type bits whether an entry is
// a file or a folder. Sizes are 0.
Bytes name_answer(std::uint32_t id, const FolderEntries& entries) {
    std::vector<std::pair<std::string, FileAttributes>> named;
    for (const auto& [name, mode] : entries) named.emplace_back(name, kind(mode));
    return name_packet(id, named);
}

// Each handle first gets empty answers of the chosen sort, then one real file, then EOF. With
// empty = 2, reads 0 and 1 carry nothing usable, read 2 returns "real" and read 3 ends the
// listing. A client that takes an empty batch for the end misses the file.
FakeServer::Handler empty_batches_server(EmptyAnswer what, std::size_t empty) {
    auto handles = std::make_shared<Handles>();
    // Reads per handle, guarded by the mutex in handles. A new handle starts at 0 through the
    // map's operator[].
    auto reads = std::make_shared<std::map<std::string, std::size_t>>();
    return after_version({}, [=](FakeServer& s, const Request& r) {
        switch (r.type) {
            case FXP_REALPATH:
                return s.send(FakeServer::names(r.id, {"/"}));
            case FXP_STAT:
            case FXP_LSTAT:
                return s.send(FakeServer::attrs(r.id, kind(040755)));
            case FXP_OPENDIR: {
                std::lock_guard lock(handles->mutex);
                return s.send(FakeServer::handle(r.id, fmt::format("h{}", ++handles->opened)));
            }
            case FXP_READDIR: {
                std::size_t n = 0;
                {
                    std::lock_guard lock(handles->mutex);
                    n = (*reads)[r.first_string()]++;
                }
                if (n > empty) return s.send(FakeServer::status(r.id, STATUS_EOF, ""));
                if (n == empty) return s.send(name_packet(r.id, {{"real", kind(0100644)}}));
                switch (what) {
                    case EmptyAnswer::NoNames:
                        // A valid name packet with a count of zero, which is not the same as the
                        // EOF status.
                        return s.send(name_packet(r.id, {}));
                    case EmptyAnswer::NulNames:
                        // The explicit lengths keep the NUL bytes; built from the literal alone,
                        // the strings would stop at the first NUL.
                        return s.send(name_packet(r.id, {{std::string("a\0b", 3), kind(0100644)},
                                                         {std::string("\0", 1), kind(040755)}}));
                    case EmptyAnswer::DotsOnly:
                        return s.send(
                            name_packet(r.id, {{".", kind(040755)}, {"..", kind(040755)}}));
                }
                return;
            }
            default:
                return s.send(FakeServer::status(r.id, STATUS_OK, ""));
        }
    });
}

// Serves whatever tree the folder callback describes: a path with a value is a folder with those
// entries, and one without is a file to STAT and missing to OPENDIR. The callback is asked again
// on each request, so a test can change the tree during a listing.
FakeServer::Handler scripted_tree_server(
    FolderContents folder, std::function<bool(FakeServer&, const Request&)> on_request) {
    struct Open {
        std::mutex mutex;
        std::size_t opened = 0;
        // Per handle: the folder's path and how many of its entries were sent.
        std::map<std::string, std::pair<std::string, std::size_t>> listings;
    };
    auto open = std::make_shared<Open>();
    return after_version({}, [=](FakeServer& s, const Request& r) {
        // The hook sees each request first. Returning true means it has dealt with the request and
        // nothing more is sent; false falls through to the normal answer.
        if (on_request && on_request(s, r)) return;
        switch (r.type) {
            case FXP_REALPATH:
                return s.send(FakeServer::names(r.id, {"/"}));
            case FXP_STAT:
            case FXP_LSTAT:
                return s.send(
                    FakeServer::attrs(r.id, kind(folder(r.first_string()) ? 040755 : 0100644)));
            case FXP_OPENDIR: {
                if (!folder(r.first_string()))
                    return s.send(FakeServer::status(r.id, STATUS_NO_SUCH_FILE, "No such file"));
                std::lock_guard lock(open->mutex);
                auto handle = fmt::format("h{}", ++open->opened);
                open->listings[handle] = {r.first_string(), 0};
                return s.send(FakeServer::handle(r.id, handle));
            }
            case FXP_READDIR: {
                std::string path;
                std::size_t from = 0;
                {
                    std::lock_guard lock(open->mutex);
                    auto& [p, sent] = open->listings[r.first_string()];
                    path = p;
                    from = sent;
                }
                // Called without the lock, on a copy of the path, so the callback does not block
                // other requests. A folder that has vanished since it was opened counts as empty
                // and ends the listing.
                auto entries = folder(path).value_or(FolderEntries{});
                // At most 1000 entries per answer: 2500 entries go out as 1000, 1000 and 500, then
                // EOF. The inner min covers a folder that shrank between reads: with 1000 sent and
                // 600 left, it gives 600 - 600 = 0 where a plain subtraction would wrap. It also
                // keeps from + n within the entries sliced below.
                const std::size_t n =
                    std::min<std::size_t>(1000, entries.size() - std::min(from, entries.size()));
                if (n == 0) return s.send(FakeServer::status(r.id, STATUS_EOF, ""));
                {
                    std::lock_guard lock(open->mutex);
                    open->listings[r.first_string()].second += n;
                }
                return s.send(name_answer(
                    r.id, FolderEntries(entries.begin() + static_cast<std::ptrdiff_t>(from),
                                        entries.begin() + static_cast<std::ptrdiff_t>(from + n))));
            }
            default:
                return s.send(FakeServer::status(r.id, STATUS_OK, ""));
        }
    });
}

}  // namespace zorva::sftp::testing
