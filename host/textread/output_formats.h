// How textread writes: in blocks gathered from many short writes, and
// --format events, one line per output call of the module.
#pragma once

#include <stdio.h>

#include <memory>
#include <string>
#include <string_view>

#include "document_reader.h"
#include "encoding_decision.h"

namespace textread {

// Writes to a stdio stream in blocks of 64 KiB, gathered from the many
// short writes of a document (a run, a line end); what is left goes with
// Flush or when the writer is destroyed. After a failed write nothing more
// is written, and error() holds its errno.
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
  // Flush, and the stream's own buffer too: the bytes reach the system.
  void Push();
  char last() const { return last_; }
  bool wroteAny() const { return wroteAny_; }
  // The errno of the first failed write (EIO when it gave none), else 0.
  int error() const { return error_; }

 private:
  static constexpr size_t BLOCK_BYTES = 64 * 1024;
  void Put(const char* data, size_t size);
  FILE* stream_;
  int error_ = 0;
  std::unique_ptr<char[]> pending_;
  size_t pendingBytes_ = 0;
  char last_ = '\0';
  bool wroteAny_ = false;
};

// A sink that writes a format: it stops the reading once a write failed.
class FormatSink : public DocumentSink {
 public:
  explicit FormatSink(FILE* stream) : out_(stream) {}
  bool Failed() const override { return out_.error() != 0; }
  // Writes out what is pending; the errno of the first failed write, or 0.
  int Finish() {
    out_.Flush();
    return out_.error();
  }

 protected:
  StreamWriter out_;
};

// Every output call as a readable line.
class EventsSink : public FormatSink {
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
};

// A file name that is not valid UTF-8, exactly, for the "fileBytes" field
// of JSON records: each byte outside valid UTF-8 as \xHH, each backslash as
// \\, the rest as it is (printf '%b' gives the bytes back). Empty for a
// name that is valid UTF-8, which needs no such field.
std::string FileNameBytes(std::string_view name);

std::string BreakName(uint16_t breakType);
std::string SpecialName(uint16_t special);

}  // namespace textread
