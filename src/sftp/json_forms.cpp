#include "sftp/json_forms.hpp"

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

}  // namespace zorva::sftp
