#include "output_formats.h"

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

std::string Quoted(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

char SpecialAsText(uint16_t special) {
  switch (special) {
    case SPECIAL_TAB: return '\t';
    case SPECIAL_PAGE_BREAK: return '\f';
    case SPECIAL_LINE_BREAK: return '\n';
  }
  return '\0';
}

}  // namespace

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

void StreamWriter::Write(std::string_view text) {
  if (text.empty()) return;
  if (pendingBytes_ + text.size() > BLOCK_BYTES) Flush();
  if (text.size() >= BLOCK_BYTES) {
    fwrite(text.data(), 1, text.size(), stream_);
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

char* StreamWriter::Reserve(size_t maxBytes) {
  if (maxBytes > BLOCK_BYTES) return nullptr;
  if (pendingBytes_ + maxBytes > BLOCK_BYTES) Flush();
  return pending_.get() + pendingBytes_;
}

void StreamWriter::Commit(size_t bytes) {
  if (bytes == 0) return;
  pendingBytes_ += bytes;
  last_ = pending_[pendingBytes_ - 1];
  wroteAny_ = true;
}

void StreamWriter::Flush() {
  if (pendingBytes_ == 0) return;
  fwrite(pending_.get(), 1, pendingBytes_, stream_);
  pendingBytes_ = 0;
}

void TextSink::TextRun(const uint16_t*, uint16_t, uint32_t, const std::string& utf8) {
  out_.Write(utf8);
}

void TextSink::SpecialChar(uint16_t special) {
  char text = SpecialAsText(special);
  if (text != '\0') out_.Write(text);
}

void TextSink::Break(uint16_t breakType, int32_t) {
  if (breakType == BREAK_PARAGRAPH) out_.Write('\n');
}

void TextSink::End() {
  if (out_.wroteAny() && out_.last() != '\n') out_.Write('\n');
}

EventsSink::EventsSink(FILE* stream, const std::string& documentName) : out_(stream) {
  Line("document " + Quoted(documentName));
}

void EventsSink::Line(const std::string& text) { out_.Write(text + "\n"); }

void EventsSink::SectionBegin(uint32_t a, uint32_t b, uint32_t c) {
  Line("section-begin(" + std::to_string(a) + ", " + std::to_string(b) + ", " +
       std::to_string(c) + ")");
}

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

JsonlSink::JsonlSink(FILE* stream, const std::string& documentName)
    : out_(stream), documentName_(documentName) {}

void JsonlSink::ChunkStart(uint32_t offset) {
  chunkOffset_ = offset;
  chunkRightToLeft_ = false;
}

void JsonlSink::SetProperty(uint32_t property, uint32_t, uint32_t, uint32_t) {
  if (property == PROPERTY_RIGHT_TO_LEFT) chunkRightToLeft_ = true;
}

void JsonlSink::TextRun(const uint16_t*, uint16_t, uint32_t, const std::string& utf8) {
  Append(utf8);
}

void JsonlSink::SpecialChar(uint16_t special) {
  char text = SpecialAsText(special);
  if (text != '\0') Append(std::string(1, text));
}

// A paragraph starts with the chunk that brings its first text.
void JsonlSink::Append(const std::string& text) {
  if (!inParagraph_) StartParagraph();
  text_ += text;
}

void JsonlSink::StartParagraph() {
  inParagraph_ = true;
  paragraphOffset_ = chunkOffset_;
  paragraphRightToLeft_ = chunkRightToLeft_;
}

// A chunk cut at a limit continues its paragraph; the empty last line that
// follows a final line end is no paragraph.
void JsonlSink::Break(uint16_t breakType, int32_t) {
  if (breakType == BREAK_CHUNK) return;
  if (breakType == BREAK_END && !inParagraph_) return;
  if (!inParagraph_) StartParagraph();
  EmitParagraph();
}

void JsonlSink::EmitParagraph() {
  nlohmann::ordered_json paragraph;
  paragraph["file"] = documentName_;
  paragraph["offset"] = paragraphOffset_;
  paragraph["text"] = text_;
  paragraph["rtl"] = paragraphRightToLeft_;
  out_.Write(paragraph.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
  text_.clear();
  inParagraph_ = false;
}

}  // namespace textread
