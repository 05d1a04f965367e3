/*
 * Prepares a session step by step and then hands it to runScene; a fresh slot needs its flags,
 * colours and first scene set before startReading.
 */
#include "interpreter/reading.h"

#include <string>

#include "console/console.h"
#include "scenario/label_index.h"
#include "scenario/story_file.h"
#include "state/reader_state.h"

namespace interpreter {

void beginReading(scenario::Story& story) {
  state::resetState(story);
  scenario::resetStory(story);
}

void markReadingStart(state::ReaderState& reader) {
  reader.flags[0] = true;
  reader.auxColour = state::kDefaultColour;
  reader.textColour = state::kDefaultColour;
}

void startAtFirstScene(state::Session& session) {
  const scenario::IndexEntry& start = session.story->index.entries[0];
  // Label and offset come from the same entry because runScene uses the label's scene only when
  // its offset equals currentOffset.
  session.reader.currentLabel = start.labelText();
  session.reader.currentOffset = start.offset;
}

SceneOutcome startReading(state::Session& session, RunObserver* observer) {
  std::string line("TITLE : ");
  line.append(session.reader.title.view());
  console::writeLine(session, line);
  console::setAuxColour(session, session.reader.auxColour);
  console::setColour(session, session.reader.textColour);
  // A negative offset still gets the banner, but runScene then returns kStop before reading a
  // line.
  return runScene(session, session.reader.currentOffset, observer);
}

}  // namespace interpreter
