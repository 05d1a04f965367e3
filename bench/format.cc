// zodedu_bench_format: the reader's output work without its interpretation,
// the second reference of the benchmark. Like the floor it knows from the
// plan where every scene lies, which of its choices are offered and where
// they and its jumps lead, and reads each scene shown with one positioned
// read. Unlike the floor it shows the scene as the reader does, through the
// reader's own console and output buffer: the banner, text lines with their
// parameters put in, colour directives, the numbered choices, CR LF line
// ends, one write per screen, keys through the reader's input buffer. It
// runs no command, tests no condition, looks up no label and follows no
// target lines other than by skipping them, so the reader's time above it
// is what interpreting the scene language costs.
//
// Every screen of a scene is byte for byte the reader's (the benchmark and
// the test suite compare them); the slot menu and the prompts are not.
//
//   zodedu_bench_format NAME PLAN      (in the scenario's directory)
#include "scenario/format.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "interpreter/scene_lines.h"
#include "platform/files.h"
#include "platform/host_console.h"
#include "state/reader_state.h"
#include "story_builder.h"

namespace {

constexpr std::size_t kSceneBytes = 64 * 1024;
constexpr std::size_t kMaxLine = 255;

struct Reference {
  std::vector<bench::PlanEntry> plan;
  platform::File story;
  std::string title;
  std::string parameter;  // the value of parameter 1; the others are empty
  std::uint8_t scene[kSceneBytes];
};

// The lines of one scene's bytes, in order, each with its kind as the
// reader's line buffer gives it (an empty line keeps the kind before it;
// the reference puts no parameter in before it takes the kind).
class Lines {
 public:
  Lines(const std::uint8_t* bytes, std::size_t size) : bytes_(bytes), size_(size) {}
  bool next(std::string_view* line) {
    if (at_ >= size_ || at_ + 1 + bytes_[at_] > size_) return false;
    *line = std::string_view(reinterpret_cast<const char*>(bytes_ + at_ + 1), bytes_[at_]);
    if (!line->empty()) kind_ = static_cast<std::uint8_t>((*line)[0]);
    at_ += 1 + bytes_[at_];
    return true;
  }
  std::uint8_t kind() const { return kind_; }

 private:
  const std::uint8_t* bytes_;
  std::size_t size_;
  std::size_t at_ = 0;
  std::uint8_t kind_ = 0;
};

// "%1".."%9" replaced by the parameter's value, "%" before anything else by
// a full-width percent sign, the result cut at 255 bytes: what the reader
// shows of a text line.
std::string_view expand(const Reference& reference, std::string_view line, char* out) {
  std::size_t length = 0;
  auto put = [&](std::string_view piece) {
    std::size_t n = std::min(piece.size(), kMaxLine - length);
    std::memcpy(out + length, piece.data(), n);
    length += n;
  };
  for (;;) {
    std::size_t percent = line.find('%');
    put(line.substr(0, percent));
    if (percent == std::string_view::npos) break;
    char digit = percent + 1 < line.size() ? line[percent + 1] : '\0';
    put(digit == '1'                   ? std::string_view(reference.parameter)
        : digit >= '2' && digit <= '9' ? std::string_view()
                                       : std::string_view("\x81\x93"));
    line.remove_prefix(std::min(percent + 2, line.size()));
  }
  return std::string_view(out, length);
}

void showChoiceScene(const Reference& reference, Lines lines, std::uint32_t offered) {
  std::string_view line;
  bool more = lines.next(&line);
  while (more && interpreter::isBlockKind(lines.kind())) more = lines.next(&line);
  char buffer[kMaxLine];
  for (; more && !interpreter::isConditionKind(lines.kind()); more = lines.next(&line)) {
    const interpreter::TextLine text =
        interpreter::decodeTextLine(line, lines.kind(), state::options.noCol);
    if (text.kind == interpreter::TextLineKind::kText) {
      console::writeLine(expand(reference, line, buffer));
    } else if (text.kind == interpreter::TextLineKind::kColour) {
      console::setColour(state::session, text.colour);
    }
  }
  char choices[state::kMaxChoices][kMaxLine];
  std::string_view shown[state::kMaxChoices];
  int count = 0;
  for (int slot = 0; more && count < state::kMaxChoices && line != interpreter::kListEnd; ++slot) {
    lines.next(&line);
    if ((offered >> slot & 1) != 0) {
      shown[count] = expand(reference, line, choices[count]);
      ++count;
    }
    while (lines.next(&line) && interpreter::isConditionKind(lines.kind())) {
    }
    more = lines.next(&line);
  }
  console::writeLine(" ");
  for (int n = 1; n <= count; ++n) {
    const char prefix[] = {' ', static_cast<char>('0' + n), ':', ' '};
    console::write(std::string_view(prefix, sizeof prefix));
    console::writeLine(shown[n - 1].substr(0, kMaxLine - sizeof prefix));
  }
}

// One screen: the banner, then the scene the label shows after its jumps.
// Returns the label the reader then holds.
int showScene(Reference& reference, int label) {
  console::clearScreen(state::options);
  state::ColourCode remembered = state::reader.textColour;
  console::setColour(state::session, state::kDefaultColour);
  console::write("***** ");
  console::write(reference.title);
  console::writeLine(" *****");
  console::setColour(state::session, remembered);
  for (;;) {
    const bench::PlanEntry& entry = reference.plan[label % reference.plan.size()];
    std::size_t got = 0;
    std::size_t length = std::min<std::size_t>(static_cast<std::size_t>(entry.length), kSceneBytes);
    platform::readAt(reference.story, entry.offset, reference.scene, length, &got);
    if (entry.jump < 0) {
      showChoiceScene(reference, Lines(reference.scene, got), entry.offeredSlots);
      return label;
    }
    label = entry.jump;
  }
}

// The user file of the label, written as durably as the reader writes one.
void save(const Reference& reference, const std::string& path, int label) {
  const std::string position = bench::labelText(label);
  scenario::UserFileFields fields;
  fields.title = reference.title;
  fields.position = position;
  fields.resume = true;
  fields.textColour = state::kDefaultColour;
  const std::string text = scenario::userFileText(fields);
  platform::Replacement replacement;
  if (!platform::beginReplace(path, &replacement) ||
      !platform::writeAll(&replacement, text.data(), text.size()) ||
      !platform::commitReplace(&replacement)) {
    platform::endProcess(255);
  }
}

bool confirm(std::string_view statement) {
  console::write(statement);
  return console::confirm();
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
  console::clearScreen(state::options);
  for (char slot = '1'; slot <= '4'; ++slot) {
    console::write("File ");
    console::write(std::string(1, slot) + " : " + firstLine(name + ".K0" + slot));
    console::writeLine("");
  }
  std::uint8_t slot = 0;
  while (slot < '1' || slot > '4') slot = console::readKey();
  const std::string slotPath = name + ".K0" + static_cast<char>(slot);
  reference.title = firstLine(slotPath);
  bench::Texts texts;
  reference.parameter = texts.parameters()[0].value;
  console::write("->");
  bool representable = true;
  platform::readInputLine(&representable);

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
    std::uint8_t key = console::readKey();
    if (key >= '1' && key <= '6') {
      label =
          showScene(reference, reference.plan[label % reference.plan.size()].choices[key - '1']);
    } else if (key == '7') {
      if (confirm("TEMPORARY SAVE? ")) save(reference, name + ".KT$", label);
    } else if (key == '9' || key == 'Q' || key == 'q') {
      if (confirm("QUIT? ")) {
        save(reference, slotPath, label);
        platform::endProcess(0);
      }
    }
  }
}
