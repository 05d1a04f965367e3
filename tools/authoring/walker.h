// Seeded random readings of a packed scenario through the reader's own scene
// runner, for zodedu-check --walk: what static checks cannot see, such as a
// combination of flags that leaves no way on. Each reading runs in a child
// process on its own copy of the files, since the reader's error stops end
// the process. Owns no globals of its own; the child sets up the reader's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "authoring/checker.h"
#include "authoring/packed_files.h"

namespace authoring {

struct WalkOptions {
  int walks = 0;
  std::uint32_t seed = 0;
  // A reading that has not ended after this many choices is reported as one
  // that may never end.
  int maxChoices = 10000;
  // The walks' own directory is made inside this one; empty: the system's
  // directory for temporary files.
  std::string workDirectory;
};

// Findings: each distinct error stop, with the labels of the walk that first
// reached it; readings that did not end; then every scene no walk visited.
// False, with `*message`, when the walks could not be run at all.
bool walkScenario(const PackedFiles& files, const WalkOptions& options,
                  std::vector<Finding>* findings, std::string* message);

}  // namespace authoring
