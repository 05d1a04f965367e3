#include "authoring/messages.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

#if !defined(__EMSCRIPTEN__)
#include <libintl.h>
#include <unistd.h>

#include <clocale>
#include <filesystem>
#endif

namespace authoring {

namespace {

constexpr const char* kDomain = "zodedu";

}  // namespace

#if defined(__EMSCRIPTEN__)

namespace {

// The catalogue in use: a .mo file's bytes, or null for English.
const EmbeddedCatalogue* current = nullptr;

std::uint32_t wordAt(const EmbeddedCatalogue& catalogue, std::uint32_t at, bool swapped) {
  if (static_cast<std::size_t>(at) + 4 > catalogue.size) return 0;
  const unsigned char* b = catalogue.bytes + at;
  return swapped ? (std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 |
                    std::uint32_t{b[2]} << 8 | b[3])
                 : (std::uint32_t{b[3]} << 24 | std::uint32_t{b[2]} << 16 |
                    std::uint32_t{b[1]} << 8 | b[0]);
}

// A string of the catalogue's table at `table`, entry `i` (a length and an
// offset); null when it lies outside the catalogue.
const char* stringAt(const EmbeddedCatalogue& catalogue, std::uint32_t table, std::uint32_t i,
                     bool swapped) {
  const std::uint32_t length = wordAt(catalogue, table + 8 * i, swapped);
  const std::uint32_t offset = wordAt(catalogue, table + 8 * i + 4, swapped);
  if (static_cast<std::size_t>(offset) + length >= catalogue.size) return nullptr;
  return reinterpret_cast<const char*>(catalogue.bytes + offset);
}

}  // namespace

void useUserLanguage(const char*) {}

void useLanguage(const char* language) {
  current = nullptr;
  std::string_view wanted(language == nullptr ? "" : language);
  for (const EmbeddedCatalogue* c = kEmbeddedCatalogues; c->language != nullptr; ++c) {
    if (wanted.substr(0, 2) == c->language) current = c;
  }
}

// The original strings of a .mo file are sorted, so a binary search finds
// a message.
const char* tr(const char* english) {
  if (current == nullptr || current->size < 20) return english;
  const std::uint32_t magic = wordAt(*current, 0, false);
  const bool swapped = magic == 0xde120495;
  if (!swapped && magic != 0x950412de) return english;
  const std::uint32_t count = wordAt(*current, 8, swapped);
  const std::uint32_t originals = wordAt(*current, 12, swapped);
  const std::uint32_t translations = wordAt(*current, 16, swapped);
  std::uint32_t low = 0, high = count;
  const std::string_view key(english);
  while (low < high) {
    const std::uint32_t middle = low + (high - low) / 2;
    const char* original = stringAt(*current, originals, middle, swapped);
    if (original == nullptr) return english;
    const int order = std::string_view(original).compare(key);
    if (order == 0) {
      const char* translation = stringAt(*current, translations, middle, swapped);
      return translation == nullptr || *translation == '\0' ? english : translation;
    }
    if (order < 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return english;
}

#else

namespace {

// The first of the variables that names the locale of messages, as
// setlocale reads them.
std::string messagesLocale() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return "";
}

// The catalogues beside the program (a build tree holds them in locale/),
// or in share/locale of the prefix the program lies in (an installation
// moved elsewhere, an unpacked tarball), else where the installation put
// them.
// Whether `directory` holds a catalogue of this domain in any language.
bool holdsCatalogue(const std::filesystem::path& directory) {
  std::error_code error;
  for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end;
       it.increment(error)) {
    if (std::filesystem::exists(it->path() / "LC_MESSAGES" / (std::string(kDomain) + ".mo"),
                                error)) {
      return true;
    }
  }
  return false;
}

std::string catalogueDirectory() {
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) {
    for (const std::filesystem::path& candidate :
         {self.parent_path() / "locale", self.parent_path().parent_path() / "share" / "locale"}) {
      if (holdsCatalogue(candidate)) return candidate.string();
    }
  }
  return ZODEDU_LOCALE_DIR;
}

}  // namespace

void useUserLanguage(const char*) {
  // Only the messages follow the locale: the tools' bytes are code page 932
  // and UTF-8 whatever it says, and numbers are written as the formats need.
  if (std::setlocale(LC_MESSAGES, "") == nullptr) {
    // The locale is not generated here. Its language can still be had:
    // gettext takes LANGUAGE under any locale but "C", and C.UTF-8 is
    // built into the C library.
    std::string wanted = messagesLocale();
    std::setlocale(LC_MESSAGES, "C.UTF-8");
    std::string language = wanted.substr(0, wanted.find_first_of(".@"));
    const char* list = std::getenv("LANGUAGE");
    if ((list == nullptr || *list == '\0') && !language.empty() && language != "C" &&
        language != "POSIX") {
      setenv("LANGUAGE", language.c_str(), 1);
    }
  }
  bindtextdomain(kDomain, catalogueDirectory().c_str());
  // The tools write UTF-8 whatever the locale's own character set.
  bind_textdomain_codeset(kDomain, "UTF-8");
  textdomain(kDomain);
}

const char* tr(const char* english) { return dgettext(kDomain, english); }

#endif

std::string trf(const char* english, const std::vector<std::string>& args) {
  std::string_view format = tr(english);
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%' || i + 1 == format.size()) {
      out.push_back(format[i]);
      continue;
    }
    if (format[i + 1] == '%') {
      out.push_back('%');
      ++i;
      continue;
    }
    std::size_t at = i + 1;
    std::size_t number = 0;
    while (at < format.size() && format[at] >= '0' && format[at] <= '9') {
      number = number * 10 + static_cast<std::size_t>(format[at] - '0');
      ++at;
    }
    const bool numbered = number > 0 && at < format.size() && format[at] == '$';
    if (numbered) {
      ++at;
    } else {
      at = i + 1;
    }
    if (at < format.size() && format[at] == 's') {
      const std::size_t index = numbered ? number - 1 : next++;
      if (index < args.size()) out += args[index];
      i = at;
      continue;
    }
    out.push_back(format[i]);
  }
  return out;
}

}  // namespace authoring
