#include "authoring/messages.h"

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

void useUserLanguage(const char*) {}

const char* tr(const char* english) { return english; }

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
// else where the installation put them.
std::string catalogueDirectory() {
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) {
    std::filesystem::path beside = self.parent_path() / "locale";
    if (std::filesystem::is_directory(beside, error)) return beside.string();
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
