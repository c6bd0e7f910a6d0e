// SftpError: the one error of the file browser below its commands (sessions, walks, folder
// making, limits), with its display texts; the SFTP client below it answers ClientError. Plain
// values; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <system_error>
#include <variant>

#include "common/variant_error.hpp"
#include "sftp/protocol/client_error.hpp"
#include "ssh/ssh_error.hpp"

namespace zorva::sftp {

// The longest remote path a walk follows: the server's own path limit on Linux, so a longer one
// is a loop (a bind mount inside itself) or a hostile server, never a folder to copy or delete.
inline constexpr std::size_t MAX_REMOTE_PATH = 4096;
// Both folder transfers and the tree delete refuse trees above this many entries (files for
// the transfers, files and folders for the delete), as soon as a walk counts one more.
inline constexpr std::size_t MAX_TREE_ENTRIES = 200000;
// Folders, links, FIFOs and the like are not files to copy, but a walk holds them too: a folder
// transfer refuses a tree once its walk has met this many entries of any kind, so a server whose
// folders hold folders (or links) without end costs bounded memory and time.
inline constexpr std::size_t MAX_WALKED_ENTRIES = 1'000'000;
// What a walk holds grows with its paths: a remote path may be 4096 bytes long, so a million of
// them would take 4 GB. Every walk counts, for each entry, the bytes it keeps of it (its name
// while its folder is walked, then its path) and refuses the tree past this many; an honest tree
// of a million entries with paths of a typical length takes well under half of it.
inline constexpr std::size_t MAX_WALK_PATH_BYTES = std::size_t{256} << 20;

// The cases of SftpError.
struct SftpErrorCases {
    struct Ssh {
        ssh::SshError error;  // shown with its own text
    };
    struct Sftp {
        std::string text;  // "sftp error: {}"
    };
    struct UnknownSession {
        std::uint64_t id = 0;  // "unknown sftp session {}"
    };
    struct InvalidPath {
        std::string text;  // "invalid path: {}"
    };
    struct PathTooLong {
        std::string path;  // "remote path is longer than 4096 bytes: {its start}…"
    };
    struct Local {
        std::error_code code;  // the system's text of a local file or folder
    };
    struct TooManyFiles {
        std::string root;  // a folder transfer above MAX_TREE_ENTRIES files
        std::size_t files = 0;
    };
    struct TooManyEntries {
        std::string path;  // a tree delete above MAX_TREE_ENTRIES entries
    };
    struct TooManyWalked {
        std::string root;  // a folder transfer whose walk met more than MAX_WALKED_ENTRIES
    };
    struct TooManyPathBytes {
        std::string root;       // a walk whose paths passed MAX_WALK_PATH_BYTES
        bool deleting = false;  // the tree delete's walk, else a folder transfer's
    };
    struct FolderNotMade {
        std::string path;  // "could not create directory {}"
    };
    struct Start {
        std::string text;  // a session that did not start: the failing client's own words
    };
};

class SftpError
    : public SftpErrorCases,
      public VariantError<
          SftpError, std::variant<SftpErrorCases::Ssh, SftpErrorCases::Sftp,
                                  SftpErrorCases::UnknownSession, SftpErrorCases::InvalidPath,
                                  SftpErrorCases::PathTooLong, SftpErrorCases::Local,
                                  SftpErrorCases::TooManyFiles, SftpErrorCases::TooManyEntries,
                                  SftpErrorCases::TooManyWalked, SftpErrorCases::TooManyPathBytes,
                                  SftpErrorCases::FolderNotMade, SftpErrorCases::Start>> {
  public:
    using VariantError::VariantError;

    // Any failure of an SFTP client, carried inside "sftp error: {}".
    static SftpError from_client(const ClientError& e) { return Sftp{e.text()}; }

    std::string text() const;
};

template <class T>
using SftpResult = std::expected<T, SftpError>;

}  // namespace zorva::sftp
