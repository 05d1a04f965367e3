// Fuzzes expandParameters with arbitrary parameter values and an arbitrary
// line. A value may bring in "%n" again, even lead back to itself; the
// expansion must still end, and when no value holds a "%" every "%" of the
// line has been replaced.
//
// Input: nine values, each one length byte (taken modulo 17) and its bytes,
// then the line (its first 255 bytes count).
#include <cstdint>
#include <cstdlib>

#include "harness.h"
#include "interpreter/scene_runner.h"
#include "state/reader_state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::InputReader input(data, size);
  fuzz::resetReader();
  bool valuesHavePercent = false;
  for (state::Parameter& parameter : state::reader.parameters) {
    std::string_view value = input.bytes(input.byte() % (state::kMaxParameterBytes + 1));
    parameter.value.assign(value);
    if (value.find('%') != std::string_view::npos) valuesHavePercent = true;
  }
  std::string_view line = input.rest();
  state::reader.currentLine.assign(line);
  bool hadPercent = state::reader.currentLine.view().find('%') != std::string_view::npos;
  const state::StoryLine before = state::reader.currentLine;

  interpreter::expandParameters(state::reader);

  std::string_view after = state::reader.currentLine.view();
  if (!hadPercent && !(state::reader.currentLine == before)) std::abort();
  if (!valuesHavePercent && after.find('%') != std::string_view::npos) std::abort();
  fuzz::resetReader();
  return 0;
}
