// The scene runner: shows one scene from its offset (banner, command block,
// automatic jumps, text, choices) or ends the story. Fills reader.choices and
// reader.choiceCount; owns nothing.
#pragma once

#include <cstdint>
#include <string_view>

#include "interpreter/scene_language.h"
#include "state/reader_state.h"

namespace interpreter {

// A story's longest real chain of automatic jumps is a handful of scenes of
// a few hundred lines; a chain that has read this many lines can only be a
// loop, which would otherwise never end. Counting lines rather than jumps
// keeps a loop through a long command block as short as any other. A loop
// that comes back to a scene with every flag and register as before is
// found sooner, after a few rounds.
constexpr std::uint64_t kMaxJumpChainLines = 1000000;
// A scene's text is a screen or a few; a story that runs into a long run of
// zero bytes reads as billions of empty text lines. A scene whose text has
// not reached its choices or its end after this many lines has run off into
// what is no story, like text that runs off the end of the file.
constexpr std::uint64_t kMaxSceneTextLines = 100000;
// Replacements of "%n" in one line. A parameter value may bring in "%n"
// again, and one that leads back to itself would never finish; what is still
// unexpanded at this bound is shown as it stands.
constexpr int kMaxExpansions = 256;

// What a run of scenes shows a tool that watches it (the walker): each
// scene entered, the first and each one an automatic jump leads to, by
// label; each condition of a guard, a choice header or an alternative with
// a "," as it is evaluated, by the story offset of its line; and each
// choice header that offers its choice. The reader itself runs unwatched.
class RunObserver {
 public:
  virtual void enteredScene(std::string_view label) = 0;
  virtual void evaluated(std::int64_t lineOffset, bool value) = 0;
  virtual void offered(std::int64_t headerOffset) = 0;

 protected:
  ~RunObserver() = default;
};

// What a run of scenes came to: the choices on offer (reader.choices, one
// to six of them), the end of the story, or a stop of the reading
// (session.stop) after which nothing more is written.
enum class SceneOutcome : std::uint8_t { kChoices, kEnd, kStop };

// Shows the scene at `offset` for `session` (its reader state, the options
// it follows) and the scenes its automatic jumps lead to. At the end of the
// story the reader state is left as the end leaves it (flags 1 to 500 and
// registers A to C cleared, the position at the start scene, the colours
// back to the default), for the program to save; nothing is saved here and
// the process never ends here.
SceneOutcome runScene(state::Session& session, std::int32_t offset,
                      RunObserver* observer = nullptr);
// The parts of a scene's screen, each written here once: the banner in the
// default colour; a line of the text part, `line` being its bytes as read,
// which a text line's parameters are put into; the text of an offered
// choice, its parameters put into `line` too, taken as the next choice's
// text; and the choices on offer (one or more) as reader.choices holds
// them. The scene runner shows a scene with them, and so does a program
// that makes the same screens without running the scene (the benchmark's
// formatting reference).
void printBanner(state::Session& session);
void showTextLine(state::Session& session, TextLine text, state::StoryLine& line);
void takeChoiceText(state::ReaderState& reader, state::StoryLine& line);
void printChoices(const state::Session& session);
// Reads a choice's or jump's target lines (alternatives, then a default
// line) from the line after the current one and gives its label;
// currentLine is left on the default line.
state::Label resolveTarget(state::Session& session);
// Puts the reader's parameter values in place of "%1".."%9" in its
// currentLine.
void expandParameters(state::ReaderState& reader);
// The same in `line`, with the values of `parameters`.
void expandParametersWith(state::StoryLine& line, const state::ParameterTable& parameters);

}  // namespace interpreter
