// Records of the file browser: directory entries, path details, transfer progress and the
// summaries of folder transfers and tree deletes. Plain values owned by whoever holds them;
// any thread. Their JSON forms are in sftp/json_forms.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zorva::sftp {

// One directory entry, remote or local.
struct FileEntry {
    std::string name;  // the entry's own name
    std::string path;  // the full path
    bool is_dir = false;
    bool is_symlink = false;
    std::optional<std::uint64_t> size{};
    std::optional<std::string> modified{};
    std::optional<std::uint32_t> permissions{};
    std::optional<std::string> rwx{};
};

// Details of one remote path.
struct StatEntry {
    std::string path;
    std::string name;
    std::optional<std::uint64_t> size{};
    std::optional<std::uint32_t> permissions{};
    std::optional<std::string> octal{};
    std::optional<std::string> rwx{};
    std::optional<std::uint32_t> uid{};
    std::optional<std::uint32_t> gid{};
    std::optional<std::string> user{};
    std::optional<std::string> group{};
    std::optional<std::string> modified{};
    bool is_dir = false;
    bool is_symlink = false;
    std::optional<std::string> link_target{};
};

enum class Direction { Upload, Download };

constexpr const char* direction_text(Direction d) {
    return d == Direction::Upload ? "upload" : "download";
}

// One step of a single-file transfer ("sftp-progress").
struct TransferProgress {
    std::uint64_t session_id = 0;
    Direction direction = Direction::Upload;
    std::string file_name;
    std::uint64_t transferred = 0;
    std::optional<std::uint64_t> total;
    std::uint64_t bytes_per_sec = 0;
    std::optional<std::uint64_t> eta_secs;
    bool done = false;
};

// One step of a folder transfer ("sftp-tree-progress").
struct TreeProgress {
    std::uint64_t session_id = 0;
    Direction direction = Direction::Upload;
    std::string root_name;
    std::uint64_t files_done = 0;
    std::uint64_t files_total = 0;
    std::uint64_t bytes_done = 0;
    std::uint64_t bytes_total = 0;
    std::string current_file;
    std::uint64_t bytes_per_sec = 0;
    std::optional<std::uint64_t> eta_secs;
    bool done = false;
};

// One failed item of a folder transfer or a tree delete.
struct TransferFailure {
    std::string path;
    std::string reason;
};

// The answer of a folder transfer; `failures` holds the first few, `failure_count` all of them.
struct TransferSummary {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    std::uint64_t skipped_symlinks = 0;
    std::uint64_t skipped_special = 0;  // FIFOs, sockets and devices of either side
    std::vector<TransferFailure> failures;
    std::uint64_t failure_count = 0;
    bool cancelled = false;
};

// The answer of a remote tree delete.
struct DeleteSummary {
    std::uint64_t files = 0;
    std::uint64_t directories = 0;
    std::vector<TransferFailure> failures;
    std::uint64_t failure_count = 0;
    bool cancelled = false;
};

// The answer of opening a session.
struct SftpOpenResult {
    std::uint64_t session_id = 0;
    std::string initial_path;
};

// The answer of listing a local folder.
struct LocalListing {
    std::string path;
    std::optional<std::string> parent;
    std::string separator;
    std::vector<FileEntry> entries;
};

// The answer of reading one local file's metadata.
struct LocalFileStat {
    std::uint64_t size = 0;
    std::uint64_t modified_ms = 0;  // milliseconds since 1970
};

}  // namespace zorva::sftp
