#include "sftp/edit_copies.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "common/platform.hpp"
#include "common/text.hpp"
#include "local_fixture.hpp"

namespace zorva::sftp {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDirTest;

// Stands in for the desktop: records what it was asked to open.
class StubOpener : public Opener {
  public:
    std::expected<void, std::string> open_path(const std::string& path) override {
        // Recorded before the failure is looked at, so a refused open still shows up in `opened`.
        opened.push_back(path);
        if (failure) return std::unexpected(*failure);
        return {};
    }
    std::vector<std::string> opened;
    std::optional<std::string> failure;
};

// Every test works in a temporary folder of its own, made the system's through TMPDIR.
class EditCopies : public TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        tmpdir_.emplace("TMPDIR", dir_.c_str());
        // The fixture keeps its own reference, so a test can read `opened` or set `failure` after
        // the platform has been given the opener, and even after platform().opener is cleared.
        opener_ = std::make_shared<StubOpener>();
        platform().opener = opener_;
    }
    void TearDown() override {
        // Undone in the reverse order of SetUp: the opener and TMPDIR are let go before the base
        // class tears down.
        platform().opener = nullptr;
        tmpdir_.reset();
        TempDirTest::TearDown();
    }
    std::string edit_path(const std::string& name) {
        auto p = local_edit_path(name);
        // A failure here is not fatal: the test is marked failed and goes on with an empty path.
        // The error is read only when there is one.
        EXPECT_TRUE(p) << p.error();
        return p.value_or("");
    }
    // The sequence number of the scratch folder an edit path lies in.
    static std::uint64_t sequence_of(const std::string& p) {
        // For "/tmp/zorva-edit-12-3/notes.txt" the parent's name is "zorva-edit-12-3", and what
        // follows its last dash gives 3. A name without digits there makes stoull throw.
        std::string dir = fs::path(p).parent_path().filename().string();
        return std::stoull(dir.substr(dir.rfind('-') + 1));
    }

    std::optional<ScopedEnv> tmpdir_;
    std::shared_ptr<StubOpener> opener_;
};

TEST_F(EditCopies, EditPathsGetAPrivateFolderEachWithTheTrimmedName) {
    std::string first = edit_path("  notes.txt \t");
    std::string second = edit_path("notes.txt");
    std::string prefix = dir_.string() + "/zorva-edit-" + std::to_string(::getpid()) + "-";
    ASSERT_TRUE(first.starts_with(prefix)) << first;
    EXPECT_EQ(fs::path(first).filename(), "notes.txt");
    EXPECT_EQ(sequence_of(second), sequence_of(first) + 1);
    // The folder exists and only its owner may enter it; the copy itself is not made here.
    struct stat st {};
    ASSERT_EQ(::stat(fs::path(first).parent_path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask keeps the setuid, setgid and sticky bits too, so this asks for exactly 0700 and
    // none of those.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_FALSE(fs::exists(first));
}

TEST_F(EditCopies, ScratchFoldersAreNeverReused) {
    auto made = make_edit_scratch_dir();
    ASSERT_TRUE(made) << made.error().text();
    // Someone made the next two names first: they are skipped and left as they were.
    std::string stem = made->string();
    // Cut just after the last dash, so that appending a number gives the name of a later scratch
    // folder.
    stem.resize(stem.rfind('-') + 1);
    // sequence_of looks at the parent of the path it gets, hence the made-up file name "x".
    std::uint64_t n = sequence_of((*made / "x").string());
    for (std::uint64_t k : {n + 1, n + 2}) {
        fs::create_directory(stem + std::to_string(k));
        std::ofstream(stem + std::to_string(k) + "/theirs") << "keep";
    }
    std::string p = edit_path("f");
    // With n = 5, folders 6 and 7 are taken, so the next edit path has to lie in folder 8.
    EXPECT_EQ(sequence_of(p), n + 3);
    EXPECT_EQ(read(stem + std::to_string(n + 1) + "/theirs"), "keep");

    // A temporary folder that cannot take folders fails with the system's text.
    ScopedEnv broken("TMPDIR", path("missing").c_str());
    auto r = local_edit_path("f");
    ASSERT_FALSE(r);
    // Only the start is compared, since the rest is the system's own wording.
    EXPECT_TRUE(r.error().starts_with("could not make a scratch directory: ")) << r.error();
}

TEST_F(EditCopies, EditPathRefusesWhatIsNotAFileName) {
    for (const char* name : {"", "   ", ".", " .. ", "a/b", "a\\b", "C:", "c:notes", "x:y"}) {
        SCOPED_TRACE(name);
        auto r = local_edit_path(name);
        ASSERT_FALSE(r);
        // The message quotes the trimmed name: " .. " is reported as `..`, and a name of blanks as
        // an empty pair of quotes.
        EXPECT_EQ(r.error(), "`" + std::string(trim(name)) + "` is not a file name");
    }
    // An empty temporary folder shows that the names were refused before a scratch folder was made
    // for them.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 0);
}

// None of the folders in the table are created, so the answers have to come from the text of the
// path and not from the disk.
TEST_F(EditCopies, RecognisesFilesDirectlyInsideAScratchFolderOfTheTemporaryFolder) {
    std::string t = dir_.string();
    struct Case {
        std::string path;
        bool copy;
    } cases[] = {
        {t + "/zorva-edit-12-3/notes.txt", true},
        {t + "//zorva-edit-12-3/notes.txt", true},
        {t + "/zorva-edit-/notes.txt", true},  // the bare prefix has the 11 bytes asked for
        {t + "/zorva-edit-12-3/", true},       // the folder itself, written with a separator
        {t + "/notes.txt", false},             // in the temporary folder itself
        {t + "/zorva-edit-12-3/sub/notes.txt", false},  // deeper inside
        {t + "/zorva-edit-12-3", false},
        {t + "/zorva-edi/notes.txt", false},
        {t + "/zorva-edit-\xff/notes.txt", false},
        {t + "/other/zorva-edit-12-3/notes.txt", false},
        {t + "/./zorva-edit-12-3/notes.txt", false},
        {t + "/x/../zorva-edit-12-3/notes.txt", false},
        {"/elsewhere/zorva-edit-12-3/notes.txt", false},
        {"zorva-edit-12-3/notes.txt", false},
    };
    // The temporary folder is tried with and without a trailing slash, which must not change any
    // answer.
    for (const char* tmpdir : {"", "/"}) {
        ScopedEnv env("TMPDIR", (t + tmpdir).c_str());
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string("TMPDIR=") + t + tmpdir + " " + c.path);
            auto dir = edit_scratch_dir_of(c.path);
            EXPECT_EQ(dir.has_value(), c.copy);
            // The expectation above does not stop the test, so `dir` is checked again before it is
            // dereferenced.
            if (c.copy && dir) {
                EXPECT_EQ(dir->filename().string().substr(0, 11), "zorva-edit-");
            }
        }
        // What local_edit_path answers is recognised either way.
        std::string p = edit_path("f");
        auto dir = edit_scratch_dir_of(p);
        ASSERT_TRUE(dir) << p;
        EXPECT_EQ(dir->string(), fs::path(p).parent_path().string());
    }
}

TEST_F(EditCopies, OpenHandsAnExistingCopyToTheOpenerAndNeverLeavesItExecutable) {
    std::string p = edit_path("deploy.sh");
    EXPECT_EQ(local_open_file(p).error(), p + " is not there any more");
    // A folder standing where the copy should be counts as a missing copy, just like no entry at
    // all.
    fs::create_directory(p);
    EXPECT_EQ(local_open_file(p).error(), p + " is not there any more");
    fs::remove(p);
    EXPECT_TRUE(opener_->opened.empty());

    std::ofstream(p) << "#!/bin/sh\nrm -rf ~\n";
    // Setuid and the execute bits are set on purpose, so the 0600 expected below proves that
    // opening strips both.
    ASSERT_EQ(::chmod(p.c_str(), 04755), 0);
    ASSERT_TRUE(local_open_file(p));
    EXPECT_EQ(opener_->opened, std::vector<std::string>{p});
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    opener_->failure = "no application is set to open files of type text/plain";
    EXPECT_EQ(local_open_file(p).error(),
              "could not open " + p + ": no application is set to open files of type text/plain");
    platform().opener = nullptr;
    EXPECT_EQ(local_open_file(p).error(),
              "could not open " + p + ": there is no desktop to open it with");
}

TEST_F(EditCopies, OpenAndDiscardRefuseFilesThatAreNotEditCopies) {
    write("loose.txt", "x");
    // This lies inside a real scratch folder but one level too deep, while loose.txt lies one
    // level too high.
    std::string nested = fs::path(edit_path("f")).parent_path().string() + "/sub/f";
    fs::create_directories(fs::path(nested).parent_path());
    std::ofstream(nested) << "x";
    for (const std::string& p : {path("loose.txt"), nested}) {
        SCOPED_TRACE(p);
        EXPECT_EQ(local_open_file(p).error(), NOT_AN_EDIT_COPY_OPEN);
        EXPECT_EQ(local_edit_discard(p).error(), NOT_AN_EDIT_COPY_DISCARD);
    }
    EXPECT_TRUE(opener_->opened.empty());
    // A refused discard must leave the files where they are.
    EXPECT_TRUE(fs::exists(path("loose.txt")));
    EXPECT_TRUE(fs::exists(nested));
}

TEST_F(EditCopies, DiscardRemovesTheWholeScratchFolderOnce) {
    std::string p = edit_path("app.conf");
    std::string dir = fs::path(p).parent_path().string();
    std::ofstream(p) << "x";
    // A second file, which the app did not hand out, shows that the folder goes with all it holds
    // and not just the copy.
    std::ofstream(dir + "/app.conf~") << "editor backup";
    ASSERT_TRUE(local_edit_discard(p));
    EXPECT_FALSE(fs::exists(dir));
    // The path still has the form of an edit copy, so the second discard gets past the recognition
    // and fails only at the removal.
    EXPECT_EQ(local_edit_discard(p).error(),
              "could not clean up " + dir + ": No such file or directory");

    // A copy that was never downloaded still has its folder to remove.
    std::string never = edit_path("never.txt");
    ASSERT_TRUE(local_edit_discard(never));
    EXPECT_FALSE(fs::exists(fs::path(never).parent_path()));
}

}  // namespace
}  // namespace zorva::sftp
