// A host file that fails: for a few documents of every decoder family, a
// read failure at every byte offset and, separately, a failure of every seek
// the module makes. Whatever fails, the module must not crash or hang, what
// it delivered before the failure must be the beginning of the document's
// text, and once the host file works again a return to a bookmark must
// deliver exactly what a sound read delivers from there.
#include <stdint.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/sample_documents.h"
#include "support/stream_session.h"
#include "texthost.h"
#include "textreader/textreader.h"

namespace {

using testhost::Bookmark;
using testhost::Document;
using testhost::Event;
using testhost::Item;
using testhost::StreamSession;

// What the open decided, to tell a failure that changed the encoding.
struct Decision {
  int32_t openResult;
  uint16_t modeFlags;
  uint32_t charset;
  uint32_t dbcsCharset;
  int32_t position;
  bool operator==(const Decision&) const = default;
};

Decision DecisionOf(const StreamSession& session, int32_t openResult) {
  const StreamState& state = session.block->state;
  return {openResult, state.modeFlags, state.charset, state.dbcsCharset, state.position};
}

// The host answers 0 to every break but BREAK_END, so one read call
// delivers the document; a runaway delivery is cut off and reported.
void AnswerUntilEnd(StreamSession& session, bool* runaway) {
  auto breaks = std::make_shared<size_t>(0);
  session.host->answerBreak = [breaks, runaway](uint16_t type) {
    if (++*breaks > 100000) {
      *runaway = true;
      return STATUS_STOP;
    }
    return type == BREAK_END ? STATUS_STOP : 0;
  };
}

struct Reference {
  Decision decision;
  std::vector<Event> delivery;  // up to the first BREAK_END
  size_t seeks;                 // host seeks of the whole reading below
};

// Opens, records a bookmark at the start, reads to the end, returns to the
// bookmark and reads to the end again.
Reference ReadSoundly(const Document& document, bool failTell) {
  StreamSession session(document.bytes);
  session.file.maxReadSize = 7;
  session.file.failTell = failTell;
  bool runaway = false;
  AnswerUntilEnd(session, &runaway);
  Reference reference;
  const int32_t result = session.Open(document.opening);
  reference.decision = DecisionOf(session, result);
  EXPECT_EQ(result, 0) << document.name;
  const Bookmark start = session.Save();
  EXPECT_TRUE(session.ReadToEnd(1));
  reference.delivery = testhost::UpToFirstEnd(session.host->Delivery());
  session.host->Clear();
  EXPECT_EQ(session.Return(start), 0);
  EXPECT_TRUE(session.ReadToEnd(1));
  EXPECT_EQ(testhost::UpToFirstEnd(session.host->Delivery()), reference.delivery)
      << document.name << ": a sound return to the start";
  EXPECT_FALSE(runaway);
  reference.seeks = static_cast<size_t>(session.file.AllSeekCalls());
  return reference;
}

// The delivery so far, up to its first BREAK_END, is the reference's
// beginning; the last two items may differ, as a cut multi-byte character
// or a line end whose read-ahead failed can.
::testing::AssertionResult IsBeginningOf(const std::vector<Event>& delivered,
                                         const std::vector<Event>& reference) {
  std::vector<Item> items = testhost::Items(testhost::UpToFirstEnd(delivered));
  std::vector<Item> full = testhost::Items(reference);
  if (!items.empty() && items.back().kind == testhost::EventKind::Break &&
      items.back().value == BREAK_END) {
    items.pop_back();
  }
  const size_t compared = items.size() > 2 ? items.size() - 2 : 0;
  if (compared > full.size()) return ::testing::AssertionFailure() << "more items than sound";
  for (size_t i = 0; i < compared; ++i) {
    if (!(items[i] == full[i])) return ::testing::AssertionFailure() << "item " << i << " differs";
  }
  return ::testing::AssertionSuccess();
}

// A failing read at every offset of every document: the read that would
// deliver that byte fails, and so does every read of it until the host
// recovers.
TEST(FaultSweep, ReadFailureAtEveryOffset) {
  for (const Document& document : testhost::SampleDocuments()) {
    const Reference reference = ReadSoundly(document, false);
    const size_t breaks = std::count_if(reference.delivery.begin(), reference.delivery.end(),
                                        [](const Event& e) {
                                          return e.kind == testhost::EventKind::Break;
                                        });
    for (size_t offset = 0; offset <= document.bytes.size(); ++offset) {
      SCOPED_TRACE(std::string(document.name) + ", read failing at " + std::to_string(offset));
      StreamSession session(document.bytes);
      session.file.maxReadSize = 7;
      session.file.failReadAt = static_cast<int64_t>(offset);
      const int32_t result = session.Open(document.opening);
      ASSERT_TRUE(result == 0 || result == OPEN_NO_DATA) << result;
      if (result != 0) {
        ASSERT_LT(offset, 7u) << "refused although the first read succeeded";
        continue;
      }
      const bool sameDecision = DecisionOf(session, result) == reference.decision;
      const Bookmark start = session.Save();
      // A bookmark at the middle break, recorded during the read; it is
      // sound only if the read went on past it, so that no read-ahead of
      // its chunk met the failure.
      Bookmark middle;
      bool middleSaved = false;
      bool pastMiddle = false;
      size_t seen = 0;
      session.host->answerBreak = [&](uint16_t type) {
        ++seen;
        if (middleSaved && type != BREAK_END) pastMiddle = true;
        if (seen == breaks / 2 && type != BREAK_END) {
          middle = session.Save();
          middleSaved = true;
        }
        return type == BREAK_END || seen > 100000 ? STATUS_STOP : 0;
      };
      ASSERT_TRUE(session.ReadToEnd(1));
      if (sameDecision) {
        EXPECT_TRUE(IsBeginningOf(session.host->Delivery(), reference.delivery));
      }

      session.file.failReadAt = -1;  // the host file recovers
      bool runaway = false;
      AnswerUntilEnd(session, &runaway);
      if (sameDecision && middleSaved && pastMiddle) {
        session.host->Clear();
        EXPECT_EQ(session.Return(middle), 0);
        ASSERT_TRUE(session.ReadToEnd(1));
        EXPECT_EQ(testhost::UpToFirstEnd(session.host->Delivery()),
                  testhost::AfterBreaks(reference.delivery, breaks / 2))
            << "returning to the middle";
      }
      session.host->Clear();
      EXPECT_EQ(session.Return(start), 0);
      ASSERT_TRUE(session.ReadToEnd(1));
      if (sameDecision) {
        EXPECT_EQ(testhost::UpToFirstEnd(session.host->Delivery()), reference.delivery)
            << "returning to the start";
      }
      EXPECT_FALSE(runaway);
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// Every host seek of a reading fails once, in turn: the open's, the
// repositioning before a refill (every refill with a failing tell), the
// give-backs across refills, the right-to-left sample's return and
// VwStreamSeek's. The reading is: open, bookmark, read to the end, and twice
// a return to the bookmark and a read to the end; the last read comes after
// the failure and must be sound.
TEST(FaultSweep, EverySeekFailingOnce) {
  for (const Document& document : testhost::SampleDocuments()) {
    for (bool failTell : {false, true}) {
      const Reference reference = ReadSoundly(document, failTell);
      for (size_t failing = 0; failing < reference.seeks; ++failing) {
        SCOPED_TRACE(std::string(document.name) + (failTell ? ", tell failing" : "") +
                     ", seek " + std::to_string(failing) + " of " +
                     std::to_string(reference.seeks) + " failing");
        StreamSession session(document.bytes);
        session.file.maxReadSize = 7;
        session.file.failTell = failTell;
        session.file.failSeekNumber = static_cast<int>(failing);
        bool runaway = false;
        AnswerUntilEnd(session, &runaway);
        const int32_t result = session.Open(document.opening);
        ASSERT_TRUE(result == 0 || result == OPEN_NO_DATA) << result;
        if (result != 0) continue;
        const bool sameDecision = DecisionOf(session, result) == reference.decision;
        const Bookmark start = session.Save();
        ASSERT_TRUE(session.ReadToEnd(1));
        if (sameDecision) {
          EXPECT_TRUE(IsBeginningOf(session.host->Delivery(), reference.delivery));
        }
        for (int again = 0; again < 2; ++again) {
          session.host->Clear();
          const int32_t seek = session.Return(start);
          ASSERT_TRUE(session.ReadToEnd(1));
          if (!sameDecision) continue;
          // A failed VwStreamSeek leaves the reader empty at its target and
          // the next refill repositions, so nothing is lost; any other
          // failure of this reading may cut it short.
          if (again == 1 || seek != 0) {
            EXPECT_EQ(testhost::UpToFirstEnd(session.host->Delivery()), reference.delivery)
                << "VwStreamSeek " << (seek != 0 ? "failed" : "succeeded");
          } else {
            EXPECT_TRUE(IsBeginningOf(session.host->Delivery(), reference.delivery));
          }
        }
        EXPECT_FALSE(runaway);
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
}

}  // namespace
