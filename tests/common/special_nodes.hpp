// Names that hold something other than a regular file, made in a test's own folder (never the
// machine's nodes): a character device with /dev/zero's numbers and a block device (mknod, left
// out where it is not permitted), a FIFO, a socket and a folder, and a link to each. A writer
// given one of these names must refuse and leave the node as it was.
#pragma once

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace zorva::testing {

class SpecialNodes {
  public:
    struct Node {
        std::string what;
        std::string path;  // the name a writer is given: the node, or a link to it
        std::string node;  // the node itself
    };

    // Makes the nodes in `dir`, which must exist.
    explicit SpecialNodes(const std::filesystem::path& dir) : dir_(dir) {
        auto device = [this](const std::string& p, mode_t type, dev_t numbers) {
            if (::mknod(p.c_str(), type | 0666, numbers) == 0) return true;
            if (errno != EPERM)
                throw std::runtime_error("mknod " + p + ": " + std::strerror(errno));
            return false;
        };
        add("folder", [](const std::string& p) { return ::mkdir(p.c_str(), 0755) == 0; });
        add("FIFO", [](const std::string& p) { return ::mkfifo(p.c_str(), 0644) == 0; });
        add("socket", [](const std::string& p) { return make_socket(p); });
        devices_made_ = device(name("char-device"), S_IFCHR, ::makedev(1, 5));
        if (devices_made_) {
            nodes_.push_back({"character device", name("char-device"), name("char-device")});
            devices_made_ = device(name("block-device"), S_IFBLK, ::makedev(7, 250));
            if (devices_made_)
                nodes_.push_back({"block device", name("block-device"), name("block-device")});
        }
        for (std::size_t i = 0, n = nodes_.size(); i < n; ++i) {
            const std::string link = nodes_[i].node + "-link";
            std::filesystem::create_symlink(nodes_[i].node, link);
            nodes_.push_back({"link to a " + nodes_[i].what, link, nodes_[i].node});
        }
        for (const auto& n : nodes_) {
            struct stat st {};
            if (::lstat(n.node.c_str(), &st) != 0) throw std::runtime_error("lstat " + n.node);
            before_.push_back(st);
        }
        names_ = names();
    }

    const std::vector<Node>& all() const { return nodes_; }
    // False where mknod is not permitted: the devices are left out.
    bool devices_made() const { return devices_made_; }

    // Empty when the node behind `nodes_[i]` (and its link) is as it was, else what changed.
    std::string changed(std::size_t i) const {
        const Node& n = nodes_[i];
        struct stat st {};
        if (::lstat(n.node.c_str(), &st) != 0) return n.node + " is gone";
        const struct stat& was = before_[i];
        if ((st.st_mode & S_IFMT) != (was.st_mode & S_IFMT) || st.st_ino != was.st_ino ||
            st.st_rdev != was.st_rdev || st.st_size != was.st_size)
            return n.node + " was replaced or changed";
        if (n.path != n.node) {
            std::error_code ec;
            if (!std::filesystem::is_symlink(n.path, ec) ||
                std::filesystem::read_symlink(n.path, ec) != n.node)
                return n.path + " is no longer the link";
        }
        if (S_ISDIR(st.st_mode) && !std::filesystem::is_empty(n.node))
            return n.node + " holds a file";
        return {};
    }

    // The names in the folder now: the nodes, their links and whatever a writer left beside them.
    std::set<std::string> names() const {
        std::set<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(dir_))
            out.insert(e.path().filename().string());
        return out;
    }
    // The names the folder held once the nodes were made.
    const std::set<std::string>& names_made() const { return names_; }

  private:
    std::string name(const char* n) const { return (dir_ / n).string(); }

    template <class Make>
    void add(const char* what, Make make) {
        std::string p = name(what);
        if (!make(p)) throw std::runtime_error(std::string("could not make the ") + what);
        nodes_.push_back({what, p, p});
    }

    static bool make_socket(const std::string& p) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (p.size() >= sizeof addr.sun_path) return false;
        std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        // The node stays after the socket closes.
        bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        return bound;
    }

    std::filesystem::path dir_;
    std::vector<Node> nodes_;
    std::vector<struct stat> before_;
    std::set<std::string> names_;
    bool devices_made_ = false;
};

}  // namespace zorva::testing
