// The pure pieces of the remote pane: permission text, time text, display order, path joining,
// error texts, and the checks that answer before any session is looked up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sftp/commands/browse_commands.hpp"
#include "sftp/json_forms.hpp"
#include "sftp/listing.hpp"
#include "sftp/paths.hpp"

namespace zorva::sftp {
namespace {

TEST(BrowseValues, ModeToRwx) {
    struct Case {
        std::uint32_t mode;
        bool dir, link;
        const char* want;
    };
    const Case cases[] = {
        {0100755, false, false, "-rwxr-xr-x"},
        {04755, false, false, "-rwsr-xr-x"},
        {04644, false, false, "-rwSr--r--"},
        {01777, true, false, "drwxrwxrwt"},
        {01776, true, false, "drwxrwxrwT"},
        {02750, false, false, "-rwxr-s---"},
        {02740, false, false, "-rwxr-S---"},
        {0, false, false, "----------"},
        // A link and a folder by the flags (a link to a folder is a link), every other type by
        // the mode's own bits.
        {0120777, true, true, "lrwxrwxrwx"},
        {0040755, true, false, "drwxr-xr-x"},
        {0010644, false, false, "prw-r--r--"},
        {0140755, false, false, "srwxr-xr-x"},
        {0020620, false, false, "crw--w----"},
        {0060660, false, false, "brw-rw----"},
        {0100644, false, false, "-rw-r--r--"},
    };
    for (const auto& c : cases) EXPECT_EQ(mode_to_rwx(c.mode, c.dir, c.link), c.want) << c.mode;
}

TEST(BrowseValues, TimeAndOctalTexts) {
    EXPECT_EQ(format_mtime(std::nullopt), std::nullopt);
    EXPECT_EQ(format_mtime(0u), "1970-01-01T00:00:00Z");
    EXPECT_EQ(format_mtime(4294967295u), "2106-02-07T06:28:15Z");
    EXPECT_EQ(format_mtime(951827696u), "2000-02-29T12:34:56Z");  // a leap day
    EXPECT_EQ(format_mtime(1709251199u), "2024-02-29T23:59:59Z");
    EXPECT_EQ(octal_text(0100644), "0644");
    EXPECT_EQ(octal_text(0104755), "4755");
    EXPECT_EQ(octal_text(0), "0000");
}

std::vector<std::string> sorted_names(std::vector<std::pair<std::string, bool>> in) {
    std::vector<FileEntry> entries;
    for (auto& [name, dir] : in) {
        FileEntry e;
        e.name = name;
        e.is_dir = dir;
        entries.push_back(e);
    }
    sort_listing(entries);
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.name);
    return out;
}

TEST(BrowseValues, ListingOrder) {
    using V = std::vector<std::string>;
    EXPECT_EQ(sorted_names({{"b.txt", false}, {"sub", true}, {"A.txt", false}, {"Zeta", true}}),
              (V{"sub", "Zeta", "A.txt", "b.txt"}));
    // Equal under lower-casing keeps the order of delivery, both ways round.
    EXPECT_EQ(sorted_names({{"README", false}, {"readme", false}}), (V{"README", "readme"}));
    EXPECT_EQ(sorted_names({{"readme", false}, {"README", false}}), (V{"readme", "README"}));
    EXPECT_EQ(sorted_names({{"éclair", false}, {"Éclair", false}}), (V{"éclair", "Éclair"}));
    EXPECT_EQ(sorted_names({{"abc", false}, {"Ab", false}}), (V{"Ab", "abc"}));
    // ASCII names folded in place against lower-cased copies of the others, byte by byte.
    EXPECT_EQ(sorted_names({{"Éclair", false}, {"Zeta", false}, {"ab", false}, {"éa", false}}),
              (V{"ab", "Zeta", "éa", "Éclair"}));
    EXPECT_EQ(sorted_names({{"Z", false}, {"a", false}, {"_x", false}}), (V{"_x", "a", "Z"}));
    // Beyond Latin-1, and the same in any process locale (no Turkish dotless i).
    EXPECT_EQ(sorted_names({{"ΣΟΦΙΑ", false}, {"σοφια", false}, {"Alpha", false}}),
              (V{"Alpha", "ΣΟΦΙΑ", "σοφια"}));
    EXPECT_EQ(unicode_lower("IİΣ"), "ii\xCC\x87\xCF\x82");  // with the final-sigma rule

    FileEntry dir, file;
    dir.name = "z";
    dir.is_dir = true;
    file.name = "a";
    EXPECT_TRUE(compare_listing_entries(dir, file));
    EXPECT_FALSE(compare_listing_entries(file, dir));
    file.name = "Z";
    dir.is_dir = false;
    EXPECT_FALSE(compare_listing_entries(dir, file));
    EXPECT_FALSE(compare_listing_entries(file, dir));
}

// The compact listing's own JSON writer gives the very text of its FileEntry values: odd names
// (escapes, non-ASCII, a refused name), absent attributes, links and folders, both folder forms.
TEST(BrowseValues, CompactListingWritesTheSameJson) {
    using L = RemoteListing;
    struct Case {
        const char* name;
        std::uint8_t flags;
        std::uint64_t size;
        std::uint32_t mtime, permissions;
    };
    const std::uint8_t all = L::HAS_SIZE | L::HAS_MTIME | L::HAS_PERMISSIONS | L::PLAIN_NAME;
    const Case cases[] = {
        {"sub", L::IS_DIR | L::HAS_MTIME | L::HAS_PERMISSIONS | L::PLAIN_NAME, 0, 86400, 040755},
        {"to-dir", L::IS_DIR | L::IS_SYMLINK | L::HAS_MTIME | L::HAS_PERMISSIONS | L::PLAIN_NAME, 0,
         5, 0120777},
        {"plain.txt", all, 3, 4294967295u, 0100644},
        {"quote\"back\\slash", all, 18446744073709551615u, 0, 04755},
        {"tab\there\x01\x7f", all, 1, 1, 0},
        {"caf\xC3\xA9 \xE2\x80\xA8", all, 2, 2, 01777},
        {"x/y", L::HAS_SIZE, 7, 0, 0},
        {"bare", L::PLAIN_NAME, 0, 0, 0},
        {"pipe", all, 0, 3, 0010644},
        {"\x01\x02\x1f\"\\\b\f\n\r\t", all, 0, 3, 0100600},
    };
    for (const char* folder : {"/srv/", "/srv", ""}) {
        L listing;
        listing.folder = folder;
        for (const auto& c : cases) {
            L::Row r;
            r.name_at = static_cast<std::uint32_t>(listing.names.size());
            r.name_length = static_cast<std::uint32_t>(std::string_view(c.name).size());
            listing.names += c.name;
            r.flags = c.flags;
            r.size = c.size;
            r.mtime = c.mtime;
            r.permissions = c.permissions;
            listing.rows.push_back(r);
        }
        auto text = json_text(listing);
        EXPECT_EQ(text, zorva::json_text(listing.entries())) << folder;
        // Within the bound the listing is held to while it is read, with room to spare for the
        // envelope, which is then made in the same buffer.
        std::size_t bound = 2;
        for (const auto& r : listing.rows)
            bound += listing_entry_json_bound(json_escaped_size(folder), listing.name(r));
        EXPECT_LE(text.size(), bound) << folder;
        const char* buffer = text.data();
        const auto enveloped = envelope_value(std::move(text));
        EXPECT_EQ(enveloped.data(), buffer) << "the envelope was made in place";
        EXPECT_TRUE(enveloped.starts_with(R"({"ok":true,"value":[{"name":"sub",)"));
        EXPECT_EQ(listing.entries()[2].path, std::string(folder) == "/srv/"
                                                 ? "/srv/plain.txt"
                                                 : std::string(folder) + "/plain.txt");
        EXPECT_EQ(listing.entries()[6].path, std::string(folder) + "/x/y");
    }
    EXPECT_EQ(json_text(L{}), "[]");

    // The bound is the text of an entry with the largest numbers, less the comma a lone entry
    // goes without.
    L widest;
    widest.names = "n";
    widest.rows.push_back(L::Row{18446744073709551615u, 0, 1, 4294967295u, 4294967295u,
                                 L::HAS_SIZE | L::HAS_MTIME | L::HAS_PERMISSIONS});
    EXPECT_EQ(json_text(widest).size() + 1, 2 + listing_entry_json_bound(0, "n"));
    EXPECT_EQ(json_escaped_size("a\x01\"\n\x7f\xC3\xA9"), 1u + 6 + 2 + 2 + 1 + 2);
}

TEST(BrowseValues, JoiningRemotePaths) {
    struct Case {
        const char* folder;
        const char* name;
        const char* want;  // null: refused
    };
    const Case cases[] = {
        {"/home/ann", "a b.txt", "/home/ann/a b.txt"},
        {"/", "etc", "/etc"},
        {"", "x", "/x"},
        {"/srv/", "a", "/srv/a"},
        {"/d", "...", "/d/..."},
        {"/d", ".hidden", "/d/.hidden"},
        {"/d", "a\\b", "/d/a\\b"},
        {"/d", " x ", "/d/ x "},
        {"/d", "", nullptr},
        {"/d", ".", nullptr},
        {"/d", "..", nullptr},
        {"/d", "a/b", nullptr},
        {"/d", "/", nullptr},
    };
    for (const auto& c : cases) {
        auto got = join_child_name(c.folder, c.name);
        if (!c.want) {
            ASSERT_FALSE(got) << c.name;
            EXPECT_EQ(got.error().text(),
                      std::string("invalid path: `") + c.name + "` is not a valid file name");
        } else {
            ASSERT_TRUE(got) << c.name;
            EXPECT_EQ(*got, c.want);
        }
    }
    EXPECT_EQ(join_remote_path("/data", ""), "/data");
    EXPECT_EQ(join_remote_path("/data/", "x"), "/data/x");
    EXPECT_EQ(join_remote_path("/data", "a/b"), "/data/a/b");
    EXPECT_EQ(join_remote_path("", "x"), "/x");
}

TEST(BrowseValues, ErrorTextsAndUnknownSessions) {
    EXPECT_EQ(SftpError(SftpError::Sftp{"Timeout"}).text(), "sftp error: Timeout");
    EXPECT_EQ(SftpError::from_client(ClientError::status(2, "No such file")).text(),
              "sftp error: No such file: No such file");
    EXPECT_EQ(SftpError(SftpError::Ssh{ssh::SshError::AuthFailed{"ann"}}).text(),
              "authentication failed for user `ann`");
    EXPECT_EQ(ssh_client_text(ssh::SshError::Protocol{"channel refused"}), "channel refused");

    SftpSessions sessions;
    const std::string unknown = "unknown sftp session 42";
    EXPECT_EQ(sftp_set_cancel(sessions, 42, true).error(), unknown);
    EXPECT_EQ(sftp_list(sessions, 42, "/").error(), unknown);
    EXPECT_EQ(sftp_stat(sessions, 42, "/").error(), unknown);
    EXPECT_EQ(sftp_mkdir(sessions, 42, "/", "x").error(), unknown);
    EXPECT_EQ(sftp_rename(sessions, 42, "/", "a", "b").error(), unknown);
    EXPECT_EQ(sftp_chmod(sessions, 42, "/", 0644).error(), unknown);
    EXPECT_TRUE(sftp_close(sessions, 42));
    // The mode is checked before the session, and the text carries no prefix.
    EXPECT_EQ(sftp_chmod(sessions, 42, "/", 4096).error(),
              "0o10000 has bits outside 0o7777 (owner/group/other rwx plus setuid/setgid/sticky)");
    EXPECT_EQ(sftp_chmod(sessions, 42, "/", 0xFFFFFFFF).error().substr(0, 14), "0o37777777777 ");
    EXPECT_EQ(sftp_chmod(sessions, 42, "/", 07777).error(), unknown);
}

}  // namespace
}  // namespace zorva::sftp
