// Command blocks of scenes shown before, decoded once into operations that
// run without looking at their lines again. A reading shows the same few
// hundred scenes over and over, and taking apart the lines of each block
// every time, with a branch missed on most of them, was most of the
// interpreting. Owns the decoded blocks; a block is used only while the
// story holds its bytes in memory, unchanged since it was decoded.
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

// Forgets every decoded block.
void forgetKeptBlocks();

}  // namespace interpreter
