#include "io/file_output.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <ostream>
#include <random>
#include <streambuf>

namespace ac3::io::detail {
namespace {

namespace fs = std::filesystem;

// Linux's own bound on the links one path may pass through.
constexpr int kMaxLinks = 40;

// The path a file is written at once symbolic links are followed: a link to
// no file yet gives the path its target would be created at. Nothing for a
// chain of links too long to follow (a loop).
std::optional<fs::path> followed(fs::path path) {
  for (int links = 0; links <= kMaxLinks; ++links) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(path, ec))) return path;
    const fs::path link = fs::read_symlink(path, ec);
    if (ec) return path;
    path = link.is_absolute() ? link : path.parent_path() / link;
  }
  return std::nullopt;
}

// Writes to a file descriptor it does not own, in blocks; a write that
// fails fails the stream.
class DescriptorBuffer final : public std::streambuf {
 public:
  explicit DescriptorBuffer(int fd) : fd_(fd) { setp(buffer_.data(), buffer_.data() + buffer_.size()); }

 private:
  int overflow(int c) override {
    if (sync() != 0) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) sputc(traits_type::to_char_type(c));
    return traits_type::not_eof(c);
  }
  int sync() override {
    for (const char* p = pbase(); p < pptr();) {
      const ssize_t n = ::write(fd_, p, static_cast<std::size_t>(pptr() - p));
      if (n > 0) {
        p += n;
      } else if (n == 0 || errno != EINTR) {
        return -1;
      }
    }
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    return 0;
  }

  int fd_;
  std::array<char, 1 << 16> buffer_{};
};

// What `fill` puts into the stream written to `fd`, which is closed either
// way: whether every write and the close succeeded. `durable` flushes the
// data to the device before the close.
bool write_and_close(int fd, const std::function<void(std::ostream&)>& fill, bool durable) {
  bool whole = false;
  try {
    DescriptorBuffer buffer(fd);
    std::ostream out(&buffer);
    fill(out);
    whole = !out.flush().fail() && (!durable || ::fsync(fd) == 0);
  } catch (...) {
    ::close(fd);
    throw;
  }
  return ::close(fd) == 0 && whole;
}

// Creates a new file beside `target` (in its directory), named ".kestrune-"
// and eight random letters and digits, however long the target's name, so
// that any name the file system takes can be replaced. Created exclusively,
// so that no file (or link) already there is ever written; a name that is
// taken is drawn again. The descriptor, or -1.
int open_beside(const fs::path& target, fs::path& created) {
  static constexpr char kSymbols[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  static std::atomic<std::uint64_t> calls{0};
  // Names need only differ, not be secret: the exclusive open refuses any
  // name already taken.
  std::mt19937_64 random(static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                         (calls.fetch_add(1) << 48));
  std::uniform_int_distribution<std::size_t> symbol(0, sizeof kSymbols - 2);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = ".kestrune-";
    for (int i = 0; i < 8; ++i) name += kSymbols[symbol(random)];
    created = target.parent_path() / name;
    const int fd = ::open(created.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// The directory's entries flushed to the device, so that a rename in it
// outlasts a power loss. A failure is let pass: the file renamed is already
// on the device whole, so a power loss leaves it or the one it replaced.
void flush_directory(const fs::path& directory) {
  const int fd = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

std::optional<FileOutputFailure> write_file(const std::string& path, const std::function<void(std::ostream&)>& fill) {
  // What the path names once every link is followed, /proc/self/fd/N's
  // too: one that is not a regular file (a pipe, a terminal, a device, a
  // socket) is written directly, whatever path names it; so is a regular
  // file the links reach by no path that names it (a deleted file open as
  // /proc/self/fd/N), and a path whose links loop.
  struct stat named {};
  const bool exists = ::stat(path.c_str(), &named) == 0;
  const std::optional<fs::path> target = exists && !S_ISREG(named.st_mode) ? std::nullopt : followed(path);
  struct stat reached {};
  if (!target || (exists && (::stat(target->c_str(), &reached) != 0 || reached.st_dev != named.st_dev ||
                             reached.st_ino != named.st_ino))) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return FileOutputFailure::kOpen;
    if (!write_and_close(fd, fill, false)) return FileOutputFailure::kWriteDirect;
    return std::nullopt;
  }
  // A file the caller may not write is not replaced, as a plain open for
  // writing would refuse it.
  if (exists && ::faccessat(AT_FDCWD, target->c_str(), W_OK, AT_EACCESS) != 0) return FileOutputFailure::kReadOnly;

  fs::path written;
  const int fd = open_beside(*target, written);
  if (fd < 0) {
    // A directory that refuses new files may still hold a file the caller
    // may write, which a plain open would write: that file is written in
    // place, truncated first, so a failure part-way cannot keep the old
    // contents there. Where there is no file, the refusal stands.
    const int refused = errno;
    if (!exists || (refused != EACCES && refused != EPERM && refused != EROFS)) return FileOutputFailure::kOpen;
    const int in_place = ::open(target->c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (in_place < 0) return FileOutputFailure::kOpen;
    if (!write_and_close(in_place, fill, false)) return FileOutputFailure::kWriteInPlace;
    return std::nullopt;
  }
  // The replaced file's read, write and execute bits (not its set-id bits,
  // which a new owner would not expect to inherit). The data is on the
  // device before the rename, which could otherwise reach it first and
  // leave, after a power loss, an empty file in the place of both.
  const bool kept_mode = !exists || ::fchmod(fd, named.st_mode & 0777) == 0;
  std::optional<FileOutputFailure> failure;
  try {
    if (!write_and_close(fd, fill, true)) failure = exists ? FileOutputFailure::kWrite : FileOutputFailure::kWriteNew;
  } catch (...) {
    ::unlink(written.c_str());
    throw;
  }
  if (!failure && (!kept_mode || ::rename(written.c_str(), target->c_str()) != 0))
    failure = exists ? FileOutputFailure::kReplace : FileOutputFailure::kPlaceNew;
  if (failure) {
    ::unlink(written.c_str());
    return failure;
  }
  flush_directory(target->parent_path());
  return std::nullopt;
}

}  // namespace ac3::io::detail
