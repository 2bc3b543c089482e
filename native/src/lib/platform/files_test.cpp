// Whole-file writes of the files the program owns (settings, manifests) and of project files.
#include "platform/files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include <sys/sysmacros.h>

#include "platform/bounded_child.h"
#include "platform/unprivileged.h"
#include "platform/test_support.h"

namespace zandrel {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;

// Entry names of the folder, sorted so that comparisons do not depend on iteration order; any
// temporary a save leaves behind shows up as an extra name.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The content, or the error text in angle brackets, so that one string comparison checks both the
// outcome and the bytes.
std::string text_of(const fs::path& path) {
  auto bytes = read_file_bytes(path);
  return bytes ? *bytes : "<" + bytes.error().text + ">";
}

// Permission bits only: 07777 masks off the file-type bits. A failed stat leaves `st` zeroed, so
// the result is then 0.
unsigned mode_of(const fs::path& path) {
  struct stat st{};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// A process id that no process has any more.
pid_t ended_pid() {
  // The child exits at once and is reaped, so once waitpid returns its id belongs to no process
  // until the system hands it out again.
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

// Sixty rounds. Each child saves 256 KiB over and over until it is killed after 0 to 3999
// microseconds, so the kills land at different steps of a save. One later save must leave only the
// target, with its new content.
TEST(ReplaceFileAtomically, SavesKilledMidWayLeaveNoStrayFile) {
  TempDir dir;
  const fs::path path = dir / "settings.json";
  const std::string content(256 * 1024, 'a');
  // A fixed seed makes the sequence of delays repeat from run to run.
  std::mt19937 random(12345);
  for (int round = 0; round < 60; ++round) {
    pid_t child = ::fork();
    if (child == 0) {
      // The child never leaves this loop. Only SIGKILL ends it, so it never runs the rest of the
      // test.
      for (;;) (void)replace_file_atomically(path, content);
    }
    ::usleep(static_cast<useconds_t>(random() % 4000));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  ASSERT_TRUE(replace_file_atomically(path, "{}"));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});
  EXPECT_EQ(text_of(path), "{}");
}

// Temporaries are named "<target>.tmp-<pid>-<n>". Only those of this target whose pid has ended
// must go; a running pid, our own pid, another target and malformed names all stay.
TEST(ReplaceFileAtomically, StaleTemporariesOfEndedProcessesAreRemoved) {
  TempDir dir;
  // The decimal id of a process that has ended, used to build the names of stale temporaries.
  const std::string dead = std::to_string(ended_pid());
  const std::vector<std::string> kept = {
      "manifest.json.tmp-1-7",                       // a running process: maybe a save in progress
      "manifest.json.tmp-" + dead,                   // not our form
      "manifest.json.tmp-x-1",                       // not our form
      "other.json.tmp-" + dead + "-1",               // another file's
      "manifest.json.tmp-" + std::to_string(::getpid()) + "-9",  // our own process
  };
  for (const auto& name : kept) testing::write_file(dir / name, "k");
  // Two stale temporaries with different counters (123 and 4): both must be removed, not just one.
  testing::write_file(dir / ("manifest.json.tmp-" + dead + "-123"), "stale");
  testing::write_file(dir / ("manifest.json.tmp-" + dead + "-4"), "stale");
  ASSERT_TRUE(replace_file_atomically(dir / "manifest.json", "{}"));
  auto expected = kept;
  expected.push_back("manifest.json");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(dir.path()), expected);
}

// Each case makes its links in order and names the file that finally receives the bytes. In
// "chain", real/hop2 lies in real/, so its relative target chained.json resolves to
// real/chained.json.
TEST(ReplaceFileAtomically, LinksAreWrittenThrough) {
  TempDir dir;
  fs::create_directories(dir / "real");
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> links;  // link, target as stored
    std::string written;                                   // the file that receives the bytes
  } cases[] = {
      {"relative", {{"settings.json", "real/target.json"}}, "real/target.json"},
      {"absolute", {{"settings.json", (dir / "real/abs.json").string()}}, "real/abs.json"},
      {"chain", {{"settings.json", "hop1"}, {"hop1", "real/../real/hop2"}, {"real/hop2", "chained.json"}}, "real/chained.json"},
      {"dangling", {{"settings.json", "real/new.json"}}, "real/new.json"},
  };
  for (const auto& c : cases) {
    for (const auto& [link, target] : c.links) {
      // The same link names are reused across cases, and create_symlink fails when the name
      // already exists, so the old link is removed first.
      fs::remove(dir / link);
      fs::create_symlink(target, dir / link);
    }
    // In "dangling" the target does not exist yet; the save must create it through the link.
    if (c.name != "dangling") testing::write_file(dir / c.written, "old");
    ASSERT_TRUE(replace_file_atomically(dir / "settings.json", "new-" + c.name)) << c.name;
    // The link itself must remain a link and not be swapped for a regular file.
    EXPECT_TRUE(fs::is_symlink(dir / "settings.json")) << c.name;
    EXPECT_EQ(text_of(dir / c.written), "new-" + c.name) << c.name;
    EXPECT_EQ(text_of(dir / "settings.json"), "new-" + c.name) << c.name;
    for (const auto& [link, target] : c.links) fs::remove(dir / link);
  }
  // A link to itself cannot be resolved (ELOOP). The save must fail and leave the link in place.
  fs::create_symlink("loop", dir / "loop");
  auto looped = replace_file_atomically(dir / "loop", "x");
  ASSERT_FALSE(looped);
  EXPECT_EQ(looped.error().text, "Too many levels of symbolic links (os error 40)");
  EXPECT_TRUE(fs::is_symlink(dir / "loop"));
}

TEST(ReplaceFileAtomically, ModeIsKept) {
  TempDir dir;
  // Each mode is set with chmod after the file is created, so umask does not alter it; the
  // replacement must carry the same bits.
  for (unsigned mode : {0600u, 0640u, 0644u, 0444u, 0755u}) {
    const fs::path path = dir / ("m" + std::to_string(mode));
    testing::write_file(path, "old");
    ::chmod(path.c_str(), mode);
    ASSERT_TRUE(replace_file_atomically(path, "new")) << std::oct << mode;
    EXPECT_EQ(mode_of(path), mode) << std::oct << mode;
    EXPECT_EQ(text_of(path), "new");
  }
}

// Run as an unprivileged user: the 0444 file is refused with EACCES, while the 0640 one is
// replaced.
TEST(ReplaceFileAtomically, AFileThatMayNotBeWrittenIsNotReplaced) {
  TempDir dir;
  const fs::path path = dir / "settings.json";
  const fs::path writable = dir / "manifest.json";
  testing::write_file(path, "old");
  testing::write_file(writable, "old");
  ::chmod(path.c_str(), 0444);
  ::chmod(writable.c_str(), 0640);
  testing::as_unprivileged_user({dir.path()}, [&] {
    auto refused = replace_file_atomically(path, "new");
    auto replaced = replace_file_atomically(writable, "new");
    EXPECT_EQ(refused ? std::string("replaced") : refused.error().text, "Permission denied (os error 13)");
    EXPECT_EQ(replaced ? std::string("ok") : replaced.error().text, "ok");
  });
  EXPECT_EQ(text_of(path), "old");
  EXPECT_EQ(mode_of(path), 0444u);
  EXPECT_EQ(text_of(writable), "new");
  EXPECT_EQ(mode_of(writable), 0640u);
  // The refused save left no temporary behind.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"manifest.json", "settings.json"}));
}

// What the program's own files (settings, manifests) may be or lead to besides a regular file,
// made in `dir`: a named pipe, a folder and, where the process may make one (as root), a character
// device of its own, a twin of /dev/null, so that a fault that replaced it damages nothing of
// the system.
struct SpecialNode {
  std::string name;
  std::string error;  // of reading it and of writing over it
};
std::vector<SpecialNode> make_special_nodes(const fs::path& dir) {
  std::vector<SpecialNode> nodes;
  if (::mkfifo((dir / "pipe").c_str(), 0666) == 0) nodes.push_back({"pipe", "No such device or address (os error 6)"});
  fs::create_directory(dir / "folder");
  nodes.push_back({"folder", "Is a directory (os error 21)"});
  if (::mknod((dir / "device").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0)
    nodes.push_back({"device", "No such device or address (os error 6)"});
  EXPECT_EQ(nodes.size(), ::geteuid() == 0 ? 3u : 2u);
  return nodes;
}

// Device, inode and type bits identify the node. An equal value before and after a save shows the
// node was neither replaced nor changed in type.
struct NodeId {
  dev_t dev;
  ino_t ino;
  mode_t mode;
  bool operator==(const NodeId&) const = default;
};
NodeId node_id(const fs::path& path) {
  struct stat st{};
  // lstat, so that for a link the link itself is described and not its target.
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return {st.st_dev, st.st_ino, st.st_mode};
}

TEST(ReadFileBytes, OnlyARegularFileIsReadAndWithinTheLimit) {
  TempDir dir;
  // Each node is read both directly and through a link to it; both must fail with the node's
  // error.
  for (const auto& node : make_special_nodes(dir.path())) {
    fs::create_symlink(node.name, dir / ("link-to-" + node.name));
    for (const std::string& name : {node.name, "link-to-" + node.name}) {
      auto read = read_file_bytes(dir / name);
      EXPECT_EQ(read ? "read: " + *read : read.error().text, node.error) << name;
    }
  }
  // Links to the system's endless and empty devices: refused at once, nothing read.
  fs::create_symlink("/dev/zero", dir / "zero");
  fs::create_symlink("/dev/null", dir / "null");
  // /dev/zero never ends, so a read that did not refuse it would not finish.
  testing::in_bounded_child([&] {
    for (const char* name : {"zero", "null"}) {
      auto read = read_file_bytes(dir / name);
      EXPECT_EQ(read ? "read " + std::to_string(read->size()) + " bytes" : read.error().text,
                "No such device or address (os error 6)") << name;
    }
  });
  testing::write_file(dir / "ten", "0123456789");
  struct Limit {
    std::size_t max_bytes;
    std::string expected;
  } limits[] = {{10, "0123456789"}, {11, "0123456789"}, {9, "<File too large (os error 27)>"}, {0, "<File too large (os error 27)>"}};
  for (const auto& l : limits) {
    auto read = read_file_bytes(dir / "ten", l.max_bytes);
    EXPECT_EQ(read ? *read : "<" + read.error().text + ">", l.expected) << l.max_bytes;
  }
  testing::write_file(dir / "empty", "");
  // An empty file fits even a limit of 0, because 0 bytes do not exceed 0.
  EXPECT_EQ(read_file_bytes(dir / "empty", 0).value_or("<refused>"), "");
}

TEST(ReplaceFileAtomically, WhatIsNoRegularFileIsRefusedAndStays) {
  TempDir dir;
  for (const auto& node : make_special_nodes(dir.path())) {
    fs::create_symlink(node.name, dir / ("link-to-" + node.name));
    // Three ways to reach each node: directly, through one link, and through a link to that link.
    fs::create_symlink("link-to-" + node.name, dir / ("chain-to-" + node.name));
    const NodeId before = node_id(dir / node.name);
    // A snapshot of the names, so that any temporary left by a refused save is caught.
    const auto names = names_in(dir.path());
    for (const std::string& name : {node.name, "link-to-" + node.name, "chain-to-" + node.name}) {
      auto written = replace_file_atomically(dir / name, "{}");
      EXPECT_EQ(written ? std::string("replaced") : written.error().text, node.error) << name;
      EXPECT_TRUE(node_id(dir / node.name) == before) << name << ": the node was replaced";
      EXPECT_EQ(names_in(dir.path()), names) << name;
    }
  }
}

TEST(WriteFileBytes, ContentBeyondTheFileSizeLimitLeavesTheFileAlone) {
  TempDir dir;
  const fs::path path = dir / "a.txt";
  const fs::path manifest = dir / "manifest.json";
  testing::write_file(path, "keep");
  testing::write_file(manifest, "keep");
  // The file-size limit and the SIGXFSZ disposition apply to the whole process, so the writes run
  // in a child, and their results come back through the pipe.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    ignore_file_size_signal();
    // Limit of 1000 bytes. 1001 bytes are refused by both writers, new.txt with 5000 bytes is
    // refused before it is created, and exactly 1000 bytes fit.
    struct rlimit limit{1000, 1000};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::string out;
    for (auto result : {write_file_bytes(path, std::string(1001, 'x')), replace_file_atomically(manifest, std::string(1001, 'x')),
                        write_file_bytes(dir / "new.txt", std::string(5000, 'x')), write_file_bytes(path, std::string(1000, 'y'))})
      out += (result ? std::string("ok") : result.error().text) + "|";
    (void)!::write(fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  char buffer[512];
  // The expected report is 90 bytes, so one read into 512 bytes receives it whole.
  ssize_t n = ::read(fds[0], buffer, sizeof buffer);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // A normal exit shows the oversized writes failed with EFBIG and did not end the child with
  // SIGXFSZ.
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0),
            "File too large (os error 27)|File too large (os error 27)|File too large (os error 27)|ok|");
  EXPECT_EQ(text_of(path), std::string(1000, 'y'));
  EXPECT_EQ(text_of(manifest), "keep");
  EXPECT_FALSE(fs::exists(dir / "new.txt"));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a.txt", "manifest.json"}));
}

// At start-up the soft limit on open files goes up to the hard limit (run in a child, whose
// limit the test lowers first).
TEST(OpenFileLimit, SoftLimitIsRaisedToTheHardLimit) {
  // The limits are read in the parent. The child lowers only its own soft limit to 64, which
  // leaves the test process untouched.
  struct rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    struct rlimit low = before;
    low.rlim_cur = 64;
    // Exit codes 10 and 11 mark setup failures, so they stay apart from a raise that did not
    // happen (1).
    if (::setrlimit(RLIMIT_NOFILE, &low) != 0) ::_exit(10);
    raise_open_file_limit();
    struct rlimit after{};
    if (::getrlimit(RLIMIT_NOFILE, &after) != 0) ::_exit(11);
    // A hard limit without bound cannot be the soft one: the system's ceiling is taken instead.
    bool raised = before.rlim_max == RLIM_INFINITY ? after.rlim_cur > 64 : after.rlim_cur == before.rlim_max;
    ::_exit(raised ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace zandrel
