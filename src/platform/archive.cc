// Books from LZH and ZIP archives through libarchive, and their identity
// through nettle.
#include "platform/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <dlfcn.h>
#include <locale.h>
#include <nettle/sha2.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <system_error>

#include "platform/encoding.h"
#include "platform/shift_jis.h"

namespace platform {
namespace {

// The total a whole archive may unpack to, over all the members read.
constexpr std::int64_t kMaxUnpackedBytes = 4 * kMaxMemberBytes;

// libarchive is loaded the first time an archive is read, not linked: it
// brings a dozen libraries of its own (XML, ICU, the C++ runtime), whose
// loading would lengthen every start of the reader by a third.
constexpr const char* kLibarchive = "libarchive.so.13";
// clang-format off
#define ZODEDU_LIBARCHIVE_FUNCTIONS(X) \
  X(archive_read_new) \
  X(archive_read_free) \
  X(archive_error_string) \
  X(archive_read_support_format_lha) \
  X(archive_read_support_format_zip) \
  X(archive_read_set_options) \
  X(archive_read_open_filename) \
  X(archive_read_next_header) \
  X(archive_read_data) \
  X(archive_filter_bytes) \
  X(archive_entry_pathname_utf8) \
  X(archive_entry_filetype) \
  X(archive_entry_size_is_set) \
  X(archive_entry_size)
// clang-format on

struct Libarchive {
  bool loaded = false;
#define ZODEDU_DECLARE(name) decltype(&::name) name = nullptr;
  ZODEDU_LIBARCHIVE_FUNCTIONS(ZODEDU_DECLARE)
#undef ZODEDU_DECLARE
};
Libarchive lib;

bool loadLibarchive(std::string* problem) {
  if (lib.loaded) return true;
  void* handle = dlopen(kLibarchive, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    *problem = std::string("cannot be read without ") + kLibarchive + " (libarchive13)";
    return false;
  }
  bool found = true;
#define ZODEDU_BIND(name)                                               \
  lib.name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name)); \
  found = found && lib.name != nullptr;
  ZODEDU_LIBARCHIVE_FUNCTIONS(ZODEDU_BIND)
#undef ZODEDU_BIND
  if (!found) {
    dlclose(handle);
    lib = Libarchive{};
    *problem = std::string("cannot be read: ") + kLibarchive + " lacks a function it should have";
    return false;
  }
  lib.loaded = true;
  return true;
}

bool endsWithNoCase(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  text.remove_prefix(text.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    if (toUpperAscii(static_cast<unsigned char>(text[i])) != suffix[i]) return false;
  }
  return true;
}

// libarchive converts the names from the header's code page to the
// locale's; under UTF-8 every code page 932 name converts, and one that
// does not is no Shift-JIS. The locale is the calling thread's only, for
// as long as the archive is read.
class Utf8Locale {
 public:
  Utf8Locale() : locale_(newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0))) {
    if (locale_ != static_cast<locale_t>(0)) previous_ = uselocale(locale_);
  }
  ~Utf8Locale() {
    if (locale_ == static_cast<locale_t>(0)) return;
    uselocale(previous_);
    freelocale(locale_);
  }
  Utf8Locale(const Utf8Locale&) = delete;
  Utf8Locale& operator=(const Utf8Locale&) = delete;

 private:
  locale_t locale_;
  locale_t previous_ = static_cast<locale_t>(0);
};

// Made only once libarchive is loaded.
struct Reader {
  archive* handle = lib.archive_read_new();
  ~Reader() { lib.archive_read_free(handle); }
  std::string said() const {
    const char* text = lib.archive_error_string(handle);
    return text != nullptr ? text : "no reason given";
  }
};

// A member's path split at "/" and "\" (the UTF-8 form, where neither can
// be half of another character). False when it starts at the root or a
// drive, or goes up with "..".
bool splitMemberPath(std::string_view path, std::vector<std::string_view>* parts) {
  if (!path.empty() && (path.front() == '/' || path.front() == '\\')) return false;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/' && path[i] != '\\') continue;
    std::string_view part = path.substr(start, i - start);
    start = i + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return false;
    if (parts->empty() && part.size() >= 2 && part[1] == ':') return false;
    parts->push_back(part);
  }
  return true;
}

// Which file of a book a member is: 0 the story, 1 the index, 2..5 the user
// files; -1 for any other member.
int bookFileKind(std::string_view name) {
  static constexpr std::string_view kExtensions[] = {".KTB", ".KTJ", ".K01",
                                                     ".K02", ".K03", ".K04"};
  for (int kind = 0; kind < 6; ++kind) {
    if (endsWithNoCase(name, kExtensions[kind])) return kind;
  }
  return -1;
}

struct Member {
  std::string folder;
  std::string name;
  int kind = -1;
  std::string bytes;
};

// Unpacks the member whose header was just read, within the bounds.
bool readMember(Reader& reader, archive_entry* entry, std::int64_t* unpackedTotal,
                std::string* bytes, std::string* problem) {
  if (lib.archive_entry_size_is_set(entry) && lib.archive_entry_size(entry) > kMaxMemberBytes) {
    *problem = "a member is larger than " + std::to_string(kMaxMemberBytes >> 20) + " MiB";
    return false;
  }
  std::int64_t packedStart = lib.archive_filter_bytes(reader.handle, -1);
  char buffer[64 * 1024];
  for (;;) {
    la_ssize_t got = lib.archive_read_data(reader.handle, buffer, sizeof buffer);
    if (got == 0) return true;
    if (got < 0) {
      *problem = "damaged or cut short (" + reader.said() + ")";
      return false;
    }
    bytes->append(buffer, static_cast<std::size_t>(got));
    *unpackedTotal += got;
    auto size = static_cast<std::int64_t>(bytes->size());
    std::int64_t packed = lib.archive_filter_bytes(reader.handle, -1) - packedStart;
    if (size > kMaxMemberBytes || *unpackedTotal > kMaxUnpackedBytes) {
      *problem = "a member is larger than " + std::to_string(kMaxMemberBytes >> 20) + " MiB";
      return false;
    }
    if (size > kExpansionFreeBytes && size > kMaxExpansion * std::max<std::int64_t>(packed, 1)) {
      *problem = "a member unpacks to more than " + std::to_string(kMaxExpansion) +
                 " times its packed size";
      return false;
    }
  }
}

// The members that are files of a book, in archive order.
bool readMembers(const std::string& path, std::vector<Member>* members, std::string* problem) {
  if (!loadLibarchive(problem)) return false;
  Utf8Locale utf8;
  Reader reader;
  lib.archive_read_support_format_lha(reader.handle);
  lib.archive_read_support_format_zip(reader.handle);
  // A ZIP member whose header says UTF-8 is read as UTF-8 whatever this says.
  if (lib.archive_read_set_options(reader.handle, "lha:hdrcharset=CP932,zip:hdrcharset=CP932") <
      ARCHIVE_OK) {
    *problem = "cannot read names in code page 932 (" + reader.said() + ")";
    return false;
  }
  if (lib.archive_read_open_filename(reader.handle, path.c_str(), 64 * 1024) != ARCHIVE_OK) {
    *problem = "cannot be read as an LZH or ZIP archive (" + reader.said() + ")";
    return false;
  }
  std::int64_t unpackedTotal = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    int result = lib.archive_read_next_header(reader.handle, &entry);
    if (result == ARCHIVE_EOF) return true;
    const char* utf8Path =
        result >= ARCHIVE_WARN ? lib.archive_entry_pathname_utf8(entry) : nullptr;
    if (result == ARCHIVE_WARN && (utf8Path == nullptr || *utf8Path == '\0')) {
      *problem = "a member's name is not in code page 932";
      return false;
    }
    if (result != ARCHIVE_OK) {
      *problem = "damaged or cut short (" + reader.said() + ")";
      return false;
    }
    std::vector<std::string_view> parts;
    if (utf8Path == nullptr || !splitMemberPath(utf8Path, &parts)) {
      *problem = "a member's path leads out of the archive";
      return false;
    }
    if (lib.archive_entry_filetype(entry) != AE_IFREG || parts.empty()) continue;
    Member member;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      std::string cp932;
      if (!utf8ToCp932(parts[i], &cp932)) {
        *problem = "a member's name is not in code page 932";
        return false;
      }
      if (i + 1 < parts.size()) {
        member.folder += cp932 + "/";
      } else {
        member.name = cp932;
      }
    }
    member.kind = bookFileKind(member.name);
    // ".KTB" alone names no book: the reader's files are NAME + extension.
    if (member.kind < 0 || member.name.front() == '.') continue;
    member.name.resize(member.name.find('.'));
    if (!readMember(reader, entry, &unpackedTotal, &member.bytes, problem)) return false;
    members->push_back(std::move(member));
  }
}

}  // namespace

bool isArchiveName(std::string_view path) {
  return endsWithNoCase(path, ".LZH") || endsWithNoCase(path, ".LHA") ||
         endsWithNoCase(path, ".ZIP");
}

bool readArchive(const std::string& path, std::vector<ArchivedBook>* books, std::string* message) {
  books->clear();
  std::vector<Member> members;
  std::string problem;
  if (!readMembers(path, &members, &problem)) {
    *message = path + ": " + problem;
    return false;
  }
  // A book is the files of one folder and one name; two story files of one
  // name, even in two folders, are two books that no name can choose from.
  std::map<std::string, std::size_t> bookByName;
  for (Member& member : members) {
    if (member.kind != 0) continue;
    if (!bookByName.emplace(dosNameKey(member.name), books->size()).second) {
      *message = path + ": holds two gamebooks named " + member.name;
      books->clear();
      return false;
    }
    books->push_back(ArchivedBook{member.folder, member.name, std::move(member.bytes), {}, {}});
  }
  std::vector<bool> indexed(books->size(), false);
  for (Member& member : members) {
    auto found = bookByName.find(dosNameKey(member.name));
    if (member.kind == 0 || found == bookByName.end()) continue;
    ArchivedBook& book = (*books)[found->second];
    if (dosNameKey(member.folder) != dosNameKey(book.folder)) continue;
    if (member.kind == 1) {
      // Which of two index files of one book it was made with no name can say.
      if (indexed[found->second]) {
        *message = path + ": holds two index files for the gamebook " + book.name;
        books->clear();
        return false;
      }
      book.index = std::move(member.bytes);
      indexed[found->second] = true;
    } else {
      book.userFiles[member.kind - 2] = std::move(member.bytes);
    }
  }
  std::vector<ArchivedBook> whole;
  for (std::size_t i = 0; i < books->size(); ++i) {
    if (indexed[i]) whole.push_back(std::move((*books)[i]));
  }
  books->swap(whole);
  if (books->empty()) {
    *message = path + ": holds no gamebook (a .KTB with its .KTJ beside it)";
    return false;
  }
  return true;
}

const ArchivedBook* chooseBook(const std::vector<ArchivedBook>& books, std::string_view name,
                               std::string* message, std::vector<std::string>* listing) {
  if (name.empty()) {
    if (books.size() == 1) return &books.front();
    *message = "the archive holds several gamebooks; name one after the archive:";
    if (listing != nullptr) {
      listing->clear();
      for (const ArchivedBook& book : books) listing->push_back(book.name);
    }
    return nullptr;
  }
  if (endsWithNoCase(name, ".KTB")) name.remove_suffix(4);
  // A name typed on a UTF-8 terminal is tried in code page 932 as well.
  std::string typed = dosNameKey(name);
  std::string converted;
  if (!utf8ToCp932(name, &converted)) converted.clear();
  converted = dosNameKey(converted);
  for (const ArchivedBook& book : books) {
    std::string key = dosNameKey(book.name);
    if (key == typed || key == converted) return &book;
  }
  *message = "the archive holds no gamebook named " + std::string(name);
  return nullptr;
}

std::string bookIdentity(std::string_view story, std::string_view index) {
  sha256_ctx context;
  sha256_init(&context);
  std::uint8_t size[8];
  auto length = static_cast<std::uint64_t>(story.size());
  for (int i = 0; i < 8; ++i) size[i] = static_cast<std::uint8_t>(length >> (8 * i));
  sha256_update(&context, sizeof size, size);
  sha256_update(&context, story.size(), reinterpret_cast<const std::uint8_t*>(story.data()));
  sha256_update(&context, index.size(), reinterpret_cast<const std::uint8_t*>(index.data()));
  std::uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(&context, sizeof digest, digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (std::uint8_t byte : digest) {
    hex.push_back(kHex[byte >> 4]);
    hex.push_back(kHex[byte & 15]);
  }
  return hex;
}

std::string savesFolder(std::string_view identity) {
  std::string base;
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data != nullptr && data[0] == '/') {
    base = data;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') return "";
    base = std::string(home) + "/.local/share";
  }
  return base + "/zodedu/" + std::string(identity) + "/";
}

bool makeFolders(const std::string& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  return !error && std::filesystem::is_directory(folder, error);
}

}  // namespace platform
