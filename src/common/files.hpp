// Writing files whole: a descriptor's bytes whole, and the atomic save (a file written beside
// its name, flushed to the disk if asked, then renamed into place in one step, so a reader sees
// the old file or the new one, never half of either). A name that holds anything but a regular
// file once links are followed (a FIFO, a socket, a device, a folder) is never replaced: run as
// root, a rename over a link's device node would replace the machine's device. A save also
// refuses a file the user may not write, as an in-place write would; a placement, like the rename
// it is, asks only for the folder's write right. Any thread.
#pragma once

#include <sys/types.h>

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zorva {

// Writes every byte, again after an interrupted or partial write: 0 on success, else errno (EIO
// for a write that took no bytes).
int write_all(int fd, std::string_view bytes);

// What stopped a save or a placement: the system's error, or a target that is not a regular file.
struct SaveFault {
    int err = 0;               // errno, when the system refused a step
    bool not_regular = false;  // the name holds something else than a regular file; err is 0
    // NOT_A_REGULAR_FILE (common/regular_file.hpp) or the system's text.
    std::string text() const;
    bool operator==(const SaveFault&) const = default;
};
using SaveResult = std::expected<void, SaveFault>;

// Whether `target` may be replaced: only a regular file (links followed) or nothing. Checked
// before a save writes and again just before the rename, and by anything that would do long
// work only to be refused at the placement. Fails with not_regular.
SaveResult check_replaceable(const std::string& target);

// The choices that differ between the program's saves.
struct SaveChoices {
    // Flush the file's bytes to the disk before it takes the name, so a crash just after leaves
    // the whole new file rather than an empty one.
    bool sync = false;
    // Take the name from a regular file already there; false fails with EEXIST and leaves
    // whatever is there.
    bool replace = true;
};

// Puts the finished file `temp` (beside `target`, on the same file system) under `target` in one
// step. `temp` is left as it is on a failure; the caller keeps or removes it.
SaveResult place_file(const std::string& temp, const std::string& target, SaveChoices choices);

// Writes a save's content into the new file's descriptor: 0, else errno.
using ContentWriter = std::function<int(int fd)>;

// The whole save of `content` as `target`: a new file of a short name no other writer picks, in
// the target's folder (so any legal target name works), created with its final rights: `mode`,
// else the usual ones less the umask, before a byte is written. Then written, closed and placed.
// A file already there that the effective user may not write fails with the system's error
// (EACCES, EROFS) when `replace` is set, checked before the write and again before the rename. The
// new file needs the folder's write right, so a writable file in a folder the user may not write
// cannot be saved either: the price of never losing the old content.
// A failure leaves no file of its own behind and the target as it was.
SaveResult save_file(const std::string& target, std::string_view content, SaveChoices choices,
                     std::optional<mode_t> mode = std::nullopt);
// The same with the content written by `write_content`.
SaveResult save_file(const std::string& target, const ContentWriter& write_content,
                     SaveChoices choices, std::optional<mode_t> mode = std::nullopt);

// The save of a file the user named (a report, an exported table): a link to a file is written
// through and stays a link; the file keeps its rights, a new one gets the umask's; synced and
// replacing. An empty path fails as a missing file, one holding a NUL byte as an invalid argument.
SaveResult save_user_file(const std::string& path, std::string_view content);

}  // namespace zorva
