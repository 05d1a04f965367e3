// The scene language's rules (scene_lines.h) run on the story file: lines
// read into reader.currentLine, conditions evaluated on the reader state,
// commands carried out, and every condition shown to an observer when one
// watches. The command block and the scene runner both read through it.
// Owns nothing.
#pragma once

#include <cstdint>
#include <string_view>

#include "interpreter/command_block.h"
#include "interpreter/condition.h"
#include "interpreter/scene_lines.h"
#include "interpreter/scene_runner.h"
#include "scenario/story_file.h"
#include "state/reader_state.h"

namespace interpreter {

class StoryLines {
 public:
  explicit StoryLines(RunObserver* observer) : observer_(observer) {}

  std::string_view line() const { return state::reader.currentLine.view(); }
  std::uint8_t kind() const { return lineKind(state::reader.currentLine); }
  void next() { scenario::readStoryLine(); }

  void command() { runCommand(); }
  bool guardHolds() { return shown(evalCondition(line())); }
  bool headerHolds() {
    const bool holds = shown(evalCondition(line()));
    if (holds && observer_ != nullptr) observer_->offered(lineOffset());
    return holds;
  }
  bool alternativeHolds(const Alternative& alternative) {
    const bool holds = evalCondition(alternative.condition);
    return alternative.hasComma ? shown(holds) : holds;
  }
  void defaultLine() {}

  // The text part and the choices write to the screen and the reader
  // state; scene_runner.cc holds them.
  void jumpLine() {}
  void textLine(TextLine text);
  void choiceText(bool offered);
  void choiceTarget(const state::Label& target);
  int offered() const { return state::reader.choiceCount; }

  // The story offset of the line just read.
  std::int64_t lineOffset() const {
    return scenario::storyPosition() - 1 - static_cast<std::int64_t>(state::reader.currentLine.length);
  }

 private:
  bool shown(bool value) {
    if (observer_ != nullptr) observer_->evaluated(lineOffset(), value);
    return value;
  }

  RunObserver* observer_;
  // Lines read when the text part began; its length is bounded.
  std::uint64_t textStart_ = 0;
  bool inText_ = false;
};

}  // namespace interpreter
