#include "io/file_output.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>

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

// Whether every write, the flush and the close succeeded.
bool closed_whole(std::ofstream& file) {
  file.close();
  return !file.fail();
}

std::optional<FileOutputFailure> write_in_place(const std::string& path,
                                                const std::function<void(std::ostream&)>& fill) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file.is_open()) return FileOutputFailure::kOpen;
  fill(file);
  if (!closed_whole(file)) return FileOutputFailure::kWriteInPlace;
  return std::nullopt;
}

// Opens a new file beside `target`, named "." + its name + "." + eight
// random letters and digits, and returns its path. Opened exclusively, so
// that no file (or link) already there is ever written; a name that is
// taken is drawn again.
std::optional<fs::path> open_beside(const fs::path& target, std::ofstream& file) {
  static constexpr char kSymbols[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  static std::atomic<std::uint64_t> calls{0};
  // Names need only differ, not be secret: the exclusive open refuses any
  // name already taken.
  std::mt19937_64 random(static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                         (calls.fetch_add(1) << 48));
  std::uniform_int_distribution<std::size_t> symbol(0, sizeof kSymbols - 2);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = "." + target.filename().string() + ".";
    for (int i = 0; i < 8; ++i) name += kSymbols[symbol(random)];
    const fs::path candidate = target.parent_path() / name;
    file.open(candidate, std::ios::binary | std::ios::noreplace);
    if (file.is_open()) return candidate;
    file.clear();
    // A name that is free but cannot be created: the directory refuses.
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(candidate, ec))) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::optional<FileOutputFailure> write_file(const std::string& path, const std::function<void(std::ostream&)>& fill) {
  const std::optional<fs::path> target = followed(path);
  // No file there, or one whose status cannot be read: either way a new
  // file is tried beside it.
  std::error_code absent;
  const fs::file_status status = target ? fs::status(*target, absent) : fs::file_status{};
  if (!target || (fs::exists(status) && !fs::is_regular_file(status))) return write_in_place(path, fill);

  std::ofstream file;
  const std::optional<fs::path> written = open_beside(*target, file);
  if (!written) return FileOutputFailure::kOpen;
  std::error_code ec;
  try {
    fill(file);
  } catch (...) {
    file.close();
    fs::remove(*written, ec);
    throw;
  }
  std::optional<FileOutputFailure> failure;
  if (!closed_whole(file)) {
    failure = FileOutputFailure::kWrite;
  } else {
    // The replaced file's read, write and execute bits (not its set-id
    // bits, which a new owner would not expect to inherit).
    if (fs::is_regular_file(status)) fs::permissions(*written, status.permissions() & fs::perms::all, ec);
    if (!ec) fs::rename(*written, *target, ec);
    if (ec) failure = FileOutputFailure::kReplace;
  }
  if (failure) fs::remove(*written, ec);
  return failure;
}

}  // namespace ac3::io::detail
