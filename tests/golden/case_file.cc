/*
 * Turns the text of a golden test case into a Case and compares program output with what the case
 * expects. parseCase first cuts the text into sections at their headers, then applies them in
 * order, so setup steps and checks keep the order in which they stand in the text. Text, key and
 * output bodies pass through LineDecoder, which writes code page 932 bytes from UTF-8 and escapes.
 * matchesOutput compares real output with the decoded parts, and renderLines goes the other way,
 * showing bytes in the same escapes. A parsing function that returns false has set the error text
 * and may leave the Case half filled.
 */
#include "golden/case_file.h"

#include <array>
#include <cstdint>

#include "authoring/ktb_writer.h"
#include "authoring/source_format.h"
#include "platform/encoding.h"
#include "platform/shift_jis.h"

namespace golden {
namespace {

constexpr std::string_view kHeader = "=== ";

// One header with the lines below it, as cut out by parseCase before anything is decoded.
struct Section {
  int line = 0;  // of the header
  std::string kind;
  std::vector<std::string> words;  // after the kind
  // Views into the text given to parseCase, so a Section must not outlive that text; what goes
  // into the Case is copied.
  std::vector<std::string_view> body;
};

// Cuts at LF and drops one CR before it, so case files with either line end read alike. A final
// line end adds no empty line: "a\n" gives one line, "a\n\n" gives "a" and an empty one.
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Only the space separates words, and runs of spaces count as one. There is no quoting, so a word
// cannot contain a space.
std::vector<std::string> splitWords(std::string_view text) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    std::size_t end = text.find(' ', i);
    if (end == std::string_view::npos) end = text.size();
    words.emplace_back(text.substr(i, end - i));
    i = end;
  }
  return words;
}

// Returns -1 for anything but a hex digit. parseNumber uses it for octal and decimal too and
// refuses digits that are too large for the base.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Decodes one line of a text section. In key lines blanks are not keys and
// "#" starts a comment; "\c" (no line end) belongs to the other sections.
class LineDecoder {
 public:
  enum class Mode { kText, kKeys };

  // Decoded bytes are appended to `out`, which is never cleared here, so one buffer can collect
  // line after line.
  LineDecoder(Mode mode, std::string* out, std::string* error)
      : mode_(mode), out_(out), error_(error) {}

  // `*lineEnd` is cleared by a final "\c".
  bool decode(std::string_view line, bool* lineEnd) {
    *lineEnd = true;
    for (std::size_t i = 0; i < line.size(); ++i) {
      char c = line[i];
      if (mode_ == Mode::kKeys && (c == ' ' || c == '\t')) continue;
      // The rest of the line is a comment; a "#" meant as a key is written \x23, and a blank as
      // \s.
      if (mode_ == Mode::kKeys && c == '#') break;
      if (c != '\\') {
        // Plain characters are held back as UTF-8, since one character may take several bytes and
        // only the whole run can be converted.
        pending_.push_back(c);
        continue;
      }
      if (++i == line.size()) return fail("a lone \\ at the end of the line");
      char e = line[i];
      if (e == 'c' && mode_ == Mode::kText) {
        // Being last on the line is required, so after the `continue` the loop ends and the held
        // text is still flushed below.
        if (i + 1 != line.size()) return fail("\\c stands only at the end of a line");
        *lineEnd = false;
        continue;
      }
      // The two strings are read in parallel: the position of the letter in the first picks the
      // byte in the second, so "t" at position 3 gives a tab. A new escape needs an entry at the
      // same place in both.
      static constexpr std::string_view kSimple = "ernts\\";
      static constexpr std::string_view kBytes = "\x1b\r\n\t \\";
      std::size_t simple = kSimple.find(e);
      if (simple != std::string_view::npos) {
        if (!raw(kBytes[simple])) return false;
        continue;
      }
      // Takes exactly two hex digits, so "\x411" is the byte 0x41 followed by the character "1".
      // With fewer digits it falls through to the unknown escape error.
      if (e == 'x' && i + 2 < line.size() && hexDigit(line[i + 1]) >= 0 &&
          hexDigit(line[i + 2]) >= 0) {
        if (!raw(static_cast<char>(hexDigit(line[i + 1]) * 16 + hexDigit(line[i + 2])))) {
          return false;
        }
        i += 2;
        continue;
      }
      return fail("unknown escape \\" + std::string(1, e));
    }
    return flush();
  }

 private:
  // Returns false so that callers can set the message and leave in one statement.
  bool fail(std::string message) {
    *error_ = std::move(message);
    return false;
  }

  // Converts the run of held text and empties it. On failure the message shows the text from the
  // position the converter reported.
  bool flush() {
    if (pending_.empty()) return true;
    std::string converted;
    std::size_t bad = 0;
    if (!platform::utf8ToCp932(pending_, &converted, &bad)) {
      return fail("\"" + pending_.substr(bad) + "\" has no code page 932 form");
    }
    out_->append(converted);
    pending_.clear();
    return true;
  }

  // Bytes from escapes skip the conversion, so a case can hold sequences that are no valid text.
  // The held text must go out first or the byte would land ahead of characters written before it.
  bool raw(char byte) {
    if (!flush()) return false;
    out_->push_back(byte);
    return true;
  }

  Mode mode_;
  std::string* out_;
  std::string* error_;
  std::string pending_;
};

// Lines of a file or output section: each followed by CR LF unless it ends
// in "\c". With `parts`, a wildcard line closes the part so far and starts
// the next one; without, it is refused.
bool decodeTextBody(const Section& section, std::string* bytes, std::string* error,
                    std::vector<std::string>* parts = nullptr) {
  bytes->clear();
  for (std::size_t i = 0; i < section.body.size(); ++i) {
    // The raw line is compared before decoding, so a wildcard line never reaches LineDecoder. N
    // wildcards leave N parts in `parts` and the text after the last one in `bytes`, which the
    // caller adds as the final part.
    if (parts != nullptr && section.body[i] == kAnyLine) {
      parts->push_back(std::move(*bytes));
      bytes->clear();
      continue;
    }
    bool lineEnd = true;
    // A new decoder for each line: no held text or state passes from one line to the next.
    LineDecoder decoder(LineDecoder::Mode::kText, bytes, error);
    if (!decoder.decode(section.body[i], &lineEnd)) {
      *error = "line " + std::to_string(section.line + 1 + static_cast<int>(i)) + ": " + *error;
      return false;
    }
    if (lineEnd) bytes->append("\r\n");
  }
  return true;
}

// Lines are joined with nothing between them, so long input can be spread over several lines; a
// return key has to be written as \r.
bool decodeKeys(const Section& section, std::string* bytes, std::string* error) {
  bytes->clear();
  for (std::size_t i = 0; i < section.body.size(); ++i) {
    bool lineEnd = true;
    LineDecoder decoder(LineDecoder::Mode::kKeys, bytes, error);
    if (!decoder.decode(section.body[i], &lineEnd)) {
      *error = "line " + std::to_string(section.line + 1 + static_cast<int>(i)) + ": " + *error;
      return false;
    }
  }
  return true;
}

// Paths stay inside the case directory.
bool checkPath(const std::string& path, std::string* error) {
  // Checks the spelling only, without looking at the disk. ".." is refused as a whole path
  // component, while a name such as "..a" or "a..b" passes.
  if (path.empty() || path[0] == '/' || path == ".." || path.starts_with("../") ||
      path.find("/../") != std::string::npos || path.ends_with("/..")) {
    *error = "the path \"" + path + "\" leaves the case directory";
    return false;
  }
  return true;
}

// "=== source PATH [nouser] [users=DIGITS] [noalter] [nover] [emptyindex]":
// the scenario packed into PATH.KTB, PATH.KTJ and fresh PATH.K01 to .K04.
bool packSource(const Section& section, Case* result, std::string* error) {
  if (section.words.empty()) {
    *error = "a source needs a base name";
    return false;
  }
  const std::string& base = section.words[0];
  if (!checkPath(base, error)) return false;
  // One character per user file to create; "nouser" empties it, and of several such options the
  // last one counts.
  std::string users = "1234";
  bool withAlter = true, withVersion = true, withIndex = true;
  for (std::size_t i = 1; i < section.words.size(); ++i) {
    const std::string& word = section.words[i];
    if (word == "nouser") {
      users.clear();
    } else if (word.starts_with("users=")) {
      users = word.substr(6);
    } else if (word == "noalter") {
      withAlter = false;
    } else if (word == "nover") {
      withVersion = false;
    } else if (word == "emptyindex") {
      withIndex = false;
    } else {
      *error = "unknown source option \"" + word + "\"";
      return false;
    }
  }
  // splitLines took the line ends away, so they are put back as LF for the parser.
  std::string text;
  for (std::string_view line : section.body) {
    text.append(line);
    text.push_back('\n');
  }
  authoring::Scenario scenario;
  authoring::SourceError sourceError;
  if (!authoring::parseSource(text, &scenario, &sourceError)) {
    *error = "source line " + std::to_string(section.line + sourceError.line) + ": " +
             sourceError.message;
    return false;
  }
  authoring::PackedScenario packed = authoring::pack(scenario);
  std::vector<std::int32_t> offsets = authoring::sceneOffsets(scenario);
  // The index is built here record by record, not taken from the packed scenario, so that options
  // can leave records out. With "emptyindex" the .KTJ file is still created, but with no bytes,
  // and "noalter" and "nover" make no difference.
  std::string index;
  if (withIndex) {
    for (std::size_t i = 0; i < scenario.scenes.size(); ++i) {
      index += authoring::encodeIndexRecord(scenario.scenes[i].label, offsets[i]);
    }
    if (withAlter) index += authoring::encodeIndexRecord("KTBALTER", offsets.back());
    // The number field of this record carries the text version, not an offset.
    if (withVersion) index += authoring::encodeIndexRecord("KTBVER", scenario.textVersion);
  }
  // Queues a file step named after the base; the final 0 is the mode, which only chmod steps fill
  // in.
  auto addFile = [&](std::string extension, std::string bytes) {
    result->setup.push_back({SetupStep::Kind::kFile, base + extension, std::move(bytes), 0});
  };
  addFile(".KTB", packed.story);
  addFile(".KTJ", index);
  for (char slot : users) {
    if (slot < '1' || slot > '4') {
      *error = "users= takes the slot digits 1 to 4";
      return false;
    }
    addFile(std::string(".K0") + slot, packed.freshUserFile);
  }
  return true;
}

// Blank lines count as body too, so a section checked here must be followed directly by the next
// header or the end of the text.
bool requireEmptyBody(const Section& section, std::string* error) {
  if (section.body.empty()) return true;
  *error = "=== " + section.kind + " takes no lines below it";
  return false;
}

bool requireWords(const Section& section, std::size_t count, std::string* error) {
  if (section.words.size() == count) return true;
  *error = "=== " + section.kind + " takes " + std::to_string(count) + " word(s)";
  return false;
}

// Reads digits of the given base, 10 or 8 here: "755" in base 8 goes 7, 61, 493. `value` is left
// alone on failure.
bool parseNumber(const std::string& word, int base, int* value) {
  if (word.empty()) return false;
  int result = 0;
  for (char c : word) {
    int digit = hexDigit(c);
    if (digit < 0 || digit >= base) return false;
    result = result * base + digit;
    // Tested after each digit, so a long row of digits is refused long before `result` could
    // overflow.
    if (result > 0xFFFF) return false;
  }
  *value = result;
  return true;
}

// Applies one section to the Case. Sections of kind file, source, mkdir, chmod, expect, absent and
// unchanged add to a list, while a repeated args, cwd, keys, output or exit replaces the earlier
// one.
bool applySection(const Section& section, Case* result, bool* sawOutput, std::string* error) {
  const std::string& kind = section.kind;
  if (kind == "args") {
    if (section.body.size() > 1) {
      *error = "=== args takes one line";
      return false;
    }
    std::string line;
    if (!section.body.empty() && !platform::utf8ToCp932(section.body[0], &line)) {
      *error = "the arguments have no code page 932 form";
      return false;
    }
    // Splitting after the conversion is sound because the second byte of a double-byte character
    // in code page 932 is never a space.
    result->arguments = splitWords(line);
    return true;
  }
  if (kind == "source") return packSource(section, result, error);
  if (kind == "file" || kind == "expect") {
    if (!requireWords(section, 1, error) || !checkPath(section.words[0], error)) return false;
    std::string bytes;
    if (!decodeTextBody(section, &bytes, error)) return false;
    if (kind == "file") {
      result->setup.push_back({SetupStep::Kind::kFile, section.words[0], std::move(bytes), 0});
    } else {
      result->checks.push_back({FileCheck::Kind::kExpect, section.words[0], std::move(bytes)});
    }
    return true;
  }
  if (kind == "mkdir") {
    if (!requireWords(section, 1, error) || !checkPath(section.words[0], error)) return false;
    result->setup.push_back({SetupStep::Kind::kMkdir, section.words[0], "", 0});
    return requireEmptyBody(section, error);
  }
  if (kind == "chmod") {
    int mode = 0;
    if (!requireWords(section, 2, error) || !checkPath(section.words[1], error)) return false;
    // parseNumber lets values up to 0xFFFF through, so the limit of the permission and special
    // bits is checked here.
    if (!parseNumber(section.words[0], 8, &mode) || mode > 07777) {
      *error = "=== chmod takes an octal mode";
      return false;
    }
    result->setup.push_back(
        {SetupStep::Kind::kChmod, section.words[1], "", static_cast<unsigned>(mode)});
    return requireEmptyBody(section, error);
  }
  if (kind == "cwd") {
    if (!requireWords(section, 1, error) || !checkPath(section.words[0], error)) return false;
    result->workingDirectory = section.words[0];
    return requireEmptyBody(section, error);
  }
  if (kind == "absent" || kind == "unchanged") {
    if (!requireWords(section, 1, error) || !checkPath(section.words[0], error)) return false;
    FileCheck::Kind checkKind =
        kind == "absent" ? FileCheck::Kind::kAbsent : FileCheck::Kind::kUnchanged;
    result->checks.push_back({checkKind, section.words[0], ""});
    return requireEmptyBody(section, error);
  }
  if (kind == "keys") return decodeKeys(section, &result->keys, error);
  if (kind == "output") {
    *sawOutput = true;
    std::string last;
    result->outputParts.clear();
    if (!decodeTextBody(section, &last, error, &result->outputParts)) return false;
    // The text after the last wildcard, possibly empty, so a decoded output section has at least
    // one part.
    result->outputParts.push_back(std::move(last));
    return true;
  }
  if (kind == "exit") {
    if (!requireWords(section, 1, error) || !parseNumber(section.words[0], 10, &result->exitCode) ||
        result->exitCode > 255) {
      *error = "=== exit takes an exit code 0 to 255";
      return false;
    }
    return requireEmptyBody(section, error);
  }
  *error = "unknown section \"" + kind + "\"";
  return false;
}

// True when `lead` and `trail` form a double-byte character of code page 932.
bool isDoubleByte(std::uint8_t lead, std::uint8_t trail) {
  return platform::isLeadByte(lead) && platform::isTrailByte(trail);
}

// UTF-8 for the bytes when they convert and come back unchanged.
bool convertsBack(std::string_view cp932, std::string* utf8) {
  // Code page 932 has more than one code for some characters. Such a pair may come back as other
  // bytes, and is then shown in hex so that the rendering does not hide which code was written.
  std::string back;
  return platform::cp932ToUtf8(cp932, utf8) && platform::utf8ToCp932(*utf8, &back) && back == cp932;
}

std::string hexEscape(std::uint8_t byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  return std::string("\\x") + kHex[byte >> 4] + kHex[byte & 0xF];
}

// Builds one token per character, so that trailing blanks can be replaced afterwards without
// touching the escapes.
std::string renderLine(std::string_view bytes) {
  std::vector<std::string> tokens;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    auto b = static_cast<std::uint8_t>(bytes[i]);
    std::string utf8;
    if (b == 0x1B) {
      tokens.emplace_back("\\e");
    } else if (b == '\\') {
      tokens.emplace_back("\\\\");
    } else if (b == '\r') {
      tokens.emplace_back("\\r");
    } else if (b == '\n') {
      tokens.emplace_back("\\n");
    } else if (b == '\t') {
      tokens.emplace_back("\\t");
    } else if (b >= 0x20 && b <= 0x7E) {
      tokens.emplace_back(1, static_cast<char>(b));
    } else if (i + 1 < bytes.size() && isDoubleByte(b, static_cast<std::uint8_t>(bytes[i + 1])) &&
               convertsBack(bytes.substr(i, 2), &utf8)) {
      tokens.push_back(utf8);
      // Skips the trail byte, which may equal an ASCII character: in 0x95 0x5C the second byte
      // must not be shown as a backslash.
      ++i;
    } else if (b >= 0xA1 && b <= 0xDF && convertsBack(bytes.substr(i, 1), &utf8)) {
      // Half-width katakana, a single byte each.
      tokens.push_back(utf8);
    } else {
      tokens.push_back(hexEscape(b));
    }
  }
  // Blanks at the end of a line would be invisible in a report, so "a" and two blanks becomes
  // "a\s\s"; blanks inside the line stay as they are.
  for (auto it = tokens.rbegin(); it != tokens.rend() && *it == " "; ++it) *it = "\\s";
  std::string line;
  for (const std::string& token : tokens) line += token;
  return line;
}

}  // namespace

bool parseCase(std::string_view name, std::string_view text, Case* result, std::string* error) {
  *result = Case{};
  result->name = std::string(name);
  std::vector<Section> sections;
  std::vector<std::string_view> lines = splitLines(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The space after the three signs is part of the mark. A body line that must begin with it can
    // be written with \x3D for the first sign in a text section.
    if (lines[i].starts_with(kHeader)) {
      std::vector<std::string> words = splitWords(lines[i].substr(kHeader.size()));
      if (words.empty()) {
        *error = "line " + std::to_string(i + 1) + ": a section header without a kind";
        return false;
      }
      Section section;
      section.line = static_cast<int>(i + 1);
      section.kind = words[0];
      section.words.assign(words.begin() + 1, words.end());
      sections.push_back(std::move(section));
    } else if (!sections.empty()) {
      sections.back().body.push_back(lines[i]);
    }
    // Lines before the first section describe the case.
  }
  bool sawOutput = false;
  for (const Section& section : sections) {
    if (!applySection(section, result, &sawOutput, error)) {
      *error = "section at line " + std::to_string(section.line) + ": " + *error;
      return false;
    }
  }
  // A negative exit code means that no exit section was read, which works only as long as a new
  // Case starts with one.
  if (!sawOutput || result->exitCode < 0) {
    *error = "a case needs an output and an exit section";
    return false;
  }
  return true;
}

// Each gap between two parts stands for exactly one non-empty line, taken up to its CR LF. With
// parts "a\r\n" and "b\r\n", the output "a\r\nxyz\r\nb\r\n" matches: "a\r\n" is removed, then
// "xyz\r\n", then "b\r\n", and nothing is left.
bool matchesOutput(const std::vector<std::string>& parts, std::string_view output) {
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (!output.starts_with(parts[i])) return false;
    output.remove_prefix(parts[i].size());
    // No wildcard follows the last part.
    if (i + 1 == parts.size()) break;
    std::size_t end = output.find("\r\n");
    if (end == 0 || end == std::string_view::npos) return false;
    output.remove_prefix(end + 2);
  }
  return output.empty();
}

// Splits at CR LF only; a lone CR or LF shows up as an escape within its line. A last line without
// a line end gets "\c", so "ab\r\ncd" gives "ab" and "cd\c".
std::vector<std::string> renderLines(std::string_view bytes) {
  std::vector<std::string> lines;
  while (!bytes.empty()) {
    std::size_t end = bytes.find("\r\n");
    if (end == std::string_view::npos) {
      lines.push_back(renderLine(bytes) + "\\c");
      break;
    }
    lines.push_back(renderLine(bytes.substr(0, end)));
    bytes.remove_prefix(end + 2);
  }
  return lines;
}

}  // namespace golden
