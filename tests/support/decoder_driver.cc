/*
 * Runs a decoder over test documents and checks that stopping at breaks changes nothing in what
 * the host receives. One check compares a paced reading with a single call; the other returns to
 * each break before the last and compares the replay with the rest of a reference reading. Both
 * rely on the reader and block keeping the decoder's place between calls. The remaining functions
 * build input bytes and expected events.
 */
#include "support/decoder_driver.h"

#include <string.h>

#include <gtest/gtest.h>

#include "support/stream_session.h"

namespace testhost {

namespace {

// False for an empty record, so a fresh document gets its first decode call.
bool EndsWithEndBreak(const std::vector<Event>& events) {
  return !events.empty() && events.back().kind == EventKind::Break &&
         events.back().value == BREAK_END;
}

size_t BreakCount(const std::vector<Event>& events) {
  size_t breaks = 0;
  for (const Event& event : events) breaks += event.kind == EventKind::Break;
  return breaks;
}

// One entry per break, in order, so a replay can be checked for the carry character at each stop
// as well as for its events.
std::vector<uint16_t> Carries(const std::vector<Event>& events) {
  std::vector<uint16_t> carries;
  for (const Event& event : events) {
    if (event.kind == EventKind::Break) carries.push_back(event.carryChar);
  }
  return carries;
}

}  // namespace

std::vector<Event> DecodeStoppingAtEveryBreak(TestDocument& document, const Decoder& decode,
                                              int maxCalls) {
  document.host->answerBreak = StopAtEveryBreak;
  // maxCalls bounds a decoder that never reaches the end; its partial delivery then fails the
  // caller's comparison. Events recorded earlier count too, so a caller that replays must clear
  // them first.
  for (int call = 0; call < maxCalls && !EndsWithEndBreak(document.host->events); ++call) {
    decode(document.reader, document.block);
  }
  return document.host->Delivery();
}

void ExpectSameDeliveryWhenStoppingAtEveryBreak(const std::vector<uint8_t>& bytes,
                                                const Decoder& decode,
                                                const DocumentSetup& setup,
                                                uint32_t bufferSize) {
  TestDocument whole(bytes, bufferSize);
  // The setup may be empty. Where given, it runs on both documents, so they start alike.
  if (setup) setup(whole);
  decode(whole.reader, whole.block);

  TestDocument paced(bytes, bufferSize);
  if (setup) setup(paced);
  EXPECT_EQ(DecodeStoppingAtEveryBreak(paced, decode), whole.host->Delivery());
}

void ExpectEveryBreakResumable(const std::vector<uint8_t>& bytes, const Decoder& decode,
                               const DocumentSetup& setup, uint32_t bufferSize) {
  std::vector<Event> reference;
  {
    TestDocument document(bytes, bufferSize);
    if (setup) setup(document);
    reference = DecodeStoppingAtEveryBreak(document, decode);
  }
  const size_t breaks = BreakCount(reference);
  // Marks start at 1 and leave out the last break, after which nothing is left to replay: three
  // breaks give marks 1 and 2.
  for (size_t mark = 1; mark < breaks; ++mark) {
    TestDocument document(bytes, bufferSize);
    if (setup) setup(document);
    document.host->answerBreak = StopAtEveryBreak;
    // The host stops the decoder at each break, so mark calls end right after break number mark.
    for (size_t call = 0; call < mark; ++call) decode(document.reader, document.block);

    // The place is the reader position and the save area together, both taken before reading on
    // changes them.
    const int64_t position = textreader::ReaderPosition(document.reader);
    uint8_t saved[SAVE_AREA_SIZE];
    VwGetData(saved, document.block);
    DecodeStoppingAtEveryBreak(document, decode);  // read on to the end

    VwSetData(saved, document.block);
    textreader::ReaderSeek(document.reader, static_cast<int32_t>(position),
                           textreader::SEEK_FROM_START);
    // Without this the end break of the first pass would still be the last event, and the replay
    // would stop before its first call.
    document.host->Clear();
    const std::vector<Event> replay = DecodeStoppingAtEveryBreak(document, decode);
    const std::vector<Event> expected = AfterBreaks(reference, mark);
    EXPECT_EQ(replay, expected) << "returning to break " << mark;
    EXPECT_EQ(Carries(replay), Carries(expected)) << "returning to break " << mark;
  }
}

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> bytes;
  for (const std::vector<uint8_t>& part : parts) bytes.insert(bytes.end(), part.begin(), part.end());
  return bytes;
}

std::vector<uint8_t> Repeat(const std::vector<uint8_t>& unit, size_t times) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < times; ++i) bytes.insert(bytes.end(), unit.begin(), unit.end());
  return bytes;
}

// Joins lists in order, so that the result of Times can stand between single events.
std::vector<Event> Events(std::initializer_list<std::vector<Event>> parts) {
  std::vector<Event> events;
  for (const std::vector<Event>& part : parts) events.insert(events.end(), part.begin(), part.end());
  return events;
}

std::vector<Event> Times(const Event& event, size_t times) {
  return std::vector<Event>(times, event);
}

Event RunOf(uint16_t code, size_t count, uint32_t charset) {
  return Run(std::vector<uint16_t>(count, code), charset);
}

}  // namespace testhost
