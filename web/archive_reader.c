// The page's archive reader, over libarchive's LHA and ZIP readers: lists an
// archive's members with their names as the raw header bytes (the page
// decodes them from code page 932) and unpacks one member within the bounds
// the native reader keeps. The archive is read from the bytes the page hands
// over; nothing here touches a file. Owns `result`, the one answer the page
// reads after each call.
#include <archive.h>
#include <archive_entry.h>
#include <emscripten.h>
#include <locale.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// The bounds of src/platform/archive.h: a member past 64 MiB, or unpacked to
// more than 100 times its packed size once past 1 MiB, or an archive
// unpacking to more than four such members in all, is refused.
#define MAX_MEMBER_BYTES ((int64_t)64 << 20)
#define EXPANSION_FREE_BYTES ((int64_t)1 << 20)
#define MAX_EXPANSION 100
#define MAX_UNPACKED_BYTES (4 * MAX_MEMBER_BYTES)

// What the page reads after a call: the listing or the member's bytes, or
// the problem when the call failed.
static struct {
  unsigned char* bytes;
  size_t size;
  size_t capacity;
  char problem[256];
} result;

static int grow(size_t more) {
  if (result.size + more <= result.capacity) return 1;
  size_t capacity = result.capacity ? result.capacity : 4096;
  while (capacity < result.size + more) capacity *= 2;
  unsigned char* bytes = realloc(result.bytes, capacity);
  if (bytes == NULL) return 0;
  result.bytes = bytes;
  result.capacity = capacity;
  return 1;
}

static int append(const void* bytes, size_t size) {
  if (!grow(size)) return 0;
  memcpy(result.bytes + result.size, bytes, size);
  result.size += size;
  return 1;
}

static int appendU32(uint32_t value) {
  unsigned char bytes[4] = {value, value >> 8, value >> 16, value >> 24};
  return append(bytes, 4);
}

static void fail(const char* problem, struct archive* reader) {
  const char* said = reader ? archive_error_string(reader) : NULL;
  if (said != NULL) {
    snprintf(result.problem, sizeof result.problem, "%s (%s)", problem, said);
  } else {
    snprintf(result.problem, sizeof result.problem, "%s", problem);
  }
}

// A reader of the archive in `data`, or null with the problem said. Without
// a header charset, libarchive keeps a name in the locale's wide form; the
// C locale takes every byte for a character of its own, and gives the
// header's bytes back unchanged (under UTF-8, a code page 932 name would not
// convert at all). Only an LHA header of level 0 has its "\\" made "/",
// the second byte of a two-byte character too: the page undoes that. A ZIP
// name flagged as UTF-8 is converted from UTF-8 to the locale's form, which
// only a UTF-8 locale (`utf8`) holds.
static struct archive* openReader(const void* data, size_t size, int utf8) {
  setlocale(LC_CTYPE, utf8 ? "C.UTF-8" : "C");
  result.size = 0;
  result.problem[0] = '\0';
  struct archive* reader = archive_read_new();
  if (reader == NULL) {
    fail("cannot be read: no memory", NULL);
    return NULL;
  }
  archive_read_support_format_lha(reader);
  archive_read_support_format_zip(reader);
  if (archive_read_open_memory(reader, data, size) != ARCHIVE_OK) {
    fail("cannot be read as an LZH or ZIP archive", reader);
    archive_read_free(reader);
    return NULL;
  }
  return reader;
}

// The next member's header: 1, 0 at the end, 2 for one whose name did not
// convert to the locale's form (with the problem said), -1 with the problem
// said.
static int nextMember(struct archive* reader, struct archive_entry** entry) {
  int got = archive_read_next_header(reader, entry);
  if (got == ARCHIVE_EOF) return 0;
  if (got == ARCHIVE_OK) return 1;
  fail("damaged or cut short", reader);
  return got == ARCHIVE_WARN ? 2 : -1;
}

// Lists the members of the archive in `data`, in the C locale or (`utf8`) a
// UTF-8 one: for each, its name's length (4 bytes, little-endian), the
// name's bytes, whether it is a regular file (1 byte), whether its header
// was read whole (1 byte; 0 for a name that did not convert, the problem
// said) and its size where the header gives one (8 bytes, -1 when none).
// 0 on success; -1 with the problem said.
EMSCRIPTEN_KEEPALIVE int archiveList(const void* data, size_t size, int utf8) {
  struct archive* reader = openReader(data, size, utf8);
  if (reader == NULL) return -1;
  struct archive_entry* entry = NULL;
  int got;
  while ((got = nextMember(reader, &entry)) >= 1) {
    const char* name = archive_entry_pathname(entry);
    size_t length = name ? strlen(name) : 0;
    int64_t bytes = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : -1;
    unsigned char flags[2] = {archive_entry_filetype(entry) == AE_IFREG, got == 1};
    unsigned char size8[8];
    for (int i = 0; i < 8; ++i) size8[i] = (unsigned char)((uint64_t)bytes >> (8 * i));
    if (!appendU32(length) || !append(name, length) || !append(flags, 2) || !append(size8, 8)) {
      fail("cannot be read: no memory", NULL);
      got = -1;
      break;
    }
  }
  archive_read_free(reader);
  return got;
}

// Unpacks the member that was read last into the result, within the bounds.
static int unpack(struct archive* reader, struct archive_entry* entry) {
  char tooBig[64];
  snprintf(tooBig, sizeof tooBig, "a member is larger than %d MiB", (int)(MAX_MEMBER_BYTES >> 20));
  if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > MAX_MEMBER_BYTES) {
    fail(tooBig, NULL);
    return -1;
  }
  int64_t packedStart = archive_filter_bytes(reader, -1);
  for (;;) {
    if (!grow(64 * 1024)) {
      fail("cannot be read: no memory", NULL);
      return -1;
    }
    la_ssize_t got = archive_read_data(reader, result.bytes + result.size, 64 * 1024);
    if (got == 0) return 0;
    if (got < 0) {
      fail("damaged or cut short", reader);
      return -1;
    }
    result.size += (size_t)got;
    int64_t size = (int64_t)result.size;
    int64_t packed = archive_filter_bytes(reader, -1) - packedStart;
    if (size > MAX_MEMBER_BYTES) {
      fail(tooBig, NULL);
      return -1;
    }
    if (size > EXPANSION_FREE_BYTES && size > MAX_EXPANSION * (packed > 1 ? packed : 1)) {
      snprintf(result.problem, sizeof result.problem,
               "a member unpacks to more than %d times its packed size", MAX_EXPANSION);
      return -1;
    }
  }
}

// Unpacks the member at `position` (in the order of archiveList) of the
// archive in `data`, read in the locale `utf8` says, into the result. 0 on
// success; -1 with the problem said.
EMSCRIPTEN_KEEPALIVE int archiveMember(const void* data, size_t size, int position, int utf8) {
  struct archive* reader = openReader(data, size, utf8);
  if (reader == NULL) return -1;
  struct archive_entry* entry = NULL;
  int got = 0;
  for (int at = 0; at <= position; ++at) {
    got = nextMember(reader, &entry);
    // A name that does not convert is no fault of the members before it.
    if (got == 2 && at < position) got = 1;
    if (got != 1) break;
  }
  if (got == 2) got = -1;
  if (got == 0) fail("damaged or cut short (a member went missing)", NULL);
  got = got == 1 ? unpack(reader, entry) : -1;
  archive_read_free(reader);
  return got;
}

EMSCRIPTEN_KEEPALIVE const unsigned char* archiveResult(void) { return result.bytes; }
EMSCRIPTEN_KEEPALIVE size_t archiveResultSize(void) { return result.size; }
EMSCRIPTEN_KEEPALIVE const char* archiveProblem(void) { return result.problem; }
