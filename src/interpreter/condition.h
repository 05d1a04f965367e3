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
// Evaluates a condition; byte 1 (the "?") is never examined.
bool evalCondition(std::string_view text);

}  // namespace interpreter
