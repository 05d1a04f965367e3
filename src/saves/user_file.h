// User files (.K01 to .K04 and the temporary save .KT$): the 51-line text
// form of a saved ReaderState, read and written here, and the fresh file made
// from the scenario's defaults block. Owns no globals; works on the
// session it is given.
#pragma once

#include <string_view>

#include "state/reader_state.h"

namespace saves {

// The extension of the temporary save, beside the slots' ".K01" to ".K04".
constexpr std::string_view kTemporarySaveExtension = ".KT$";

// Every function here that can meet an error stop records it in the
// session (console::stopReading) and returns false, having written nothing
// more.

// Loads the session's reader state from the user file at `path`. A missing
// file reads as an empty one; one that is there but cannot be read is an
// error stop.
bool readUserFile(state::Session& session, std::string_view path);
// Finds the position read from a user file again, by its label, in the
// index loaded since.
void findPlaceAgain(state::Session& session);
// Stops the reading, before anything is written, when the user file at
// `path` cannot be read or its position names no scene of the loaded index:
// what reading it and showing its scene would stop on anyway, found before
// a save that the stop would make pointless.
bool resumableOrStop(state::Session& session, std::string_view path);
// Stops the reading, before anything is written, when the user file at
// `path` is a symbolic link that a save must not go through: one that leads
// nowhere or to anything but a regular file of the user's own that already
// reads as a user file. A gamebook folder can carry links, and a save
// through one would otherwise create or replace any file the user may
// write. The message names the link.
bool safeToReplaceOrStop(state::Session& session, std::string_view path);
// Writes the session's reader state to `path`, replacing the file
// atomically. When the file cannot be written whole, the old one stays as
// it was and the stop is "ユーザーデータ書込み不能"; a link in its place that
// a save must not go through stops it as safeToReplaceOrStop does.
bool writeUserFile(state::Session& session, std::string_view path);
// What the reader says of a user file that another reading holds, before
// the file's name.
constexpr std::string_view kInUseByAnotherReader = "The user file is in use by another reader: ";
// writeUserFile for the temporary save this reading has claimed: false,
// with nothing written, when it was missing at the claim and another reader
// has made it since and holds it (no stop then), or on a stop. A slot
// claimed so stops the reading instead, with kInUseByAnotherReader.
bool writeTemporarySave(state::Session& session, std::string_view path);
// When a story is open: closes it, saves to the slot in use, clears
// storyOpen. Otherwise does nothing.
bool saveAndCloseStory(state::Session& session);
// Asks, and when confirmed replaces the slot file at `path` by a fresh user
// file. The slot's digit in the question is the last byte of the path.
bool initializeSlot(state::Session& session, std::string_view path);
// The confirmed part of initializeSlot: loads the index, reads the defaults
// block into the parameters and title, and writes the fresh file to `path`.
// Also used to create a slot file that is missing.
bool writeFreshUserFile(state::Session& session, std::string_view path);

}  // namespace saves
