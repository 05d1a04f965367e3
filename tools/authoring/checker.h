// The static checks of zodedu-check: what an author can get wrong in a
// packed scenario that the reader would only meet while someone reads it.
// Reads the scenes as the scene runner would, without running them. Owns no
// globals.
#pragma once

#include <string>
#include <vector>

#include "authoring/packed_files.h"

namespace authoring {

// One thing found. `label` is the scene's label in code page 932, or
// "KTBALTER" for the defaults block; for the files as a whole it is empty
// and `scope` says "index" or "story". `line` counts from 1 at the scene's
// (or the defaults block's) first line, 0 when the finding concerns no
// single line.
struct Finding {
  std::string label;
  std::string scope;
  int line = 0;
  std::string message;  // UTF-8; labels in it converted
};

std::vector<Finding> checkScenario(const PackedFiles& files);

// "LABEL:LINE: message" with the label in UTF-8 ("LABEL: message" without
// a line); files-wide findings as "index: message" or "story: message".
std::string formatFinding(const Finding& finding);

// The label in UTF-8 for messages; bytes that do not convert shown as \xNN.
std::string displayLabel(std::string_view cp932);

}  // namespace authoring
