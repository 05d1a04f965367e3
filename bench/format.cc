// zodedu_bench_format: the reader's output work without its interpretation,
// the second reference of the benchmark. Like the floor it knows from the
// plan where every scene lies, which of its choices are offered and where
// they and its jumps lead, and reads each scene shown with one positioned
// read. Unlike the floor it makes the screens, through the reader's own
// console, output buffer and screen parts (the banner, text lines with
// their parameters put in, colour directives, the numbered choices), one
// write per screen, keys through the reader's input buffer. It walks each
// scene with the scene language's own loops, but answers them from the
// plan: it runs no command, tests no condition, looks up no label, and
// copies only the lines it shows. The reader's time above it is what
// interpreting the scene language costs.
//
// Every screen of a scene is byte for byte the reader's (the benchmark and
// the test suite compare them); the slot menu and the prompts are not.
//
//   zodedu_bench_format NAME PLAN      (in the scenario's directory)
#include "scenario/format.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "interpreter/scene_language.h"
#include "interpreter/scene_runner.h"
#include "platform/files.h"
#include "platform/host_console.h"
#include "state/reader_state.h"
#include "story_builder.h"

namespace {

constexpr std::size_t kSceneBytes = 64 * 1024;

struct Reference {
  std::vector<bench::PlanEntry> plan;
  platform::File story;
  // The lines shown are copied here, as the reader reads every line into
  // its buffer; `kind` is the kind that buffer would hold, every line read
  // having gone into it.
  state::StoryLine shown;
  std::uint8_t kind = 0;
  std::uint8_t scene[kSceneBytes];
};

[[noreturn]] void planMismatch(const char* what) {
  std::fprintf(stderr, "zodedu_bench_format: %s\n", what);
  std::exit(2);
}

// One scene's bytes as the scene language's loops read them, answered from
// the plan: every guard holds (the benchmark's guards only ever stand
// before a command, which is not run), a choice header holds when the plan
// offers its choice, and no alternative of a target holds, which reads the
// same lines to the default line as any alternative that does; where a
// choice or jump leads, the plan says.
class PlanLines {
 public:
  PlanLines(Reference& reference, std::string_view bytes, std::uint32_t offeredSlots)
      : reference_(reference), bytes_(bytes), offeredSlots_(offeredSlots) {}

  std::string_view line() const { return line_; }
  std::uint8_t kind() const { return reference_.kind; }
  bool noCol() const { return state::options.noCol; }
  void next() {
    if (!scenario::storyLineAt(bytes_, at_, &line_)) planMismatch("a scene runs past its plan");
    at_ += scenario::storyLineBytes(line_.size());
    reference_.kind = interpreter::kindAfterRead(reference_.kind, line_);
  }

  void command() {}
  bool guardHolds() { return true; }
  void textLine(interpreter::TextLine text) {
    interpreter::showTextLine(state::session, text, copied());
    reference_.kind = interpreter::lineKind(reference_.shown);
  }
  bool headerHolds() { return (offeredSlots_ >> slot_++ & 1) != 0; }
  void jumpLine() {}
  void choiceText(bool offered) {
    if (!offered) return;
    interpreter::takeChoiceText(state::reader, copied());
    reference_.kind = interpreter::lineKind(reference_.shown);
  }
  void choiceTarget(const state::Label&) { ++state::reader.choiceCount; }
  int offered() const { return state::reader.choiceCount; }
  bool alternativeHolds(const interpreter::Alternative&) { return false; }
  void defaultLine() {}

 private:
  // The current line in the buffer, over the kind it holds.
  state::StoryLine& copied() {
    state::StoryLine& shown = reference_.shown;
    shown.bytes[0] = reference_.kind;
    shown.assign(line_);
    return shown;
  }

  Reference& reference_;
  std::string_view bytes_;
  std::size_t at_ = 0;
  std::string_view line_;
  std::uint32_t offeredSlots_;
  int slot_ = 0;
};

// One screen: the banner, then the scene the label shows after its jumps.
// Returns the label the reader then holds.
int showScene(Reference& reference, int label) {
  console::clearScreen(state::session);
  interpreter::printBanner(state::session);
  for (;;) {
    const bench::PlanEntry& entry = reference.plan[label % reference.plan.size()];
    std::size_t got = 0;
    std::size_t length = std::min<std::size_t>(static_cast<std::size_t>(entry.length), kSceneBytes);
    platform::readAt(reference.story, entry.offset, reference.scene, length, &got);
    PlanLines lines(reference,
                    std::string_view(reinterpret_cast<const char*>(reference.scene), got),
                    entry.offeredSlots);
    lines.next();
    interpreter::runBlock(lines, false);
    state::reader.choiceCount = 0;
    const interpreter::SceneWay way = interpreter::runBody(lines).way;
    if (way == interpreter::SceneWay::kEnd ||
        (way == interpreter::SceneWay::kJump) != (entry.jump >= 0)) {
      planMismatch("a scene goes on otherwise than its plan says");
    }
    if (entry.jump < 0) {
      interpreter::printChoices(state::session);
      return label;
    }
    label = entry.jump;
  }
}

// The user file of the label, written as durably as the reader writes one.
void save(const std::string& path, int label) {
  const std::string position = bench::labelText(label);
  scenario::UserFileFields fields;
  fields.title = state::reader.title.view();
  for (int k = 0; k < state::kParameterCount; ++k) {
    fields.parameters[k] = {state::reader.parameters[k].name.view(),
                            state::reader.parameters[k].value.view()};
  }
  fields.position = position;
  fields.resume = true;
  fields.textColour = state::kDefaultColour;
  const std::string text = scenario::userFileText(fields);
  platform::Replacement replacement;
  if (!platform::beginReplace(path, &replacement) ||
      !platform::writeAll(&replacement, text.data(), text.size()) ||
      !platform::commitReplace(&replacement)) {
    platform::endProcess(*state::session.host, 255);
  }
}

// A key; Ctrl-C or the end of the input ends as the reader ends then.
std::uint8_t readKey() {
  std::uint8_t key = 0;
  if (!console::readKey(state::session, &key)) platform::endProcess(*state::session.host, 255);
  return key;
}

bool confirm(std::string_view statement) {
  console::write(state::session, statement);
  bool yes = false;
  if (!console::confirm(state::session, &yes)) platform::endProcess(*state::session.host, 255);
  return yes;
}

std::string firstLine(const std::string& path) {
  platform::File file;
  std::string line;
  if (!platform::openForReading(path, &file)) return line;
  char bytes[512];
  std::size_t got = 0;
  platform::readAt(file, 0, bytes, sizeof bytes, &got);
  platform::closeFile(&file);
  line.assign(bytes, got);
  return line.substr(0, line.find('\r'));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: zodedu_bench_format NAME PLAN\n", stderr);
    return 2;
  }
  platform::initConsole();
  static Reference reference;
  const std::string name = argv[1];
  console::clearScreen(state::session);
  for (char slot = '1'; slot <= '4'; ++slot) {
    console::write(state::session, "File ");
    console::write(state::session, std::string(1, slot) + " : " + firstLine(name + ".K0" + slot));
    console::writeLine(state::session, "");
  }
  std::uint8_t slot = 0;
  while (slot < '1' || slot > '4') slot = readKey();
  const std::string slotPath = name + ".K0" + static_cast<char>(slot);
  state::reader.title.assign(firstLine(slotPath));
  bench::Texts texts;
  for (int k = 0; k < state::kParameterCount; ++k) {
    state::reader.parameters[k].name.assign(texts.parameters()[k].name);
    state::reader.parameters[k].value.assign(texts.parameters()[k].value);
  }
  console::write(state::session, "->");
  bool representable = true;
  std::string line;
  if (!platform::readInputLine(*state::session.host, &line, &representable))
    platform::endProcess(*state::session.host, 255);

  std::ifstream planFile(argv[2], std::ios::binary);
  std::string planBytes((std::istreambuf_iterator<char>(planFile)),
                        std::istreambuf_iterator<char>());
  if (!bench::readPlan(planBytes, &reference.plan) ||
      !platform::openForReading(name + ".KTB", &reference.story)) {
    std::fputs("zodedu_bench_format: cannot read the plan or the story\n", stderr);
    return 2;
  }

  int label = showScene(reference, 0);
  for (;;) {
    std::uint8_t key = readKey();
    if (key >= '1' && key <= '6') {
      label =
          showScene(reference, reference.plan[label % reference.plan.size()].choices[key - '1']);
    } else if (key == '7') {
      if (confirm("TEMPORARY SAVE? ")) save(name + ".KT$", label);
    } else if (key == '9' || key == 'Q' || key == 'q') {
      if (confirm("QUIT? ")) {
        save(slotPath, label);
        platform::endProcess(*state::session.host, 0);
      }
    }
  }
}
