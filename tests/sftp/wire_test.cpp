// Pure parts of the SFTP client: failure texts and retry classes, request-size negotiation,
// and decoding of hostile answers.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fake_server.hpp"
#include "sftp/protocol/client_error.hpp"
#include "sftp/protocol/codec.hpp"
#include "sftp/protocol/limits.hpp"

namespace zorva::sftp {
namespace {

using testing::Bytes;
using testing::FakeServer;

// Retryable rows are those a fresh connection could cure: statuses 6 and 7, I/O, timeout,
// unexpected packet and protocol errors. Every other status in the table and an exceeded limit
// stay final. Code 9 has no name of its own, so its number goes into the text: "Status 9: odd".
TEST(ClientErrorTest, TextsAndRetryClasses) {
    struct Case {
        ClientError error;
        std::string text;
        bool retryable;
    };
    const Case cases[] = {
        {ClientError::status(1, "End of file"), "Eof: End of file", false},
        {ClientError::status(2, "No such file"), "No such file: No such file", false},
        {ClientError::status(3, "Permission denied"), "Permission denied: Permission denied",
         false},
        {ClientError::status(4, "Failure"), "Failure: Failure", false},
        {ClientError::status(5, "x"), "Bad message: x", false},
        {ClientError::status(6, "x"), "No connection: x", true},
        {ClientError::status(7, "x"), "Connection lost: x", true},
        {ClientError::status(8, "x"), "Operation unsupported: x", false},
        {ClientError::status(9, "odd"), "Status 9: odd", false},
        {ClientError::io("broken pipe"), "I/O: broken pipe", true},
        {ClientError::timeout(), "Timeout", true},
        {ClientError::limit_exceeded("read limit reached"), "Limit exceeded: read limit reached",
         false},
        {ClientError::unexpected_packet(), "Unexpected packet", true},
        {ClientError::protocol("no file"), "no file", true},
    };
    // The texts must match to the letter: most are a class name, a colon and the detail, while a
    // timeout has no detail and a protocol error is its detail alone.
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.text(), c.text);
        EXPECT_EQ(c.error.retryable(), c.retryable) << c.text;
    }
    // Code 0 is no failure, so it has no row above and its name is checked by itself.
    EXPECT_EQ(status_name(0), "Ok");
}

// A zero limit means none was stated, and no limits at all gives the same 261120 for both
// directions. A stated packet limit loses 1024 bytes first, so 32768 leaves 31744. Each direction
// then takes the smallest of 261120, that remainder and its own limit: with {20000, 30000, 10000,
// 0} reads get 18976 and writes 10000.
TEST(RequestSizesTest, LimitsArithmetic) {
    const std::string refusal =
        "this server limits SFTP requests to {} bytes for reads and {} for writes, too small to "
        "transfer files with";
    // The second search finds the second placeholder only because the first is already replaced,
    // so the read size must go in before the write size.
    auto refused = [&](std::uint64_t r, std::uint64_t w) {
        std::string text = refusal;
        text.replace(text.find("{}"), 2, std::to_string(r));
        text.replace(text.find("{}"), 2, std::to_string(w));
        return text;
    };
    struct Case {
        std::optional<ServerLimits> limits;
        RequestSizes sizes;
        std::string error;
    };
    // 4096 is the smallest size accepted and 4095 is refused, even when only one direction falls
    // short. Packet limits of 1024 and 100 must both come out as 0: a plain unsigned subtraction
    // of 1024 from 100 would wrap to a huge size and be accepted. That 0 is a real size and must
    // not be read as "no limit" again.
    const Case cases[] = {
        {std::nullopt, {261120, 261120}, ""},
        {ServerLimits{0, 0, 0, 0}, {261120, 261120}, ""},
        {ServerLimits{32768, 0, 0, 0}, {31744, 31744}, ""},
        {ServerLimits{1024, 0, 0, 0}, {}, refused(0, 0)},
        {ServerLimits{100, 0, 0, 0}, {}, refused(0, 0)},
        {ServerLimits{0, 4095, 0, 0}, {}, refused(4095, 261120)},
        {ServerLimits{0, 0, 4095, 0}, {}, refused(261120, 4095)},
        {ServerLimits{0, 4096, 0, 0}, {4096, 261120}, ""},
        {ServerLimits{0, 300000, 0, 0}, {261120, 261120}, ""},
        {ServerLimits{0, 261120, 0, 0}, {261120, 261120}, ""},
        {ServerLimits{0, 261119, 100000, 0}, {261119, 100000}, ""},
        {ServerLimits{262144, 261120, 261120, 1024}, {261120, 261120}, ""},  // OpenSSH
        {ServerLimits{20000, 30000, 10000, 0}, {18976, 10000}, ""},
    };
    for (const auto& c : cases) {
        auto got = negotiate_request_sizes(c.limits);
        // An empty error marks a row that must succeed. In the refused rows the sizes are left
        // empty and never compared.
        if (c.error.empty()) {
            ASSERT_TRUE(got) << got.error().text();
            EXPECT_EQ(*got, c.sizes);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().text(), c.error);
        }
    }
}

// The answer is four 64-bit numbers, 32 bytes in all, so 31 bytes must give nothing rather than a
// partly filled result. The last value needs 40 bits and would be cut by a decoder that keeps only
// 32.
TEST(RequestSizesTest, DecodesLimitsAnswer) {
    Bytes data;
    // The highest byte goes first, as SFTP numbers travel: 262144 is 0x40000 and becomes 00 00 00
    // 00 00 04 00 00.
    for (std::uint64_t v : {262144ull, 261120ull, 100ull, 0xFFFFFFFFFFull})
        for (int shift = 56; shift >= 0; shift -= 8)
            data.push_back(static_cast<std::byte>((v >> shift) & 0xff));
    EXPECT_EQ(decode_server_limits(data), (ServerLimits{262144, 261120, 100, 0xFFFFFFFFFFull}));
    EXPECT_EQ(decode_server_limits(std::span(data).first(31)), std::nullopt);
}

// Drops the four-byte length in front of a packet, since decode_answer starts at the type byte.
// The packet must hold at least four bytes, or the start iterator would lie past the end.
Bytes body_of(Bytes packet) {
    return Bytes(packet.begin() + 4, packet.end());
}

TEST(DecodeAnswerTest, WellFormedAnswers) {
    auto version = decode_answer(body_of(
        FakeServer::version({{"posix-rename@openssh.com", "1"}, {"limits@openssh.com", "2"}})));
    ASSERT_TRUE(version);
    auto& v = std::get<VersionAnswer>(version->body);
    EXPECT_EQ(v.version, 3u);
    // The count has to be asserted before the index below, which would otherwise read past the end
    // of a shorter list.
    ASSERT_EQ(v.extensions.size(), 2u);
    EXPECT_EQ(v.extensions[1].data, "2");

    // What the client keeps of a version answer for the session is bounded: the first 64
    // extensions, those of names and data up to 256 bytes.
    std::vector<Extension> many = {{std::string(257, 'n'), "1"},
                                   {"long-data", std::string(257, 'd')}};
    // These hundred come after two entries that are each one byte over a bound, the first in its
    // name and the second in its data.
    for (int i = 0; i < 100; ++i) many.push_back({fmt::format("e{}@example.com", i), "1"});
    auto bounded = decode_answer(body_of(FakeServer::version(many)));
    ASSERT_TRUE(bounded);
    const auto& kept_extensions = std::get<VersionAnswer>(bounded->body).extensions;
    // Oversized entries must not use up places: with both left out, e0 comes first and e63 is the
    // 64th. Had they been counted before being dropped, the list would end at e61.
    ASSERT_EQ(kept_extensions.size(), MAX_EXTENSIONS);
    EXPECT_EQ(kept_extensions.front().name, "e0@example.com");
    EXPECT_EQ(kept_extensions.back().name, "e63@example.com");

    // The first value needs 41 bits and the last is the largest 32-bit number, so a field read too
    // narrow or as signed shows up in the comparison.
    FileAttributes full{1ull << 40, 1000, 100, 0100644, 5, 4294967295u};
    auto attrs = decode_answer(body_of(FakeServer::attrs(7, full)));
    ASSERT_TRUE(attrs);
    EXPECT_EQ(attrs->id, 7u);
    EXPECT_EQ(std::get<AttrsAnswer>(attrs->body).attrs, full);

    // A status without message and language, as very old servers send it.
    auto bare = decode_answer(body_of(std::move(PacketBuilder(FXP_STATUS, 3).u32(4)).finish()));
    ASSERT_TRUE(bare);
    // The missing message becomes an empty one instead of making the answer count as truncated.
    EXPECT_EQ(std::get<StatusAnswer>(bare->body), (StatusAnswer{4, ""}));

    // A status message is kept to a line's worth: a longer one is cut after MAX_STATUS_MESSAGE
    // code points (whole ones), so a thousand answers of megabytes each are not all kept.
    for (const std::string unit : {"m", "\xC3\xA9", "\xF0\x9F\x98\x80"}) {
        std::string message;
        // Dividing by the unit's size keeps every message at 3 MiB, whichever unit it repeats.
        for (std::size_t i = 0; i < 3 * 1024 * 1024 / unit.size(); ++i) message += unit;
        auto cut = decode_answer(body_of(FakeServer::status(3, 4, message)));
        ASSERT_TRUE(cut);
        auto kept = std::get<StatusAnswer>(cut->body).message;
        std::string want;
        for (std::size_t i = 0; i < MAX_STATUS_MESSAGE; ++i) want += unit;
        EXPECT_EQ(kept, want + "…") << unit;
        // A message of exactly the maximum length comes back whole and without the ellipsis, which
        // pins the bound from the other side.
        auto exact = decode_answer(body_of(FakeServer::status(3, 4, want)));
        ASSERT_TRUE(exact);
        EXPECT_EQ(std::get<StatusAnswer>(exact->body).message, want) << unit;
    }
    // The longest handle version 3 allows.
    auto handle = decode_answer(body_of(FakeServer::handle(2, std::string(256, 'h'))));
    ASSERT_TRUE(handle);
    EXPECT_EQ(std::get<HandleAnswer>(handle->body).handle, std::string(256, 'h'));

    // Names that are not UTF-8 are decoded lossily, so they can be shown and written as JSON.
    auto names = decode_answer(body_of(FakeServer::names(1, {"caf\xE9", "ok"})));
    ASSERT_TRUE(names);
    auto& entries = std::get<NameAnswer>(names->body).entries;
    ASSERT_EQ(entries.size(), 2u);
    // In UTF-8 the byte E9 opens a three-byte sequence, but nothing follows it here, so it turns
    // into U+FFFD, written EF BF BD. The long name must go through the same conversion.
    EXPECT_EQ(entries[0].name, "caf\xEF\xBF\xBD");
    EXPECT_EQ(entries[0].longname, "caf\xEF\xBF\xBD");

    // An entry whose name holds NUL is left out; the entries around it still come through.
    auto with_nul =
        decode_answer(body_of(FakeServer::names(1, {"a", std::string("b\0c", 3), "d"})));
    ASSERT_TRUE(with_nul);
    auto& kept = std::get<NameAnswer>(with_nul->body).entries;
    // The length given with "b\0c" keeps the NUL in the name. Without it the string would end at
    // "b", a valid name, and three entries would come back.
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].name, "a");
    EXPECT_EQ(kept[1].name, "d");
}

TEST(DecodeAnswerTest, RefusesHostileAnswers) {
    // The body always carries one pair, whatever count it states, so only a count of 1 is well
    // formed.
    auto with_extended_attrs = [](std::uint32_t count) {
        return body_of(
            std::move(
                PacketBuilder(FXP_ATTRS, 1).u32(ATTR_EXTENDED).u32(count).string("a").string("b"))
                .finish());
    };
    // The number of bytes dropped must not exceed the body's size, or the unsigned subtraction
    // wraps and asks for an enormous buffer.
    auto truncate = [](Bytes b, std::size_t drop) {
        b.resize(b.size() - drop);
        return b;
    };
    struct Case {
        const char* what;
        Bytes body;
        std::string error;
    };
    // Each body breaks one rule, and the error must name the kind of answer that broke it. Counts
    // of 0xFFFFFFFF must end as truncated answers, so a count may not be used to set memory aside
    // before the entries are seen to be there. A request type such as FXP_OPEN is refused like an
    // unknown number, because a server has no reason to send one.
    const Case cases[] = {
        {"empty", {}, "empty packet"},
        {"unknown type", body_of(std::move(PacketBuilder(77, 1)).finish()),
         "unknown packet type 77"},
        {"request type", body_of(std::move(PacketBuilder(FXP_OPEN, 1)).finish()),
         "unknown packet type 3"},
        {"no id", Bytes{std::byte{FXP_STATUS}, std::byte{0}}, "packet without a request id"},
        {"status cut", truncate(body_of(FakeServer::status(1, 2, "gone")), 9),
         "truncated status answer"},
        {"handle cut", truncate(body_of(FakeServer::handle(1, "h")), 1), "truncated handle answer"},
        {"handle longer than 256 bytes", body_of(FakeServer::handle(1, std::string(4000, 'h'))),
         "the server sent a handle of 4000 bytes, more than 256"},
        {"data longer than packet",
         truncate(body_of(FakeServer::data(1, std::vector<std::byte>(10))), 1),
         "truncated data answer"},
        {"attrs cut", truncate(body_of(FakeServer::attrs(1, {5, 1, 2, 3, 4, 5})), 3),
         "truncated attributes answer"},
        {"extended attrs count beyond packet", with_extended_attrs(0xFFFFFFFF),
         "truncated attributes answer"},
        {"name count beyond packet",
         body_of(std::move(PacketBuilder(FXP_NAME, 1).u32(0xFFFFFFFF)).finish()),
         "truncated name answer"},
        {"name entry cut", truncate(body_of(FakeServer::names(1, {"a", "b"})), 2),
         "truncated name answer"},
        {"version cut", truncate(body_of(FakeServer::version({{"x", "1"}})), 1),
         "truncated version answer"},
    };
    for (const auto& c : cases) {
        auto got = decode_answer(c.body);
        ASSERT_FALSE(got) << c.what;
        EXPECT_EQ(got.error(), c.error) << c.what;
    }
    // The same builder with a true count decodes, which shows that the refusal above comes from
    // the count and not from extended attributes as such.
    EXPECT_TRUE(decode_answer(with_extended_attrs(1)));
}

}  // namespace
}  // namespace zorva::sftp
