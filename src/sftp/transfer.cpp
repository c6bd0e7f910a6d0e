#include "sftp/transfer.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>

#include "common/files.hpp"
#include "common/regular_file.hpp"
#include "sftp/local_files.hpp"
#include "sftp/protocol/startup.hpp"

namespace zorva::sftp {

namespace {

std::string os_text(int err) {
    return std::strerror(err);
}

TransferError local_error(std::string_view path, std::string_view why, std::uint64_t done = 0) {
    return TransferError{fmt::format("{}: {}", path, why), done, false, false};
}
TransferError local_error(std::string_view path, int err, std::uint64_t done = 0) {
    return local_error(path, os_text(err), done);
}

TransferError cancelled_error(std::uint64_t done) {
    return TransferError{std::string(TRANSFER_CANCELLED), done, false, true};
}

// A failed OPEN; one whose wait a stop ended is a cancel.
TransferError open_error(const ClientError& e, std::string_view path) {
    if (e.kind() == ClientErrorKind::Stopped) return cancelled_error(0);
    return transfer_error(e, path);
}

// Closes the descriptor on every path out of an attempt.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // The close's own failure, which for a written file may be the first sign of a lost write.
    int release_and_close() {
        int r = ::close(fd_);
        fd_ = -1;
        return r == 0 ? 0 : errno;
    }

  private:
    int fd_;
};

// Reads until the buffer is full or the file ends; the count, or -errno.
ssize_t read_full(int fd, std::byte* data, std::size_t length, std::uint64_t offset) {
    std::size_t got = 0;
    while (got < length) {
        ssize_t n = ::pread(fd, data + got, length - got, static_cast<off_t>(offset + got));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -errno;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

struct PendingRead {
    std::unique_ptr<std::byte[]> buffer;
    ReadRequest request;  // after the buffer: destroyed first, so it never writes into freed memory
};

// One download attempt from `offset`: the running count, or the first failure met.
TransferResult download_attempt(const SessionStop& stop, TransferChannel& channel,
                                std::string_view remote_path, const std::string& partial,
                                std::uint64_t offset, const TransferProgressFn& on_progress,
                                std::optional<std::uint64_t> expected_size) {
    auto& client = channel.client;
    // The server's open may never answer (a FIFO swapped in since the caller looked): a cancel
    // ends the wait, and the channel, with the server's process on it, is dropped.
    auto handle = client->open(remote_path, OPEN_READ, {}, stop);
    if (!handle) return std::unexpected(open_error(handle.error(), remote_path));

    // Never through a link, never into a FIFO or device, and private: edit copies land here too.
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | (offset > 0 ? O_APPEND : O_TRUNC);
    auto opened = open_regular_file(partial, flags, 0600);
    if (!opened) {
        auto e = local_error(partial, opened.error());
        (void)client->close(*handle);
        return std::unexpected(std::move(e));
    }
    Fd local(opened->release());

    const std::size_t chunk = static_cast<std::size_t>(channel.read_size);
    // A size known beforehand asks only for the reads that cover it and the one that finds the
    // end (one read for a small file, not a window of reads past its end); the end is still
    // found from the data, and a file that proves longer gets the full window.
    std::size_t window = REQUEST_WINDOW;
    if (expected_size) {
        std::uint64_t left = *expected_size > offset ? *expected_size - offset : 0;
        window =
            static_cast<std::size_t>(std::min<std::uint64_t>(REQUEST_WINDOW, left / chunk + 1));
    }
    std::uint64_t running = offset;
    std::uint64_t next = offset;
    std::optional<TransferError> failure;
    std::deque<PendingRead> queue;
    std::vector<std::unique_ptr<std::byte[]>> spare;

    if (stop.requested()) failure = cancelled_error(running);
    while (!failure) {
        while (queue.size() < window) {
            std::unique_ptr<std::byte[]> buffer;
            if (spare.empty()) {
                buffer = std::make_unique_for_overwrite<std::byte[]>(chunk);
            } else {
                buffer = std::move(spare.back());
                spare.pop_back();
            }
            std::span<std::byte> into(buffer.get(), chunk);
            queue.push_back(
                PendingRead{std::move(buffer), client->begin_read(*handle, next, into)});
            next += chunk;
        }
        auto got = queue.front().request.wait();
        if (!got) {
            failure = transfer_error(got.error(), "read");
            failure->bytes_done = running;
            break;
        }
        const std::string_view piece(reinterpret_cast<const char*>(queue.front().buffer.get()),
                                     *got);
        if (int err = write_all(local.get(), piece)) {
            failure = local_error(partial, err, running);
            break;
        }
        running += *got;
        spare.push_back(std::move(queue.front().buffer));
        queue.pop_front();
        on_progress(running);
        if (*got < chunk) break;  // the end of the file
        if (expected_size && running > *expected_size) window = REQUEST_WINDOW;
        if (stop.requested()) failure = cancelled_error(running);
    }
    // Every request still out is awaited; its data is of no use any more.
    while (!queue.empty()) {
        (void)queue.front().request.wait();
        queue.pop_front();
    }
    // The remote close travels while the local file is closed; a stop ends its wait (the
    // channel is dropped then, never pooled).
    auto closing = client->begin_close(*handle);
    int close_err = local.release_and_close();
    if (auto closed = closing.wait(stop);
        !closed && closed.error().kind() == ClientErrorKind::Stopped && !failure)
        failure = cancelled_error(running);
    if (failure) return std::unexpected(std::move(*failure));
    if (close_err) return std::unexpected(local_error(partial, close_err, running));
    return running;
}

// One upload attempt from `offset` into the remote partial. `close_failed` tells whether the
// attempt failed only at the close of the written file.
TransferResult upload_attempt(const SessionStop& stop, TransferChannel& channel,
                              const std::string& local_path, const std::string& partial,
                              std::uint64_t offset, std::optional<std::uint32_t> permissions,
                              std::optional<std::uint32_t> mtime,
                              const TransferProgressFn& on_progress, bool& close_failed) {
    close_failed = false;
    // A FIFO or device would block the read for good, or never end.
    auto opened = open_regular_file(local_path, O_RDONLY);
    if (!opened) return std::unexpected(local_error(local_path, opened.error()));
    Fd local(opened->release());

    auto& client = channel.client;
    std::uint32_t pflags = OPEN_WRITE | OPEN_CREAT | (offset > 0 ? 0 : OPEN_TRUNC);
    auto handle = client->open(partial, pflags, {}, stop);
    if (!handle) return std::unexpected(open_error(handle.error(), partial));

    const std::size_t chunk = static_cast<std::size_t>(channel.write_size);
    // A write's data is on its way when begin_write returns, so one buffer serves every chunk.
    auto buffer = std::make_unique<std::byte[]>(chunk);
    std::uint64_t running = offset;
    std::uint64_t next = offset;
    std::optional<TransferError> failure;
    std::deque<WriteRequest> queue;

    auto take_oldest = [&] {
        auto written = queue.front().wait();
        queue.pop_front();
        if (failure) return;  // awaited, but nothing more is accounted
        if (!written) {
            failure = transfer_error(written.error(), "write");
            failure->bytes_done = running;
            return;
        }
        running += *written;
        on_progress(running);
    };

    while (!failure) {
        if (stop.requested()) {
            failure = cancelled_error(running);
            break;
        }
        ssize_t got = read_full(local.get(), buffer.get(), chunk, next);
        if (got < 0) {
            failure = local_error(local_path, static_cast<int>(-got), running);
            break;
        }
        if (got == 0) break;
        while (queue.size() >= REQUEST_WINDOW && !failure) take_oldest();
        if (failure) break;
        auto length = static_cast<std::size_t>(got);
        queue.push_back(client->begin_write(*handle, next, {buffer.get(), length}));
        next += length;
        if (length < chunk) break;
    }
    while (!queue.empty()) take_oldest();

    // The attributes and the close go out together: one round trip, applied in order.
    std::optional<StatusRequest> set_attrs;
    if (!failure && (permissions || mtime)) {
        FileAttributes attrs;
        attrs.permissions = permissions;
        attrs.atime = mtime;
        attrs.mtime = mtime;
        set_attrs.emplace(client->begin_fsetstat(*handle, attrs));
    }
    auto closing = client->begin_close(*handle);
    // A stop ends these waits too: the upload is then cancelled, its channel dropped.
    auto stopped = [](const ClientResult<void>& r) {
        return !r && r.error().kind() == ClientErrorKind::Stopped;
    };
    bool cut = set_attrs && stopped(set_attrs->wait(stop));
    auto closed = closing.wait(stop);
    cut = stopped(closed) || cut;
    if (cut && !failure) failure = cancelled_error(running);
    // A write the server could not store may show only at the close (a full disk or quota on
    // NFS): the file is then not whole, whatever the writes answered.
    if (!closed && !failure) {
        failure = transfer_error(closed.error(), "close");
        failure->bytes_done = running;
        // Never retried: the partial's size says nothing of what the failed close lost, so a
        // resumed attempt would find nothing to send and put the partial in place.
        failure->retryable = false;
        close_failed = true;
    }
    if (failure) return std::unexpected(std::move(*failure));
    return running;
}

std::string put_in_place_text(std::string_view target, std::string_view why) {
    return fmt::format("could not put {} in place: {}", target, why);
}

std::optional<std::string> finish_upload(SftpSessionEntry& entry, TransferChannel& channel,
                                         const std::string& partial, std::string_view target) {
    if (channel.posix_rename) {
        auto payload = posix_rename_payload(partial, target);
        auto reply = channel.client->extended(POSIX_RENAME_EXTENSION, payload);
        if (!reply) return put_in_place_text(target, reply.error().text());
        if (const auto* status = std::get_if<StatusAnswer>(&*reply)) {
            if (status->code == STATUS_OK) return std::nullopt;
            return put_in_place_text(target, status->message);
        }
        return put_in_place_text(target, "the server answered a rename with something else");
    }
    // A plain rename refuses an existing target on most servers: remove it and try once more.
    if (entry.browser->rename(partial, target)) return std::nullopt;
    bool removed = entry.browser->remove(target).has_value();
    auto again = entry.browser->rename(partial, target);
    if (again) return std::nullopt;
    if (removed)
        return fmt::format(
            "could not put {} in place: {} — the transferred copy is intact at {}, rename it by "
            "hand",
            target, again.error().text(), partial);
    return put_in_place_text(target, again.error().text());
}

std::uint64_t local_length(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

// The attempt loop shared by both directions. `attempt` runs one attempt from an offset;
// `resume` gives the next offset after a retryable failure; `finish` puts the data in place
// (a failure text is final); `give_up` removes the partial.
template <class Attempt, class Resume, class Finish, class GiveUp>
TransferResult run_attempts(SftpSessionEntry& entry, ChannelSlot& slot, Attempt attempt,
                            Resume resume, Finish finish, GiveUp give_up) {
    unsigned retries = 0;
    std::uint64_t offset = 0;
    for (;;) {
        std::optional<TransferChannel> channel;
        if (slot) {
            channel = std::move(slot);
            slot.reset();
        } else {
            auto taken = checkout_transfer_channel(entry);
            // The partial of an earlier attempt stays: a later transfer may still want it.
            if (!taken) return std::unexpected(TransferError{taken.error().text()});
            channel = std::move(*taken);
        }
        auto result = attempt(*channel, offset);
        if (result) {
            if (auto text = finish(*channel, slot)) return std::unexpected(TransferError{*text});
            return result;
        }
        channel.reset();  // a failed attempt's channel is never pooled
        auto& error = result.error();
        if (error.retryable && !error.cancelled && retries + 1 <= MAX_RETRIES) {
            ++retries;
            offset = resume(error);
            continue;
        }
        give_up();
        return result;
    }
}

}  // namespace

RateAndEta rate_and_eta(std::uint64_t transferred, std::optional<std::uint64_t> total,
                        std::chrono::nanoseconds elapsed) {
    RateAndEta out;
    double secs = std::chrono::duration<double>(elapsed).count();
    if (transferred == 0 || secs < 0.05) return out;
    double rate = static_cast<double>(transferred) / secs;
    constexpr auto top = std::numeric_limits<std::uint64_t>::max();
    out.bytes_per_sec = rate >= static_cast<double>(top) ? top : static_cast<std::uint64_t>(rate);
    if (out.bytes_per_sec == 0) return out;
    if (total && *total >= transferred) out.eta_secs = (*total - transferred) / out.bytes_per_sec;
    return out;
}

TransferError transfer_error(const ClientError& e, std::string_view context) {
    return TransferError{fmt::format("{}: {}", context, e.text()), 0, e.retryable(), false};
}

std::string partial_path(std::string_view path) {
    return std::string(path) + std::string(PARTIAL_SUFFIX);
}

std::vector<std::byte> posix_rename_payload(std::string_view from, std::string_view to) {
    std::vector<std::byte> out;
    out.reserve(8 + from.size() + to.size());
    auto put = [&out](std::string_view s) {
        auto n = static_cast<std::uint32_t>(s.size());
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<std::byte>((n >> shift) & 0xFF));
        for (char c : s) out.push_back(static_cast<std::byte>(c));
    };
    put(from);
    put(to);
    return out;
}

void set_local_mtime(const std::string& path, std::optional<std::uint32_t> mtime) {
    if (!mtime) return;
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(*mtime);
    times[0].tv_nsec = 0;
    times[1] = times[0];
    (void)::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

TransferResult download_file(SftpSessionEntry& entry, std::string_view remote_path,
                             std::string_view local_path, std::optional<std::uint32_t> mtime,
                             const TransferProgressFn& on_progress, ChannelSlot& slot,
                             std::stop_token command_stop,
                             std::optional<std::uint64_t> expected_size) {
    const SessionStop stop{&entry.cancel, std::move(command_stop)};
    const std::string partial = partial_path(local_path);
    const std::string target(local_path);
    // The placement refuses a target that is no regular file (links followed); refused before
    // anything is opened, so the whole file is not copied only to stay beside a FIFO or device.
    // The placement still checks, for a node put there meanwhile.
    if (target.find('\0') == std::string::npos) {
        if (auto ok = check_replaceable(target); !ok)
            return std::unexpected(TransferError{put_in_place_text(target, ok.error().text())});
    }
    return run_attempts(
        entry, slot,
        [&](TransferChannel& channel, std::uint64_t offset) {
            return download_attempt(stop, channel, remote_path, partial, offset, on_progress,
                                    expected_size);
        },
        [&](const TransferError&) { return local_length(partial); },
        [&](TransferChannel& channel, ChannelSlot& out) -> std::optional<std::string> {
            out = std::move(channel);
            set_local_mtime(partial, mtime);
            // Only a regular file (links followed) is replaced: never a FIFO, socket, device or
            // folder, nor what a link points at. The complete partial stays.
            if (auto placed = place_file(partial, target, {.sync = false, .replace = true});
                !placed)
                return put_in_place_text(target, placed.error().text());
            return std::nullopt;
        },
        [&] { (void)::unlink(partial.c_str()); });
}

TransferResult upload_file(SftpSessionEntry& entry, std::string_view local_path,
                           std::string_view remote_target, std::optional<std::uint32_t> permissions,
                           std::optional<std::uint32_t> mtime,
                           const TransferProgressFn& on_progress, ChannelSlot& slot,
                           std::stop_token command_stop) {
    const SessionStop stop{&entry.cancel, std::move(command_stop)};
    const std::string partial = partial_path(remote_target);
    const std::string source(local_path);
    bool close_failed = false;
    return run_attempts(
        entry, slot,
        [&](TransferChannel& channel, std::uint64_t offset) {
            return upload_attempt(stop, channel, source, partial, offset, permissions, mtime,
                                  on_progress, close_failed);
        },
        [&](const TransferError& failed) {
            // Only the prefix the server acknowledged in order is known to be whole: a server
            // that applies pipelined writes out of order may have stored bytes beyond a hole.
            auto attrs = entry.browser->stat(partial);
            if (attrs && attrs->size) return std::min(*attrs->size, failed.bytes_done);
            return failed.bytes_done;
        },
        [&](TransferChannel& channel, ChannelSlot& out) {
            auto text = finish_upload(entry, channel, partial, remote_target);
            out = std::move(channel);
            return text;
        },
        [&] {
            // A partial whose close failed stays as it is, like a complete one that could not be
            // put in place.
            if (!close_failed) (void)entry.browser->remove(partial);
        });
}

}  // namespace zorva::sftp
