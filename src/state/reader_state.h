// The reader's state: the ReaderState of a reading, the variables of the
// reading (save location, slot, open story), the start-up variables from the
// command line and the story the reading reads, gathered in a Session. The
// program has one (reader_state.cc); a tool that runs readings makes its
// own. The story itself is scenario/story_file.h's Story, which the session
// points to.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/files.h"
#include "platform/host_console.h"
#include "state/byte_string.h"
#include "state/input_journal.h"

namespace scenario {
struct Story;
}

namespace state {

constexpr int kFlagCount = 1000;
constexpr int kLetterCount = 26;
constexpr int kParameterCount = 9;
constexpr int kMaxChoices = 6;
constexpr int kSlotCount = 4;
constexpr std::size_t kMaxLineBytes = 255;
constexpr std::size_t kMaxLabelBytes = 8;
constexpr std::size_t kMaxParameterBytes = 16;
constexpr std::size_t kMaxPathBytes = platform::kMaxPathBytes;
constexpr std::uint8_t kDefaultColour = 16;

using Text = ByteString<kMaxLineBytes>;
using StoryLine = ByteString<kMaxLineBytes>;
using Label = ByteString<kMaxLabelBytes>;
using ParameterText = ByteString<kMaxParameterBytes>;
using Path = ByteString<kMaxPathBytes>;
using Extension = ByteString<4>;
using ColourCode = std::uint8_t;

// Flags 0..999. Index only through flagValue/setFlag when the number comes
// from story text or a user file.
using FlagTable = std::array<bool, kFlagCount>;
// Registers 'A'..'Z' at index 0..25.
using LetterTable = std::array<std::uint8_t, kLetterCount>;

struct Parameter {
  ParameterText name;
  ParameterText value;
};
// Parameter k (1..9) is entry k-1.
using ParameterTable = std::array<Parameter, kParameterCount>;

struct Choice {
  Text text;
  Label target;
};
// Choice n (1..6) is entry n-1; entries at and above choiceCount are stale.
using ChoiceTable = std::array<Choice, kMaxChoices>;

struct ReaderState {
  FlagTable flags{};
  LetterTable letters{};
  ParameterTable parameters{};
  Text title;
  Label currentLabel;
  std::int32_t currentOffset = -1;
  bool resumePending = false;
  ColourCode textColour = kDefaultColour;
  ColourCode auxColour = kDefaultColour;
  std::uint8_t choiceCount = 0;
  ChoiceTable choices{};
  StoryLine currentLine;
};

// Why a reading cannot go on, once it cannot: the one line the reader says
// and how the process ends, with its exit code and with or without the
// colour reset. The layers below the program record a stop here and return;
// the program writes the line and ends. The first stop recorded is the one
// that counts: what goes wrong after it is only its consequence.
struct Stop {
  bool stopped = false;
  // False for an end with nothing to say: Ctrl-C or the end of the input at
  // a key, or the user's own end of the reading.
  bool saysLine = true;
  bool colourReset = true;
  std::uint8_t code = 255;
  std::string message;
};

struct Options {
  bool noCls = false;
  bool debug = false;
  bool noCol = false;
  bool noRepeat = false;
};

// Everything a reading keeps between its steps: the reader state, the
// variables of the reading (save location, slot, open story), the start-up
// variables from the command line, and the story it reads. Starting afresh
// is assigning a new Session, so no field can be left out of a reset; the
// story, which holds a whole index, is made once and pointed to.
struct Session {
  ReaderState reader;
  bool storyOpen = false;
  // Slot n (1..4) is entry n-1.
  std::array<bool, kSlotCount> slotUnused{};
  Extension slotExtension;
  Path saveDirectory;
  // Set once from the command line.
  Path scenarioDirectory;
  Path scenarioName;
  Options options;
  // The label index and the line reader of the story; never null while a
  // reading runs.
  scenario::Story* story = nullptr;
  // The console the reading writes to and takes keys from: the process's,
  // or a tool's own.
  platform::Host* host = &platform::processHost();
  Stop stop;
  // Null unless the user asked for a journal of the reading.
  InputJournal* journal = nullptr;
};

// The one session of the process. The DOS structure reads and writes its
// fields as globals, and the names below are those fields.
extern Session session;
inline ReaderState& reader = session.reader;
inline bool& storyOpen = session.storyOpen;
inline std::array<bool, kSlotCount>& slotUnused = session.slotUnused;
inline Extension& slotExtension = session.slotExtension;
inline Path& saveDirectory = session.saveDirectory;
inline Path& scenarioDirectory = session.scenarioDirectory;
inline Path& scenarioName = session.scenarioName;
inline Options& options = session.options;

// Story text and user files can name flags and registers outside the tables
// (a flag "-01", a register "a"). Such a name is no entry: reading it gives
// false (a flag) or reports no register, and writing it changes nothing, so
// no table is ever indexed out of bounds.
// Inline: a scene's command block and conditions test and set dozens of
// flags.
inline bool flagValue(const ReaderState& state, int number) {
  return static_cast<unsigned>(number) < kFlagCount && state.flags[number];
}
inline void setFlag(ReaderState& state, int number, bool value) {
  if (static_cast<unsigned>(number) < kFlagCount) state.flags[number] = value;
}
// True when `letter` names a register, 'A'..'Z'.
inline bool isRegister(std::uint8_t letter) { return letter >= 'A' && letter <= 'Z'; }
inline std::uint8_t& letterRegister(ReaderState& state, std::uint8_t letter) {
  return state.letters[letter - 'A'];
}
inline std::uint8_t letterRegister(const ReaderState& state, std::uint8_t letter) {
  return state.letters[letter - 'A'];
}

// Path of a scenario file: scenarioDirectory + scenarioName + extension.
Path scenarioPath(const Session& of, std::string_view extension);
// Path of a user file: saveDirectory + scenarioName + extension.
Path userFilePath(const Session& of, std::string_view extension);

// Brings the program's session back to its program-start value, reading
// `story`.
void resetState(scenario::Story& story);

}  // namespace state
