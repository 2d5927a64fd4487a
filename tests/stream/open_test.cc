/*
 * Opens small in-memory documents with VwStreamOpen and checks which encoding it settles on, what
 * it writes to StreamState and OpenInfo, and how it uses the host's file. The fixture gives a test
 * one block filled with stale state, so a field that the open fails to write shows up as a wrong
 * value. A table drives the detection cases, while the other tests vary the charset map, the
 * buffer option, the base file and failing reads or allocations. Tests that loop over cases reuse
 * the one block, so they close it after a successful open before opening again.
 */
#include <string.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "input/byte_reader.h"
#include "stream/charsets.h"
#include "support/failing_malloc.h"
#include "support/memory_file.h"
#include "texthost.h"
#include "textreader/textreader.h"

namespace {

using testhost::Bytes;
using testhost::MemoryFile;

constexpr uint32_t EBCDIC_37 = 0x40250100;
constexpr uint32_t HEBREW_1255 = 0x14E70100;
constexpr uint32_t CP1251 = 0x14E30100;

// Values the open must overwrite; charset survives an open without OpenInfo.
constexpr uint32_t STALE_CHARSET = 0xC0FFEE01;

// A fresh block whose StreamState holds stale values, as after an earlier
// document, and a host with no read-buffer option and the built-in file
// type map.
class StreamOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    // The option and the file type map belong to the host, not to the block, so a fresh block
    // alone would not undo what an earlier test set.
    texthost::ClearOption(OPTION_READ_BUFFER_KB);
    texthost::ResetFileTypeCharsets();
    block = VwAllocProc();
    ASSERT_NE(block, nullptr);
    StreamState& state = block->state;
    // None of these values is a valid result for the documents opened below: position is 0, 2 or 3
    // there and crlfFolding 0 or 1, so 77 or 7 left behind cannot pass for a fresh value.
    state.position = 77;
    state.carryChar = 0x55;
    state.lineFlags = LINES_DONE;
    state.modeFlags = MODE_EBCDIC | MODE_UTF16;
    state.dbcsCharset = 0x1234;
    state.jisShift = 1;
    state.crlfFolding = 7;
    state.charset = STALE_CHARSET;
  }

  void TearDown() override {
    // A refused open leaves reader null, and then there is nothing to close. The close has to come
    // before VwFreeProc, because the reader is reached through the block's state.
    if (block->state.reader != nullptr) VwStreamClose(nullptr, block);
    VwFreeProc(block);
    texthost::ClearOption(OPTION_READ_BUFFER_KB);
    texthost::ResetFileTypeCharsets();
  }

  // The file is passed by reference and the reader keeps its host handle, so a test's MemoryFile
  // must stay alive until the block is closed or no longer read.
  int32_t Open(MemoryFile& file, uint16_t fileType, OpenInfo* info) {
    return VwStreamOpen(file.host(), fileType, nullptr, info, block);
  }

  ProcBlock* block = nullptr;
};

struct InfoIn {
  uint32_t emittedCharset;
  uint32_t sourceCharset;
};

// One row of the table below. The rows are written as plain aggregates, so the order of these
// fields is the order of the values in each row; a field added in the middle would shift them.
struct DetectionCase {
  // Doubles as the test's name suffix, so it must be unique and made of letters, digits or
  // underscores, as GoogleTest requires.
  const char* name;
  std::vector<uint8_t> document;
  uint16_t fileType;
  std::optional<InfoIn> info;  // no OpenInfo record when empty
  // Expected StreamState and OpenInfo after the open.
  int32_t position;
  // BE, LE, MODE_EBCDIC or 0. UTF-8 and the code pages both give 0 here and are told apart by
  // charset alone.
  uint16_t modeFlags;
  uint32_t charset;
  // Equal to charset for a double-byte charset and 0 otherwise. Only the SourceShiftJis row
  // expects a value here; the whole group is covered by CharsetGroupsFromOpenInfo.
  uint32_t dbcsCharset;
  // 0 only where file type 1377 itself decides. The same file type with a mark, a zero pattern or
  // no OpenInfo expects 1.
  int16_t crlfFolding;
  // The charset of the delivered text: UTF-16 for UTF-8 and UTF-16 documents, otherwise the
  // document's own charset. A UTF-8 source therefore gives charset U8 but emitted U16.
  uint32_t emittedCharset;
  // The identifier that decided, before it is reduced to charset and modeFlags: CHARSET_UTF16_LE
  // stays as it is here while charset becomes U16.
  uint32_t sourceCharset;
};

// Lets GoogleTest print a failing row by its name instead of dumping the bytes of the struct.
std::ostream& operator<<(std::ostream& out, const DetectionCase& c) { return out << c.name; }

// Puts times copies of unit before tail. Repeat({0x00, 0x41}, 8, {0x41, 0x42}) gives 18 bytes, so
// the tail starts at offset 16, just past the sixteen bytes that detection samples.
std::vector<uint8_t> Repeat(std::vector<uint8_t> unit, int times, std::vector<uint8_t> tail = {}) {
  std::vector<uint8_t> bytes;
  for (int i = 0; i < times; ++i) bytes.insert(bytes.end(), unit.begin(), unit.end());
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  return bytes;
}

// Little-endian has no flag of its own: it is MODE_UTF16 without MODE_BIG_ENDIAN, so a test of
// MODE_UTF16 alone does not tell the two apart.
constexpr uint16_t BE = MODE_UTF16 | MODE_BIG_ENDIAN;
constexpr uint16_t LE = MODE_UTF16;
constexpr uint32_t U16 = CHARSET_UTF16;
constexpr uint32_t U8 = CHARSET_UTF8;
constexpr uint32_t SJIS = CHARSET_SHIFT_JIS;
constexpr uint32_t A7 = CHARSET_7BIT;

// Marks and zero patterns decide before file type and OpenInfo; they leave
// sourceCharset as it came (0x13A40000 in those rows shows it).
const DetectionCase DETECTION_CASES[] = {
    // name, document, file type, {emitted, source} in,
    //   position, modeFlags, charset, dbcsCharset, crlfFolding, emitted, source out
    {"OneByteFileTypeDecides", Bytes({0x41}), 4000, InfoIn{A7, 0},
     0, 0, A7, 0, 1, A7, A7},
    {"OneByteFeIsNoMark", Bytes({0xFE}), 4000, InfoIn{A7, 0},
     0, 0, A7, 0, 1, A7, A7},
    {"OneZeroByteTriesNoPattern", Bytes({0x00}), 4000, InfoIn{A7, 0},
     0, 0, A7, 0, 1, A7, A7},
    {"MarkFeFf", Bytes({0xFE, 0xFF, 0x00, 0x41}), 4000, InfoIn{A7, SJIS},
     2, BE, U16, 0, 1, U16, SJIS},
    {"MarkFfFe", Bytes({0xFF, 0xFE, 0x41, 0x00}), 4000, InfoIn{A7, SJIS},
     2, LE, U16, 0, 1, U16, SJIS},
    {"MarkOnlyFeFf", Bytes({0xFE, 0xFF}), 4000, InfoIn{A7, 0},
     2, BE, U16, 0, 1, U16, 0},
    {"MarkUtf8KeepsFoldingFor1377", Bytes({0xEF, 0xBB, 0xBF, 0x41}), 1377, InfoIn{A7, SJIS},
     3, 0, U8, 0, 1, U16, SJIS},
    {"MarkBeatsFileType4025", Bytes({0xFF, 0xFE, 0x41, 0x00}), 4025, InfoIn{A7, 0},
     2, LE, U16, 0, 1, U16, 0},
    {"EfBbWithoutBf", Bytes({0xEF, 0xBB, 0x41, 0x42}), 4000, InfoIn{A7, 0},
     0, 0, A7, 0, 1, A7, A7},
    {"EfBbAtEnd", Bytes({0xEF, 0xBB}), 4000, InfoIn{A7, 0},
     0, 0, A7, 0, 1, A7, A7},
    {"ZerosAtEvenOffsetsBigEndian", Bytes({0x00, 0x41, 0x00, 0x42}), 4000, InfoIn{A7, SJIS},
     0, BE, U16, 0, 1, U16, SJIS},
    {"ZerosAtOddOffsetsLittleEndian", Bytes({0x41, 0x00, 0x42, 0x00}), 4000, InfoIn{A7, SJIS},
     0, LE, U16, 0, 1, U16, SJIS},
    {"PatternKeepsFoldingFor1377", Bytes({0x41, 0x00, 0x42, 0x00}), 1377, InfoIn{A7, 0},
     0, LE, U16, 0, 1, U16, 0},
    {"FfIsASampleByteLikeAnyOther", Bytes({0x41, 0xFF, 0x42}), 4000, InfoIn{A7, 0},
     0, 0, A7, 0, 1, A7, A7},
    {"FfFirstIsASampleByte", Bytes({0xFF, 0x41}), 4000, InfoIn{A7, 0},
     0, 0, A7, 0, 1, A7, A7},
    {"Cp1251WithYaSecondIsNoUtf16", Bytes({0xCF, 0xFF, 0xF2, 0xED, 0xE8, 0xF6, 0xE0}), 4000,
     InfoIn{A7, CP1251}, 0, 0, CP1251, 0, 1, CP1251, CP1251},
    {"FfAtOddOffsetsBigEndian", Bytes({0x00, 0xFF, 0x00, 0x41}), 4000, InfoIn{A7, 0},
     0, BE, U16, 0, 1, U16, 0},
    {"FfAtEvenOffsetsLittleEndian", Bytes({0xFF, 0x00, 0x41, 0x00}), 4000, InfoIn{A7, 0},
     0, LE, U16, 0, 1, U16, 0},
    {"SixteenZerosBothPatterns", std::vector<uint8_t>(16, 0), 4000, InfoIn{A7, 0},
     0, 0, A7, 0, 1, A7, A7},
    {"NeitherPattern", Bytes({0x00, 0x00, 0x41, 0x42}), 4000, InfoIn{A7, 0},
     0, 0, A7, 0, 1, A7, A7},
    {"SampleStopsAfterSixteenBytes", Repeat({0x00, 0x41}, 8, {0x41, 0x42}), 4000,
     InfoIn{A7, 0}, 0, BE, U16, 0, 1, U16, 0},
    {"SeventeenthByteUnseen", Repeat({0x00}, 16, {0x41, 0x00}), 4000, InfoIn{A7, 0},
     0, 0, A7, 0, 1, A7, A7},

    // File type rules.
    {"FileType4000FallsBackToEmitted", Bytes("abc"), 4000, InfoIn{A7, 0},
     0, 0, A7, 0, 1, A7, A7},
    {"FileType1377ForcesUtf8WithoutFolding", Bytes("abc"), 1377, InfoIn{A7, SJIS},
     0, 0, U8, 0, 0, U16, U8},
    {"FileType4003AsksHost", Bytes("abc"), 4003, InfoIn{A7, SJIS},
     0, BE, U16, 0, 1, U16, U16},
    {"FileType4025AsksHost", Bytes("abc"), 4025, InfoIn{A7, SJIS},
     0, 0, U8, 0, 1, U16, U8},
    {"FileType1184AsksHost", Bytes("abc"), 1184, InfoIn{A7, 0},
     0, MODE_EBCDIC, EBCDIC_37, 0, 1, EBCDIC_37, EBCDIC_37},
    {"UnlistedFileTypeFallsThrough", Bytes("abc"), 1170, InfoIn{A7, HEBREW_1255},
     0, 0, HEBREW_1255, 0, 1, HEBREW_1255, HEBREW_1255},

    // The charset rule on what OpenInfo gives.
    {"SourceShiftJis", Bytes("abc"), 4000, InfoIn{A7, SJIS},
     0, 0, SJIS, SJIS, 1, SJIS, SJIS},
    {"SourceEbcdic", Bytes("abc"), 4000, InfoIn{A7, EBCDIC_37},
     0, MODE_EBCDIC, EBCDIC_37, 0, 1, EBCDIC_37, EBCDIC_37},
    {"SourceUtf16NoMarkNoZerosIsBigEndian", Bytes({0x4E, 0x2D, 0x65, 0x87}), 4000,
     InfoIn{A7, U16}, 0, BE, U16, 0, 1, U16, U16},
    {"SourceUtf16Be", Bytes("abc"), 4000, InfoIn{A7, CHARSET_UTF16_BE},
     0, BE, U16, 0, 1, U16, CHARSET_UTF16_BE},
    {"SourceUtf16Le", Bytes("abc"), 4000, InfoIn{A7, CHARSET_UTF16_LE},
     0, LE, U16, 0, 1, U16, CHARSET_UTF16_LE},
    {"SourceUtf8", Bytes("abc"), 4000, InfoIn{A7, U8},
     0, 0, U8, 0, 1, U16, U8},
    {"EmittedFallbackUtf8", Bytes("abc"), 4000, InfoIn{U8, 0},
     0, 0, U8, 0, 1, U16, U8},
    {"NoCharsetAtAll", Bytes("abc"), 4000, InfoIn{0, 0},
     0, 0, 0, 0, 1, 0, 0},
    {"UnknownCharsetPassesThrough", Bytes("abc"), 4000, InfoIn{A7, 0x12345678},
     0, 0, 0x12345678, 0, 1, 0x12345678, 0x12345678},

    // Without OpenInfo nothing is decided and charset keeps its value.
    {"NoOpenInfo", Bytes({0x00, 0x41, 0x00, 0x42}), 1377, std::nullopt,
     0, 0, STALE_CHARSET, 0, 1, 0, 0},
    {"NoOpenInfoIgnoresMark", Bytes({0xEF, 0xBB, 0xBF, 0x41}), 4000, std::nullopt,
     0, 0, STALE_CHARSET, 0, 1, 0, 0},
};

class Detection : public StreamOpen, public ::testing::WithParamInterface<DetectionCase> {};

TEST_P(Detection, LeavesStateAndOpenInfo) {
  const DetectionCase& c = GetParam();
  MemoryFile file(c.document);
  // The first field is one the open has no business with; its pattern is checked again at the end
  // to show that it was not written.
  OpenInfo info{0xAAAAAAAA, 0, 0};
  if (c.info) {
    info.emittedCharset = c.info->emittedCharset;
    info.sourceCharset = c.info->sourceCharset;
  }
  // A null OpenInfo is a different case from a record full of zeros: with null, charset keeps its
  // stale value, while zeros set it to 0.
  ASSERT_EQ(Open(file, c.fileType, c.info ? &info : nullptr), 0);

  const StreamState& state = block->state;
  EXPECT_EQ(state.position, c.position);
  EXPECT_EQ(state.modeFlags, c.modeFlags);
  EXPECT_EQ(state.charset, c.charset);
  EXPECT_EQ(state.dbcsCharset, c.dbcsCharset);
  EXPECT_EQ(state.crlfFolding, c.crlfFolding);
  EXPECT_EQ(state.carryChar, 0);
  EXPECT_EQ(state.lineFlags, 0);
  EXPECT_EQ(state.jisShift, 0);
  ASSERT_NE(state.reader, nullptr);
  // Both pointers must name the same reader after an open, and the refusal tests expect both to be
  // null.
  EXPECT_EQ(state.lineReader, state.reader);
  EXPECT_EQ(state.reader->file, file.host());
  // Detection has already read past the start, so the reader must be moved back. For FE FF 00 41
  // it has to stand at 2, after the mark; for 00 41 00 42, where the zeros decide, it has to be
  // back at 0.
  EXPECT_EQ(textreader::ReaderPosition(state.reader), c.position)
      << "the first read must begin where position says";
  if (c.info) {
    EXPECT_EQ(info.emittedCharset, c.emittedCharset);
    EXPECT_EQ(info.sourceCharset, c.sourceCharset);
    EXPECT_EQ(info.unused, 0xAAAAAAAAu);
  }
}

INSTANTIATE_TEST_SUITE_P(StreamOpen, Detection, ::testing::ValuesIn(DETECTION_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// Every identifier of each group the charset rule knows, from OpenInfo.
TEST_F(StreamOpen, CharsetGroupsFromOpenInfo) {
  // doubleByte says whether dbcsCharset must repeat the charset or be 0.
  struct Group {
    const char* name;
    std::vector<uint32_t> charsets;
    uint16_t modeFlags;
    bool doubleByte;
  };
  // The first three groups are taken from the module's own tables, so an identifier added there is
  // tested without a change here.
  const Group groups[] = {
      {"EBCDIC", {std::begin(textreader::EBCDIC_CHARSETS), std::end(textreader::EBCDIC_CHARSETS)},
       MODE_EBCDIC, false},
      {"double-byte",
       {std::begin(textreader::DOUBLE_BYTE_CHARSETS), std::end(textreader::DOUBLE_BYTE_CHARSETS)},
       0, true},
      {"right-to-left",
       {std::begin(textreader::RIGHT_TO_LEFT_CHARSETS),
        std::end(textreader::RIGHT_TO_LEFT_CHARSETS)},
       0, false},
      {"single-byte", {CHARSET_7BIT, CHARSET_JIS, CHARSET_JIS_KANA, 0x14B00003}, 0, false},
  };
  for (const Group& group : groups) {
    for (uint32_t charset : group.charsets) {
      MemoryFile file("abc");
      // The emitted charset is only a fallback and must lose to the source charset. If the source
      // were ignored, every identifier but CHARSET_7BIT itself would fail the checks below.
      OpenInfo info{0, CHARSET_7BIT, charset};
      ASSERT_EQ(Open(file, 4000, &info), 0);
      const StreamState& state = block->state;
      EXPECT_EQ(state.charset, charset) << group.name << " " << std::hex << charset;
      EXPECT_EQ(state.modeFlags, group.modeFlags) << group.name << " " << std::hex << charset;
      EXPECT_EQ(state.dbcsCharset, group.doubleByte ? charset : 0u)
          << group.name << " " << std::hex << charset;
      EXPECT_EQ(info.emittedCharset, charset) << group.name << " " << std::hex << charset;
      EXPECT_EQ(info.sourceCharset, charset);
      // The block holds one reader at a time, so this one is released before the next open stores
      // another.
      VwStreamClose(nullptr, block);
    }
  }
}

// The file type's charset comes from the host as it is, 0 and unknown
// identifiers included; only the low 16 bits of the file type count.
TEST_F(StreamOpen, FileTypeCharsetTakenAsTheHostGivesIt) {
  struct Case {
    uint16_t fileType;
    uint32_t hostCharset;
    uint32_t charset;
    uint16_t modeFlags;
  };
  // The first case shows the reduction: the host's CHARSET_UTF16_LE becomes CHARSET_UTF16 with
  // MODE_UTF16 and no big-endian flag, while sourceCharset keeps the host's value.
  const Case cases[] = {
      {4003, CHARSET_UTF16_LE, CHARSET_UTF16, MODE_UTF16},
      {4025, 0, 0, 0},
      {1184, 0x44020100, 0x44020100, MODE_EBCDIC},
      {4025, 0x99, 0x99, 0},
  };
  for (const Case& c : cases) {
    texthost::SetFileTypeCharset(c.fileType, c.hostCharset);
    MemoryFile file("abc");
    // Both charsets are decoys. When the host answers 0 for file type 4025, the result must be 0,
    // neither the Shift-JIS source nor the 7-bit fallback.
    OpenInfo info{0, CHARSET_7BIT, CHARSET_SHIFT_JIS};
    ASSERT_EQ(Open(file, c.fileType, &info), 0);
    EXPECT_EQ(block->state.charset, c.charset) << c.fileType;
    EXPECT_EQ(block->state.modeFlags, c.modeFlags) << c.fileType;
    EXPECT_EQ(info.sourceCharset, c.hostCharset) << c.fileType;
    VwStreamClose(nullptr, block);
    // Brings back the built-in map, so that one case's override does not reach the next.
    texthost::ResetFileTypeCharsets();
  }
}

TEST_F(StreamOpen, EmptyOrUnreadableDocumentIsRefusedAndItsReaderFreed) {
  MemoryFile empty;
  OpenInfo info{0, CHARSET_7BIT, 0};
  EXPECT_EQ(Open(empty, 4000, &info), OPEN_NO_DATA);
  EXPECT_EQ(block->state.reader, nullptr);
  EXPECT_EQ(block->state.lineReader, nullptr);
  // Detection never got as far as a decision, so the fallback given by the caller must still be
  // there.
  EXPECT_EQ(info.emittedCharset, CHARSET_7BIT) << "a refused document leaves OpenInfo alone";

  MemoryFile unreadable("abc");
  // This file has bytes, but its first read fails. The open cannot tell that from an empty
  // document and gives the same answer.
  unreadable.failAllReads = true;
  EXPECT_EQ(Open(unreadable, 4000, nullptr), OPEN_NO_DATA);
  EXPECT_EQ(block->state.reader, nullptr);

  // The block can be opened again afterwards.
  MemoryFile text("abc");
  // Reuses the OpenInfo of the refused open, which is possible because that open left it alone.
  EXPECT_EQ(Open(text, 4000, &info), 0);
  EXPECT_NE(block->state.reader, nullptr);
}

TEST_F(StreamOpen, ReaderAllocationFailureIsRefusedWithoutReader) {
  for (int after : {0, 1}) {  // the record, then the buffer
    MemoryFile file("abc");
    OpenInfo info{0, CHARSET_7BIT, 0};
    // Lets the first after allocations succeed and fails the next one. It is armed last, so that
    // only allocations made by the open are counted.
    testhost::FailMallocs(1, after);
    EXPECT_EQ(Open(file, 4000, &info), OPEN_NO_DATA) << "failing allocation " << after;
    // The failing allocation must also be the last one tried: one call when the record fails, two
    // when the buffer fails. The count is read before FailMallocs(0), which starts it anew.
    EXPECT_EQ(testhost::MallocCalls(), after + 1);
    testhost::FailMallocs(0);
    EXPECT_EQ(block->state.reader, nullptr);
    EXPECT_EQ(block->state.lineReader, nullptr);
    EXPECT_EQ(file.readCalls, 0) << "nothing may be read without a reader";
  }
}

// Reads of one byte each: the probe reads offset 0, the mark test offset 1,
// the sample offset 0 again, then offset 1. A read failure counts as the
// end of the input, and the file type decides: when the mark test cannot
// read its second byte, no pattern is tried; when the sample is cut to the
// one byte 0x41, which alone would say little-endian, it tells nothing.
TEST_F(StreamOpen, ReadFailureDuringDetectionCountsAsEndOfInput) {
  // -1 switches a kind of failure off, so each case uses just one of them. failReadAt names a byte
  // offset, failReadNumber a host read counted from 0.
  struct Case {
    const char* name;
    int64_t failReadAt;
    int failReadNumber;
  };
  const Case cases[] = {{"the mark test's second byte", 1, -1}, {"the sample's second byte", -1, 3}};
  for (const Case& c : cases) {
    // Read without failures, these bytes have zeros at odd offsets and would open as little-endian
    // UTF-16, so modeFlags 0 below shows that the failure cut detection short.
    MemoryFile file(Bytes({0x41, 0x00, 0x42, 0x00}));
    // With one byte per read, each step of detection needs its own host read. With larger reads
    // the first one would bring in the whole document and the later failures would never be met.
    file.maxReadSize = 1;
    file.failReadAt = c.failReadAt;
    // The reads are numbered 0 for the probe, 1 for the mark test and 2 and 3 for the sample, so
    // number 3 is the sample's byte at offset 1.
    file.failReadNumber = c.failReadNumber;
    OpenInfo info{0, CHARSET_7BIT, 0};
    ASSERT_EQ(Open(file, 4000, &info), 0) << c.name;
    EXPECT_EQ(block->state.modeFlags, 0) << c.name;
    EXPECT_EQ(block->state.charset, CHARSET_7BIT) << c.name;
    EXPECT_EQ(block->state.position, 0) << c.name;
    VwStreamClose(nullptr, block);
  }
}

// Probe first, then the base-file query; only two zero answers switch files.
TEST_F(StreamOpen, BaseFileQueryChoosesTheFileRead) {
  // hasBase gives the host a base file to name, nullBase makes it answer the query with success
  // but no file, and readsBase is the expected choice.
  struct Case {
    const char* name;
    bool failProbe;
    bool hasBase;
    bool nullBase;
    bool readsBase;
    std::vector<int> queries;
  };
  const Case cases[] = {
      {"base named", false, true, false, true, {FILE_QUERY_PROBE, FILE_QUERY_BASE_FILE}},
      {"probe refused", true, true, false, false, {FILE_QUERY_PROBE}},
      {"no base", false, false, false, false, {FILE_QUERY_PROBE, FILE_QUERY_BASE_FILE}},
      {"null base", false, false, true, false, {FILE_QUERY_PROBE, FILE_QUERY_BASE_FILE}},
  };
  for (const Case& c : cases) {
    // The two files differ in encoding, so modeFlags shows which one detection really read,
    // independently of the handle kept in the reader.
    MemoryFile base(Bytes({0xFF, 0xFE, 0x41, 0x00}));
    MemoryFile given("abc");
    given.failProbe = c.failProbe;
    given.nullBaseFile = c.nullBase;
    if (c.hasBase) given.baseFile = &base;
    OpenInfo info{0, CHARSET_7BIT, 0};
    ASSERT_EQ(Open(given, 4000, &info), 0) << c.name;
    // Later queries come from the reader's refills.
    const size_t asked = std::min(given.infoQueries.size(), c.queries.size());
    // Only the leading queries are compared. If fewer were made than expected, asked is the
    // smaller count and the vectors differ in length, so the check fails without running past the
    // end.
    EXPECT_EQ(std::vector<int>(given.infoQueries.begin(), given.infoQueries.begin() + asked),
              c.queries)
        << c.name;
    MemoryFile& read = c.readsBase ? base : given;
    EXPECT_EQ(block->state.reader->file, read.host()) << c.name;
    EXPECT_GT(read.readCalls, 0) << c.name;
    // The file that was not chosen must not be read at all, not even for a first look.
    EXPECT_EQ((c.readsBase ? given : base).readCalls, 0) << c.name;
    EXPECT_EQ(block->state.modeFlags, c.readsBase ? MODE_UTF16 : 0) << c.name;
    // Close hands back the file that was read, which is the base file and not the one passed to
    // the open when the host named a base.
    EXPECT_EQ(VwStreamClose(nullptr, block), read.host()) << c.name;
  }
}

TEST_F(StreamOpen, ReadBufferSizeFromOption) {
  struct Case {
    const char* name;
    std::optional<uint32_t> kilobytes;
    uint32_t bufferSize;
  };
  // The option counts KiB, so 4 gives 4096 bytes. The limit has to hold before the multiplication:
  // 0x400001 times 1024 is 2^32 + 1024, which in 32 bits would come out as a harmless-looking
  // 1024.
  const Case cases[] = {
      {"absent", std::nullopt, 2048},
      {"4 KiB", 4, 4096},
      {"1 KiB", 1, 1024},
      {"zero falls back to the default", 0, 2048},
      {"16 MiB is the most", 16384, 16u << 20},
      {"above 16 MiB is clamped", 16385, 16u << 20},
      {"product wraps to 0", 0x400000, 16u << 20},
      {"product wraps to 1 KiB", 0x400001, 16u << 20},
      {"largest value", 0xFFFFFFFF, 16u << 20},
  };
  for (const Case& c : cases) {
    if (c.kilobytes) {
      texthost::SetOption(OPTION_READ_BUFFER_KB, *c.kilobytes);
    } else {
      texthost::ClearOption(OPTION_READ_BUFFER_KB);
    }
    MemoryFile file("abc");
    ASSERT_EQ(Open(file, 4000, nullptr), 0) << c.name;
    EXPECT_EQ(block->state.reader->bufferSize, c.bufferSize) << c.name;
    VwStreamClose(nullptr, block);
  }
}

TEST_F(StreamOpen, ReadBufferOptionUsesFirstWordOfSixteenBytes) {
  // 3 KiB gives 3072. The other words are all ones, so using any of them instead would give the 16
  // MiB maximum.
  const uint32_t value[4] = {3, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
  texthost::SetOptionBytes(OPTION_READ_BUFFER_KB, value, sizeof value);
  MemoryFile file("abc");
  ASSERT_EQ(Open(file, 4000, nullptr), 0);
  EXPECT_EQ(block->state.reader->bufferSize, 3072u);
}

// A document longer than the buffer: detection reads only the first bytes,
// and the returns to offset 0 stay inside the first buffer load.
TEST_F(StreamOpen, DetectionReadsOnceFromTheFirstBuffer) {
  texthost::SetOption(OPTION_READ_BUFFER_KB, 1);
  // 4000 bytes against a buffer of 1024, so the document cannot fit in one load.
  MemoryFile file(Repeat({0x00, 0x41}, 2000));
  OpenInfo info{0, CHARSET_7BIT, 0};
  ASSERT_EQ(Open(file, 4000, &info), 0);
  EXPECT_EQ(block->state.modeFlags, MODE_UTF16 | MODE_BIG_ENDIAN);
  // The probe, the mark test and the sample must all be served from the one load. A second read
  // would mean that a return to offset 0 had thrown the buffer away.
  EXPECT_EQ(file.readCalls, 1);
  EXPECT_EQ(file.AllSeekCalls(), 1) << "only the reader's first seek to 0 reaches the host";
}

}  // namespace
