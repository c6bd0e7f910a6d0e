/*
 * Turns each case of SftpError into its display text. text() visits the held variant with a local
 * Visitor, whose overload for that case builds the string from the case's fields. The size limits
 * are printed from the header's constants, so a changed limit changes its message too. Ssh, Local
 * and Start pass on words made elsewhere, without a prefix.
 */
#include "sftp/sftp_error.hpp"

#include <fmt/format.h>

#include "common/text.hpp"

namespace zorva::sftp {

std::string SftpError::text() const {
    // One overload per case: a case added to the variant without one here stops the build at
    // std::visit.
    struct Visitor {
        std::string operator()(const Ssh& e) const { return e.error.text(); }
        std::string operator()(const Sftp& e) const {
            return fmt::format("sftp error: {}", e.text);
        }
        std::string operator()(const UnknownSession& e) const {
            return fmt::format("unknown sftp session {}", e.id);
        }
        std::string operator()(const InvalidPath& e) const {
            return fmt::format("invalid path: {}", e.text);
        }
        std::string operator()(const PathTooLong& e) const {
            // Enough of the path to see where it goes round, not all of it.
            return fmt::format("remote path is longer than {} bytes: {}…", MAX_REMOTE_PATH,
                               first_code_points(e.path, 200));
        }
        // The system's message alone: the path is not in it, so a caller that wants it shown must
        // add it.
        std::string operator()(const Local& e) const { return e.code.message(); }
        // Prints the given count beside the limit, as in "has 200001 files, more than the 200000";
        // the two cases after it carry no count and name only the limit.
        std::string operator()(const TooManyFiles& e) const {
            return fmt::format(
                "\"{}\" has {} files, more than the {} this app will transfer in one go. Copy a "
                "smaller part of it, or move it in stages.",
                e.root, e.files, MAX_TREE_ENTRIES);
        }
        std::string operator()(const TooManyEntries& e) const {
            return fmt::format(
                "\"{}\" has more than {} entries, more than this app will delete in one go. "
                "Delete a smaller part of it, or remove it in stages.",
                e.path, MAX_TREE_ENTRIES);
        }
        std::string operator()(const TooManyWalked& e) const {
            return fmt::format(
                "\"{}\" holds more than {} entries, more than this app will walk in one go. Copy "
                "a smaller part of it, or move it in stages.",
                e.root, MAX_WALKED_ENTRIES);
        }
        // The flag changes only the wording, not the limit. The shift by 20 turns bytes into MiB:
        // 268435456 >> 20 prints as 256.
        std::string operator()(const TooManyPathBytes& e) const {
            if (e.deleting)
                return fmt::format(
                    "\"{}\" holds paths of more than {} MiB in all, more than this app will "
                    "delete in one go. Delete a smaller part of it, or remove it in stages.",
                    e.root, MAX_WALK_PATH_BYTES >> 20);
            return fmt::format(
                "\"{}\" holds paths of more than {} MiB in all, more than this app will walk in "
                "one go. Copy a smaller part of it, or move it in stages.",
                e.root, MAX_WALK_PATH_BYTES >> 20);
        }
        std::string operator()(const FolderNotMade& e) const {
            return fmt::format("could not create directory {}", e.path);
        }
        std::string operator()(const Start& e) const { return e.text; }
    };
    return std::visit(Visitor{}, value());
}

}  // namespace zorva::sftp
