// Starting afresh: the one reset of the reader's core. Owns nothing itself;
// it brings back every global of the layers below to its program-start value.
#pragma once

namespace interpreter {

// The reader state, the variables of a reading, the start-up variables, the
// label index (emptied) and the story file (closed, nothing read yet). The
// program calls it before start-up; anything that runs readings inside one
// process (the walker, the fuzz harness, test fixtures) calls it before each.
void beginReading();

}  // namespace interpreter
