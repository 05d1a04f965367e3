// The story an authoring program was given: a packed scenario by its name,
// or a source, packed in memory on the way in, with the source line of every
// story line. Shared by zodedu-check and zodedu-map. Owns no globals.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "authoring/checker.h"
#include "authoring/packed_files.h"
#include "authoring/source_format.h"

namespace authoring {

struct StoryInput {
  std::string path;  // as given
  bool fromSource = false;
  PackedFiles files;
  SourceMap map;                    // from a source only
  std::vector<SourceError> errors;  // a source that does not parse
};

// How a packed scenario's story is held: read where it lies, a window at a
// time, or read whole into PackedFiles::story for a program that needs its
// bytes. A source is packed in memory either way.
enum class StoryHeld { kInPlace, kInMemory };

// False, with a one-line `*message`, when the input cannot be read or its
// story is longer than an index can address. A source with errors loads
// with `errors` filled and no files. An archive's book is chosen by
// `bookName` as openPacked chooses it.
bool loadStory(const std::string& input, StoryInput* story, std::string* message,
               StoryHeld held = StoryHeld::kInPlace, std::string_view bookName = {});

// "PATH:LINE: " for a finding about a source ("PATH: " when it has no
// line); empty for a packed scenario, whose findings name their scenes.
std::string sourcePrefix(const StoryInput& story, const Finding& finding);

// "PATH:LINE: message", a line for each source error, to `out`.
void printSourceErrors(std::FILE* out, const std::string& path,
                       const std::vector<SourceError>& errors);

}  // namespace authoring
