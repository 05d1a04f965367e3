// The command blocks, texts and choice lists of scenes shown before,
// decoded once into operations, bytes to write and places that run without
// looking at their lines again. A reading shows the same few hundred scenes
// over and over, and taking apart the lines of each part every time, with a
// branch missed on most of them, was most of the interpreting. Owns the
// decoded forms; one is used only while the story holds its bytes in memory,
// unchanged since it was decoded.
#pragma once

#include <cstdint>

namespace interpreter {

// Where the story has just been sought to `offset`, and the next line starts
// the scene's command block: carries it out from its decoded form, with every
// effect of reading its first line and calling runCommandBlock, the line
// buffer included, and returns true. Returns false, having changed nothing,
// when the block is not held in memory, a resumed scene passes over it, or
// its shape is one that only reading it line by line gets right (a guard
// right before the line that ends it, an empty first line, a number that is
// not three digits); the caller then reads it line by line.
bool runKeptCommandBlock(std::int32_t offset);

// Where the command block of the scene at `scene` has just ended on the
// first line of its text, read from the bytes the story holds: writes the
// text and sets the text colour from its decoded form, with every effect of
// runSceneText, the line buffer included, and returns true. Returns false,
// having changed nothing, when the text is not held whole, its first line
// is empty (its kind is then what came before), or it is too long to keep
// (16 KB written, 256 lines with parameters).
bool runKeptText(std::int32_t scene);

// Where the text of the scene at `scene` has just ended on the first line
// of its choices, read from the bytes the story holds: takes the choices on
// offer into reader.choices and choiceCount from the list's decoded form,
// with every effect of collectChoices, the line buffer included, and
// returns true. Returns false, having changed nothing, when the list is not
// held whole, when reading would stop at the sixth choice on offer before
// the last choice, or when its shape is one only reading it line by line
// gets right (an empty line other than a choice's text, an alternative with
// an empty label, a number that is not three digits, more than 64 choices
// and targets in all).
bool runKeptChoices(std::int32_t scene);

// Forgets every decoded block, text and list.
void forgetKeptScenes();

}  // namespace interpreter
