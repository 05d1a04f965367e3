// Runs a program as a scripted reader would be run: keys written into its
// standard input through a pipe, its standard output sent to a file or to a
// pipe that this process reads, and the wall time, processor time, peak
// resident memory and exit status of the run taken when it ends; also when
// the last byte of its first screen arrived. Owns no globals. Header-only so
// that the test binary can use it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

namespace bench {

struct ChildRun {
  std::vector<std::string> argv;  // the program first
  std::string directory;          // working directory; empty keeps ours
  std::string keys;               // all of its standard input
  std::string outputPath = "/dev/null";
  // Output into a pipe that the caller reads as it comes (and drops),
  // instead of the file.
  bool outputToPipe = false;
  // With outputToPipe: the bytes the output must begin with, up to the last
  // byte of the first screen. The keys' pipe stays open until they have
  // arrived, so that a program waiting for a key after them does not see
  // the end of its input first.
  std::string firstScreen;
  // How long to wait for the rest of the first screen once the output
  // stops coming; then the keys' pipe is closed and the screen counts as
  // not shown.
  int firstScreenTimeoutMs = 10000;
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
  // With outputToPipe: the bytes read, and the seconds from the start until
  // the first screen had arrived (-1 when the output did not begin with it).
  long long outputBytes = 0;
  double firstScreenSeconds = -1;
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

// Writes the keys and reads the output pipe, as each is ready, until the
// output ends. The keys' pipe is closed once every key is written (and the
// first screen has arrived, when one is awaited).
inline void feedAndRead(const ChildRun& run, int keysFd, int outputFd, double start,
                        ChildResult* result) {
  const char* data = run.keys.data();
  std::size_t left = run.keys.size();
  std::size_t matched = 0;
  bool waiting = !run.firstScreen.empty();
  fcntl(keysFd, F_SETFL, fcntl(keysFd, F_GETFL) | O_NONBLOCK);
  std::vector<char> bytes(1 << 16);
  char* buffer = bytes.data();
  while (outputFd >= 0) {
    if (keysFd >= 0 && left == 0 && !waiting) {
      close(keysFd);
      keysFd = -1;
    }
    pollfd fds[2] = {{outputFd, POLLIN, 0}, {keysFd, POLLOUT, 0}};
    int count = keysFd >= 0 && left > 0 ? 2 : 1;
    int ready = poll(fds, count, waiting ? run.firstScreenTimeoutMs : -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    if (ready == 0) {
      waiting = false;  // the program waits for a key with the screen not whole
      continue;
    }
    if (count == 2 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      ssize_t done = write(keysFd, data, left);
      if (done > 0) {
        data += done;
        left -= static_cast<std::size_t>(done);
      } else if (done < 0 && errno != EAGAIN && errno != EINTR) {
        left = 0;  // the program closed its input; the rest stays unread
      }
    }
    if ((fds[0].revents & (POLLIN | POLLERR | POLLHUP)) == 0) continue;
    ssize_t got = read(outputFd, buffer, bytes.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    result->outputBytes += got;
    if (waiting) {
      std::size_t n = std::min(run.firstScreen.size() - matched, static_cast<std::size_t>(got));
      if (run.firstScreen.compare(matched, n, buffer, n) != 0) {
        waiting = false;  // another screen: it never arrives
      } else if ((matched += n) == run.firstScreen.size()) {
        result->firstScreenSeconds = monotonicSeconds() - start;
        waiting = false;
      }
    }
  }
  if (keysFd >= 0) close(keysFd);
  if (outputFd >= 0) close(outputFd);
}

}  // namespace detail

// Without outputToPipe, the whole key stream is written before the pipe is
// closed; a program that stops reading early simply leaves the rest unread.
inline ChildResult runChild(const ChildRun& run) {
  ChildResult result;
  if (run.argv.empty()) return result;
  std::vector<char*> argv;
  for (const std::string& arg : run.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  int outputFds[2] = {-1, -1};
  if (run.outputToPipe) {
    if (pipe2(outputFds, O_CLOEXEC) != 0) return result;
  } else {
    outputFds[1] = open(run.outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (outputFds[1] < 0) return result;
  }
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    close(outputFds[1]);
    if (outputFds[0] >= 0) close(outputFds[0]);
    return result;
  }
  // A program that ends before it has read every key must not kill us.
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);

  double start = detail::monotonicSeconds();
  pid_t pid = fork();
  if (pid == 0) detail::execChild(run, pipeFds[0], outputFds[1], argv.data());
  close(pipeFds[0]);
  close(outputFds[1]);
  if (pid > 0 && run.outputToPipe) {
    result.started = true;
    detail::feedAndRead(run, pipeFds[1], outputFds[0], start, &result);
  } else {
    if (outputFds[0] >= 0) close(outputFds[0]);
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
  }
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
