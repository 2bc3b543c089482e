#pragma once
// Running a part of a test as an unprivileged user.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <initializer_list>

#include <gtest/gtest.h>

namespace zandrel::testing {

// Runs `body` as a user without privileges, so that what it checks about permissions holds when
// the tests run as root too (root reads and writes regardless of modes). As root: in a child
// process switched to `nobody`, after the folders in `hand_over` (with everything in them) were
// given to that user; the child's failures are printed as usual and fail the calling test, and
// what the body changes in memory stays in the child. Otherwise: in this process.
inline void as_unprivileged_user(std::initializer_list<std::filesystem::path> hand_over,
                                 const std::function<void()>& body) {
  if (::geteuid() != 0) {
    body();
    return;
  }
  uid_t uid = 65534;
  gid_t gid = 65534;
  if (const passwd* pw = ::getpwnam("nobody")) {
    uid = pw->pw_uid;
    gid = pw->pw_gid;
  }
  for (const auto& dir : hand_over) {
    // The user must reach the folder: every folder above it has to be searchable by others
    // (a private TMPDIR is not; /tmp is).
    for (auto above = dir.parent_path(); !above.empty(); above = above.parent_path()) {
      struct stat info {};
      ASSERT_EQ(::stat(above.c_str(), &info), 0) << above;
      ASSERT_TRUE(info.st_mode & S_IXOTH) << above << " is not searchable by others, so the user nobody cannot reach "
                                          << dir << " (choose a TMPDIR that is)";
      if (above == above.root_path()) break;
    }
    ASSERT_EQ(::lchown(dir.c_str(), uid, gid), 0) << dir;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
      ASSERT_EQ(::lchown(entry.path().c_str(), uid, gid), 0) << entry.path();
  }
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  ASSERT_NE(pid, -1);
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0 ||
        ::geteuid() == 0) {
      std::perror("switching to the user nobody");
      std::fflush(nullptr);
      ::_exit(3);
    }
    body();
    std::fflush(nullptr);
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the part run as the user nobody failed (status " << status << "; its failures are printed above)";
}

}  // namespace zandrel::testing
