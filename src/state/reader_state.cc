#include "state/reader_state.h"

namespace state {

Session session;

Path scenarioPath(const Session& session, std::string_view extension) {
  Path path;
  path.assign(session.scenarioDirectory);
  path.append(session.scenarioName);
  path.append(extension);
  return path;
}

Path userFilePath(const Session& session, std::string_view extension) {
  Path path;
  path.assign(session.saveDirectory);
  path.append(session.scenarioName);
  path.append(extension);
  return path;
}

void resetState() { session = Session{}; }

}  // namespace state
