// Sessions on a scripted server and on OpenSSH's sftp-server through the byte-stream seam:
// start-up, the registry, the cancel flag and close, the pool of transfer channels, and
// listings of folders that no well-behaved server would send.
#include "sftp/session.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "fake_server.hpp"
#include "sftp/commands/browse_commands.hpp"
#include "sftp/listing.hpp"
#include "sftp/protocol/fd_stream.hpp"

namespace zorva::sftp {
namespace {

using namespace std::chrono_literals;
using testing::after_version;
using testing::Bytes;
using testing::FakeServer;
using testing::Request;

// Two seconds leaves a scripted server ample time to answer, and a request that never gets its
// answer still ends as a time-out. The tests that expect a time-out build their own set, with one
// of the three values cut to 300ms.
constexpr SessionTimeouts SHORT{2000ms, 2000ms, 2000ms};

// An opener that hands out the server's one stream, then refuses.
StreamOpener once(FakeServer& server) {
    // The lambda is mutable because `used` lives inside it and changes on the first call. `server`
    // is held by reference, so it has to outlive whatever keeps the opener.
    return [&server, used = false]() mutable -> SftpResult<std::unique_ptr<ByteStream>> {
        if (used) return std::unexpected(SftpError::Start{"no more channels"});
        used = true;
        return server.client_stream();
    };
}

// `calls` may be null. When given, the counter has to outlive the opener, which keeps only the
// pointer.
StreamOpener refusing(std::string text, std::atomic<int>* calls = nullptr) {
    return [text, calls]() -> SftpResult<std::unique_ptr<ByteStream>> {
        // Counted before the refusal is returned, so failed attempts are included.
        if (calls) ++*calls;
        return std::unexpected(SftpError::Start{text});
    };
}

// Each case starts a session on a server that differs only in how it answers the question for ".",
// or answers nothing at all.
TEST(SessionTest, StartAnswersTheLoginFolderOrOneText) {
    // The parameter is a plain function pointer, so the table's lambdas must capture nothing.
    // Requests other than a realpath of "." get no answer, so a start that needed more than that
    // would time out.
    auto realpath_answer = [](Bytes (*answer)(std::uint32_t)) {
        return after_version({}, [answer](FakeServer& s, const Request& r) {
            if (r.type == FXP_REALPATH && r.first_string() == ".") s.send(answer(r.id));
        });
    };
    struct Case {
        const char* what;
        FakeServer::Handler server;
        const char* want;  // the login folder, or the failure text
        bool ok;
    };
    const Case cases[] = {
        {"home",
         realpath_answer([](std::uint32_t id) { return FakeServer::names(id, {"/home/ann"}); }),
         "/home/ann", true},
        {"no names", realpath_answer([](std::uint32_t id) { return FakeServer::names(id, {}); }),
         "no file", false},
        {"refused",
         realpath_answer([](std::uint32_t id) { return FakeServer::status(id, 3, "nope"); }),
         "Permission denied: nope", false},
        {"silent", [](FakeServer&, const Request&) {}, "Timeout", false},
    };
    for (const auto& c : cases) {
        FakeServer server(c.server);
        // Only the first limit is short, which ends the silent case after 300ms instead of two
        // seconds.
        auto started = start_session({}, once(server), {300ms, 2000ms, 2000ms});
        if (c.ok) {
            ASSERT_TRUE(started) << c.what << ": " << started.error().text();
            EXPECT_EQ(started->initial_path, c.want);
            // The start ran under 300ms, so reading 2000ms here shows that the browser does not
            // keep the start's limit.
            EXPECT_EQ(started->entry->browser->timeout(), 2000ms) << "the browsing time-out";
            EXPECT_FALSE(started->entry->cancel.load());
        } else {
            ASSERT_FALSE(started) << c.what;
            EXPECT_EQ(started.error().text(), c.want) << c.what;
        }
    }
    // A channel that cannot be opened answers the SSH client's own text.
    auto refused = start_session({}, refusing("channel open refused"));
    ASSERT_FALSE(refused);
    // The text comes back bare, unlike a failed checkout_transfer_channel, which puts "sftp error:
    // " in front of it.
    EXPECT_EQ(refused.error().text(), "channel open refused");
}

// A registered session on a server that answers "." and then whatever `rest` says.
StartedSession started_on(FakeServer& server) {
    auto started = start_session({}, once(server), SHORT);
    // EXPECT rather than ASSERT: gtest's fatal assertions return without a value, so they do not
    // compile in a function that returns one.
    EXPECT_TRUE(started) << started.error().text();
    return std::move(*started);
}

// The realpath of "." is answered here and never reaches `rest`; every other request goes to it.
// With a null `rest` those requests stay unanswered, so a test that passes nullptr must not wait
// for a reply to one.
FakeServer::Handler home_then(FakeServer::Handler rest) {
    return after_version({}, [rest](FakeServer& s, const Request& r) {
        if (r.type == FXP_REALPATH && r.first_string() == ".")
            s.send(FakeServer::names(r.id, {"/home/ann"}));
        else if (rest)
            rest(s, r);
    });
}

TEST(SessionTest, RegistryCancelFlagAndClose) {
    FakeServer first(home_then(nullptr)), second(home_then(nullptr));
    SftpSessions sessions;
    auto a = register_session(sessions, started_on(first));
    auto b = register_session(sessions, started_on(second));
    // Ids count up from 1 within one registry; the calls below rely on that and use the literal
    // ids.
    EXPECT_EQ(a.session_id, 1u);
    EXPECT_EQ(b.session_id, 2u);
    EXPECT_EQ(a.initial_path, "/home/ann");

    ASSERT_TRUE(sftp_set_cancel(sessions, 1, true));
    // The share found here gives direct access to the entry's flag and later plays the part of a
    // running task that outlasts the close.
    auto share = sessions.find(1);
    ASSERT_TRUE(share);
    EXPECT_TRUE((*share)->cancel.load());
    ASSERT_TRUE(sftp_set_cancel(sessions, 1, false));
    EXPECT_FALSE((*share)->cancel.load());

    // Closing while a task still holds its share: the id is gone at once, the task sees the
    // flag at its next check, and the entry lives on until the task lets go.
    std::weak_ptr<SftpSessionEntry> watch = *share;
    ASSERT_TRUE(sftp_close(sessions, 1));
    EXPECT_EQ(sftp_list(sessions, 1, "/").error(), "unknown sftp session 1");
    EXPECT_EQ(sftp_set_cancel(sessions, 1, false).error(), "unknown sftp session 1");
    EXPECT_TRUE((*share)->cancel.load());
    // The entry still exists, but closing the session also closed its client, so a task that goes
    // on using it gets an error at once instead of waiting for the server.
    EXPECT_EQ((*share)->browser->stat("/x").error().text(), "I/O: the client was closed");
    // The registry dropped its own share in sftp_close, so this is the last one. If the weak
    // pointer did not expire now, something else would still be keeping the entry alive.
    share->reset();
    EXPECT_TRUE(watch.expired());
    // The other session is untouched; closing twice is still fine.
    EXPECT_TRUE(sessions.find(2));
    // Closing an id that is already gone succeeds, while listing it or setting its flag reports an
    // unknown session.
    EXPECT_TRUE(sftp_close(sessions, 1));
    FakeServer third(home_then(nullptr));
    // Id 1 is free by now, yet the new session gets 3. A late call that still carries the old id
    // therefore cannot reach someone else's session.
    EXPECT_EQ(register_session(sessions, started_on(third)).session_id, 3u) << "ids are not reused";
}

TEST(SessionTest, PoolKeepsFourNewestFirst) {
    std::atomic<int> opened{0};
    // The opener only refuses, so a channel handed out by this entry can only have come from the
    // pool. No browser is needed for that.
    SftpSessionEntry entry(nullptr, {}, refusing("no channel", &opened), SHORT);
    // The read size serves as a label to tell the channels apart; these channels have no client
    // and are never used for a transfer.
    auto marked = [](std::uint64_t n) {
        TransferChannel c;
        c.read_size = n;
        return c;
    };
    // Checking in nothing is allowed and leaves the pool as it was.
    checkin_transfer_channel(entry, std::nullopt);
    EXPECT_TRUE(entry.idle_channels.empty());
    // Channels 1 to 4 fill the pool. The fifth finds it full and is itself dropped; no older
    // channel makes way for it.
    for (std::uint64_t n = 1; n <= 5; ++n) checkin_transfer_channel(entry, marked(n));
    ASSERT_EQ(entry.idle_channels.size(), 4u) << "the fifth is dropped";
    // Last in, first out: 4 and 3 leave, and 1 and 2 stay behind.
    for (std::uint64_t want : {4, 3}) {
        auto c = checkout_transfer_channel(entry);
        ASSERT_TRUE(c);
        EXPECT_EQ(c->read_size, want);
    }
    // The pool now holds 1, 2 and 9, so it empties as 9, 2, 1.
    checkin_transfer_channel(entry, marked(9));
    for (std::uint64_t want : {9, 2, 1})
        EXPECT_EQ(checkout_transfer_channel(entry)->read_size, want);
    EXPECT_EQ(opened.load(), 0) << "pooled channels need no new channel";
    // An empty pool opens a channel; its failure carries the prefix.
    auto none = checkout_transfer_channel(entry);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().text(), "sftp error: no channel");
    // One attempt only: a refused channel is not tried again within the same checkout.
    EXPECT_EQ(opened.load(), 1);
}

TEST(SessionTest, CheckoutStartsANewChannelWithTheServersLimits) {
    // Every request after the version exchange gets the limits answer. Only the packet limit is
    // set; the zeros name no limit for reads or writes, so both sizes have to be derived from the
    // packet size.
    auto limited = [](std::uint64_t packet) {
        return after_version({{"limits@openssh.com", "1"}, {"posix-rename@openssh.com", "1"}},
                             [packet](FakeServer& s, const Request& r) {
                                 s.send(FakeServer::limits(r.id, packet, 0, 0, 0));
                             });
    };
    {
        FakeServer server(limited(32768));
        SftpSessionEntry entry(nullptr, {}, once(server), SHORT);
        auto channel = checkout_transfer_channel(entry);
        ASSERT_TRUE(channel) << channel.error().text();
        // 1024 bytes of the packet are kept back for what surrounds the data: 32768 - 1024 =
        // 31744.
        EXPECT_EQ(channel->read_size, 31744u);
        EXPECT_EQ(channel->write_size, 31744u);
        EXPECT_TRUE(channel->posix_rename);
        EXPECT_EQ(channel->client->timeout(), 2000ms);
    }
    {
        // 1000 is less than the 1024 bytes kept back. The result has to stop at 0 and not wrap
        // around to a huge unsigned size, and a size of 0 refuses the channel.
        FakeServer server(limited(1000));
        SftpSessionEntry entry(nullptr, {}, once(server), SHORT);
        auto channel = checkout_transfer_channel(entry);
        ASSERT_FALSE(channel);
        EXPECT_EQ(channel.error().text(),
                  "sftp error: this server limits SFTP requests to 0 bytes for reads and 0 for "
                  "writes, too small to transfer files with");
    }
    {
        // This server does not even answer the version request. Here the third limit is the short
        // one, where the start test shortens the first.
        FakeServer server([](FakeServer&, const Request&) {});
        SftpSessionEntry entry(nullptr, {}, once(server), {2000ms, 2000ms, 300ms});
        EXPECT_EQ(checkout_transfer_channel(entry).error().text(), "sftp error: Timeout");
    }
}

// A name answer whose entries carry attributes.
Bytes names_with(std::uint32_t id, const std::vector<std::pair<std::string, FileAttributes>>& e) {
    // The count comes first, then for each entry its name, its long name and its attributes. The
    // name is sent for both, so the long name carries no information of its own.
    PacketBuilder b(FXP_NAME, id);
    b.u32(static_cast<std::uint32_t>(e.size()));
    for (const auto& [name, attrs] : e) b.string(name).string(name).attrs(attrs);
    return std::move(b).finish();
}

// `p` is the whole octal mode, type bits included: 040755 is a folder, 0100644 a regular file and
// 0120777 a symbolic link.
FileAttributes perms(std::uint32_t p, std::optional<std::uint64_t> size = 7,
                     std::uint32_t mtime = 0) {
    FileAttributes a;
    a.permissions = p;
    a.size = size;
    // Version 3 of the protocol sends both times under a single flag, so they are set together.
    a.atime = mtime;
    a.mtime = mtime;
    return a;
}

// A folder "/d" served in two batches, with hostile and odd entries, and links whose targets the
// server answers for (or not).
FakeServer::Handler odd_folder(std::uint32_t close_status) {
    // The handler's copies share this counter, and it counts reads over the server's whole life,
    // not per open handle. The folder can therefore be listed once; a second listing would go
    // straight to the end.
    auto batch = std::make_shared<int>(0);
    return home_then([batch, close_status](FakeServer& s, const Request& r) {
        switch (r.type) {
            case FXP_OPENDIR:
                // Only the exact path with its trailing slash opens, so the listing has to send
                // the path as the caller gave it.
                if (r.first_string() == "/d/")
                    s.send(FakeServer::handle(r.id, "h"));
                else
                    s.send(FakeServer::status(r.id, 2, "No such file"));
                break;
            case FXP_READDIR:
                // The increment happens in this test, so the second read compares 1 with 0 here,
                // leaves the counter at 2 and matches the branch below. The third read gets the
                // end of the file.
                if ((*batch)++ == 0)
                    s.send(names_with(r.id, {{".", perms(040755)},
                                             {"..", perms(040755)},
                                             {std::string("evil\0name", 9), perms(0100644)},
                                             {"b", perms(0100644, 3, 86400)},
                                             {"caf\xE9", perms(0100600)}}));
                else if (*batch == 2)
                    s.send(names_with(r.id, {{"to-dir", perms(0120777, 9)},
                                             {"dangling", perms(0120777, 8, 5)},
                                             {"A", perms(040700, 4096)},
                                             {"x/y", FileAttributes{}}}));
                else
                    s.send(FakeServer::status(r.id, 1, "End of file"));
                break;
            // Only "to-dir" has a target. The failure for "dangling" must not fail the listing;
            // that entry falls back to the link's own attributes.
            case FXP_STAT:
                if (r.first_string() == "/d/to-dir")
                    s.send(FakeServer::attrs(r.id, perms(040755, 4096, 86400 * 2)));
                else
                    s.send(FakeServer::status(r.id, 2, "No such file"));
                break;
            case FXP_CLOSE:
                // Status 0 is success; a failing value lets a test break the close after all
                // entries have arrived.
                s.send(FakeServer::status(r.id, close_status, "closing failed"));
                break;
        }
    });
}

TEST(SessionTest, ListingOfAnOddFolder) {
    FakeServer server(odd_folder(0));
    auto started = started_on(server);
    SftpSessions sessions;
    auto id = register_session(sessions, std::move(started)).session_id;
    auto answered = sftp_list(sessions, id, "/d/");
    ASSERT_TRUE(answered) << answered.error();
    auto listed = std::optional(answered->entries());
    // "." and ".." are left out, so is the entry whose name holds NUL; the rest still lists.
    std::vector<std::string> names, paths;
    for (const auto& e : *listed) {
        names.push_back(e.name);
        paths.push_back(e.path);
    }
    // Folders come first, and a link to a folder counts as one, which puts "to-dir" ahead of "b".
    // The byte E9 alone is not valid UTF-8 and is shown as U+FFFD.
    EXPECT_EQ(names,
              (std::vector<std::string>{"A", "to-dir", "b", "caf\xEF\xBF\xBD", "dangling", "x/y"}));
    // The slash that ends "/d/" is not doubled for an ordinary name.
    EXPECT_EQ(paths[0], "/d/A");
    EXPECT_EQ(paths[5], "/d//x/y") << "a refused name is joined as it is";
    const auto& folder = (*listed)[0];
    // The server did send a size for this folder, 4096.
    EXPECT_EQ(folder.size, std::nullopt) << "folders never show a size";
    EXPECT_EQ(folder.rwx, "drwx------");
    const auto& link = (*listed)[1];
    EXPECT_TRUE(link.is_dir);
    EXPECT_TRUE(link.is_symlink);
    // Neither the link's own size of 9 nor the target's 4096 is shown, because the entry counts as
    // a folder.
    EXPECT_EQ(link.size, std::nullopt);
    EXPECT_EQ(link.modified, "1970-01-03T00:00:00Z") << "the target's time";
    EXPECT_EQ(link.permissions, 0120777u) << "the link's own permissions";
    EXPECT_EQ(link.rwx, "lrwxrwxrwx");
    const auto& dangling = (*listed)[4];
    EXPECT_FALSE(dangling.is_dir);
    EXPECT_TRUE(dangling.is_symlink);
    // Size and time are the link's own, 8 bytes and 5 seconds after 1970 began, since the stat of
    // its target failed.
    EXPECT_EQ(dangling.size, 8u);
    EXPECT_EQ(dangling.modified, "1970-01-01T00:00:05Z");
    const auto& plain = (*listed)[2];
    EXPECT_EQ(plain.size, 3u);
    EXPECT_EQ(plain.modified, "1970-01-02T00:00:00Z");
    EXPECT_EQ(plain.rwx, "-rw-r--r--");
    const auto& bare = (*listed)[5];
    // This entry was sent without attributes; what the server leaves out stays empty and is not
    // filled with zeros.
    EXPECT_EQ(bare.permissions, std::nullopt);
    EXPECT_EQ(bare.rwx, std::nullopt);
    EXPECT_EQ(bare.modified, std::nullopt);

    // The client's text alone, without a prefix.
    EXPECT_EQ(sftp_list(sessions, id, "/missing").error(), "No such file: No such file");
}

TEST(SessionTest, ManyLinksEachGetTheirOwnTarget) {
    // More links than stat requests kept in flight, in batches of 100; each target's size names
    // its link, so an answer given to the wrong entry shows.
    constexpr int LINKS = static_cast<int>(LINK_STATS_IN_FLIGHT) + 300;
    auto sent = std::make_shared<int>(0);
    FakeServer server(home_then([sent](FakeServer& s, const Request& r) {
        if (r.type == FXP_OPENDIR) s.send(FakeServer::handle(r.id, "h"));
        if (r.type == FXP_CLOSE) s.send(FakeServer::status(r.id, 0, ""));
        if (r.type == FXP_READDIR) {
            std::vector<std::pair<std::string, FileAttributes>> batch;
            // Stops at 100 entries or when the links run out, so the last batch may be shorter.
            // The read after it finds nothing left and answers the end of the file.
            for (; *sent < LINKS && batch.size() < 100; ++*sent)
                batch.push_back({"l" + std::to_string(*sent), perms(0120777, 1)});
            s.send(batch.empty() ? FakeServer::status(r.id, 1, "End of file")
                                 : names_with(r.id, batch));
        }
        if (r.type == FXP_STAT) {
            // Strips "/d/l" and keeps the number: "/d/l17" gives 17, and so a size of 1017.
            auto n = std::stoull(r.first_string().substr(std::string("/d/l").size()));
            s.send(FakeServer::attrs(r.id, perms(0100644, 1000 + n)));
        }
    }));
    SftpSessions sessions;
    auto id = register_session(sessions, started_on(server)).session_id;
    auto listed = sftp_list(sessions, id, "/d");
    ASSERT_TRUE(listed) << listed.error();
    // Checked first, because the loop below would not notice entries that are missing.
    ASSERT_EQ(listed->size(), static_cast<std::size_t>(LINKS));
    // The link itself was sent with size 1, so an entry whose target was never asked for fails
    // here as well as one given another link's answer.
    for (const auto& e : listed->entries())
        ASSERT_EQ(e.size, 1000 + std::stoull(e.name.substr(1))) << e.name;
}

TEST(SessionTest, AFailedCloseFailsTheWholeListing) {
    // Status 4 is the protocol's general failure. Every read succeeds and only the close fails,
    // yet no entries are returned.
    FakeServer server(odd_folder(4));
    SftpSessions sessions;
    auto id = register_session(sessions, started_on(server)).session_id;
    EXPECT_EQ(sftp_list(sessions, id, "/d/").error(), "Failure: closing failed");
}

TEST(SessionTest, AServerThatHangsUpFailsTheRequestsAtOnce) {
    // The login folder is answered before this handler is asked, so the session starts normally
    // and the first request after that loses the channel.
    FakeServer server(home_then([](FakeServer& s, const Request&) { s.hang_up(); }));
    SftpSessions sessions;
    auto id = register_session(sessions, started_on(server)).session_id;
    EXPECT_EQ(sftp_stat(sessions, id, "/x").error(), "I/O: the server closed the channel");
    // The stat lost its channel while waiting; this request is made when the channel is already
    // gone and must give the same text, not a time-out.
    EXPECT_EQ(sftp_mkdir(sessions, id, "/", "y").error(), "I/O: the server closed the channel");
}

constexpr const char* SFTP_SERVER = "/usr/lib/openssh/sftp-server";

TEST(SessionTest, TransferChannelsFromARealServer) {
    if (!std::filesystem::exists(SFTP_SERVER)) GTEST_SKIP() << SFTP_SERVER << " is not installed";
    // Declared before the session because the opener refers to it and the entry keeps using the
    // opener for new channels.
    std::atomic<int> opened{0};
    StreamOpener opener = [&]() -> SftpResult<std::unique_ptr<ByteStream>> {
        ++opened;
        // "-d /" sets the server's starting folder, so the login folder does not depend on where
        // the test is run.
        auto s = spawn_process_stream({SFTP_SERVER, "-d", "/"});
        if (!s) return std::unexpected(SftpError::Start{s.error()});
        return std::unique_ptr<ByteStream>(std::move(*s));
    };
    auto started = start_session({}, opener);
    ASSERT_TRUE(started) << started.error().text();
    EXPECT_EQ(started->initial_path, "/");
    auto& entry = *started->entry;
    auto channel = checkout_transfer_channel(entry);
    ASSERT_TRUE(channel) << channel.error().text();
    // The same rule as on the scripted server, with OpenSSH's packet limit of 256 KiB: 262144 -
    // 1024 = 261120.
    EXPECT_EQ(channel->read_size, 261120u);
    EXPECT_EQ(channel->write_size, 261120u);
    EXPECT_TRUE(channel->posix_rename);
    EXPECT_EQ(channel->client->answer_room(), entry.browser->answer_room())
        << "the answers a session holds are bounded together";
    // Noted before the channel is moved into the pool, where the client stays alive. The pointer
    // serves only for the comparison below.
    auto* client = channel->client.get();
    checkin_transfer_channel(entry, std::move(*channel));
    auto again = checkout_transfer_channel(entry);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->client.get(), client) << "the pooled channel is reused";
    // A real request shows that the channel still works after its time in the pool.
    EXPECT_TRUE(again->client->stat("/"));
    // One channel for the browser and one for the first checkout; the second checkout opened none.
    EXPECT_EQ(opened.load(), 2);
}

}  // namespace
}  // namespace zorva::sftp
