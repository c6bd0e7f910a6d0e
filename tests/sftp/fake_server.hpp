// A scripted SFTP server for tests: it reads the client's requests from one end of a socket pair
// on its own thread and lets each test answer them (or not, late, out of order, or with bytes
// no real server would send).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sftp/protocol/byte_stream.hpp"
#include "sftp/protocol/codec.hpp"

namespace zorva::sftp::testing {

using Bytes = std::vector<std::byte>;

struct Request {
    std::uint8_t type = 0;
    std::uint32_t id = 0;  // the version for an init
    Bytes rest;            // everything after the id
    WireReader reader() const { return WireReader(rest); }
    std::string first_string() const;  // path, handle or extension name
};

class FakeServer {
  public:
    using Handler = std::function<void(FakeServer&, const Request&)>;
    explicit FakeServer(Handler handler);
    ~FakeServer();

    // The client's end; call once.
    std::unique_ptr<ByteStream> client_stream();
    // Raw bytes to the client; safe from the handler and from the test.
    void send(const Bytes& bytes);
    // Ends the server's side of the stream.
    void hang_up();
    // Every request seen so far.
    std::vector<Request> requests() const;

    // Answer builders.
    static Bytes version(const std::vector<Extension>& extensions, std::uint32_t v = 3);
    static Bytes status(std::uint32_t id, std::uint32_t code, std::string_view message);
    static Bytes handle(std::uint32_t id, std::string_view handle);
    static Bytes data(std::uint32_t id, std::span<const std::byte> bytes);
    static Bytes names(std::uint32_t id, const std::vector<std::string>& names);
    static Bytes attrs(std::uint32_t id, const FileAttributes& attrs);
    static Bytes extended_reply(std::uint32_t id, const Bytes& data);
    static Bytes limits(std::uint32_t id, std::uint64_t packet, std::uint64_t read,
                        std::uint64_t write, std::uint64_t handles);

  private:
    void run();
    Handler handler_;
    int server_fd_ = -1;
    int client_fd_ = -1;
    mutable std::mutex mutex_;
    std::vector<Request> requests_;
    std::mutex send_mutex_;
    std::thread thread_;
};

// The version answer plus a handler for everything after it.
FakeServer::Handler after_version(std::vector<Extension> extensions, FakeServer::Handler rest);

}  // namespace zorva::sftp::testing
