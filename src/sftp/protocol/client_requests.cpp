// The requests of SftpClient: the version exchange, whole-path and handle requests, listings,
// extended requests and the pipelined reads and writes, built on the core in client.cpp.
#include <fmt/format.h>

#include <algorithm>
#include <iterator>

#include "sftp/protocol/client.hpp"
#include "sftp/protocol/pending.hpp"

namespace zorva::sftp {
namespace {

// Keeps the numeric code beside the message, because retryable() tells a lost connection (6 or 7)
// from a refusal by the code alone.
ClientError status_error(const StatusAnswer& s) {
    return ClientError::status(s.code, s.message);
}

}  // namespace

// ---- request helpers -------------------------------------------------------------------------

ClientResult<Answer> SftpClient::call(std::uint8_t type, PacketBuilder&& packet,
                                      const SessionStop& stop) {
    // One blocking round trip. A failed send returns at once, since there is no pending answer to
    // wait for. The expect_ functions below take this result whole, so send and wait errors pass
    // through them unchanged.
    auto sent = send(type, std::move(packet));
    if (!sent) return std::unexpected(sent.error());
    return wait_answer(*sent, stop);
}

// For requests whose only good answer is status 0. A well-formed answer of another type, such as a
// handle, is reported as an unexpected packet and not as success.
ClientResult<void> SftpClient::expect_ok(ClientResult<Answer> answer) {
    if (!answer) return std::unexpected(answer.error());
    auto* status = std::get_if<StatusAnswer>(&answer->body);
    if (!status) return std::unexpected(ClientError::unexpected_packet());
    if (status->code != STATUS_OK) return std::unexpected(status_error(*status));
    return {};
}

ClientResult<std::string> SftpClient::expect_handle(ClientResult<Answer> answer) {
    if (!answer) return std::unexpected(answer.error());
    // Status 0 is let through on purpose: it carries no handle, so the check below turns it into
    // an unexpected packet instead of an error that reads "Ok".
    if (auto* status = std::get_if<StatusAnswer>(&answer->body); status && status->code != 0)
        return std::unexpected(status_error(*status));
    auto* handle = std::get_if<HandleAnswer>(&answer->body);
    if (!handle) return std::unexpected(ClientError::unexpected_packet());
    // The handle is counted only once the server has granted it, so a refused open takes nothing
    // from the limit. The lock starts here, after the wait, and covers just the counter.
    std::lock_guard lock(mutex_);
    ++open_handles_;
    return std::move(handle->handle);
}

ClientResult<FileAttributes> SftpClient::expect_attrs(ClientResult<Answer> answer) {
    if (!answer) return std::unexpected(answer.error());
    if (auto* status = std::get_if<StatusAnswer>(&answer->body); status && status->code != 0)
        return std::unexpected(status_error(*status));
    auto* attrs = std::get_if<AttrsAnswer>(&answer->body);
    if (!attrs) return std::unexpected(ClientError::unexpected_packet());
    return attrs->attrs;
}

// Used where the server answers with a name list but one name is wanted. Entries after the first
// are ignored, and an empty list is an error, which also keeps front() valid.
ClientResult<std::string> SftpClient::expect_first_name(ClientResult<Answer> answer) {
    if (!answer) return std::unexpected(answer.error());
    if (auto* status = std::get_if<StatusAnswer>(&answer->body); status && status->code != 0)
        return std::unexpected(status_error(*status));
    auto* names = std::get_if<NameAnswer>(&answer->body);
    if (!names) return std::unexpected(ClientError::unexpected_packet());
    if (names->entries.empty()) return std::unexpected(ClientError::protocol("no file"));
    return std::move(names->entries.front().name);
}

// ---- requests --------------------------------------------------------------------------------

ClientResult<std::vector<Extension>> SftpClient::init() {
    // The version exchange. Its answer is a version packet, so it has its own check here rather
    // than one of the expect_ functions.
    auto sent = send(FXP_INIT, std::move(PacketBuilder(FXP_INIT, 0).u32(SFTP_VERSION)));
    if (!sent) return std::unexpected(sent.error());
    auto answer = wait_answer(*sent);
    if (!answer) return std::unexpected(answer.error());
    auto* version = std::get_if<VersionAnswer>(&answer->body);
    if (!version) return std::unexpected(ClientError::unexpected_packet());
    // Only an exact match is accepted: a server that answers 2 or 4 is refused, with its number in
    // the message.
    if (version->version != SFTP_VERSION)
        return std::unexpected(ClientError::protocol(
            fmt::format("the server speaks SFTP version {}, not 3", version->version)));
    std::lock_guard lock(mutex_);
    // Copied into the member first, because the next line moves the same list out to the caller.
    extensions_ = version->extensions;
    return std::move(version->extensions);
}

ClientResult<std::string> SftpClient::realpath(std::string_view path) {
    return expect_first_name(
        call(FXP_REALPATH, std::move(PacketBuilder(FXP_REALPATH, 0).string(path))));
}

ClientResult<FileAttributes> SftpClient::stat(std::string_view path, const SessionStop& stop) {
    return expect_attrs(call(FXP_STAT, std::move(PacketBuilder(FXP_STAT, 0).string(path)), stop));
}

// Describes a symbolic link itself, where stat() follows the link to its target.
ClientResult<FileAttributes> SftpClient::lstat(std::string_view path) {
    return expect_attrs(call(FXP_LSTAT, std::move(PacketBuilder(FXP_LSTAT, 0).string(path))));
}

ClientResult<std::string> SftpClient::readlink(std::string_view path) {
    return expect_first_name(
        call(FXP_READLINK, std::move(PacketBuilder(FXP_READLINK, 0).string(path))));
}

ClientResult<void> SftpClient::mkdir(std::string_view path, const FileAttributes& attrs) {
    return expect_ok(
        call(FXP_MKDIR, std::move(PacketBuilder(FXP_MKDIR, 0).string(path).attrs(attrs))));
}

ClientResult<void> SftpClient::rmdir(std::string_view path) {
    return expect_ok(call(FXP_RMDIR, std::move(PacketBuilder(FXP_RMDIR, 0).string(path))));
}

ClientResult<void> SftpClient::remove(std::string_view path) {
    return expect_ok(call(FXP_REMOVE, std::move(PacketBuilder(FXP_REMOVE, 0).string(path))));
}

// The old path goes into the packet before the new one; swapping them would rename in the wrong
// direction.
ClientResult<void> SftpClient::rename(std::string_view from, std::string_view to) {
    return expect_ok(
        call(FXP_RENAME, std::move(PacketBuilder(FXP_RENAME, 0).string(from).string(to))));
}

ClientResult<void> SftpClient::setstat(std::string_view path, const FileAttributes& attrs) {
    return expect_ok(
        call(FXP_SETSTAT, std::move(PacketBuilder(FXP_SETSTAT, 0).string(path).attrs(attrs))));
}

ClientResult<std::string> SftpClient::open(std::string_view path, std::uint32_t pflags,
                                           const FileAttributes& attrs, const SessionStop& stop) {
    {
        // Refuses locally, before anything is sent, when the limit is already used up: with a
        // limit of 100 and 100 handles open, 100 >= 100 fails the call. Unset limits or a limit of
        // 0 mean no check. The block ends before the request because expect_handle() locks mutex_
        // itself.
        std::lock_guard lock(mutex_);
        if (limits_ && limits_->max_open_handles != 0 && open_handles_ >= limits_->max_open_handles)
            return std::unexpected(ClientError::limit_exceeded("open handle limit reached"));
    }
    return expect_handle(
        call(FXP_OPEN, std::move(PacketBuilder(FXP_OPEN, 0).string(path).u32(pflags).attrs(attrs)),
             stop));
}

ClientResult<std::string> SftpClient::opendir(std::string_view path, const SessionStop& stop) {
    {
        // Folder handles share the counter and the limit with file handles, so the same check as
        // in open() applies.
        std::lock_guard lock(mutex_);
        if (limits_ && limits_->max_open_handles != 0 && open_handles_ >= limits_->max_open_handles)
            return std::unexpected(ClientError::limit_exceeded("open handle limit reached"));
    }
    return expect_handle(
        call(FXP_OPENDIR, std::move(PacketBuilder(FXP_OPENDIR, 0).string(path)), stop));
}

// Gives three outcomes: a batch of names, an empty optional at the end of the folder, or an error.
// An empty batch is not the end; read_dir() depends on that difference.
ClientResult<std::optional<std::vector<NameEntry>>> SftpClient::readdir(std::string_view handle,
                                                                        const SessionStop& stop) {
    auto answer = call(FXP_READDIR, std::move(PacketBuilder(FXP_READDIR, 0).string(handle)), stop);
    if (!answer) return std::unexpected(answer.error());
    if (auto* status = std::get_if<StatusAnswer>(&answer->body)) {
        // End of file is how the server says that the listing is complete, so it must be picked
        // out before other statuses become errors.
        if (status->code == STATUS_EOF) return std::nullopt;
        if (status->code != STATUS_OK) return std::unexpected(status_error(*status));
        return std::unexpected(ClientError::unexpected_packet());
    }
    auto* names = std::get_if<NameAnswer>(&answer->body);
    if (!names) return std::unexpected(ClientError::unexpected_packet());
    return std::move(names->entries);
}

ClientResult<FileAttributes> SftpClient::fstat(std::string_view handle) {
    return expect_attrs(call(FXP_FSTAT, std::move(PacketBuilder(FXP_FSTAT, 0).string(handle))));
}

ClientResult<void> SftpClient::fsetstat(std::string_view handle, const FileAttributes& attrs) {
    return begin_fsetstat(handle, attrs).wait();
}

// The handle leaves the count as soon as the close begins, whatever the server answers, so it must
// not be closed a second time.
ClientResult<void> SftpClient::close(std::string_view handle, const SessionStop& stop) {
    return begin_close(handle).wait(stop);
}

void SftpClient::close_unawaited(std::string_view handle) {
    // Counted here because send_close_unawaited() leaves the counter alone; calling that one
    // directly is right only for a handle that is already counted as closed.
    count_handle_closed();
    send_close_unawaited(handle);
}

void SftpClient::send_close_unawaited(std::string_view handle) {
    // A failed send is dropped silently, as this path has no caller to report to.
    auto closing = send(FXP_CLOSE, std::move(PacketBuilder(FXP_CLOSE, 0).string(handle)));
    // Taken by the reader already: its answer is there at once.
    if (closing && !forget(*closing)) (void)wait_answer(*closing);
}

void SftpClient::count_handle_closed() {
    std::lock_guard lock(mutex_);
    // Stops at 0, so closing a handle that was never counted cannot push the counter below zero.
    if (open_handles_ > 0) --open_handles_;
}

// Opens the folder, hands each batch to on_batch as it arrives, and closes the folder on the way
// out. Batches already handed over are not taken back when a later step fails, so a caller must
// treat them as partial until this returns success.
ClientResult<void> SftpClient::read_dir(std::string_view path, const BatchTaken& on_batch,
                                        const SessionStop& stop) {
    // Stops met in opening, reading and closing are all replaced by this one error, so the user
    // sees the same text wherever the stop landed.
    auto stopped = [] { return ClientError::stopped(std::string(LISTING_STOPPED)); };
    auto handle = opendir(path, stop);
    if (!handle) {
        if (handle.error().kind() == ClientErrorKind::Stopped) return std::unexpected(stopped());
        return std::unexpected(handle.error());
    }
    // Ends the listing early: the folder is closed, and only waited for when the server is
    // still worth waiting for, and only until a stop.
    auto give_up = [&](ClientError e) -> ClientResult<void> {
        // After a stop the close is sent without waiting for its answer, so the caller gets
        // control back quickly. Otherwise the result of the close is ignored, because the error
        // that ended the listing is the one to report.
        if (e.kind() == ClientErrorKind::Stopped)
            close_unawaited(*handle);
        else
            (void)close(*handle, stop);
        return std::unexpected(std::move(e));
    };
    std::size_t count = 0;
    std::size_t bytes = 0;
    std::size_t empty = 0;
    for (;;) {
        // Checked before each batch, so a stop raised while on_batch was running takes effect
        // without another request to the server.
        if (stop.requested()) return give_up(stopped());
        auto batch = readdir(*handle, stop);
        if (!batch) {
            if (batch.error().kind() == ClientErrorKind::Stopped) return give_up(stopped());
            return give_up(std::move(batch.error()));
        }
        if (!*batch) {
            // The regular end. A failed close fails the whole listing even though every batch was
            // delivered. give_up() is not used here, as it would close the handle again.
            if (auto closed = close(*handle, stop); !closed) {
                if (closed.error().kind() == ClientErrorKind::Stopped)
                    return std::unexpected(stopped());
                return std::unexpected(closed.error());
            }
            return {};
        }
        auto& entries = **batch;
        // all_of is true for an empty range, so a batch without entries counts as showing nothing,
        // just like one that holds only "." and "..".
        const bool shows_nothing = std::all_of(entries.begin(), entries.end(), [](const auto& e) {
            return e.name == "." || e.name == "..";
        });
        // Bounds a server that keeps answering without ever reaching the end; the entry and byte
        // limits would not catch empty batches. The counter is not reset by a useful batch, so it
        // is a total for the listing and not a run in a row.
        if (shows_nothing && ++empty >= MAX_EMPTY_LISTING_BATCHES)
            return give_up(ClientError::protocol(
                fmt::format("the server answered the folder listing {} times without a name to "
                            "show",
                            MAX_EMPTY_LISTING_BATCHES)));
        // Counts "." and ".." too. The limits are tested before on_batch, so the batch that
        // crosses one is never delivered; a total exactly at the limit still passes.
        count += entries.size();
        if (count > MAX_LISTING_ENTRIES)
            return give_up(ClientError::protocol(
                fmt::format("the folder listing passed {} entries", MAX_LISTING_ENTRIES)));
        // Adds up the text the server sent, so few entries with huge names are bounded as well. It
        // has to run before on_batch, which may move the strings out of the batch. The shift by 20
        // in the message turns bytes into MiB: 67108864 >> 20 is 64.
        for (const auto& e : entries) bytes += e.name.size() + e.longname.size();
        if (bytes > MAX_LISTING_BYTES)
            return give_up(ClientError::protocol(
                fmt::format("the folder listing passed {} MiB of names", MAX_LISTING_BYTES >> 20)));
        // The callback can end the listing by returning an error, which reaches the caller
        // unchanged. If its kind is Stopped, the folder is closed without waiting.
        if (auto taken = on_batch(entries); !taken) return give_up(std::move(taken.error()));
    }
}

ClientResult<std::vector<NameEntry>> SftpClient::list_dir(std::string_view path,
                                                          const SessionStop& stop) {
    std::vector<NameEntry> entries;
    auto read = read_dir(
        path,
        [&](std::vector<NameEntry>& batch) -> ClientResult<void> {
            // Moves the entries instead of copying them; read_dir() does not look at the batch
            // again after the callback.
            std::move(batch.begin(), batch.end(), std::back_inserter(entries));
            return {};
        },
        stop);
    // A failed listing discards the entries gathered so far, so the caller gets a whole folder or
    // an error.
    if (!read) return std::unexpected(read.error());
    return entries;
}

// Returns any status as a value, even a failing one, because its meaning depends on the extension.
// The caller must look inside the result: success here means only that the server answered with
// one of the two accepted types.
ClientResult<ExtendedResult> SftpClient::extended(std::string_view name,
                                                  std::span<const std::byte> payload) {
    PacketBuilder packet(FXP_EXTENDED, 0);
    packet.string(name);
    auto sent = send(FXP_EXTENDED, std::move(packet), payload);
    if (!sent) return std::unexpected(sent.error());
    auto answer = wait_answer(*sent);
    if (!answer) return std::unexpected(answer.error());
    if (auto* status = std::get_if<StatusAnswer>(&answer->body)) return std::move(*status);
    if (auto* reply = std::get_if<ExtendedAnswer>(&answer->body)) return std::move(*reply);
    return std::unexpected(ClientError::unexpected_packet());
}

ClientResult<ServerLimits> SftpClient::request_limits() {
    auto answer = extended("limits@openssh.com");
    if (!answer) return std::unexpected(answer.error());
    if (auto* status = std::get_if<StatusAnswer>(&*answer)) {
        // A bare "Ok" holds no limits, so it is an error here although the status itself reports
        // success.
        if (status->code == STATUS_OK) return std::unexpected(ClientError::unexpected_packet());
        return std::unexpected(status_error(*status));
    }
    // Only the extended answer is left at this point, so std::get cannot throw. The decoded limits
    // are just returned; this method does not store them in limits_, which the length and handle
    // checks read.
    auto limits = decode_server_limits(std::get<ExtendedAnswer>(*answer).data);
    if (!limits) return std::unexpected(ClientError::protocol("malformed limits answer"));
    return *limits;
}

// ---- pipelined data requests -----------------------------------------------------------------

ReadRequest SftpClient::begin_read(std::string_view handle, std::uint64_t offset,
                                   std::span<std::byte> buffer) {
    // Starts a read without waiting, so that several can be under way at once. The request shares
    // ownership of the client, which keeps it alive until the request is gone. The handle is
    // copied because wait() may need it for follow-up reads, but the buffer is only referenced and
    // must outlive the request.
    ReadRequest request;
    request.client_ = shared_from_this();
    request.handle_ = std::string(handle);
    request.offset_ = offset;
    request.buffer_ = buffer;
    {
        // A read over the limit is refused, not split, so callers must size their buffers to fit.
        // A length of 0 means no limit. The error is stored and comes out of wait(), which lets
        // callers handle every failure in one place.
        std::lock_guard lock(mutex_);
        if (limits_ && limits_->max_read_length != 0 && buffer.size() > limits_->max_read_length)
            request.failed_ = ClientError::limit_exceeded("read limit reached");
    }
    if (request.failed_) return request;
    // The buffer goes along with the request so that the answer's bytes can be put straight into
    // it.
    auto sent = send(FXP_READ,
                     std::move(PacketBuilder(FXP_READ, 0)
                                   .string(handle)
                                   .u64(offset)
                                   .u32(static_cast<std::uint32_t>(buffer.size()))),
                     {}, buffer);
    if (!sent)
        request.failed_ = sent.error();
    else
        request.pending_ = std::move(*sent);
    return request;
}

// Waits until the buffer is full or the file ends, asking again after short answers. For 32768
// bytes at offset 65536, a first answer of 20000 leads to a request for 12768 bytes at offset
// 85536; if that meets the end of file, the result is 20000. An error in a later round is returned
// without the count gathered so far.
ClientResult<std::size_t> ReadRequest::wait() {
    for (;;) {
        if (failed_) return std::unexpected(*failed_);
        if (!pending_) return gathered_;
        auto answer = client_->wait_answer(pending_);
        // Cleared before the answer is examined, so no return path leaves the destructor waiting
        // for an answer that was already taken.
        pending_.reset();
        if (!answer) return std::unexpected(answer.error());
        if (auto* status = std::get_if<StatusAnswer>(&answer->body)) {
            // End of file is not an error: it returns what was gathered, which is 0 when the read
            // began at or past the end.
            if (status->code == STATUS_EOF) return gathered_;
            if (status->code == STATUS_OK) return std::unexpected(ClientError::unexpected_packet());
            return std::unexpected(status_error(*status));
        }
        auto* data = std::get_if<DataAnswer>(&answer->body);
        if (!data) return std::unexpected(ClientError::unexpected_packet());
        // No data is treated as the end. Going on would repeat the same request with the same
        // offset and length, possibly forever.
        if (data->data.empty()) return gathered_;
        gathered_ += data->data.size();
        if (gathered_ >= buffer_.size()) return gathered_;
        // A short answer in the middle of a file: ask for the rest.
        auto rest = buffer_.subspan(gathered_);
        // The remaining part of the buffer goes with the request, so the new bytes land right
        // behind those already received.
        auto sent = client_->send(FXP_READ,
                                  std::move(PacketBuilder(FXP_READ, 0)
                                                .string(handle_)
                                                .u64(offset_ + gathered_)
                                                .u32(static_cast<std::uint32_t>(rest.size()))),
                                  {}, rest);
        if (!sent) return std::unexpected(sent.error());
        pending_ = std::move(*sent);
    }
}

ReadRequest::~ReadRequest() {
    // The reader may still write into the caller's buffer: make sure it cannot any more.
    if (client_ && pending_) (void)client_->wait_answer(pending_);
}

WriteRequest SftpClient::begin_write(std::string_view handle, std::uint64_t offset,
                                     std::span<const std::byte> data) {
    WriteRequest request;
    request.client_ = shared_from_this();
    // Remembered now because the server answers a write with a bare status and no byte count;
    // wait() returns this length on success.
    request.length_ = data.size();
    {
        // The same rule as for reads: data over the limit is refused with nothing sent, and the
        // error waits in the request.
        std::lock_guard lock(mutex_);
        if (limits_ && limits_->max_write_length != 0 && data.size() > limits_->max_write_length)
            request.failed_ = ClientError::limit_exceeded("write limit reached");
    }
    if (request.failed_) return request;
    PacketBuilder packet(FXP_WRITE, 0);
    // The length field announces the data bytes that follow the packet's own fields. They are
    // handed to send() as a separate span and not appended to the builder.
    packet.string(handle).u64(offset).u32(static_cast<std::uint32_t>(data.size()));
    auto sent = send(FXP_WRITE, std::move(packet), data);
    if (!sent)
        request.failed_ = sent.error();
    else
        request.pending_ = std::move(*sent);
    return request;
}

// A write succeeds or fails as a whole, so there is no loop for a remainder as in
// ReadRequest::wait().
ClientResult<std::size_t> WriteRequest::wait() {
    if (failed_) return std::unexpected(*failed_);
    if (!pending_) return length_;
    auto answer = client_->wait_answer(pending_);
    pending_.reset();
    auto ok = client_->expect_ok(std::move(answer));
    if (!ok) return std::unexpected(ok.error());
    return length_;
}

WriteRequest::~WriteRequest() {
    // Dropping a request without calling wait() blocks here until its answer is in, and a write
    // failure is then lost. Call wait() whenever the outcome matters.
    if (client_ && pending_) (void)client_->wait_answer(pending_);
}

// Lets a caller send many stats before collecting the first answer, which saves a round trip for
// each path.
StatRequest SftpClient::begin_stat(std::string_view path) {
    StatRequest request;
    request.client_ = shared_from_this();
    auto sent = send(FXP_STAT, std::move(PacketBuilder(FXP_STAT, 0).string(path)));
    if (!sent)
        request.failed_ = sent.error();
    else
        request.pending_ = std::move(*sent);
    return request;
}

// Call it once per request: it empties pending_ and, unlike the read and write versions, does not
// check for that on entry.
ClientResult<FileAttributes> StatRequest::wait(const SessionStop& stop) {
    if (failed_) return std::unexpected(*failed_);
    auto answer = client_->wait_answer(pending_, stop);
    // Also cleared after a stop, so the destructor does not go on to wait for the very answer the
    // caller gave up on.
    pending_.reset();
    return client_->expect_attrs(std::move(answer));
}

StatRequest::~StatRequest() {
    if (client_ && pending_) (void)client_->wait_answer(pending_);
}

StatusRequest SftpClient::begin_fsetstat(std::string_view handle, const FileAttributes& attrs) {
    StatusRequest request;
    request.client_ = shared_from_this();
    auto sent =
        send(FXP_FSETSTAT, std::move(PacketBuilder(FXP_FSETSTAT, 0).string(handle).attrs(attrs)));
    if (!sent)
        request.failed_ = sent.error();
    else
        request.pending_ = std::move(*sent);
    return request;
}

StatusRequest SftpClient::begin_close(std::string_view handle) {
    // Comes before the send, so a new open can use the freed place without waiting for the close
    // to be answered. A failed send does not restore the count.
    count_handle_closed();
    StatusRequest request;
    request.client_ = shared_from_this();
    auto sent = send(FXP_CLOSE, std::move(PacketBuilder(FXP_CLOSE, 0).string(handle)));
    if (!sent)
        request.failed_ = sent.error();
    else
        request.pending_ = std::move(*sent);
    return request;
}

// Serves both attribute changes and closes, as each is answered by a plain status. The same
// single-call rule holds as for StatRequest::wait().
ClientResult<void> StatusRequest::wait(const SessionStop& stop) {
    if (failed_) return std::unexpected(*failed_);
    auto answer = client_->wait_answer(pending_, stop);
    pending_.reset();
    return client_->expect_ok(std::move(answer));
}

StatusRequest::~StatusRequest() {
    if (client_ && pending_) (void)client_->wait_answer(pending_);
}

ClientResult<std::size_t> SftpClient::read(std::string_view handle, std::uint64_t offset,
                                           std::span<std::byte> buffer) {
    // The temporary request lives until wait() has returned, so by then the buffer belongs to the
    // caller alone again.
    return begin_read(handle, offset, buffer).wait();
}

ClientResult<std::size_t> SftpClient::write(std::string_view handle, std::uint64_t offset,
                                            std::span<const std::byte> data) {
    return begin_write(handle, offset, data).wait();
}

}  // namespace zorva::sftp
