/*
 * Hands out a user file byte by byte through one buffer: peek() refills it when it is used up and
 * reports the end, and the line and colour readers consume a byte only after peek() has shown it.
 * Once ended_ is set it stays set, so every later line is empty and every later colour token is
 * kNone.
 */
#include "saves/text_file.h"

#include "console/console.h"

namespace saves {

namespace {
constexpr std::uint8_t kCtrlZ = 0x1A;
constexpr std::uint8_t kCr = 0x0D;
constexpr std::uint8_t kLf = 0x0A;
}  // namespace

TextFileReader::TextFileReader(std::string_view path) {
  if (platform::openForReading(path, &file_)) return;
  ended_ = true;
  unreadable_ = platform::findFile(path).found;
}

bool readableOrStop(state::Session& session, const TextFileReader& file, std::string_view path) {
  return !file.unreadable() || console::stopReading(session, "Cannot read the user file: ", path);
}

TextFileReader::~TextFileReader() {
  if (file_.isOpen()) platform::closeFile(&file_);
}

int TextFileReader::peek() {
  if (ended_) return -1;
  if (position_ == bufferLength_) {
    std::size_t got = 0;
    if (!platform::readAt(file_, fileOffset_, buffer_, sizeof buffer_, &got) || got == 0) {
      ended_ = true;
      return -1;
    }
    fileOffset_ += static_cast<std::int64_t>(got);
    bufferLength_ = got;
    position_ = 0;
  }
  std::uint8_t b = buffer_[position_];
  if (b == kCtrlZ) {
    ended_ = true;
    return -1;
  }
  return b;
}

bool TextFileReader::atEnd() { return peek() < 0; }

void TextFileReader::skipRestOfLine() {
  std::size_t skipped = 0;
  for (int b = peek(); b >= 0; b = peek()) {
    skipByte();
    if (b == kCr) {
      if (peek() == kLf) skipByte();
      return;
    }
    if (++skipped > kMaxSkippedBytes) {
      ended_ = true;
      return;
    }
  }
}

// The rest is skipped even when the line fits, because that step also consumes the CR. With a
// capacity of 3, "ABCDE" keeps "ABC" and the next read starts on the following line.
std::size_t TextFileReader::readLineInto(std::uint8_t* bytes, std::size_t capacity) {
  std::size_t length = 0;
  for (int b = peek(); b >= 0 && b != kCr && length < capacity; b = peek()) {
    bytes[length++] = static_cast<std::uint8_t>(b);
    skipByte();
  }
  skipRestOfLine();
  return length;
}

TextFileReader::Token TextFileReader::readColourToken(std::int32_t* value) {
  *value = 0;
  int b = peek();
  for (std::size_t skipped = 0; b >= 0 && b <= 0x20; ++skipped) {
    if (skipped > kMaxSkippedBytes) {
      ended_ = true;
      return Token::kNone;
    }
    skipByte();
    b = peek();
  }
  if (b < 0) return Token::kNone;
  bool negative = false;
  bool digits = false;
  bool number = true;
  std::int64_t magnitude = 0;
  bool first = true;
  for (std::size_t taken = 0; b > 0x20; b = peek(), first = false) {
    if (++taken > kMaxSkippedBytes) {
      ended_ = true;
      return Token::kOther;
    }
    skipByte();
    if (first && (b == '+' || b == '-')) {
      negative = b == '-';
      continue;
    }
    // A wrong byte does not end the loop: "12a4" is consumed whole and then reported as kOther.
    if (b < '0' || b > '9') {
      number = false;
      continue;
    }
    digits = true;
    // Digits past the seventh significant one are dropped, so the value stays within 9999999 and
    // fits 32 bits: "12345678" gives 1234567.
    if (magnitude < 1000000) magnitude = magnitude * 10 + (b - '0');
  }
  // The token ended at a blank byte or the end; the rest of its line goes.
  if (b >= 0) skipRestOfLine();
  // A sign alone has no digits and is no number; *value is still 0 then.
  if (!number || !digits) return Token::kOther;
  *value = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
  return Token::kNumber;
}

}  // namespace saves
