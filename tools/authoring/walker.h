// Seeded random readings of a packed scenario through the reader's own scene
// runner, for zodedu-check --walk: what static checks cannot see, such as a
// combination of flags that leaves no way on. The walks run in this process
// on the packed files in memory, each from a session of the walker's own
// over a story of its own, and watch the runner (interpreter::RunObserver)
// for the conditions and choices it meets; a walk reads again after an end
// as the reading cycle does, and an error stop is what the runner returns.
// Owns no globals. The reader's output is captured while the walks run.
#pragma once

#include <csignal>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "authoring/checker.h"
#include "authoring/packed_files.h"

namespace authoring {

struct WalkOptions {
  int walks = 0;
  std::uint32_t seed = 0;
  // A walk reads again after each end of the story, as a reader who answers
  // "Y" does, with what the end saved into the slot (flags 501 to 999,
  // letters D to Z), up to this many readings.
  int readings = 3;
  // A reading that has not ended after this many choices is reported as one
  // that may never end.
  int maxChoices = 10000;
  // When given, the walks stop once it is non-zero (a signal handler sets
  // it): the walk under way is not counted, and the findings are those of
  // the walks that ended, without the notes of what no walk reached.
  const volatile std::sig_atomic_t* interrupted = nullptr;
  // Called after each walk with the number of walks done so far, for a
  // host that shows how far the walks have come. Empty: not called.
  std::function<void(int)> walked;
};

// Findings: each distinct error stop, with the labels of the walk that first
// reached it; readings that did not end; every scene no walk visited that
// the static checks found reachable (those reached only through it named
// with it); every choice no walk was offered; every condition with terms
// that came out the same in every walk. The stops and the readings that
// did not end are errors, the rest notes. In story order.
struct WalkCounts {
  // The walks that ended, and the readings they ran.
  int walks = 0;
  long readings = 0;
};
void walkScenario(const PackedFiles& files, const StoryModel& model, const WalkOptions& options,
                  std::vector<Finding>* findings, WalkCounts* counts = nullptr);

}  // namespace authoring
