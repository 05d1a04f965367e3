// The whole program: start-up, then reading after reading until the user
// declines to read again.
#pragma once

namespace program {

[[noreturn]] void runProgram(int argc, const char* const* argv);

}  // namespace program
