// Seeded random readings of a packed scenario through the reader's own scene
// runner, for zodedu-check --walk: what static checks cannot see, such as a
// combination of flags that leaves no way on. The walks run in this process
// on one copy of the files, each from a session of the walker's own, and
// watch the runner (interpreter::RunObserver) for the conditions and choices
// it meets; a walk reads again after an end as the reading cycle does, and
// an error stop comes back here through the end-of-process hook. Owns no
// globals; the story file and the label index are reset before each walk
// and left reset.
#pragma once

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
  // The walks' own directory is made inside this one; empty: $TMPDIR, else
  // /dev/shm when it can be written and holds the files (the walks read the
  // story file again for every reading), else the system's temporary
  // directory.
  std::string workDirectory;
  // Called after each walk with the number of walks done so far, for a
  // host that shows how far the walks have come. Empty: not called.
  std::function<void(int)> walked;
};

// Findings: each distinct error stop, with the labels of the walk that first
// reached it; readings that did not end; every scene no walk visited that
// the static checks found reachable (those reached only through it named
// with it); every choice no walk was offered; every condition with terms
// that came out the same in every walk. The stops and the readings that
// did not end are errors, the rest notes. In story order. False, with
// `*message`, when the walks could not be run at all.
// `*readings` (when given) counts the readings run.
bool walkScenario(const PackedFiles& files, const StoryModel& model, const WalkOptions& options,
                  std::vector<Finding>* findings, std::string* message, long* readings = nullptr);

}  // namespace authoring
