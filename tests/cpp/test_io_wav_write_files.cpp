// How the WAV writers put their files on disk: a file is replaced only once
// every byte of the new one is written, so a write that fails part-way (a
// full disk, a file size limit) leaves the old file, or none, and never a
// partial one; a file the caller may not write is refused as a plain open
// would refuse it; one the caller may write in a directory that takes no
// new file is written in place, and a failure part-way leaves it
// incomplete; targets that are not regular files (a pipe, also as
// /dev/stdout) are written directly; any name the file system takes can be
// written.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>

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

// A write's result as "ok" or "<code> <cause>".
std::string outcome(const Result& result) {
  if (result) return "ok";
  return std::to_string(static_cast<int>(result.error().code)) + " " + std::string(describe(result.error()));
}

// What `body` reports, run in a child process once `prepare` has set the
// child's circumstances (a file size limit, another user, another stdout);
// the parent runs `meanwhile` (reading what the child writes) before it
// reads the report.
std::string in_child(const std::function<void()>& prepare, const std::function<std::string()>& body,
                     const std::function<void()>& meanwhile = [] {}) {
  int fds[2];
  if (::pipe(fds) != 0) return "no pipe";
  const pid_t pid = ::fork();
  if (pid < 0) return "no fork";
  if (pid == 0) {
    ::close(fds[0]);
    prepare();
    const std::string report = body();
    const bool sent = ::write(fds[1], report.data(), report.size()) == static_cast<ssize_t>(report.size());
    ::_exit(sent ? 0 : 1);
  }
  ::close(fds[1]);
  meanwhile();
  std::string report;
  char buffer[256];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return report;
}

// Files cannot grow past 64 KiB, and SIGXFSZ is ignored, so that a write
// fails part-way as on a full disk instead of killing the process.
void limit_files_to_64k() {
  std::signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{65536, 65536};
  ::setrlimit(RLIMIT_FSIZE, &limit);
}

TEST(IoWavWriteFiles, AWriteThatFailsPartWayLeavesTheOldFileOrNone) {
  const std::string old_bytes = "the file that was there";
  for (const Named& writer : writers()) {
    for (const bool existed : {true, false}) {
      SCOPED_TRACE(std::string(writer.name) + (existed ? ", over a file" : ", no file before"));
      test::TempDir dir;
      const fs::path target = dir.path() / "out.wav";
      if (existed) put(target, old_bytes);
      EXPECT_EQ(in_child(limit_files_to_64k, [&] { return outcome(writer.write(target.string())); }),
                existed ? "0 writing the file failed; the file it was to replace is left as it was"
                        : "0 writing the file failed; nothing was written at the path");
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

// What each writer writes, as a regular file.
std::string reference_bytes(const Named& writer) {
  test::TempDir dir;
  const fs::path file = dir.path() / "file.wav";
  return writer.write(file.string()) ? contents(file) : "";
}

bool is_pipe(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// A pipe is written directly whatever path names it: by its own name, as
// the writing process's stdout, or through a link. /dev/stdout, /dev/fd/1
// and /proc/self/fd/1 lead through links to "pipe:[N]", which names no
// file, so no new file can be made beside it.
TEST(IoWavWriteFiles, APipeIsWrittenDirectlyWhateverPathNamesIt) {
  struct Case {
    const char* name;
    const char* path;   // in the directory, or absolute
    bool fifo = false;  // a named pipe made at the path, else the child's stdout is the pipe
    const char* link_to = nullptr;  // the path is a link to this
  };
  const Case cases[] = {
      {"a named pipe", "pipe.wav", true},
      {"/dev/stdout", "/dev/stdout"},
      {"/dev/fd/1", "/dev/fd/1"},
      {"/proc/self/fd/1", "/proc/self/fd/1"},
      {"a link to /dev/stdout", "out.wav", false, "/dev/stdout"},
  };
  for (const Named& writer : writers()) {
    const std::string expected = reference_bytes(writer);
    ASSERT_GT(expected.size(), 65536u);  // more than a pipe holds unread
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(writer.name) + ", " + c.name);
      test::TempDir dir;
      const std::string path = c.path[0] == '/' ? c.path : (dir.path() / c.path).string();
      if (c.fifo) {
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
      }
      if (c.link_to) fs::create_symlink(c.link_to, path);
      const std::set<std::string> before = names_in(dir.path());
      int out[2];
      ASSERT_EQ(::pipe(out), 0);
      // The child's stdout is the pipe; the path is one (once links are
      // followed) where the write begins. The parent reads all it is sent.
      std::string received;
      const std::string report = in_child([&] { ::dup2(out[1], STDOUT_FILENO); },
                                          [&] {
                                            const std::string kind = is_pipe(path) ? "a pipe: " : "no pipe: ";
                                            return kind + outcome(writer.write(path));
                                          },
                                          [&] {
                                            ::close(out[1]);
                                            if (c.fifo) {
                                              received = contents(path);
                                              return;
                                            }
                                            char buffer[4096];
                                            for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
                                              received.append(buffer, static_cast<std::size_t>(n));
                                          });
      ::close(out[0]);
      EXPECT_EQ(report, "a pipe: ok");
      EXPECT_EQ(received.size(), expected.size());
      EXPECT_TRUE(received == expected);
      EXPECT_EQ(names_in(dir.path()), before);
      if (c.fifo) {
        EXPECT_TRUE(fs::is_fifo(path));
      }
      if (c.link_to) {
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(path)));
      }
    }
  }
}

// A file open as /proc/self/fd/N that no path names any more (deleted) is
// written directly, through its descriptor: the link's text, "<path>
// (deleted)", names no file, and no new one is made under it.
TEST(IoWavWriteFiles, AnOpenFileNoPathNamesIsWrittenDirectly) {
  for (const Named& writer : writers()) {
    SCOPED_TRACE(writer.name);
    const std::string expected = reference_bytes(writer);
    test::TempDir dir;
    const fs::path gone = dir.path() / "gone.wav";
    const int fd = ::open(gone.c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::unlink(gone.c_str()), 0);
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    const bool regular = fs::is_regular_file(path);
    EXPECT_EQ(outcome(writer.write(path)), "ok");
    std::string written(static_cast<std::size_t>(std::max<off_t>(::lseek(fd, 0, SEEK_END), 0)), '\0');
    const bool read_back = ::pread(fd, written.data(), written.size(), 0) == static_cast<ssize_t>(written.size());
    ::close(fd);
    ASSERT_TRUE(regular);  // the path names the deleted file
    EXPECT_TRUE(read_back && written == expected);
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{});
  }
}

// The temporary name beside a file is no longer than the longest name a
// file system takes, whatever the length of the file's own.
TEST(IoWavWriteFiles, AnyNameTheFileSystemTakesIsWritten) {
  test::TempDir dir;
  const long name_max = ::pathconf(dir.path().c_str(), _PC_NAME_MAX);
  if (name_max < 255) GTEST_SKIP() << "the file system takes names of " << name_max << " bytes at most";
  const std::string name = std::string(251, 'n') + ".wav";
  ASSERT_EQ(name.size(), 255u);
  for (const Named& writer : writers()) {
    const std::string expected = reference_bytes(writer);
    for (const bool existed : {true, false}) {
      SCOPED_TRACE(std::string(writer.name) + (existed ? ", over a file" : ", no file before"));
      fs::remove(dir.path() / name);
      if (existed) {
        put(dir.path() / name, "old");
        ASSERT_EQ(contents(dir.path() / name), "old");  // the file system takes the name
      }
      EXPECT_EQ(outcome(writer.write((dir.path() / name).string())), "ok");
      EXPECT_TRUE(contents(dir.path() / name) == expected);
      EXPECT_EQ(names_in(dir.path()), std::set<std::string>{name});
    }
  }
}

constexpr uid_t kNobody = 65534;

// Becomes user and group 65534 with no other groups (when root; an
// unprivileged caller stays as it is). Stops the process if it cannot.
void unprivileged() {
  if (::geteuid() != 0) return;
  if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(3);
}

// A file the caller may not write is refused, and left as it was, exactly
// where a plain open for writing would refuse it: the rename that replaces
// a file needs only the directory to be writable, not the file. Root may
// write any file, as a plain open lets it. A writable file in a directory
// that takes no new file is written, in place, as a plain open writes it.
TEST(IoWavWriteFiles, AFileTheCallerMayNotWriteIsRefusedAndLeftAsItWas) {
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* name;
    bool as_root;      // else as an unprivileged user
    bool own;          // else the file is root's
    mode_t mode;
    bool plain_open;   // whether a plain open for writing succeeds, and so the write
    mode_t dir_mode = 0777;  // 0777: the directory takes new files from the unprivileged user
  };
  const Case cases[] = {
      {"an unprivileged user's own read-only file", false, true, 0444, false},
      {"root's file to an unprivileged user", false, false, 0644, false},
      {"an unprivileged user's own writable file", false, true, 0644, true},
      {"a read-only file to root", true, true, 0444, true},
      {"an unprivileged user's own writable file in a directory it may not write", false, true, 0644, true, 0555},
  };
  const std::string old_bytes = "the file that was there";
  std::vector<std::string> skipped;
  for (const Named& writer : writers()) {
    const std::string expected = reference_bytes(writer);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(writer.name) + ", " + c.name);
      if (!root && (c.as_root || !c.own)) {
        skipped.push_back(c.name);  // needs root to be shown
        continue;
      }
      test::TempDir dir;
      fs::permissions(dir.path(), fs::perms(0777));  // writable to the unprivileged user
      const fs::path target = dir.path() / "out.wav";
      put(target, old_bytes);
      if (root && c.own && !c.as_root) {
        ASSERT_EQ(::chown(target.c_str(), kNobody, kNobody), 0);
      }
      fs::permissions(target, fs::perms(c.mode));
      fs::permissions(dir.path(), fs::perms(c.dir_mode));
      const std::string report = in_child(c.as_root ? [] {} : unprivileged, [&] {
        // Whether the directory takes a new file, and what a plain open for
        // writing, without truncating, makes of the file.
        const std::string directory = ::access(dir.path().c_str(), W_OK) == 0 ? "dir open, " : "dir closed, ";
        const int fd = ::open(target.c_str(), O_WRONLY);
        const std::string plain = fd >= 0 ? "open: " : errno == EACCES ? "refused: " : "cannot tell: ";
        if (fd >= 0) ::close(fd);
        return directory + plain + outcome(writer.write(target.string()));
      });
      fs::permissions(dir.path(), fs::perms(0777));  // so that it can be removed
      const std::string directory = c.dir_mode == 0777 ? "dir open, " : "dir closed, ";
      EXPECT_EQ(report, directory + (c.plain_open ? "open: ok"
                                                  : "refused: 0 the file at the path is read-only to the caller and "
                                                    "is left as it was"));
      EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"out.wav"});
      EXPECT_EQ(permissions_of(target), fs::perms(c.mode));
      EXPECT_TRUE(contents(target) == (c.plain_open ? expected : old_bytes));
    }
  }
  if (!skipped.empty()) GTEST_SKIP() << "not shown without root: " << skipped.front() << " and others";
}

// A file written in place, where the directory takes no new file, cannot
// keep its old contents through a write that fails part-way: it is left
// incomplete, and the refusal says so. The same failure where the directory
// takes a new file leaves the old file as it was. Both as an unprivileged
// user, for whom the directory's mode holds.
TEST(IoWavWriteFiles, AFileWrittenInPlaceIsLeftIncompleteByAWriteThatFailsPartWay) {
  struct Case {
    const char* name;
    mode_t dir_mode;
    bool in_place;  // else replaced
  };
  const Case cases[] = {
      {"a directory that takes no new file", 0555, true},
      {"a directory that takes new files", 0777, false},
  };
  const std::string old_bytes = "the file that was there";
  for (const Named& writer : writers()) {
    const std::string expected = reference_bytes(writer);
    ASSERT_GT(expected.size(), 65536u);  // more than the size limit lets be written
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(writer.name) + ", " + c.name);
      test::TempDir dir;
      const fs::path target = dir.path() / "out.wav";
      put(target, old_bytes);
      if (::geteuid() == 0) {
        ASSERT_EQ(::chown(target.c_str(), kNobody, kNobody), 0);
      }
      fs::permissions(target, fs::perms(0644));
      fs::permissions(dir.path(), fs::perms(c.dir_mode));
      const std::string report = in_child(
          [] {
            unprivileged();
            limit_files_to_64k();
          },
          [&] {
            const std::string directory = ::access(dir.path().c_str(), W_OK) == 0 ? "dir open, " : "dir closed, ";
            return directory + outcome(writer.write(target.string()));
          });
      fs::permissions(dir.path(), fs::perms(0777));  // so that it can be removed
      EXPECT_EQ(report, c.in_place ? "dir closed, 0 writing the file failed part-way; the file at the path was written "
                                     "in place and is incomplete"
                                   : "dir open, 0 writing the file failed; the file it was to replace is left as it was");
      EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"out.wav"});
      const std::string left = contents(target);
      if (c.in_place) {
        // Some of the new bytes, not all: the old contents are gone.
        EXPECT_GT(left.size(), 0u);
        EXPECT_LT(left.size(), expected.size());
        EXPECT_TRUE(expected.starts_with(left));
      } else {
        EXPECT_TRUE(left == old_bytes);
      }
    }
  }
}

}  // namespace
}  // namespace ac3::io
