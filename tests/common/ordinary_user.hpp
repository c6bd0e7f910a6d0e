// Runs a test's step as an ordinary user. Root passes every check of the files' rights, so what the
// system refuses a user shows only once root steps down: the step runs on a thread of its own that,
// when the test runs as root, takes the identity of nobody (user and group 65534, no other
// groups). The raw system calls change the calling thread alone (the C library's wrappers would
// change every thread of the process), and the change ends with the thread.
#pragma once

#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

namespace zorva::testing {

class OrdinaryUser {
  public:
    OrdinaryUser() : root_(::geteuid() == 0) {}

    uid_t uid() const { return root_ ? NOBODY : ::geteuid(); }
    gid_t gid() const { return root_ ? NOBODY : ::getegid(); }

    // Makes the folder `dir` the user's own, and lets the user pass through its parent.
    void give(const std::filesystem::path& dir) const {
        if (!root_) return;
        if (::chown(dir.c_str(), uid(), gid()) != 0) fail("chown " + dir.string());
        namespace fs = std::filesystem;
        fs::permissions(dir.parent_path(), fs::perms::others_exec, fs::perm_options::add);
    }

    // Runs `step` as the user and waits for it. Throws when the identity cannot be taken.
    void run(const std::function<void()>& step) const {
        // A change of identity makes the whole process undumpable; put back afterwards.
        const int dumpable = ::prctl(PR_GET_DUMPABLE);
        int err = 0;
        std::thread([&] {
            if (root_ && (::syscall(SYS_setgroups, 0, nullptr) != 0 ||
                          ::syscall(SYS_setresgid, NOBODY, NOBODY, NOBODY) != 0 ||
                          ::syscall(SYS_setresuid, NOBODY, NOBODY, NOBODY) != 0)) {
                err = errno;
                return;
            }
            step();
        }).join();
        if (dumpable > 0) ::prctl(PR_SET_DUMPABLE, dumpable);
        if (err) fail("stepping down to nobody", err);
    }

  private:
    static constexpr uid_t NOBODY = 65534;

    [[noreturn]] static void fail(const std::string& what, int err = errno) {
        throw std::runtime_error(what + ": " + std::strerror(err));
    }

    bool root_;
};

}  // namespace zorva::testing
