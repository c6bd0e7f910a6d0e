// The desktop opener against a desktop of its own: throw-away XDG folders holding three recording
// applications (an editor, a runner and a viewer), the system's MIME database and nothing else,
// set up before GIO reads them (hence a main of its own).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "shell/desktop_platform.hpp"

namespace {

namespace fs = std::filesystem;

// Empty until make_desktop fills it in, so log_path and the test paths built from it are only
// valid after that.
fs::path root;

fs::path log_path() {
    return root / "opened.log";
}

// The temporary stream closes at the end of its statement, so the content is written out before
// the caller goes on. Binary mode and std::string keep embedded NUL bytes.
void write_file(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

void make_desktop() {
    char tmpl[] = "/tmp/zorva-opener-XXXXXX";
    // mkdtemp replaces the X characters in place, so the template has to be a writable array.
    root = ::mkdtemp(tmpl);
    fs::path record = root / "bin" / "record";
    // The script gets the application's name and the file's path and appends one line such as
    // "editor <root>/copies/notes.txt". Appending lets all launches share one log.
    write_file(record,
               "#!/bin/sh\nprintf '%s %s\\n' \"$1\" \"$2\" >> '" + log_path().string() + "'\n");
    // A file made through ofstream has no execute permission, and the Exec lines below start this
    // script directly.
    fs::permissions(record, fs::perms::owner_all);
    struct App {
        const char* name;
        const char* types;
    } apps[] = {
        {"editor", "text/plain;"},
        {"runner",
         "application/x-shellscript;application/x-java-archive;application/x-desktop;"
         "application/x-executable;application/x-ms-dos-executable;"},
        {"viewer", "image/png;application/pdf;"},
    };
    // All three entries run the same script and differ in the name passed as its first argument;
    // %f becomes the path of the opened file.
    for (const auto& a : apps)
        write_file(root / "data/applications" / (std::string("zorva-test-") + a.name + ".desktop"),
                   std::string("[Desktop Entry]\nType=Application\nName=") + a.name + "\nExec=" +
                       record.string() + " " + a.name + " %f\nMimeType=" + a.types + "\n");
    // The runner is the default for the types that would run, so such a file reaches the editor
    // only if the opener overrides the desktop's own choice.
    write_file(root / "config/mimeapps.list",
               "[Default Applications]\n"
               "text/plain=zorva-test-editor.desktop\n"
               "application/x-shellscript=zorva-test-runner.desktop\n"
               "application/x-java-archive=zorva-test-runner.desktop\n"
               "application/x-desktop=zorva-test-runner.desktop\n"
               "application/x-executable=zorva-test-runner.desktop\n"
               "application/x-ms-dos-executable=zorva-test-runner.desktop\n"
               "image/png=zorva-test-viewer.desktop\n"
               "application/pdf=zorva-test-viewer.desktop\n");
    fs::create_directories(root / "share");
    // Only the MIME database is linked in. The applications installed on the system stay out of
    // sight, because XDG_DATA_DIRS names this share folder alone.
    fs::create_directory_symlink("/usr/share/mime", root / "share/mime");
    fs::create_directories(root / "home");
    fs::create_directories(root / "etc");
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (root / "share").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (root / "etc").c_str(), 1);
    ::unsetenv("XDG_CURRENT_DESKTOP");
    ::unsetenv("DISPLAY");
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root / "no-bus").string()).c_str(), 1);
}

// "app path" lines written so far, by path; waits until `count` launches have recorded.
std::map<std::string, std::string> wait_for_launches(std::size_t count) {
    // The limit matters only when a launch is missing; otherwise the loop returns as soon as
    // enough lines are there.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    for (;;) {
        std::map<std::string, std::string> by_path;
        std::ifstream f(log_path());
        // Extraction splits at whitespace, so names of opened files must not contain spaces. The
        // log is read again from the start on each round.
        for (std::string app, path; f >> app >> path;) by_path[path] = app;
        // Counts distinct paths, so opening one path twice counts once. After the deadline the
        // partial map is returned and the caller's comparison shows which file is missing.
        if (by_path.size() >= count || std::chrono::steady_clock::now() > deadline) return by_path;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Programs, scripts, launchers and Java archives go to the text editor even though the desktop
// has an application for them that would run them; other types go to their own application.
TEST(DesktopOpener, SendsWhatWouldRunToTheTextEditor) {
    // The literal is split after \x7f because a hex escape takes in every hex digit that follows,
    // and the E of ELF is one.
    std::string elf(
        "\x7f"
        "ELF\x02\x01\x01",
        7);
    // The identification part of an ELF header is 16 bytes long, so the type and machine fields
    // appended next land at their proper offset.
    elf.resize(16, '\0');
    elf += std::string("\x02\x00\x3e\x00", 4);  // an executable for x86-64
    elf.resize(64, '\0');
    struct Case {
        const char* name;
        std::string content;
        const char* app;
    } cases[] = {
        {"deploy.sh", "#!/bin/sh\necho hi\n", "editor"},
        {"tool.jar", std::string("PK\x03\x04\x14\x00\x08\x00", 8), "editor"},
        {"launcher.desktop", "[Desktop Entry]\nType=Application\nExec=false\n", "editor"},
        {"program", elf, "editor"},
        {"setup.exe", std::string("MZ\x90\x00\x03\x00\x00\x00", 8), "editor"},
        {"notes.txt", "plain words\n", "editor"},
        {"photo.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "viewer"},
        {"report.pdf", "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n", "viewer"},
    };
    auto opener = zorva::shell::make_desktop_opener();
    // The copies get mode 0600, so no execute bit marks the scripts and programs among them.
    for (const auto& c : cases) {
        fs::path p = root / "copies" / c.name;
        write_file(p, c.content);
        ::chmod(p.c_str(), 0600);
        auto r = opener->open_path(p.string());
        EXPECT_TRUE(r) << c.name << ": " << r.error();
    }
    // The applications start on their own time, so the log is read only after all eight files have
    // been opened.
    auto launched = wait_for_launches(std::size(cases));
    for (const auto& c : cases)
        EXPECT_EQ(launched[(root / "copies" / c.name).string()], c.app) << c.name;
    // The applications are not our children: nothing is left for us to wait for.
    int status = 0;
    // With WNOHANG, a child still running would give 0 and a finished one its pid. Only having no
    // children at all gives -1 with ECHILD.
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(DesktopOpener, ClassifiesContentTypes) {
    // An empty type counts as text, so content that could not be classified goes to the editor
    // too.
    struct Case {
        const char* type;
        bool as_text;
    } cases[] = {
        {"application/x-executable", true},
        {"application/x-sharedlib", true},
        {"application/x-perl", true},
        {"application/vnd.appimage", true},
        {"application/x-msi", true},
        {"text/html", true},
        {"", true},
        {"image/png", false},
        {"application/pdf", false},
        {"application/zip", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zorva::shell::opened_as_text(c.type), c.as_text) << c.type;
}

TEST(DesktopOpener, MissingFilesAndRelativePathsFail) {
    auto opener = zorva::shell::make_desktop_opener();
    // The first path is absolute but was never created, the second is relative; both must come
    // back as an error with a message.
    for (std::string p : {(root / "copies/none.txt").string(), std::string("relative.txt")}) {
        auto r = opener->open_path(p);
        ASSERT_FALSE(r) << p;
        EXPECT_FALSE(r.error().empty());
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Has to come before any test runs, since the environment must be in place when GIO first
    // looks at it.
    make_desktop();
    ::testing::InitGoogleTest(&argc, argv);
    int status = RUN_ALL_TESTS();
    std::error_code ec;
    // The error_code overload does not throw on a failed removal, so the test status is still what
    // the process returns.
    fs::remove_all(root, ec);
    return status;
}
