/*
 * Turns SFTP records into JSON along two routes. Most records become a Json value through the
 * json_form overloads, which call one another for nested values. A remote listing is instead
 * written straight into one string by json_text, without building a Json value for each entry.
 * That route does its own escaping: ESCAPE_COST serves both the size count and the choice of bytes
 * to escape, so the two agree.
 */
#include "sftp/json_forms.hpp"

#include <array>
#include <charconv>

#include "common/text.hpp"
#include "sftp/listing.hpp"

namespace zorva::sftp {

Json json_form(Direction d) {
    return direction_text(d);
}

// json_text below writes the same eight keys by hand for remote listings, so a key added or
// renamed here has to change there too if both forms are to stay alike. Optional fields keep their
// key when they have no value.
Json json_form(const FileEntry& e) {
    Json j = Json::object();
    j["name"] = e.name;
    j["path"] = e.path;
    j["isDir"] = e.is_dir;
    j["isSymlink"] = e.is_symlink;
    j["size"] = nullable(e.size);
    j["modified"] = nullable(e.modified);
    j["permissions"] = nullable(e.permissions);
    j["rwx"] = nullable(e.rwx);
    return j;
}

Json json_form(const StatEntry& e) {
    Json j = Json::object();
    j["path"] = e.path;
    j["name"] = e.name;
    j["size"] = nullable(e.size);
    j["permissions"] = nullable(e.permissions);
    j["octal"] = nullable(e.octal);
    j["rwx"] = nullable(e.rwx);
    j["uid"] = nullable(e.uid);
    j["gid"] = nullable(e.gid);
    j["user"] = nullable(e.user);
    j["group"] = nullable(e.group);
    j["modified"] = nullable(e.modified);
    j["isDir"] = e.is_dir;
    j["isSymlink"] = e.is_symlink;
    j["linkTarget"] = nullable(e.link_target);
    return j;
}

Json json_form(const TransferProgress& p) {
    Json j = Json::object();
    j["sessionId"] = p.session_id;
    j["direction"] = json_form(p.direction);
    j["fileName"] = p.file_name;
    j["transferred"] = p.transferred;
    j["total"] = nullable(p.total);
    j["bytesPerSec"] = p.bytes_per_sec;
    j["etaSecs"] = nullable(p.eta_secs);
    j["done"] = p.done;
    return j;
}

Json json_form(const TreeProgress& p) {
    Json j = Json::object();
    j["sessionId"] = p.session_id;
    j["direction"] = json_form(p.direction);
    j["rootName"] = p.root_name;
    j["filesDone"] = p.files_done;
    j["filesTotal"] = p.files_total;
    j["bytesDone"] = p.bytes_done;
    j["bytesTotal"] = p.bytes_total;
    j["currentFile"] = p.current_file;
    j["bytesPerSec"] = p.bytes_per_sec;
    j["etaSecs"] = nullable(p.eta_secs);
    j["done"] = p.done;
    return j;
}

Json json_form(const TransferFailure& f) {
    Json j = Json::object();
    j["path"] = f.path;
    j["reason"] = f.reason;
    return j;
}

// failureCount is its own field, not the length of failures, so a reader should take the total
// from the count.
Json json_form(const TransferSummary& s) {
    Json j = Json::object();
    j["files"] = s.files;
    j["bytes"] = s.bytes;
    j["skippedSymlinks"] = s.skipped_symlinks;
    j["skippedSpecial"] = s.skipped_special;
    j["failures"] = json_form(s.failures);
    j["failureCount"] = s.failure_count;
    j["cancelled"] = s.cancelled;
    return j;
}

// sftp_delete_dir fills failures and failureCount from two separate members of its book, so the
// list's length should not be read as the total.
Json json_form(const DeleteSummary& s) {
    Json j = Json::object();
    j["files"] = s.files;
    j["directories"] = s.directories;
    j["failures"] = json_form(s.failures);
    j["failureCount"] = s.failure_count;
    j["cancelled"] = s.cancelled;
    return j;
}

Json json_form(const SftpOpenResult& r) {
    Json j = Json::object();
    j["sessionId"] = r.session_id;
    j["initialPath"] = r.initial_path;
    return j;
}

Json json_form(const LocalListing& l) {
    Json j = Json::object();
    j["path"] = l.path;
    j["parent"] = nullable(l.parent);
    j["separator"] = l.separator;
    j["entries"] = json_form(l.entries);
    return j;
}

Json json_form(const LocalFileStat& s) {
    Json j = Json::object();
    j["size"] = s.size;
    j["modifiedMs"] = s.modified_ms;
    return j;
}

namespace {

// What each byte costs inside a JSON string, as the general writer escapes it: the quote and the
// backslash and the five short escapes take two bytes, other control characters six ("\u001f"),
// every other byte (UTF-8 included) itself.
constexpr std::array<std::uint8_t, 256> ESCAPE_COST = [] {
    std::array<std::uint8_t, 256> cost{};
    // The order of the two loops matters: a newline (0x0A) first gets 6 as a control character and
    // is then lowered to 2. The other way round, the short escapes would be overwritten with 6.
    for (std::size_t c = 0; c < 256; ++c) cost[c] = c < 0x20 ? 6 : 1;
    for (unsigned char c : {'"', '\\', '\b', '\f', '\n', '\r', '\t'}) cost[c] = 2;
    return cost;
}();

// The cast is needed where char is signed: the UTF-8 byte 0xC3 would otherwise be -61 and index
// before the table.
std::size_t escape_cost(char c) {
    return ESCAPE_COST[static_cast<unsigned char>(c)];
}

// The contents of one JSON string, the same bytes as the general writer gives for valid UTF-8
// (which names and paths are: the client decodes names lossily, arguments arrive as JSON).
void append_escaped(std::string& out, std::string_view text) {
    // Plain bytes are copied in runs rather than one by one. For a"b the quote at index 1 writes
    // out a, then the escape, and run becomes 2; the append after the loop adds b.
    std::size_t run = 0;  // start of the bytes not yet written that need no escape
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A cost of 1 means the byte stands for itself. A byte given a higher cost in the table
        // must therefore have a matching case below, or it ends up in the default branch.
        if (escape_cost(c) == 1) continue;
        out.append(text.data() + run, i - run);
        run = i + 1;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default: {
                static constexpr char HEX[] = "0123456789abcdef";
                const auto u = static_cast<unsigned char>(c);
                const char escaped[6] = {'\\', 'u', '0', '0', HEX[u >> 4], HEX[u & 0xF]};
                // The array has no terminating zero, so its size is exactly the six bytes to
                // write.
                out.append(escaped, sizeof escaped);
            }
        }
    }
    out.append(text.data() + run, text.size() - run);
}

void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    // Valid text is escaped in place without a copy; other text is repaired first, so that the
    // output stays valid UTF-8.
    if (is_valid_utf8(text)) {
        append_escaped(out, text);
    } else {
        append_escaped(out, utf8_lossy(text));
    }
    out += '"';
}

void append_number(std::string& out, std::uint64_t v) {
    // The largest 64-bit value has 20 digits, so the conversion cannot run out of room and its
    // error code is not looked at.
    char text[24];
    auto end = std::to_chars(text, text + sizeof text, v).ptr;
    out.append(text, end);
}

}  // namespace

// Counts the contents alone, without the surrounding quotes: a"b gives 1 + 2 + 1 = 4.
std::size_t json_escaped_size(std::string_view text) {
    std::size_t n = 0;
    for (char c : text) n += escape_cost(c);
    return n;
}

std::string json_text(const RemoteListing& listing) {
    // Reserved once: the bound of every entry (the same the listing was held to while read).
    const std::size_t folder_escaped = json_escaped_size(listing.folder);
    // The 2 is for the square brackets. The bound only sizes the reservation; the string would
    // still grow if it were exceeded.
    std::size_t bound = 2 + ANSWER_ENVELOPE_ROOM;
    for (const auto& r : listing.rows)
        bound += listing_entry_json_bound(folder_escaped, listing.name(r));
    std::string out;
    out.reserve(big_buffer_room(bound));
    // Shared by all rows so that its storage is reused. append_path adds to the end, so the clear
    // before each use keeps earlier paths out.
    std::string path;
    out += '[';
    for (const auto& r : listing.rows) {
        // Puts a comma before each row but the first, recognised by its address, so r must remain
        // a reference and not a copy. An empty listing gives [].
        if (&r != listing.rows.data()) out += ',';
        const bool dir = (r.flags & RemoteListing::IS_DIR) != 0;
        const bool link = (r.flags & RemoteListing::IS_SYMLINK) != 0;
        out += "{\"name\":";
        append_json_string(out, listing.name(r));
        out += ",\"path\":";
        path.clear();
        listing.append_path(path, r);
        append_json_string(out, path);
        out += dir ? ",\"isDir\":true" : ",\"isDir\":false";
        out += link ? ",\"isSymlink\":true" : ",\"isSymlink\":false";
        out += ",\"size\":";
        // The flag tells an unknown size from an empty file: the first is written as null, the
        // second as 0.
        if (r.flags & RemoteListing::HAS_SIZE)
            append_number(out, r.size);
        else
            out += "null";
        out += ",\"modified\":";
        if (r.flags & RemoteListing::HAS_MTIME) {
            // write_mtime fills a fixed length, and the text is appended by that length, not up to
            // a terminating zero.
            char text[MTIME_TEXT_LENGTH];
            write_mtime(r.mtime, text);
            out += '"';
            out.append(text, sizeof text);
            out += '"';
        } else {
            out += "null";
        }
        out += ",\"permissions\":";
        // permissions and rwx hang on the same flag, so they are either both present or both null.
        // Each branch also closes the object, so a key added after rwx must go into both.
        if (r.flags & RemoteListing::HAS_PERMISSIONS) {
            // Written in decimal, as JSON has no octal numbers: mode 0644 comes out as 420.
            append_number(out, r.permissions);
            out += ",\"rwx\":\"";
            out += mode_to_rwx(r.permissions, dir, link);
            out += "\"}";
        } else {
            out += "null,\"rwx\":null}";
        }
    }
    out += ']';
    return out;
}

}  // namespace zorva::sftp
