// Conditions over flags and letter registers, and toNumber, the one reader
// of numbers in story text. Pure functions of their argument and the reader
// state; owns nothing.
#pragma once

#include <cstdint>
#include <string_view>

#include "state/reader_state.h"

namespace interpreter {

// A decimal or "$"-hex number with optional sign and leading spaces; 0 for
// anything that is not wholly a number.
std::int16_t toNumber(std::string_view text);
// The three bytes at `b` as a number when they are all digits, the flag
// number that nearly every command and condition holds; -1 otherwise, for
// the general reading.
inline int threeDigitsAt(const std::uint8_t* b) {
  const unsigned hundreds = b[0] - '0';
  const unsigned tens = b[1] - '0';
  const unsigned ones = b[2] - '0';
  if (hundreds >= 10 || tens >= 10 || ones >= 10) return -1;
  return static_cast<int>(hundreds * 100 + tens * 10 + ones);
}
// toNumber with the three-digit flag number taken inline.
inline std::int16_t toFlagNumber(std::string_view text) {
  if (text.size() == 3) {
    const int number = threeDigitsAt(reinterpret_cast<const std::uint8_t*>(text.data()));
    if (number >= 0) return static_cast<std::int16_t>(number);
  }
  return toNumber(text);
}
// Whether a condition term with this middle byte compares a register.
inline bool isComparison(std::uint8_t middle) {
  return middle == ':' || middle == '<' || middle == '=' || middle == '>';
}
// Evaluates a condition over the flags and registers of `reader`; byte 1
// (the "?") is never examined.
bool evalCondition(const state::ReaderState& reader, std::string_view text);

}  // namespace interpreter
