// The clean-up of what a killed reader or pack left: temporary files and
// probes that no running process holds.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <vector>

#include "platform/files.h"
#include "platform/files_posix.h"

namespace platform {

namespace {

// The name a temporary file beside `name` gets: "." + name + ".XXXXXX".
bool isTemporaryOf(std::string_view entry, std::string_view name) {
  constexpr std::size_t kUnique = 6;
  if (entry.size() != name.size() + 2 + kUnique || entry[0] != '.') return false;
  if (entry[1 + name.size()] != '.') return false;
  return sameDosName(entry.substr(1, name.size()), name);
}

bool isProbe(std::string_view entry) {
  return entry.size() == kProbePrefix.size() + 6 &&
         entry.substr(0, kProbePrefix.size()) == kProbePrefix;
}

// Removes the file at `path` unless a running reader holds its lock.
void removeIfUnheld(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return;
  struct stat info;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
      stillThere(fd, path)) {
    ::unlink(path.c_str());
  }
  ::close(fd);
}

// A name of a file still to be saved, as removeStaleTemporaries looks for it
// in a directory: `follow` is false for a name that a link led to, which is
// the file itself.
struct SavedName {
  std::string name;
  bool follow = true;
};

bool isLinkEntry(const std::string& path, unsigned char type) {
  if (type != DT_UNKNOWN) return type == DT_LNK;
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// Removes the unheld temporaries of `names` in `directory` and its unheld
// probes, with one read of the directory: the listing tells which entry
// each name stands for (as resolvePath would pick it) and which of them are
// links. A link's temporaries lie beside the file it names, so its target
// goes to `elsewhere`, or joins the names here when it lies here.
void removeStaleIn(const std::string& directory, const std::vector<SavedName>& names,
                   std::map<std::string, std::vector<SavedName>>* elsewhere) {
  DIR* dir = ::opendir(directory.empty() ? "." : directory.c_str());
  if (dir == nullptr) return;
  struct Entry {
    std::string name;
    unsigned char type = DT_UNKNOWN;
    bool exact = false;
  };
  std::vector<Entry> chosen(names.size());
  // Every temporary file and probe starts with a dot.
  std::vector<std::string> dotted;
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view candidate(entry->d_name);
    if (candidate == "." || candidate == "..") continue;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (chosen[i].exact || !sameDosName(candidate, names[i].name)) continue;
      const bool exact = candidate == names[i].name;
      if (exact || chosen[i].name.empty())
        chosen[i] = {std::string(candidate), entry->d_type, exact};
    }
    if (candidate[0] == '.') dotted.emplace_back(candidate);
  }
  ::closedir(dir);

  std::vector<std::string> here;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const Entry& entry = chosen[i];
    if (entry.name.empty() || !names[i].follow ||
        !isLinkEntry(directory + entry.name, entry.type)) {
      here.push_back(entry.name.empty() ? names[i].name : entry.name);
      continue;
    }
    // No save goes through a link that leads nowhere or to anything but a
    // file of one's own, so nothing beside what it names is a file of ours.
    if (linkKindAt(directory + entry.name) == LinkKind::kRefused) continue;
    std::string targetDirectory, targetName;
    splitHostPath(followLinks(directory + entry.name), &targetDirectory, &targetName);
    if (targetName.empty()) continue;
    if (targetDirectory == directory) {
      here.push_back(targetName);
    } else {
      (*elsewhere)[targetDirectory].push_back({targetName, false});
    }
  }
  if (here.empty()) return;
  for (const std::string& entry : dotted) {
    bool ofOurs = isProbe(entry) ||
                  std::any_of(here.begin(), here.end(),
                              [&](const std::string& name) { return isTemporaryOf(entry, name); });
    if (ofOurs) removeIfUnheld(directory + entry);
  }
}

}  // namespace

void removeStaleTemporaries(const std::vector<std::string>& dosPaths) {
  // Most of the files share a directory or two, so names are grouped by
  // directory and each directory is read once: its listing resolves the
  // names without a look at each of them.
  std::map<std::string, std::vector<SavedName>> namesByDirectory;
  std::map<std::string, std::string, std::less<>> hostDirectories;
  for (const std::string& dosPath : dosPaths) {
    std::size_t cut = dosPath.find_last_of("\\/");
    std::string_view dosDirectory = cut == std::string::npos
                                        ? std::string_view()
                                        : std::string_view(dosPath).substr(0, cut + 1);
    std::string name = cut == std::string::npos ? dosPath : dosPath.substr(cut + 1);
    if (name.empty()) continue;
    auto host = hostDirectories.find(dosDirectory);
    if (host == hostDirectories.end()) {
      std::string resolved = dosDirectory.empty() ? std::string() : resolvePath(dosDirectory);
      host = hostDirectories.emplace(std::string(dosDirectory), resolved).first;
    }
    std::vector<SavedName>& names = namesByDirectory[host->second];
    if (std::none_of(names.begin(), names.end(),
                     [&](const SavedName& known) { return known.name == name; })) {
      names.push_back({name, true});
    }
  }
  // Links may add names in directories of their own, read in turn.
  while (!namesByDirectory.empty()) {
    auto next = namesByDirectory.begin();
    const std::string directory = next->first;
    const std::vector<SavedName> names = std::move(next->second);
    namesByDirectory.erase(next);
    removeStaleIn(directory, names, &namesByDirectory);
  }
}

}  // namespace platform
