// Writing files whole: a descriptor's bytes whole, and the atomic save (a file written beside
// its name, flushed to the disk if asked, then renamed into place in one step, so a reader sees
// the old file or the new one, never half of either). Any thread.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zorva {

// Writes every byte, again after an interrupted or partial write: 0 on success, else errno (EIO
// for a write that took no bytes).
int write_all(int fd, std::string_view bytes);

// The choices that differ between the program's saves.
struct SaveChoices {
    // Flush the file's bytes to the disk before it takes the name, so a crash just after leaves
    // the whole new file rather than an empty one.
    bool sync = false;
    // Take the name from a file already there; false fails with EEXIST and leaves that file.
    bool replace = true;
};

// Puts the finished file `temp` (beside `target`, on the same file system) under `target` in one
// step: 0, else errno. `temp` is left as it is on a failure; the caller keeps or removes it.
int place_file(const std::string& temp, const std::string& target, SaveChoices choices);

// Writes a save's content into the new file's descriptor: 0, else errno.
using ContentWriter = std::function<int(int fd)>;

// The whole save of `content` as `target`: a new file of a short name no other writer picks, in
// the target's folder (so any legal target name works), created with its final rights: `mode`,
// else the usual ones less the umask, before a byte is written. Then written, closed and placed.
// 0, else errno; a failure leaves no file of its own behind and the target as it was.
int save_file(const std::string& target, std::string_view content, SaveChoices choices,
              std::optional<mode_t> mode = std::nullopt);
// The same with the content written by `write_content`.
int save_file(const std::string& target, const ContentWriter& write_content, SaveChoices choices,
              std::optional<mode_t> mode = std::nullopt);

}  // namespace zorva
