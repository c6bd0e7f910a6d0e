// The sshd children serving this process's connections, found through /proc, so a test can
// count the connections it holds or drop them from the server's side.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

#include "tcp_sockets.hpp"

namespace zorva::testing {

// The server's ends (socket inodes) of the TCP connections that the process `proc` (a /proc
// folder) holds to `port` and the server still serves: its socket's local port, then the peer
// socket's inode.
inline std::set<std::string> server_ends_of(std::uint16_t port,
                                            const std::filesystem::path& proc = "/proc/self") {
    const auto socks = tcp_sockets();
    auto ours = socket_inodes_of(proc / "fd");
    std::set<std::string> server_inodes;
    for (const auto& s : socks) {
        if (s.remote_port != port || !ours.contains(s.inode)) continue;
        for (const auto& t : socks)
            // Inode 0: no process holds the server's end any more (the session ended there).
            if (t.local_port == port && t.remote_port == s.local_port && t.inode != "0")
                server_inodes.insert(t.inode);
    }
    return server_inodes;
}

// The processes on the other end of this process's connections to `port` (the sshd children
// serving them).
inline std::set<int> peers_of_our_connections(std::uint16_t port) {
    auto server_inodes = server_ends_of(port);
    std::set<int> pids;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
        auto name = e.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        for (const auto& inode : socket_inodes_of(e.path() / "fd"))
            if (server_inodes.contains(inode)) pids.insert(std::stoi(name));
    }
    return pids;
}

}  // namespace zorva::testing
