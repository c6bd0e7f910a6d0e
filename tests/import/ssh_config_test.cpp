/*
 * Checks how SSH config text becomes a list of hosts, how the file holding it is found and read,
 * and how the result looks as JSON. The parser tests work on strings alone, one table row per
 * rule. The preview tests write real files into a folder of their own and point HOME and
 * USERPROFILE at it, or away from it, before each call, since the lookup reads them then. Both
 * build their expected hosts with the same helper, which fills in the defaults.
 */
#include "import/ssh_config.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/json.hpp"
#include "import/ssh_config_json.hpp"

namespace zorva::import {
namespace {

using O = std::optional<std::string>;

// Builds an expected host from only what the config sets: `host("a", "", 2222)` means alias and
// hostname "a", port 2222, no user and no identity file.
SshConfigHost host(std::string alias, std::string hostname = "", std::uint16_t port = 22,
                   O user = {}, O identity = {}) {
    // Must come before the moves below, which leave `alias` with no dependable value to copy.
    if (hostname.empty()) hostname = alias;
    return {std::move(alias), std::move(hostname), port, std::move(user), std::move(identity)};
}

// One config text and the hosts it must give. The name becomes part of the test's name, so it must
// be unique in the table and hold only letters, digits and underscores.
struct ParseCase {
    const char* name;
    std::string text;
    std::vector<SshConfigHost> want;
};

class ParseTable : public ::testing::TestWithParam<ParseCase> {};

// Whole lists are compared, so a host too many or in the wrong order fails as well.
TEST_P(ParseTable, GivesTheHosts) {
    EXPECT_EQ(parse_ssh_config(GetParam().text), GetParam().want);
}

// A block is named by its first word that is neither a pattern nor a negation: "*.prod db" gives
// "db". Without such a word its settings are dropped, not applied to later hosts. The last valid
// value wins, so ports 2200 then 2201 give 2201, and 2222 then 0 keeps 2222; for IdentityFile the
// first wins. "022" is read as decimal 22, not octal 18. In the Unicode row "db" is a literal of
// its own, because d and b are hex digits and would be taken into the escape before them.
INSTANTIATE_TEST_SUITE_P(
    Configs, ParseTable,
    ::testing::Values(
        ParseCase{"empty", "", {}}, ParseCase{"only_comments", "# a\n\n   \n\t# b\n", {}},
        ParseCase{"first_word_wins", "Host web1 web2\n", {host("web1")}},
        ParseCase{"wildcards_skipped", "Host *.prod db\n", {host("db")}},
        ParseCase{"star_alone_ignores_block",
                  "Host *\n  HostName x\n  User u\n  Port 2\n  IdentityFile k\nHost a\n",
                  {host("a")}},
        ParseCase{"negation_alone", "Host !bastion\n  User u\n", {}},
        ParseCase{"question_mark", "Host web? db\n", {host("db")}},
        ParseCase{"empty_host_value", "Host\n  User u\nHost b\n", {host("b")}},
        ParseCase{"equals_joined", "Host=web\n", {host("web")}},
        ParseCase{"equals_spaced", "Host = web\n", {host("web")}},
        ParseCase{"upper_keyword", "HOST web\n  HOSTNAME 10.0.0.1\n", {host("web", "10.0.0.1")}},
        ParseCase{
            "tabs_and_equals", "Host\t=\t web\n\tUser\t= Ann \n", {host("web", "", 22, "Ann")}},
        ParseCase{"crlf", "Host a\r\n  Port 2222\r\n", {host("a", "", 2222)}},
        ParseCase{"all_fields",
                  "Host db\n  HostName db.example.org\n  Port 2200\n  User root\n"
                  "  IdentityFile ~/.ssh/id_ed25519\n",
                  {host("db", "db.example.org", 2200, "root", "~/.ssh/id_ed25519")}},
        ParseCase{"port_invalid_values_ignored",
                  "Host a\n Port 0\nHost b\n Port 70000\nHost c\n Port -22\n"
                  "Host d\n Port 22 # ssh\nHost e\n Port\nHost f\n Port +\nHost g\n Port 2x\n",
                  {host("a"), host("b"), host("c"), host("d"), host("e"), host("f"), host("g")}},
        ParseCase{
            "port_forms",
            "Host a\n Port +22\nHost b\n Port 022\nHost c\n Port 2200\n Port 2201\n"
            "Host d\n Port 65535\nHost e\n Port 2222\n Port 0\n",
            {host("a"), host("b"), host("c", "", 2201), host("d", "", 65535), host("e", "", 2222)}},
        ParseCase{"first_identity_last_user",
                  "Host a\n IdentityFile k1\n IdentityFile k2\n User u1\n User u2\n",
                  {host("a", "", 22, "u2", "k1")}},
        ParseCase{"last_hostname", "Host a\n HostName h1\n HostName h2\n", {host("a", "h2")}},
        ParseCase{"empty_value_keeps_earlier",
                  "Host a\n User u\n User\n HostName =\n",
                  {host("a", "", 22, "u")}},
        ParseCase{"before_first_host_ignored", "User root\nPort 2\nHost a\n", {host("a")}},
        ParseCase{"match_block_ignored",
                  "Host a\nMatch host b\n User m\n Port 3\nHost c\n User u\n",
                  {host("a"), host("c", "", 22, "u")}},
        ParseCase{"leading_equals_line_skipped", "Host a\n=User x\n", {host("a")}},
        ParseCase{"no_expansion_quotes_and_hash",
                  "Host a\n HostName \"%h.example\" # c\n IdentityFile $HOME/k\n",
                  {host("a", "\"%h.example\" # c", 22, {}, "$HOME/k")}},
        ParseCase{"include_not_followed", "Include other\nHost a\n Include more\n", {host("a")}},
        ParseCase{"duplicate_aliases_kept",
                  "Host a\n User x\nHost a\n",
                  {host("a", "", 22, "x"), host("a")}},
        ParseCase{"unicode_space_splits_words",
                  "Host \xC2\xA0"
                  "web\xE2\x80\x83"
                  "db\n",
                  {host("web")}},
        ParseCase{"value_case_kept_no_trailing_newline",
                  "host Web\n user AdMin",
                  {host("Web", "", 22, "AdMin")}}),
    [](const auto& info) { return std::string(info.param.name); });

// Sets or unsets environment variables for one test and puts them back afterwards.
class EnvGuard {
  public:
    // A null value unsets the variable, while "" leaves it set but empty; the lookup treats these
    // two differently.
    void set(const char* name, const char* value) {
        remember(name);
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~EnvGuard() {
        for (auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

  private:
    // Must run before the variable is changed. The value is copied because a later setenv may
    // invalidate the pointer from getenv, and an unset variable is kept apart from an empty one.
    void remember(const char* name) {
        const char* v = std::getenv(name);
        saved_.emplace_back(name, v ? O(v) : O());
    }
    std::vector<std::pair<std::string, O>> saved_;
};

class PreviewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test's name keep tests that run at the same time out of each
        // other's folders.
        dir_ = std::filesystem::temp_directory_path() /
               ("zorva-import-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_ / ".ssh");
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    // Binary mode writes the bytes as given. The temporary stream closes at the end of the
    // statement, so the file is complete before a preview opens it.
    void write(const std::filesystem::path& p, const std::string& text) {
        std::ofstream(p, std::ios::binary) << text;
    }
    std::filesystem::path dir_;
    EnvGuard env_;
};

TEST_F(PreviewTest, HomeThenUserProfileForBlankPaths) {
    write(dir_ / ".ssh" / "config", "Host a\n");
    env_.set("HOME", dir_.c_str());
    // This folder does not exist, so the calls below would fail if USERPROFILE were preferred to
    // HOME.
    env_.set("USERPROFILE", "/nonexistent");
    for (O p : {O(), O(""), O("   ")}) {
        auto r = ssh_config_preview(p);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->path, (dir_ / ".ssh" / "config").string());
        EXPECT_EQ(r->hosts, std::vector{host("a")});
    }
    // An unset HOME, unlike an empty one, makes the lookup go on to USERPROFILE.
    env_.set("HOME", nullptr);
    env_.set("USERPROFILE", dir_.c_str());
    auto r = ssh_config_preview(std::nullopt);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->path, (dir_ / ".ssh" / "config").string());
}

// With HOME set to "" the path becomes ".ssh/config", which is resolved against the current
// folder; hence the change of folder around the call.
TEST_F(PreviewTest, EmptyHomeIsRelativeAndUserProfileNotConsulted) {
    write(dir_ / ".ssh" / "config", "Host rel\n");
    auto old_cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    env_.set("HOME", "");
    env_.set("USERPROFILE", "/nonexistent");
    auto r = ssh_config_preview(std::nullopt);
    // Goes back before any ASSERT, which would return early and leave the process inside a folder
    // that TearDown removes.
    std::filesystem::current_path(old_cwd);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->path, ".ssh/config");
    EXPECT_EQ(r->hosts, std::vector{host("rel")});
}

TEST_F(PreviewTest, NoHomeVariable) {
    env_.set("HOME", nullptr);
    env_.set("USERPROFILE", nullptr);
    EXPECT_EQ(ssh_config_preview(std::nullopt).error(),
              "could not work out where your home directory is");
    // A given path needs no home folder.
    write(dir_ / "cfg", "Host x\n");
    EXPECT_TRUE(ssh_config_preview((dir_ / "cfg").string()));
}

// Only a path that is blank throughout falls back to the home folder; any other keeps its outer
// spaces.
TEST_F(PreviewTest, PathIsOpenedExactlyAsGiven) {
    write(dir_ / " spaced ", "Host s\n");
    auto spaced = (dir_ / " spaced ").string();
    auto r = ssh_config_preview(spaced);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->path, spaced);
    EXPECT_EQ(r->hosts, std::vector{host("s")});
    // The same name without its outer spaces is a different, missing file.
    auto bare = (dir_ / "spaced").string();
    EXPECT_EQ(ssh_config_preview(bare).error(),
              "could not read " + bare + ": No such file or directory");
}

TEST_F(PreviewTest, UnreadableFiles) {
    // A lone 0xE9 byte before a newline is not valid UTF-8, so the file is refused although its
    // bytes can be read.
    write(dir_ / "latin1", "Host caf\xE9\n");
    auto latin1 = (dir_ / "latin1").string();
    auto r = ssh_config_preview(latin1);
    ASSERT_FALSE(r);
    // Only the start of the text is fixed here; the reason after the colon may change.
    EXPECT_TRUE(r.error().starts_with("could not read " + latin1 + ": ")) << r.error();
    auto folder = dir_.string();
    EXPECT_EQ(ssh_config_preview(folder).error(), "could not read " + folder + ": Is a directory");
}

TEST_F(PreviewTest, OnlyRegularFilesOfABoundedSizeAreReadAndNothingBlocks) {
    auto fifo = (dir_ / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto big = (dir_ / "big").string();
    // One byte over the limit, the smallest size that must be refused.
    write(big, std::string(SSH_CONFIG_MAX_BYTES + 1, '#'));
    auto at_bound = (dir_ / "at_bound").string();
    // "Host b\n" is 7 bytes, so the file is exactly at the limit. The filler is one long comment
    // line and adds no host.
    write(at_bound, "Host b\n" + std::string(SSH_CONFIG_MAX_BYTES - 7, '#'));
    const std::string too_big =
        "the file is larger than " + std::to_string(SSH_CONFIG_MAX_BYTES) + " bytes";
    // The paths are std::string because two of them hold a NUL. Cut at that byte, the first would
    // name the existing `at_bound` file and be read without an error. The second, a single NUL,
    // does not count as blank, so it does not lead to the home folder. /dev/zero never reaches an
    // end, so it has to be refused by its type.
    struct Case {
        std::string path;
        std::string error;
    } cases[] = {
        {"/dev/zero", "could not read /dev/zero: not a regular file"},
        {fifo, "could not read " + fifo + ": not a regular file"},  // no writer: would block
        {big, "could not read " + big + ": " + too_big},
        {at_bound + std::string(1, '\0') + "x",
         "could not read the file: its path holds a NUL byte"},
        {std::string("\0", 1), "could not read the file: its path holds a NUL byte"},
    };
    for (const auto& c : cases) {
        auto r = ssh_config_preview(c.path);
        ASSERT_FALSE(r) << c.path;
        EXPECT_EQ(r.error(), c.error);
    }
    // The limit itself is still allowed.
    auto r = ssh_config_preview(at_bound);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->hosts, std::vector{host("b")});
}

// The JSON is compared as text, so the order of the keys counts. Each host lacks a different
// optional field, which shows that both are written as null and not left out.
TEST(PreviewJson, KeysInOrderAndNulls) {
    SshConfigPreview p{"/h/.ssh/config", {host("a", "h", 2222, "u"), host("b", "b", 22, {}, "k")}};
    EXPECT_EQ(dump_json(json_form(p)),
              R"({"path":"/h/.ssh/config","hosts":[)"
              R"({"alias":"a","hostname":"h","port":2222,"user":"u","identityFile":null},)"
              R"({"alias":"b","hostname":"b","port":22,"user":null,"identityFile":"k"}]})");
}

}  // namespace
}  // namespace zorva::import
