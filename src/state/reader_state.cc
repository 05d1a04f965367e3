#include "state/reader_state.h"

namespace state {

Session session;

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

void resetState() { session = Session{}; }

}  // namespace state
