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
// `storyLines` has one entry per line of the packed story file, the
// defaults block included (its lines at their @@param and @@title lines, 0
// where the source has none).
struct SourceMap {
  std::vector<int> sceneLines;
  std::vector<std::vector<int>> lineNumbers;
  std::vector<int> storyLines;
};

// A source is read on past an error, up to this many.
constexpr std::size_t kMaxSourceErrors = 50;

// Where a streaming packer takes the scenes: each label as its @@scene is
// read, each scene line as it is read. The Scenario then holds the labels
// and the header only.
struct SourceSink {
  virtual ~SourceSink() = default;
  virtual void scene(std::string_view label) = 0;
  virtual void line(std::string_view cp932) = 0;
};

// Parses and converts a source; false with the first error otherwise
// (a character code page 932 cannot hold, a line over 255 bytes, a label
// over 8 bytes, a duplicate label, more labels than an index holds, ...).
// `errors` (when given) receives every error in source order, up to
// kMaxSourceErrors.
bool parseSource(std::string_view utf8, Scenario* scenario, SourceError* error,
                 SourceMap* map = nullptr, std::vector<SourceError>* errors = nullptr,
                 SourceSink* sink = nullptr);
// The source text of a scenario, such that parseSource gives it back.
// False when some text cannot be shown as UTF-8.
bool formatSource(const Scenario& scenario, std::string* utf8, SourceError* error);

// The same text a piece at a time, for a dump that never holds it whole:
// the header (title, version, parameters and the blank line after them),
// then each scene (`number` counts from 1, for messages). Both append.
bool formatSourceHeader(const Scenario& header, std::string* utf8, SourceError* error);
bool formatSourceScene(std::string_view label, const std::vector<std::string_view>& lines,
                       std::size_t number, std::string* utf8, SourceError* error);

}  // namespace authoring
