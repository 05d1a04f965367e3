// Start-up: scenario directory and name from the first argument, the story
// file check with its usage line, and the switches.
#include "program/start_up.h"

#include <string>
#include <vector>

#include "console/console.h"
#include "platform/files.h"
#include "platform/host_console.h"
#include "platform/shift_jis.h"
#include "program/archived_book.h"
#include "program/slot_menu.h"

namespace program {
namespace {

// "Usage : ZODEDU.EXE KTBファイル名 [-nocls] [-nocol]". The program calls
// itself by its DOS name whatever its own file is called.
constexpr std::string_view kUsageLine =
    "Usage : ZODEDU.EXE KTB\x83\x74\x83\x40\x83\x43\x83\x8b\x96\xbc"
    " [-nocls] [-nocol]";

// What "--help" and "--version" print, as the usual conventions want them:
// on standard output, ending with 0.
constexpr std::string_view kHelpText =
    "usage: zodedu STORY [-nocls] [-debug] [-nocol] [-norepeat] [--journal]\r\n"
    "Reads the KTB gamebook STORY (STORY.KTB, its index STORY.KTJ and the user\r\n"
    "files STORY.K01 to STORY.K04).\r\n"
    "   or: zodedu ARCHIVE.LZH|.LHA|.ZIP [BOOK] [switches as above]\r\n"
    "Reads the gamebook BOOK (or the only one) inside the archive, which is never\r\n"
    "written; the saves are kept in $XDG_DATA_HOME/zodedu/ (~/.local/share/zodedu/).\r\n"
    "  -nocls     never clear the screen\r\n"
    "  -debug     also show the note lines of scenes\r\n"
    "  -nocol     write no colour sequences\r\n"
    "  -norepeat  end when a story ends, without asking to read again\r\n"
    "  --journal  keep a journal of the reading in $XDG_STATE_HOME/zodedu/\r\n"
    "             (~/.local/state/zodedu/); a reading cut short (Ctrl-C, a closed\r\n"
    "             terminal) is offered again at the next start with --journal\r\n"
    "Keys come one byte each from standard input; through a pipe, Enter is the\r\n"
    "byte CR (0x0D) and a typed answer ends with LF (0x0A).\r\n";
constexpr std::string_view kVersionText = "zodedu " ZODEDU_VERSION "\r\n";

// Bytes kept in the directory part: the scan looks at every byte but the
// last, from the end backwards, for `separator`. It is bytewise on purpose:
// a Shift-JIS character whose second byte is 0x5C counts as a backslash,
// just as DOS path handling took it, so such names split the way their
// scenarios were made for.
std::size_t directoryLength(std::string_view path, char separator) {
  for (std::size_t pos = path.size(); pos >= 2; --pos) {
    if (path[pos - 2] == separator) return pos - 1;
  }
  return 0;
}

std::string_view bounded(std::string_view path) { return path.substr(0, state::kMaxPathBytes); }

// The word is upper-cased in the story line buffer itself, where scenes
// look for the kind of an empty line: the first scene of a used slot, shown
// before any story line is read, takes it from what the last switch word
// left there.
void readSwitch(std::string_view word) {
  state::StoryLine& line = state::reader.currentLine;
  line.assign(word);
  for (std::size_t i = 0; i < line.length; ++i) {
    line.bytes[i] = platform::toUpperAscii(line.bytes[i]);
  }
  if (line == "-NOCLS") state::options.noCls = true;
  if (line == "-DEBUG") state::options.debug = true;
  if (line == "-NOCOL") state::options.noCol = true;
  if (line == "-NOREPEAT") state::options.noRepeat = true;
}

// A reader killed during a save leaves its temporary file behind, and
// enough of them fill a small disk. Those of this scenario's files, in the
// scenario directory and in the current one (where the saves of read-only
// media go), are removed unless a running reader holds them.
void removeStaleTemporaries() {
  std::vector<std::string> files;
  for (std::string_view extension : {".K01", ".K02", ".K03", ".K04", ".KT$"}) {
    files.emplace_back(state::scenarioPath(state::session, extension).view());
    files.emplace_back(state::scenarioName.view());
    files.back().append(extension);
  }
  files.emplace_back(kWriteTestFile);
  platform::removeStaleTemporaries(files);
}

}  // namespace

state::Path splitDirectory(std::string_view path) {
  path = bounded(path);
  state::Path directory;
  directory.assign(path.substr(0, directoryLength(path, '\\')));
  return directory;
}

state::Path splitName(std::string_view path) {
  path = bounded(path);
  state::Path name;
  name.assign(path.substr(directoryLength(path, '\\')));
  return name;
}

namespace {

// Argument 1 as the name of the story file: its directory and base name.
void splitStoryArgument(std::string_view argument) {
  state::scenarioDirectory = splitDirectory(argument);
  state::Path name = splitName(argument);
  // On this host "/" separates directories as well. Moving what precedes the
  // last "/" of the name into the directory keeps "./STORY.KTB" and
  // "dir.x/STORY" from being cut at a dot of the directory, and lets user
  // files that fall back to the current directory really land there.
  std::size_t slash = directoryLength(name.view(), '/');
  state::scenarioDirectory.append(name.view().substr(0, slash));
  state::scenarioName.assign(name.view().substr(slash));
  std::size_t dot = state::scenarioName.view().find('.');
  if (dot != std::string_view::npos) {
    state::scenarioName.assign(state::scenarioName.view().substr(0, dot));
  }
}

}  // namespace

void startUp(int argc, const char* const* argv) {
  state::storyOpen = false;
  // The switches are false until read, so a usage stop still resets the
  // colour even when -NOCOL was given.
  state::options = state::Options{};

  std::string_view argument = argc > 1 ? bounded(argv[1]) : std::string_view();
  // After an archive may come the name of the book in it; a switch is no name.
  int firstSwitch = 2;
  if (namesArchive(argument)) {
    std::string_view book = argc > 2 && argv[2][0] != '-' ? argv[2] : "";
    if (!book.empty()) firstSwitch = 3;
    openArchivedBook(argument, book);
  } else {
    splitStoryArgument(argument);
  }

  bool storyExists =
      !argument.empty() && platform::fileExists(state::scenarioPath(state::session, ".KTB").view());
  if (!storyExists && (argument == "--help" || argument == "--version")) {
    platform::writeOutput(*state::session.host, argument == "--help" ? kHelpText : kVersionText);
    platform::endProcess(*state::session.host, 0);
  }
  if (!storyExists) {
    console::writeLine(state::session, kUsageLine);
    console::exitProgram(state::session, 255);
  }

  for (int i = firstSwitch; i < argc; ++i) readSwitch(argv[i]);
  removeStaleTemporaries();
}

}  // namespace program
