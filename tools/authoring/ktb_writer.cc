/*
 * Turns scenes, parameters and a title into the bytes of a story file, its index and a fresh user
 * file. A running byte position ties story to index: each encoded line advances it, and each
 * scene's record stores where it stood. A scene must therefore be begun before its lines are
 * added, and finishing comes last.
 */
#include "authoring/ktb_writer.h"

#include <algorithm>

namespace authoring {

void StoryWriter::beginScene(std::string_view label) {
  index_.append(encodeIndexRecord(label, static_cast<std::int32_t>(position_)));
}

void StoryWriter::addLine(std::string_view text) {
  std::string line = encodeStoryLine(text);
  // Counts encoded bytes, not text.size(), since index offsets point into the encoded story.
  position_ += static_cast<std::int64_t>(line.size());
  // The view dies with this call, so a sink must use or copy the bytes before returning.
  sink_(context_, line);
}

std::string StoryWriter::finish(const std::array<Parameter, kParameterCount>& parameters,
                                std::string_view title, std::int32_t textVersion) {
  // Taken before the lines below move position_ past the block's start.
  std::int32_t defaults = static_cast<std::int32_t>(position_);
  for (const Parameter& parameter : parameters) {
    addLine(parameter.name);
    addLine(parameter.value);
  }
  addLine(title);
  index_.append(encodeIndexRecord(scenario::kDefaultsLabel, defaults));
  index_.append(encodeIndexRecord(scenario::kVersionLabel, textVersion));
  // Gives the index away, so a writer serves for one book.
  return std::move(index_);
}

// Scenes encoding to 30 and 5 bytes give {0, 30, 35}; a scene without lines shares the next
// entry's offset.
std::vector<std::int32_t> sceneOffsets(const Scenario& scenario) {
  std::vector<std::int32_t> offsets;
  std::int64_t position = 0;
  for (const Scene& scene : scenario.scenes) {
    offsets.push_back(static_cast<std::int32_t>(position));
    for (const std::string& line : scene.lines) {
      position +=
          static_cast<std::int64_t>(scenario::storyLineBytes(std::min(line.size(), kMaxLineBytes)));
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
  scenario::UserFileFields fields;
  fields.title = title.substr(0, kMaxLineBytes);
  for (int k = 0; k < kParameterCount; ++k) {
    fields.parameters[k] = {std::string_view(parameters[k].name).substr(0, kMaxParameterBytes),
                            std::string_view(parameters[k].value).substr(0, kMaxParameterBytes)};
  }
  return scenario::userFileText(fields);
}

std::string userFileText(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) scenario::appendUserFileLine(&out, line);
  return out;
}

std::size_t firstControlByte(std::string_view cp932) {
  for (std::size_t i = 0; i < cp932.size(); ++i) {
    // Where char is signed, a lead byte such as 0x82 would be negative and pass for a control byte
    // without the cast.
    if (static_cast<unsigned char>(cp932[i]) < 0x20) return i;
  }
  return std::string_view::npos;
}

}  // namespace authoring
