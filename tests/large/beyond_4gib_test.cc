// Documents of 5 GiB, generated on the fly by a host file that holds no
// data, read to the end through the host's 64-bit operations. Every line
// names its own number, so the host checks each line's place, not only the
// counts: a line end made of CR and LF on either side of the 4 GiB offset,
// a UTF-16 surrogate pair split by it, the bytes at the very end, and
// bookmarks beyond 4 GiB, which must return exactly or not at all.
//
// A long run: a separate binary, labelled "large" for builds that leave it
// out.
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/virtual_file.h"
#include "texthost.h"
#include "textreader/textreader.h"

namespace {

using testhost::VirtualFile;

constexpr uint64_t FOUR_GIB = uint64_t{1} << 32;
constexpr uint64_t FIVE_GIB = uint64_t{5} << 30;
constexpr uint32_t READ_BUFFER_KB = 1024;
constexpr int LINE_TEXT = 62;  // codes of a line before its CR LF
constexpr int HEX_DIGITS = 8;
const char TAIL[] = "--last line--";
constexpr int TAIL_LENGTH = sizeof TAIL - 1;

// A line's codes: its number in 8 hex digits, then letters.
void LineCodes(uint64_t line, uint16_t* codes) {
  static const struct Letters {
    uint16_t codes[LINE_TEXT];
    Letters() {
      for (int i = 0; i < LINE_TEXT; ++i) codes[i] = static_cast<uint16_t>('a' + i % 26);
    }
  } letters;
  static const char digits[] = "0123456789ABCDEF";
  memcpy(codes, letters.codes, sizeof letters.codes);
  for (int i = 0; i < HEX_DIGITS; ++i) codes[i] = digits[(line >> (4 * (7 - i))) & 0xF];
}

// Single-byte text: "H", then numbered lines of 62 letters and CR LF, the
// first line starting at offset 1, so that the CR of line 2^26 - 1 is the
// last byte below 4 GiB and its LF the first byte above; then TAIL.
class ByteLines : public VirtualFile {
 public:
  static constexpr uint64_t LINE_BYTES = LINE_TEXT + 2;
  static constexpr uint64_t LINES = FIVE_GIB / LINE_BYTES;
  static constexpr uint64_t STRADDLING_LINE = FOUR_GIB / LINE_BYTES - 1;
  static_assert(1 + STRADDLING_LINE * LINE_BYTES + LINE_TEXT == FOUR_GIB - 1);

  ByteLines() : VirtualFile(1 + LINES * LINE_BYTES + TAIL_LENGTH) {}
  static uint64_t LineStart(uint64_t line) { return 1 + line * LINE_BYTES; }

 protected:
  void Fill(uint64_t offset, uint8_t* destination, uint32_t count) override {
    while (count > 0) {
      uint32_t taken;
      if (offset == 0) {
        *destination = 'H';
        taken = 1;
      } else if (offset < LineStart(LINES)) {
        const uint64_t line = (offset - 1) / LINE_BYTES;
        const uint32_t column = static_cast<uint32_t>((offset - 1) % LINE_BYTES);
        uint16_t codes[LINE_TEXT];
        LineCodes(line, codes);
        uint8_t bytes[LINE_BYTES];
        for (int i = 0; i < LINE_TEXT; ++i) bytes[i] = static_cast<uint8_t>(codes[i]);
        bytes[LINE_TEXT] = '\r';
        bytes[LINE_TEXT + 1] = '\n';
        taken = std::min<uint32_t>(count, static_cast<uint32_t>(LINE_BYTES - column));
        memcpy(destination, bytes + column, taken);
      } else {
        const uint32_t column = static_cast<uint32_t>(offset - LineStart(LINES));
        taken = std::min<uint32_t>(count, TAIL_LENGTH - column);
        memcpy(destination, TAIL + column, taken);
      }
      offset += taken;
      destination += taken;
      count -= taken;
    }
  }
};

// UTF-16 little-endian: the mark, "H=", then numbered lines of 62 units and
// CR LF, whose units 60 and 61 are "xy", except in line 2^25 - 1: there
// they are the surrogate pair D83D DE00, whose high unit ends at 4 GiB and
// whose low unit starts there; then TAIL.
class Utf16Lines : public VirtualFile {
 public:
  static constexpr uint64_t HEADER_BYTES = 6;
  static constexpr uint64_t LINE_BYTES = 2 * (LINE_TEXT + 2);
  static constexpr uint64_t LINES = FIVE_GIB / LINE_BYTES;
  static constexpr uint64_t PAIR_LINE = FOUR_GIB / LINE_BYTES - 1;
  static constexpr int PAIR_COLUMN = 60;
  static_assert(HEADER_BYTES + PAIR_LINE * LINE_BYTES + 2 * PAIR_COLUMN == FOUR_GIB - 2);

  Utf16Lines() : VirtualFile(HEADER_BYTES + LINES * LINE_BYTES + 2 * TAIL_LENGTH) {}
  static uint64_t LineStart(uint64_t line) { return HEADER_BYTES + line * LINE_BYTES; }

  // The codes of a line as the host receives them.
  static void Codes(uint64_t line, uint16_t* codes) {
    LineCodes(line, codes);
    codes[PAIR_COLUMN] = line == PAIR_LINE ? 0xD83D : 'x';
    codes[PAIR_COLUMN + 1] = line == PAIR_LINE ? 0xDE00 : 'y';
  }

 protected:
  void Fill(uint64_t offset, uint8_t* destination, uint32_t count) override {
    static const uint8_t header[HEADER_BYTES] = {0xFF, 0xFE, 'H', 0, '=', 0};
    while (count > 0) {
      uint32_t taken;
      if (offset < HEADER_BYTES) {
        taken = std::min<uint32_t>(count, static_cast<uint32_t>(HEADER_BYTES - offset));
        memcpy(destination, header + offset, taken);
      } else if (offset < LineStart(LINES)) {
        const uint64_t line = (offset - HEADER_BYTES) / LINE_BYTES;
        const uint32_t column = static_cast<uint32_t>((offset - HEADER_BYTES) % LINE_BYTES);
        uint16_t codes[LINE_TEXT + 2];
        Codes(line, codes);
        codes[LINE_TEXT] = '\r';
        codes[LINE_TEXT + 1] = '\n';
        uint8_t bytes[LINE_BYTES];
        for (int i = 0; i < LINE_TEXT + 2; ++i) {
          bytes[2 * i] = static_cast<uint8_t>(codes[i]);
          bytes[2 * i + 1] = static_cast<uint8_t>(codes[i] >> 8);
        }
        taken = std::min<uint32_t>(count, static_cast<uint32_t>(LINE_BYTES - column));
        memcpy(destination, bytes + column, taken);
      } else {
        const uint32_t column = static_cast<uint32_t>(offset - LineStart(LINES));
        uint8_t bytes[2 * TAIL_LENGTH];
        for (int i = 0; i < TAIL_LENGTH; ++i) {
          bytes[2 * i] = static_cast<uint8_t>(TAIL[i]);
          bytes[2 * i + 1] = 0;
        }
        taken = std::min<uint32_t>(count, 2 * TAIL_LENGTH - column);
        memcpy(destination, bytes + column, taken);
      }
      offset += taken;
      destination += taken;
      count -= taken;
    }
  }
};

enum class Layout { Bytes, Utf16 };

// Output routines that check every line against its number as it arrives
// and keep nothing but counts, so that 5 GiB pass quickly.
class LineCheckingHost {
 public:
  LineCheckingHost(ProcBlock* block, Layout layout, uint64_t firstLine)
      : layout_(layout), nextLine_(firstLine) {
    uint64_t unused = 0;
    VwLocalUp(0, &unused, block);
    VwSetSoRtn(ROUTINE_TEXT_RUN, reinterpret_cast<VwRoutine>(&OnRun), block);
    VwSetSoRtn(ROUTINE_SPECIAL_CHAR, reinterpret_cast<VwRoutine>(&OnSpecial), block);
    VwSetSoRtn(ROUTINE_BREAK, reinterpret_cast<VwRoutine>(&OnBreak), block);
    VwSetUser(this, nullptr, block);
  }

  // Called at every paragraph break with the number of the line it ended;
  // its answer goes to the module. By default the host stops at the end only.
  int32_t (*atLine)(void* context, uint64_t line) = nullptr;
  void* context = nullptr;

  uint64_t lines = 0;    // lines that matched their number
  uint64_t codes = 0;
  uint64_t ends = 0;     // BREAK_END
  uint64_t chunks = 0;   // BREAK_CHUNK
  std::string problem;   // the first mismatch
  std::vector<uint16_t> lastText;  // the text between the last two breaks
  uint64_t nextLine() const { return nextLine_; }

  // The first line's text has the document's header before it.
  void ExpectHeader(const std::vector<uint16_t>& header) { header_ = header; }

 private:
  static LineCheckingHost* Self(void* h1) { return static_cast<LineCheckingHost*>(h1); }

  static void OnRun(const uint16_t* runCodes, uint16_t count, uint32_t, void* h1, void*) {
    LineCheckingHost* self = Self(h1);
    self->codes += count;
    if (self->pending_ + count > sizeof self->line_ / sizeof self->line_[0]) {
      self->Fail("a line longer than any of the document");
      return;
    }
    memcpy(self->line_ + self->pending_, runCodes, count * sizeof(uint16_t));
    self->pending_ += count;
  }
  static void OnSpecial(uint16_t special, void* h1, void*) {
    Self(h1)->Fail("special " + std::to_string(special));
  }
  static int32_t OnBreak(uint16_t type, uint32_t, void* h1, void*) {
    LineCheckingHost* self = Self(h1);
    self->lastText.assign(self->line_, self->line_ + self->pending_);
    if (type == BREAK_END) {
      ++self->ends;
      self->pending_ = 0;
      return STATUS_STOP;
    }
    if (type == BREAK_CHUNK) {
      ++self->chunks;
      self->Fail("a chunk break");
      return STATUS_STOP;
    }
    self->CheckLine();
    const uint64_t line = self->nextLine_++;
    return self->atLine != nullptr ? self->atLine(self->context, line) : 0;
  }

  void CheckLine() {
    uint16_t expected[LINE_TEXT + 8];
    size_t length = 0;
    if (nextLine_ == 0) {
      memcpy(expected, header_.data(), header_.size() * sizeof(uint16_t));
      length = header_.size();
    }
    if (layout_ == Layout::Utf16) {
      Utf16Lines::Codes(nextLine_, expected + length);
    } else {
      LineCodes(nextLine_, expected + length);
    }
    length += LINE_TEXT;
    if (pending_ != length || memcmp(line_, expected, length * sizeof(uint16_t)) != 0) {
      Fail("line " + std::to_string(nextLine_) + " arrived wrong");
    } else {
      ++lines;
    }
    pending_ = 0;
  }

  void Fail(const std::string& what) {
    if (problem.empty()) problem = what;
  }

  Layout layout_;
  uint64_t nextLine_;
  std::vector<uint16_t> header_;
  uint16_t line_[4096];
  size_t pending_ = 0;
};

std::vector<uint16_t> Codes(const char* text) {
  return std::vector<uint16_t>(text, text + strlen(text));
}

struct Session {
  explicit Session(VirtualFile& file, uint16_t fileType = 4000) {
    block = VwAllocProc();
    OpenInfo info{};
    openResult = VwStreamOpen(file.host(), fileType, nullptr, &info, block);
  }
  ~Session() {
    if (openResult == 0) VwStreamClose(nullptr, block);
    VwFreeProc(block);
  }
  ProcBlock* block;
  int32_t openResult;
};

uint32_t HighHalf(const uint8_t* saveArea) {
  uint32_t high;
  memcpy(&high, saveArea + offsetof(StreamState, pad36), sizeof high);
  return high;
}

class Beyond4GiB : public ::testing::Test {
 protected:
  void SetUp() override { texthost::SetOption(OPTION_READ_BUFFER_KB, READ_BUFFER_KB); }
  void TearDown() override { texthost::ClearOption(OPTION_READ_BUFFER_KB); }
};

// The whole single-byte document in one read call; at the line whose CR LF
// straddles 4 GiB the host records a bookmark, and returning to it after the
// end delivers the lines after it again.
TEST_F(Beyond4GiB, SingleByteLinesWithCrLfAcross4GiB) {
  ByteLines file;
  Session session(file);
  ASSERT_EQ(session.openResult, 0);
  LineCheckingHost host(session.block, Layout::Bytes, 0);
  host.ExpectHeader(Codes("H"));
  struct Mark {
    ProcBlock* block;
    uint8_t saveArea[SAVE_AREA_SIZE];
    bool saved = false;
  } mark{session.block, {}};
  host.context = &mark;
  host.atLine = [](void* context, uint64_t line) -> int32_t {
    auto* m = static_cast<Mark*>(context);
    if (line == ByteLines::STRADDLING_LINE) {
      VwStreamTell(nullptr, m->block);
      VwGetData(m->saveArea, m->block);
      m->saved = true;
    }
    return 0;
  };
  EXPECT_EQ(VwStreamRead(nullptr, session.block), 0);

  EXPECT_EQ(host.problem, "");
  EXPECT_EQ(host.lines, ByteLines::LINES);
  EXPECT_EQ(host.codes, 1 + ByteLines::LINES * LINE_TEXT + TAIL_LENGTH);
  EXPECT_EQ(host.ends, 1u);
  EXPECT_EQ(host.chunks, 0u);
  EXPECT_EQ(host.lastText, Codes(TAIL)) << "the bytes at the end";
  EXPECT_EQ(file.furthestRead, file.size());

  // The bookmark stands just after the LF at 4 GiB: position holds the low
  // half, the end of the SaveArea the high half.
  ASSERT_TRUE(mark.saved);
  int32_t position;
  memcpy(&position, mark.saveArea, sizeof position);
  EXPECT_EQ(static_cast<uint32_t>(position), 1u);
  EXPECT_EQ(HighHalf(mark.saveArea), 1u);

  LineCheckingHost again(session.block, Layout::Bytes, ByteLines::STRADDLING_LINE + 1);
  again.atLine = [](void*, uint64_t line) -> int32_t {
    return line == ByteLines::STRADDLING_LINE + 3 ? STATUS_STOP : 0;
  };
  VwSetData(mark.saveArea, session.block);
  EXPECT_EQ(VwStreamSeek(nullptr, session.block), 0);
  EXPECT_EQ(VwStreamRead(nullptr, session.block), 0);
  EXPECT_EQ(again.problem, "");
  EXPECT_EQ(again.lines, 3u);
}

// The whole UTF-16 document, stopping at every line around 4 GiB so that
// each call's right-to-left sample starts beyond it and must come back to
// where it started; a bookmark taken beyond 4 GiB returns there.
TEST_F(Beyond4GiB, Utf16LinesWithSurrogatePairAcross4GiB) {
  Utf16Lines file;
  Session session(file);
  ASSERT_EQ(session.openResult, 0);
  ASSERT_EQ(session.block->state.modeFlags, MODE_UTF16);
  LineCheckingHost host(session.block, Layout::Utf16, 0);
  host.ExpectHeader(Codes("H="));
  host.atLine = [](void*, uint64_t line) -> int32_t {
    return line + 4 >= Utf16Lines::PAIR_LINE && line <= Utf16Lines::PAIR_LINE + 4 ? STATUS_STOP
                                                                                 : 0;
  };
  uint8_t saveArea[SAVE_AREA_SIZE] = {};
  for (int calls = 0; host.ends == 0 && host.problem.empty() && calls < 100; ++calls) {
    EXPECT_EQ(VwStreamRead(nullptr, session.block), 0);
    if (host.nextLine() == Utf16Lines::PAIR_LINE + 2) {
      VwStreamTell(nullptr, session.block);
      VwGetData(saveArea, session.block);
    }
  }
  EXPECT_EQ(host.problem, "");
  EXPECT_EQ(host.lines, Utf16Lines::LINES);
  EXPECT_EQ(host.codes, 2 + Utf16Lines::LINES * LINE_TEXT + TAIL_LENGTH);
  EXPECT_EQ(host.ends, 1u);
  EXPECT_EQ(host.lastText, Codes(TAIL)) << "the units at the end";
  EXPECT_EQ(file.furthestRead, file.size());

  EXPECT_EQ(HighHalf(saveArea), 1u);
  LineCheckingHost again(session.block, Layout::Utf16, Utf16Lines::PAIR_LINE + 2);
  again.atLine = [](void*, uint64_t) -> int32_t { return STATUS_STOP; };
  VwSetData(saveArea, session.block);
  EXPECT_EQ(VwStreamSeek(nullptr, session.block), 0);
  for (int line = 0; line < 3; ++line) EXPECT_EQ(VwStreamRead(nullptr, session.block), 0);
  EXPECT_EQ(again.problem, "");
  EXPECT_EQ(again.lines, 3u);
}

// A host file without the 64-bit operations reaches nothing at or beyond
// 4 GiB: what the last read below it handed out is delivered, correctly, and
// then the input ends; a bookmark beyond 4 GiB is refused rather than taken
// for its low half.
TEST_F(Beyond4GiB, HostWithout64BitOperationsEndsAt4GiB) {
  texthost::SetOption(OPTION_READ_BUFFER_KB, 1);
  {
    ByteLines file;
    file.no64Bit = true;
    Session session(file);
    ASSERT_EQ(session.openResult, 0);
    // Ten lines before the one whose LF lies at 4 GiB.
    const uint64_t first = ByteLines::STRADDLING_LINE - 9;
    session.block->state.position =
        static_cast<int32_t>(static_cast<uint32_t>(ByteLines::LineStart(first)));
    ASSERT_EQ(VwStreamSeek(nullptr, session.block), 0);
    LineCheckingHost host(session.block, Layout::Bytes, first);
    EXPECT_EQ(VwStreamRead(nullptr, session.block), 0);
    EXPECT_EQ(host.problem, "");
    EXPECT_GE(host.lines, 10u);
    EXPECT_EQ(host.ends, 1u);
    // The read ended inside a line: what came of it is that line's beginning.
    uint16_t next[LINE_TEXT];
    LineCodes(host.nextLine(), next);
    ASSERT_LE(host.lastText.size(), size_t{LINE_TEXT});
    EXPECT_TRUE(std::equal(host.lastText.begin(), host.lastText.end(), next));
    EXPECT_LT(file.furthestRead, FOUR_GIB + 1024);
  }
  {
    ByteLines file;
    file.no64Bit = true;
    Session session(file);
    ASSERT_EQ(session.openResult, 0);
    // A bookmark at 4 GiB + 1: low half 1, high half 1.
    uint8_t saveArea[SAVE_AREA_SIZE];
    VwGetData(saveArea, session.block);
    const int32_t low = 1;
    const uint32_t high = 1;
    memcpy(saveArea, &low, sizeof low);
    memcpy(saveArea + offsetof(StreamState, pad36), &high, sizeof high);
    VwSetData(saveArea, session.block);
    EXPECT_EQ(VwStreamSeek(nullptr, session.block), -1);
    LineCheckingHost host(session.block, Layout::Bytes, 0);
    EXPECT_EQ(VwStreamRead(nullptr, session.block), 0);
    EXPECT_EQ(host.codes, 0u) << "nothing from offset 1";
    EXPECT_EQ(host.ends, 1u);
  }
}

}  // namespace
