#include "hostile_servers.hpp"

#include <fmt/format.h>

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

Bytes name_packet(std::uint32_t id, const std::vector<std::pair<std::string, FileAttributes>>& e) {
    PacketBuilder b(FXP_NAME, id);
    b.u32(static_cast<std::uint32_t>(e.size()));
    for (const auto& [name, attrs] : e) b.string(name).string(name).attrs(attrs);
    return std::move(b).finish();
}

// Opened folders by handle; a handle's second read is the end of its listing.
struct Handles {
    std::mutex mutex;
    std::size_t opened = 0;
    std::set<std::string> listed;
};

}  // namespace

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
                    if (!handles->listed.insert(r.first_string()).second)
                        return s.send(FakeServer::status(r.id, STATUS_EOF, ""));
                    count = handles->listed.size();
                }
                if (on_listing) on_listing(count);
                return s.send(name_packet(r.id, {{".", dir}, {"..", dir}, {name, dir}}));
            }
            default:
                return s.send(FakeServer::status(r.id, STATUS_OK, ""));
        }
    });
}

}  // namespace zorva::sftp::testing
