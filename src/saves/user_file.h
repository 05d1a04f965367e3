// User files (.K01 to .K04 and the temporary save .KT$): the 51-line text
// form of a saved ReaderState, read and written here, and the fresh file made
// from the scenario's defaults block. Owns no globals.
#pragma once

#include <string_view>

namespace saves {

// Loads the reader state from saveDirectory + scenarioName + slotExtension.
// A missing or unreadable file reads as an empty one.
void readUserFile();
// Writes the reader state to `path`, replacing the file atomically. When the
// file cannot be written whole, the old one stays as it was, the message
// "ユーザーデータ書込み不能" is written and the process ends with 255.
void writeUserFile(std::string_view path);
// When a story is open: closes it, saves to the slot in use, clears
// storyOpen. Otherwise does nothing.
void saveAndCloseStory();
// Asks, and when confirmed replaces the slot named by slotExtension by a
// fresh user file.
void initializeSlot();
// The confirmed part of initializeSlot: loads the index, reads the defaults
// block into the parameters and title, and writes the fresh file for
// slotExtension. Also used to create a slot file that is missing.
void writeFreshUserFile();

}  // namespace saves
