// Runs a program as a scripted reader would be run: keys written into its
// standard input through a pipe, its standard output sent to a file, and the
// wall time, peak resident memory and exit status of the run taken when it
// ends. Owns no globals. Header-only so that the test binary can use it.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace bench {

struct ChildRun {
  std::vector<std::string> argv;  // the program first
  std::string directory;          // working directory; empty keeps ours
  std::string keys;               // all of its standard input
  std::string outputPath = "/dev/null";
  // The one processor the program may run on; -1 leaves it free.
  int cpu = -1;
};

struct ChildResult {
  bool started = false;
  // The exit code, or 1000 + the signal number when a signal ended it.
  int exitCode = -1;
  double wallSeconds = 0;
  // Time the program ran, in user and system mode: unlike the wall time, it
  // leaves out the time it waited for its processor on a busy machine.
  double cpuSeconds = 0;
  long maxRssKb = 0;
};

namespace detail {

inline double monotonicSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Only async-signal-safe calls between fork and exec.
[[noreturn]] inline void execChild(const ChildRun& run, int keysFd, int outputFd,
                                   char* const* argv) {
  signal(SIGPIPE, SIG_DFL);
  // A parent started with its standard streams closed gets its pipe on
  // descriptor 0 or 1, where dup2 would leave it close-on-exec: move both
  // ends above the standard streams first.
  keysFd = fcntl(keysFd, F_DUPFD, 3);
  outputFd = fcntl(outputFd, F_DUPFD, 3);
  if (keysFd < 0 || outputFd < 0) _exit(126);
  if (dup2(keysFd, STDIN_FILENO) < 0 || dup2(outputFd, STDOUT_FILENO) < 0) _exit(126);
  close(keysFd);
  close(outputFd);
  if (!run.directory.empty() && chdir(run.directory.c_str()) != 0) _exit(126);
  if (run.cpu >= 0) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(run.cpu, &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) _exit(126);
  }
  execvp(argv[0], argv);
  _exit(127);
}

}  // namespace detail

// The whole key stream is written before the pipe is closed; a program that
// stops reading early simply leaves the rest unread.
inline ChildResult runChild(const ChildRun& run) {
  ChildResult result;
  if (run.argv.empty()) return result;
  std::vector<char*> argv;
  for (const std::string& arg : run.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  int outputFd = open(run.outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (outputFd < 0) return result;
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    close(outputFd);
    return result;
  }
  // A program that ends before it has read every key must not kill us.
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);

  double start = detail::monotonicSeconds();
  pid_t pid = fork();
  if (pid == 0) detail::execChild(run, pipeFds[0], outputFd, argv.data());
  close(pipeFds[0]);
  close(outputFd);
  if (pid > 0) {
    result.started = true;
    const char* data = run.keys.data();
    std::size_t left = run.keys.size();
    while (left > 0) {
      ssize_t done = write(pipeFds[1], data, left);
      if (done < 0 && errno == EINTR) continue;
      if (done <= 0) break;
      data += done;
      left -= static_cast<std::size_t>(done);
    }
  }
  close(pipeFds[1]);
  if (pid > 0) {
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    result.wallSeconds = detail::monotonicSeconds() - start;
    result.maxRssKb = usage.ru_maxrss;
    result.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  }
  sigaction(SIGPIPE, &previous, nullptr);
  return result;
}

}  // namespace bench
