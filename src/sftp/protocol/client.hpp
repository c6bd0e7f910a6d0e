// SftpClient: an SFTP version 3 client over one ByteStream, shared (shared_ptr) by every task
// that uses it. Any number of threads may send requests at once; answers are matched to them by
// request id on the client's own reader thread. Each request waits at most the time-out that
// was current when it was sent; a late answer to a timed-out request is dropped unnoticed. Every
// call blocks only the calling thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "sftp/protocol/byte_stream.hpp"
#include "sftp/protocol/client_error.hpp"
#include "sftp/protocol/codec.hpp"
#include "sftp/protocol/limits.hpp"
#include "sftp/session_stop.hpp"

namespace zorva::sftp {

template <class T>
using ClientResult = std::expected<T, ClientError>;

// What a listing ended by its caller's stop answers (the session's cancel flag or the command's
// stop).
inline constexpr std::string_view LISTING_STOPPED = "the listing was stopped";
// What any other request whose wait was ended by a stop answers.
inline constexpr std::string_view REQUEST_STOPPED = "the request was stopped";
// How often a wait that a stop may end looks at it: the cancel flag has no way to wake a waiter.
inline constexpr std::chrono::milliseconds STOP_POLL{50};

// The bounds of one folder listing. A listing that never ends is a hostile server, not a folder:
// at most this many entries;
inline constexpr std::size_t MAX_LISTING_ENTRIES = 1'000'000;
// nor one whose names (short and long) pass 256 MiB: a million entries with names of a typical
// length take about 100 MiB, and names of the usual 255-byte maximum fill it only past 400,000
// entries. Counted on the decoded text the listing keeps.
inline constexpr std::size_t MAX_LISTING_BYTES = std::size_t{256} << 20;
// An honest server ends a listing with its end-of-listing status, never with answers that bring
// nothing: answers without a name to show (none at all, only "." and "..", or only names holding
// NUL, which are left out) are counted, and this many end the listing.
inline constexpr std::size_t MAX_EMPTY_LISTING_BATCHES = 100;
// Answers decoded by the reader wait in memory until their requests take them: a listing has up
// to a thousand link stats in flight, and a server may answer each with a packet of up to
// MAX_INBOUND_PACKET. Past this many bytes (about their footprint, answer_footprint) in the
// clients that share an AnswerRoom (a session's), an answer is not kept: its request fails with
// ANSWERS_TOO_BIG. Honest answers waiting at once take a few MiB at most (data answers go
// straight into their buffers and count nothing); the largest single answer a packet can decode
// to fits below.
inline constexpr std::size_t MAX_HELD_ANSWER_BYTES = std::size_t{64} << 20;
inline constexpr std::string_view ANSWERS_TOO_BIG =
    "the server's answers waiting to be taken passed 64 MiB";

// An answer to an extended request: a status, or the extended reply's data.
using ExtendedResult = std::variant<StatusAnswer, ExtendedAnswer>;

namespace detail {
struct Pending;
}

// The room of MAX_HELD_ANSWER_BYTES for the answers that wait for their requests, shared by the
// clients of one session so that it bounds the session whatever its channels. Any thread.
class AnswerRoom {
  public:
    // False, and nothing taken, when `bytes` do not fit.
    bool take(std::size_t bytes);
    void give_back(std::size_t bytes);

  private:
    std::mutex mutex_;
    std::size_t held_ = 0;
};

class SftpClient;

// A read in flight, from begin_read. wait() gives the number of bytes placed at the start of
// the caller's buffer: all that was asked, or fewer only because the file ended there (a short
// answer in the middle of a file is followed up by a read for the rest). Move-only, and not
// assignable (an assignment would drop a read still due). The buffer must outlive the request:
// the destructor waits for an answer that is still due, so it can never land in freed memory.
class ReadRequest {
  public:
    ReadRequest(ReadRequest&&) noexcept = default;
    ReadRequest& operator=(ReadRequest&&) = delete;
    ~ReadRequest();
    ClientResult<std::size_t> wait();

  private:
    friend class SftpClient;
    ReadRequest() = default;
    std::shared_ptr<SftpClient> client_;
    std::string handle_;
    std::uint64_t offset_ = 0;
    std::span<std::byte> buffer_;
    std::size_t gathered_ = 0;
    std::shared_ptr<detail::Pending> pending_;
    std::optional<ClientError> failed_;
};

// A write in flight, from begin_write. wait() gives the number of bytes written. The data has
// been handed to the stream when begin_write returns, so its buffer may be reused at once.
class WriteRequest {
  public:
    WriteRequest(WriteRequest&&) noexcept = default;
    WriteRequest& operator=(WriteRequest&&) noexcept = default;
    ~WriteRequest();
    ClientResult<std::size_t> wait();

  private:
    friend class SftpClient;
    WriteRequest() = default;
    std::shared_ptr<SftpClient> client_;
    std::size_t length_ = 0;
    std::shared_ptr<detail::Pending> pending_;
    std::optional<ClientError> failed_;
};

// A stat in flight, from begin_stat; wait() gives the attributes (links followed), or
// REQUEST_STOPPED once `stop` ends the wait (the answer is then dropped when it comes). Move-only;
// the destructor waits for an answer that is still due.
class StatRequest {
  public:
    StatRequest(StatRequest&&) noexcept = default;
    StatRequest& operator=(StatRequest&&) = delete;
    ~StatRequest();
    ClientResult<FileAttributes> wait(const SessionStop& stop = {});

  private:
    friend class SftpClient;
    StatRequest() = default;
    std::shared_ptr<SftpClient> client_;
    std::shared_ptr<detail::Pending> pending_;
    std::optional<ClientError> failed_;
};

// A request answered by a status alone (fsetstat, close) in flight, from begin_fsetstat or
// begin_close; wait() gives its outcome. Move-only; the destructor waits for an answer still due.
class StatusRequest {
  public:
    StatusRequest(StatusRequest&&) noexcept = default;
    StatusRequest& operator=(StatusRequest&&) = delete;
    ~StatusRequest();
    // A stop ends the wait with REQUEST_STOPPED; the answer is then dropped when it comes.
    ClientResult<void> wait(const SessionStop& stop = {});

  private:
    friend class SftpClient;
    StatusRequest() = default;
    std::shared_ptr<SftpClient> client_;
    std::shared_ptr<detail::Pending> pending_;
    std::optional<ClientError> failed_;
};

class SftpClient : public std::enable_shared_from_this<SftpClient> {
  public:
    // Starts the reader thread on the stream; nothing is sent until init(). Without a room the
    // client has one of its own.
    static std::shared_ptr<SftpClient> create(std::unique_ptr<ByteStream> stream,
                                              std::chrono::milliseconds timeout,
                                              std::shared_ptr<AnswerRoom> room = {});
    ~SftpClient();
    SftpClient(const SftpClient&) = delete;
    SftpClient& operator=(const SftpClient&) = delete;

    // Version exchange: sends the version 3 initialisation and waits for the version answer,
    // whose extension list it keeps and returns. Call once, before any other request.
    ClientResult<std::vector<Extension>> init();
    // True when the version answer listed the extension with the data exactly "1".
    bool has_extension(std::string_view name) const;

    // The time-out of requests sent from now on.
    void set_timeout(std::chrono::milliseconds timeout);
    std::chrono::milliseconds timeout() const;
    // Limits the server announced; later requests beyond them fail with "Limit exceeded: {}".
    void set_limits(const ServerLimits& limits);
    std::optional<ServerLimits> limits() const;
    // Where this client's waiting answers count, for the other clients of its session.
    const std::shared_ptr<AnswerRoom>& answer_room() const { return room_; }

    // Ends the stream: requests in flight fail with "I/O: the client was closed", later ones
    // at once. Does not wait; any thread.
    void close();

    // Whole-path requests.
    ClientResult<std::string> realpath(std::string_view path);  // "no file" if no name came
    ClientResult<FileAttributes> stat(std::string_view path, const SessionStop& stop = {});
    ClientResult<FileAttributes> lstat(std::string_view path);
    ClientResult<std::string> readlink(std::string_view path);  // "no file" if no name came
    ClientResult<void> mkdir(std::string_view path, const FileAttributes& attrs = {});
    ClientResult<void> rmdir(std::string_view path);
    ClientResult<void> remove(std::string_view path);
    ClientResult<void> rename(std::string_view from, std::string_view to);
    ClientResult<void> setstat(std::string_view path, const FileAttributes& attrs);

    // Handles (opaque bytes from the server). A stop given to open, opendir or readdir ends the
    // wait for the answer early (at most STOP_POLL after it is requested) with REQUEST_STOPPED:
    // an open may wait on the server for good (a FIFO), a hostile listing may answer slowly
    // forever. The answer of a request left that way is dropped when it comes; a handle that an
    // open or opendir left so (or timed out) brings later is closed, its close sent with the
    // client's next request and not awaited.
    ClientResult<std::string> open(std::string_view path, std::uint32_t pflags,
                                   const FileAttributes& attrs = {}, const SessionStop& stop = {});
    ClientResult<std::string> opendir(std::string_view path, const SessionStop& stop = {});
    // The next batch of entries, or nullopt once the server answers end of listing.
    ClientResult<std::optional<std::vector<NameEntry>>> readdir(std::string_view handle,
                                                                const SessionStop& stop = {});
    ClientResult<FileAttributes> fstat(std::string_view handle);
    ClientResult<void> fsetstat(std::string_view handle, const FileAttributes& attrs);
    // A stop ends the wait with REQUEST_STOPPED (the close is on its way then).
    ClientResult<void> close(std::string_view handle, const SessionStop& stop = {});
    // Sends a close and does not wait for its answer (for a handle left because of a stop).
    void close_unawaited(std::string_view handle);
    // opendir, readdir until the end, close (whose failure fails the listing too). read_dir hands
    // each batch to on_batch as it arrives (which may take its entries) and keeps nothing, so
    // follow-up requests start early and a big folder is never held twice; list_dir keeps them.
    // A failure from on_batch ends the listing with it. The bounds above end a listing too. A stop
    // seen between two batches or while one is awaited closes the folder (without waiting) and
    // fails with LISTING_STOPPED.
    using BatchTaken = std::function<ClientResult<void>(std::vector<NameEntry>& batch)>;
    ClientResult<void> read_dir(std::string_view path, const BatchTaken& on_batch,
                                const SessionStop& stop = {});
    ClientResult<std::vector<NameEntry>> list_dir(std::string_view path,
                                                  const SessionStop& stop = {});

    // A stat that is on its way when this returns, so several can be in flight.
    StatRequest begin_stat(std::string_view path);
    // The same for the last requests on a file, so they travel together: one round trip.
    StatusRequest begin_fsetstat(std::string_view handle, const FileAttributes& attrs);
    StatusRequest begin_close(std::string_view handle);

    // Pipelined data requests: the request is on its way when these return.
    ReadRequest begin_read(std::string_view handle, std::uint64_t offset,
                           std::span<std::byte> buffer);
    WriteRequest begin_write(std::string_view handle, std::uint64_t offset,
                             std::span<const std::byte> data);
    ClientResult<std::size_t> read(std::string_view handle, std::uint64_t offset,
                                   std::span<std::byte> buffer);
    ClientResult<std::size_t> write(std::string_view handle, std::uint64_t offset,
                                    std::span<const std::byte> data);

    // An extended request with its own payload after the name.
    ClientResult<ExtendedResult> extended(std::string_view name,
                                          std::span<const std::byte> payload = {});
    // "limits@openssh.com": status answers and undecodable data are failures.
    ClientResult<ServerLimits> request_limits();

  private:
    friend class ReadRequest;
    friend class WriteRequest;
    friend class StatRequest;
    friend class StatusRequest;
    SftpClient(std::unique_ptr<ByteStream> stream, std::chrono::milliseconds timeout,
               std::shared_ptr<AnswerRoom> room);

    using Sent = ClientResult<std::shared_ptr<detail::Pending>>;
    // Registers a request and writes its packet (plus trailing data). A failure to send
    // fails only this request, except that a broken stream ends the client.
    Sent send(std::uint8_t type, PacketBuilder&& packet, std::span<const std::byte> trailing = {},
              std::span<std::byte> read_into = {});
    std::uint32_t next_id();
    ClientResult<Answer> call(std::uint8_t type, PacketBuilder&& packet,
                              const SessionStop& stop = {});
    ClientResult<Answer> wait_answer(const std::shared_ptr<detail::Pending>& pending,
                                     const SessionStop& stop = {});
    // Takes a request out of the table unless the reader has taken it already: its answer is
    // then dropped when it comes (a handle closed). True when it was still there.
    bool forget(const std::shared_ptr<detail::Pending>& pending);
    // Sends the closes of handles that came after their opens were given up, unawaited, ahead
    // of the next request: the reader never writes (a server that does not read could block it).
    void close_late_handles();
    // Sends a close and waits only when its answer is there already (taken by the reader), so
    // the request is not left in the table. Leaves the open-handle count alone.
    void send_close_unawaited(std::string_view handle);
    // One handle fewer counts toward the server's open-handle limit.
    void count_handle_closed();
    // An answer taken by its request gives its room back.
    void release(detail::Pending& pending);
    // An answer no request waits for: a handle that an abandoned open brings is queued to close.
    void on_unclaimed(std::uint32_t id, Answer* answer);
    ClientResult<void> expect_ok(ClientResult<Answer> answer);
    ClientResult<std::string> expect_handle(ClientResult<Answer> answer);
    ClientResult<FileAttributes> expect_attrs(ClientResult<Answer> answer);
    ClientResult<std::string> expect_first_name(ClientResult<Answer> answer);
    std::optional<ClientError> check_packet_limit(std::size_t packet_length) const;

    void reader_loop();
    void fail_everything(const ClientError& error);
    std::shared_ptr<detail::Pending> take(std::uint32_t id);
    void on_stalled();

    std::unique_ptr<ByteStream> stream_;
    std::shared_ptr<AnswerRoom> room_;
    std::atomic<std::int64_t> timeout_ms_;
    std::timed_mutex write_mutex_;

    mutable std::mutex mutex_;  // guards everything below
    std::unordered_map<std::uint32_t, std::shared_ptr<detail::Pending>> pending_;
    std::shared_ptr<detail::Pending> version_pending_;
    std::optional<ClientError> broken_;  // set once the stream is unusable
    std::vector<Extension> extensions_;
    std::optional<ServerLimits> limits_;
    std::uint64_t open_handles_ = 0;
    std::uint32_t last_id_ = 0;
    bool stalled_ = false;
    std::unordered_set<std::uint32_t> abandoned_opens_;  // given up, their handle still due
    std::vector<std::string> late_handles_;              // came after that: to be closed

    std::thread reader_;
};

}  // namespace zorva::sftp
