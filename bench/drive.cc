// zodedu_bench_drive: plays a key stream into a program through a pipe, with
// its output going to a file, a given number of times, and prints one line:
//   runs=N exit=E wall_s_min=S wall_s_median=S cpu_s_min=S cpu_s_median=S maxrss_kb=K
// K is the median of the runs' peak resident sets: a single run's peak moves
// by a hundred KB or more with where the kernel happens to place the stack
// and the libraries, whatever the program does.
// E is the exit code of the last run; a run whose code differs from
// --expect-exit makes the driver fail. --restore copies a file before every
// run (a fresh slot, so that every run starts the same reading).
//
//   zodedu_bench_drive [--dir DIR] [--keys FILE] [--out FILE] [--repeat N]
//                      [--restore FROM TO] [--expect-exit N] [--cpu N] -- PROGRAM ARGS...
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
      "usage: zodedu_bench_drive [--dir DIR] [--keys FILE] [--out FILE] [--repeat N]\n"
      "                          [--restore FROM TO] [--expect-exit N] [--cpu N]\n"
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
  if (run.argv.empty()) return usage();
  if (!restoreFrom.empty() && !readWhole(restoreFrom, &restoreBytes)) {
    std::fprintf(stderr, "zodedu_bench_drive: cannot read %s\n", restoreFrom.c_str());
    return 1;
  }

  std::vector<double> walls, cpus;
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
    walls.push_back(result.wallSeconds);
    cpus.push_back(result.cpuSeconds);
    peaks.push_back(result.maxRssKb);
  }
  std::sort(walls.begin(), walls.end());
  std::sort(cpus.begin(), cpus.end());
  std::sort(peaks.begin(), peaks.end());
  std::printf(
      "runs=%d exit=%d wall_s_min=%.6f wall_s_median=%.6f cpu_s_min=%.6f cpu_s_median=%.6f "
      "maxrss_kb=%ld\n",
      repeat, lastExit, walls.front(), walls[walls.size() / 2], cpus.front(), cpus[cpus.size() / 2],
      peaks[peaks.size() / 2]);
  return 0;
}
