#pragma once
// Timing and program-running helpers shared by the workspace benchmarks and the differential
// search test.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

namespace zandrel::bench {

// Median wall time in milliseconds of `runs` calls.
inline double median_ms(int runs, const std::function<void()>& body) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    body();
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// Runs a program: its exit status, -1 when it cannot be started. Its standard output goes to
// `output` when given, else with its errors to /dev/null.
inline int run_program(const std::vector<std::string>& argv, std::string* output = nullptr) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int fds[2] = {-1, -1};
  if (output && ::pipe(fds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output) {
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (output) {
    ::close(fds[1]);
    output->clear();
    char buffer[65536];
    for (ssize_t n; rc == 0 && (n = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
      if (n > 0) output->append(buffer, static_cast<std::size_t>(n));
      else if (errno != EINTR) break;
    }
    ::close(fds[0]);
  }
  if (rc != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The same with the output sent to /dev/null.
inline int run_quiet_status(const std::vector<std::string>& argv) { return run_program(argv); }

// The same; false when it cannot be started.
inline bool run_quiet(const std::vector<std::string>& argv) { return run_quiet_status(argv) >= 0; }

}  // namespace zandrel::bench
