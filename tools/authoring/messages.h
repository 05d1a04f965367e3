// The tools' messages in the user's language: English as written in the
// code, or a translation from the "zodedu" gettext catalogue of the
// language the user's locale names. Owns no globals of its own; the
// language chosen is the C library's locale and gettext's domain.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Marks a message for the catalogue where it is defined and translated
// later, where it is shown.
#define N_(english) english

namespace authoring {

// Chooses the language of the messages from the user's locale (LC_ALL,
// LC_MESSAGES, LANG, and LANGUAGE's list), as gettext programs do. A
// locale the machine has not generated still chooses its language: the
// messages then come out in UTF-8 under the built-in C.UTF-8 locale. The
// catalogues are looked for beside the program first (a build tree), then
// where they are installed. Call once, before any message.
void useUserLanguage(const char* program);

#if defined(__EMSCRIPTEN__)
// A compiled catalogue (a gettext .mo file) held in the module, for a host
// without files of its own; kEmbeddedCatalogues ends with a null language.
struct EmbeddedCatalogue {
  const char* language;
  const unsigned char* bytes;
  std::size_t size;
};
extern const EmbeddedCatalogue kEmbeddedCatalogues[];
// The messages in `language` ("ja", "en-US", ...: its first two letters
// count) when a catalogue of it is held, else in English.
void useLanguage(const char* language);
#endif

// The message in the user's language; the English text when the catalogue
// has none.
const char* tr(const char* english);

// tr(english) with each "%s" replaced by the next of `args`, or "%N$s" by
// the Nth, so that a translation can put them in its own order; "%%" is
// "%".
std::string trf(const char* english, const std::vector<std::string>& args);

}  // namespace authoring
