// The remote pane against the loopback sshd through the headless core, one request at a time:
// open a session, list and inspect a tree with folders, links and odd names, make, rename and
// change entries, close.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/json.hpp"
#include "headless_core_client.hpp"

namespace {

namespace fs = std::filesystem;
using zorva::Json;

using zorva::testing::env_or_empty;

// Gives each test a folder that the sshd's user, who may not be the user running the test, can
// enter. The core's data and the browsed tree lie side by side in it.
class SftpBrowse : public ::testing::Test {
  protected:
    void SetUp() override {
        // The macro returns from SetUp when it skips or fails, leaving dir_ empty. GoogleTest then
        // passes over the test body but still calls TearDown.
        ZORVA_NEED_SERVICES("loopback sshd", "ZORVA_SSHD_PORT");
        dir_ = zorva::testing::fresh_dir("zorva-sftp-it-");
        fs::create_directories(dir_ / "data");
        // Set explicitly because the umask may have removed the bits others need to pass through
        // this folder.
        fs::permissions(dir_, fs::perms(0755));
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload does not throw on a filesystem error, so cleanup trouble does
        // not fail the test; an empty dir_ is harmless too.
        fs::remove_all(dir_, ec);
    }
    fs::path dir_;
};

// A missing name records a failure without stopping the test, and the caller gets an empty object
// in place of the entry.
Json find(const Json& listing, const std::string& name) {
    for (const auto& e : listing)
        if (e["name"] == name) return e;
    ADD_FAILURE() << "no entry " << name;
    return Json::object();
}

TEST_F(SftpBrowse, OpenListChangeAndClose) {
    // The tree the sshd user browses: world-readable, with one writable folder.
    const fs::path tree = dir_ / "tree";
    fs::create_directories(tree / "sub");
    fs::create_directories(tree / "w");
    std::ofstream(tree / "notes.txt") << "hello";
    std::ofstream(tree / "sub" / "inner") << "x";
    // "caf\xE9" ends in a byte that is not valid UTF-8, and the backslash is an ordinary character
    // in a POSIX name; both must come through the listing.
    for (const char* name : {"README", "readme", "Éclair", " lead", "caf\xE9", "a\\b"})
        std::ofstream(tree / name) << "";
    // The targets are relative, so they resolve against the folder holding the link, and "nowhere"
    // resolves to nothing.
    fs::create_directory_symlink("sub", tree / "to-sub");
    fs::create_symlink("notes.txt", tree / "to-notes");
    fs::create_symlink("nowhere", tree / "dangling");
    // Modes are set after creation because the umask affects what creation gives. Only "w" is open
    // for others to write, so changes over SFTP happen there.
    fs::permissions(tree, fs::perms(0755));
    fs::permissions(tree / "sub", fs::perms(0755));
    fs::permissions(tree / "w", fs::perms(0777));
    fs::permissions(tree / "notes.txt", fs::perms(0644));
    ASSERT_EQ(chmod((tree / "README").c_str(), 04755), 0);

    zorva::testing::Core core(dir_ / "data");
    core.value("vault_setup", {{"masterPassword", "correct horse battery staple"}});
    auto vm = core.add_loopback_vm();
    const std::string user = env_or_empty("ZORVA_SSH_USER_BASH");
    auto cred = core.add_loopback_login(vm, "BASH");
    auto opened = core.value("sftp_open", {{"vmId", vm["id"]}, {"credentialId", cred["id"]}});
    ASSERT_TRUE(opened.is_object());
    const auto* pw = getpwnam(user.c_str());
    ASSERT_NE(pw, nullptr);
    // Compared with symbolic links in the home path resolved, since the core is expected to answer
    // the real path.
    EXPECT_EQ(opened["initialPath"], fs::canonical(pw->pw_dir).string());
    const auto sid = opened["sessionId"];
    auto vms = core.value("list_vms", {{"projectId", vm["project_id"]}});
    EXPECT_FALSE(vms[0]["last_connected_at"].is_null()) << "opening stamps the machine";

    // Listing, with a trailing slash on the folder.
    auto listing = core.value("sftp_list", {{"sessionId", sid}, {"path", tree.string() + "/"}});
    std::vector<std::string> names;
    for (const auto& e : listing) names.push_back(e["name"]);
    // README and readme compare equal and keep the server's order, whatever that is; "é"
    // lower-cases to a byte above every ASCII letter.
    ASSERT_EQ(names.size(), 12u) << listing.dump();
    // Indices 8 and 9 hold the README pair in either order; swapping when needed lets one expected
    // list serve both.
    if (names[8] == "readme") std::swap(names[8], names[9]);
    // Folders come first, and a link to a folder counts as one, so "to-sub" sorts between "sub"
    // and "w". Names then go by lower-cased text: the space of " lead" (0x20) precedes letters.
    // The invalid byte appears as U+FFFD, the bytes EF BF BD.
    EXPECT_EQ(names, (std::vector<std::string>{"sub", "to-sub", "w", " lead", "a\\b",
                                               "caf\xEF\xBF\xBD", "dangling", "notes.txt", "README",
                                               "readme", "to-notes", "Éclair"}))
        << listing.dump();
    auto to_sub = find(listing, "to-sub");
    EXPECT_EQ(to_sub["path"], (tree / "to-sub").string());
    // For a link that resolves, kind, size and time come from the target, while the mode string is
    // the link's own, hence the leading "l".
    EXPECT_TRUE(to_sub["isDir"].get<bool>());
    EXPECT_TRUE(to_sub["isSymlink"].get<bool>());
    EXPECT_TRUE(to_sub["size"].is_null());
    EXPECT_EQ(to_sub["rwx"].get<std::string>().substr(0, 1), "l");
    EXPECT_EQ(to_sub["modified"], find(listing, "sub")["modified"]);
    auto to_notes = find(listing, "to-notes");
    EXPECT_FALSE(to_notes["isDir"].get<bool>());
    // The 5 bytes of "hello" in notes.txt, not the length of the link's target text.
    EXPECT_EQ(to_notes["size"], 5);
    EXPECT_EQ(to_notes["rwx"], "lrwxrwxrwx");
    auto dangling = find(listing, "dangling");
    EXPECT_FALSE(dangling["isDir"].get<bool>());
    EXPECT_TRUE(dangling["isSymlink"].get<bool>());
    // With no target to follow, the size is the length of "nowhere", 7 characters.
    EXPECT_EQ(dangling["size"], 7) << "the link's own size";
    EXPECT_TRUE(find(listing, "sub")["size"].is_null());
    // Mode 04755: the setuid bit turns the owner's "x" into "s".
    EXPECT_EQ(find(listing, "README")["rwx"], "-rwsr-xr-x");

    // Details.
    auto root = core.value("sftp_stat", {{"sessionId", sid}, {"path", "/"}});
    // The root path has no last component to use as a name.
    EXPECT_EQ(root["name"], "");
    EXPECT_TRUE(root["isDir"].get<bool>());
    auto sub = core.value("sftp_stat", {{"sessionId", sid}, {"path", (tree / "sub").string()}});
    EXPECT_FALSE(sub["size"].is_null()) << "details keep a folder's size";
    auto notes =
        core.value("sftp_stat", {{"sessionId", sid}, {"path", (tree / "notes.txt").string()}});
    EXPECT_EQ(notes["name"], "notes.txt");
    EXPECT_EQ(notes["octal"], "0644");
    EXPECT_EQ(notes["size"], 5);
    // The details carry the owner's numeric id but no user name.
    EXPECT_TRUE(notes["user"].is_null());
    EXPECT_FALSE(notes["uid"].is_null());
    EXPECT_TRUE(notes["linkTarget"].is_null());
    auto readme =
        core.value("sftp_stat", {{"sessionId", sid}, {"path", (tree / "README").string()}});
    EXPECT_EQ(readme["octal"], "4755");
    auto link =
        core.value("sftp_stat", {{"sessionId", sid}, {"path", (tree / "dangling").string()}});
    // Details describe the link itself, so a dangling one still answers, with its target exactly
    // as stored.
    EXPECT_TRUE(link["isSymlink"].get<bool>());
    EXPECT_EQ(link["linkTarget"], "nowhere");
    EXPECT_EQ(core.error("sftp_stat", {{"sessionId", sid}, {"path", (tree / "gone").string()}}),
              "No such file: No such file");

    // Changes in the writable folder.
    const std::string w = (tree / "w").string();
    core.value("sftp_mkdir", {{"sessionId", sid}, {"dir", w}, {"name", " reports "}});
    // The sshd runs on this host, so results can be checked straight on the local filesystem.
    EXPECT_TRUE(fs::is_directory(tree / "w" / "reports"));
    // Names are trimmed before they are checked: three spaces become empty, which is what the
    // message shows between the backquotes.
    EXPECT_EQ(core.error("sftp_mkdir", {{"sessionId", sid}, {"dir", w}, {"name", "   "}}),
              "invalid path: `` is not a valid file name");
    EXPECT_EQ(core.error("sftp_mkdir", {{"sessionId", sid}, {"dir", w}, {"name", "reports"}}),
              "Failure: Failure");
    core.value("sftp_mkdir", {{"sessionId", sid}, {"dir", w}, {"name", "other"}});
    // Trimming the new name covers the no-break space U+00A0 as well as the tab, leaving "moved".
    core.value(
        "sftp_rename",
        {{"sessionId", sid}, {"dir", w}, {"oldName", "reports"}, {"newName", "\u00a0moved\t"}});
    EXPECT_TRUE(fs::is_directory(tree / "w" / "moved"));
    EXPECT_EQ(
        core.error("sftp_rename",
                   {{"sessionId", sid}, {"dir", w}, {"oldName", "moved"}, {"newName", "other"}}),
        "Failure: Failure")
        << "an existing name is never replaced";
    EXPECT_EQ(core.error("sftp_rename",
                         {{"sessionId", sid}, {"dir", w}, {"oldName", " moved"}, {"newName", "x"}}),
              "No such file: No such file")
        << "the old name is used as given";
    // A slash is refused in the new name, so a rename cannot move an entry into another folder.
    EXPECT_EQ(
        core.error("sftp_rename",
                   {{"sessionId", sid}, {"dir", w}, {"oldName", "moved"}, {"newName", "a/b"}}),
        "invalid path: `a/b` is not a valid file name");
    const std::string moved = (tree / "w" / "moved").string();
    core.value("sftp_chmod", {{"sessionId", sid}, {"path", moved}, {"mode", 0}});
    // With all twelve mode bits cleared, only the directory type bit, octal 040000, remains in the
    // full value. Reading it needs access to the parent, not to the folder itself.
    EXPECT_EQ(core.value("sftp_stat", {{"sessionId", sid}, {"path", moved}})["permissions"],
              040000);
    core.value("sftp_chmod", {{"sessionId", sid}, {"path", moved}, {"mode", 07777}});
    EXPECT_EQ(core.value("sftp_stat", {{"sessionId", sid}, {"path", moved}})["octal"], "7777");
    // 4096 is octal 10000, one past the largest accepted mode, 07777 (4095).
    EXPECT_EQ(core.error("sftp_chmod", {{"sessionId", sid}, {"path", moved}, {"mode", 4096}}),
              "0o10000 has bits outside 0o7777 (owner/group/other rwx plus setuid/setgid/sticky)");
    core.value("sftp_chmod", {{"sessionId", sid}, {"path", moved}, {"mode", 0755}});

    // Close: null, then the id is unknown; closing again is still null.
    EXPECT_TRUE(core.value("sftp_close", {{"sessionId", sid}}).is_null());
    EXPECT_EQ(core.error("sftp_list", {{"sessionId", sid}, {"path", "/"}}),
              "unknown sftp session " + sid.dump());
    EXPECT_TRUE(core.value("sftp_close", {{"sessionId", sid}}).is_null());
}

TEST_F(SftpBrowse, OpenFailuresRegisterNothing) {
    zorva::testing::Core core(dir_ / "data");
    core.value("vault_setup", {{"masterPassword", "correct horse battery staple"}});
    auto vm = core.add_loopback_vm();
    // Storing a wrong password succeeds; the mistake shows only when a session is opened with it.
    auto cred = core.add_loopback_login(vm, "BASH", "wrong password");
    EXPECT_EQ(core.error("sftp_open", {{"vmId", vm["id"]}, {"credentialId", cred["id"]}}),
              "authentication failed for user `" + env_or_empty("ZORVA_SSH_USER_BASH") + "`");
    // Only one machine was created in this fresh store, so 999 matches none.
    EXPECT_EQ(core.error("sftp_open", {{"vmId", 999}, {"credentialId", cred["id"]}}),
              "not found: vm 999");
    // No session was registered by the failures: the first id ever issued is unknown.
    EXPECT_EQ(core.error("sftp_set_cancel", {{"sessionId", 1}, {"cancelled", true}}),
              "unknown sftp session 1");
}

}  // namespace
