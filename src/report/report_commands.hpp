// The report commands: read the project's month from the store and answer the page, or write it
// to a file. UI thread; failures are display texts.
#pragma once

#include <cstdint>
#include <string>

#include "common/error.hpp"
#include "db/db.hpp"

namespace zorva::report {

// The page with the given generation stamp (so a fixed stamp gives a fixed page).
TextResult<std::string> report_html(db::Db& db, std::int64_t project_id, const std::string& month,
                                    const std::string& generated);

// The page stamped with the current UTC time.
TextResult<std::string> report_preview(db::Db& db, std::int64_t project_id,
                                       const std::string& month);

// Writes the page to `path` with common/files.hpp's `save_user_file` and answers `path`: a
// failed write leaves any earlier file whole, and only a regular file is replaced.
TextResult<std::string> report_save(db::Db& db, std::int64_t project_id, const std::string& month,
                                    const std::string& path);

}  // namespace zorva::report
