// A golden case: one text file describing a fixture directory, a command
// line, the keys typed and everything the reader must write and leave behind.
// This module reads the case notation into bytes and renders bytes back into
// it for readable diffs; README.md in this folder describes the notation.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace golden {

// One step that prepares the case's directory, carried out in file order.
struct SetupStep {
  enum class Kind { kMkdir, kFile, kChmod };
  Kind kind = Kind::kFile;
  std::string path;   // relative to the case directory
  std::string bytes;  // kFile: the content
  unsigned mode = 0;  // kChmod
};

// A file the reader must leave with given content, must not leave, or must
// leave exactly as the setup wrote it.
struct FileCheck {
  enum class Kind { kExpect, kAbsent, kUnchanged };
  Kind kind = Kind::kExpect;
  std::string path;
  std::string bytes;  // kExpect
};

struct Case {
  std::string name;
  std::vector<std::string> arguments;  // after the program name, code page 932
  std::vector<SetupStep> setup;
  std::string workingDirectory;  // relative; empty for the case directory
  std::string keys;
  // The expected output: the parts in order, each wildcard line between two
  // of them standing for any one line of output. Without wildcards, one part.
  std::vector<std::string> outputParts;
  int exitCode = -1;
  std::vector<FileCheck> checks;
};

// Parses a case file. False with a message naming the line otherwise.
bool parseCase(std::string_view name, std::string_view text, Case* result, std::string* error);

// The line that stands for any one line of output (its text, then CR LF).
constexpr std::string_view kAnyLine = "\\*";

// Whether `output` is the parts with exactly one line of text between each
// two of them (at least one byte before its CR LF).
bool matchesOutput(const std::vector<std::string>& parts, std::string_view output);

// Bytes of the reader (code page 932, escapes, CR LF lines) as lines of the
// case notation: the text converted to UTF-8 wherever it converts, ESC as
// \e, other control bytes and stray bytes as \xHH, trailing blanks as \s, and
// a last line without its line end marked \c. Parsing the lines back as an
// output section gives the same bytes.
std::vector<std::string> renderLines(std::string_view bytes);

}  // namespace golden
