/*
 * Packs a reader's saved state, its place, the document's fingerprint and the charset decision
 * into the fixed block of bytes a caller keeps, and unpacks such a block again. Encoding fills
 * every field and then seals them with a checksum; decoding tests the marks, the checksum and the
 * unused tail before it hands out a single field. Both directions share the offsets below, so a
 * field moved or resized there changes the format for both.
 */
#include "bookmark.h"

#include <string.h>

namespace textread {
namespace {

constexpr unsigned char MAGIC[4] = {'T', 'R', 'B', 'M'};
constexpr uint16_t FORMAT_VERSION = 1;

// Layout, by byte offset.
constexpr size_t AT_VERSION = 4;
constexpr size_t AT_AREA = 8;
constexpr size_t AT_OFFSET = AT_AREA + SAVE_AREA_SIZE;  // 48
constexpr size_t AT_INDEX = 56;
constexpr size_t AT_SIZE = 64;
constexpr size_t AT_MODIFIED = 72;
constexpr size_t AT_HASH = 80;
constexpr size_t AT_CHARSET = 88;
constexpr size_t AT_TEXT_CHARSET = 92;
constexpr size_t AT_SOURCE_CHARSET = 96;
constexpr size_t AT_MODE_FLAGS = 100;
constexpr size_t AT_FILE_TYPE = 102;
constexpr size_t AT_CHECKSUM = 104;  // of the bytes before it
constexpr size_t USED_BYTES = 112;   // the rest is 0
static_assert(USED_BYTES <= TEXTREAD_BOOKMARK_SIZE);
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "fields are stored as they are in memory");

// The width stored is that of the argument's type, so a field's type is part of the layout: a
// uint32_t at 88 fills 88 to 91, just short of the next field at 92.
template <typename T>
void Put(unsigned char* bytes, size_t at, T value) {
  memcpy(bytes + at, &value, sizeof value);
}

template <typename T>
T Get(const unsigned char* bytes, size_t at) {
  T value;
  memcpy(&value, bytes + at, sizeof value);
  return value;
}

uint64_t Fnv1a(std::string_view bytes) {
  uint64_t hash = 0xCBF29CE484222325u;
  for (unsigned char byte : bytes) hash = (hash ^ byte) * 0x100000001B3u;
  return hash;
}

uint64_t Checksum(const unsigned char* bytes) {
  return Fnv1a(std::string_view(reinterpret_cast<const char*>(bytes), AT_CHECKSUM));
}

}  // namespace

// FNV-1a, 64 bits, for the fingerprint and the checksum: enough to tell
// documents apart and to catch a damaged bookmark, not meant to resist a
// forger (who could as well hand over any other bookmark).
Fingerprint FingerprintOf(uint64_t size, int64_t modified, std::string_view firstBytes) {
  return Fingerprint{size, modified, Fnv1a(firstBytes)};
}

bool SameDocument(const Fingerprint& a, const Fingerprint& b) {
  if (a.size != b.size || a.hash != b.hash) return false;
  return a.modified == 0 || b.modified == 0 || a.modified == b.modified;
}

void EncodeBookmark(const Bookmark& bookmark, textread_bookmark* out) {
  unsigned char* bytes = out->bytes;
  // Bytes 6 and 7, between version and area, and the tail from 112 on get no value later; without
  // this they would carry whatever the caller's memory held, and DecodeBookmark refuses a tail
  // that is not 0.
  memset(bytes, 0, TEXTREAD_BOOKMARK_SIZE);
  memcpy(bytes, MAGIC, sizeof MAGIC);
  Put(bytes, AT_VERSION, FORMAT_VERSION);
  memcpy(bytes + AT_AREA, bookmark.area, SAVE_AREA_SIZE);
  // An address from this process would make bookmarks of the same place differ from run to run.
  memset(bytes + AT_AREA + SAVE_AREA_POINTER, 0, sizeof(void*));
  Put(bytes, AT_OFFSET, bookmark.offset);
  Put(bytes, AT_INDEX, bookmark.index);
  Put(bytes, AT_SIZE, bookmark.document.size);
  Put(bytes, AT_MODIFIED, bookmark.document.modified);
  Put(bytes, AT_HASH, bookmark.document.hash);
  Put(bytes, AT_CHARSET, bookmark.decision.charset);
  Put(bytes, AT_TEXT_CHARSET, bookmark.decision.textCharset);
  Put(bytes, AT_SOURCE_CHARSET, bookmark.decision.sourceCharset);
  Put(bytes, AT_MODE_FLAGS, bookmark.decision.modeFlags);
  Put(bytes, AT_FILE_TYPE, bookmark.decision.fileType);
  // Has to be the last field written, since it covers bytes 0 to 103 as they stand now.
  Put(bytes, AT_CHECKSUM, Checksum(bytes));
}

bool DecodeBookmark(const textread_bookmark& in, Bookmark* out) {
  const unsigned char* bytes = in.bytes;
  if (memcmp(bytes, MAGIC, sizeof MAGIC) != 0) return false;
  if (Get<uint16_t>(bytes, AT_VERSION) != FORMAT_VERSION) return false;
  if (Get<uint64_t>(bytes, AT_CHECKSUM) != Checksum(bytes)) return false;
  // The checksum stops at byte 104, so damage in the tail would go unseen without this loop.
  for (size_t at = USED_BYTES; at < TEXTREAD_BOOKMARK_SIZE; ++at) {
    if (bytes[at] != 0) return false;
  }
  // Nothing is written to out before this point, so a refused bookmark leaves the caller's copy as
  // it was.
  memcpy(out->area, bytes + AT_AREA, SAVE_AREA_SIZE);
  out->offset = Get<uint64_t>(bytes, AT_OFFSET);
  out->index = Get<uint64_t>(bytes, AT_INDEX);
  out->document.size = Get<uint64_t>(bytes, AT_SIZE);
  out->document.modified = Get<int64_t>(bytes, AT_MODIFIED);
  out->document.hash = Get<uint64_t>(bytes, AT_HASH);
  out->decision.charset = Get<uint32_t>(bytes, AT_CHARSET);
  out->decision.textCharset = Get<uint32_t>(bytes, AT_TEXT_CHARSET);
  out->decision.sourceCharset = Get<uint32_t>(bytes, AT_SOURCE_CHARSET);
  out->decision.modeFlags = Get<uint16_t>(bytes, AT_MODE_FLAGS);
  out->decision.fileType = Get<uint16_t>(bytes, AT_FILE_TYPE);
  return true;
}

}  // namespace textread
