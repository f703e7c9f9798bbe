// Writing a whole file so that a failure part-way (a full disk, a file size
// limit) never leaves a partial file in the place of the one it replaces.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

namespace ac3::io::detail {

enum class FileOutputFailure : std::uint8_t {
  kOpen,          // neither the file nor a new one beside it can be created
  kWriteInPlace,  // a write or the close failed on a target written directly
  kWrite,         // a write or the close of the new file failed; the old file is kept
  kReplace,       // the new file, whole, cannot take the old one's place; the old file is kept
};

// Writes what `fill` puts into the stream as the file at `path`. A regular
// file, or a path where there is none, is written as a new file beside it
// (in the same directory, under a fresh name, created exclusively) that is
// renamed over the path only once every write and the close have
// succeeded; on any failure the new file is removed, and a file that was
// there is left as it was. The new file keeps a replaced file's permission
// bits; one that replaces none gets those of any file created under the
// umask. A symbolic link is followed and the file it names replaced, the
// link kept. Any other target (a pipe, a device) is written directly.
[[nodiscard]] std::optional<FileOutputFailure> write_file(const std::string& path,
                                                          const std::function<void(std::ostream&)>& fill);

}  // namespace ac3::io::detail
