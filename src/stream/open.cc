// VwStreamOpen: creates the document's reader and decides its encoding, in
// this order: byte-order mark, zero-byte pattern in the first 16 bytes, the
// file type, the host's charset. The module never converts charsets; the
// open only picks the decoder (modeFlags, charset, dbcsCharset) and tells the
// host which identifier will tag the text runs (OpenInfo::emittedCharset).
#include <stdint.h>
#include <string.h>

#include "boundary/host_services.h"
#include "input/byte_reader.h"
#include "stream/charsets.h"
#include "textreader/textreader.h"

using namespace textreader;

namespace {

constexpr uint32_t DEFAULT_BUFFER_BYTES = 2048;
// The host's buffer option counts KiB. 0 KiB is unusable and falls back to
// the default; anything above 16 MiB is clamped to 16 MiB, so a huge (or
// wrapped-around) value neither exhausts memory nor shrinks the buffer.
constexpr uint32_t MAX_BUFFER_KB = 16 * 1024;
constexpr uint32_t OPTION_VALUE_AREA_BYTES = 16;

// Detection looks at no more than this many leading bytes.
constexpr int ZERO_SAMPLE_BYTES = 16;
constexpr int MIN_ZERO_SAMPLE_BYTES = 2;

// File types with a rule of their own.
constexpr uint16_t FILE_TYPE_EBCDIC_TEXT = 1184;
constexpr uint16_t FILE_TYPE_UNICODE = 4003;
constexpr uint16_t FILE_TYPE_UTF8 = 4025;
constexpr uint16_t FILE_TYPE_UTF8_NO_CRLF_FOLDING = 1377;

enum class Detection { Decided, Undecided };
// A document too short for a mark skips the zero-byte pattern as well.
enum class MarkTest { Found, Absent, TooShort };

// The file object named by the base-file query, or the given one.
HostFile* FileToRead(HostFile* file) {
  if (file->getInfo(file, FILE_QUERY_PROBE, nullptr) != 0) return file;
  HostFile* base = nullptr;
  // A host that answers 0 but names no object keeps its own file read.
  if (file->getInfo(file, FILE_QUERY_BASE_FILE, &base) != 0 || base == nullptr) return file;
  return base;
}

uint32_t ReadBufferBytes() {
  uint8_t value[OPTION_VALUE_AREA_BYTES] = {};
  uint32_t size = sizeof value;
  if (UTGetGlobalOption(OPTION_READ_BUFFER_KB, value, &size) != 0) return DEFAULT_BUFFER_BYTES;
  uint32_t kilobytes;
  memcpy(&kilobytes, value, sizeof kilobytes);
  if (kilobytes == 0) return DEFAULT_BUFFER_BYTES;
  return (kilobytes < MAX_BUFFER_KB ? kilobytes : MAX_BUFFER_KB) << 10;
}

void SetUtf16(StreamState& state, OpenInfo* info, bool bigEndian) {
  state.modeFlags = bigEndian ? MODE_UTF16 | MODE_BIG_ENDIAN : MODE_UTF16;
  state.charset = CHARSET_UTF16;
  info->emittedCharset = CHARSET_UTF16;
}

// A mark leaves the reader just after it, so the decoders never see it.
MarkTest DetectByteOrderMark(ByteReader* reader, StreamState& state, OpenInfo* info) {
  ReaderSeek(reader, 0, SEEK_FROM_START);
  const int b0 = ReaderNextByte(reader);
  const int b1 = ReaderNextByte(reader);
  if (b0 == END_OF_INPUT || b1 == END_OF_INPUT) {
    ReaderSeek(reader, 0, SEEK_FROM_START);
    return MarkTest::TooShort;
  }
  if (b0 == 0xFE && b1 == 0xFF) {
    SetUtf16(state, info, true);
    return MarkTest::Found;
  }
  if (b0 == 0xFF && b1 == 0xFE) {
    SetUtf16(state, info, false);
    return MarkTest::Found;
  }
  if (b0 == 0xEF && b1 == 0xBB && ReaderNextByte(reader) == 0xBF) {
    state.charset = CHARSET_UTF8;
    info->emittedCharset = CHARSET_UTF16;
    return MarkTest::Found;
  }
  return MarkTest::Absent;
}

// UTF-16 without a mark: zeros at every even offset of the sample (and not
// at every odd one) mean big-endian, the other way round little-endian. The
// sample is the first 16 bytes, or fewer at the end of the input; one of
// fewer than two bytes (only after a read failure, since a mark test found
// two) has no odd offset and tells nothing. The reader ends back at offset 0.
Detection DetectZeroPattern(ByteReader* reader, StreamState& state, OpenInfo* info) {
  ReaderSeek(reader, 0, SEEK_FROM_START);
  bool evenAllZero = true;
  bool oddAllZero = true;
  int count = 0;
  while (count < ZERO_SAMPLE_BYTES) {
    const int byte = ReaderNextByte(reader);
    if (byte == END_OF_INPUT) break;
    if (byte != 0) {
      if (count % 2 == 0) {
        evenAllZero = false;
      } else {
        oddAllZero = false;
      }
    }
    ++count;
  }
  ReaderSeek(reader, 0, SEEK_FROM_START);
  if (count < MIN_ZERO_SAMPLE_BYTES || evenAllZero == oddAllZero) return Detection::Undecided;
  SetUtf16(state, info, evenAllZero);
  return Detection::Decided;
}

// The charset the file type names, or the host's: sourceCharset afterwards.
uint32_t ApplyFileTypeRule(uint16_t fileType, StreamState& state, OpenInfo* info) {
  switch (fileType) {
    case FILE_TYPE_EBCDIC_TEXT:
    case FILE_TYPE_UNICODE:
    case FILE_TYPE_UTF8:
      info->sourceCharset = UTCharSetFromFileID(fileType);
      break;
    case FILE_TYPE_UTF8_NO_CRLF_FOLDING:
      info->sourceCharset = CHARSET_UTF8;
      state.crlfFolding = 0;
      break;
    default:
      if (info->sourceCharset == 0) info->sourceCharset = info->emittedCharset;
      break;
  }
  return info->sourceCharset;
}

void ApplyCharsetRule(uint32_t charset, StreamState& state, OpenInfo* info) {
  switch (charset) {
    case CHARSET_UTF8:
      state.charset = CHARSET_UTF8;
      info->emittedCharset = CHARSET_UTF16;
      return;
    case CHARSET_UTF16:
    case CHARSET_UTF16_BE:
      SetUtf16(state, info, true);
      return;
    case CHARSET_UTF16_LE:
      SetUtf16(state, info, false);
      return;
    default:
      break;
  }
  state.charset = charset;
  info->emittedCharset = charset;
  if (IsDoubleByteCharset(charset)) state.dbcsCharset = charset;
  if (IsEbcdicCharset(charset)) state.modeFlags = MODE_EBCDIC;
}

// Mark, then zero-byte pattern, then file type and charset rules.
void DetectEncoding(ByteReader* reader, uint16_t fileType, StreamState& state,
                    OpenInfo* info) {
  const MarkTest mark = DetectByteOrderMark(reader, state, info);
  if (mark == MarkTest::Found) return;
  if (mark == MarkTest::Absent && DetectZeroPattern(reader, state, info) == Detection::Decided) {
    return;
  }
  ApplyCharsetRule(ApplyFileTypeRule(fileType, state, info), state, info);
}

}  // namespace

extern "C" int32_t VwStreamOpen(HostFile* file, uint16_t fileType, void* /*unused*/,
                                OpenInfo* info, ProcBlock* block) {
  StreamState& state = block->state;
  state.modeFlags = 0;
  state.jisShift = 0;
  state.crlfFolding = 1;

  HostFile* source = FileToRead(file);
  ByteReader* reader = ReaderCreate(source, ReadBufferBytes());
  state.lineReader = reader;
  state.reader = reader;
  // Without a reader nothing can be read: reported like an unreadable document.
  if (reader == nullptr) return OPEN_NO_DATA;

  ReaderSeek(reader, 0, SEEK_FROM_START);
  if (ReaderNextByte(reader) == END_OF_INPUT) {
    ReaderFree(reader);
    state.lineReader = nullptr;
    state.reader = nullptr;
    return OPEN_NO_DATA;
  }
  ReaderSeek(reader, 0, SEEK_FROM_START);
  state.dbcsCharset = 0;

  if (info != nullptr) DetectEncoding(reader, fileType, state, info);

  state.position = static_cast<int32_t>(static_cast<uint32_t>(ReaderPosition(reader)));
  // No high half: the place where decoding begins lies below 4 GiB.
  memset(state.pad36, 0, sizeof state.pad36);
  state.carryChar = 0;
  state.lineFlags = 0;
  return 0;
}
