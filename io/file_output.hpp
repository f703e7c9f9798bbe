// Writing a whole file so that a failure part-way (a full disk, a file size
// limit) never leaves a partial file in the place of the one it replaces,
// wherever a new file can be made beside it.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

namespace ac3::io::detail {

enum class FileOutputFailure : std::uint8_t {
  kOpen,          // neither the file nor a new one beside it can be created
  kReadOnly,      // the file at the path may not be written by the caller; it is left as it was
  kWriteDirect,   // a write or the close failed on a target written directly (a pipe, a device, ...)
  kWriteInPlace,  // a write or the close failed on a regular file written in place; it is left incomplete
  kWrite,         // a write, the flush or the close of the new file failed; the old file is kept
  kWriteNew,      // as kWrite where there was no file: nothing is left at the path
  kReplace,       // the new file, whole, cannot take the old one's place; the old file is kept
  kPlaceNew,      // as kReplace where there was no file: nothing is left at the path
};

// Writes what `fill` puts into the stream as the file at `path`. A regular
// file, or a path where there is none, is written as a new file beside it
// (in the same directory, under a fresh name of fixed length, created
// exclusively) that is flushed to the device and renamed over the path
// only once every write and the close have succeeded, the directory then
// flushed too; on any failure the new file is removed, and a file that was
// there is left as it was. A file the caller may not write (as a plain
// open for writing would refuse it) is refused, not replaced. A file the
// caller may write in a directory that refuses new files is written in
// place, truncated first, as a plain open would write it: a failure
// part-way then leaves a partial file (kWriteInPlace). The new file
// keeps a replaced file's permission bits; one that replaces none gets
// those of any file created under the umask. A symbolic link is followed
// and the file it names replaced, the link kept. Any target that is not a
// regular file once links are followed (a pipe, a terminal, a device, a
// socket, named as /dev/stdout or otherwise) is written directly
// (kWriteDirect).
[[nodiscard]] std::optional<FileOutputFailure> write_file(const std::string& path,
                                                          const std::function<void(std::ostream&)>& fill);

}  // namespace ac3::io::detail
