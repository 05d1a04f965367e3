/*
 * Turns a parsed scenario into the bytes of the packed story, its index and a fresh user file.
 * StoryWriter keeps a running byte position: beginScene records it, addLine moves it on and hands
 * the bytes to a sink, and finish adds the defaults block and gives up the index. pack makes these
 * calls in that order, while sceneOffsets works out the same positions without writing.
 */
#include "authoring/ktb_writer.h"

#include <algorithm>

namespace authoring {

std::string encodeStoryLine(std::string_view text) {
  if (text.size() > kMaxLineBytes) text = text.substr(0, kMaxLineBytes);
  std::string out;
  out.reserve(text.size() + 1);
  // The size must fit this one byte, hence the cut above. "ab" becomes 02 61 62, an empty line a
  // single 00.
  out.push_back(static_cast<char>(text.size()));
  out.append(text);
  return out;
}

std::string encodeIndexRecord(std::string_view label, std::int32_t offset,
                              std::optional<std::uint8_t> lengthByte, char filler) {
  if (label.size() > kMaxLabelBytes) label = label.substr(0, kMaxLabelBytes);
  std::string out;
  // A given `lengthByte` is written even if it contradicts the label, so that tests can build
  // faulty records.
  out.push_back(static_cast<char>(lengthByte ? *lengthByte : label.size()));
  out.append(label);
  out.append(kMaxLabelBytes - label.size(), filler);
  // Unsigned, so the shifts do not depend on the sign. 300 is written low byte first, as 2C 01 00
  // 00.
  auto value = static_cast<std::uint32_t>(offset);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return out;
}

void StoryWriter::beginScene(std::string_view label) {
  index_.append(encodeIndexRecord(label, static_cast<std::int32_t>(position_)));
}

void StoryWriter::addLine(std::string_view text) {
  std::string line = encodeStoryLine(text);
  position_ += static_cast<std::int64_t>(line.size());
  sink_(context_, line);
}

std::string StoryWriter::finish(const std::array<Parameter, kParameterCount>& parameters,
                                std::string_view title, std::int32_t textVersion) {
  std::int32_t defaults = static_cast<std::int32_t>(position_);
  for (const Parameter& parameter : parameters) {
    addLine(parameter.name);
    addLine(parameter.value);
  }
  addLine(title);
  index_.append(encodeIndexRecord(scenario::kDefaultsLabel, defaults));
  index_.append(encodeIndexRecord(scenario::kVersionLabel, textVersion));
  // Moves the index out, so this must be the writer's last call.
  return std::move(index_);
}

std::vector<std::int32_t> sceneOffsets(const Scenario& scenario) {
  std::vector<std::int32_t> offsets;
  std::int64_t position = 0;
  for (const Scene& scene : scenario.scenes) {
    offsets.push_back(static_cast<std::int32_t>(position));
    for (const std::string& line : scene.lines) {
      // Must agree with encodeStoryLine, length byte and cut included: "ab" and "" take 3 + 1 = 4
      // bytes.
      position += 1 + static_cast<std::int64_t>(std::min(line.size(), kMaxLineBytes));
    }
  }
  offsets.push_back(static_cast<std::int32_t>(position));
  return offsets;
}

PackedScenario pack(const Scenario& scenario) {
  PackedScenario packed;
  StoryWriter writer(
      [](void* story, std::string_view bytes) { static_cast<std::string*>(story)->append(bytes); },
      &packed.story);
  for (const Scene& scene : scenario.scenes) {
    writer.beginScene(scene.label);
    for (const std::string& line : scene.lines) writer.addLine(line);
  }
  packed.index = writer.finish(scenario.parameters, scenario.title, scenario.textVersion);
  packed.freshUserFile = freshUserFile(scenario.title, scenario.parameters);
  return packed;
}

std::string freshUserFile(std::string_view title,
                          const std::array<Parameter, kParameterCount>& parameters) {
  std::vector<std::string> lines;
  lines.emplace_back(title.substr(0, kMaxLineBytes));
  lines.emplace_back("KTBSTART");
  for (const Parameter& parameter : parameters) {
    lines.push_back(parameter.name.substr(0, kMaxParameterBytes));
    lines.push_back(parameter.value.substr(0, kMaxParameterBytes));
  }
  // 27 rows of 37 make 999 zeros.
  for (int row = 0; row < 27; ++row) lines.emplace_back(37, '0');
  lines.emplace_back(26, 'A');
  lines.emplace_back("0");
  lines.emplace_back("16");
  return userFileText(lines);
}

std::string userFileText(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) {
    out.append(line);
    out.append("\r\n");
  }
  return out;
}

}  // namespace authoring
