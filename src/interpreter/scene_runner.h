// The scene runner: shows one scene from its offset (banner, command block,
// automatic jumps, text, choices) or ends the story. Fills reader.choices and
// reader.choiceCount; owns nothing.
#pragma once

#include <cstdint>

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

// Shows the scene at `offset`; returns with the choices on offer, or after
// the end of the story with storyOpen false. The three error stops do not
// return.
void runScene(std::int32_t offset);
// Shows the scene's text, from the line in currentLine on, and leaves in
// currentLine the line that ends it: the first of the choices, or "/".
void runSceneText();
// Reads the choice list from its first condition line, in currentLine, to
// "?END" or the sixth choice on offer, and takes the choices on offer into
// reader.choices and choiceCount (which must start at 0).
void collectChoices();
// Reads a choice's or jump's target lines (alternatives, then a default
// line) from the line after the current one and gives its label;
// currentLine is left on the default line.
state::Label resolveTarget();
// Puts parameter values in place of "%1".."%9" in currentLine.
void expandParameters();
// The same in `line`, which holds a "%". Returns one past the last byte the
// replacements wrote, which is past the line's new length where a longer
// line was made shorter again.
std::size_t expandParametersIn(state::StoryLine& line);

}  // namespace interpreter
