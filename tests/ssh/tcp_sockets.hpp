// This machine's IPv4 TCP sockets and a process's socket descriptors, read from /proc, so a
// test can tell which connections a process still holds.
#pragma once

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace zorva::testing {

struct TcpSocket {
    int local_port = 0;
    int remote_port = 0;
    std::string inode;  // "0" once no process holds the socket
};

inline std::vector<TcpSocket> tcp_sockets() {
    std::vector<TcpSocket> out;
    std::ifstream in("/proc/net/tcp");
    std::string line;
    std::getline(in, line);  // the heading
    auto port = [](const std::string& a) { return std::stoi(a.substr(a.find(':') + 1), nullptr, 16); };
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
            timeout >> inode;
        if (!inode.empty()) out.push_back({port(local), port(remote), inode});
    }
    return out;
}

// The socket inodes among the descriptors in `fd_dir` (a /proc/<pid>/fd folder).
inline std::set<std::string> socket_inodes_of(const std::filesystem::path& fd_dir) {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(fd_dir, ec)) {
        auto target = std::filesystem::read_symlink(e.path(), ec).string();
        if (target.starts_with("socket:[")) out.insert(target.substr(8, target.size() - 9));
    }
    return out;
}

}  // namespace zorva::testing
