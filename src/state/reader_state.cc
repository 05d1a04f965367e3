/*
 * Holds the process's session, resets it and builds file paths from its fields.
 */
#include "state/reader_state.h"

namespace state {

Session session;

Path scenarioPath(const Session& of, std::string_view extension) {
  Path path;
  path.assign(of.scenarioDirectory);
  path.append(of.scenarioName);
  // A path over kMaxPathBytes loses the end of its extension first.
  path.append(extension);
  return path;
}

Path userFilePath(const Session& of, std::string_view extension) {
  Path path;
  path.assign(of.saveDirectory);
  path.append(of.scenarioName);
  path.append(extension);
  return path;
}

void resetState(scenario::Story& story) {
  // Clears the command-line fields too, so they must be set after this.
  session = Session{};
  session.story = &story;
}

}  // namespace state
