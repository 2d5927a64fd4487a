#include "input/byte_reader.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/memory_file.h"
#include "support/virtual_file.h"

namespace {

using testhost::MemoryFile;
using textreader::END_OF_INPUT;
using textreader::ReaderNextByte;
using textreader::ReaderPosition;
using textreader::ReaderSeek;

// A reader as the open leaves it: created over the file, then sought to 0.
// The host counters start from zero after that seek.
struct OpenReader {
  OpenReader(MemoryFile& file, uint32_t bufferSize)
      : file(file), reader(textreader::ReaderCreate(file.host(), bufferSize)) {
    ReaderSeek(reader, 0, textreader::SEEK_FROM_START);
    file.ResetCounters();
  }
  ~OpenReader() { textreader::ReaderFree(reader); }
  MemoryFile& file;
  ByteReader* reader;
};

// --- Scripted reading: a table of steps, each with its expected result and
// the host reads and seeks (32- and 64-bit together) it may cost.

constexpr int ANY = -1;

enum class Op { Next, Seek, Position, HostMovesTo, HostRecovers };

struct Step {
  Op op;
  int64_t expect = 0;  // byte or -1 / seek result / position
  int32_t offset = 0;  // Seek: the offset; HostMovesTo: the host position
  uint16_t origin = 0;
  int reads = ANY;
  int seeks = ANY;
};

Step Next(int expect, int reads = ANY, int seeks = ANY) {
  return {Op::Next, expect, 0, 0, reads, seeks};
}
Step Seek(uint16_t origin, int32_t offset, int result, int reads = ANY, int seeks = ANY) {
  return {Op::Seek, result, offset, origin, reads, seeks};
}
Step Position(int64_t expect) { return {Op::Position, expect}; }
Step HostMovesTo(int32_t position) { return {Op::HostMovesTo, 0, position}; }
Step HostRecovers() { return {Op::HostRecovers}; }

constexpr uint16_t START = textreader::SEEK_FROM_START;
constexpr uint16_t RELATIVE = textreader::SEEK_RELATIVE;
constexpr uint16_t END = textreader::SEEK_FROM_END;
constexpr int EOI = END_OF_INPUT;

struct Script {
  const char* name;
  std::string bytes;
  uint32_t bufferSize;
  std::function<void(MemoryFile&)> faults;
  std::vector<Step> steps;
};

void RunScript(const Script& script) {
  MemoryFile file(script.bytes);
  if (script.faults) script.faults(file);
  OpenReader open(file, script.bufferSize);
  for (size_t i = 0; i < script.steps.size(); ++i) {
    const Step& step = script.steps[i];
    SCOPED_TRACE(testing::Message() << script.name << ", step " << i);
    const int readsBefore = file.readCalls;
    const int seeksBefore = file.AllSeekCalls();
    switch (step.op) {
      case Op::Next:
        EXPECT_EQ(ReaderNextByte(open.reader), step.expect);
        break;
      case Op::Seek:
        EXPECT_EQ(ReaderSeek(open.reader, step.offset, step.origin), step.expect);
        break;
      case Op::Position:
        EXPECT_EQ(ReaderPosition(open.reader), step.expect);
        break;
      case Op::HostMovesTo:
        file.position = step.offset;
        break;
      case Op::HostRecovers:
        file.failReadAt = -1;
        file.failAllReads = file.failAllSeeks = file.failTell = file.reportTooMany = false;
        break;
    }
    if (step.reads != ANY) {
      EXPECT_EQ(file.readCalls - readsBefore, step.reads) << "reads";
    }
    if (step.seeks != ANY) {
      EXPECT_EQ(file.AllSeekCalls() - seeksBefore, step.seeks) << "seeks";
    }
  }
}

TEST(ByteReader, ReadsSeeksAndGivesBackAsScripted) {
  const Script scripts[] = {
      {"five bytes through a four-byte buffer", "ABCDE", 4, nullptr,
       {Next('A', 1, 0), Next('B', 0, 0), Next('C', 0, 0), Next('D', 0, 0),
        // The host is already at 4: no repositioning.
        Next('E', 1, 0), Position(5), Next(EOI, 1, 0), Next(EOI, 1, 0), Position(5)}},
      {"empty file", "", 16, nullptr, {Next(EOI, 1, 0), Position(0), Next(EOI, 1, 0)}},
      {"give back one right after a refill", "ABCDEFGH", 4, nullptr,
       {Next('A'), Next('B'), Next('C'), Next('D'), Next('E', 1), Seek(RELATIVE, -1, 0, 0, 0),
        Position(4), Next('E', 0, 0), Next('F', 0, 0)}},
      {"give back two across a refill", "ABCDEFGH", 4, nullptr,
       {Next('A'), Next('B'), Next('C'), Next('D'), Next('E', 1), Seek(RELATIVE, -2, 0, 0, 1),
        Position(3), Next('D', 1, 0), Next('E', 0, 0), Next('F'), Next('G', 0, 0),
        Next('H', 1), Next(EOI)}},
      {"give back four in the buffer", "ABCDEFGH", 8, nullptr,
       {Next('A'), Next('B'), Next('C'), Next('D'), Next('E'), Seek(RELATIVE, -4, 0, 0, 0),
        Next('B', 0, 0), Seek(RELATIVE, 3, 0, 0, 0), Next('F', 0, 0)}},
      {"give back before the start fails and changes nothing", "ABC", 4, nullptr,
       {Next('A'), Seek(RELATIVE, -2, -1, 0, 0), Position(1), Next('B', 0, 0)}},
      {"seek just behind the buffer goes to the host", "ABCDEFGH", 4, nullptr,
       {Next('A'), Seek(START, 4, 0, 0, 1), Position(4), Next('E', 1, 0)}},
      {"seek to the buffer's last byte stays in the buffer", "ABCDEFGH", 4, nullptr,
       {Next('A'), Seek(START, 3, 0, 0, 0), Next('D', 0, 0), Next('E', 1, 0)}},
      {"any origin but 1 and 2 counts from the start", "ABCDEFGH", 8, nullptr,
       {Next('A'), Seek(7, 6, 0, 0, 0), Next('G'), Seek(0xFFFF, 1, 0, 0, 0), Next('B')}},
      {"seek beyond the end", "ABC", 4, nullptr,
       {Seek(START, 100, 0), Position(100), Next(EOI), Position(100)}},
      {"origin 2 with offset 0", "0123456789", 16, nullptr,
       {Seek(END, 0, 0), Position(10), Next(EOI), Position(10)}},
      // The end-relative target lies in the buffer, so the host is left at 7
      // while the buffer ends at 10; the refill must reposition it.
      {"origin 2 into the buffer", "0123456789", 16, nullptr,
       {Next('0'), Seek(END, -3, 0, 0, 1), Position(7), Next('7', 0, 0), Next('8'),
        Next('9'), Next(EOI, 1, 1), Position(10)}},
      {"origin 2 from a host whose seek fails", "0123456789", 4, [](MemoryFile& f) {
         f.failAllSeeks = true;
       },
       {Next('0'), Seek(END, -3, -1), Position(1), Next('1', 0, 0)}},
      {"origin 2 from a host whose tell fails", "0123456789", 4, [](MemoryFile& f) {
         f.failTell = true;
       },
       {Next('0'), Seek(END, -3, -1), Position(1), Next('1', 0, 0)}},
      {"origin 2 from a 32-bit host whose tell fails", "0123456789", 4, [](MemoryFile& f) {
         f.failTell = true;
         f.no64Bit = true;
       },
       {Next('0'), Seek(END, -3, -1), Position(1), Next('1', 0, 0)}},
      {"origin 2 from a 32-bit host", "0123456789", 4, [](MemoryFile& f) { f.no64Bit = true; },
       {Next('0'), Seek(END, -3, 0), Position(7), Next('7'), Next('8'), Next('9'), Next(EOI)}},
      {"host position moved behind the reader's back", "ABCDEFGH", 4, nullptr,
       {Next('A'), HostMovesTo(0), Next('B'), Next('C'), Next('D'), Next('E', 1, 1),
        Position(5)}},
      {"host whose tell always fails", "ABCDEFGHIJ", 4, [](MemoryFile& f) { f.failTell = true; },
       // The host's position is unknown before every read, at offset 0 too.
       {Next('A', 1, 1), Next('B'), Next('C'), Next('D'), Next('E', 1, 1), Next('F'),
        Next('G'), Next('H'), Next('I', 1, 1), Next('J'), Next(EOI, 1, 1), Next(EOI, 1, 1)}},
      // The failed seek left the host at 8; a failed tell must not pass for
      // "at 0", or the reader would read on from 8.
      {"failed seek back to 0 on a host whose tell fails", "ABCDEFGH", 4, [](MemoryFile& f) {
         f.failTell = true;
         f.failSeekNumber = 2;
       },
       {Next('A', 1, 1), Next('B'), Next('C'), Next('D'), Next('E', 1, 1), Next('F'), Next('G'),
        Next('H'), Seek(START, 0, -1, 0, 1), Next('A', 1, 1), Next('B', 0, 0)}},
      // The input ends where the read failed, without asking the host again,
      // until an absolute seek.
      {"read failure mid-file, then recovery after a seek back", "ABCDEFGH", 4,
       [](MemoryFile& f) { f.failReadAt = 5; },
       {Next('A'), Next('B'), Next('C'), Next('D'), Next(EOI, 1), Position(4), Next(EOI, 0),
        Position(4), HostRecovers(), Seek(START, 2, 0), Next('C'), Next('D'), Next('E'),
        Next('F'), Next('G'), Next('H'), Next(EOI)}},
      {"read failure that persists", "ABCDEFGH", 4, [](MemoryFile& f) { f.failReadAt = 5; },
       {Next('A'), Next('B'), Next('C'), Next('D'), Next(EOI), Seek(START, 2, 0), Next(EOI),
        Position(2)}},
      // A failed host seek still leaves the reader at the target, so the
      // next refill repositions and reads from there.
      {"failed host seek is repeated by the next refill", "ABCDEFGH", 4,
       [](MemoryFile& f) { f.failSeekNumber = 0; },
       {Next('A'), Seek(START, 6, -1, 0, 1), Position(6), Next('G', 1, 1), Next('H')}},
      {"host seek that keeps failing", "ABCDEFGH", 4, [](MemoryFile& f) {
         f.failAllSeeks = true;
       },
       {Next('A'), Seek(START, 6, -1), Position(6), Next(EOI, 0, 1), Position(6)}},
      {"short host reads", "ABCDEFGH", 8, [](MemoryFile& f) { f.maxReadSize = 3; },
       {Next('A', 1), Next('B', 0), Next('C', 0), Next('D', 1, 0),
        Seek(RELATIVE, -2, 0, 0, 1), Next('C', 1, 0), Next('D', 0), Next('E', 0),
        Next('F', 1), Next('G', 0), Next('H', 0), Next(EOI, 1), Position(8)}},
      {"host read that reports more than asked", "ABCDEFGH", 4, [](MemoryFile& f) {
         f.reportTooMany = true;
       },
       {Next(EOI, 1), Position(0), Next(EOI, 0), HostRecovers(), Seek(START, 0, 0),
        Next('A', 1), Next('B', 0)}},
      // A host that fails once and works again: reading stops at the failure,
      // give-backs in front of it included, so the bytes behind it are not
      // taken as if nothing had happened; an absolute seek reads on.
      {"transient read failure holds until an absolute seek", "ABCDEFGH", 4,
       [](MemoryFile& f) { f.failReadAt = 5; },
       {Next('A'), Next('B'), Next('C'), Next('D'), Next(EOI, 1), HostRecovers(), Next(EOI, 0),
        Seek(RELATIVE, -2, 0, 0, 1), Next('C', 1, 0), Next('D', 0, 0), Next(EOI, 0),
        Seek(START, 4, 0, 0, 1), Next('E', 1, 0), Next('F'), Next('G'), Next('H'), Next(EOI)}},
  };
  for (const Script& script : scripts) RunScript(script);
}

// Which host operations the reader uses: the 64-bit pair only when query 24
// answers 0 and both seek64 and tell64 exist.
TEST(ByteReader, Uses64BitOperationsOnlyWhenTheHostOffersBoth) {
  struct Case {
    const char* name;
    std::function<void(MemoryFile&)> configure;
    bool uses64;
  };
  const Case cases[] = {
      {"full host", [](MemoryFile&) {}, true},
      {"no 64-bit operations", [](MemoryFile& f) { f.no64Bit = true; }, false},
      {"query 24 fails", [](MemoryFile& f) { f.deny64BitQuery = true; }, false},
      {"seek64 is null", [](MemoryFile& f) { f.omitSeek64 = true; }, false},
      {"tell64 is null", [](MemoryFile& f) { f.omitTell64 = true; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFile file(std::string("ABCDEFGHIJ"));
    c.configure(file);
    OpenReader open(file, 4);
    std::string got;
    for (int i = 0; i < 6; ++i) got += static_cast<char>(ReaderNextByte(open.reader));
    for (int i = 0; i < 2; ++i) got += static_cast<char>(ReaderNextByte(open.reader));
    EXPECT_EQ(ReaderSeek(open.reader, -5, RELATIVE), 0);
    // The host moves; the next refill must tell and reposition.
    file.position = 0;
    for (int i = 0; i < 7; ++i) got += static_cast<char>(ReaderNextByte(open.reader));
    EXPECT_EQ(got, "ABCDEFGHDEFGHIJ");
    EXPECT_EQ(ReaderNextByte(open.reader), EOI);
    if (c.uses64) {
      EXPECT_GT(file.tell64Calls, 0);
      EXPECT_GT(file.seek64Calls, 0);
      EXPECT_EQ(file.tellCalls, 0);
    } else {
      EXPECT_EQ(file.tell64Calls, 0);
      EXPECT_EQ(file.seek64Calls, 0);
      EXPECT_GT(file.tellCalls, 0);
      EXPECT_GT(file.seekCalls, 0);
    }
    // The question is asked on every refill.
    int queries = 0;
    for (int query : file.infoQueries) queries += query == FILE_QUERY_64BIT;
    EXPECT_EQ(queries, file.readCalls);
  }
}

TEST(ByteReader, BufferSizeIsKeptWhereLeftCanCountIt) {
  struct Case {
    uint32_t requested, used;
  };
  const Case cases[] = {{0, 1},
                        {1, 1},
                        {2048, 2048},
                        {1u << 30, 1u << 30},
                        {(1u << 30) + 1, 1u << 30},
                        {0x7FFFFFFF, 1u << 30},
                        {0xFFFFFC00, 1u << 30}};
  for (const Case& c : cases) {
    EXPECT_EQ(textreader::ReaderBufferSize(c.requested), c.used) << c.requested;
  }
  MemoryFile file(std::string("AB"));
  ByteReader* reader = textreader::ReaderCreate(file.host(), 0);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->bufferSize, 1u);
  EXPECT_EQ(ReaderNextByte(reader), 'A');
  EXPECT_EQ(ReaderNextByte(reader), 'B');
  EXPECT_EQ(ReaderNextByte(reader), EOI);
  EXPECT_EQ(textreader::ReaderFree(reader), file.host()) << "the host file is handed back";
}

// --- Documents beyond 4 GiB, without a big file: a host file of 5 GiB whose
// bytes are computed from their offset. Byte o differs from byte o - 2^32,
// so a read from a wrapped 32-bit position shows.

constexpr int64_t GiB = int64_t{1} << 30;
constexpr int64_t FOUR_GIB = 4 * GiB;

uint8_t VirtualByte(int64_t offset) {
  const uint64_t o = static_cast<uint64_t>(offset);
  return static_cast<uint8_t>(o ^ (o >> 8) ^ (o >> 16) ^ (o >> 24) ^ ((o >> 32) * 0x5B));
}

// The 5 GiB document of VirtualByte, with or without the 64-bit operations.
class ComputedFile : public testhost::VirtualFile {
 public:
  explicit ComputedFile(bool has64Bit) : VirtualFile(5 * GiB) { no64Bit = !has64Bit; }

 protected:
  void Fill(uint64_t offset, uint8_t* destination, uint32_t count) override {
    for (uint32_t i = 0; i < count; ++i) destination[i] = VirtualByte(static_cast<int64_t>(offset + i));
  }
};

// Reads count bytes and checks each against the byte at its offset.
void ExpectBytesFrom(ByteReader* reader, int64_t offset, int count) {
  for (int i = 0; i < count; ++i) {
    ASSERT_EQ(ReaderNextByte(reader), VirtualByte(offset + i)) << "offset 0x" << std::hex
                                                               << offset + i;
  }
}

// A 32-bit seek offset meaning the unsigned position p.
int32_t Offset32(int64_t p) { return static_cast<int32_t>(static_cast<uint32_t>(p)); }

TEST(ByteReaderBeyond4GiB, GiveBacksStraddling4GiBAreExact) {
  ComputedFile file(true);
  ByteReader* reader = textreader::ReaderCreate(file.host(), 4);
  // The buffer ends exactly at 4 GiB.
  ASSERT_EQ(ReaderSeek(reader, Offset32(FOUR_GIB - 4), START), 0);
  ExpectBytesFrom(reader, FOUR_GIB - 4, 5);
  EXPECT_EQ(reader->bufferStart, FOUR_GIB);
  EXPECT_EQ(ReaderPosition(reader), FOUR_GIB + 1);

  // Back across the buffer start and across 4 GiB.
  ASSERT_EQ(ReaderSeek(reader, -2, RELATIVE), 0);
  EXPECT_EQ(ReaderPosition(reader), FOUR_GIB - 1);
  ExpectBytesFrom(reader, FOUR_GIB - 1, 6);

  // Forward and back again inside a buffer that starts above 4 GiB.
  ASSERT_EQ(ReaderSeek(reader, 1000, RELATIVE), 0);
  EXPECT_EQ(ReaderPosition(reader), FOUR_GIB + 1005);
  ExpectBytesFrom(reader, FOUR_GIB + 1005, 3);
  ASSERT_EQ(ReaderSeek(reader, -1, RELATIVE), 0);
  ExpectBytesFrom(reader, FOUR_GIB + 1007, 1);
  ASSERT_EQ(ReaderSeek(reader, -4, RELATIVE), 0);
  ExpectBytesFrom(reader, FOUR_GIB + 1004, 9);
  EXPECT_GT(file.seek64Calls, 0);
  for (uint64_t at : file.readsAt) EXPECT_GE(at, FOUR_GIB - 4);
  textreader::ReaderFree(reader);
}

TEST(ByteReaderBeyond4GiB, EndOfA5GiBFile) {
  ComputedFile file(true);
  ByteReader* reader = textreader::ReaderCreate(file.host(), 16);
  ASSERT_EQ(ReaderSeek(reader, 0, END), 0);
  EXPECT_EQ(ReaderPosition(reader), 5 * GiB);
  EXPECT_EQ(ReaderNextByte(reader), EOI);
  ASSERT_EQ(ReaderSeek(reader, -3, END), 0);
  ExpectBytesFrom(reader, 5 * GiB - 3, 3);
  EXPECT_EQ(ReaderNextByte(reader), EOI);
  EXPECT_EQ(ReaderPosition(reader), 5 * GiB);
  ASSERT_EQ(ReaderSeek(reader, -2, RELATIVE), 0);
  ExpectBytesFrom(reader, 5 * GiB - 2, 2);
  textreader::ReaderFree(reader);
}

// Without the 64-bit operations a position of 4 GiB or more can be neither
// told nor sought: the reader ends the input there instead of reading from a
// wrapped position.
TEST(ByteReaderBeyond4GiB, A32BitHostStopsAt4GiB) {
  ComputedFile file(false);
  ByteReader* reader = textreader::ReaderCreate(file.host(), 4);
  ASSERT_EQ(ReaderSeek(reader, Offset32(FOUR_GIB - 4), START), 0);
  ExpectBytesFrom(reader, FOUR_GIB - 4, 4);
  EXPECT_EQ(ReaderNextByte(reader), EOI);
  EXPECT_EQ(ReaderNextByte(reader), EOI);
  EXPECT_EQ(ReaderPosition(reader), FOUR_GIB);

  // Give-backs below 4 GiB work, and the input still ends where reading
  // failed, at 4 GiB.
  ASSERT_EQ(ReaderSeek(reader, -2, RELATIVE), 0);
  ExpectBytesFrom(reader, FOUR_GIB - 2, 2);
  EXPECT_EQ(ReaderNextByte(reader), EOI);
  EXPECT_EQ(ReaderPosition(reader), FOUR_GIB);

  // After an absolute seek below it, a buffer that starts below 4 GiB
  // delivers its bytes beyond it too: they came from one read at a known place.
  ASSERT_EQ(ReaderSeek(reader, Offset32(FOUR_GIB - 2), START), 0);
  ExpectBytesFrom(reader, FOUR_GIB - 2, 4);
  EXPECT_EQ(ReaderNextByte(reader), EOI);
  EXPECT_EQ(ReaderPosition(reader), FOUR_GIB + 2);

  // Targets at or beyond 4 GiB cannot be sought; the reader stays there.
  ASSERT_EQ(ReaderSeek(reader, Offset32(FOUR_GIB - 1), START), 0);
  EXPECT_EQ(ReaderSeek(reader, 10, RELATIVE), -1);
  EXPECT_EQ(ReaderPosition(reader), FOUR_GIB + 9);
  EXPECT_EQ(ReaderNextByte(reader), EOI);
  EXPECT_EQ(ReaderSeek(reader, 0, END), -1) << "the end lies beyond 4 GiB";
  EXPECT_EQ(ReaderPosition(reader), FOUR_GIB + 9);

  for (uint64_t at : file.readsAt) {
    EXPECT_GE(at, FOUR_GIB - 4) << "read from a wrapped position";
    EXPECT_LT(at, FOUR_GIB);
  }
  textreader::ReaderFree(reader);
}

}  // namespace
