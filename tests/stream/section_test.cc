/*
 * Exercises the section, tell, seek and close calls on documents held in memory. Each test opens a
 * document through Opened, moves its reader or overwrites state by hand, then checks the block,
 * the reader and the host file's call counters. Tell stores the reader's place in the block and
 * Seek goes back to the stored place, so a test that seeks calls Tell first. A bookmark also needs
 * the save area, copied out after Tell and copied back before Seek.
 */
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "input/byte_reader.h"
#include "support/memory_file.h"
#include "support/recording_host.h"
#include "texthost.h"
#include "textreader/textreader.h"

namespace {

using testhost::Bytes;
using testhost::Event;
using testhost::EventKind;
using testhost::MemoryFile;

// Neighbouring bytes differ, and the values repeat only after 256 bytes, so a read that lands a
// few bytes off shows: byte 1500 is 10501 mod 256 = 5, the one after it 12.
std::vector<uint8_t> Numbered(int count) {
  std::vector<uint8_t> bytes(count);
  for (int i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
  return bytes;
}

// A document opened through VwStreamOpen, closed and freed at the end.
class Opened {
 public:
  explicit Opened(MemoryFile& file) : block(VwAllocProc()), host(block) {
    OpenInfo info{0, CHARSET_7BIT, 0};
    result = VwStreamOpen(file.host(), 4000, nullptr, &info, block);
    // The open makes host calls of its own; clearing the counters here leaves only those the test
    // causes.
    file.ResetCounters();
  }
  // The reader is null after a refused open or an explicit close, so the close is skipped then.
  // The block is freed last because the close still uses it.
  ~Opened() {
    if (block->state.reader != nullptr) VwStreamClose(nullptr, block);
    VwFreeProc(block);
  }
  Opened(const Opened&) = delete;
  Opened& operator=(const Opened&) = delete;

  // Fetched from the block at each call, because a close sets the pointer to null and a new open
  // sets it again.
  ByteReader* reader() { return block->state.reader; }

  void Skip(int count) {
    // A fatal failure here returns from Skip alone; the calling test runs on.
    for (int i = 0; i < count; ++i) ASSERT_NE(textreader::ReaderNextByte(reader()), -1);
  }

  // Declared before host, which is constructed from it; members are initialised in this order.
  ProcBlock* block;
  testhost::RecordingHost host;
  int32_t result;
};

// Documents are read through a 1 KiB buffer.
class OpenDocument : public ::testing::Test {
 protected:
  // Must be set before a document is opened. Offsets 100 and 900 then share the first 1024 bytes,
  // while 1500 lies in the second 1024 and 2500 in the third.
  void SetUp() override { texthost::SetOption(OPTION_READ_BUFFER_KB, 1); }
  void TearDown() override { texthost::ClearOption(OPTION_READ_BUFFER_KB); }
};

TEST_F(OpenDocument, SectionAnnouncesItselfEachTimeAndTouchesNothingElse) {
  MemoryFile file("abc");
  Opened doc(file);
  ASSERT_EQ(doc.result, 0);
  // Taken after the open, so the comparison below covers the two section calls alone.
  const StreamState before = doc.block->state;
  ASSERT_EQ(VwStreamSection(nullptr, doc.block), 0);
  ASSERT_EQ(VwStreamSection(nullptr, doc.block), 0);

  const Event flags(EventKind::SectionFlags, SECTION_FLAGS_VALUE);
  const std::vector<Event> expected = {Event(EventKind::SectionBegin), flags,
                                       Event(EventKind::SectionBegin), flags};
  EXPECT_EQ(doc.host.events, expected);
  EXPECT_TRUE(doc.host.hostDataIntact);
  EXPECT_EQ(memcmp(&before, &doc.block->state, sizeof before), 0);
  EXPECT_EQ(file.readCalls + file.AllSeekCalls() + file.tellCalls + file.tell64Calls, 0);
}

TEST_F(OpenDocument, TellRecordsTheReaderPosition) {
  struct Case {
    const char* name;
    std::vector<uint8_t> document;
    int consumed;
    int32_t position;
  };
  // The open itself consumes a UTF-8 mark, so the first case stands at 3 with nothing skipped. The
  // last one has used up all 3000 bytes and still reports its place.
  const Case cases[] = {
      {"after a UTF-8 mark", Bytes({0xEF, 0xBB, 0xBF, 0x41}), 0, 3},
      {"without a mark", Bytes("abc"), 0, 0},
      {"in the first buffer", Numbered(3000), 100, 100},
      {"in a later buffer", Numbered(3000), 2500, 2500},
      {"at the end", Numbered(3000), 3000, 3000},
  };
  for (const Case& c : cases) {
    MemoryFile file(c.document);
    Opened doc(file);
    ASSERT_EQ(doc.result, 0) << c.name;
    doc.Skip(c.consumed);
    // No case expects -5, so a Tell that stored nothing would be caught, even where 0 is expected.
    doc.block->state.position = -5;
    EXPECT_EQ(VwStreamTell(nullptr, doc.block), 0) << c.name;
    EXPECT_EQ(doc.block->state.position, c.position) << c.name;
  }
}

uint32_t HighHalf(const StreamState& state) {
  uint32_t high;
  memcpy(&high, state.pad36, sizeof high);
  return high;
}

// The high half of a position beyond 4 GiB travels in the SaveArea's last
// four bytes, so a return lands exactly there; a new open clears it.
TEST_F(OpenDocument, TellAndSeekBeyond4GiBKeepTheHighHalf) {
  MemoryFile file("abc");
  Opened doc(file);
  EXPECT_EQ(HighHalf(doc.block->state), 0u);
  // The position is bufferStart + filled - left: 2^32 + 10 + 8 - 3 = 2^32 + 15. Tell splits it
  // into 15 in position and 1 in the high half.
  doc.reader()->bufferStart = (int64_t{1} << 32) + 10;
  doc.reader()->filled = 8;
  doc.reader()->left = 3;
  VwStreamTell(nullptr, doc.block);
  EXPECT_EQ(doc.block->state.position, 15);
  EXPECT_EQ(HighHalf(doc.block->state), 1u);

  uint8_t saved[SAVE_AREA_SIZE];
  VwGetData(saved, doc.block);
  // With left equal to filled the reader stands at 2^32 + 10, five bytes before the saved place
  // and in the same eight-byte buffer.
  doc.reader()->left = 8;  // elsewhere in the buffer
  VwSetData(saved, doc.block);
  EXPECT_EQ(VwStreamSeek(nullptr, doc.block), 0);
  EXPECT_EQ(textreader::ReaderPosition(doc.reader()), (int64_t{1} << 32) + 15);
  EXPECT_EQ(file.AllSeekCalls(), 0) << "the place lay in the buffer";

  VwStreamClose(nullptr, doc.block);
  MemoryFile again("abc");
  OpenInfo info{};
  ASSERT_EQ(VwStreamOpen(again.host(), 4000, nullptr, &info, doc.block), 0);
  // The high half was 1 before this open, so a 0 shows that the open wrote it.
  EXPECT_EQ(HighHalf(doc.block->state), 0u) << "the open's position lies below 4 GiB";
}

TEST_F(OpenDocument, SeekReturnsToThePositionInsideOrOutsideTheBuffer) {
  struct Case {
    const char* name;
    int recordAt;
    int readTo;
    bool failHostSeek;
    int hostSeeks;
    int32_t result;
  };
  // Going back from 1500 to 100 needs the host, as the second buffer has replaced the first.
  // Offsets 1100 and 1500 both lie in bytes 1024 to 2047, so the last case succeeds although host
  // seeks fail.
  const Case cases[] = {
      {"inside the buffer", 100, 900, false, 0, 0},
      {"outside the buffer", 100, 1500, false, 1, 0},
      {"host seek fails", 100, 1500, true, 1, -1},
      {"inside, host seeks failing", 1100, 1500, true, 0, 0},
  };
  const std::vector<uint8_t> document = Numbered(3000);
  for (const Case& c : cases) {
    MemoryFile file(document);
    Opened doc(file);
    doc.Skip(c.recordAt);
    VwStreamTell(nullptr, doc.block);
    doc.Skip(c.readTo - c.recordAt);
    // Switched on only after the skips, and the counters cleared after them, so that buffer
    // refills don't count.
    file.failAllSeeks = c.failHostSeek;
    file.ResetCounters();
    const StreamState before = doc.block->state;

    EXPECT_EQ(VwStreamSeek(nullptr, doc.block), c.result) << c.name;
    EXPECT_EQ(file.AllSeekCalls(), c.hostSeeks) << c.name;
    // Seek only repositions; fetching bytes is left to the next read.
    EXPECT_EQ(file.readCalls, 0) << c.name;
    EXPECT_EQ(memcmp(&before, &doc.block->state, sizeof before), 0) << c.name;
    if (c.result == 0) {
      EXPECT_EQ(textreader::ReaderPosition(doc.reader()), c.recordAt) << c.name;
      EXPECT_EQ(textreader::ReaderNextByte(doc.reader()), document[c.recordAt]) << c.name;
    } else {
      EXPECT_EQ(textreader::ReaderNextByte(doc.reader()), -1)
          << c.name << ": a later read retries the repositioning, which fails again";
      file.failAllSeeks = false;
      EXPECT_EQ(textreader::ReaderNextByte(doc.reader()), -1)
          << c.name << ": the input ends there until the host seeks again";
      // The failed seek left the recorded position in the block, so the same call works once the
      // host seeks again.
      EXPECT_EQ(VwStreamSeek(nullptr, doc.block), 0) << c.name;
      EXPECT_EQ(textreader::ReaderNextByte(doc.reader()), document[c.recordAt]) << c.name;
    }
  }
}

// A bookmark is the SaveArea plus the recorded position.
TEST_F(OpenDocument, SavedAreaAndPositionResumeWhereRecorded) {
  const std::vector<uint8_t> document = Numbered(3000);
  MemoryFile file(document);
  Opened doc(file);
  doc.Skip(1500);
  doc.block->state.carryChar = 0x0D;
  VwStreamTell(nullptr, doc.block);
  uint8_t saved[SAVE_AREA_SIZE];
  VwGetData(saved, doc.block);

  doc.Skip(1000);
  // Differs from the saved 0x0D, so the check below proves that VwSetData restored it.
  doc.block->state.carryChar = 0x41;
  VwSetData(saved, doc.block);
  ASSERT_EQ(VwStreamSeek(nullptr, doc.block), 0);
  EXPECT_EQ(doc.block->state.carryChar, 0x0D);
  EXPECT_EQ(textreader::ReaderNextByte(doc.reader()), document[1500]);
}

TEST_F(OpenDocument, CloseReturnsTheFileReadAndReleasesTheReader) {
  MemoryFile base("base text");
  MemoryFile given("given text");
  // With a base file set, the document is read from the base, and Close returns the base's host,
  // not that of the file passed to the open.
  given.baseFile = &base;
  Opened doc(given);
  EXPECT_EQ(VwStreamClose(nullptr, doc.block), base.host());
  EXPECT_EQ(doc.block->state.reader, nullptr);
  EXPECT_EQ(doc.block->state.lineReader, nullptr);
  EXPECT_EQ(VwStreamClose(nullptr, doc.block), nullptr) << "a second close frees nothing";

  MemoryFile plain("plain");
  Opened other(plain);
  EXPECT_EQ(VwStreamClose(nullptr, other.block), plain.host());
}

TEST_F(OpenDocument, StreamCallsAfterARefusedOpenAreHarmless) {
  MemoryFile empty;
  Opened doc(empty);
  ASSERT_EQ(doc.result, OPEN_NO_DATA);
  // A marker value: without a reader, Tell returns 0 but must leave the position alone, whereas
  // Seek reports -1.
  doc.block->state.position = 9;
  EXPECT_EQ(VwStreamTell(nullptr, doc.block), 0);
  EXPECT_EQ(doc.block->state.position, 9);
  EXPECT_EQ(VwStreamSeek(nullptr, doc.block), -1);
  EXPECT_EQ(VwStreamClose(nullptr, doc.block), nullptr);
}

}  // namespace
