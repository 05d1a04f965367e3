// Conditions over flags and letter registers, and toNumber, the one reader
// of numbers in story text. Pure functions of their argument and the reader
// state; owns nothing.
#pragma once

#include <cstdint>
#include <string_view>

namespace interpreter {

// A decimal or "$"-hex number with optional sign and leading spaces; 0 for
// anything that is not wholly a number.
std::int16_t toNumber(std::string_view text);
// toNumber with the three-digit flag number that nearly every command and
// condition holds taken inline.
inline std::int16_t toFlagNumber(std::string_view text) {
  if (text.size() == 3) {
    unsigned hundreds = static_cast<unsigned char>(text[0]) - '0';
    unsigned tens = static_cast<unsigned char>(text[1]) - '0';
    unsigned ones = static_cast<unsigned char>(text[2]) - '0';
    if (hundreds < 10 && tens < 10 && ones < 10) {
      return static_cast<std::int16_t>(hundreds * 100 + tens * 10 + ones);
    }
  }
  return toNumber(text);
}
// Evaluates a condition; byte 1 (the "?") is never examined.
bool evalCondition(std::string_view text);

}  // namespace interpreter
