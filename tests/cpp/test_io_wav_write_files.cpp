// How the WAV writers put their files on disk: a file is replaced only once
// every byte of the new one is written, so a write that fails part-way (a
// full disk, a file size limit) leaves the old file, or none, and never a
// partial one; targets that are not regular files are written directly.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <thread>

#include "io_wav_builder.hpp"
#include "kestrune/io.hpp"

namespace ac3::io {
namespace {

namespace fs = std::filesystem;
using Channels = std::vector<std::vector<float>>;
using Result = std::expected<void, WavWriteError>;
using Writer = std::function<Result(const std::string& path)>;

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void put(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

// Each writer, with samples past 64 KiB.
struct Named {
  const char* name;
  Writer write;
};

const Channels& stereo_frames() {
  static const Channels channels(2, std::vector<float>(16384, 0.25f));  // 128 KiB of samples
  return channels;
}

const std::vector<std::uint8_t>& pcm_bytes() {
  static const std::vector<std::uint8_t> pcm(100000, 0x5A);
  return pcm;
}

std::vector<Named> writers() {
  return {
      {"float", [](const std::string& path) { return write_wav_f32(path, stereo_frames(), 48000); }},
      {"16-bit", [](const std::string& path) { return write_wav_pcm16_raw(path, pcm_bytes(), 48000, 2); }},
  };
}

// The result of `write` as "ok" or "<code> <cause>", run in a child process
// whose files cannot grow past 64 KiB and which ignores SIGXFSZ, so that the
// write fails part-way as on a full disk instead of killing the process.
std::string under_64k_file_limit(const std::function<Result()>& write) {
  int fds[2];
  if (::pipe(fds) != 0) return "no pipe";
  const pid_t pid = ::fork();
  if (pid < 0) return "no fork";
  if (pid == 0) {
    ::close(fds[0]);
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{65536, 65536};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const Result result = write();
    const std::string report = result ? "ok"
                                      : std::to_string(static_cast<int>(result.error().code)) + " " +
                                            std::string(describe(result.error()));
    const bool sent = ::write(fds[1], report.data(), report.size()) == static_cast<ssize_t>(report.size());
    ::_exit(sent ? 0 : 1);
  }
  ::close(fds[1]);
  std::string report;
  char buffer[256];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return report;
}

TEST(IoWavWriteFiles, AWriteThatFailsPartWayLeavesTheOldFileOrNone) {
  const std::string old_bytes = "the file that was there";
  for (const Named& writer : writers()) {
    for (const bool existed : {true, false}) {
      SCOPED_TRACE(std::string(writer.name) + (existed ? ", over a file" : ", no file before"));
      test::TempDir dir;
      const fs::path target = dir.path() / "out.wav";
      if (existed) put(target, old_bytes);
      EXPECT_EQ(under_64k_file_limit([&] { return writer.write(target.string()); }),
                "0 writing the file failed; a file it was to replace is left as it was");
      // The old file as it was, or none; no partial file, and no new file
      // left beside it.
      if (existed) {
        EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"out.wav"});
        EXPECT_EQ(fs::file_size(target), old_bytes.size());
        EXPECT_TRUE(contents(target) == old_bytes);
      } else {
        EXPECT_EQ(names_in(dir.path()), std::set<std::string>{});
      }
      // The same write without the limit succeeds.
      ASSERT_TRUE(writer.write(target.string()));
      EXPECT_GT(fs::file_size(target), 65536u);
      EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"out.wav"});
    }
  }
}

// Sets the umask for the life of the object.
class Umask {
 public:
  explicit Umask(mode_t mask) : saved_(::umask(mask)) {}
  ~Umask() { ::umask(saved_); }
  Umask(const Umask&) = delete;
  Umask& operator=(const Umask&) = delete;

 private:
  mode_t saved_;
};

fs::perms permissions_of(const fs::path& path) { return fs::status(path).permissions(); }

TEST(IoWavWriteFiles, AReplacedFileKeepsItsModeAndLinks) {
  const Umask umask(027);
  for (const Named& writer : writers()) {
    SCOPED_TRACE(writer.name);
    test::TempDir dir;
    // A new file gets the mode any newly created file gets: 0666 less the umask.
    const fs::path created = dir.path() / "new.wav";
    ASSERT_TRUE(writer.write(created.string()));
    EXPECT_EQ(permissions_of(created), fs::perms(0640));
    const std::string written = contents(created);

    // An existing file keeps its own mode.
    const fs::path existing = dir.path() / "old.wav";
    put(existing, "old");
    fs::permissions(existing, fs::perms(0604));
    ASSERT_TRUE(writer.write(existing.string()));
    EXPECT_EQ(permissions_of(existing), fs::perms(0604));
    EXPECT_TRUE(contents(existing) == written);

    // A symbolic link stays one: the file it names is replaced.
    fs::create_directory(dir.path() / "sub");
    const fs::path linked = dir.path() / "sub" / "linked.wav";
    put(linked, "old");
    const fs::path link = dir.path() / "link.wav";
    fs::create_symlink("sub/linked.wav", link);
    ASSERT_TRUE(writer.write(link.string()));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
    EXPECT_TRUE(contents(linked) == written);

    // Nothing else is left behind.
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"link.wav", "new.wav", "old.wav", "sub"}));
    EXPECT_EQ(names_in(dir.path() / "sub"), std::set<std::string>{"linked.wav"});
  }
}

TEST(IoWavWriteFiles, APipeIsWrittenDirectly) {
  for (const Named& writer : writers()) {
    SCOPED_TRACE(writer.name);
    test::TempDir dir;
    const fs::path file = dir.path() / "file.wav";
    ASSERT_TRUE(writer.write(file.string()));
    const fs::path fifo = dir.path() / "pipe.wav";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    std::thread reader([&] { received = contents(fifo); });
    const Result result = writer.write(fifo.string());
    reader.join();
    ASSERT_TRUE(result);
    EXPECT_EQ(received.size(), fs::file_size(file));
    EXPECT_TRUE(received == contents(file));
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"file.wav", "pipe.wav"}));
  }
}

}  // namespace
}  // namespace ac3::io
