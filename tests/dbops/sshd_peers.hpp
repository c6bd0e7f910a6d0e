// The sshd children serving this process's connections, found through /proc, so a test can
// count the connections it holds or drop them from the server's side.
#pragma once

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace zorva::dbops::testing {

inline std::set<std::string> socket_inodes_of(const std::filesystem::path& fd_dir) {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(fd_dir, ec)) {
        auto target = std::filesystem::read_symlink(e.path(), ec).string();
        if (target.starts_with("socket:[")) out.insert(target.substr(8, target.size() - 9));
    }
    return out;
}

// The server's ends (socket inodes) of the TCP connections that the process `proc` (a /proc
// folder) holds to `port` and the server still serves: its socket's local port, then the peer
// socket's inode.
inline std::set<std::string> server_ends_of(std::uint16_t port,
                                            const std::filesystem::path& proc = "/proc/self") {
    struct Sock {
        unsigned local_port, remote_port;
        std::string inode;
    };
    std::vector<Sock> socks;
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    std::getline(tcp, line);
    while (std::getline(tcp, line)) {
        std::istringstream in(line);
        std::string sl, local, remote, st, queues, tr, retr, uid, timeout, inode;
        in >> sl >> local >> remote >> st >> queues >> tr >> retr >> uid >> timeout >> inode;
        socks.push_back(
            {static_cast<unsigned>(std::stoul(local.substr(local.find(':') + 1), nullptr, 16)),
             static_cast<unsigned>(std::stoul(remote.substr(remote.find(':') + 1), nullptr, 16)),
             inode});
    }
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

}  // namespace zorva::dbops::testing
