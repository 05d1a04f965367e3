// Publishing to the web: the built page copied, the gamebook packed beside it.
#include "authoring/web_publish.h"

#include <filesystem>
#include <system_error>

#include "authoring/packed_files.h"

namespace authoring {
namespace fs = std::filesystem;

namespace {

bool holdsPage(const fs::path& directory) {
  std::error_code error;
  return fs::is_regular_file(directory / "index.html", error) &&
         fs::is_regular_file(directory / "zodedu.wasm", error);
}

bool copyPage(const fs::path& from, const fs::path& to, std::string* message) {
  std::error_code error;
  if (fs::equivalent(from, to, error)) return true;
  for (const fs::directory_entry& entry : fs::directory_iterator(from, error)) {
    // The page's own files only; its book/ is the one being replaced.
    if (!entry.is_regular_file()) continue;
    fs::copy_file(entry.path(), to / entry.path().filename(), fs::copy_options::overwrite_existing,
                  error);
    if (error) {
      *message = "cannot copy " + entry.path().string() + ": " + error.message();
      return false;
    }
  }
  if (error) {
    *message = "cannot read the page in " + from.string() + ": " + error.message();
    return false;
  }
  return true;
}

// The list of the book's files, for the page. Names are ASCII capitals and
// digits from the source's name, so they need no escaping beyond quotes.
std::string manifest(const std::string& name) {
  std::string json = "{\"name\": \"" + name + "\", \"files\": [";
  const char* extensions[] = {".KTB", ".KTJ", ".K01", ".K02", ".K03", ".K04"};
  for (const char* extension : extensions) {
    if (extension != extensions[0]) json += ", ";
    json += "\"" + name + extension + "\"";
  }
  return json + "]}\n";
}

}  // namespace

std::string findBuiltPage() {
  std::error_code error;
  fs::path program = fs::read_symlink("/proc/self/exe", error);
  if (error) return std::string();
  for (const fs::path& candidate :
       {program.parent_path() / "web", program.parent_path() / ".." / "share" / "zodedu" / "web"}) {
    if (holdsPage(candidate)) return candidate.lexically_normal().string();
  }
  return std::string();
}

bool publishWeb(const PackedScenario& packed, const std::string& name,
                const std::string& pageDirectory, const std::string& outDirectory,
                std::string* message) {
  if (!holdsPage(pageDirectory)) {
    *message = "no built page in " + pageDirectory + " (./web.sh --build makes one)";
    return false;
  }
  for (char c : name) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!plain) {
      *message = "a published gamebook's name takes A-Z, 0-9, _ and -: " + name;
      return false;
    }
  }
  std::error_code error;
  fs::path out(outDirectory);
  fs::create_directories(out, error);
  if (error || !copyPage(pageDirectory, out, message)) {
    if (error) *message = "cannot make " + outDirectory + ": " + error.message();
    return false;
  }
  fs::path book = out / "book";
  fs::remove_all(book, error);
  if (error) {
    *message = "cannot replace " + book.string() + ": " + error.message();
    return false;
  }
  if (!writePacked((book / name).string(), packed, message)) return false;
  if (!writeWholeFile((book / "book.json").string(), manifest(name))) {
    *message = "cannot write " + (book / "book.json").string();
    return false;
  }
  return true;
}

}  // namespace authoring
