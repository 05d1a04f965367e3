/*
 * Builds the bytes of index records, story lines and user files by appending to a caller's string.
 * Both encode functions reserve the size they expect and hand over to their append counterpart, so
 * each layout is written in one place. In userFileText the order of the appends is the line order
 * of the file.
 */
#include "scenario/format.h"

namespace scenario {

void appendIndexRecord(std::string* out, std::string_view label, std::int32_t offset,
                       std::optional<std::uint8_t> lengthByte, char filler) {
  // The cut comes first: the filler count below is an unsigned subtraction, which would wrap for a
  // longer label.
  if (label.size() > state::kMaxLabelBytes) label = label.substr(0, state::kMaxLabelBytes);
  out->push_back(static_cast<char>(lengthByte ? *lengthByte : label.size()));
  out->append(label);
  out->append(state::kMaxLabelBytes - label.size(), filler);
  // The shifts work on the unsigned form: -1 becomes 0xFFFFFFFF and is written as four 0xFF bytes.
  const auto value = static_cast<std::uint32_t>(offset);
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::string encodeIndexRecord(std::string_view label, std::int32_t offset,
                              std::optional<std::uint8_t> lengthByte, char filler) {
  std::string out;
  out.reserve(kIndexRecordBytes);
  appendIndexRecord(&out, label, offset, lengthByte, filler);
  return out;
}

void appendStoryLine(std::string* out, std::string_view text) {
  if (text.size() > state::kMaxLineBytes) text = text.substr(0, state::kMaxLineBytes);
  out->push_back(static_cast<char>(text.size()));
  out->append(text);
}

std::string encodeStoryLine(std::string_view text) {
  std::string out;
  out.reserve(storyLineBytes(text.size()));
  appendStoryLine(&out, text);
  return out;
}

void appendUserFileLine(std::string* out, std::string_view line) {
  out->append(line);
  out->append("\r\n");
}

std::string userFileText(const UserFileFields& fields) {
  std::string out;
  appendUserFileLine(&out, fields.title);
  appendUserFileLine(&out, fields.position);
  for (const UserFileParameter& parameter : fields.parameters) {
    appendUserFileLine(&out, parameter.name);
    appendUserFileLine(&out, parameter.value);
  }
  for (int row = 0; row < kUserFileFlagRows; ++row) {
    std::string bits(kUserFileFlagsPerRow, '0');
    for (int column = 0; column < kUserFileFlagsPerRow; ++column) {
      // Digits count from flag 1: row 1, column 0 is 37 * 1 + 0 + 1 = 38, and the last digit is 37
      // * 26 + 36 + 1 = 999.
      if (fields.flags[kUserFileFlagsPerRow * row + column + 1]) bits[column] = '1';
    }
    appendUserFileLine(&out, bits);
  }
  appendUserFileLine(&out, fields.registers.empty()
                               ? std::string(state::kLetterCount, kFreshRegister)
                               : std::string(fields.registers));
  appendUserFileLine(&out, fields.resume ? "1" : "0");
  appendUserFileLine(&out, std::to_string(fields.auxColour));
  if (fields.textColour) appendUserFileLine(&out, std::to_string(*fields.textColour));
  return out;
}

}  // namespace scenario
