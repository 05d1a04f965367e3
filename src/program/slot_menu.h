// The slot menu: where the user files live (scenario directory, or the
// current directory for read-only media), the list of the four slots, the
// choice or initialization of one, the parameter questions of a fresh slot,
// and the first scene of the reading.
#pragma once

namespace program {

void selectSlot();
void showSlotList();
void askParameters();

// Name of the write-test file created in the current directory.
constexpr const char* kWriteTestFile = "$$KTBTMP.$$$";

}  // namespace program
