// Moves one large file up and down over pipes to a local sftp-server, with our client (16
// requests of the negotiated size in flight, as the transfer engine runs them) and with OpenSSH's
// sftp client in the same run, and prints MB/s, CPU time and the ratio.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "sftp/protocol/fd_stream.hpp"
#include "sftp/protocol/startup.hpp"

namespace fs = std::filesystem;
using namespace zorva::sftp;

namespace {

// Creates a file of pseudo-random data in a scratch folder and times its transfer by three tools
// in both directions: the zorva client in this process, sftp with its defaults and sftp with tuned
// options. main runs the rounds, measure takes wall and CPU time around each transfer, and the
// rows collect the results until the table is printed. The server works on the local filesystem,
// so source and target are plain paths whichever way the data goes. A failed check ends the
// process through die.
constexpr std::size_t WINDOW = 16;
std::string server_path = "/usr/lib/openssh/sftp-server";
std::string sftp_path = "/usr/bin/sftp";

[[noreturn]] void die(const std::string& what) {
    fmt::print(stderr, "sftp bench: {}\n", what);
    std::exit(1);
}

double seconds(const timeval& t) {
    return t.tv_sec + t.tv_usec / 1e6;
}

// User and system time are added together. RUSAGE_CHILDREN covers children that have ended and
// been waited for, so a child still running adds nothing to a reading.
struct CpuClock {
    double self = 0, children = 0;
    static CpuClock now() {
        rusage self{}, children{};
        getrusage(RUSAGE_SELF, &self);
        getrusage(RUSAGE_CHILDREN, &children);
        return {seconds(self.ru_utime) + seconds(self.ru_stime),
                seconds(children.ru_utime) + seconds(children.ru_stime)};
    }
};

struct Measure {
    double wall = 0;
    double client_cpu = 0;  // our process, or the sftp client
    double server_cpu = 0;  // the sftp-server child (for the peer: sftp and its server together)
};

// A child's CPU time shows up in the result if the child is reaped before body returns; peer meets
// this by waiting for its sftp. The CPU readings sit outside the two wall-clock readings, so their
// cost is not counted as transfer time.
template <class F>
Measure measure(F&& body, bool children_are_client) {
    auto cpu0 = CpuClock::now();
    auto t0 = std::chrono::steady_clock::now();
    body();
    auto t1 = std::chrono::steady_clock::now();
    auto cpu1 = CpuClock::now();
    Measure m;
    m.wall = std::chrono::duration<double>(t1 - t0).count();
    if (children_are_client) {
        m.client_cpu = cpu1.children - cpu0.children;
    } else {
        m.client_cpu = cpu1.self - cpu0.self;
        m.server_cpu = cpu1.children - cpu0.children;
    }
    return m;
}

// Each call starts a new server process and negotiates with it, so both fall inside the measured
// time of a transfer.
TransferChannel start_channel() {
    auto stream = spawn_process_stream({server_path});
    if (!stream) die("cannot start " + server_path + ": " + stream.error());
    auto channel = start_transfer_client(std::move(*stream));
    if (!channel) die("start-up failed: " + channel.error().text());
    return std::move(*channel);
}

// Keeps up to WINDOW writes unanswered and waits for the oldest when the window is full. With a
// write_size of 32768, a file of 100000 bytes goes out as three full chunks at offsets 0, 32768
// and 65536 and a last one of 1696 bytes at 98304.
void our_upload(const fs::path& local, const fs::path& remote) {
    auto channel = start_channel();
    auto& client = channel.client;
    int fd = ::open(local.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) die("cannot open " + local.string());
    auto handle = client->open(remote.string(), OPEN_WRITE | OPEN_CREAT | OPEN_TRUNC);
    if (!handle) die("open: " + handle.error().text());
    // A write's data is on its way once begin_write returns, so one buffer serves every chunk.
    std::vector<std::byte> buffer(channel.write_size);
    std::deque<WriteRequest> flight;
    std::uint64_t offset = 0;
    auto settle_oldest = [&] {
        auto n = flight.front().wait();
        if (!n) die("write: " + n.error().text());
        flight.pop_front();
    };
    for (;;) {
        ssize_t got = 0;
        // read may return less than asked, so it is repeated until the buffer is full or the file
        // ends. A short chunk then means the end of the file, and the check at the bottom of the
        // loop relies on that.
        while (static_cast<std::size_t>(got) < buffer.size()) {
            ssize_t n = ::read(fd, buffer.data() + got, buffer.size() - got);
            if (n < 0) die("local read failed");
            if (n == 0) break;
            got += n;
        }
        if (got == 0) break;
        if (flight.size() == WINDOW) settle_oldest();
        flight.push_back(client->begin_write(
            *handle, offset, std::span(buffer).first(static_cast<std::size_t>(got))));
        offset += static_cast<std::uint64_t>(got);
        if (static_cast<std::size_t>(got) < channel.write_size) break;
    }
    while (!flight.empty()) settle_oldest();
    if (auto c = client->close(*handle); !c) die("close: " + c.error().text());
    ::close(fd);
}

// Keeps reads in flight at consecutive offsets and takes the answers oldest first, so plain
// sequential writes put the data in file order. The size is not asked for: reads go out past the
// end until a short answer shows where the file stops.
void our_download(const fs::path& remote, const fs::path& local) {
    auto channel = start_channel();
    auto& client = channel.client;
    int fd = ::open(local.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) die("cannot create " + local.string());
    auto handle = client->open(remote.string(), OPEN_READ);
    if (!handle) die("open: " + handle.error().text());
    struct Chunk {
        std::vector<std::byte> buffer;
        std::optional<ReadRequest> request;
    };
    std::deque<Chunk> flight;
    std::uint64_t next = 0;
    bool ended = false;
    while (!ended) {
        while (flight.size() < WINDOW) {
            std::vector<std::byte> buffer(channel.read_size);
            auto request = client->begin_read(*handle, next, buffer);
            // Moving a vector hands over its heap block, so the memory given to begin_read keeps
            // its address inside the deque.
            flight.push_back({std::move(buffer), std::move(request)});
            next += channel.read_size;
        }
        auto n = flight.front().request->wait();
        if (!n) die("read: " + n.error().text());
        const std::byte* p = flight.front().buffer.data();
        std::size_t left = *n;
        while (left > 0) {
            ssize_t w = ::write(fd, p, left);
            if (w <= 0) die("local write failed");
            p += w;
            left -= static_cast<std::size_t>(w);
        }
        // With a read_size of 32768 and a file of 100000 bytes, the fourth answer holds 1696 bytes
        // and stops the loop.
        ended = *n < channel.read_size;
        flight.pop_front();
    }
    // Fifteen later reads are still out here. They are waited for before their buffers are freed,
    // and their results are dropped because they lie beyond the short answer.
    for (auto& c : flight) (void)c.request->wait();
    flight.clear();
    if (auto c = client->close(*handle); !c) die("close: " + c.error().text());
    ::close(fd);
}

// Runs one command from a batch file, with -D connecting sftp straight to the local server instead
// of through ssh. In batch mode sftp exits with a nonzero status when the transfer fails, which
// ends the bench.
void peer(const std::vector<std::string>& options, const std::string& command) {
    auto batch = fs::temp_directory_path() / fmt::format("zorva-sftp-bench-{}.batch", getpid());
    // The temporary stream is destroyed at the end of this statement, so the file is flushed and
    // closed before sftp reads it.
    std::ofstream(batch) << command << "\n";
    std::vector<std::string> argv = {sftp_path, "-q", "-D", server_path};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back("-b");
    argv.push_back(batch.string());
    // These pointers refer to the strings in argv, which must not be changed or grown from here
    // on.
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        execv(args[0], args.data());
        // Reached if execv fails. _exit does not flush the stdio buffers copied from the parent,
        // and 127 makes the parent report a failure.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    fs::remove(batch);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die("sftp failed: " + command);
}

// Compares blocks of 1 MiB. The last block may be shorter; the read after it gets 0 bytes from
// both files, which means all of the content matched.
bool same_content(const fs::path& a, const fs::path& b) {
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    std::vector<char> ba(1 << 20), bb(1 << 20);
    for (;;) {
        fa.read(ba.data(), ba.size());
        fb.read(bb.data(), bb.size());
        if (fa.gcount() != fb.gcount()) return false;
        if (fa.gcount() == 0) return true;
        if (std::memcmp(ba.data(), bb.data(), fa.gcount()) != 0) return false;
    }
}

void make_source(const fs::path& path, std::uint64_t size) {
    std::ofstream out(path, std::ios::binary);
    std::mt19937_64 random(7);
    std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
    std::uint64_t written = 0;
    while (written < size) {
        for (auto& v : block) v = random();
        auto n = std::min<std::uint64_t>(size - written, block.size() * 8);
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        written += n;
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t size_mib = 1024;
    int rounds = 3;
    std::optional<fs::path> dir_arg;
    // An unknown option, or one without its value, ends in the usage text. At least one round is
    // kept, as the median needs a run to pick.
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--size-mib" && i + 1 < argc)
            size_mib = std::stoull(argv[++i]);
        else if (a == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::stoi(argv[++i]));
        else if (a == "--server" && i + 1 < argc)
            server_path = argv[++i];
        else if (a == "--dir" && i + 1 < argc)
            dir_arg = argv[++i];
        else
            die("usage: zorva_sftp_bench [--size-mib N] [--rounds N] [--dir FOLDER] [--server "
                "PATH]");
    }
    auto base = dir_arg.value_or(fs::temp_directory_path());
    auto dir = base / fmt::format("zorva-sftp-bench-{}", getpid());
    fs::create_directories(dir);
    const std::uint64_t size = size_mib << 20;
    auto source = dir / "source.bin";
    auto target = dir / "target.bin";
    make_source(source, size);
    const double mb = size / 1e6;

    struct Row {
        std::string direction, tool;
        std::vector<Measure> runs;
        // The run with the median wall time, so one disturbed run does not decide.
        const Measure& m() const {
            auto sorted = runs;
            std::sort(sorted.begin(), sorted.end(),
                      [](const Measure& a, const Measure& b) { return a.wall < b.wall; });
            // The run is looked up again in runs because sorted is a local copy and the returned
            // reference must outlive the call. With an even number of rounds the slower of the two
            // middle runs is taken, such as index 2 of 4.
            return runs[std::find_if(runs.begin(), runs.end(),
                                     [&](const Measure& x) {
                                         return x.wall == sorted[sorted.size() / 2].wall;
                                     }) -
                        runs.begin()];
        }
    };
    std::vector<Row> rows;
    const std::vector<std::string> tuned = {"-B", "261120", "-R", "64"};
    // The order matters: index 0 runs our client and index 2 gets the tuned options.
    const std::vector<std::string> tools = {"zorva", "sftp (defaults)", "sftp -B 261120 -R 64"};
    for (std::string direction : {"upload", "download"})
        for (const auto& tool : tools) rows.push_back({direction, tool, {}});
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t d = 0; d < 2; ++d) {
            bool up = d == 0;
            std::string command = up ? fmt::format("put {} {}", source.string(), target.string())
                                     : fmt::format("get {} {}", source.string(), target.string());
            // Each round starts with another tool, so none always runs first.
            for (std::size_t k = 0; k < tools.size(); ++k) {
                std::size_t t = (k + static_cast<std::size_t>(round)) % tools.size();
                // Without this, a file left by the previous run could pass the size check below.
                fs::remove(target);
                sync();  // every run starts without dirty pages of the last one
                // The three uploads come first, then the three downloads: the tuned sftp download
                // has d = 1 and t = 2 and is row 5.
                auto& row = rows[d * tools.size() + t];
                if (t == 0) {
                    row.runs.push_back(measure(
                        [&] { up ? our_upload(source, target) : our_download(source, target); },
                        false));
                    // The full comparison happens once per direction, outside the measured time;
                    // the other runs are checked by size.
                    if (round == 0 && !same_content(source, target))
                        die("zorva " + row.direction + ": content differs");
                } else {
                    auto options = t == 2 ? tuned : std::vector<std::string>{};
                    row.runs.push_back(measure([&] { peer(options, command); }, true));
                }
                if (fs::file_size(target) != size)
                    die(row.tool + " " + row.direction + ": wrong size");
            }
        }
    }
    fs::remove_all(dir);

    fmt::print("file size: {} MiB, over a socket pair to {}, median of {} rounds\n", size_mib,
               server_path, rounds);
    fmt::print("{:<9} {:<22} {:>9} {:>10}  {:>10}  {}\n", "direction", "client", "MB/s", "ratio",
               "CPU", "(CPU of client and server together; ratio = zorva MB/s / peer MB/s)");
    for (const auto& r : rows) {
        // Our rate in the same direction is the numerator of the ratio: 900 MB/s against a peer's
        // 600 prints 1.50, so a value above 1 means our client was faster.
        double ours = 0;
        for (const auto& o : rows)
            if (o.direction == r.direction && o.tool == "zorva") ours = mb / o.m().wall;
        double rate = mb / r.m().wall;
        bool is_ours = r.tool == "zorva";
        fmt::print("{:<9} {:<22} {:>9.1f} {:>10}  {:>9.2f}s  {}\n", r.direction, r.tool, rate,
                   is_ours ? std::string("-") : fmt::format("{:.2f}", ours / rate),
                   r.m().client_cpu + r.m().server_cpu,
                   is_ours ? fmt::format("(client {:.2f}s, server {:.2f}s)", r.m().client_cpu,
                                         r.m().server_cpu)
                           : std::string());
    }
    return 0;
}
