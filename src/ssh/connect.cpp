// One connection attempt: our own name resolution and TCP connect, the client settings, the
// handshake with the host-key check, and authentication; all on the thread that then becomes
// the connection's actor. connect_with_timeout bounds it by the time limit.
#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <thread>

#include "common/unique_fd.hpp"
#include "ssh/connection.hpp"
#include "ssh/connection_actor.hpp"
#include "ssh/host_keys.hpp"
#include "ssh/private_key.hpp"

namespace zorva::ssh {

namespace {

using Clock = std::chrono::steady_clock;

// The preferences as written; libssh 0.10 lacks a few key-exchange names, so a second list
// holds only the ones it knows, in the same order. Group exchange is not offered: libssh asks
// for 2048/2048/8192 bits and lets the server pick, so servers answer with 2048-bit groups, and
// the size it got is not visible afterwards. Every server that offers group exchange also
// offers a fixed group or an elliptic curve in practice, so nothing is lost by leaving it out.
constexpr const char* KEX_PREFERRED =
    "mlkem768x25519-sha256,curve25519-sha256,curve25519-sha256@libssh.org,"
    "diffie-hellman-group18-sha512,diffie-hellman-group17-sha512,diffie-hellman-group16-sha512,"
    "diffie-hellman-group15-sha512,diffie-hellman-group14-sha256";
constexpr const char* KEX_KNOWN =
    "curve25519-sha256,curve25519-sha256@libssh.org,diffie-hellman-group18-sha512,"
    "diffie-hellman-group16-sha512,diffie-hellman-group14-sha256";
constexpr const char* HOST_KEY_ALGOS =
    "ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,rsa-sha2-512,"
    "rsa-sha2-256,ssh-rsa";
constexpr const char* CIPHERS =
    "chacha20-poly1305@openssh.com,aes256-gcm@openssh.com,aes256-ctr,aes192-ctr,aes128-ctr";
constexpr const char* MACS =
    "hmac-sha2-512-etm@openssh.com,hmac-sha2-256-etm@openssh.com,hmac-sha2-512,hmac-sha2-256";
constexpr const char* COMPRESSION = "none,zlib,zlib@openssh.com";
// "ssh-rsa" stays accepted so that a server announcing only SHA-1 RSA signatures still works.
constexpr const char* PUBKEY_TYPES =
    "ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,rsa-sha2-512,"
    "rsa-sha2-256,ssh-rsa";
constexpr std::uint64_t REKEY_BYTES = 1073741824;
constexpr std::uint32_t REKEY_SECONDS = 3600;
constexpr std::size_t MIN_READ_BUFFER = 256 * 1024;

struct Cancelled {};

struct Attempt {
    std::atomic<bool> cancelled{false};
    Clock::time_point deadline;
    std::chrono::milliseconds limit;
    std::string target;

    SshError timeout() const {
        auto secs = std::chrono::ceil<std::chrono::seconds>(limit).count();
        return SshError::Timeout{static_cast<std::uint64_t>(secs), target};
    }
    bool over() const { return cancelled.load() || Clock::now() >= deadline; }
};

std::string errno_text(int err) {
    return std::strerror(err);
}

// Connects one address within the deadline; the socket on success, else the failure text.
std::expected<int, std::string> connect_address(const addrinfo& ai, const Attempt& at,
                                                bool& timed_out) {
    UniqueFd sock(
        ::socket(ai.ai_family, ai.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai.ai_protocol));
    if (!sock) return std::unexpected(errno_text(errno));
    const int fd = sock.get();
    if (::connect(fd, ai.ai_addr, ai.ai_addrlen) == 0) return sock.release();
    if (errno != EINPROGRESS) return std::unexpected(errno_text(errno));
    for (;;) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(at.deadline - Clock::now());
        if (at.over()) {
            timed_out = true;
            return std::unexpected(std::string("timed out"));
        }
        pollfd p{fd, POLLOUT, 0};
        int rc = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count() + 1, 100)));
        if (rc < 0 && errno != EINTR) return std::unexpected(errno_text(errno));
        if (rc > 0) break;
    }
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err != 0) return std::unexpected(errno_text(err));
    return sock.release();
}

void tune_socket(int fd) {
    int one = 1;
    // Keystrokes and small requests leave at once; a failure here is harmless.
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // A dead peer ends the connection about 120 s after it went silent: unanswered keepalive
    // data hits the user timeout, an idle link is probed by the kernel.
    int idle = 30, interval = 30, count = 3;
    unsigned int user_timeout_ms = 120000;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout_ms, sizeof user_timeout_ms);
}

SshResult<int> open_tcp(const std::string& host, std::uint16_t port, const Attempt& at) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* list = nullptr;
    std::string service = std::to_string(port);
    int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (at.over()) {
        if (list) ::freeaddrinfo(list);
        return std::unexpected(at.timeout());
    }
    if (rc != 0) {
        std::string text = rc == EAI_SYSTEM ? errno_text(errno) : ::gai_strerror(rc);
        return std::unexpected(SshError::Connect{text});
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(list, ::freeaddrinfo);
    if (list == nullptr)
        return std::unexpected(SshError::Connect{"could not resolve to any address"});
    std::string last;
    for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
        bool timed_out = false;
        auto fd = connect_address(*ai, at, timed_out);
        if (timed_out) return std::unexpected(at.timeout());
        if (fd) {
            tune_socket(*fd);
            return *fd;
        }
        last = fd.error();
    }
    return std::unexpected(SshError::Connect{last});
}

bool configure(ssh_session s, int* fd, const std::string& user) {
    int verbosity = SSH_LOG_NOLOG;
    bool no = false;
    std::uint64_t rekey_bytes = REKEY_BYTES;
    std::uint32_t rekey_secs = REKEY_SECONDS;
    bool ok = ssh_options_set(s, SSH_OPTIONS_LOG_VERBOSITY, &verbosity) == SSH_OK &&
              ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no) == SSH_OK &&
              ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, "/dev/null") == SSH_OK &&
              ssh_options_set(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null") == SSH_OK &&
              ssh_options_set(s, SSH_OPTIONS_FD, fd) == SSH_OK &&
              ssh_options_set(s, SSH_OPTIONS_USER, user.c_str()) == SSH_OK &&
              ssh_options_set(s, SSH_OPTIONS_HOSTKEYS, HOST_KEY_ALGOS) == SSH_OK &&
              ssh_options_set(s, SSH_OPTIONS_CIPHERS_C_S, CIPHERS) == SSH_OK &&
              ssh_options_set(s, SSH_OPTIONS_CIPHERS_S_C, CIPHERS) == SSH_OK &&
              ssh_options_set(s, SSH_OPTIONS_HMAC_C_S, MACS) == SSH_OK &&
              ssh_options_set(s, SSH_OPTIONS_HMAC_S_C, MACS) == SSH_OK &&
              ssh_options_set(s, SSH_OPTIONS_COMPRESSION_C_S, COMPRESSION) == SSH_OK &&
              ssh_options_set(s, SSH_OPTIONS_COMPRESSION_S_C, COMPRESSION) == SSH_OK &&
              ssh_options_set(s, SSH_OPTIONS_PUBLICKEY_ACCEPTED_TYPES, PUBKEY_TYPES) == SSH_OK &&
              ssh_options_set(s, SSH_OPTIONS_REKEY_DATA, &rekey_bytes) == SSH_OK &&
              ssh_options_set(s, SSH_OPTIONS_REKEY_TIME, &rekey_secs) == SSH_OK;
    if (!ok) return false;
    if (ssh_options_set(s, SSH_OPTIONS_KEY_EXCHANGE, KEX_PREFERRED) != SSH_OK &&
        ssh_options_set(s, SSH_OPTIONS_KEY_EXCHANGE, KEX_KNOWN) != SSH_OK)
        return false;
    return true;
}

// Waits for the socket to be readable (or writable while libssh has output queued), in short
// slices so that the deadline and a cancellation are noticed.
void wait_socket(ssh_session s, int fd, const Attempt& at) {
    short events = POLLIN;
    if (ssh_get_poll_flags(s) & SSH_WRITE_PENDING) events |= POLLOUT;
    pollfd p{fd, events, 0};
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(at.deadline - Clock::now()).count();
    ::poll(&p, 1, static_cast<int>(std::clamp<long long>(left + 1, 0, 50)));
}

std::string client_error(ssh_session s) {
    const char* e = ssh_get_error(s);
    if (e == nullptr || *e == '\0') return "the connection was closed";
    return e;
}

template <class F>
SshResult<int> auth_loop(ssh_session s, int fd, const Attempt& at, F call) {
    for (;;) {
        int rc = call();
        if (rc != SSH_AUTH_AGAIN) return rc;
        if (at.over()) return std::unexpected(at.timeout());
        wait_socket(s, fd, at);
    }
}

SshResult<void> authenticate(detail::Actor& a, const std::string& user, SshAuth& auth,
                             const Attempt& at) {
    ssh_session s = a.session;
    // "none" first: it makes the server's extension list (server-sig-algs) arrive before the
    // RSA signature hash is chosen, and some servers let the user in right there.
    auto none = auth_loop(s, a.sock, at, [&] { return ssh_userauth_none(s, nullptr); });
    if (!none) return std::unexpected(none.error());
    if (*none == SSH_AUTH_SUCCESS) return {};
    if (*none == SSH_AUTH_ERROR) return std::unexpected(SshError::Protocol{client_error(s)});

    SshResult<int> result = SSH_AUTH_DENIED;
    if (auto* pw = std::get_if<SshAuth::Password>(&auth.value)) {
        result = auth_loop(s, a.sock, at,
                           [&] { return ssh_userauth_password(s, nullptr, pw->password.c_str()); });
    } else {
        auto& k = std::get<SshAuth::Key>(auth.value);
        std::optional<std::string_view> pass;
        if (k.passphrase) pass = k.passphrase->view();
        auto key = load_private_key(k.key_text.view(), pass);
        if (!key) return std::unexpected(key.error());
        result = auth_loop(s, a.sock, at,
                           [&] { return ssh_userauth_publickey(s, nullptr, key->get()); });
    }
    if (!result) return std::unexpected(result.error());
    switch (*result) {
        case SSH_AUTH_SUCCESS:
            return {};
        case SSH_AUTH_DENIED:
        case SSH_AUTH_PARTIAL:
            return std::unexpected(SshError::AuthFailed{user});
        default:
            return std::unexpected(SshError::Protocol{client_error(s)});
    }
}

// Everything up to an authenticated session, owned by the actor afterwards. On failure the
// caller lets the actor free what was made.
SshResult<void> run_attempt(detail::Actor& a, const ConnectContext& ctx, const std::string& host,
                            std::uint16_t port, const std::string& user, SshAuth& auth,
                            const Attempt& at) {
    SshClientHandler handler{ctx.db, ctx.events, host, port};

    auto fd = open_tcp(host, port, at);
    if (!fd) return std::unexpected(fd.error());
    a.sock = *fd;
    a.remember_socket();

    a.session = ssh_new();
    if (a.session == nullptr)
        return std::unexpected(SshError::Connect{"could not create an SSH session"});
    if (!configure(a.session, &a.sock, user))
        return std::unexpected(SshError::Connect{client_error(a.session)});
    ssh_set_blocking(a.session, 0);

    a.sock_handed = true;
    for (;;) {
        int rc = ssh_connect(a.session);
        if (rc == SSH_OK) break;
        if (rc == SSH_AGAIN) {
            if (at.over()) return std::unexpected(at.timeout());
            wait_socket(a.session, a.sock, at);
            continue;
        }
        if (auto text = take_host_key_failure(handler))
            return std::unexpected(SshError::HostKey{*text});
        return std::unexpected(SshError::Connect{client_error(a.session)});
    }

    // The server's key is judged before anything naming the user goes out.
    ssh_key raw = nullptr;
    if (ssh_get_server_publickey(a.session, &raw) != SSH_OK || raw == nullptr)
        return std::unexpected(SshError::Connect{client_error(a.session)});
    PrivateKey server_key(raw);
    if (check_server_key(handler, server_key.get()) == KeyVerdict::Refuse) {
        auto text = take_host_key_failure(handler);
        if (text) return std::unexpected(SshError::HostKey{*text});
        return std::unexpected(SshError::Connect{"the server's host key was refused"});
    }
    if (at.over()) return std::unexpected(at.timeout());

    return authenticate(a, user, auth, at);
}

}  // namespace

SshResult<SshConnection> connect_with_timeout(const ConnectContext& ctx, std::string host,
                                              std::uint16_t port, std::string username,
                                              SshAuth auth, std::uint32_t initial_window) {
    auto at = std::make_shared<Attempt>();
    at->limit = ctx.limit;
    at->deadline = Clock::now() + ctx.limit;
    at->target = fmt::format("{}:{}", host, port);

    auto actor = std::make_shared<detail::Actor>();
    actor->read_limit = std::max<std::size_t>(initial_window, MIN_READ_BUFFER);
    actor->keepalive_interval = ctx.keepalive_interval;
    actor->idle_limit = ctx.idle_limit;
    using Promise = std::promise<SshResult<SshConnection>>;
    auto promise = std::make_shared<Promise>();
    auto fut = promise->get_future();

    auto body = [actor, promise, at, ctx, host = std::move(host), port, user = std::move(username),
                 auth = std::move(auth)](std::stop_token stop) mutable {
        // The owner's stop (or the exit sequence) ends the attempt and the connection's loop.
        std::stop_callback on_stop(stop, [&actor, &at] {
            at->cancelled.store(true);
            actor->request_stop();
        });
        actor->io_thread.store(std::this_thread::get_id());
        // Once this body ends, the id may be handed to a new thread.
        struct ClearThread {
            detail::Actor& actor;
            ~ClearThread() { actor.io_thread.store(std::thread::id{}); }
        } clear_thread{*actor};
        auto r = run_attempt(*actor, ctx, host, port, user, auth, *at);
        auth = SshAuth{};  // wipes the secrets now rather than when the thread ends
        auto p = std::move(promise);
        if (!r) {
            actor->release_session();
            {
                std::lock_guard lock(actor->done_mutex);
                actor->finished = true;
            }
            p->set_value(std::unexpected(r.error()));
            return;
        }
        if (at->cancelled.load()) {
            actor->stop_requested.store(true);
        } else {
            auto holder = std::make_shared<detail::Holder>();
            holder->actor = actor;
            // Open from its first holder on: is_open() may be asked before the loop starts.
            actor->open.store(true);
            p->set_value(detail::Access::make_connection(std::move(holder)));
        }
        p.reset();  // a caller that already gave up leaves the last share here
        actor->run();
    };
    try {
        (ctx.tasks ? *ctx.tasks : process_tasks()).spawn(std::move(body));
    } catch (const std::exception& e) {
        return std::unexpected(
            SshError::Connect{std::string("could not start the connection thread: ") + e.what()});
    }

    // The caller's stop is looked at in short steps: a future cannot be woken by it.
    for (;;) {
        auto step = std::min(at->deadline, Clock::now() + STOP_CHECK);
        if (fut.wait_until(step) == std::future_status::ready) return fut.get();
        if (ctx.stop.stop_requested()) {
            at->cancelled.store(true);
            return std::unexpected(SshError::Connect{CONNECT_CANCELLED_TEXT});
        }
        if (Clock::now() >= at->deadline) {
            at->cancelled.store(true);
            return std::unexpected(at->timeout());
        }
    }
}

SshResult<SshConnection> connect_with_timeout(const ConnectContext& ctx, SshTarget target,
                                              std::uint32_t initial_window) {
    return connect_with_timeout(ctx, std::move(target.host), target.port,
                                std::move(target.username), std::move(target.auth), initial_window);
}

}  // namespace zorva::ssh
