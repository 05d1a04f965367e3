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

namespace authoring {

constexpr std::size_t kMaxLineBytes = 255;
constexpr std::size_t kMaxLabelBytes = 8;
constexpr std::size_t kMaxParameterBytes = 16;
constexpr int kMaxLabels = 6802;
constexpr int kParameterCount = 9;
constexpr std::int32_t kNoTextVersion = 10000;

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
  std::string story;  // .KTB
  std::string index;  // .KTJ
  std::string freshUserFile;  // .K01 to .K04 as a fresh slot
};

// One story line: its length byte and its bytes. Longer text is cut to 255
// bytes (callers that must refuse it check first).
std::string encodeStoryLine(std::string_view text);
// One 13-byte index record. `label` is cut to 8 bytes; the length byte is the
// label's length unless `lengthByte` overrides it; unused label bytes hold
// `filler`.
std::string encodeIndexRecord(std::string_view label, std::int32_t offset,
                              std::optional<std::uint8_t> lengthByte = std::nullopt,
                              char filler = ' ');

// Story file: every scene's lines in order, then the defaults block (nine
// name and value pairs, then the title). Index: one record per scene in
// order, then "KTBALTER" at the defaults block and "KTBVER" with the text
// version.
PackedScenario pack(const Scenario& scenario);

// Offsets of each scene in pack(scenario).story, in scene order, then the
// offset of the defaults block.
std::vector<std::int32_t> sceneOffsets(const Scenario& scenario);

// The 50-line fresh user file for a title and parameters.
std::string freshUserFile(std::string_view title,
                          const std::array<Parameter, kParameterCount>& parameters);
// Lines joined as a user file: each followed by CR LF.
std::string userFileText(const std::vector<std::string>& lines);

}  // namespace authoring
