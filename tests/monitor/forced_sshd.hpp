// A private OpenSSH daemon on loopback whose every command is replaced by a fixed one
// (ForceCommand), so a probe gets a recorded output, no output or no answer in time. Built from
// the services' sshd configuration (same users, host keys and passwords); needs root, as sshd
// does. Tests and the benchmark use it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace zorva::monitor::testing {

inline std::uint16_t free_loopback_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

inline bool port_accepts(std::uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

class ForcedSshd {
  public:
    // dir: a folder of the caller's for the configuration and the log.
    ForcedSshd(const std::filesystem::path& dir, const std::string& force_command) : dir_(dir) {
        const char* sshd_dir = std::getenv("ZORVA_SSHD_DIR");
        if (!sshd_dir || geteuid() != 0) return;
        std::ifstream in(std::filesystem::path(sshd_dir) / "sshd_main.conf");
        std::stringstream conf;
        port_ = free_loopback_port();
        conf << "ListenAddress 127.0.0.1:" << port_ << "\n";
        conf << "PidFile " << (dir / "sshd.pid").string() << "\n";
        for (std::string line; std::getline(in, line);) {
            if (line.starts_with("ListenAddress") || line.starts_with("PidFile")) continue;
            conf << line << "\n";
        }
        conf << "ForceCommand " << force_command << "\n";
        auto conf_path = dir / "sshd.conf";
        std::ofstream(conf_path) << conf.str();
        log_ = dir / "sshd.log";
        pid_ = fork();
        if (pid_ == 0) {
            execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-D", "-f", conf_path.c_str(), "-E",
                  log_.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        while (!port_accepts(port_)) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~ForcedSshd() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    ForcedSshd(const ForcedSshd&) = delete;
    ForcedSshd& operator=(const ForcedSshd&) = delete;

    bool running() const { return pid_ > 0; }
    std::uint16_t port() const { return port_; }
    // How many logins the daemon accepted so far.
    int accepted_logins() const {
        std::ifstream in(log_);
        int n = 0;
        for (std::string line; std::getline(in, line);) n += line.find("Accepted ") != line.npos;
        return n;
    }

  private:
    std::filesystem::path dir_, log_;
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace zorva::monitor::testing
