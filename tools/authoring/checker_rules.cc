// The rules for each kind of line a scene holds (commands, conditions,
// text and its "%n"), for the defaults block, and for the flags and letters
// the whole story sets and tests.
#include <set>

#include "authoring/checker_pass.h"
#include "interpreter/condition.h"
#include "interpreter/scene_language.h"
#include "platform/shift_jis.h"

namespace authoring {

namespace {

// A text that toNumber reads as 0 because it is a zero, not because it is
// no number at all.
bool isZeroText(std::string_view text) {
  // Leading spaces, one sign and one '$' may stand before the zeros, in that order: " +$00" is a
  // zero. Blanks alone are not, and neither is "0 ", since a space after the digits is no '0'.
  std::size_t i = text.find_first_not_of(' ');
  if (i == std::string_view::npos) return false;
  if (text[i] == '+' || text[i] == '-') ++i;
  if (i < text.size() && text[i] == '$') ++i;
  // With nothing left after the sign or '$', the search below would find no other character and
  // "-" would pass as a zero.
  if (i == text.size()) return false;
  return text.find_first_not_of('0', i) == std::string_view::npos;
}

// The digits a term begins with, 0 to 3.
std::size_t leadingDigits(std::string_view term) {
  // Callers act on 1 or 2, a number cut short; 0 means the term does not begin with a number, 3
  // that it is whole. The size is tested first because a last term may have only two bytes.
  std::size_t digits = 0;
  while (digits < term.size() && digits < 3 && term[digits] >= '0' && term[digits] <= '9') {
    ++digits;
  }
  return digits;
}

// The interpreter's test gets a bare pointer without a length, so a last term of two bytes must be
// turned away before it is called.
bool isListNot(std::string_view term) {
  return term.size() == interpreter::kTermBytes &&
         interpreter::isListNot(reinterpret_cast<const std::uint8_t*>(term.data()));
}

// A command's flag number at `at`; the command's length makes it whole.
std::string_view flagField(std::string_view line, std::size_t at) {
  return line.substr(at, interpreter::kFlagNumberBytes);
}

}  // namespace

// Needs model_ to be set. Comparing with the last entry keeps a line that names the same key twice
// in a row to one entry: "?A:A" tests A once, and addLine's count of lines stays right.
void Checker::use(int key, int line, bool set) {
  Uses& uses = model_->uses[key];
  std::vector<int>& lines = set ? uses.set : uses.tested;
  if (lines.empty() || lines.back() != line) lines.push_back(line);
}

// toNumber gives 0 for text that is no number, so a 0 needs a second look: "000" is flag 0, but
// "5NO" is a finding. "-01" fails the range test first, as -1.
int Checker::checkFlag(std::string_view term, int i) {
  int number = interpreter::toNumber(term);
  if (number < 0 || number >= state::kFlagCount) {
    addAt(i, trf("flag %s is outside 0..999", {std::to_string(number)}));
    return -1;
  }
  if (number == 0 && !isZeroText(term)) {
    addAt(i, trf("%s is not a flag number; it reads as flag 0", {quoted(term)}));
    return -1;
  }
  return number;
}

// A term that checkFlag refuses is not recorded. Were "5NO" entered as flag 0, checkUses could
// report a second finding for the same mistake.
void Checker::flagUse(std::string_view term, int i, bool set) {
  int number = checkFlag(term, i);
  if (number >= 0) use(kFlagUse + number, i, set);
}

bool Checker::checkRegister(char letter, int i) {
  if (state::isRegister(static_cast<std::uint8_t>(letter))) return true;
  addAt(i, trf("%s is not a register A..Z", {quoted(std::string(1, letter))}));
  return false;
}

// The check comes first so that the subtraction gives 0..25; another byte would land on a key
// outside the letters.
void Checker::letterUse(char letter, int i, bool set) {
  if (checkRegister(letter, i)) use(kLetterUse + (letter - 'A'), i, set);
}

void Checker::checkCondition(std::string_view condition, int i, bool guard) {
  // Recorded before the terms are looked at, so the model holds a condition even when one of its
  // terms is faulty and the loop below returns early.
  scene_->conditions.push_back({i, guard, interpreter::conditionCanFail(condition)});
  bool tests = false;
  std::size_t start = interpreter::kFirstTerm;
  for (; interpreter::hasTermAt(condition, start); start += interpreter::kTermBytes) {
    std::string_view term = interpreter::termAt(condition, start);
    const auto middle = static_cast<std::uint8_t>(term[1]);
    const interpreter::TermKind kind = interpreter::termKind(middle);
    // A NOT tests nothing by itself, so `tests` stays false: in "?NOT5" no term follows it, and
    // ignoredDigit can say that the condition is always true.
    if (kind == interpreter::TermKind::kNot) continue;
    tests = true;
    if (kind == interpreter::TermKind::kCompare) {
      letterUse(term[0], i, false);
      // The byte after ':' names a second register, so "?A:B" tests both A and B. After another
      // operator it is not looked at here, and a last term of two bytes has none.
      if (middle == ':' && term.size() == 3) letterUse(term[2], i, false);
    } else if (shortFlag(condition, start, i, false)) {
      return;
    } else {
      flagUse(term, i, false);
    }
  }
  // At most one byte is left over here. A leftover that is no digit gives no finding in a
  // condition, so the result is not used.
  if (start < condition.size()) ignoredDigit(condition, i, tests, false);
}

// `digits` must be at most 3 and the field must be the start of the line, or the subtractions wrap
// round. For "?5,E" with a field of 2 bytes, the digit at 1 becomes "005" and the label is put
// back behind it: "?005,E".
std::string Checker::threeDigits(int i, std::size_t fieldSize, std::size_t at, std::size_t digits) {
  const std::string line = text(i);
  std::string_view number = std::string_view(line).substr(at, digits);
  std::string fixed = line.substr(0, at) + std::string(3 - digits, '0') + std::string(number) +
                      line.substr(at + digits, fieldSize - at - digits);
  while (fixed.size() > 1 && fixed.back() == ' ') fixed.pop_back();
  // What follows the field, such as the comma and label of an alternative, goes back untouched;
  // the spaces were dropped from the field alone.
  fixed += line.substr(fieldSize);
  return trf("; write flag %s with three digits: %s",
             {std::to_string(interpreter::toNumber(number)), quoted(fixed)});
}

// Callers sort out NOT, and in conditions comparisons, before they ask. A term without a leading
// digit, such as "-05", also gives false and is left to checkFlag, which names it better.
bool Checker::shortFlag(std::string_view field, std::size_t start, int i, bool command) {
  std::string_view term = interpreter::termAt(field, start);
  std::size_t digits = leadingDigits(term);
  if (digits == 0 || digits == interpreter::kFlagNumberBytes) return false;
  std::string fix = threeDigits(i, field.size(), start, digits);
  // The digits fill the term only when it is the two-byte last one, as "05" in "?NOT05". False is
  // returned although a note was made, so that the caller still records the use of flag 5.
  if (digits == term.size()) {
    const std::string number = std::to_string(interpreter::toNumber(term));
    addAt(i,
          trf(command ? N_("%s reads as flag %s only because it ends the command")
                      : N_("%s reads as flag %s only because it ends the condition"),
              {quoted(term), number}) +
              fix,
          Severity::kNote);
    return false;
  }
  // Terms out of step are mentioned only if bytes follow this term: "?5NOT006" splits into "5NO",
  // "T00" and a stray "6", while in "?5  " the term "5  " is the last.
  addAt(i, trf(start + term.size() < field.size()
                   ? N_("%s is not a flag number; it reads as flag 0, and the terms after it are "
                        "read out of step")
                   : N_("%s is not a flag number; it reads as flag 0"),
               {quoted(term)}) +
               fix);
  return true;
}

// `field` must not be empty. With two bytes there is just the mark and the digit, so the message
// speaks of the whole field; otherwise `effective` decides whether the rest is said to do
// anything. For "?0075" the form named is "?007005".
bool Checker::ignoredDigit(std::string_view field, int i, bool effective, bool command) {
  char last = field.back();
  if (last < '0' || last > '9') return false;
  std::string message;
  if (field.size() == 2) {
    message = trf(
        command ? N_("the command %s does nothing") : N_("%s has no terms, so it is always true"),
        {quoted(field)});
  } else {
    const char* format = N_("the %s at the end of %s is ignored");
    if (!effective) {
      format = command ? N_("the %s at the end of %s is ignored: the command does nothing")
                       : N_("the %s at the end of %s is ignored: the condition is always true");
    }
    message = trf(format, {quoted(field.substr(field.size() - 1)), quoted(field)});
  }
  addAt(i, message + threeDigits(i, field.size(), field.size() - 1, 1));
  return true;
}

// "!005NOT06" splits into "005", "NOT" and "06"; the first is whole, the second is skipped and the
// third gives "!005NOT006". A term that begins with no digit shows that the line is no list of
// flags, so no hint is given.
std::string Checker::flagListHint(int i) {
  const std::string text = this->text(i);
  std::string_view line = text;
  for (std::size_t start = interpreter::kFirstTerm; interpreter::hasTermAt(line, start);
       start += interpreter::kTermBytes) {
    std::string_view term = interpreter::termAt(line, start);
    if (isListNot(term)) continue;
    std::size_t digits = leadingDigits(term);
    if (digits == 0) return "";
    if (digits < interpreter::kFlagNumberBytes) return threeDigits(i, line.size(), start, digits);
  }
  return "";
}

void Checker::checkCommand(int i) {
  const std::string text = this->text(i);
  std::string_view line = text;
  // ignoredDigit makes its own finding for "!5", and the general one is added only when it
  // declines, so a line never gets both. An empty line gets neither.
  if (line.size() <= 2) {
    // A flag list without a term.
    if (line.size() == 1 || (line.size() == 2 && !ignoredDigit(line, i, false, true))) {
      addAt(i, trf("the command %s does nothing", {quoted(line)}));
    }
    return;
  }
  switch (interpreter::commandForm(line.size())) {
    case interpreter::CommandForm::kRegister: {
      const char name = line[interpreter::kRegisterName];
      const char c = line[interpreter::kRegisterOperand];
      // Two digits, as in "!05", are taken for a flag number and not for a register's name, so the
      // finding can offer "!005" instead of complaining about a register "0".
      if (name >= '0' && name <= '9' && c >= '0' && c <= '9') {
        addAt(i, trf("the command %s does nothing: three bytes make a register command",
                     {quoted(line)}) +
                     threeDigits(i, line.size(), interpreter::kRegisterName, 2));
        return;
      }
      const interpreter::RegisterOperation operation =
          interpreter::registerOperation(static_cast<std::uint8_t>(c));
      const bool known = operation != interpreter::RegisterOperation::kNothing;
      // The name is judged before the operation, so "!a#" is reported once, for its register. Both
      // must be good before a use is recorded.
      if (!checkRegister(name, i)) return;
      if (!known) {
        addAt(i, trf("the command %s does nothing", {quoted(line)}));
        return;
      }
      // The register on the left counts as set and not as tested, even for "!Q+", which builds on
      // its old value. A copy also tests its source: "!QR" sets Q and tests R.
      use(kLetterUse + (name - 'A'), i, true);
      if (operation == interpreter::RegisterOperation::kCopy) {
        use(kLetterUse + (c - 'A'), i, false);
      }
      return;
    }
    case interpreter::CommandForm::kCopy:
      // A copy and a flag list with a short last number can both have nine bytes, so the operator
      // decides; the hint covers the second case. Nothing is recorded for such a line.
      if (!interpreter::isCopyCommand(
              static_cast<std::uint8_t>(line[interpreter::kCopyOperator]))) {
        addAt(i, trf("the command %s does nothing: nine bytes need !+ or !-", {quoted(line)}) +
                     flagListHint(i));
        return;
      }
      flagUse(flagField(line, interpreter::kCopySource), i, false);
      flagUse(flagField(line, interpreter::kCopyTarget), i, true);
      return;
    case interpreter::CommandForm::kLogic:
      flagUse(flagField(line, interpreter::kLogicFirst), i, false);
      flagUse(flagField(line, interpreter::kLogicSecond), i, false);
      flagUse(flagField(line, interpreter::kLogicTarget), i, true);
      return;
    case interpreter::CommandForm::kFlagList: {
      bool sets = false;
      std::size_t start = interpreter::kFirstTerm;
      for (; interpreter::hasTermAt(line, start); start += interpreter::kTermBytes) {
        std::string_view term = interpreter::termAt(line, start);
        if (isListNot(term)) continue;
        sets = true;
        // The terms after a short number are out of step, so they are neither checked nor
        // recorded. Flags met earlier in the list keep their entries.
        if (shortFlag(line, start, i, true)) return;
        flagUse(term, i, true);
      }
      if (start < line.size()) ignoredDigit(line, i, sets, true);
    }
  }
}

// A lead byte and the byte after it count as one character, and the second must be skipped because
// it can look like a character of its own. A lead byte that ends the text counts as one by itself.
// "はじめ" has six bytes and counts 3.
long textCharacters(std::string_view cp932) {
  long characters = 0;
  for (std::size_t i = 0; i < cp932.size(); ++i) {
    auto b = static_cast<unsigned char>(cp932[i]);
    bool wide = platform::isLeadByte(b) && i + 1 < cp932.size();
    // A full-width space (0x81 0x40) is no character of the text either.
    bool space =
        b == ' ' || (wide && b == 0x81 && static_cast<unsigned char>(cp932[i + 1]) == 0x40);
    if (wide) ++i;
    if (!space) ++characters;
  }
  return characters;
}

void Checker::checkTextLine(int i, interpreter::TextLine decoded) {
  const std::string text = this->text(i);
  std::string_view line = text;
  if (decoded.kind == interpreter::TextLineKind::kText) {
    checkParameterReferences(line, i);
    // The scan can come to a line by more than one reading of the scene, so a line adds to the
    // totals only the first time it is met.
    if (textLines_.insert(i).second) {
      if (scene_->firstTextLine < 0) scene_->firstTextLine = i;
      ++scene_->textLineCount;
      scene_->textCharacters += textCharacters(line);
    }
    return;
  }
  if (decoded.kind == interpreter::TextLineKind::kColour) {
    std::string_view field = interpreter::colourField(line);
    int colour = interpreter::toNumber(field);
    // As with flags, a field that is no number reads as 0 and must be told apart from a written
    // zero.
    if (colour < 0 || colour > 255 || (colour == 0 && !isZeroText(field))) {
      addAt(i, trf("%s is not a colour number 0..255", {quoted(field)}));
    }
  }
}

void Checker::checkParameterReferences(std::string_view line, int i) {
  for (std::size_t p = line.find('%'); p != std::string_view::npos;
       p = line.find('%', p + interpreter::parameterReferenceBytes(line, p))) {
    const int k = interpreter::parameterNumberAt(line, p);
    // A '%' without a parameter number gives no k above 0 and passes as plain text.
    if (k > 0 && parameterUnused(k)) {
      const std::string n = std::to_string(k);
      addAt(i, trf("%%%s shows parameter %s, which the defaults block leaves unused "
                   "(\"????\" \"????\")",
                   {n, n}));
    }
  }
}

int Checker::defaultsLine() {
  // kUnknown means that nobody has asked yet, while -1 is a stored answer: no record, or an offset
  // that starts no line. Both are kept, so a missing block is looked up once.
  if (defaultsLine_ == kUnknown) {
    std::int32_t offset = files_.find(scenario::kDefaultsLabel);
    defaultsLine_ = offset < 0 ? -1 : files_.lineAt(offset);
  }
  return defaultsLine_;
}

// Each parameter takes two lines, the name and then the value: parameter 3 stands at first + 4 and
// first + 5. If the block is missing or too short the answer is false, which leaves that fault to
// checkDefaults.
bool Checker::parameterUnused(int k) {
  int first = defaultsLine();
  int line = first + 2 * (k - 1);
  if (first < 0 || line + 1 >= files_.lineCount()) return false;
  return scenario::isUnusedParameter(files_.text(line), files_.text(line + 1));
}

void Checker::checkDefaults() {
  const std::string kLabel(scenario::kDefaultsLabel);
  std::int32_t offset = files_.find(kLabel);
  if (offset < 0) {
    add(kLabel, 0, -1, tr("the index has no KTBALTER record: there is no defaults block"));
    return;
  }
  int first = files_.lineAt(offset);
  if (first < 0) {
    add(kLabel, 0, -1, tr("the defaults block's offset is not the start of a line"));
    return;
  }
  int have = std::min(kDefaultsBlockLines, files_.lineCount() - first);
  if (have < kDefaultsBlockLines) {
    add(kLabel, have, first + std::max(0, have - 1),
        trf("the defaults block holds %s of its %s lines",
            {std::to_string(have), std::to_string(kDefaultsBlockLines)}));
  }
  for (int line = 0; line < have; ++line) {
    // The fresh user file holds each of these lines, and a reader's saves
    // copy them: a control byte ends or breaks the line, and the slot no
    // longer reads.
    const std::size_t at = firstControlByte(files_.text(first + line));
    if (at != std::string::npos) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      const auto byte = static_cast<unsigned char>(files_.text(first + line)[at]);
      const std::string hex{kHex[byte >> 4], kHex[byte & 0xF]};
      add(kLabel, line + 1, first + line,
          trf(line == kDefaultsBlockLines - 1
                  ? N_("the title holds the control byte 0x%s, which breaks the line of every "
                       "user file: no slot can be read")
                  : N_("the field holds the control byte 0x%s, which breaks the line of every "
                       "user file: no slot can be read"),
              {hex}));
    }
  }
  std::vector<std::string> values(kParameterCount);
  for (int line = 0; line < have && line < 2 * kParameterCount; ++line) {
    const std::string text = files_.text(first + line);
    std::string_view field = text;
    if (field.size() > kMaxParameterBytes) {
      add(kLabel, line + 1, first + line,
          trf("%s is longer than 16 bytes; it is cut", {quoted(field)}));
    }
    // Lines counted from 0 hold a name when even and a value when odd. The value is cut first, so
    // a "%n" beyond the cut takes no part in the loop check; lines that are missing leave empty
    // values.
    if (line % 2 == 1) values[line / 2] = std::string(field.substr(0, kMaxParameterBytes));
  }
  checkParameterLoops(values, first);
}

// uses[k] holds the parameters, counted from 0, that value k brings in. Each k is then searched
// for a way back to itself.
void Checker::checkParameterLoops(const std::vector<std::string>& values, int first) {
  std::vector<std::set<int>> uses(kParameterCount);
  for (int k = 0; k < kParameterCount; ++k) {
    const std::string_view value = values[k];
    for (std::size_t p = value.find('%'); p != std::string_view::npos;
         p = value.find('%', p + interpreter::parameterReferenceBytes(value, p))) {
      const int n = interpreter::parameterNumberAt(value, p);
      if (n > 0) uses[k].insert(n - 1);
    }
  }
  for (int k = 0; k < kParameterCount; ++k) {
    // k itself is not marked at the start, so that meeting it again is noticed. `seen` ends the
    // search at loops that do not pass through k: if 1 holds "%2" and 2 holds "%2", only parameter
    // 2 is reported.
    std::vector<bool> seen(kParameterCount, false);
    std::vector<int> stack(uses[k].begin(), uses[k].end());
    bool loops = false;
    while (!stack.empty() && !loops) {
      int j = stack.back();
      stack.pop_back();
      if (j == k) loops = true;
      if (seen[j]) continue;
      seen[j] = true;
      stack.insert(stack.end(), uses[j].begin(), uses[j].end());
    }
    if (loops) {
      add(std::string(scenario::kDefaultsLabel), 2 * k + 2, first + 2 * k + 1,
          trf("the value of parameter %s leads back to itself through %%n and never finishes "
              "expanding",
              {std::to_string(k + 1)}));
    }
  }
}

// Needs the uses of the whole story, so it must come after the scenes are read; before that, a
// flag set in a later scene would look unset.
void Checker::checkUses() {
  for (int key = 0; key < kUseKeys; ++key) {
    const Uses& uses = model_->uses[key];
    std::string name = useName(key);
    // Flag 0 may be tested without a command that sets it, because the reader sets it. A key that
    // nobody touches gives no finding.
    if (uses.set.empty() && !uses.tested.empty() && key != kFlagUse) {
      addLine(uses.tested,
              trf(key >= kLetterUse
                      ? N_("%s is tested but never set anywhere, so it always holds \"A\"")
                      : N_("%s is tested but never set anywhere, so it is always false"),
                  {name}));
    } else if (uses.tested.empty() && !uses.set.empty()) {
      addLine(uses.set, trf("%s is set but never tested anywhere", {name}), Severity::kNote);
    }
  }
}

// `lines` must not be empty: the first places the finding and the others are only counted, so two
// lines read "here and on 1 more lines". The line reported is counted from 1 within its scene.
void Checker::addLine(const std::vector<int>& lines, std::string message, Severity severity) {
  if (lines.size() > 1)
    message += trf(" (here and on %s more lines)", {std::to_string(lines.size() - 1)});
  const SceneModel* scene = sceneOfLine(lines.front());
  if (scene == nullptr) return;
  add(scene->label, lines.front() - scene->first + 1, lines.front(), std::move(message),
      N_("index"), severity);
}

}  // namespace authoring
