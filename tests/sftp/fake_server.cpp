/*
 * Plays the server's end of an SFTP connection over a socket pair. The constructor starts a thread
 * that cuts the incoming stream into packets, records each as a Request and passes it to the
 * test's handler, which may answer with send and the static packet builders. One mutex guards the
 * recorded requests and another the writing, so tests can look and send from their own thread
 * meanwhile. The thread ends at the end of the stream, on a read error or on a packet length out
 * of range.
 */
#include "fake_server.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "sftp/protocol/fd_stream.hpp"

namespace zorva::sftp::testing {
namespace {

// A stream socket may deliver less than asked for, say 3 of 4 bytes and then 1, so this loops
// until n bytes are in. The end of the stream gives false even in the middle of a packet.
bool read_all(int fd, std::byte* p, std::size_t n) {
    while (n > 0) {
        ssize_t r = ::read(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

}  // namespace

std::string Request::first_string() const {
    auto r = reader();
    auto s = r.string();
    // An empty answer means either an empty string or that none could be read.
    return s ? std::string(as_text(*s)) : std::string();
}

FakeServer::FakeServer(Handler handler) : handler_(std::move(handler)) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
        server_fd_ = fds[0];
        client_fd_ = fds[1];
    }
    // Started last, once both descriptors are set. If the socket pair failed they stay -1, and the
    // thread's first read fails and ends it.
    thread_ = std::thread([this] { run(); });
}

FakeServer::~FakeServer() {
    // The shutdown wakes a thread blocked in read; without it the join could wait for good. The
    // join also waits for a handler still running, so handlers must return.
    hang_up();
    thread_.join();
    ::close(server_fd_);
    if (client_fd_ >= 0) ::close(client_fd_);
}

std::unique_ptr<ByteStream> FakeServer::client_stream() {
    int fd = client_fd_;
    // Forgotten here so that the destructor does not close a descriptor the stream now uses.
    client_fd_ = -1;
    return std::make_unique<FdStream>(fd, fd);
}

void FakeServer::send(const Bytes& bytes) {
    // Held over the whole loop, because the kernel may take a packet in parts and another thread's
    // packet must not land between them.
    std::lock_guard lock(send_mutex_);
    std::size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a client that has gone into an error instead of a SIGPIPE
        // that would kill the test program.
        ssize_t n = ::send(server_fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

void FakeServer::hang_up() {
    shutdown(server_fd_, SHUT_RDWR);
}

std::vector<Request> FakeServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void FakeServer::run() {
    for (;;) {
        std::byte head[4];
        if (!read_all(server_fd_, head, 4)) return;
        std::uint32_t length = 0;
        // The length is big-endian: the bytes 0, 0, 1, 2 give 258.
        for (auto b : head) length = (length << 8) | static_cast<std::uint8_t>(b);
        // Five bytes are the type and the id, which the unchecked reads and the `+ 5` below rely
        // on. The upper bound of 16 MiB limits what is allocated for one packet.
        if (length < 5 || length > (1u << 24)) return;
        Bytes body(length);
        if (!read_all(server_fd_, body.data(), length)) return;
        WireReader r(body);
        Request request;
        request.type = *r.u8();
        request.id = *r.u32();
        request.rest.assign(body.begin() + 5, body.end());
        {
            std::lock_guard lock(mutex_);
            // Recorded before the handler runs, so a test that has seen the answer also finds the
            // request. The lock is released first, which lets the handler call requests() itself.
            requests_.push_back(request);
        }
        handler_(*this, request);
    }
}

Bytes FakeServer::version(const std::vector<Extension>& extensions, std::uint32_t v) {
    PacketBuilder b(FXP_VERSION, v);
    for (const auto& e : extensions) b.string(e.name).string(e.data);
    return std::move(b).finish();
}

Bytes FakeServer::status(std::uint32_t id, std::uint32_t code, std::string_view message) {
    return std::move(PacketBuilder(FXP_STATUS, id).u32(code).string(message).string("en")).finish();
}

Bytes FakeServer::handle(std::uint32_t id, std::string_view handle) {
    return std::move(PacketBuilder(FXP_HANDLE, id).string(handle)).finish();
}

Bytes FakeServer::data(std::uint32_t id, std::span<const std::byte> bytes) {
    return std::move(PacketBuilder(FXP_DATA, id).bytes(bytes)).finish();
}

Bytes FakeServer::names(std::uint32_t id, const std::vector<std::string>& names) {
    PacketBuilder b(FXP_NAME, id);
    b.u32(static_cast<std::uint32_t>(names.size()));
    // Each name is written twice, as the file name and as the long name, with empty attributes.
    for (const auto& n : names) b.string(n).string(n).attrs({});
    return std::move(b).finish();
}

Bytes FakeServer::attrs(std::uint32_t id, const FileAttributes& attrs) {
    return std::move(PacketBuilder(FXP_ATTRS, id).attrs(attrs)).finish();
}

Bytes FakeServer::extended_reply(std::uint32_t id, const Bytes& data) {
    PacketBuilder b(FXP_EXTENDED_REPLY, id);
    // The data is appended after finish, so its size is passed in for the packet's length to count
    // it.
    auto packet = std::move(b).finish(data.size());
    packet.insert(packet.end(), data.begin(), data.end());
    return packet;
}

Bytes FakeServer::limits(std::uint32_t id, std::uint64_t packet, std::uint64_t read,
                         std::uint64_t write, std::uint64_t handles) {
    auto body = std::move(PacketBuilder(FXP_INIT, 0).u64(packet).u64(read).u64(write).u64(handles))
                    .finish();
    // Drop the builder's length and type: only the four numbers are the reply's data.
    return extended_reply(id, Bytes(body.begin() + 5, body.end()));
}

FakeServer::Handler after_version(std::vector<Extension> extensions, FakeServer::Handler rest) {
    return [extensions = std::move(extensions), rest = std::move(rest)](FakeServer& server,
                                                                        const Request& request) {
        // The init is answered here and not passed on. With an empty `rest`, later requests stay
        // unanswered.
        if (request.type == FXP_INIT)
            server.send(FakeServer::version(extensions));
        else if (rest)
            rest(server, request);
    };
}

}  // namespace zorva::sftp::testing
