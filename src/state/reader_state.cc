#include "state/reader_state.h"

namespace state {

ReaderState reader;
bool storyOpen = false;
std::array<bool, kSlotCount> slotUnused{};
Extension slotExtension;
Path saveDirectory;
Path scenarioDirectory;
Path scenarioName;
Options options;

Path scenarioPath(std::string_view extension) {
  Path path;
  path.assign(scenarioDirectory);
  path.append(scenarioName);
  path.append(extension);
  return path;
}

Path userFilePath(std::string_view extension) {
  Path path;
  path.assign(saveDirectory);
  path.append(scenarioName);
  path.append(extension);
  return path;
}

void resetState() {
  reader = ReaderState{};
  storyOpen = false;
  slotUnused = {};
  slotExtension.clear();
  saveDirectory.clear();
  scenarioDirectory.clear();
  scenarioName.clear();
  options = Options{};
}

}  // namespace state
