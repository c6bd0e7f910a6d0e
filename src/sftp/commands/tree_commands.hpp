// Command bodies that copy whole folders over a session: sftp_upload_dir (a local folder into a
// remote one, under its own name) and sftp_download_dir (a remote folder into a local one). Each
// walks the source first, refuses trees above MAX_TREE_ENTRIES files, makes the destination
// folders, then moves the files with the tree workers and answers a TransferSummary (also when
// files failed or the operator cancelled). Both run as runtime tasks and end early on the
// session's cancel flag or the command's stop; a download stopped during its remote walk answers
// a cancelled summary with nothing copied.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

#include "common/error.hpp"
#include "sftp/records.hpp"
#include "sftp/session.hpp"

namespace zorva {
class EventSink;
}

namespace zorva::sftp {

inline constexpr const char* NO_FOLDER_NAME = "could not determine the folder name";

// The name a local folder is copied under: its last component, trailing separators ignored;
// nothing for "", ".", a root, a path ending in "..", or a name that is not UTF-8.
std::optional<std::string> local_folder_name(const std::string& local_dir);

TextResult<TransferSummary> sftp_upload_dir(EventSink& events, SftpSessions& sessions,
                                            std::uint64_t session_id, std::string local_dir,
                                            std::string remote_parent, std::stop_token stop = {});
TextResult<TransferSummary> sftp_download_dir(EventSink& events, SftpSessions& sessions,
                                              std::uint64_t session_id, std::string remote_dir,
                                              std::string local_parent, std::stop_token stop = {});

}  // namespace zorva::sftp
