// The authors' source of a scenario: plain UTF-8 text with "@@" directives
// for the title, parameters, text version and scene labels, every other line
// a scene line as it will stand in the story file. Parsed into an
// authoring::Scenario in code page 932, and formatted back.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "authoring/ktb_writer.h"

namespace authoring {

struct SourceError {
  int line = 0;  // 1-based line of the source, 0 when it concerns the whole
  std::string message;
};

// Where each scene and each scene line stood in the source (1-based source
// lines), so that findings about the packed files can point into it.
struct SourceMap {
  std::vector<int> sceneLines;
  std::vector<std::vector<int>> lineNumbers;
};

// Parses and converts a source; false with the first error otherwise
// (a character code page 932 cannot hold, a line over 255 bytes, a label
// over 8 bytes, a duplicate label, more labels than an index holds, ...).
bool parseSource(std::string_view utf8, Scenario* scenario, SourceError* error,
                 SourceMap* map = nullptr);
// The source text of a scenario, such that parseSource gives it back.
// False when some text cannot be shown as UTF-8.
bool formatSource(const Scenario& scenario, std::string* utf8, SourceError* error);

}  // namespace authoring
