// The scene runner's source of lines: the loops of the scene language
// (scene_language.h) run on a session's story, lines read where they lie in
// the story's bytes and those shown copied into its currentLine, conditions
// evaluated on its state, commands carried out, and every condition shown to
// an observer when one watches. The command block and the scene runner both
// read through it. Owns nothing.
#pragma once

#include <cstdint>
#include <string_view>

#include "interpreter/command_block.h"
#include "interpreter/condition.h"
#include "interpreter/scene_language.h"
#include "interpreter/scene_runner.h"
#include "platform/copy_bytes.h"
#include "scenario/story_file.h"
#include "state/reader_state.h"

namespace interpreter {

class StoryLines {
 public:
  StoryLines(state::Session& session, RunObserver* observer)
      : session_(session),
        reader_(session.reader),
        story_(session.story->lines),
        observer_(observer),
        line_(session.reader.currentLine.view()),
        kind_(lineKind(session.reader.currentLine)) {}
  // The line buffer's kind byte is left as reading every line into it would
  // have left it.
  ~StoryLines() { reader_.currentLine.bytes[0] = kind_; }
  StoryLines(const StoryLines&) = delete;
  StoryLines& operator=(const StoryLines&) = delete;

  std::string_view line() const { return line_; }
  std::uint8_t kind() const { return kind_; }
  bool noCol() const { return session_.options.noCol; }
  // The line is looked at where it lies. Of the line buffer, only the byte
  // that gives an empty line its kind matters to a line not shown; it is
  // kept here, where a store does not make the compiler read everything
  // again as a store into the buffer does, and put in the buffer when the
  // buffer is next used. A line that is shown is copied whole (copyLine).
  void next() {
    // A failed read leaves the failure with the line reader, for the runner
    // to find once the part of the scene has ended.
    story_.nextLine(&line_);
    if (!line_.empty()) kind_ = static_cast<std::uint8_t>(line_[0]);
  }

  void command() { runCommand(reader_, line_); }
  bool guardHolds() { return shown(evalCondition(reader_, line())); }
  bool headerHolds() {
    const bool holds = shown(evalCondition(reader_, line()));
    if (holds && watched()) observer_->offered(lineOffset());
    return holds;
  }
  bool alternativeHolds(const Alternative& alternative) {
    const bool holds = evalCondition(reader_, alternative.condition);
    return alternative.hasComma ? shown(holds) : holds;
  }
  void defaultLine() {}

  // The text part and the choices write to the screen and the reader
  // state; scene_runner.cc holds them.
  void jumpLine() {}
  void textLine(TextLine text);
  void choiceText(bool offered);
  void choiceTarget(const state::Label& target);
  int offered() const { return reader_.choiceCount; }

  // The story offset of the line just read.
  std::int64_t lineOffset() const {
    return scenario::storyPosition(*session_.story) - 1 - static_cast<std::int64_t>(line_.size());
  }

 private:
  // The current line in the line buffer, as reading it there would leave
  // the buffer.
  state::StoryLine& copyLine() {
    state::StoryLine& buffer = reader_.currentLine;
    buffer.bytes[0] = kind_;
    platform::copyBytes(buffer.bytes, line_.data(), line_.size());
    buffer.length = line_.size();
    return buffer;
  }
  // After the copy was shown: an expansion of parameters may have written
  // the kind byte.
  void keepBufferKind() { kind_ = lineKind(reader_.currentLine); }

  // What a failed read gives is no line of the story, and no observer is
  // told of it.
  bool watched() const { return observer_ != nullptr && !session_.story->lines.failed(); }
  bool shown(bool value) {
    if (watched()) observer_->evaluated(lineOffset(), value);
    return value;
  }

  state::Session& session_;
  state::ReaderState& reader_;
  scenario::StoryReader& story_;
  RunObserver* observer_;
  // The line just read: where it lies in the story's bytes, or at first the
  // line buffer's line.
  std::string_view line_;
  std::uint8_t kind_;
  // Lines read when the text part began; its length is bounded.
  std::uint64_t textStart_ = 0;
  bool inText_ = false;
};

}  // namespace interpreter
