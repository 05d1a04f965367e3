// The slot menu: where the user files live (scenario directory, or the
// current directory for read-only media), the list of the four slots, the
// choice or initialization of one, the parameter questions of a fresh slot,
// and the first scene of the reading.
#pragma once

namespace program {

// Each is false when the reading cannot go on, the stop or the end of the
// input recorded in the program's session.
// The slot menu up to the first scene of the reading.
bool selectSlot();
bool showSlotList();
bool askParameters();

// True when the user files are read and written beside the book; false for
// read-only media, whose user files go to the current directory.
bool userFilesBesideBook();

// Name of the write-test file created in the current directory.
constexpr const char* kWriteTestFile = "$$KTBTMP.$$$";

}  // namespace program
