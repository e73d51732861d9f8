// Child processes of the benchmarks that compare builds: a program's standard output, and the
// median of repeated figures.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

// The standard output of `words` run as a child process (the program found on PATH when its
// name holds no slash), standard error dropped or, with `withErrors`, read with it; empty when
// it could not run. No shell reads the words, so paths need no quoting.
inline std::string RunAndRead(const std::vector<std::string>& words, bool withErrors = false) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  if (withErrors) {
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  std::vector<char*> argv;
  for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string output;
  if (spawned == 0) {
    // Read until the child has ended and its output is drained, not until end of file: a Wine
    // server the child started inherits the pipe and holds it open for its linger time.
    char buffer[4096];
    bool ended = false;
    for (;;) {
      pollfd ready{fds[0], POLLIN, 0};
      const int events = poll(&ready, 1, ended ? 0 : 100);
      if (events > 0) {
        const ssize_t got = read(fds[0], buffer, sizeof buffer);
        if (got <= 0) break;
        output.append(buffer, static_cast<size_t>(got));
        continue;
      }
      if (events < 0 && errno != EINTR) break;
      if (ended) break;
      int status = 0;
      ended = waitpid(child, &status, WNOHANG) == child;
    }
    if (!ended) {
      int status = 0;
      waitpid(child, &status, 0);
    }
  }
  close(fds[0]);
  return output;
}

inline double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The first line of /proc/loadavg.
inline std::string LoadAverage() {
  std::ifstream loadavg("/proc/loadavg");
  std::string load;
  std::getline(loadavg, load);
  return load;
}

}  // namespace bench
