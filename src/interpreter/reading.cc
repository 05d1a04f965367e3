#include "interpreter/reading.h"

#include "scenario/label_index.h"
#include "scenario/story_file.h"
#include "state/reader_state.h"

namespace interpreter {

void beginReading(scenario::Story& story) {
  state::resetState(story);
  scenario::resetStory(story);
}

}  // namespace interpreter
