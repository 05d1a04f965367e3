#include "interpreter/condition.h"

#include "interpreter/scene_language.h"
#include "state/reader_state.h"

namespace interpreter {

namespace {

bool isDecimalDigit(std::uint8_t b) { return b >= '0' && b <= '9'; }

int hexDigitValue(std::uint8_t b) {
  if (b >= '0' && b <= '9') return b - '0';
  if (b >= 'A' && b <= 'F') return b - 'A' + 10;
  if (b >= 'a' && b <= 'f') return b - 'a' + 10;
  return -1;
}

// Story text hands over at most three bytes, so real values are small;
// longer texts saturate instead of overflowing the 16-bit result.
constexpr std::int32_t kNumberLimit = 32767;

}  // namespace

std::int16_t toNumber(std::string_view text) {
  // Flag numbers are nearly always three digits; they skip the general scan.
  if (text.size() == 3 && isDecimalDigit(text[0]) && isDecimalDigit(text[1]) &&
      isDecimalDigit(text[2])) {
    return static_cast<std::int16_t>((text[0] - '0') * 100 + (text[1] - '0') * 10 +
                                     (text[2] - '0'));
  }
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  if (i == text.size()) return 0;
  bool negative = false;
  if (text[i] == '+' || text[i] == '-') {
    negative = text[i] == '-';
    ++i;
    if (i == text.size()) return 0;
  }
  int base = 10;
  if (text[i] == '$') {
    base = 16;
    ++i;
  }
  if (i == text.size()) return 0;
  std::int32_t value = 0;
  for (; i < text.size(); ++i) {
    auto b = static_cast<std::uint8_t>(text[i]);
    int digit = base == 16 ? hexDigitValue(b) : (isDecimalDigit(b) ? b - '0' : -1);
    if (digit < 0) return 0;
    value = value * base + digit;
    if (value > kNumberLimit + 1) value = kNumberLimit + 1;
  }
  if (negative) return static_cast<std::int16_t>(-value);
  return static_cast<std::int16_t>(value > kNumberLimit ? kNumberLimit : value);
}

namespace {

// A register comparison. A name outside 'A'..'Z' is no register, so the
// comparison cannot hold. A term cut short by the end of the condition
// compares against nothing and is false as well.
bool compareRegister(const state::ReaderState& reader, std::uint8_t x, std::uint8_t op,
                     const std::uint8_t* third) {
  if (!state::isRegister(x) || third == nullptr) return false;
  std::uint8_t value = state::letterRegister(reader, x);
  std::uint8_t c = *third;
  switch (op) {
    case ':':
      return state::isRegister(c) && value == state::letterRegister(reader, c);
    case '<':
      return value < c;
    case '=':
      return value == c;
    default:  // '>'
      return value > c;
  }
}

// The terms from index `start` on, any of them; `expected` is what the next
// flag term must hold (false after a "NOT").
[[gnu::noinline]] bool evalTermsFrom(const state::ReaderState& reader, std::string_view text,
                                     std::size_t start, bool expected) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t size = text.size();
  for (; hasTermAt(text, start); start += kTermBytes) {
    const std::uint8_t middle = bytes[start + 1];
    switch (termKind(middle)) {
      case TermKind::kCompare: {
        const std::uint8_t* third = start + 2 < size ? bytes + start + 2 : nullptr;
        if (!compareRegister(reader, bytes[start], middle, third)) return false;
        break;
      }
      case TermKind::kNot:
        expected = false;
        break;
      case TermKind::kFlag: {
        if (state::flagValue(reader, toNumber(termAt(text, start))) != expected) {
          return false;
        }
        expected = true;
        break;
      }
    }
  }
  return true;
}

}  // namespace

bool evalCondition(const state::ReaderState& reader, std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t size = text.size();
  bool expected = true;
  // Terms start at byte 2 (index 1) and are tested in order; they have no
  // effects, so the first false one decides. Comparisons, "NOT" and
  // three-digit flags, what conditions are made of, are taken here; the
  // first term of any other kind hands the rest to evalTermsFrom, so that
  // this loop calls nothing and keeps everything in registers.
  std::size_t start = 1;
  for (; start + 3 <= size; start += 3) {
    const std::uint8_t first = bytes[start];
    const std::uint8_t middle = bytes[start + 1];
    if (isComparison(middle)) {
      if (!compareRegister(reader, first, middle, &bytes[start + 2])) return false;
      continue;
    }
    if (middle == 'O') {
      expected = false;
      continue;
    }
    const unsigned hundreds = first - '0';
    const unsigned tens = middle - '0';
    const unsigned ones = bytes[start + 2] - '0';
    if (hundreds >= 10 || tens >= 10 || ones >= 10) break;
    if (reader.flags[hundreds * 100 + tens * 10 + ones] != expected) return false;
    expected = true;
  }
  if (!hasTermAt(text, start)) return true;
  return evalTermsFrom(reader, text, start, expected);
}

}  // namespace interpreter
