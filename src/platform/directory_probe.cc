/*
 * Tells whether a directory is writable by creating a uniquely named file there and removing it.
 */
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "platform/files.h"

namespace platform {

bool directoryWritable(std::string_view dosDirectory) {
  std::string directory = dosDirectory.empty() ? std::string(".") : resolvePath(dosDirectory);
  if (directory.empty()) directory = ".";
  std::string probe = directory;
  probe.append("/.zodedu-probe-XXXXXX");
  // mkstemp overwrites the X's in place, so unlink below gets the real name.
  int fd = mkstemp(probe.data());
  if (fd < 0) return false;
  close(fd);
  unlink(probe.c_str());
  return true;
}

}  // namespace platform
