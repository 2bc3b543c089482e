#pragma once
// Running a part of a test that could run away (read an endless device, wait forever) in a child
// process with a bounded address space and a generous deadline, so that a fault fails the test
// instead of holding up the run or exhausting the machine's memory.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include <gtest/gtest.h>

namespace zandrel::testing {

// Runs `body` in a child process limited to 2 GiB of address space and ended after 300 s. The
// child's failures are printed as usual and fail the calling test.
inline void in_bounded_child(const std::function<void()>& body) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  ASSERT_NE(pid, -1);
  if (pid == 0) {
    struct rlimit limit{rlim_t(2) << 30, rlim_t(2) << 30};
    ::setrlimit(RLIMIT_AS, &limit);
    ::alarm(300);
    try {
      body();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the bounded part threw: " << e.what();
    }
    std::fflush(nullptr);
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the bounded part failed or ran away (status " << status << "; its failures are printed above)";
}

}  // namespace zandrel::testing
