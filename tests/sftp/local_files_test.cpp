#include "sftp/local_files.hpp"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "common/ordinary_user.hpp"
#include "common/special_nodes.hpp"
#include "local_fixture.hpp"

namespace zorva::sftp {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDirTest;

class LocalFiles : public TempDirTest {
  protected:
    void set_mtime(const std::string& name, std::int64_t secs, long nsecs = 0) const {
        timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(secs), nsecs}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path(name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    }
};

TEST_F(LocalFiles, ListsFoldersFirstFollowsLinksAndDescribesDanglingOnes) {
    write("b", "bb");
    write("a", "a");
    write("old", "x");
    write("bad\xff", "");
    fs::create_directory(dir_ / "A");
    fs::create_directory_symlink(dir_ / "A", dir_ / "toA");
    fs::create_directory_symlink(dir_ / "gone", dir_ / "dangling");
    fs::create_symlink("a", dir_ / "toa");
    set_mtime("A", 1700000000);
    set_mtime("a", 1600000000);
    set_mtime("old", -86400);  // 1969-12-31

    auto listing = local_list(dir_.string());
    ASSERT_TRUE(listing) << listing.error();
    EXPECT_EQ(listing->path, dir_.string());
    EXPECT_EQ(listing->parent, dir_.parent_path().string());
    EXPECT_EQ(listing->separator, "/");

    struct Want {
        const char* name;
        bool is_dir, is_symlink;
        std::optional<std::uint64_t> size;
        const char* modified;  // nullptr: not checked (written just now); "-": none
    };
    std::uint64_t dangling_size = (dir_ / "gone").string().size();
    const Want want[] = {
        {"A", true, false, std::nullopt, "2023-11-14T22:13:20Z"},
        {"toA", true, true, std::nullopt, "2023-11-14T22:13:20Z"},  // the folder's time
        {"a", false, false, 1, "2020-09-13T12:26:40Z"},
        {"b", false, false, 2, nullptr},
        {"bad\xef\xbf\xbd", false, false, 0, nullptr},      // not UTF-8: U+FFFD
        {"dangling", false, true, dangling_size, nullptr},  // its own data
        {"old", false, false, 1, "-"},                      // before 1970
        {"toa", false, true, 1, "2020-09-13T12:26:40Z"},
    };
    ASSERT_EQ(listing->entries.size(), std::size(want));
    for (std::size_t i = 0; i < std::size(want); ++i) {
        const auto& e = listing->entries[i];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(e.name, want[i].name);
        EXPECT_EQ(e.path, dir_.string() + "/" + want[i].name);
        EXPECT_EQ(e.is_dir, want[i].is_dir);
        EXPECT_EQ(e.is_symlink, want[i].is_symlink);
        EXPECT_EQ(e.size, want[i].size);
        if (want[i].modified && std::string_view(want[i].modified) == "-") {
            EXPECT_EQ(e.modified, std::nullopt);
        } else if (want[i].modified) {
            EXPECT_EQ(e.modified, want[i].modified);
        }
        EXPECT_FALSE(e.permissions);
        EXPECT_FALSE(e.rwx);
    }
}

TEST_F(LocalFiles, ListingPathsParentsAndFailures) {
    fs::create_directory(dir_ / "sub");
    write("sub/f", "");
    // A trailing separator neither doubles in the entries' paths nor counts as a folder level.
    auto slashed = local_list(path("sub") + "/");
    ASSERT_TRUE(slashed) << slashed.error();
    EXPECT_EQ(slashed->path, path("sub") + "/");
    EXPECT_EQ(slashed->parent, dir_.string());
    ASSERT_EQ(slashed->entries.size(), 1u);
    EXPECT_EQ(slashed->entries[0].path, path("sub") + "/f");

    auto root = local_list("/");
    ASSERT_TRUE(root) << root.error();
    EXPECT_EQ(root->parent, std::nullopt);

    // A file is not listed: the page tells dropped files from folders by this failure.
    EXPECT_EQ(local_list(path("sub/f")).error(),
              "could not read " + path("sub/f") + ": Not a directory");
    EXPECT_EQ(local_list(path("missing")).error(),
              "could not read " + path("missing") + ": No such file or directory");
    // The path is used as given, spaces included.
    EXPECT_EQ(local_list(" " + path("sub")).error(),
              "could not read  " + path("sub") + ": No such file or directory");
}

TEST_F(LocalFiles, BlankPathsListTheStartFolder) {
    fs::create_directory(dir_ / "home");
    write("home/mark", "");
    ScopedEnv home("HOME", path("home").c_str());
    for (std::optional<std::string> p :
         {std::optional<std::string>(), std::optional<std::string>(""),
          std::optional<std::string>("  \t ")}) {
        auto listing = local_list(p);
        ASSERT_TRUE(listing) << listing.error();
        EXPECT_EQ(listing->path, path("home"));
        ASSERT_EQ(listing->entries.size(), 1u);
        EXPECT_EQ(listing->entries[0].name, "mark");
    }
}

TEST_F(LocalFiles, StartFolderTakesHomeAndUserProfileOnlyWhenHomeIsUnset) {
    fs::create_directory(dir_ / "home");
    fs::create_directory(dir_ / "profile");
    std::string cwd = fs::current_path().string();
    struct Case {
        const char* label;
        std::optional<std::string> home, profile;
        std::string want;
    } cases[] = {
        {"home", path("home"), path("profile"), path("home")},
        {"home unset", std::nullopt, path("profile"), path("profile")},
        {"home missing", path("nothing"), path("profile"), cwd},
        {"home empty", std::string(), path("profile"), cwd},
        {"home names a file", path("f"), path("profile"), cwd},
        {"neither", std::nullopt, std::nullopt, cwd},
        {"profile missing", std::nullopt, path("nothing"), cwd},
    };
    write("f", "");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ScopedEnv home("HOME", c.home ? c.home->c_str() : nullptr);
        ScopedEnv profile("USERPROFILE", c.profile ? c.profile->c_str() : nullptr);
        EXPECT_EQ(start_folder(), c.want);
    }
}

TEST_F(LocalFiles, StatFollowsLinksAndCountsTimesBefore1970AsZero) {
    write("f", "hello");
    write("old", "");
    fs::create_symlink("f", dir_ / "link");
    set_mtime("f", 1700000000, 123456789);
    set_mtime("old", -1, 500000000);

    auto f = local_stat(path("link"));
    ASSERT_TRUE(f) << f.error();
    EXPECT_EQ(f->size, 5u);
    EXPECT_EQ(f->modified_ms, 1700000000123u);
    auto old = local_stat(path("old"));
    ASSERT_TRUE(old) << old.error();
    EXPECT_EQ(old->modified_ms, 0u);
    EXPECT_EQ(local_stat(path("none")).error(),
              "could not read " + path("none") + ": No such file or directory");
}

TEST_F(LocalFiles, MkdirTrimsTheNameAndCreatesExactlyOneFolder) {
    fs::create_directory(dir_ / "taken");
    struct Case {
        std::string dir, name;
        std::optional<std::string> error;  // none: created
        std::string created;
    } cases[] = {
        {dir_.string(), "  new folder \t", std::nullopt, "new folder"},
        {dir_.string() + "/", "second", std::nullopt, "second"},
        {dir_.string(), "", FOLDER_NEEDS_NAME, ""},
        {dir_.string(), "   ", FOLDER_NEEDS_NAME, ""},
        {dir_.string(), "a/b", NAME_IS_A_PATH, ""},
        {dir_.string(), "a\\b", NAME_IS_A_PATH, ""},
        {dir_.string(), " .. ", NAME_IS_A_PATH, ""},
        {dir_.string(), ".", NAME_IS_A_PATH, ""},
        {dir_.string(), "taken", "could not create " + path("taken") + ": File exists", ""},
        {path("no/such"), "x",
         "could not create " + path("no/such/x") + ": No such file or directory", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = local_mkdir(c.dir, c.name);
        if (c.error) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), *c.error);
        } else {
            ASSERT_TRUE(r) << r.error();
            EXPECT_TRUE(fs::is_directory(dir_ / c.created));
        }
    }
    EXPECT_FALSE(fs::exists(dir_ / "no"));
    // Only the two folders above and "taken" exist.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 3);
}

TEST_F(LocalFiles, SaveTextCreatesOrTruncatesAndAnswersThePath) {
    std::string p = path("out.csv");
    auto r = local_save_text(p, "a,b\n1,2\n");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, p);
    EXPECT_EQ(read(p), "a,b\n1,2\n");
    ASSERT_TRUE(local_save_text(p, "é"));
    EXPECT_EQ(read(p), "é");
    EXPECT_EQ(local_save_text(path("no/out.csv"), "x").error(),
              "could not write " + path("no/out.csv") + ": No such file or directory");
    EXPECT_EQ(local_save_text(dir_.string(), "x").error(),
              "could not write " + dir_.string() + ": not a regular file");

    // A link to a file is written through and stays; the file keeps its rights.
    write("real.csv", "old");
    ASSERT_EQ(::chmod(path("real.csv").c_str(), 0640), 0);
    fs::create_symlink("real.csv", dir_ / "link.csv");
    ASSERT_TRUE(local_save_text(path("link.csv"), "new"));
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.csv"));
    EXPECT_EQ(read(path("real.csv")), "new");
    EXPECT_EQ(fs::status(dir_ / "real.csv").permissions(), fs::perms(0640));
    // The longest legal name.
    const std::string longest = path(std::string(NAME_MAX, 'c'));
    EXPECT_EQ(local_save_text(longest, "x"), longest);
    EXPECT_EQ(read(longest), "x");
}

// A file the user may not write is refused with the system's text, as the shell's ">" would, and
// keeps its content and rights. Root writes any file, so the save runs as an ordinary user.
TEST_F(LocalFiles, SaveTextRefusesAReadOnlyFile) {
    zorva::testing::OrdinaryUser user;
    user.give(dir_);
    user.run([&] {
        write("export.csv", "old");
        ASSERT_EQ(::chmod(path("export.csv").c_str(), 0444), 0);
        EXPECT_EQ(local_save_text(path("export.csv"), "new"),
                  std::unexpected("could not write " + path("export.csv") + ": Permission denied"));
        EXPECT_EQ(read(path("export.csv")), "old");
        EXPECT_EQ(fs::status(dir_ / "export.csv").permissions(), fs::perms(0444));
    });
}

// A full disk or a quota, shown with a file-size limit: the save fails with the system's text and
// the file it would have replaced is whole, with nothing left beside it.
TEST_F(LocalFiles, SaveTextThatDoesNotFitKeepsTheOldFile) {
    write("export.csv", "old,content\r\n");
    const std::string big(8192, 'n');
    TextResult<std::string> r;
    {
        // SIGXFSZ ignored: a write past the limit fails with EFBIG instead of ending the process.
        rlimit old_limit{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
        auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{4096, old_limit.rlim_max};
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        r = local_save_text(path("export.csv"), big);
        ::setrlimit(RLIMIT_FSIZE, &old_limit);
        ::signal(SIGXFSZ, old_handler);
    }
    EXPECT_EQ(r ? *r : r.error(), "could not write " + path("export.csv") + ": File too large");
    EXPECT_EQ(read(path("export.csv")), "old,content\r\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

// A FIFO (with or without a reader) or a device is no file to save into: refused at once, and
// nothing is written into it.
TEST_F(LocalFiles, SaveTextRefusesWhatIsNotARegularFile) {
    const std::string fifo = path("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string refused = ": not a regular file";
    struct Case {
        const char* what;
        std::string path;
        bool reader;
    };
    for (const auto& c : {Case{"FIFO, no reader", fifo, false}, Case{"FIFO, a reader", fifo, true},
                          Case{"device", "/dev/null", false}}) {
        int reader = c.reader ? ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
        TextResult<std::string> r;
        EXPECT_TRUE(testing::returns_without_a_peer(
            fifo, [&] { r = local_save_text(c.path, "never written"); }))
            << c.what << ": the save waited for a peer";
        EXPECT_EQ(r ? *r : r.error(), "could not write " + c.path + refused) << c.what;
        if (reader >= 0) {
            char buf[32];
            EXPECT_LE(::read(reader, buf, sizeof buf), 0) << c.what << ": bytes went into it";
            ::close(reader);
        }
    }

    // Nor is any of them replaced, or the node a link names.
    fs::create_directory(dir_ / "nodes");
    zorva::testing::SpecialNodes nodes(dir_ / "nodes");
    for (std::size_t i = 0; i < nodes.all().size(); ++i) {
        const auto& n = nodes.all()[i];
        auto r = local_save_text(n.path, "never written");
        EXPECT_EQ(r ? *r : r.error(), "could not write " + n.path + refused) << n.what;
        EXPECT_EQ(nodes.changed(i), "") << n.what;
    }
    EXPECT_EQ(nodes.names(), nodes.names_made());
    if (!nodes.devices_made()) GTEST_SKIP() << "mknod is not permitted here: no device nodes";
}

// Entries whose metadata cannot be read are left out instead of failing the listing. Root reads
// everything, so the check runs as an unprivileged user in a child process.
TEST_F(LocalFiles, EntriesThatCannotBeReadAreLeftOut) {
    write("f", "");
    fs::create_directory(dir_ / "d");
    // Names readable, no search permission: every entry's metadata is out of reach (for "others"
    // when root runs the test and becomes nobody, else for the owner).
    ASSERT_EQ(::chmod(dir_.c_str(), ::geteuid() == 0 ? 0744 : 0644), 0);
    zorva::testing::OrdinaryUser().run([&] {
        auto listing = list_local_dir(dir_.string());
        ASSERT_TRUE(listing) << listing.error().text();
        EXPECT_TRUE(listing->entries.empty());
    });
}

}  // namespace
}  // namespace zorva::sftp
