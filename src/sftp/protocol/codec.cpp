/*
 * Encodes SFTP requests into byte packets and decodes server packets into typed answers. On the
 * way out, a builder appends big-endian fields behind a four-byte gap, which finish() fills once
 * the size is known. On the way in, decode_answer() reads the type, then the id where there is
 * one, and picks the body's layout by type; a reader that checks bounds before it moves hands back
 * empty optionals, which become error strings here. Strings are read as views into the packet, so
 * a data answer is valid only as long as the packet's buffer, while the other answers own their
 * contents.
 */
#include "sftp/protocol/codec.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "common/text.hpp"

namespace zorva::sftp {

PacketBuilder::PacketBuilder(std::uint8_t type, std::uint32_t id) {
    buf_.reserve(64);
    buf_.resize(4);  // length, filled in by finish()
    buf_.push_back(static_cast<std::byte>(type));
    // An init packet has no id: its next field is the version, so an id written here would be read
    // as that.
    if (type != FXP_INIT) u32(id);
}

// Appends the highest byte first, as the wire wants, whatever the host's byte order: 0x01020304
// becomes 01 02 03 04.
PacketBuilder& PacketBuilder::u32(std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        buf_.push_back(static_cast<std::byte>((v >> shift) & 0xff));
    return *this;
}

PacketBuilder& PacketBuilder::u64(std::uint64_t v) {
    u32(static_cast<std::uint32_t>(v >> 32));
    return u32(static_cast<std::uint32_t>(v));
}

PacketBuilder& PacketBuilder::string(std::string_view s) {
    return bytes(as_bytes(s));
}

// The length prefix is 32 bits wide, so the span must be smaller than 4 GiB for prefix and
// contents to agree.
PacketBuilder& PacketBuilder::bytes(std::span<const std::byte> s) {
    u32(static_cast<std::uint32_t>(s.size()));
    buf_.insert(buf_.end(), s.begin(), s.end());
    return *this;
}

// The flags word goes first because it tells the reader which fields follow, and the fields must
// keep this order. A uid without a gid, or one time without the other, is left out, since one flag
// covers both. With size and permissions set, flags is 0x05 and the record takes 4 + 8 + 4 = 16
// bytes.
PacketBuilder& PacketBuilder::attrs(const FileAttributes& a) {
    std::uint32_t flags = 0;
    if (a.size) flags |= ATTR_SIZE;
    if (a.uid && a.gid) flags |= ATTR_UIDGID;
    if (a.permissions) flags |= ATTR_PERMISSIONS;
    if (a.atime && a.mtime) flags |= ATTR_ACMODTIME;
    u32(flags);
    if (flags & ATTR_SIZE) u64(*a.size);
    if (flags & ATTR_UIDGID) u32(*a.uid).u32(*a.gid);
    if (flags & ATTR_PERMISSIONS) u32(*a.permissions);
    if (flags & ATTR_ACMODTIME) u32(*a.atime).u32(*a.mtime);
    return *this;
}

std::vector<std::byte> PacketBuilder::finish(std::size_t trailing) && {
    // The prefix doesn't count its own four bytes. An init packet with one u32 holds 9 bytes here,
    // so its length is 5.
    auto length = static_cast<std::uint32_t>(buf_.size() - 4 + trailing);
    for (int i = 0; i < 4; ++i) buf_[i] = static_cast<std::byte>((length >> (24 - 8 * i)) & 0xff);
    // The buffer is moved out, so the builder is spent after this call.
    return std::move(buf_);
}

std::optional<std::uint8_t> WireReader::u8() {
    if (remaining() < 1) return std::nullopt;
    return static_cast<std::uint8_t>(data_[pos_++]);
}

// Leaves the position alone when fewer than four bytes remain. The composite reads below may
// already have consumed a part when they fail, so after a failure the reader no longer stands at a
// field boundary.
std::optional<std::uint32_t> WireReader::u32() {
    if (remaining() < 4) return std::nullopt;
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<std::uint8_t>(data_[pos_++]);
    return v;
}

std::optional<std::uint64_t> WireReader::u64() {
    auto hi = u32();
    if (!hi) return std::nullopt;
    auto lo = u32();
    if (!lo) return std::nullopt;
    return (static_cast<std::uint64_t>(*hi) << 32) | *lo;
}

std::optional<std::span<const std::byte>> WireReader::string() {
    auto n = u32();
    // Compares with what is left instead of adding to the position, so a huge length can't wrap
    // around and pass. An empty string is a valid result, distinct from nullopt.
    if (!n || *n > remaining()) return std::nullopt;
    auto s = data_.subspan(pos_, *n);
    pos_ += *n;
    return s;
}

// Reads fields in the order PacketBuilder::attrs() writes them. A flag that is set makes its field
// mandatory, so an absent value after the read means the packet ended early, not that the
// attribute is missing.
std::optional<FileAttributes> WireReader::attrs() {
    auto flags = u32();
    if (!flags) return std::nullopt;
    FileAttributes a;
    if (*flags & ATTR_SIZE) {
        a.size = u64();
        if (!a.size) return std::nullopt;
    }
    if (*flags & ATTR_UIDGID) {
        a.uid = u32();
        a.gid = u32();
        if (!a.uid || !a.gid) return std::nullopt;
    }
    if (*flags & ATTR_PERMISSIONS) {
        a.permissions = u32();
        if (!a.permissions) return std::nullopt;
    }
    if (*flags & ATTR_ACMODTIME) {
        a.atime = u32();
        a.mtime = u32();
        if (!a.atime || !a.mtime) return std::nullopt;
    }
    if (*flags & ATTR_EXTENDED) {
        // Extended attributes are skipped; the count is only trusted as far as the bytes go.
        auto count = u32();
        if (!count) return std::nullopt;
        // The pairs must be consumed although nothing keeps them, because in a name answer the
        // next entry starts right behind them. Each pair takes at least 8 bytes, so even a count
        // of 0xffffffff stops when the packet runs out.
        for (std::uint32_t i = 0; i < *count; ++i) {
            if (!string() || !string()) return std::nullopt;
        }
    }
    return a;
}

namespace {

std::string truncated(std::string_view what) {
    return fmt::format("truncated {} answer", what);
}

// Expects the reader just past the id, and takes the answer with its type and id already set. One
// broken entry fails the whole answer, as the start of the next can't be found.
std::expected<Answer, std::string> decode_names(WireReader& r, Answer answer) {
    auto count = r.u32();
    if (!count) return std::unexpected(truncated("name"));
    // Each entry needs at least 12 bytes (two empty strings and empty attributes), so a larger
    // count cannot be genuine; it is refused before anything is built.
    if (*count > r.remaining() / 12) return std::unexpected(truncated("name"));
    NameAnswer names;
    for (std::uint32_t i = 0; i < *count; ++i) {
        auto name = r.string();
        if (!name) return std::unexpected(truncated("name"));
        auto longname = r.string();
        if (!longname) return std::unexpected(truncated("name"));
        auto attrs = r.attrs();
        if (!attrs) return std::unexpected(truncated("name"));
        // Checked only after all three fields are read, so that skipping this entry leaves the
        // reader at the next one.
        auto text = as_text(*name);
        // C interfaces would cut such a name short and act on another file, so the entry is
        // left out; the rest of the answer (the rest of a folder) still counts.
        if (text.find('\0') != std::string_view::npos) continue;
        names.entries.push_back({utf8_lossy(text), utf8_lossy(as_text(*longname)), *attrs});
    }
    answer.body = std::move(names);
    return answer;
}

// At most MAX_STATUS_MESSAGE code points, then "…". Four bytes at most make a code point, so
// no more than that is decoded.
std::string status_message(std::string_view raw) {
    auto text = utf8_lossy(raw.substr(0, MAX_STATUS_MESSAGE * 4));
    const auto kept = first_code_points(text, MAX_STATUS_MESSAGE);
    // The second condition catches a cut that the first can't see: 1001 four-byte characters are
    // 4004 bytes, of which 4000 are decoded to exactly 1000 code points. Nothing is trimmed from
    // that text, yet a character was lost and the "…" is due.
    if (kept.size() == text.size() && raw.size() <= MAX_STATUS_MESSAGE * 4) return text;
    return std::string(kept) + "…";
}

// Heap bytes of a string beyond the object itself (none while it fits in place).
std::size_t heap_bytes(const std::string& s) {
    // An empty string's capacity is the room inside the object. Where that is 15, a string of
    // capacity 30 counts as 31 bytes, the extra one for the terminator.
    return s.capacity() > std::string().capacity() ? s.capacity() + 1 : 0;
}

}  // namespace

// Adds what the body holds outside the object to sizeof(Answer), which already covers the variant
// itself. Vectors count by capacity, not size, because spare room occupies memory too. A new body
// type needs its own overload, or std::visit won't compile.
std::size_t answer_footprint(const Answer& answer) {
    struct Visitor {
        std::size_t operator()(const VersionAnswer& v) const {
            std::size_t n = v.extensions.capacity() * sizeof(Extension);
            for (const auto& e : v.extensions) n += heap_bytes(e.name) + heap_bytes(e.data);
            return n;
        }
        std::size_t operator()(const StatusAnswer& s) const { return heap_bytes(s.message); }
        std::size_t operator()(const HandleAnswer& h) const { return heap_bytes(h.handle); }
        std::size_t operator()(const DataAnswer&) const { return 0; }
        std::size_t operator()(const NameAnswer& names) const {
            std::size_t n = names.entries.capacity() * sizeof(NameEntry);
            for (const auto& e : names.entries) n += heap_bytes(e.name) + heap_bytes(e.longname);
            return n;
        }
        std::size_t operator()(const AttrsAnswer&) const { return 0; }
        std::size_t operator()(const ExtendedAnswer& e) const { return e.data.capacity(); }
    };
    return sizeof(Answer) + std::visit(Visitor{}, answer.body);
}

std::expected<Answer, std::string> decode_answer(std::span<const std::byte> body) {
    WireReader r(body);
    auto type = r.u8();
    if (!type) return std::unexpected(std::string("empty packet"));
    Answer answer;
    answer.type = *type;
    // Handled before the id is read, since the four bytes after the type are the version here.
    if (*type == FXP_VERSION) {
        auto version = r.u32();
        if (!version) return std::unexpected(truncated("version"));
        VersionAnswer v{*version, {}};
        while (r.remaining() > 0) {
            auto name = r.string();
            // Without a name the data isn't read, so the single check below covers both strings.
            auto data = name ? r.string() : std::nullopt;
            if (!data) return std::unexpected(truncated("version"));
            // The client keeps them for the session: only as many, and as long, as a server
            // that means them sends.
            const bool kept = v.extensions.size() < MAX_EXTENSIONS &&
                              name->size() <= MAX_EXTENSION_TEXT &&
                              data->size() <= MAX_EXTENSION_TEXT;
            // An extension that isn't kept has still been read, so the loop goes on with the next
            // pair, and a truncated one fails the packet even past the limit.
            if (kept)
                v.extensions.push_back({std::string(as_text(*name)), std::string(as_text(*data))});
        }
        answer.body = std::move(v);
        return answer;
    }
    // Rejects unknown types before the id is read, which also leaves the extended reply as the
    // only type that can reach the default of the second switch.
    switch (*type) {
        case FXP_STATUS:
        case FXP_HANDLE:
        case FXP_DATA:
        case FXP_NAME:
        case FXP_ATTRS:
        case FXP_EXTENDED_REPLY:
            break;
        default:
            return std::unexpected(fmt::format("unknown packet type {}", *type));
    }
    auto id = r.u32();
    if (!id) return std::unexpected(std::string("packet without a request id"));
    answer.id = *id;
    switch (*type) {
        case FXP_STATUS: {
            auto code = r.u32();
            if (!code) return std::unexpected(truncated("status"));
            StatusAnswer status{*code, {}};
            if (r.remaining() > 0) {
                auto message = r.string();
                if (!message) return std::unexpected(truncated("status"));
                status.message = status_message(as_text(*message));
            }
            answer.body = std::move(status);
            return answer;
        }
        case FXP_HANDLE: {
            auto handle = r.string();
            if (!handle) return std::unexpected(truncated("handle"));
            if (handle->size() > MAX_HANDLE_LENGTH)
                return std::unexpected(
                    fmt::format("the server sent a handle of {} bytes, more than {}",
                                handle->size(), MAX_HANDLE_LENGTH));
            answer.body = HandleAnswer{std::string(as_text(*handle))};
            return answer;
        }
        case FXP_DATA: {
            auto data = r.string();
            if (!data) return std::unexpected(truncated("data"));
            // Stores the view without copying the bytes, so the caller must keep the packet alive
            // while it uses the answer.
            answer.body = DataAnswer{*data};
            return answer;
        }
        case FXP_NAME:
            return decode_names(r, std::move(answer));
        case FXP_ATTRS: {
            auto attrs = r.attrs();
            if (!attrs) return std::unexpected(truncated("attributes"));
            answer.body = AttrsAnswer{*attrs};
            return answer;
        }
        default: {  // FXP_EXTENDED_REPLY: the rest of the packet is the reply's data
            // Size minus remaining is the read position: in a 20-byte body, type and id took 5 and
            // 15 remain, so the data starts at offset 5. It may be empty.
            auto rest = body.subspan(body.size() - r.remaining());
            answer.body = ExtendedAnswer{{rest.begin(), rest.end()}};
            return answer;
        }
    }
}

}  // namespace zorva::sftp
