// Writers of the scenario formats: story lines, index records, a whole packed
// scenario (story file, index, fresh user file) and user-file text. Shared by
// the authoring tools and the test fixtures, so both make files the same way.
// All text is already code page 932; nothing here converts or checks it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scenario/format.h"
#include "state/reader_state.h"

namespace authoring {

// The reader's own widths and limits, under the names the tools use.
constexpr std::size_t kMaxLineBytes = state::kMaxLineBytes;
constexpr std::size_t kMaxLabelBytes = state::kMaxLabelBytes;
constexpr std::size_t kMaxParameterBytes = state::kMaxParameterBytes;
constexpr int kMaxLabels = scenario::kMaxLabels;
constexpr int kParameterCount = state::kParameterCount;
constexpr std::int32_t kNoTextVersion = scenario::kNoTextVersion;
constexpr std::size_t kIndexRecordBytes = scenario::kIndexRecordBytes;

struct Scene {
  std::string label;
  std::vector<std::string> lines;
};

struct Parameter {
  std::string name = "????";
  std::string value = "????";
};

struct Scenario {
  std::string title;
  std::array<Parameter, kParameterCount> parameters;
  std::int32_t textVersion = kNoTextVersion;
  // The first scene is the start scene.
  std::vector<Scene> scenes;
};

struct PackedScenario {
  std::string story;          // .KTB
  std::string index;          // .KTJ
  std::string freshUserFile;  // .K01 to .K04 as a fresh slot
};

// The story line and the index record, as the reader decodes them.
using scenario::encodeIndexRecord;
using scenario::encodeStoryLine;

// Story file: every scene's lines in order, then the defaults block (nine
// name and value pairs, then the title). Index: one record per scene in
// order, then "KTBALTER" at the defaults block and "KTBVER" with the text
// version.
PackedScenario pack(const Scenario& scenario);

// The same files built a scene and a line at a time, for a packer that never
// holds the whole source: story bytes go to `story` as they come (a string,
// or a stream's buffer), the index stays in memory, being small.
class StoryWriter {
 public:
  using Sink = void (*)(void* context, std::string_view bytes);
  StoryWriter(Sink sink, void* context) : sink_(sink), context_(context) {}
  void beginScene(std::string_view label);
  void addLine(std::string_view text);
  // Appends the defaults block and the reserved records; returns the index.
  std::string finish(const std::array<Parameter, kParameterCount>& parameters,
                     std::string_view title, std::int32_t textVersion);

 private:
  Sink sink_;
  void* context_;
  std::int64_t position_ = 0;
  std::string index_;
};

// Offsets of each scene in pack(scenario).story, in scene order, then the
// offset of the defaults block.
std::vector<std::int32_t> sceneOffsets(const Scenario& scenario);

// The 50-line fresh user file for a title and parameters, each cut to what
// a reader keeps of it.
std::string freshUserFile(std::string_view title,
                          const std::array<Parameter, kParameterCount>& parameters);
// Lines joined as a user file: each followed by CR LF. For files of any
// shape, broken ones included.
std::string userFileText(const std::vector<std::string>& lines);
// Where the first control byte (below 0x20: CR, LF, Ctrl-Z, NUL, ...) of a
// text lies, or npos. Such a byte ends or breaks a user file's line, so no
// text that a user file holds (the title, a label, a parameter) may have
// one. In code page 932 no second byte of a character lies that low.
std::size_t firstControlByte(std::string_view cp932);

}  // namespace authoring
