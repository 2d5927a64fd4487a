/*
 * Turns the output calls of a document into readable text lines and gathers short writes into
 * blocks before they reach a stdio stream. EventsSink formats a call as a string and hands it to
 * the StreamWriter in its base class, which buffers it and passes full blocks on through Put. The
 * first failed write is kept there, so later output is dropped and the caller learns of it from
 * Failed or Finish. Separate helpers name codes and escape file names.
 */
#include "output_formats.h"

#include <errno.h>
#include <string.h>

#include <nlohmann/json.hpp>

#include "charset_catalogue.h"
#include "encoding_decision.h"

namespace textread {
namespace {

std::string Hex(uint32_t value, int digits) {
  char text[16];
  snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

// JSON quoting escapes line breaks, so an event stays on one line whatever its text holds. Invalid
// UTF-8 becomes U+FFFD; with the library's default handler dump would throw.
std::string Quoted(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The length of the valid UTF-8 sequence at the start of text (shortest
// form, no surrogates, at most U+10FFFF), or 0.
size_t ValidSequenceLength(std::string_view text) {
  // The text must not be empty, as the lead byte is read unchecked; the cast keeps bytes from 0x80
  // up from turning negative where char is signed.
  auto byte = [&text](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  // C0 and C1 could only start overlong forms, and F5 and up would exceed U+10FFFF, so they get
  // length 0 like a stray continuation byte.
  size_t length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                  : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
  if (length == 0 || text.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
  }
  unsigned char second = byte(1);
  if (lead == 0xE0 && second < 0xA0) return 0;   // overlong
  if (lead == 0xED && second > 0x9F) return 0;   // surrogate
  if (lead == 0xF0 && second < 0x90) return 0;   // overlong
  if (lead == 0xF4 && second > 0x8F) return 0;   // beyond U+10FFFF
  return length;
}

}  // namespace

// The escaped form is built from the start, because an invalid byte may come late and backslashes
// before it must already be doubled. The bytes 61 5C FF give a\\\xFF.
std::string FileNameBytes(std::string_view name) {
  std::string escaped;
  bool invalid = false;
  for (size_t i = 0; i < name.size();) {
    size_t length = ValidSequenceLength(name.substr(i));
    if (length == 0) {
      invalid = true;
      escaped += "\\x" + Hex(static_cast<unsigned char>(name[i]), 2);
      // Only one byte is skipped, so a valid sequence right behind a bad byte is still found; a
      // cut-off E2 82 at the end gives \xE2\x82.
      ++i;
      continue;
    }
    if (name[i] == '\\') escaped += '\\';
    escaped.append(name.substr(i, length));
    i += length;
  }
  return invalid ? escaped : std::string();
}

std::string BreakName(uint16_t breakType) {
  switch (breakType) {
    case BREAK_PARAGRAPH: return "paragraph";
    case BREAK_END: return "end";
    case BREAK_CHUNK: return "chunk";
  }
  return "unknown";
}

std::string SpecialName(uint16_t special) {
  switch (special) {
    case SPECIAL_TAB: return "tab";
    case SPECIAL_PAGE_BREAK: return "page break";
    case SPECIAL_LINE_BREAK: return "line break";
  }
  return "unknown";
}

StreamWriter::StreamWriter(FILE* stream)
    : stream_(stream), pending_(std::make_unique<char[]>(BLOCK_BYTES)) {}

void StreamWriter::Put(const char* data, size_t size) {
  if (error_ != 0) return;
  // Cleared first so that an old errno is not taken for this failure's; EIO stands in when none is
  // set, which keeps error_ nonzero after a failure.
  errno = 0;
  if (fwrite(data, 1, size, stream_) != size) error_ = errno != 0 ? errno : EIO;
}

void StreamWriter::Write(std::string_view text) {
  if (text.empty()) return;
  // Pending text goes out first, which keeps the order even when the new text bypasses the buffer.
  // With 65000 bytes pending, 1000 more would exceed 65536, so the 65000 are flushed and the 1000
  // start a new block.
  if (pendingBytes_ + text.size() > BLOCK_BYTES) Flush();
  if (text.size() >= BLOCK_BYTES) {
    Put(text.data(), text.size());
  } else {
    memcpy(pending_.get() + pendingBytes_, text.data(), text.size());
    pendingBytes_ += text.size();
  }
  last_ = text.back();
  wroteAny_ = true;
}

void StreamWriter::Write(char c) {
  if (pendingBytes_ == BLOCK_BYTES) Flush();
  pending_[pendingBytes_++] = c;
  last_ = c;
  wroteAny_ = true;
}

// The pointer is good for one fill: commit before any other write, which would use the same place
// or flush the block.
char* StreamWriter::Reserve(size_t maxBytes) {
  if (maxBytes > BLOCK_BYTES) return nullptr;
  if (pendingBytes_ + maxBytes > BLOCK_BYTES) Flush();
  return pending_.get() + pendingBytes_;
}

// The count must not exceed what Reserve was asked for, as nothing checks it here.
void StreamWriter::Commit(size_t bytes) {
  if (bytes == 0) return;
  pendingBytes_ += bytes;
  last_ = pending_[pendingBytes_ - 1];
  wroteAny_ = true;
}

void StreamWriter::Flush() {
  if (pendingBytes_ == 0) return;
  Put(pending_.get(), pendingBytes_);
  // Reset even when Put failed or skipped the write, so the buffer has room again and later writes
  // stay within it.
  pendingBytes_ = 0;
}

void StreamWriter::Push() {
  Flush();
  errno = 0;
  if (error_ == 0 && fflush(stream_) != 0) error_ = errno != 0 ? errno : EIO;
}

EventsSink::EventsSink(FILE* stream, const std::string& documentName) : FormatSink(stream) {
  Line("document " + Quoted(documentName));
}

void EventsSink::Line(const std::string& text) { out_.Write(text + "\n"); }

void EventsSink::SectionBegin(uint32_t a, uint32_t b, uint32_t c) {
  Line("section-begin(" + std::to_string(a) + ", " + std::to_string(b) + ", " +
       std::to_string(c) + ")");
}

// Six digits are a minimum: 0x1F prints as 00001F, and a wider value is printed in full.
void EventsSink::SectionFlags(uint32_t flags) { Line("section-flags(0x" + Hex(flags, 6) + ")"); }

void EventsSink::ReadBegin(uint32_t one, uint32_t zero) {
  Line("read-begin(" + std::to_string(one) + ", " + std::to_string(zero) + ")");
}

void EventsSink::SetProperty(uint32_t property, uint32_t a, uint32_t b, uint32_t c) {
  std::string name = property == PROPERTY_RIGHT_TO_LEFT ? " right-to-left" : "";
  Line("set-property(" + std::to_string(property) + name + ", " + std::to_string(a) + ", " +
       std::to_string(b) + ", " + std::to_string(c) + ")");
}

void EventsSink::TextRun(const uint16_t* codes, uint16_t count, uint32_t charset,
                         const std::string& utf8) {
  // Text that conversion held back (an incomplete sequence, a letter
  // waiting for its marks) and let go at a separator or the end.
  if (count == 0) {
    Line("held-text " + Quoted(utf8));
    return;
  }
  std::string line = "text-run(" + std::to_string(count) + ", " + CharsetLabel(charset) + ")";
  for (uint16_t i = 0; i < count; ++i) {
    line += ' ';
    line += Hex(codes[i], 4);
  }
  line += ' ';
  line += Quoted(utf8);
  Line(line);
}

void EventsSink::SpecialChar(uint16_t special) {
  Line("special-char(" + std::to_string(special) + " " + SpecialName(special) + ")");
}

void EventsSink::CharsetSwitch(uint32_t charset) {
  Line("charset-switch(" + CharsetLabel(charset) + ")");
}

void EventsSink::Break(uint16_t breakType, int32_t answer) {
  Line("break(" + std::to_string(breakType) + " " + BreakName(breakType) + ", 0) -> " +
       std::to_string(answer) + (answer == STATUS_STOP ? " stop" : " go on"));
}

}  // namespace textread
