// Fuzzes readUserFile and the slot list on arbitrary bytes as a user file.
// Whatever the file holds, what the reader took from it must survive its own
// save: writing the state and reading that file back gives the same state.
//
// Input: the bytes of the user file.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "authoring/ktb_writer.h"
#include "harness.h"
#include "program/slot_menu.h"
#include "saves/user_file.h"
#include "scenario/label_index.h"
#include "state/reader_state.h"

namespace {

// An index with the labels a user file names most often, so that the
// position and the resume marker are looked up for real.
std::string smallIndex() {
  return authoring::encodeIndexRecord("START", 0) + authoring::encodeIndexRecord("KTBALTER", 40) +
         authoring::encodeIndexRecord("KTBVER", 10112);
}

// The fields a user file carries.
bool sameSavedState(const state::ReaderState& a, const state::ReaderState& b) {
  for (int k = 0; k < state::kParameterCount; ++k) {
    if (!(a.parameters[k].name == b.parameters[k].name) ||
        !(a.parameters[k].value == b.parameters[k].value)) {
      return false;
    }
  }
  for (int flag = 1; flag < state::kFlagCount; ++flag) {
    if (a.flags[flag] != b.flags[flag]) return false;
  }
  return a.title == b.title && a.currentLabel == b.currentLabel &&
         a.currentOffset == b.currentOffset && a.letters == b.letters &&
         a.auxColour == b.auxColour && a.textColour == b.textColour;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::writeScratchFile("STORY.K01", std::string_view(reinterpret_cast<const char*>(data), size));
  fuzz::writeScratchFile("STORY.KTJ", smallIndex());
  fuzz::removeScratchFile("STORY.K02");
  fuzz::resetReader();
  fuzz::setKeys("");

  int code = fuzz::runReader([] {
    if (!program::showSlotList()) return false;
    if (!scenario::loadIndex(fuzz::story().index, state::session) ||
        !saves::readUserFile(state::session, state::userFilePath(state::session, ".K01").view())) {
      std::abort();
    }
    const state::ReaderState loaded = state::reader;
    bool expectResume =
        loaded.currentOffset != scenario::findLabel(fuzz::story().index, "KTBALTER");

    if (!saves::writeUserFile(state::session, state::userFilePath(state::session, ".K02").view())) {
      std::abort();
    }
    state::reader = state::ReaderState{};
    if (!saves::readUserFile(state::session, state::userFilePath(state::session, ".K02").view())) {
      std::abort();
    }
    if (!sameSavedState(loaded, state::reader) || state::reader.resumePending != expectResume) {
      std::abort();
    }
    return true;
  });
  // Nothing here may stop the program: reading tolerates any bytes, and
  // the scratch directory takes the save.
  if (code != -1) std::abort();
  fuzz::resetReader();
  return 0;
}
