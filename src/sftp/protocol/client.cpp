/*
 * Sends SFTP requests over one byte stream and matches the answers to them. A sending thread
 * registers a Pending in the table under mutex_, writes the packet under write_mutex_, then waits
 * on the Pending; the single reader thread takes the Pending out of the table by the answer's id
 * and completes it. Reader and waiter compete for that removal under mutex_, which settles a race
 * between an answer and a time-out or stop. The first error that makes the stream unusable stays
 * in broken_, refuses later sends and fails the requests still waiting.
 */
#include "sftp/protocol/client.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "sftp/protocol/pending.hpp"

namespace zorva::sftp {

using detail::Pending;

namespace {

constexpr std::size_t INBOUND_BUFFER = 64 * 1024;
constexpr std::size_t REFILL = 4096;
// Payloads at least this long bypass the reader's buffer and land in the caller's directly.
constexpr std::size_t DIRECT_READ_THRESHOLD = 32 * 1024;

const std::string SERVER_CLOSED = "the server closed the channel";

// Buffered reading on the reader thread, with large payloads read straight into their target.
class Inbound {
  public:
    explicit Inbound(ByteStream& stream) : stream_(stream), buf_(INBOUND_BUFFER) {}

    // Drains the buffer first, then loops, as one stream read may bring fewer bytes than asked.
    // Whenever the loop runs the buffer is empty, so a refill can overwrite it from the start and
    // a direct read cannot overtake older bytes.
    StreamResult<void> read_exact(std::span<std::byte> dest) {
        std::size_t got = take_buffered(dest);
        while (got < dest.size()) {
            std::size_t want = dest.size() - got;
            if (want >= DIRECT_READ_THRESHOLD) {
                auto n = stream_.read(dest.subspan(got));
                if (!n) return std::unexpected(n.error());
                if (*n == 0) return std::unexpected(StreamError{false, SERVER_CLOSED});
                got += *n;
            } else {
                // Small refills, so that a data answer's payload mostly skips the buffer.
                auto n = stream_.read(std::span(buf_).first(std::max(want, REFILL)));
                if (!n) return std::unexpected(n.error());
                if (*n == 0) return std::unexpected(StreamError{false, SERVER_CLOSED});
                begin_ = 0;
                end_ = *n;
                got += take_buffered(dest.subspan(got));
            }
        }
        return {};
    }

    StreamResult<void> skip(std::size_t n) {
        std::array<std::byte, 4096> scratch;
        while (n > 0) {
            std::size_t step = std::min(n, scratch.size());
            if (auto r = read_exact({scratch.data(), step}); !r) return r;
            n -= step;
        }
        return {};
    }

  private:
    std::size_t take_buffered(std::span<std::byte> dest) {
        std::size_t n = std::min(dest.size(), end_ - begin_);
        if (n > 0) std::memcpy(dest.data(), buf_.data() + begin_, n);
        begin_ += n;
        return n;
    }

    ByteStream& stream_;
    std::vector<std::byte> buf_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

std::uint32_t get_u32(const std::byte* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}

}  // namespace

// ---- the client ------------------------------------------------------------------------------

bool AnswerRoom::take(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    // held_ stays within the limit, so this subtraction cannot wrap, while held_ + bytes could.
    if (bytes > MAX_HELD_ANSWER_BYTES - held_) return false;
    held_ += bytes;
    return true;
}

void AnswerRoom::give_back(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    held_ -= bytes;
}

std::shared_ptr<SftpClient> SftpClient::create(std::unique_ptr<ByteStream> stream,
                                               std::chrono::milliseconds timeout,
                                               std::shared_ptr<AnswerRoom> room) {
    if (!room) room = std::make_shared<AnswerRoom>();
    std::shared_ptr<SftpClient> client(new SftpClient(std::move(stream), timeout, std::move(room)));
    // The thread gets a raw pointer, since a shared one would keep the client alive for as long as
    // the loop runs. The destructor joins the thread, so the pointer stays valid.
    client->reader_ = std::thread([raw = client.get()] { raw->reader_loop(); });
    return client;
}

SftpClient::SftpClient(std::unique_ptr<ByteStream> stream, std::chrono::milliseconds timeout,
                       std::shared_ptr<AnswerRoom> room)
    : stream_(std::move(stream)), room_(std::move(room)), timeout_ms_(timeout.count()) {}

SftpClient::~SftpClient() {
    // Closing first makes a blocked read return, which lets the reader leave its loop; the join
    // would wait on it otherwise. The join comes before the members the loop uses are destroyed.
    close();
    if (reader_.joinable()) reader_.join();
}

void SftpClient::close() {
    {
        std::lock_guard lock(mutex_);
        // Set before the stream closes, so that the reader, on seeing its read fail, reports this
        // text and not the stream's. An earlier cause is kept.
        if (!broken_) broken_ = ClientError::io("the client was closed");
    }
    stream_->close();
}

void SftpClient::set_timeout(std::chrono::milliseconds timeout) {
    timeout_ms_.store(timeout.count());
}

std::chrono::milliseconds SftpClient::timeout() const {
    return std::chrono::milliseconds(timeout_ms_.load());
}

void SftpClient::set_limits(const ServerLimits& limits) {
    std::lock_guard lock(mutex_);
    limits_ = limits;
}

std::optional<ServerLimits> SftpClient::limits() const {
    std::lock_guard lock(mutex_);
    return limits_;
}

bool SftpClient::has_extension(std::string_view name) const {
    std::lock_guard lock(mutex_);
    return std::any_of(extensions_.begin(), extensions_.end(),
                       [&](const Extension& e) { return e.name == name && e.data == "1"; });
}

std::uint32_t SftpClient::next_id() {
    // Caller holds mutex_. Ids wrap after 2^32 requests; one still waiting is skipped, and 0
    // stays free for the version exchange.
    do {
        // After 4294967295 the counter wraps to 0, which is passed over, and the next candidate is
        // 1.
        ++last_id_;
    } while (last_id_ == 0 || pending_.contains(last_id_));
    return last_id_;
}

std::optional<ClientError> SftpClient::check_packet_limit(std::size_t packet_length) const {
    std::lock_guard lock(mutex_);
    if (limits_ && limits_->max_packet_length != 0 && packet_length > limits_->max_packet_length)
        return ClientError::limit_exceeded("packet limit reached");
    return std::nullopt;
}

SftpClient::Sent SftpClient::send(std::uint8_t type, PacketBuilder&& packet,
                                  std::span<const std::byte> trailing,
                                  std::span<std::byte> read_into) {
    if (type != FXP_INIT) close_late_handles();
    auto bytes = std::move(packet).finish(trailing.size());
    // The limit concerns the packet without its four length bytes: 100 built bytes and 32768
    // trailing ones count as 32864. The check precedes registration, so a refusal leaves nothing
    // to undo.
    if (auto e = check_packet_limit(bytes.size() - 4 + trailing.size())) return std::unexpected(*e);

    auto pending = std::make_shared<Pending>();
    pending->is_read = type == FXP_READ;
    pending->opens_handle = type == FXP_OPEN || type == FXP_OPENDIR;
    pending->read_into = read_into;
    {
        std::lock_guard lock(mutex_);
        // Checked under the same lock as the registration below: fail_everything sets broken_ and
        // empties the table under it too, so a request is either refused here or failed there, and
        // none waits for a reader that has gone.
        if (broken_) return std::unexpected(*broken_);
        pending->id = type == FXP_INIT ? 0 : next_id();
        pending->deadline = Clock::now() + timeout();
        // Registered before the write, because the answer can arrive before write returns.
        if (type == FXP_INIT)
            version_pending_ = pending;
        else
            pending_.emplace(pending->id, pending);
    }
    // The id is chosen only at registration, so it is patched into the finished packet, behind
    // four length bytes and one type byte. Id 258 is stored as 00 00 01 02. An initialisation
    // packet carries no id.
    if (type != FXP_INIT)
        for (int i = 0; i < 4; ++i)
            bytes[5 + i] = static_cast<std::byte>((pending->id >> (24 - 8 * i)) & 0xff);

    auto unregister = [&] {
        std::lock_guard lock(mutex_);
        if (type == FXP_INIT)
            version_pending_.reset();
        else
            pending_.erase(pending->id);
    };
    std::unique_lock write_lock(write_mutex_, std::defer_lock);
    // One packet is written whole before another starts, since interleaved parts would garble the
    // stream. Running out of time here has sent nothing, so only this request fails and the stream
    // stays usable.
    if (!write_lock.try_lock_until(pending->deadline)) {
        unregister();
        return std::unexpected(ClientError::timeout());
    }
    std::array<std::span<const std::byte>, 2> parts = {std::span<const std::byte>(bytes), trailing};
    auto written = stream_->write(parts, pending->deadline);
    write_lock.unlock();
    if (!written) {
        unregister();
        // Part of a packet may be on the wire: nothing after it can be understood any more.
        auto error = written.error().timed_out ? ClientError::timeout()
                                               : ClientError::io(written.error().text);
        {
            std::lock_guard lock(mutex_);
            if (broken_)
                error = *broken_;  // closed meanwhile: say so, not how the stream noticed
            else
                broken_ = ClientError::io(written.error().text);
        }
        // Ends the reader's blocked read as well; its loop then fails the other waiting requests
        // with the text in broken_.
        stream_->close();
        return std::unexpected(error);
    }
    return pending;
}

void SftpClient::close_late_handles() {
    std::vector<std::string> late;
    {
        std::lock_guard lock(mutex_);
        // Swapped out so that the closes are sent with mutex_ released: send locks it itself, and
        // finds this list empty if it comes back here.
        late.swap(late_handles_);
    }
    // Never counted as open: their opens had been given up.
    for (const auto& handle : late) send_close_unawaited(handle);
}

bool SftpClient::forget(const std::shared_ptr<Pending>& pending) {
    std::lock_guard table(mutex_);
    if (pending->id == 0) {
        if (version_pending_ != pending) return false;
        version_pending_.reset();
        return true;
    }
    auto it = pending_.find(pending->id);
    // A missing entry means the reader took it and will complete it, so the caller has to go on
    // waiting. The pointer is compared too, because an id may be in use again after the counter
    // wraps.
    if (it == pending_.end() || it->second != pending) return false;
    pending_.erase(it);
    // Noted under the same lock as the removal, so the reader cannot meet the late handle before
    // its id is marked.
    if (pending->opens_handle) abandoned_opens_.insert(pending->id);
    return true;
}

void SftpClient::release(Pending& pending) {
    if (pending.held == 0) return;
    room_->give_back(pending.held);
    pending.held = 0;
}

void SftpClient::on_unclaimed(std::uint32_t id, Answer* answer) {
    std::lock_guard lock(mutex_);
    if (!abandoned_opens_.erase(id) || !answer) return;
    if (auto* handle = std::get_if<HandleAnswer>(&answer->body))
        late_handles_.push_back(std::move(handle->handle));
}

// Waits in up to three stages. With a constant 10 s time-out, the request is withdrawn at 10 s if
// it is still in the table; if the reader has it, the wait goes on to 20 s, and then the stream is
// closed to force an end. The result is moved out, so a request is awaited once.
ClientResult<Answer> SftpClient::wait_answer(const std::shared_ptr<Pending>& pending,
                                             const SessionStop& stop) {
    std::unique_lock lock(pending->m);
    auto done = [&] { return pending->done; };
    // A stop that can come is looked at every STOP_POLL; the cancel flag cannot wake a waiter.
    if (stop.cancel || stop.stop.stop_possible()) {
        while (!pending->done && Clock::now() < pending->deadline) {
            if (stop.requested()) {
                lock.unlock();
                // Taken out: any later answer finds no request and is dropped. Otherwise the
                // reader is taking the answer in, and it is awaited as usual.
                if (forget(pending))
                    return std::unexpected(ClientError::stopped(std::string(REQUEST_STOPPED)));
                lock.lock();
                break;
            }
            pending->cv.wait_until(lock, std::min(pending->deadline, Clock::now() + STOP_POLL),
                                   done);
        }
    }
    if (!pending->cv.wait_until(lock, pending->deadline, done)) {
        lock.unlock();
        // Removed: any later answer finds no request and is dropped.
        if (forget(pending)) return std::unexpected(ClientError::timeout());
        // The reader is taking in its answer; give it one more time-out before calling the
        // stream stalled and ending it.
        lock.lock();
        if (!pending->cv.wait_until(lock, pending->deadline + timeout(), done)) {
            lock.unlock();
            on_stalled();
            lock.lock();
            // No deadline is needed: with the stream closed, the reader's read ends and the reader
            // completes this request on its way out.
            pending->cv.wait(lock, done);
        }
    }
    auto result = std::move(*pending->result);
    lock.unlock();
    release(*pending);
    return result;
}

void SftpClient::on_stalled() {
    {
        std::lock_guard lock(mutex_);
        // Set before the close, so that the reader finds it when its read fails and reports a
        // time-out, not the stream's own text.
        stalled_ = true;
    }
    stream_->close();
}

// Removal decides who answers: once the reader holds the entry, forget returns false and the
// waiter stays until complete is called.
std::shared_ptr<Pending> SftpClient::take(std::uint32_t id) {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(id);
    if (it == pending_.end()) return nullptr;
    auto p = std::move(it->second);
    pending_.erase(it);
    return p;
}

void SftpClient::fail_everything(const ClientError& error) {
    std::vector<std::shared_ptr<Pending>> waiting;
    ClientError reported = error;
    {
        std::lock_guard lock(mutex_);
        if (broken_) reported = *broken_;  // a deliberate close keeps its own text
        broken_ = reported;
        for (auto& [id, p] : pending_) waiting.push_back(std::move(p));
        pending_.clear();
        if (version_pending_) waiting.push_back(std::move(version_pending_));
        version_pending_.reset();
    }
    // Completed with mutex_ released, as a woken thread may need it at once for its next request.
    for (auto& p : waiting) p->complete(std::unexpected(reported));
    stream_->close();
}

void SftpClient::reader_loop() {
    Inbound in(*stream_);
    std::vector<std::byte> body;
    auto io_error = [&](const StreamError& e) {
        std::lock_guard lock(mutex_);
        if (stalled_) return ClientError::timeout();
        return ClientError::io(e.text);
    };
    for (;;) {
        std::array<std::byte, 4> length_bytes;
        if (auto r = in.read_exact(length_bytes); !r) return fail_everything(io_error(r.error()));
        std::uint32_t length = get_u32(length_bytes.data());
        // A length of 0 leaves no room for the type byte, and the upper bound caps what body may
        // grow to. After a bad length the next packet's start is unknown, so the client ends here,
        // whereas a malformed body fails at most one request.
        if (length == 0 || length > MAX_INBOUND_PACKET)
            return fail_everything(
                ClientError::protocol(fmt::format("the server sent a packet of {} bytes", length)));

        std::byte type;
        if (auto r = in.read_exact({&type, 1}); !r) return fail_everything(io_error(r.error()));
        std::uint32_t rest = length - 1;

        // A non-version packet while the version answer is awaited is out of order.
        std::shared_ptr<Pending> version;
        {
            std::lock_guard lock(mutex_);
            if (version_pending_ && static_cast<std::uint8_t>(type) != FXP_VERSION) {
                version = std::move(version_pending_);
                version_pending_.reset();
            }
        }
        if (version) {
            version->complete(std::unexpected(ClientError::unexpected_packet()));
            if (auto r = in.skip(rest); !r) return fail_everything(io_error(r.error()));
            continue;
        }

        if (static_cast<std::uint8_t>(type) == FXP_DATA && rest >= 8) {
            std::array<std::byte, 8> head;
            if (auto r = in.read_exact(head); !r) return fail_everything(io_error(r.error()));
            std::uint32_t id = get_u32(head.data());
            std::uint32_t n = get_u32(head.data() + 4);
            // A 32768-byte payload comes with length 32777: type 1, id 4, data length 4. What is
            // left in rest must then equal n.
            rest -= 8;
            auto p = take(id);
            std::optional<ClientError> refusal;
            if (!p) {
            } else if (!p->is_read) {
                refusal = ClientError::unexpected_packet();
            } else if (n != rest) {
                refusal = ClientError::protocol("malformed data answer");
            } else if (n > p->read_into.size()) {
                refusal = ClientError::protocol("the server sent more data than asked for");
            } else {
                auto target = p->read_into.first(n);
                if (auto r = in.read_exact(target); !r) {
                    auto e = io_error(r.error());
                    // take has removed the request from the table, so fail_everything would miss
                    // it and its waiter would never wake.
                    p->complete(std::unexpected(e));
                    return fail_everything(e);
                }
                p->complete(Answer{FXP_DATA, id, DataAnswer{target}});
                continue;
            }
            if (refusal) p->complete(std::unexpected(*refusal));
            if (auto r = in.skip(rest); !r) return fail_everything(io_error(r.error()));
            continue;
        }

        body.resize(length);
        body[0] = type;
        if (auto r = in.read_exact(std::span(body).subspan(1)); !r)
            return fail_everything(io_error(r.error()));
        auto answer = decode_answer(body);
        if (static_cast<std::uint8_t>(type) == FXP_VERSION) {
            {
                std::lock_guard lock(mutex_);
                version = std::move(version_pending_);
                version_pending_.reset();
            }
            // A version answer nobody waits for (a second one) means nothing.
            if (version) {
                if (answer)
                    version->complete(std::move(*answer));
                else
                    version->complete(std::unexpected(ClientError::protocol(answer.error())));
            }
            continue;
        }
        if (!answer) {
            // Attribute the breach to its request when the id can be read; else drop it.
            if (length >= 5) {
                // The id follows the type byte, hence the minimum of five. The whole body has been
                // consumed, so the stream is still in step and the loop continues.
                const std::uint32_t id = get_u32(body.data() + 1);
                if (auto p = take(id))
                    p->complete(std::unexpected(ClientError::protocol(answer.error())));
                else
                    on_unclaimed(id, nullptr);
            }
            continue;
        }
        auto p = take(answer->id);
        if (!p) {  // answer to a timed-out, stopped or unknown request
            on_unclaimed(answer->id, &*answer);
            continue;
        }
        if (answer->type == FXP_DATA) {
            // Only reachable for a data answer too short to hold its length: not for a read.
            p->complete(std::unexpected(ClientError::unexpected_packet()));
            continue;
        }
        const std::size_t footprint = answer_footprint(*answer);
        // The room is taken before the waiter is woken, as the waiter gives it back on taking the
        // answer. A refusal fails this request alone.
        if (!room_->take(footprint)) {
            p->complete(std::unexpected(ClientError::protocol(std::string(ANSWERS_TOO_BIG))));
            continue;
        }
        p->held = footprint;
        p->complete(std::move(*answer));
    }
}

}  // namespace zorva::sftp
