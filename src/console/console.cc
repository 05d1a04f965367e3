// Screen and keyboard primitives: everything the reader shows passes through
// write, and every key through readKey.
#include "console/console.h"

#include "platform/host_console.h"
#include "state/reader_state.h"

namespace console {
namespace {

// "よろしいですか？（Y/N)": the question mark and the opening parenthesis are
// full-width, "Y/N)" is ASCII.
constexpr std::string_view kConfirmPrompt =
    "\x82\xe6\x82\xeb\x82\xb5\x82\xa2\x82\xc5\x82\xb7\x82\xa9\x81\x48\x81\x69"
    "Y/N)";

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kEraseScreen = "\x1b[2J";
constexpr std::string_view kWhite = "\x1b[37m";

}  // namespace

void write(const state::Session& session, std::string_view bytes) {
  platform::writeOutput(*session.host, bytes);
}

void writeLine(const state::Session& session, std::string_view bytes) {
  platform::writeOutputLine(*session.host, bytes);
}

namespace {

// Ctrl-C or the end of the input: the reader ends at once, saying nothing.
bool inputEnded(state::Session& session) {
  state::Stop& stop = session.stop;
  // The first stop recorded wins: a later failure met while callers unwind leaves its code and
  // message as they were. The result is false either way, so a caller can return it directly.
  if (stop.stopped) return false;
  stop = state::Stop{true, false, false, 255, {}};
  return false;
}

}  // namespace

bool readKey(state::Session& session, std::uint8_t* key) {
  state::InputJournal* journal = session.journal;
  // Replayed keys come before the host is asked, and they return here, so they are not noted in
  // the journal a second time.
  if (journal != nullptr && journal->replayKey(key)) return true;
  const int read = platform::readKeyByte(*session.host);
  // A negative read ends the reading with code 255. Neither *key nor the journal is touched, so
  // callers must not use the key after false.
  if (read < 0) return inputEnded(session);
  *key = static_cast<std::uint8_t>(read);
  if (journal != nullptr) journal->noteKey(*key);
  return true;
}

bool readLine(state::Session& session, std::string* line, bool* representable) {
  state::InputJournal* journal = session.journal;
  if (journal != nullptr && journal->replayLine(line, representable)) return true;
  if (!platform::readInputLine(*session.host, line, representable)) return inputEnded(session);
  // The representable flag is noted with the line, since a replay has to hand back both results.
  if (journal != nullptr) journal->noteLine(*line, *representable);
  return true;
}

bool confirm(state::Session& session, bool* yes) {
  write(session, kConfirmPrompt);
  // Other keys are dropped without an echo and the prompt is not repeated. Only Y or N in either
  // case, or the end of input, leaves the loop; in the latter case *yes stays unset.
  while (true) {
    std::uint8_t key = 0;
    if (!readKey(session, &key)) return false;
    if (key == 'Y' || key == 'y' || key == 'N' || key == 'n') {
      write(session, kLineEnd);
      *yes = key == 'Y' || key == 'y';
      return true;
    }
  }
}

void clearScreen(const state::Session& session) {
  if (!session.options.noCls) {
    write(session, kEraseScreen);
    return;
  }
  for (int i = 0; i < 5; ++i) write(session, kLineEnd);
}

// Codes eight apart share a sequence, so 6 and 14 both give yellow. Everything else, including 0,
// 7, 8, 15, negatives and values above 15, falls to white.
std::string_view colourSequence(int colour) {
  switch (colour) {
    case 1:
    case 9:
      return "\x1b[34m";
    case 2:
    case 10:
      return "\x1b[31m";
    case 3:
    case 11:
      return "\x1b[35m";
    case 4:
    case 12:
      return "\x1b[32m";
    case 5:
    case 13:
      return "\x1b[36m";
    case 6:
    case 14:
      return "\x1b[33m";
    default:
      return kWhite;
  }
}

void setColour(state::Session& session, int colour) {
  // noCol silences only the output; the colour is still stored below, so a save keeps it. The
  // sequence is chosen from the full value before narrowing: 999 shows white and is stored as 231.
  if (!session.options.noCol) write(session, colourSequence(colour));
  // Scenes can ask for -99 to 999; the stored byte keeps the low eight
  // bits, which is what a user file then carries.
  session.reader.textColour = static_cast<state::ColourCode>(colour);
}

void setAuxColour(state::Session& session, std::uint8_t colour) {
  session.reader.auxColour = colour;
}

void exitProgram(const state::Session& session, std::uint8_t code) {
  // White goes out before the process ends, so the terminal is not left in a scene's colour.
  if (!session.options.noCol) write(session, kWhite);
  platform::endProcess(*session.host, code);
}

namespace {

// Shared by the stopReading variants. It only notes the stop; the process ends later, in
// endWithStop.
bool record(state::Session& session, std::string_view message, std::string_view file,
            bool colourReset) {
  state::Stop& stop = session.stop;
  if (stop.stopped) return false;
  stop.stopped = true;
  stop.colourReset = colourReset;
  stop.code = 255;
  stop.message.assign(message);
  stop.message.append(file);
  return false;
}

}  // namespace

bool stopReading(state::Session& session, std::string_view message) {
  return record(session, message, {}, true);
}

// The file name follows the message with nothing between them, so the message must bring its own
// separator.
bool stopReading(state::Session& session, std::string_view message, std::string_view file) {
  return record(session, message, file, true);
}

bool stopReadingWithoutColourReset(state::Session& session, std::string_view message) {
  return record(session, message, {}, false);
}

bool endReading(state::Session& session, std::uint8_t code) {
  state::Stop& stop = session.stop;
  if (stop.stopped) return false;
  // Replaces the whole stop, leaving the message empty.
  stop = state::Stop{true, false, true, code, {}};
  return false;
}

void endWithStop(const state::Session& session) {
  const state::Stop& stop = session.stop;
  // The message is written before the colour reset, so it appears in the colour then in force.
  if (stop.saysLine) writeLine(session, stop.message);
  if (!stop.colourReset) platform::endProcess(*session.host, stop.code);
  exitProgram(session, stop.code);
}

void errorStop(std::string_view message) {
  // If a stop is already recorded, this call changes nothing and endWithStop reports the earlier
  // one.
  stopReading(state::session, message);
  endWithStop(state::session);
}

void errorStop(std::string_view message, std::string_view file) {
  stopReading(state::session, message, file);
  endWithStop(state::session);
}

}  // namespace console
