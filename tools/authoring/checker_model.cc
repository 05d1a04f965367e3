// The story model: the scenes the index names, each read by the scene
// language's own loops, and the ways, conditions and text met on the way.
#include <algorithm>
#include <set>

#include "authoring/checker_pass.h"
#include "interpreter/scene_language.h"
#include "interpreter/scene_runner.h"

namespace authoring {

bool Checker::reach(int i) {
  if (i < scene_->end) return true;
  int last = std::max(scene_->first, scene_->end - 1);
  add(scene_->label, std::max(1, scene_->end - scene_->first), last,
      trf("the scene has no \"/\" and no \"?END\" with a target; reading runs on into %s",
          {next_[scene_ - model_->scenes.data()]}));
  return false;
}

void Checker::checkFiles() {
  if (files_.cutLineOffset >= 0) {
    add("", 0, -1,
        trf("the story file ends inside the line at offset %s",
            {std::to_string(files_.cutLineOffset)}),
        N_("story"));
  }
  if (files_.indexBytes % kIndexRecordBytes != 0)
    add("", 0, -1, tr("the index ends inside a record; it is ignored"));
  if (files_.recordsBeyondCapacity > 0) {
    add("", 0, -1,
        trf("%s records after the %sth are never loaded",
            {std::to_string(files_.recordsBeyondCapacity), std::to_string(kMaxLabels)}));
  }
  if (files_.records.empty()) add("", 0, -1, tr("the index is empty: there is no start scene"));
}

// Two passes over the records: the first gathers the offsets at which something starts, the second
// builds the scenes, each ending where the next offset begins. The offsets must be complete and
// sorted before any end can be found, as index order need not be story order.
void Checker::collectScenes() {
  std::set<std::string> seen;
  std::vector<std::int32_t> offsets;
  std::unordered_map<std::int32_t, std::string> described;
  for (const IndexRecordAt& record : files_.records) {
    if (record.label == scenario::kVersionLabel) continue;
    // Taken before any other test, so the defaults block, a repeated label and a record no label
    // matches all end the scene before them.
    offsets.push_back(record.offset);
    std::string what = record.label == scenario::kDefaultsLabel
                           ? std::string(tr("the defaults block"))
                           : trf("the scene %s", {displayLabel(record.label)});
    // Several records may share an offset; the first of them names it in messages.
    described.try_emplace(record.offset, what);
  }
  std::sort(offsets.begin(), offsets.end());
  for (const IndexRecordAt& record : files_.records) {
    const std::string number = std::to_string(record.number);
    if (!record.matchable()) {
      add("", 0, -1,
          trf("record %s has a length byte of %s; no label matches it",
              {number, std::to_string(record.lengthByte)}));
      continue;
    }
    if (files_.isReserved(record.label)) continue;
    // The label counts as seen before its offset is checked, so a later record does not replace a
    // first one with a bad offset.
    if (!seen.insert(record.label).second) {
      add(record.label, 0, files_.lineAt(files_.find(record.label)),
          trf("record %s repeats this label; only the first record is ever found", {number}));
      continue;
    }
    SceneModel scene;
    scene.label = record.label;
    scene.first = files_.lineAt(record.offset);
    if (scene.first < 0) {
      add(record.label, 0, -1,
          trf("the scene's offset %s is not the start of a line of the story file",
              {std::to_string(record.offset)}));
      continue;
    }
    // upper_bound steps over equal offsets, so labels that share one also share their end: with 0,
    // 120, 120, 300 both scenes at 120 end at 300.
    auto after = std::upper_bound(offsets.begin(), offsets.end(), record.offset);
    std::int64_t endOffset = files_.storyBytes;
    std::string next = tr("the end of the story file");
    if (after != offsets.end()) {
      endOffset = *after;
      next = described[endOffset];
    }
    scene.end = files_.firstLineFrom(endOffset);
    model_->scenes.push_back(std::move(scene));
    // Must stay in step with model_->scenes, since reach() uses the same index for both.
    next_.push_back(std::move(next));
  }
  std::unordered_map<int, int> firstAt;
  for (std::size_t i = 0; i < model_->scenes.size(); ++i) {
    SceneModel& scene = model_->scenes[i];
    model_->sceneOf[scene.label] = i;
    // A label at an offset already named (an empty scene of a source is
    // one: it shares the next scene's offset) shows the same lines.
    auto [at, fresh] = firstAt.try_emplace(scene.first, static_cast<int>(i));
    // Points to the first scene with these lines, which never has a `sameAs` itself, so bodyOf
    // needs a single step.
    if (!fresh) scene.sameAs = at->second;
  }
}

// The lines of one scene as the interpreter's runBlock, runBody and readTarget ask for them.
// Nothing is evaluated: a guard is said to hold, a choice header not to, and offered() stays 0,
// while each callback checks its line and notes what it finds. `target_` carries what is known of
// the coming target from the header, jump or implicit target to the line that names the label.
class Checker::PackedLines {
 public:
  // Starts one line early, so a first next() is needed before line() or kind() means anything.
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
    // Leaves the interpreter's loops at once, before a line of the following scene is read as part
    // of this one.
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
    // A command clears this again, so after the block it tells whether its very last line was a
    // guard.
    guardLast_ = true;
    lastGuard_ = i_;
    return true;
  }
  void jumpLine() {
    // Only a guard directly before the jump makes it conditional; one followed by a command does
    // not count.
    target_ = {WayKind::kJump, N_("jump target"), -1, -1, guardLast_, guardLast_ ? lastGuard_ : -1};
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
      addAt(tr("a choice header (a \"?\" line) or \"?END\" was expected here"));
    }
    ++choices_;
    // Kept for the target lines that follow: the choice's text is the line after the header, and
    // the header is also the condition.
    target_ = {WayKind::kChoice,
               N_("choice target"),
               i_,
               i_ + 1,
               interpreter::conditionCanFail(line()),
               i_};
    return false;
  }
  void choiceText(bool) { c_->checkParameterReferences(line(), i_); }
  void choiceTarget(const state::Label&) {}
  int offered() const { return 0; }
  int choices() const { return choices_; }
  void implicitTarget() {
    // With choices before it, the implicit target is taken only in some readings, hence
    // conditional.
    target_ = {WayKind::kImplicit, N_("implicit target"), -1, -1, choices_ > 0, -1};
  }

  // True only when the condition cannot fail. One that may fail counts as not holding, but is
  // remembered, so that the default label after it is marked conditional.
  bool alternativeHolds(const interpreter::Alternative& alternative) {
    const bool always = !interpreter::conditionCanFail(alternative.condition);
    if (!alternative.hasComma) {
      addAt(tr("an alternative without \",\": it always holds, and the whole line is its label"));
    } else {
      c_->checkCondition(alternative.condition, i_, false);
    }
    alternativesWithTerms_ = alternativesWithTerms_ || !always;
    if (alternative.label.empty()) {
      addAt(tr(always ? N_("an alternative without a label: it holds, and the lines after the "
                           "target are read as a target again")
                      : N_("an alternative without a label")));
    } else {
      addWay(target_.conditional || !always, alternative.label);
    }
    return always;
  }
  void defaultLine() {
    if (line().empty()) {
      addAt(tr("an empty line where a target label is expected; it is skipped"));
      // Returns without clearing alternativesWithTerms_, so the label that is read instead still
      // counts as conditional.
      return;
    }
    addWay(target_.conditional || alternativesWithTerms_, line());
    // The next target read through this object starts afresh.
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
  Target target_{WayKind::kChoice, N_("choice target"), -1, -1, false, -1};
};

// Reads a scene's command block, then its body. If the block ends in a guard, the guard may drop
// the line after it, so the body is scanned twice: from that line and from the one after. Should
// that next line continue the block, the loop goes on from there until a block ends without a
// guard.
void Checker::scanScene(SceneModel* scene) {
  scene_ = scene;
  // The set is per scene: it lets bodies that overlap read the same target line again without
  // adding a second way.
  wayLines_.clear();
  textLines_.clear();
  if (scene->first < scene->end && text(scene->first).empty()) {
    addAt(scene->first,
          tr("the scene starts with an empty line, whose kind depends on the line read before "
             "it"));
  }
  PackedLines lines(this, scene->first);
  try {
    lines.next();
    for (;;) {
      lines.startBlock();
      interpreter::runBlock(lines, false);
      const bool guardLast = lines.lastBlockLineWasGuard();
      // The guard allows two ways on, so a jump here is not certain.
      if (guardLast) scene->definiteJump = false;
      scanBody(lines);
      if (!guardLast) break;
      lines.next();  // the body as it starts when the guard drops this line
    }
  } catch (const RanOff&) {
  }
}

// Takes `lines` by value, so the caller's position stays at the start of the body. Running off the
// end is caught here as well, so that scanScene can still try the body behind a guard.
void Checker::scanBody(PackedLines lines) {
  try {
    const std::size_t before = scene_->ways.size();
    switch (interpreter::runBody(lines).way) {
      case interpreter::SceneWay::kJump:
        scene_->jumps = true;
        // A jump with one alternative and a default label adds two ways, so where it leads is not
        // settled.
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
            tr("more than six choices; when more are available only the first six are offered "
               "and \"?END\" is not read"));
    }
    // The implicit target is read even after a finding about too many choices, so its ways are in
    // the model too.
    lines.implicitTarget();
    interpreter::readTarget(lines);
  } catch (const RanOff&) {
  }
}

void Checker::addWay(Way way, std::string_view label) {
  if (label.size() > kMaxLabelBytes) {
    addAt(way.line, trf("the label %s is longer than 8 bytes; only %s counts",
                        {quoted(label), quoted(label.substr(0, kMaxLabelBytes))}));
  }
  way.label = std::string(label.substr(0, kMaxLabelBytes));
  // The first way noted for a line stays; the label check above may run again, but add() drops the
  // repeated finding.
  if (!wayLines_.insert(way.line).second) return;
  scene_->ways.push_back(std::move(way));
}

void Checker::checkTargets(SceneModel* scene) {
  // addAt takes the label and the line count from `scene_`, so it must be set before any finding.
  scene_ = scene;
  for (const Way& way : scene->ways) {
    const char* what = way.what;
    if (files_.isReserved(way.label)) {
      addAt(way.line, trf("the %s %s names a record of the index itself, not a scene",
                          {tr(what), way.label}));
    } else if (files_.find(way.label) < 0) {
      addAt(way.line, trf("the %s %s names no scene", {tr(what), quoted(way.label)}));
    }
  }
}

}  // namespace authoring
