// Documents of every kind read through the entry points of VwGetRtns: open,
// section, reads, bookmarks, close.
#include <string.h>

#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "support/decoder_driver.h"
#include "support/failing_malloc.h"
#include "support/memory_file.h"
#include "support/recording_host.h"
#include "textreader/textreader.h"

namespace {

using namespace testhost;

constexpr uint32_t U16 = CHARSET_UTF16;
constexpr uint32_t CP37 = 0x40250100;
constexpr uint32_t CP1252 = 0x14E40100;
constexpr uint32_t CP1255 = 0x14E70100;
constexpr uint16_t FILE_TYPE_PLAIN = 4000;
constexpr uint16_t FILE_TYPE_FORCED_UTF8 = 1377;

// One document through the routine table, closed and freed at the end.
class Session {
 public:
  // Leaves the session ready for its first read. A failed open does not throw; it is kept in
  // openResult, which tests that expect a result check themselves.
  Session(const std::vector<uint8_t>& bytes, uint16_t fileType,
          std::optional<OpenInfo> openInfo)
      : file(bytes) {
    // Every later call goes through this table, so it has to be filled first.
    VwGetRtns(&table, 30);
    block = table.allocProc();
    host = std::make_unique<RecordingHost>(block);
    info = openInfo.value_or(OpenInfo{});
    // An absent OpenInfo is passed as null, not as a zeroed record, because the open treats the
    // two differently.
    openResult = table.streamOpen(file.host(), fileType, nullptr,
                                  openInfo ? &info : nullptr, block);
    if (openResult == 0) table.streamSection(nullptr, block);
    // Drops whatever open and section reported, so that the recorded events begin with the first
    // read.
    host->Clear();
  }
  ~Session() {
    // Only an open session is closed. A test that closes early must set openResult to a nonzero
    // value, or the block would be closed twice.
    if (openResult == 0) table.streamClose(nullptr, block);
    table.freeProc(block);
  }
  // A copy would close and free the same block a second time.
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Reads until a break reports the end of the text; at most maxCalls calls.
  void ReadToEnd(int maxCalls = 10000) {
    // The number of calls depends on the host's answers: one is enough when it stops only at the
    // end, but stopping at every break takes one call per break. The limit turns a decoder that
    // never ends into a failed check instead of a hang.
    for (int call = 0; call < maxCalls && !EndReported(); ++call) table.streamRead(nullptr, block);
  }
  bool EndReported() const {
    // Looking at the last event is enough, because the read stops at BREAK_END and nothing follows
    // it. After Clear the list is empty and the answer is false again, so the session can be read
    // once more.
    return !host->events.empty() && host->events.back() == Break(BREAK_END);
  }

  MemoryFile file;
  ModuleRoutineTable table{};
  ProcBlock* block;
  std::unique_ptr<RecordingHost> host;
  OpenInfo info;
  int32_t openResult;
};

struct DocumentCase {
  const char* name;
  std::vector<uint8_t> bytes;
  uint16_t fileType;
  std::optional<OpenInfo> info;
  std::vector<Event> expected;  // every event of one read that stops only at BREAK_END
};

// Sets only the source charset and leaves the emitted fallback 0. Source(0) therefore names no
// charset at all, and a mark, the zero bytes or the file type has to decide.
OpenInfo Source(uint32_t charset) { return OpenInfo{0, 0, charset}; }

// Runs hold decoded UTF-16 units for Unicode documents but the document's own codes otherwise:
// EBCDIC C1 C2 stays as it is, and Shift-JIS 82 A0 becomes the single value 0x82A0. RightToLeft
// comes before the first run. For the Unicode rows it depends on how the text starts: the row that
// begins with a Latin letter and ends in Hebrew has none.
std::vector<DocumentCase> DocumentCases() {
  return {
      {"UTF-8 with a byte-order mark", Bytes("\xEF\xBB\xBFHello\r\nWorld"), FILE_TYPE_PLAIN,
       Source(0),
       {ReadBegin(), Run("Hello", U16), Break(BREAK_PARAGRAPH), Run("World", U16),
        Break(BREAK_END)}},
      {"UTF-8 named by the host", Bytes("a\tb\xE2\x80\xA8\xD7\x90"), FILE_TYPE_PLAIN,
       Source(CHARSET_UTF8),
       {ReadBegin(), Run("a", U16), Special(SPECIAL_TAB), Run("b", U16),
        Special(SPECIAL_LINE_BREAK), Run({0x05D0}, U16), Break(BREAK_END)}},
      {"UTF-8 forced by the file type: LF is a line break", Bytes("a\r\nb"),
       FILE_TYPE_FORCED_UTF8, Source(0),
       {ReadBegin(), Run("a", U16), Break(BREAK_PARAGRAPH), Special(SPECIAL_LINE_BREAK),
        Run("b", U16), Break(BREAK_END)}},
      {"UTF-8 Hebrew is right to left", Bytes("\xD7\x90\xD7\x91 "), FILE_TYPE_PLAIN,
       Source(CHARSET_UTF8),
       {ReadBegin(), RightToLeft(), Run({0x05D0, 0x05D1, ' '}, U16), Break(BREAK_END)}},
      {"UTF-16 little-endian with a mark", Bytes({0xFF, 0xFE, 'a', 0, 0x0D, 0, 0x0A, 0, 'b', 0}),
       FILE_TYPE_PLAIN, Source(0),
       {ReadBegin(), Run("a", U16), Break(BREAK_PARAGRAPH), Run("b", U16), Break(BREAK_END)}},
      {"UTF-16 big-endian with a mark", Bytes({0xFE, 0xFF, 0, 'a', 0xD8, 0x3D, 0xDE, 0x00}),
       FILE_TYPE_PLAIN, Source(0),
       {ReadBegin(), Run({'a', 0xD83D, 0xDE00}, U16), Break(BREAK_END)}},
      {"UTF-16 by its zero bytes", Bytes({'a', 0, 'b', 0}), FILE_TYPE_PLAIN, Source(0),
       {ReadBegin(), Run("ab", U16), Break(BREAK_END)}},
      {"UTF-16 little-endian Hebrew is right to left", Bytes({0xD0, 0x05, 0xD1, 0x05}),
       FILE_TYPE_PLAIN, Source(CHARSET_UTF16_LE),
       {ReadBegin(), RightToLeft(), Run({0x05D0, 0x05D1}, U16), Break(BREAK_END)}},
      {"UTF-16 named by the host is big-endian", Bytes({0x4E, 0x2D, 0x65, 0x87}),
       FILE_TYPE_PLAIN, Source(CHARSET_UTF16),
       {ReadBegin(), Run({0x4E2D, 0x6587}, U16), Break(BREAK_END)}},
      {"EBCDIC", Bytes({0xC1, 0xC2, 0x15, 0xC3, 0x05, 0xC4}), FILE_TYPE_PLAIN, Source(CP37),
       {ReadBegin(), Run({0xC1, 0xC2}, CP37), Break(BREAK_PARAGRAPH), Run({0xC3}, CP37),
        Special(SPECIAL_TAB), Run({0xC4}, CP37), Break(BREAK_END)}},
      {"7-bit from the host's fallback", Bytes("ab\n\tcd"), FILE_TYPE_PLAIN,
       OpenInfo{0, CHARSET_7BIT, 0},
       {ReadBegin(), Run("ab", CHARSET_7BIT), Break(BREAK_PARAGRAPH), Special(SPECIAL_TAB),
        Run("cd", CHARSET_7BIT), Break(BREAK_END)}},
      {"right-to-left 7-bit", Bytes("ab"), FILE_TYPE_PLAIN, Source(CHARSET_RTL_7BIT),
       {ReadBegin(), RightToLeft(), Run("ab", CHARSET_RTL_7BIT), Break(BREAK_END)}},
      {"a code page", Bytes("ab\r\ncd"), FILE_TYPE_PLAIN, Source(CP1252),
       {ReadBegin(), Run("ab", CP1252), Break(BREAK_PARAGRAPH), Run("cd", CP1252),
        Break(BREAK_END)}},
      {"a right-to-left code page", Bytes("ab"), FILE_TYPE_PLAIN, Source(CP1255),
       {ReadBegin(), RightToLeft(), Run("ab", CP1255), Break(BREAK_END)}},
      {"Shift-JIS", Bytes({'a', 0x82, 0xA0, 'b'}), FILE_TYPE_PLAIN, Source(CHARSET_SHIFT_JIS),
       {ReadBegin(), Run({'a', 0x82A0, 'b'}, CHARSET_SHIFT_JIS), Break(BREAK_END)}},
      {"no open information: the code page decoder, charset 0", Bytes("ab\ncd"),
       FILE_TYPE_PLAIN, std::nullopt,
       {ReadBegin(), Run("ab", 0), Break(BREAK_PARAGRAPH), Run("cd", 0), Break(BREAK_END)}},
  };
}

// Also longer documents, so that breaks fall at chunk limits, split pairs,
// CR LF pairs across calls and over-long lines.
std::vector<DocumentCase> WithLongDocuments() {
  std::vector<DocumentCase> cases = DocumentCases();
  // The expected events stay empty in all the added cases, so they suit only tests that compare
  // one reading with another.
  cases.push_back({"UTF-8 over the chunk limit",
                   Concat({Repeat({'a'}, 2050), Bytes("\r\n\t\r"), Repeat({0xD7, 0x90}, 30)}),
                   FILE_TYPE_PLAIN, Source(CHARSET_UTF8), {}});
  // The mark and 2046 letters take 2 + 4092 bytes, so the high surrogate D83D starts at offset
  // 4094 and its low half DE00 at 4096, on the two sides of a 4096-byte boundary.
  cases.push_back({"UTF-16 with a split pair",
                   Concat({Bytes({0xFF, 0xFE}), Repeat({'a', 0}, 2046),
                           Bytes({0x3D, 0xD8, 0x00, 0xDE, 0x0D, 0, 0x0A, 0, 'b', 0})}),
                   FILE_TYPE_PLAIN, Source(0), {}});
  cases.push_back({"EBCDIC over the chunk limit",
                   Concat({Repeat({0xC1}, 1030), Bytes({0x0D, 0x25}), Repeat({0x05}, 12)}),
                   FILE_TYPE_PLAIN, Source(CP37), {}});
  cases.push_back({"7-bit with an over-long line", Concat({Repeat({'a'}, 1030), Bytes("\r\nb")}),
                   FILE_TYPE_PLAIN, Source(CHARSET_7BIT), {}});
  // The double-byte character follows right after the line feed that ends the long line, so a
  // decoder that lost count there would split 82 A0 or swallow the break.
  cases.push_back({"a code page with an over-long line",
                   Concat({Repeat({'a'}, 1030), Bytes("\n\x82\xA0\r\nz")}), FILE_TYPE_PLAIN,
                   Source(CHARSET_SHIFT_JIS), {}});
  return cases;
}

TEST(ReadEndToEnd, EveryDocumentKindIsDelivered) {
  for (const DocumentCase& c : DocumentCases()) {
    Session session(c.bytes, c.fileType, c.info);
    ASSERT_EQ(session.openResult, 0) << c.name;
    // One call must deliver the whole document, since the host stops the read only at BREAK_END.
    EXPECT_EQ(session.table.streamRead(nullptr, session.block), 0) << c.name;
    EXPECT_EQ(session.host->events, c.expected) << c.name;
    EXPECT_TRUE(session.host->hostDataIntact) << c.name;
  }
}

// The decoders work in buffers of their own frame: a read allocates nothing.
TEST(ReadEndToEnd, ReadingAllocatesNothing) {
  for (const DocumentCase& c : WithLongDocuments()) {
    Session session(c.bytes, c.fileType, c.info);
    // Starts the count at 0 after the session is open, because opening does allocate the reader
    // and its buffer.
    FailMallocs(0);
    session.ReadToEnd();
    EXPECT_EQ(MallocCalls(), 0) << c.name;
  }
}

TEST(ReadEndToEnd, StoppingAtEveryBreakDeliversTheSame) {
  for (const DocumentCase& c : WithLongDocuments()) {
    Session whole(c.bytes, c.fileType, c.info);
    whole.ReadToEnd();
    Session paced(c.bytes, c.fileType, c.info);
    // Each read now ends at the next break, so the decoder has to carry its state over from call
    // to call, for instance between a CR and the LF that belongs to it.
    paced.host->answerBreak = StopAtEveryBreak;
    paced.ReadToEnd();
    EXPECT_TRUE(paced.EndReported()) << c.name;
    // Delivery is compared instead of the raw events, which also show where each call began and so
    // differ with the number of calls.
    EXPECT_EQ(paced.host->Delivery(), whole.host->Delivery()) << c.name;
  }
}

// Counts breaks of every type, the final BREAK_END included.
size_t BreakCount(const std::vector<Event>& events) {
  size_t breaks = 0;
  for (const Event& event : events) breaks += event.kind == EventKind::Break;
  return breaks;
}

// At every break: VwStreamTell and VwGetData record, reading goes on to the
// end, VwSetData and VwStreamSeek return, and the reads deliver again exactly
// what followed that break.
TEST(ReadEndToEnd, ReturningToAnyBreakDeliversTheSameAgain) {
  for (const DocumentCase& c : WithLongDocuments()) {
    Session reference(c.bytes, c.fileType, c.info);
    reference.host->answerBreak = StopAtEveryBreak;
    reference.ReadToEnd();
    const std::vector<Event> all = reference.host->Delivery();
    const size_t breaks = BreakCount(all);

    // Stops before the last break, which is BREAK_END with nothing after it. "Hello\r\nWorld" has
    // two breaks and so one return, to mark 1; a document with no break but the end has none.
    for (size_t mark = 1; mark < breaks; ++mark) {
      Session session(c.bytes, c.fileType, c.info);
      session.host->answerBreak = StopAtEveryBreak;
      for (size_t call = 0; call < mark; ++call) session.table.streamRead(nullptr, session.block);
      // Each call must have stopped at exactly one break, or the bookmark below would belong to a
      // different place than mark says.
      ASSERT_EQ(BreakCount(session.host->events), mark) << c.name;
      const std::vector<Event> before = session.host->Delivery();

      // The tell has to come before getData, which copies the block's recorded state into the save
      // area; the other way round the copy would miss this position.
      session.table.streamTell(nullptr, session.block);
      uint8_t saved[SAVE_AREA_SIZE];
      session.table.getData(saved, session.block);
      // Moves the reader and the decoder state on to the end, so that the return really has to
      // restore both.
      session.ReadToEnd();

      // The saved state goes back first, because streamSeek takes its target from the block.
      session.table.setData(saved, session.block);
      ASSERT_EQ(session.table.streamSeek(nullptr, session.block), 0) << c.name;
      // Without this the BREAK_END of the first reading would still be the last event, and
      // ReadToEnd would return without making a call.
      session.host->Clear();
      session.ReadToEnd();
      // What came before the bookmark and what is replayed after it must join into the whole
      // document, so both a lost and a repeated piece of text show.
      std::vector<Event> again = before;
      const std::vector<Event> replay = session.host->Delivery();
      again.insert(again.end(), replay.begin(), replay.end());
      EXPECT_EQ(again, all) << c.name << ", returning to break " << mark;
    }
  }
}

TEST(ReadEndToEnd, ReadAfterCloseReportsTheEnd) {
  Session session(Bytes("ab"), FILE_TYPE_PLAIN, Source(CHARSET_UTF8));
  session.table.streamClose(nullptr, session.block);
  // Keeps the destructor from closing the session again; the block itself is still freed there.
  session.openResult = -1;  // closed already
  session.table.streamRead(nullptr, session.block);
  // None of "ab" may appear, although nothing had been read before the close: the read begins and
  // ends without touching the document.
  EXPECT_EQ(session.host->events, (std::vector<Event>{ReadBegin(), Break(BREAK_END)}));
}

}  // namespace
