#include "sftp/json_forms.hpp"

#include <algorithm>
#include <charconv>

#include "sftp/listing.hpp"

namespace zorva::sftp {

Json json_form(Direction d) {
    return direction_text(d);
}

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

// Printable ASCII other than the quote and the backslash stands in JSON text as it is.
bool plain_json_text(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; });
}

// One JSON string of a + b, the same bytes as the general writer gives.
void append_json_string(std::string& out, std::string_view a, std::string_view b = {}) {
    if (plain_json_text(a) && plain_json_text(b)) {
        out += '"';
        out += a;
        out += b;
        out += '"';
        return;
    }
    std::string whole(a);
    whole += b;
    out += dump_json(Json(std::move(whole)));
}

void append_number(std::string& out, std::uint64_t v) {
    char text[24];
    auto end = std::to_chars(text, text + sizeof text, v).ptr;
    out.append(text, end);
}

}  // namespace

std::string json_text(const RemoteListing& listing) {
    std::string out;
    // An upper bound for plain names (escaped ones may grow it), so the text is written once.
    constexpr std::size_t FIXED = 160;
    out.reserve(big_buffer_room(2 + listing.rows.size() * (FIXED + listing.folder.size()) +
                                2 * listing.names.size()));
    std::string path;
    out += '[';
    for (const auto& r : listing.rows) {
        if (&r != listing.rows.data()) out += ',';
        const bool dir = (r.flags & RemoteListing::IS_DIR) != 0;
        const bool link = (r.flags & RemoteListing::IS_SYMLINK) != 0;
        const auto name = listing.name(r);
        out += "{\"name\":";
        append_json_string(out, name);
        out += ",\"path\":";
        path.clear();
        listing.append_path(path, r);
        append_json_string(out, path);
        out += dir ? ",\"isDir\":true" : ",\"isDir\":false";
        out += link ? ",\"isSymlink\":true" : ",\"isSymlink\":false";
        out += ",\"size\":";
        if (r.flags & RemoteListing::HAS_SIZE)
            append_number(out, r.size);
        else
            out += "null";
        out += ",\"modified\":";
        if (r.flags & RemoteListing::HAS_MTIME) {
            char text[MTIME_TEXT_LENGTH];
            write_mtime(r.mtime, text);
            append_json_string(out, std::string_view(text, sizeof text));
        } else {
            out += "null";
        }
        out += ",\"permissions\":";
        if (r.flags & RemoteListing::HAS_PERMISSIONS) {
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
