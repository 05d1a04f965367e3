#include "support/run_binary.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/host_console.h"

namespace testing_support {
namespace {

// A pipe, or with `packets` a pair of sockets that keeps each write apart.
struct Pipe {
  int read = -1;
  int write = -1;
  bool open(bool packets = false) {
    int fds[2];
    if (packets ? ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0
                : ::pipe2(fds, O_CLOEXEC) != 0) {
      return false;
    }
    read = fds[0];
    write = fds[1];
    return true;
  }
};

// The console writes at most its 64 KiB buffer at once; a packet is read
// whole or not at all, so the buffer for one must hold the largest write.
constexpr std::size_t kPacketBytes = 256 * 1024;

void closeFd(int* fd) {
  if (*fd >= 0) ::close(*fd);
  *fd = -1;
}

void closeAll(Pipe* in, Pipe* out, Pipe* err) {
  for (int* fd : {&in->read, &in->write, &out->read, &out->write, &err->read, &err->write}) {
    closeFd(fd);
  }
}

// In the child: standard streams, directory and limits. Failing here ends
// the child with 127, which no test expects from the reader.
void prepareChild(const RunOptions& options, Pipe in, Pipe out, Pipe err) {
  // The parent ignores SIGPIPE while it feeds the input; the program must
  // start with the default.
  ::signal(SIGPIPE, SIG_DFL);
  // The test may run with standard streams closed, so a pipe can sit on
  // 0, 1 or 2; move every end above them before the streams are set.
  for (int* fd : {&in.read, &in.write, &out.read, &out.write, &err.read, &err.write}) {
    int moved = ::fcntl(*fd, F_DUPFD, 3);
    if (moved < 0) ::_exit(127);
    ::close(*fd);
    *fd = moved;
  }
  if (options.closeInput) {
    ::close(STDIN_FILENO);
  } else if (::dup2(in.read, STDIN_FILENO) < 0) {
    ::_exit(127);
  }
  if (::dup2(out.write, STDOUT_FILENO) < 0 || ::dup2(err.write, STDERR_FILENO) < 0) ::_exit(127);
  // A body run without exec would otherwise hold its own input open and
  // never see it end.
  closeAll(&in, &out, &err);
  if (!options.workingDirectory.empty() && ::chdir(options.workingDirectory.c_str()) != 0) {
    ::_exit(127);
  }
  if (options.fileSizeLimit >= 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit;
    limit.rlim_cur = static_cast<rlim_t>(options.fileSizeLimit);
    limit.rlim_max = static_cast<rlim_t>(options.fileSizeLimit);
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(127);
  }
  if (options.childSetup) options.childSetup();
}

// Feeds the input, collects both outputs and waits for the child, killing
// it when the time is up.
void superviseChild(pid_t pid, const RunOptions& options, Pipe* in, Pipe* out, Pipe* err,
                    RunResult* result) {
  closeFd(&in->read);
  closeFd(&out->write);
  closeFd(&err->write);
  std::string input = options.input;
  bool paused = options.pause.has_value() && !options.closeInput;
  if (options.closeInput || (input.empty() && !paused)) closeFd(&in->write);
  if (in->write >= 0) ::fcntl(in->write, F_SETFL, O_NONBLOCK);

  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(options.timeoutSeconds);
  std::size_t fed = 0;
  std::vector<char> chunk(options.outputPerWrite ? kPacketBytes : 4096);
  while (out->read >= 0 || err->read >= 0) {
    pollfd fds[3];
    nfds_t count = 0;
    int* owners[3];
    if (in->write >= 0 && fed < input.size()) {
      fds[count] = {in->write, POLLOUT, 0};
      owners[count++] = &in->write;
    }
    if (out->read >= 0) {
      fds[count] = {out->read, POLLIN, 0};
      owners[count++] = &out->read;
    }
    if (err->read >= 0) {
      fds[count] = {err->read, POLLIN, 0};
      owners[count++] = &err->read;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      result->timedOut = true;
      ::kill(pid, SIGKILL);
      break;
    }
    int ready = ::poll(fds, count, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      int* fd = owners[i];
      if (fd == &in->write) {
        ssize_t n = ::write(*fd, input.data() + fed, input.size() - fed);
        if (n > 0) fed += static_cast<std::size_t>(n);
        if ((n < 0 && errno != EAGAIN && errno != EINTR) || (fed == input.size() && !paused)) {
          closeFd(fd);
        }
        continue;
      }
      ssize_t n = ::read(*fd, chunk.data(), chunk.size());
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        closeFd(fd);
        continue;
      }
      const std::size_t got = static_cast<std::size_t>(n);
      if (fd == &err->read) {
        result->errors.append(chunk.data(), got);
        continue;
      }
      const std::size_t before = result->output.size();
      result->output.append(chunk.data(), got);
      if (options.outputPerWrite) result->writes.emplace_back(chunk.data(), got);
      if (!paused) continue;
      // What the pause waits for may have begun in the read before.
      const std::string& waitFor = options.pause->waitFor;
      if (result->output.find(waitFor, before > waitFor.size() ? before - waitFor.size() : 0) !=
          std::string::npos) {
        paused = false;
        if (options.pause->act) options.pause->act();
        input += options.pause->inputAfter;
        if (fed == input.size()) closeFd(&in->write);
      }
    }
  }
  closeFd(&in->write);
  closeFd(&out->read);
  closeFd(&err->read);

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return;
  }
  if (WIFEXITED(status)) {
    result->exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result->signal = WTERMSIG(status);
  }
}

// Forks; the child runs `inChild` (which must not return) after its setup.
RunResult runForked(const RunOptions& options, const std::function<void()>& inChild) {
  RunResult result;
  Pipe in, out, err;
  if (!in.open() || !out.open(options.outputPerWrite) || !err.open()) {
    result.error = std::string("cannot make pipes: ") + std::strerror(errno);
    closeAll(&in, &out, &err);
    return result;
  }
  // A child that ends before reading all its input must not take the test
  // process down with it.
  struct sigaction ignore = {}, previous = {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &previous);
  // Whatever stdio and the console hold would otherwise be written twice.
  platform::flushOutput(platform::processHost());
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    prepareChild(options, in, out, err);
    inChild();
    ::_exit(127);
  }
  if (pid < 0) {
    result.error = std::string("cannot fork: ") + std::strerror(errno);
    closeAll(&in, &out, &err);
  } else {
    result.started = true;
    superviseChild(pid, options, &in, &out, &err, &result);
  }
  ::sigaction(SIGPIPE, &previous, nullptr);
  return result;
}

}  // namespace

RunResult runBinary(const std::string& program, const RunOptions& options) {
  std::vector<std::string> words;
  words.push_back(program);
  words.insert(words.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  return runForked(options, [&] { ::execv(program.c_str(), argv.data()); });
}

RunResult runReader(const RunOptions& options) { return runBinary(ZODEDU_BINARY, options); }

RunResult runInChild(const std::function<int()>& body, const RunOptions& options) {
  return runForked(options, [&] {
    // Output captured by the parent test stays in the parent.
    platform::captureOutput(platform::processHost(), nullptr);
    platform::initConsole();
    platform::endProcess(platform::processHost(), body());
  });
}

std::string visible(const std::string& bytes) {
  std::string text;
  for (unsigned char c : bytes) {
    if (c == '\r') {
      text += "\\r";
    } else if (c == '\n') {
      text += "\\n";
    } else if (c == '\\') {
      text += "\\\\";
    } else if (c >= 0x20 && c < 0x7f) {
      text += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      text += hex;
    }
  }
  return text;
}

}  // namespace testing_support
