// JSON forms of the file browser's records. "sftp-progress" carries a TransferProgress,
// "sftp-tree-progress" a TreeProgress. Pure; any thread.
#pragma once

#include "common/json_form.hpp"
#include "sftp/records.hpp"

namespace zorva::sftp {

using zorva::json_form;
using zorva::json_text;

Json json_form(Direction d);
Json json_form(const FileEntry& e);
Json json_form(const StatEntry& e);
Json json_form(const TransferProgress& p);
Json json_form(const TreeProgress& p);
Json json_form(const TransferFailure& f);
Json json_form(const TransferSummary& s);
Json json_form(const DeleteSummary& s);
Json json_form(const SftpOpenResult& r);
Json json_form(const LocalListing& l);
Json json_form(const LocalFileStat& s);

// The JSON text of a remote listing: the same text as the list of its FileEntry values, written
// straight from its rows (no JSON tree, one reservation), so a huge folder is not held again.
struct RemoteListing;
std::string json_text(const RemoteListing& listing);

}  // namespace zorva::sftp
