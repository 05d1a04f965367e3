#include "authoring/checker.h"

#include <algorithm>
#include <set>
#include <tuple>

#include "interpreter/condition.h"
#include "interpreter/scene_lines.h"
#include "interpreter/scene_runner.h"
#include "platform/encoding.h"

namespace authoring {

std::string displayLabel(std::string_view cp932) {
  std::string utf8;
  if (platform::cp932ToUtf8(cp932, &utf8)) return utf8;
  static constexpr char kHex[] = "0123456789ABCDEF";
  utf8.clear();
  for (char c : cp932) {
    auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F) {
      utf8.push_back(c);
    } else {
      utf8 += std::string("\\x") + kHex[b >> 4] + kHex[b & 0xF];
    }
  }
  return utf8;
}

std::string formatFinding(const Finding& finding) {
  const std::string message =
      (finding.severity == Severity::kNote ? "note: " : "") + finding.message;
  if (finding.label.empty()) return finding.scope + ": " + message;
  std::string place = displayLabel(finding.label);
  if (finding.line > 0) place += ":" + std::to_string(finding.line);
  return place + ": " + message;
}

std::string useName(int key) {
  if (key >= kLetterUse) return std::string("letter ") + static_cast<char>('A' + key - kLetterUse);
  return "flag " + std::to_string(key - kFlagUse);
}

void sortFindings(std::vector<Finding>* findings) {
  std::stable_sort(findings->begin(), findings->end(),
                   [](const Finding& a, const Finding& b) { return a.storyLine < b.storyLine; });
}

std::string labelList(const StoryModel& model, const std::vector<std::size_t>& scenes,
                      std::size_t shown) {
  std::string text;
  for (std::size_t i = 0; i < scenes.size() && i < shown; ++i) {
    if (i > 0) text += ", ";
    text += displayLabel(model.scenes[scenes[i]].label);
  }
  if (scenes.size() > shown) text += ", ...";
  return text;
}

std::vector<std::pair<std::size_t, std::vector<std::size_t>>> missedHeads(
    const StoryModel& model, const std::vector<bool>& missed) {
  std::size_t n = model.scenes.size();
  std::vector<std::vector<std::size_t>> next(n);
  std::vector<bool> fromOutside(n, false), hasWayIn(n, false);
  for (std::size_t from = 0; from < n; ++from) {
    for (const Way& way : bodyOf(model, from).ways) {
      auto to = model.sceneOf.find(way.label);
      if (to == model.sceneOf.end()) continue;
      next[from].push_back(to->second);
      hasWayIn[to->second] = true;
      if (!missed[from]) fromOutside[to->second] = true;
    }
  }
  std::vector<bool> assigned(n, false);
  std::vector<std::pair<std::size_t, std::vector<std::size_t>>> heads;
  auto follow = [&](std::size_t head) {
    assigned[head] = true;
    std::vector<std::size_t> followers, queue = {head};
    while (!queue.empty()) {
      std::size_t at = queue.back();
      queue.pop_back();
      for (std::size_t to : next[at]) {
        if (!missed[to] || assigned[to] || fromOutside[to] || !hasWayIn[to]) continue;
        assigned[to] = true;
        followers.push_back(to);
        queue.push_back(to);
      }
    }
    std::sort(followers.begin(), followers.end());
    heads.emplace_back(head, std::move(followers));
  };
  // Heads proper first, then whatever only a loop of missed scenes leads
  // into, from its first scene.
  for (std::size_t i = 0; i < n; ++i) {
    if (missed[i] && !assigned[i] && (fromOutside[i] || !hasWayIn[i])) follow(i);
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (missed[i] && !assigned[i]) follow(i);
  }
  std::sort(heads.begin(), heads.end());
  return heads;
}

namespace {

// A text that toNumber reads as 0 because it is a zero, not because it is
// no number at all.
bool isZeroText(std::string_view text) {
  std::size_t i = text.find_first_not_of(' ');
  if (i == std::string_view::npos) return false;
  if (text[i] == '+' || text[i] == '-') ++i;
  if (i < text.size() && text[i] == '$') ++i;
  if (i == text.size()) return false;
  return text.find_first_not_of('0', i) == std::string_view::npos;
}

// The digits a term begins with, 0 to 3.
std::size_t leadingDigits(std::string_view term) {
  std::size_t digits = 0;
  while (digits < term.size() && digits < 3 && term[digits] >= '0' && term[digits] <= '9') {
    ++digits;
  }
  return digits;
}

std::string quoted(std::string_view cp932) { return "\"" + displayLabel(cp932) + "\""; }

bool isListNot(std::string_view term) {
  return term.size() == interpreter::kTermBytes &&
         interpreter::isListNot(reinterpret_cast<const std::uint8_t*>(term.data()));
}

// A command's flag number at `at`; the command's length makes it whole.
std::string_view flagField(std::string_view line, std::size_t at) {
  return line.substr(at, interpreter::kFlagNumberBytes);
}

class Checker {
 public:
  explicit Checker(const PackedFiles& files) : files_(files) {}

  std::vector<Finding> run(StoryModel* model) {
    model_ = model;
    Unpacked defaults;
    readDefaults(files_, &defaults);
    for (int k = 0; k < kParameterCount; ++k) {
      startValues_[k].value.assign(defaults.parameters[k].value);
    }
    checkFiles();
    collectScenes();
    for (SceneModel& scene : model_->scenes) {
      if (scene.sameAs < 0) scanScene(&scene);
    }
    for (SceneModel& scene : model_->scenes) {
      if (scene.sameAs < 0) checkTargets(&scene);
    }
    checkDefaults();
    checkJumpLoops();
    checkReachable();
    checkUses();
    sortFindings(&findings_);
    return findings_;
  }

 private:
  // `storyLine` -1 for the files as a whole.
  void add(const std::string& label, int line, int storyLine, std::string message,
           const char* scope = "index", Severity severity = Severity::kError) {
    if (!reported_.insert({label, line, message}).second) return;
    findings_.push_back(
        {label, label.empty() ? scope : "", line, std::move(message), storyLine, severity});
  }
  void addAt(int lineIndex, std::string message, Severity severity = Severity::kError) {
    add(scene_->label, lineIndex - scene_->first + 1, lineIndex, std::move(message), "index",
        severity);
  }
  // A finding about a whole scene, ordered at its first line.
  void addScene(const SceneModel& scene, int line, std::string message) {
    add(scene.label, line, scene.first, std::move(message));
  }

  std::string text(int i) const { return files_.text(i); }

  // False, with a finding, when reading line `i` would leave the scene.
  bool reach(int i) {
    if (i < scene_->end) return true;
    int last = std::max(scene_->first, scene_->end - 1);
    add(scene_->label, std::max(1, scene_->end - scene_->first), last,
        "the scene has no \"/\" and no \"?END\" with a target; reading runs on into " +
            next_[scene_ - model_->scenes.data()]);
    return false;
  }

  void checkFiles() {
    if (files_.cutLineOffset >= 0) {
      add("", 0, -1,
          "the story file ends inside the line at offset " + std::to_string(files_.cutLineOffset),
          "story");
    }
    if (files_.indexBytes % kIndexRecordBytes != 0)
      add("", 0, -1, "the index ends inside a record; it is ignored");
    if (files_.recordsBeyondCapacity > 0) {
      add("", 0, -1,
          std::to_string(files_.recordsBeyondCapacity) + " records after the " +
              std::to_string(kMaxLabels) + "th are never loaded");
    }
    if (files_.records.empty()) add("", 0, -1, "the index is empty: there is no start scene");
  }

  void collectScenes() {
    std::set<std::string> seen;
    std::vector<std::int32_t> offsets;
    std::unordered_map<std::int32_t, std::string> described;
    for (const IndexRecordAt& record : files_.records) {
      if (record.label == scenario::kVersionLabel) continue;
      offsets.push_back(record.offset);
      std::string what = record.label == scenario::kDefaultsLabel
                             ? "the defaults block"
                             : "the scene " + displayLabel(record.label);
      described.try_emplace(record.offset, what);
    }
    std::sort(offsets.begin(), offsets.end());
    for (const IndexRecordAt& record : files_.records) {
      std::string number = "record " + std::to_string(record.number);
      if (!record.matchable()) {
        add("", 0, -1,
            number + " has a length byte of " + std::to_string(record.lengthByte) +
                "; no label matches it");
        continue;
      }
      if (files_.isReserved(record.label)) continue;
      if (!seen.insert(record.label).second) {
        add(record.label, 0, files_.lineAt(files_.find(record.label)),
            number + " repeats this label; only the first record is ever found");
        continue;
      }
      SceneModel scene;
      scene.label = record.label;
      scene.first = files_.lineAt(record.offset);
      if (scene.first < 0) {
        add(record.label, 0, -1,
            "the scene's offset " + std::to_string(record.offset) +
                " is not the start of a line of the story file");
        continue;
      }
      auto after = std::upper_bound(offsets.begin(), offsets.end(), record.offset);
      std::int64_t endOffset = files_.storyBytes;
      std::string next = "the end of the story file";
      if (after != offsets.end()) {
        endOffset = *after;
        next = described[endOffset];
      }
      scene.end = files_.firstLineFrom(endOffset);
      model_->scenes.push_back(std::move(scene));
      next_.push_back(std::move(next));
    }
    std::unordered_map<int, int> firstAt;
    for (std::size_t i = 0; i < model_->scenes.size(); ++i) {
      SceneModel& scene = model_->scenes[i];
      model_->sceneOf[scene.label] = i;
      // A label at an offset already named (an empty scene of a source is
      // one: it shares the next scene's offset) shows the same lines.
      auto [at, fresh] = firstAt.try_emplace(scene.first, static_cast<int>(i));
      if (!fresh) scene.sameAs = at->second;
    }
  }

  // Reading line `i` would leave the scene: the finding is made, and the
  // scan of that way through the scene ends.
  struct RanOff {};

  // A scene's lines, read by the scene language's own rules
  // (interpreter/scene_lines.h) from the packed story. Conditions are
  // answered so that every line some reading could meet is read: a guard
  // holds (the checker tries the line it may drop itself), no choice is
  // offered, so that every choice and target is read, and an alternative
  // holds only when it has no terms, as in every reading. What is met on
  // the way is checked and goes into the scene's model.
  class PackedLines {
   public:
    PackedLines(Checker* checker, int first) : c_(checker), i_(first - 1) {}

    std::string_view line() const { return buffer_.view(); }
    std::uint8_t kind() const { return interpreter::lineKind(buffer_); }
    // Colour lines are checked as a reader that shows colours meets them.
    bool noCol() const { return false; }
    int at() const { return i_; }
    bool lastBlockLineWasGuard() const { return guardLast_; }
    void startBlock() { guardLast_ = false; }
    void next() {
      ++i_;
      if (!c_->reach(i_)) throw RanOff{};
      // Read into a line buffer as the reader reads a line, so that an
      // empty one keeps the kind the last line left there.
      buffer_.assign(c_->text(i_));
    }

    void command() {
      c_->scene_->hasCommands = true;
      c_->checkCommand(i_);
      guardLast_ = false;
    }
    bool guardHolds() {
      c_->checkCondition(line(), i_, true);
      guardLast_ = true;
      lastGuard_ = i_;
      return true;
    }
    void jumpLine() {
      target_ = {WayKind::kJump, "jump target", -1, -1, guardLast_, guardLast_ ? lastGuard_ : -1};
    }
    void textLine(interpreter::TextLine text) {
      c_->checkTextLine(i_, text);
      if (text.kind != interpreter::TextLineKind::kText || line().empty()) return;
      // A text line is shown with its parameters put in, in the line buffer
      // itself, so a value can give the next empty line its kind. The values
      // are those a fresh slot starts with.
      interpreter::expandParametersWith(buffer_, c_->startValues_);
    }
    bool headerHolds() {
      if (interpreter::isConditionKind(kind())) {
        c_->checkCondition(line(), i_, false);
      } else {
        // Read as a condition all the same, whatever it holds.
        c_->scene_->conditions.push_back({i_, false, interpreter::conditionCanFail(line())});
        addAt("a choice header (a \"?\" line) or \"?END\" was expected here");
      }
      ++choices_;
      target_ = {
          WayKind::kChoice, "choice target", i_, i_ + 1, interpreter::conditionCanFail(line()), i_};
      return false;
    }
    void choiceText(bool) { c_->checkParameterReferences(line(), i_); }
    void choiceTarget(const state::Label&) {}
    int offered() const { return 0; }
    int choices() const { return choices_; }
    void implicitTarget() {
      target_ = {WayKind::kImplicit, "implicit target", -1, -1, choices_ > 0, -1};
    }

    bool alternativeHolds(const interpreter::Alternative& alternative) {
      const bool always = !interpreter::conditionCanFail(alternative.condition);
      if (!alternative.hasComma) {
        addAt("an alternative without \",\": it always holds, and the whole line is its label");
      } else {
        c_->checkCondition(alternative.condition, i_, false);
      }
      alternativesWithTerms_ = alternativesWithTerms_ || !always;
      if (alternative.label.empty()) {
        addAt(always ? "an alternative without a label: it holds, and the lines after the "
                       "target are read as a target again"
                     : "an alternative without a label");
      } else {
        addWay(target_.conditional || !always, alternative.label);
      }
      return always;
    }
    void defaultLine() {
      if (line().empty()) {
        addAt("an empty line where a target label is expected; it is skipped");
        return;
      }
      addWay(target_.conditional || alternativesWithTerms_, line());
      alternativesWithTerms_ = false;
    }

   private:
    struct Target {
      WayKind kind;
      const char* what;
      int header;
      int textLine;
      bool conditional;
      int condition;
    };
    void addAt(std::string message) { c_->addAt(i_, std::move(message)); }
    void addWay(bool conditional, std::string_view label) {
      c_->addWay({target_.kind, target_.what, "", target_.textLine, conditional, i_, target_.header,
                  target_.condition},
                 label);
    }

    Checker* c_;
    int i_;
    state::StoryLine buffer_;
    bool guardLast_ = false;
    int lastGuard_ = -1;
    bool alternativesWithTerms_ = false;
    int choices_ = 0;
    Target target_{WayKind::kChoice, "choice target", -1, -1, false, -1};
  };

  // The command block, and each place where the body may begin: a false
  // guard at the end of the block drops the line after it, whatever it is,
  // and the block then goes on.
  void scanScene(SceneModel* scene) {
    scene_ = scene;
    wayLines_.clear();
    textLines_.clear();
    if (scene->first < scene->end && text(scene->first).empty()) {
      addAt(scene->first,
            "the scene starts with an empty line, whose kind depends on the line read before it");
    }
    PackedLines lines(this, scene->first);
    try {
      lines.next();
      for (;;) {
        lines.startBlock();
        interpreter::runBlock(lines, false);
        const bool guardLast = lines.lastBlockLineWasGuard();
        if (guardLast) scene->definiteJump = false;
        scanBody(lines);
        if (!guardLast) break;
        lines.next();  // the body as it starts when the guard drops this line
      }
    } catch (const RanOff&) {
    }
  }

  void scanBody(PackedLines lines) {
    try {
      const std::size_t before = scene_->ways.size();
      switch (interpreter::runBody(lines).way) {
        case interpreter::SceneWay::kJump:
          scene_->jumps = true;
          if (scene_->ways.size() - before != 1) scene_->definiteJump = false;
          return;
        case interpreter::SceneWay::kEnd:
          scene_->endsStory = true;
          return;
        case interpreter::SceneWay::kChoices:
          break;
      }
      if (lines.choices() > state::kMaxChoices) {
        addAt(lines.at(),
              "more than six choices; when more are available only the first six are offered "
              "and \"?END\" is not read");
      }
      lines.implicitTarget();
      interpreter::readTarget(lines);
    } catch (const RanOff&) {
    }
  }

  void addWay(Way way, std::string_view label) {
    if (label.size() > kMaxLabelBytes) {
      addAt(way.line, "the label " + quoted(label) + " is longer than 8 bytes; only " +
                          quoted(label.substr(0, kMaxLabelBytes)) + " counts");
    }
    way.label = std::string(label.substr(0, kMaxLabelBytes));
    if (!wayLines_.insert(way.line).second) return;
    scene_->ways.push_back(std::move(way));
  }

  void checkTargets(SceneModel* scene) {
    scene_ = scene;
    for (const Way& way : scene->ways) {
      const char* what = way.what;
      if (files_.isReserved(way.label)) {
        addAt(way.line, std::string("the ") + what + " " + way.label +
                            " names a record of the index itself, not a scene");
      } else if (files_.find(way.label) < 0) {
        addAt(way.line, std::string("the ") + what + " " + quoted(way.label) + " names no scene");
      }
    }
  }

  void use(int key, int line, bool set) {
    Uses& uses = model_->uses[key];
    std::vector<int>& lines = set ? uses.set : uses.tested;
    if (lines.empty() || lines.back() != line) lines.push_back(line);
  }

  // The flag number of a term, or -1 (with a finding) when it names none.
  int checkFlag(std::string_view term, int i) {
    int number = interpreter::toNumber(term);
    if (number < 0 || number >= state::kFlagCount) {
      addAt(i, "flag " + std::to_string(number) + " is outside 0..999");
      return -1;
    }
    if (number == 0 && !isZeroText(term)) {
      addAt(i, quoted(term) + " is not a flag number; it reads as flag 0");
      return -1;
    }
    return number;
  }
  void flagUse(std::string_view term, int i, bool set) {
    int number = checkFlag(term, i);
    if (number >= 0) use(kFlagUse + number, i, set);
  }

  bool checkRegister(char letter, int i) {
    if (state::isRegister(static_cast<std::uint8_t>(letter))) return true;
    addAt(i, quoted(std::string(1, letter)) + " is not a register A..Z");
    return false;
  }
  void letterUse(char letter, int i, bool set) {
    if (checkRegister(letter, i)) use(kLetterUse + (letter - 'A'), i, set);
  }

  // Terms of three bytes from byte 2 on; the last may have only two, and a
  // byte after the last term is passed over.
  void checkCondition(std::string_view condition, int i, bool guard) {
    scene_->conditions.push_back({i, guard, interpreter::conditionCanFail(condition)});
    bool tests = false;
    std::size_t start = interpreter::kFirstTerm;
    for (; interpreter::hasTermAt(condition, start); start += interpreter::kTermBytes) {
      std::string_view term = interpreter::termAt(condition, start);
      const auto middle = static_cast<std::uint8_t>(term[1]);
      const interpreter::TermKind kind = interpreter::termKind(middle);
      if (kind == interpreter::TermKind::kNot) continue;
      tests = true;
      if (kind == interpreter::TermKind::kCompare) {
        letterUse(term[0], i, false);
        if (middle == ':' && term.size() == 3) letterUse(term[2], i, false);
      } else if (shortFlag(condition, start, i, "condition")) {
        return;
      } else {
        flagUse(term, i, false);
      }
    }
    if (start < condition.size()) ignoredDigit(condition, i, tests, false);
  }

  // "; write flag 5 with three digits: "?NOT005"": line `i` with the
  // digits at [at, at + digits) of its first `fieldSize` bytes (the
  // condition or the command) made three, and the spaces that end that
  // part dropped: they would read as a flag term of their own.
  std::string threeDigits(int i, std::size_t fieldSize, std::size_t at, std::size_t digits) {
    const std::string line = text(i);
    std::string_view number = std::string_view(line).substr(at, digits);
    std::string fixed = line.substr(0, at) + std::string(3 - digits, '0') + std::string(number) +
                        line.substr(at + digits, fieldSize - at - digits);
    while (fixed.size() > 1 && fixed.back() == ' ') fixed.pop_back();
    fixed += line.substr(fieldSize);
    return "; write flag " + std::to_string(interpreter::toNumber(number)) +
           " with three digits: " + quoted(fixed);
  }

  // A flag term of `field` (a condition or a flag list, the start of line
  // `i`) at `start` whose number has one or two digits. A last term of two
  // digits is read as meant and gets a note; any other reads as flag 0 and
  // shifts the terms after it, so nothing more of the line is worth
  // reporting: true then, with the finding made.
  bool shortFlag(std::string_view field, std::size_t start, int i, const char* what) {
    std::string_view term = interpreter::termAt(field, start);
    std::size_t digits = leadingDigits(term);
    if (digits == 0 || digits == interpreter::kFlagNumberBytes) return false;
    std::string fix = threeDigits(i, field.size(), start, digits);
    if (digits == term.size()) {
      addAt(i,
            quoted(term) + " reads as flag " + std::to_string(interpreter::toNumber(term)) +
                " only because it ends the " + what + fix,
            Severity::kNote);
      return false;
    }
    addAt(i, quoted(term) + " is not a flag number; it reads as flag 0" +
                 (start + term.size() < field.size() ? ", and the terms after it are read out "
                                                       "of step"
                                                     : "") +
                 fix);
    return true;
  }

  // The byte after the last whole term of `field`, which the reader passes
  // over: a digit there is a flag number of one digit that tests or sets
  // nothing. `effective`: a term before it tests or sets a flag or letter.
  // False when the byte is no digit.
  bool ignoredDigit(std::string_view field, int i, bool effective, bool command) {
    char last = field.back();
    if (last < '0' || last > '9') return false;
    std::string message;
    if (field.size() == 2) {
      message = command ? "the command " + quoted(field) + " does nothing"
                        : quoted(field) + " has no terms, so it is always true";
    } else {
      message = "the " + quoted(field.substr(field.size() - 1)) + " at the end of " +
                quoted(field) + " is ignored";
      if (!effective)
        message += command ? ": the command does nothing" : ": the condition is always true";
    }
    addAt(i, message + threeDigits(i, field.size(), field.size() - 1, 1));
    return true;
  }

  // A nine-byte line meant as a flag list ("!005NOT06") is one short of
  // ten: the first number in it of fewer than three digits, named with
  // three; empty when there is none.
  std::string flagListHint(int i) {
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

  void checkCommand(int i) {
    const std::string text = this->text(i);
    std::string_view line = text;
    if (line.size() <= 2) {
      // A flag list without a term.
      if (line.size() == 1 || (line.size() == 2 && !ignoredDigit(line, i, false, true))) {
        addAt(i, "the command " + quoted(line) + " does nothing");
      }
      return;
    }
    switch (interpreter::commandForm(line.size())) {
      case interpreter::CommandForm::kRegister: {
        const char name = line[interpreter::kRegisterName];
        const char c = line[interpreter::kRegisterOperand];
        if (name >= '0' && name <= '9' && c >= '0' && c <= '9') {
          addAt(i, "the command " + quoted(line) +
                       " does nothing: three bytes make a register command" +
                       threeDigits(i, line.size(), interpreter::kRegisterName, 2));
          return;
        }
        const interpreter::RegisterOperation operation =
            interpreter::registerOperation(static_cast<std::uint8_t>(c));
        const bool known = operation != interpreter::RegisterOperation::kNothing;
        if (!checkRegister(name, i)) return;
        if (!known) {
          addAt(i, "the command " + quoted(line) + " does nothing");
          return;
        }
        use(kLetterUse + (name - 'A'), i, true);
        if (operation == interpreter::RegisterOperation::kCopy) {
          use(kLetterUse + (c - 'A'), i, false);
        }
        return;
      }
      case interpreter::CommandForm::kCopy:
        if (!interpreter::isCopyCommand(
                static_cast<std::uint8_t>(line[interpreter::kCopyOperator]))) {
          addAt(i, "the command " + quoted(line) + " does nothing: nine bytes need !+ or !-" +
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
          if (shortFlag(line, start, i, "command")) return;
          flagUse(term, i, true);
        }
        if (start < line.size()) ignoredDigit(line, i, sets, true);
      }
    }
  }

  void checkTextLine(int i, interpreter::TextLine decoded) {
    const std::string text = this->text(i);
    std::string_view line = text;
    if (decoded.kind == interpreter::TextLineKind::kText) {
      checkParameterReferences(line, i);
      if (textLines_.insert(i).second) scene_->textLines.push_back(i);
      return;
    }
    if (decoded.kind == interpreter::TextLineKind::kColour) {
      std::string_view field = interpreter::colourField(line);
      int colour = interpreter::toNumber(field);
      if (colour < 0 || colour > 255 || (colour == 0 && !isZeroText(field))) {
        addAt(i, quoted(field) + " is not a colour number 0..255");
      }
    }
  }

  void checkParameterReferences(std::string_view line, int i) {
    for (std::size_t p = line.find('%'); p != std::string_view::npos;
         p = line.find('%', p + interpreter::parameterReferenceBytes(line, p))) {
      const int k = interpreter::parameterNumberAt(line, p);
      if (k > 0 && parameterUnused(k)) {
        const std::string n = std::to_string(k);
        addAt(i, "%" + n + " shows parameter " + n +
                     ", which the defaults block leaves unused (\"????\" \"????\")");
      }
    }
  }

  // Found once: every "%n" asks for it.
  int defaultsLine() {
    if (defaultsLine_ == kUnknown) {
      std::int32_t offset = files_.find(scenario::kDefaultsLabel);
      defaultsLine_ = offset < 0 ? -1 : files_.lineAt(offset);
    }
    return defaultsLine_;
  }

  // Neither named nor given a value: the reader would show "????".
  bool parameterUnused(int k) {
    int first = defaultsLine();
    int line = first + 2 * (k - 1);
    if (first < 0 || line + 1 >= files_.lineCount()) return false;
    return scenario::isUnusedParameter(files_.text(line), files_.text(line + 1));
  }

  void checkDefaults() {
    const std::string kLabel(scenario::kDefaultsLabel);
    std::int32_t offset = files_.find(kLabel);
    if (offset < 0) {
      add(kLabel, 0, -1, "the index has no KTBALTER record: there is no defaults block");
      return;
    }
    int first = files_.lineAt(offset);
    if (first < 0) {
      add(kLabel, 0, -1, "the defaults block's offset is not the start of a line");
      return;
    }
    int have = std::min(kDefaultsBlockLines, files_.lineCount() - first);
    if (have < kDefaultsBlockLines) {
      add(kLabel, have, first + std::max(0, have - 1),
          "the defaults block holds " + std::to_string(have) + " of its " +
              std::to_string(kDefaultsBlockLines) + " lines");
    }
    std::vector<std::string> values(kParameterCount);
    for (int line = 0; line < have && line < 2 * kParameterCount; ++line) {
      const std::string text = files_.text(first + line);
      std::string_view field = text;
      if (field.size() > kMaxParameterBytes) {
        add(kLabel, line + 1, first + line, quoted(field) + " is longer than 16 bytes; it is cut");
      }
      if (line % 2 == 1) values[line / 2] = std::string(field.substr(0, kMaxParameterBytes));
    }
    checkParameterLoops(values, first);
  }

  // A value that brings in "%n" is expanded again; one that leads back to
  // itself would never finish.
  void checkParameterLoops(const std::vector<std::string>& values, int first) {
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
            "the value of parameter " + std::to_string(k + 1) +
                " leads back to itself through %n and never finishes expanding");
      }
    }
  }

  // Chains of automatic jumps that come back to a scene of the chain. A
  // loop is certain when every scene has only one way on, and also when no
  // scene of the loop runs a command: then nothing that the conditions read
  // can change while the reader goes round.
  void checkJumpLoops() {
    std::set<std::set<std::size_t>> reported;
    for (std::size_t start = 0; start < model_->scenes.size(); ++start) {
      if (!bodyOf(*model_, start).jumps) continue;
      for (bool definite : {true, false}) {
        std::vector<std::size_t> path;
        std::vector<bool> visited(model_->scenes.size(), false);
        if (!findLoop(start, start, definite, &visited, &path)) continue;
        std::set<std::size_t> members(path.begin(), path.end());
        if (!reported.insert(members).second) continue;
        std::string chain = displayLabel(model_->scenes[start].label);
        for (std::size_t step : path) chain += " -> " + displayLabel(model_->scenes[step].label);
        addScene(model_->scenes[start], 0,
                 "the @NOWAIT chain " + chain +
                     (definite ? " never ends"
                               : " can go round for ever: no scene in it runs a command"));
      }
    }
  }

  // Depth-first search for a way from `at` back to `start` through jump
  // scenes numbered at least `start`, so that each loop is found from its
  // first scene only. `path` holds the scenes after `start`, ending in it.
  bool findLoop(std::size_t start, std::size_t at, bool definite, std::vector<bool>* visited,
                std::vector<std::size_t>* path) {
    const SceneModel& scene = bodyOf(*model_, at);
    if (!scene.jumps || (definite ? !scene.definiteJump : scene.hasCommands)) return false;
    for (const Way& way : scene.ways) {
      if (way.kind != WayKind::kJump) continue;
      auto found = model_->sceneOf.find(way.label);
      if (found == model_->sceneOf.end() || found->second < start) continue;
      std::size_t next = found->second;
      if (next == start) {
        path->push_back(next);
        return true;
      }
      if ((*visited)[next]) continue;
      (*visited)[next] = true;
      path->push_back(next);
      if (findLoop(start, next, definite, visited, path)) return true;
      path->pop_back();
    }
    return false;
  }

  void checkReachable() {
    std::vector<SceneModel>& scenes = model_->scenes;
    model_->reachable.assign(scenes.size(), false);
    if (files_.records.empty() || scenes.empty()) return;
    auto start = model_->sceneOf.find(files_.records[0].label);
    if (start == model_->sceneOf.end()) {
      add("", 0, -1, "the first record, the start scene, is not a scene");
      return;
    }
    std::vector<bool>& reached = model_->reachable;
    std::vector<std::size_t> queue = {start->second};
    reached[start->second] = true;
    while (!queue.empty()) {
      std::size_t at = queue.back();
      queue.pop_back();
      for (const Way& way : bodyOf(*model_, at).ways) {
        auto found = model_->sceneOf.find(way.label);
        if (found == model_->sceneOf.end() || reached[found->second]) continue;
        reached[found->second] = true;
        queue.push_back(found->second);
      }
    }
    std::vector<bool> missed(scenes.size());
    for (std::size_t i = 0; i < scenes.size(); ++i) missed[i] = !reached[i];
    for (const auto& [head, followers] : missedHeads(*model_, missed)) {
      std::string message = "no choice or jump leads here from the start scene";
      if (!followers.empty()) {
        message += "; " + std::to_string(followers.size()) +
                   (followers.size() == 1 ? " more scene is" : " more scenes are") +
                   " reached only through it: " + labelList(*model_, followers);
      }
      addScene(scenes[head], 1, std::move(message));
    }
  }

  // A flag or letter that only one side ever touches: tested and never set
  // (so always false, or always "A"), or set and never tested.
  void checkUses() {
    for (int key = 0; key < kUseKeys; ++key) {
      const Uses& uses = model_->uses[key];
      std::string name = useName(key);
      if (uses.set.empty() && !uses.tested.empty() && key != kFlagUse) {
        std::string always =
            key >= kLetterUse ? "so it always holds \"A\"" : "so it is always false";
        addLine(uses.tested, name + " is tested but never set anywhere, " + always);
      } else if (uses.tested.empty() && !uses.set.empty()) {
        addLine(uses.set, name + " is set but never tested anywhere", Severity::kNote);
      }
    }
  }

  // At the first of `lines`, naming how many more there are.
  void addLine(const std::vector<int>& lines, std::string message,
               Severity severity = Severity::kError) {
    if (lines.size() > 1)
      message += " (here and on " + std::to_string(lines.size() - 1) + " more lines)";
    const SceneModel* scene = sceneOfLine(lines.front());
    if (scene == nullptr) return;
    add(scene->label, lines.front() - scene->first + 1, lines.front(), std::move(message), "index",
        severity);
  }

  const SceneModel* sceneOfLine(int line) const {
    for (const SceneModel& scene : model_->scenes) {
      if (line >= scene.first && line < scene.end) return &scene;
    }
    return nullptr;
  }

  static constexpr int kUnknown = -2;

  const PackedFiles& files_;
  StoryModel* model_ = nullptr;
  std::vector<std::string> next_;  // what lies after each scene, for messages
  SceneModel* scene_ = nullptr;
  // The parameters' values in a fresh slot.
  state::ParameterTable startValues_{};
  std::set<int> wayLines_;
  std::set<int> textLines_;
  int defaultsLine_ = kUnknown;
  std::vector<Finding> findings_;
  std::set<std::tuple<std::string, int, std::string>> reported_;
};

}  // namespace

std::vector<Finding> checkScenario(const PackedFiles& files, StoryModel* model) {
  StoryModel unused;
  if (model == nullptr) model = &unused;
  *model = StoryModel{};
  return Checker(files).run(model);
}

}  // namespace authoring
