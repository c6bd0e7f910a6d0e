#include "sftp/sftp_error.hpp"

#include <fmt/format.h>

#include "common/text.hpp"

namespace zorva::sftp {

std::string SftpError::text() const {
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
    };
    return std::visit(Visitor{}, value_);
}

}  // namespace zorva::sftp
