// zodedu_bench_drive: plays a key stream into a program through a pipe, with
// its output going to a file or (--pipe) to a pipe that the driver reads, a
// given number of times, and prints one line:
//   runs=N exit=E wall_s_min=S wall_s_median=S cpu_s_min=S cpu_s_median=S maxrss_kb=K
//   out_bytes=B first_screen_s_median=S
// B is the bytes read from the pipe in the last run (0 without --pipe).
// --first-screen FILE (with --pipe) names the bytes the output begins with
// up to the last byte of the first screen; the driver keeps the keys' pipe
// open until they have arrived and takes the time then: start-up to the
// first screen, not to exit. A run whose output does not begin with them
// makes the driver fail.
// K is the median of the runs' peak resident sets: a single run's peak moves
// by a hundred KB or more with where the kernel happens to place the stack
// and the libraries, whatever the program does.
// E is the exit code of the last run; a run whose code differs from
// --expect-exit makes the driver fail. --restore copies a file before every
// run (a fresh slot, so that every run starts the same reading).
//
//   zodedu_bench_drive [--dir DIR] [--keys FILE] [--out FILE | --pipe] [--first-screen FILE]
//                      [--repeat N] [--restore FROM TO] [--expect-exit N] [--cpu N]
//                      -- PROGRAM ARGS...
// --cpu pins the program to that processor (the driver itself is not pinned:
// it feeds the pipe from another one).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "child_run.h"

namespace {

int usage() {
  std::fputs(
      "usage: zodedu_bench_drive [--dir DIR] [--keys FILE] [--out FILE | --pipe]\n"
      "                          [--first-screen FILE] [--repeat N] [--restore FROM TO]\n"
      "                          [--expect-exit N] [--cpu N]\n"
      "                          -- PROGRAM ARGS...\n",
      stderr);
  return 2;
}

bool readWhole(const std::string& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

bool writeWhole(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  bench::ChildRun run;
  int repeat = 1;
  int expectExit = -1;
  std::string restoreFrom, restoreTo, restoreBytes;
  int i = 1;
  for (; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--") break;
    bool hasValue = i + 1 < argc;
    if (arg == "--dir" && hasValue) {
      run.directory = argv[++i];
    } else if (arg == "--keys" && hasValue) {
      if (!readWhole(argv[++i], &run.keys)) {
        std::fprintf(stderr, "zodedu_bench_drive: cannot read %s\n", argv[i]);
        return 1;
      }
    } else if (arg == "--out" && hasValue) {
      run.outputPath = argv[++i];
    } else if (arg == "--pipe") {
      run.outputToPipe = true;
    } else if (arg == "--first-screen" && hasValue) {
      if (!readWhole(argv[++i], &run.firstScreen) || run.firstScreen.empty()) {
        std::fprintf(stderr, "zodedu_bench_drive: cannot read %s\n", argv[i]);
        return 1;
      }
    } else if (arg == "--repeat" && hasValue) {
      repeat = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--cpu" && hasValue) {
      run.cpu = std::atoi(argv[++i]);
    } else if (arg == "--expect-exit" && hasValue) {
      expectExit = std::atoi(argv[++i]);
    } else if (arg == "--restore" && i + 2 < argc) {
      restoreFrom = argv[++i];
      restoreTo = argv[++i];
    } else {
      return usage();
    }
  }
  for (++i; i < argc; ++i) run.argv.push_back(argv[i]);
  if (run.argv.empty() || (!run.firstScreen.empty() && !run.outputToPipe)) return usage();
  if (!restoreFrom.empty() && !readWhole(restoreFrom, &restoreBytes)) {
    std::fprintf(stderr, "zodedu_bench_drive: cannot read %s\n", restoreFrom.c_str());
    return 1;
  }

  std::vector<double> walls, cpus, firsts;
  long long outputBytes = 0;
  std::vector<long> peaks;
  int lastExit = -1;
  for (int k = 0; k < repeat; ++k) {
    if (!restoreTo.empty() && !writeWhole(restoreTo, restoreBytes)) {
      std::fprintf(stderr, "zodedu_bench_drive: cannot write %s\n", restoreTo.c_str());
      return 1;
    }
    bench::ChildResult result = bench::runChild(run);
    if (!result.started) {
      std::fprintf(stderr, "zodedu_bench_drive: cannot start %s\n", run.argv[0].c_str());
      return 1;
    }
    lastExit = result.exitCode;
    if (expectExit >= 0 && result.exitCode != expectExit) {
      std::fprintf(stderr, "zodedu_bench_drive: %s ended with %d, not %d\n", run.argv[0].c_str(),
                   result.exitCode, expectExit);
      return 1;
    }
    if (!run.firstScreen.empty() && result.firstScreenSeconds < 0) {
      std::fprintf(stderr, "zodedu_bench_drive: %s did not show the expected first screen\n",
                   run.argv[0].c_str());
      return 1;
    }
    firsts.push_back(result.firstScreenSeconds);
    outputBytes = result.outputBytes;
    walls.push_back(result.wallSeconds);
    cpus.push_back(result.cpuSeconds);
    peaks.push_back(result.maxRssKb);
  }
  std::sort(walls.begin(), walls.end());
  std::sort(cpus.begin(), cpus.end());
  std::sort(peaks.begin(), peaks.end());
  std::sort(firsts.begin(), firsts.end());
  std::printf(
      "runs=%d exit=%d wall_s_min=%.6f wall_s_median=%.6f cpu_s_min=%.6f cpu_s_median=%.6f "
      "maxrss_kb=%ld out_bytes=%lld first_screen_s_median=%.6f\n",
      repeat, lastExit, walls.front(), walls[walls.size() / 2], cpus.front(), cpus[cpus.size() / 2],
      peaks[peaks.size() / 2], outputBytes, firsts[firsts.size() / 2]);
  return 0;
}
