// Wire format of SFTP version 3: packet types, attribute records, an encoder for requests and a
// bounds-checked decoder for the server's answers (which are outside input). Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zorva::sftp {

inline constexpr std::uint32_t SFTP_VERSION = 3;
// Largest inbound packet accepted. Answers are bounded by what the client asks (reads of at most
// 261120 bytes, a few hundred names per listing batch); anything far beyond is hostile.
inline constexpr std::uint32_t MAX_INBOUND_PACKET = 4 * 1024 * 1024;
// A version answer's extensions kept: the first this many, and only those whose name and data are
// each at most MAX_EXTENSION_TEXT bytes (the rest are none this client knows). Servers send a
// dozen of a few dozen bytes.
inline constexpr std::size_t MAX_EXTENSIONS = 64;
inline constexpr std::size_t MAX_EXTENSION_TEXT = 256;
// A handle is at most 256 bytes in version 3; a longer one is refused when decoded.
inline constexpr std::size_t MAX_HANDLE_LENGTH = 256;
// A status message is kept up to this many code points (then "…"): it is shown in one line of
// text, and a server could otherwise make each answer of a thousand pipelined requests megabytes
// long.
inline constexpr std::size_t MAX_STATUS_MESSAGE = 1000;

enum PacketType : std::uint8_t {
    FXP_INIT = 1,
    FXP_VERSION = 2,
    FXP_OPEN = 3,
    FXP_CLOSE = 4,
    FXP_READ = 5,
    FXP_WRITE = 6,
    FXP_LSTAT = 7,
    FXP_FSTAT = 8,
    FXP_SETSTAT = 9,
    FXP_FSETSTAT = 10,
    FXP_OPENDIR = 11,
    FXP_READDIR = 12,
    FXP_REMOVE = 13,
    FXP_MKDIR = 14,
    FXP_RMDIR = 15,
    FXP_REALPATH = 16,
    FXP_STAT = 17,
    FXP_RENAME = 18,
    FXP_READLINK = 19,
    FXP_STATUS = 101,
    FXP_HANDLE = 102,
    FXP_DATA = 103,
    FXP_NAME = 104,
    FXP_ATTRS = 105,
    FXP_EXTENDED = 200,
    FXP_EXTENDED_REPLY = 201,
};

// Open flags (pflags) of version 3.
inline constexpr std::uint32_t OPEN_READ = 0x01;
inline constexpr std::uint32_t OPEN_WRITE = 0x02;
inline constexpr std::uint32_t OPEN_APPEND = 0x04;
inline constexpr std::uint32_t OPEN_CREAT = 0x08;
inline constexpr std::uint32_t OPEN_TRUNC = 0x10;
inline constexpr std::uint32_t OPEN_EXCL = 0x20;

// Attribute flags of version 3.
inline constexpr std::uint32_t ATTR_SIZE = 0x01;
inline constexpr std::uint32_t ATTR_UIDGID = 0x02;
inline constexpr std::uint32_t ATTR_PERMISSIONS = 0x04;
inline constexpr std::uint32_t ATTR_ACMODTIME = 0x08;
inline constexpr std::uint32_t ATTR_EXTENDED = 0x80000000;

// One attribute record; every member may be absent. Times are seconds since 1970 (UTC).
// Owner and group travel together on the wire, as do the two times.
struct FileAttributes {
    std::optional<std::uint64_t> size = std::nullopt;
    std::optional<std::uint32_t> uid = std::nullopt;
    std::optional<std::uint32_t> gid = std::nullopt;
    std::optional<std::uint32_t> permissions = std::nullopt;
    std::optional<std::uint32_t> atime = std::nullopt;
    std::optional<std::uint32_t> mtime = std::nullopt;
    bool operator==(const FileAttributes&) const = default;
};

// One entry of a name answer. name and longname are UTF-8 (ill-formed bytes from the server are
// replaced with U+FFFD); an entry whose name holds a NUL byte is left out when decoding.
struct NameEntry {
    std::string name;
    std::string longname;
    FileAttributes attrs;
};

// One advertised extension, name and data as the server sent them.
struct Extension {
    std::string name;
    std::string data;
};

struct VersionAnswer {
    std::uint32_t version = 0;
    std::vector<Extension> extensions;
};
struct StatusAnswer {
    std::uint32_t code = 0;
    std::string message;  // lossily decoded UTF-8, cut to MAX_STATUS_MESSAGE code points
    bool operator==(const StatusAnswer&) const = default;
};
struct HandleAnswer {
    std::string handle;  // opaque bytes
};
struct DataAnswer {
    std::span<const std::byte> data;  // points into the decoded packet
};
struct NameAnswer {
    std::vector<NameEntry> entries;
};
struct AttrsAnswer {
    FileAttributes attrs;
};
struct ExtendedAnswer {
    std::vector<std::byte> data;
};

// One decoded answer. id is 0 for a version answer, which carries none.
struct Answer {
    std::uint8_t type = 0;
    std::uint32_t id = 0;
    std::variant<VersionAnswer, StatusAnswer, HandleAnswer, DataAnswer, NameAnswer, AttrsAnswer,
                 ExtendedAnswer>
        body;
};

// Decodes one packet body (everything after the four length bytes). Fails with a description
// when the packet is truncated, and for a type this client never asks for. Bytes after the last
// field are ignored, and a status without its message (as old servers send it) has an empty
// message.
std::expected<Answer, std::string> decode_answer(std::span<const std::byte> body);

// About the bytes a decoded answer takes in memory (its strings and entries), so the client can
// bound what it holds for requests that have not taken their answers yet. A data answer points
// into someone else's buffer and takes nothing.
std::size_t answer_footprint(const Answer& answer);

// Builds one request packet, length prefix included. Strings are SSH strings (u32 length +
// bytes). Any thread; one builder per packet.
class PacketBuilder {
  public:
    // Starts a request of the given type; id is written unless type is FXP_INIT.
    PacketBuilder(std::uint8_t type, std::uint32_t id);
    PacketBuilder& u32(std::uint32_t v);
    PacketBuilder& u64(std::uint64_t v);
    PacketBuilder& string(std::string_view s);
    PacketBuilder& bytes(std::span<const std::byte> s);
    PacketBuilder& attrs(const FileAttributes& a);
    // The finished packet. trailing counts bytes that the caller sends right after it as part
    // of the same packet (a write's data), so the length prefix covers them.
    std::vector<std::byte> finish(std::size_t trailing = 0) &&;

  private:
    std::vector<std::byte> buf_;
};

// Reads SSH-style fields from a span; every read checks the bounds first. Any thread.
class WireReader {
  public:
    explicit WireReader(std::span<const std::byte> data) : data_(data) {}
    std::optional<std::uint8_t> u8();
    std::optional<std::uint32_t> u32();
    std::optional<std::uint64_t> u64();
    std::optional<std::span<const std::byte>> string();
    std::optional<FileAttributes> attrs();
    std::size_t remaining() const { return data_.size() - pos_; }

  private:
    std::span<const std::byte> data_;
    std::size_t pos_ = 0;
};

inline std::string_view as_text(std::span<const std::byte> b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}
inline std::span<const std::byte> as_bytes(std::string_view s) {
    return {reinterpret_cast<const std::byte*>(s.data()), s.size()};
}

}  // namespace zorva::sftp
