#include "authoring/checker.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <tuple>

#include "interpreter/condition.h"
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
  if (finding.label.empty()) return finding.scope + ": " + finding.message;
  std::string place = displayLabel(finding.label);
  if (finding.line > 0) place += ":" + std::to_string(finding.line);
  return place + ": " + finding.message;
}

namespace {

constexpr int kMaxFlag = 999;
constexpr std::size_t kMaxOfferedChoices = 6;

bool isRegister(char c) { return c >= 'A' && c <= 'Z'; }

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

std::string quoted(std::string_view cp932) { return "\"" + displayLabel(cp932) + "\""; }

struct Target {
  std::string label;
  int line = 0;  // index into files.lines
  const char* what = "";
};

struct SceneInfo {
  std::string label;
  int first = 0;     // index into files.lines of the scene's first line
  int end = 0;       // index of the first line that belongs to something else
  std::string next;  // what lies at `end`, for messages
  bool hasCommands = false;
  bool jumps = false;
  bool definiteJump = true;  // one way on only: no alternatives, no guard before
  std::vector<Target> targets;
  std::vector<std::string> jumpTargets;
};

class Checker {
 public:
  explicit Checker(const PackedFiles& files) : files_(files) {}

  std::vector<Finding> run() {
    checkFiles();
    collectScenes();
    for (SceneInfo& scene : scenes_) scanScene(&scene);
    for (SceneInfo& scene : scenes_) checkTargets(&scene);
    checkDefaults();
    checkJumpLoops();
    checkReachable();
    return findings_;
  }

 private:
  void add(const std::string& label, int line, std::string message, const char* scope = "index") {
    if (!reported_.insert({label, line, message}).second) return;
    findings_.push_back({label, label.empty() ? scope : "", line, std::move(message)});
  }
  void addAt(int lineIndex, std::string message) {
    add(scene_->label, lineIndex - scene_->first + 1, std::move(message));
  }

  const std::string& text(int i) const { return files_.lines[i].text; }

  // The kind of a line as the reader sees it: its first byte, or for an
  // empty line the first byte of the last non-empty line before it.
  char kind(int i) const {
    for (; i >= scene_->first; --i) {
      if (!text(i).empty()) return text(i)[0];
    }
    return '\0';
  }

  // False, with a finding, when reading line `i` would leave the scene.
  bool reach(int i) {
    if (i < scene_->end) return true;
    add(scene_->label, std::max(1, scene_->end - scene_->first),
        "the scene has no \"/\" and no \"?END\" with a target; reading runs on into " +
            scene_->next);
    return false;
  }

  void checkFiles() {
    if (files_.cutLineOffset >= 0) {
      add("", 0,
          "the story file ends inside the line at offset " + std::to_string(files_.cutLineOffset),
          "story");
    }
    if (files_.index.size() % 13 != 0) add("", 0, "the index ends inside a record; it is ignored");
    if (files_.recordsBeyondCapacity > 0) {
      add("", 0,
          std::to_string(files_.recordsBeyondCapacity) + " records after the " +
              std::to_string(kMaxLabels) + "th are never loaded");
    }
    if (files_.records.empty()) add("", 0, "the index is empty: there is no start scene");
  }

  void collectScenes() {
    std::set<std::string> seen;
    std::vector<std::int32_t> offsets;
    for (const IndexRecordAt& record : files_.records) {
      if (record.label != "KTBVER") offsets.push_back(record.offset);
    }
    std::sort(offsets.begin(), offsets.end());
    for (const IndexRecordAt& record : files_.records) {
      std::string number = "record " + std::to_string(record.number);
      if (!record.matchable()) {
        add("", 0,
            number + " has a length byte of " + std::to_string(record.lengthByte) +
                "; no label matches it");
        continue;
      }
      if (files_.isReserved(record.label)) continue;
      if (!seen.insert(record.label).second) {
        add(record.label, 0, number + " repeats this label; only the first record is ever found");
        continue;
      }
      SceneInfo scene;
      scene.label = record.label;
      scene.first = files_.lineAt(record.offset);
      if (scene.first < 0) {
        add(record.label, 0,
            "the scene's offset " + std::to_string(record.offset) +
                " is not the start of a line of the story file");
        continue;
      }
      auto after = std::upper_bound(offsets.begin(), offsets.end(), record.offset);
      std::int32_t endOffset = static_cast<std::int32_t>(files_.story.size());
      scene.next = "the end of the story file";
      if (after != offsets.end()) {
        endOffset = *after;
        scene.next = describeOffset(endOffset);
      }
      scene.end = scene.first;
      while (scene.end < static_cast<int>(files_.lines.size()) &&
             files_.lines[scene.end].offset < endOffset) {
        ++scene.end;
      }
      scenes_.push_back(std::move(scene));
    }
    for (std::size_t i = 0; i < scenes_.size(); ++i) sceneIndex_[scenes_[i].label] = i;
  }

  std::string describeOffset(std::int32_t offset) const {
    for (const IndexRecordAt& record : files_.records) {
      if (record.offset != offset || record.label == "KTBVER") continue;
      if (record.label == "KTBALTER") return "the defaults block";
      return "the scene " + displayLabel(record.label);
    }
    return "another scene";
  }

  // The command block, and each place where the body may begin: a false
  // guard at the end of the block drops the line after it, whatever it is,
  // and the block then goes on.
  void scanScene(SceneInfo* scene) {
    scene_ = scene;
    if (scene->first < scene->end && text(scene->first).empty()) {
      addAt(scene->first,
            "the scene starts with an empty line, whose kind depends on the line read before it");
    }
    int i = scene->first;
    for (;;) {
      while (i < scene->end && (kind(i) == '!' || kind(i) == '?')) {
        if (kind(i) == '!') {
          scene->hasCommands = true;
          checkCommand(i);
        } else {
          checkCondition(text(i), i);
        }
        ++i;
      }
      bool guardLast = i > scene->first && kind(i - 1) == '?';
      if (guardLast) scene->definiteJump = false;
      scanBody(i);
      if (!guardLast || i >= scene->end) break;
      ++i;  // the body as it starts when the guard drops line i
    }
  }

  void scanBody(int i) {
    if (!reach(i)) return;
    if (text(i) == "@NOWAIT") {
      if (!reach(i + 1)) return;
      std::size_t before = scene_->targets.size();
      int end = scanTarget(i + 2, "jump target");
      if (end < 0) return;
      scene_->jumps = true;
      if (scene_->targets.size() - before != 1) scene_->definiteJump = false;
      for (std::size_t t = before; t < scene_->targets.size(); ++t) {
        scene_->jumpTargets.push_back(scene_->targets[t].label);
      }
      return;
    }
    for (;; ++i) {
      if (!reach(i)) return;
      if (kind(i) == '?' || text(i) == "/") break;
      checkTextLine(i);
    }
    if (text(i) == "/") return;
    std::size_t choices = 0;
    while (text(i) != "?END") {
      if (kind(i) == '?') {
        checkCondition(text(i), i);
      } else {
        addAt(i, "a choice header (a \"?\" line) or \"?END\" was expected here");
      }
      ++choices;
      if (!reach(i + 1)) return;
      checkParameterReferences(text(i + 1), i + 1);
      int end = scanTarget(i + 2, "choice target");
      if (end < 0) return;
      i = end + 1;
      if (!reach(i)) return;
    }
    if (choices > kMaxOfferedChoices) {
      addAt(i,
            "more than six choices; when more are available only the first six are offered "
            "and \"?END\" is not read");
    }
    scanTarget(i + 1, "implicit target");
  }

  // The target lines from line i; the index of its default line, or
  // -1 when it runs out of the scene.
  int scanTarget(int i, const char* what) {
    for (;; ++i) {
      if (!reach(i)) return -1;
      const std::string& line = text(i);
      if (kind(i) == '?') {
        std::size_t comma = line.find(',');
        if (comma == std::string::npos) {
          addAt(i, "an alternative without \",\": the whole line is taken as its label");
          continue;
        }
        checkCondition(std::string_view(line).substr(0, comma), i);
        std::string label = line.substr(comma + 1);
        if (label.empty()) {
          addAt(i, "an alternative without a label");
          continue;
        }
        addTarget(label, i, what);
        continue;
      }
      if (line.empty()) {
        addAt(i, "an empty line where a target label is expected; it is skipped");
        continue;
      }
      addTarget(line, i, what);
      return i;
    }
  }

  void addTarget(const std::string& label, int i, const char* what) {
    if (label.size() > kMaxLabelBytes) {
      addAt(i, "the label " + quoted(label) + " is longer than 8 bytes; only " +
                   quoted(label.substr(0, kMaxLabelBytes)) + " counts");
    }
    scene_->targets.push_back({label.substr(0, kMaxLabelBytes), i, what});
  }

  void checkTargets(SceneInfo* scene) {
    scene_ = scene;
    for (const Target& target : scene->targets) {
      if (files_.isReserved(target.label)) {
        addAt(target.line, std::string("the ") + target.what + " " + target.label +
                               " names a record of the index itself, not a scene");
      } else if (files_.find(target.label) < 0) {
        addAt(target.line,
              std::string("the ") + target.what + " " + quoted(target.label) + " names no scene");
      }
    }
  }

  void checkFlag(std::string_view term, int i) {
    int number = interpreter::toNumber(term);
    if (number < 0 || number > kMaxFlag) {
      addAt(i, "flag " + std::to_string(number) + " is outside 0..999");
    } else if (number == 0 && !isZeroText(term)) {
      addAt(i, quoted(term) + " is not a flag number; it reads as flag 0");
    }
  }

  void checkRegister(char letter, int i) {
    if (!isRegister(letter)) addAt(i, quoted(std::string(1, letter)) + " is not a register A..Z");
  }

  // Terms of three bytes from byte 2 on; the last may have only two.
  void checkCondition(std::string_view condition, int i) {
    for (std::size_t start = 1; start + 1 < condition.size(); start += 3) {
      std::string_view term = condition.substr(start, 3);
      char middle = term[1];
      if (middle == ':') {
        checkRegister(term[0], i);
        if (term.size() == 3) checkRegister(term[2], i);
      } else if (middle == '<' || middle == '=' || middle == '>') {
        checkRegister(term[0], i);
      } else if (middle != 'O') {
        checkFlag(term, i);
      }
    }
  }

  void checkCommand(int i) {
    std::string_view line = text(i);
    switch (line.size()) {
      case 0:
        return;
      case 1:
      case 2:
        addAt(i, "the command " + quoted(line) + " does nothing");
        return;
      case 3: {
        checkRegister(line[1], i);
        char c = line[2];
        bool known = c == '+' || c == '-' || (c >= '0' && c <= '@') || isRegister(c);
        if (!known) addAt(i, "the command " + quoted(line) + " does nothing");
        return;
      }
      case 9:
        if (line[1] != '+' && line[1] != '-') {
          addAt(i, "the command " + quoted(line) + " does nothing: nine bytes need !+ or !-");
          return;
        }
        checkFlag(line.substr(2, 3), i);
        checkFlag(line.substr(6, 3), i);
        return;
      case 12:
        checkFlag(line.substr(1, 3), i);
        checkFlag(line.substr(5, 3), i);
        checkFlag(line.substr(9, 3), i);
        return;
      default:
        for (std::size_t start = 1; start + 1 < line.size(); start += 3) {
          std::string_view term = line.substr(start, 3);
          if (term != "NOT") checkFlag(term, i);
        }
    }
  }

  void checkTextLine(int i) {
    std::string_view line = text(i);
    if (kind(i) != '>') {
      checkParameterReferences(line, i);
      return;
    }
    if (line.size() >= 5 && line.substr(1, 4) == "FCL=") {
      std::string_view field = line.substr(5, 3);
      int colour = interpreter::toNumber(field);
      if (colour < 0 || colour > 255 || (colour == 0 && !isZeroText(field))) {
        addAt(i, quoted(field) + " is not a colour number 0..255");
      }
    }
  }

  void checkParameterReferences(std::string_view line, int i) {
    for (std::size_t p = line.find('%'); p != std::string_view::npos && p + 1 < line.size();
         p = line.find('%', p + 2)) {
      char d = line[p + 1];
      if (d < '1' || d > '9') continue;
      if (parameterUnused(d - '0')) {
        addAt(i, std::string("%") + d + " shows parameter " + d +
                     ", which the defaults block leaves unused (\"????\" \"????\")");
      }
    }
  }

  int defaultsLine() const {
    std::int32_t offset = files_.find("KTBALTER");
    return offset < 0 ? -1 : files_.lineAt(offset);
  }

  // Neither named nor given a value: the reader would show "????".
  bool parameterUnused(int k) const {
    int first = defaultsLine();
    int line = first + 2 * (k - 1);
    if (first < 0 || line + 1 >= static_cast<int>(files_.lines.size())) return false;
    return files_.lines[line].text == "????" && files_.lines[line + 1].text == "????";
  }

  void checkDefaults() {
    const std::string kLabel = "KTBALTER";
    std::int32_t offset = files_.find(kLabel);
    if (offset < 0) {
      add(kLabel, 0, "the index has no KTBALTER record: there is no defaults block");
      return;
    }
    int first = files_.lineAt(offset);
    if (first < 0) {
      add(kLabel, 0, "the defaults block's offset is not the start of a line");
      return;
    }
    int have = std::min<int>(kDefaultsBlockLines, static_cast<int>(files_.lines.size()) - first);
    if (have < kDefaultsBlockLines) {
      add(kLabel, have,
          "the defaults block holds " + std::to_string(have) + " of its " +
              std::to_string(kDefaultsBlockLines) + " lines");
    }
    std::vector<std::string> values(kParameterCount);
    for (int line = 0; line < have && line < 2 * kParameterCount; ++line) {
      const std::string& field = files_.lines[first + line].text;
      if (field.size() > kMaxParameterBytes) {
        add(kLabel, line + 1, quoted(field) + " is longer than 16 bytes; it is cut");
      }
      if (line % 2 == 1) values[line / 2] = field.substr(0, kMaxParameterBytes);
    }
    checkParameterLoops(values);
  }

  // A value that brings in "%n" is expanded again; one that leads back to
  // itself would never finish.
  void checkParameterLoops(const std::vector<std::string>& values) {
    std::vector<std::set<int>> uses(kParameterCount);
    for (int k = 0; k < kParameterCount; ++k) {
      for (std::size_t p = values[k].find('%'); p != std::string::npos && p + 1 < values[k].size();
           p = values[k].find('%', p + 2)) {
        char d = values[k][p + 1];
        if (d >= '1' && d <= '9') uses[k].insert(d - '1');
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
        add("KTBALTER", 2 * k + 2,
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
    for (std::size_t start = 0; start < scenes_.size(); ++start) {
      if (!scenes_[start].jumps) continue;
      for (bool definite : {true, false}) {
        std::vector<std::size_t> path;
        std::vector<bool> visited(scenes_.size(), false);
        if (!findLoop(start, start, definite, &visited, &path)) continue;
        std::set<std::size_t> members(path.begin(), path.end());
        if (!reported.insert(members).second) continue;
        std::string chain = displayLabel(scenes_[start].label);
        for (std::size_t step : path) chain += " -> " + displayLabel(scenes_[step].label);
        add(scenes_[start].label, 0,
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
    const SceneInfo& scene = scenes_[at];
    if (!scene.jumps || (definite ? !scene.definiteJump : scene.hasCommands)) return false;
    for (const std::string& label : scene.jumpTargets) {
      auto found = sceneIndex_.find(label);
      if (found == sceneIndex_.end() || found->second < start) continue;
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
    if (files_.records.empty() || scenes_.empty()) return;
    auto start = sceneIndex_.find(files_.records[0].label);
    if (start == sceneIndex_.end()) {
      add("", 0, "the first record, the start scene, is not a scene");
      return;
    }
    std::vector<bool> reached(scenes_.size(), false);
    std::vector<std::size_t> queue = {start->second};
    reached[start->second] = true;
    while (!queue.empty()) {
      std::size_t at = queue.back();
      queue.pop_back();
      for (const Target& target : scenes_[at].targets) {
        auto found = sceneIndex_.find(target.label);
        if (found == sceneIndex_.end() || reached[found->second]) continue;
        reached[found->second] = true;
        queue.push_back(found->second);
      }
    }
    for (std::size_t i = 0; i < scenes_.size(); ++i) {
      if (!reached[i]) {
        add(scenes_[i].label, 1, "no choice or jump leads here from the start scene");
      }
    }
  }

  const PackedFiles& files_;
  std::vector<SceneInfo> scenes_;
  std::map<std::string, std::size_t> sceneIndex_;
  SceneInfo* scene_ = nullptr;
  std::vector<Finding> findings_;
  std::set<std::tuple<std::string, int, std::string>> reported_;
};

}  // namespace

std::vector<Finding> checkScenario(const PackedFiles& files) { return Checker(files).run(); }

}  // namespace authoring
