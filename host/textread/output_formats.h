// The three ways textread writes what the module delivers: plain text,
// one line per output call, and one JSON object per paragraph.
#pragma once

#include <stdio.h>

#include <memory>
#include <string>
#include <string_view>

#include "document_reader.h"
#include "encoding_decision.h"

namespace textread {

// Writes to a stdio stream in blocks of 64 KiB, gathered from the many
// short writes of a document (a run, a line end); what is left goes when the
// writer is destroyed. A failed write shows in ferror of the stream.
class StreamWriter {
 public:
  explicit StreamWriter(FILE* stream);
  StreamWriter(const StreamWriter&) = delete;
  StreamWriter& operator=(const StreamWriter&) = delete;
  ~StreamWriter() { Flush(); }
  void Write(std::string_view text);
  void Write(char c);
  // Room for up to maxBytes at the end of what is pending, for text written
  // there in place and then committed; null when more than a block.
  char* Reserve(size_t maxBytes);
  void Commit(size_t bytes);
  void Flush();
  char last() const { return last_; }
  bool wroteAny() const { return wroteAny_; }

 private:
  static constexpr size_t BLOCK_BYTES = 64 * 1024;
  FILE* stream_;
  std::unique_ptr<char[]> pending_;
  size_t pendingBytes_ = 0;
  char last_ = '\0';
  bool wroteAny_ = false;
};

// UTF-8 text: paragraph ends and line breaks as \n, tabs as \t, page
// breaks as \f; the text ends with a newline.
class TextSink : public DocumentSink {
 public:
  explicit TextSink(FILE* stream) : out_(stream) {}
  void TextRun(const uint16_t*, uint16_t, uint32_t, const std::string& utf8) override;
  char* TextSpace(size_t maxBytes) override { return out_.Reserve(maxBytes); }
  void TextWritten(size_t bytes) override { out_.Commit(bytes); }
  void SpecialChar(uint16_t special) override;
  void Break(uint16_t breakType, int32_t answer) override;
  void End() override;

 private:
  StreamWriter out_;
};

// Every output call as a readable line.
class EventsSink : public DocumentSink {
 public:
  EventsSink(FILE* stream, const std::string& documentName);
  void SectionBegin(uint32_t a, uint32_t b, uint32_t c) override;
  void SectionFlags(uint32_t flags) override;
  void ReadBegin(uint32_t one, uint32_t zero) override;
  void SetProperty(uint32_t property, uint32_t a, uint32_t b, uint32_t c) override;
  void TextRun(const uint16_t* codes, uint16_t count, uint32_t charset,
               const std::string& utf8) override;
  void SpecialChar(uint16_t special) override;
  void CharsetSwitch(uint32_t charset) override;
  void Break(uint16_t breakType, int32_t answer) override;

 private:
  void Line(const std::string& text);
  StreamWriter out_;
};

// One JSON object per paragraph: the document, the offset where the
// paragraph's first chunk began, its text and whether the module marked the
// reading that delivered it right to left.
class JsonlSink : public DocumentSink {
 public:
  JsonlSink(FILE* stream, const std::string& documentName);
  void ChunkStart(uint32_t offset) override;
  void SetProperty(uint32_t property, uint32_t, uint32_t, uint32_t) override;
  void TextRun(const uint16_t*, uint16_t, uint32_t, const std::string& utf8) override;
  void SpecialChar(uint16_t special) override;
  void Break(uint16_t breakType, int32_t answer) override;

 private:
  void Append(const std::string& text);
  void StartParagraph();
  void EmitParagraph();

  StreamWriter out_;
  std::string documentName_;
  std::string text_;
  uint32_t chunkOffset_ = 0;
  uint32_t paragraphOffset_ = 0;
  bool chunkRightToLeft_ = false;
  bool paragraphRightToLeft_ = false;
  bool inParagraph_ = false;
};

std::string BreakName(uint16_t breakType);
std::string SpecialName(uint16_t special);

}  // namespace textread
