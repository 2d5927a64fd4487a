// One document read paragraph by paragraph through the module: the engine
// behind a textread_reader. The module is asked for one chunk per read
// call, with the position recorded before each, so that every paragraph
// begins where a read call begins and reads the same after a seek.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <string_view>

#include "bookmark.h"
#include "document_reader.h"
#include "encoding_decision.h"
#include "input_source.h"
#include "memory_file.h"
#include "posix_file.h"
#include "text_converter.h"
#include "textreader/textread.h"

namespace textread {

class Module;

// A growing buffer of text that is reused from paragraph to paragraph and
// always ends with two NUL bytes after its text (a zero unit of UTF-16).
class TextBuffer {
 public:
  // Room for at least bytes more (and the NUL) at end(). Inline, as the
  // rest: a call or two per line of text.
  char* Reserve(size_t bytes) {
    if (size_ + bytes + 2 > capacity_) Grow(bytes);
    return data_.get() + size_;
  }
  void Append(std::string_view text);
  void Append(char c) {
    *Reserve(1) = c;
    Grew(1);
  }
  void Grew(size_t bytes) {  // after writing bytes at end()
    size_ += bytes;
    data_[size_] = '\0';
    data_[size_ + 1] = '\0';
  }
  void Clear();
  const char* data() const { return data_ ? data_.get() : "\0"; }
  size_t size() const { return size_; }

 private:
  void Grow(size_t bytes);
  std::unique_ptr<char[]> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// A block of textread_next_text gathers at least this much text, unless
// the document ends first.
constexpr size_t TEXT_BLOCK_BYTES = 1024 * 1024;
// What a block is given room for beyond that at its start: its last chunk,
// which may end past TEXT_BLOCK_BYTES.
constexpr size_t TEXT_BLOCK_SLACK = 64 * 1024;

// Gathers the text of one read call of the module.
class ChunkSink final : public DocumentSink {
 public:
  explicit ChunkSink(TextBuffer& text) : text_(&text) {}
  // Tabs, page and line breaks as UTF-16 units in place of bytes.
  void WriteUtf16(bool utf16) { utf16_ = utf16; }
  void BeginChunk();
  void GatherInto(TextBuffer& text) { text_ = &text; }
  // Text blocks: each paragraph break becomes a \n in the text, and a read
  // that runs on stops once TEXT_BLOCK_BYTES are gathered.
  void GatherBlocks(bool on) { blocks_ = on; }
  bool hadText() const { return hadText_; }
  bool rightToLeft() const { return rightToLeft_; }
  uint16_t breakType() const { return breakType_; }
  // With blocks: the paragraph breaks of the chunk, and whether text came
  // after its last one.
  uint64_t paragraphEnds() const { return paragraphEnds_; }
  bool textAfterParagraphEnd() const { return textAfterEnd_; }

  void SetProperty(uint32_t property, uint32_t, uint32_t, uint32_t) override;
  void TextRun(const uint16_t*, uint16_t, uint32_t, const std::string& utf8) override;
  char* TextSpace(size_t maxBytes) override;
  void TextWritten(size_t bytes) override;
  void SpecialChar(uint16_t special) override;
  void Break(uint16_t breakType, int32_t) override;
  bool Filled() const override { return text_->size() >= TEXT_BLOCK_BYTES; }

 private:
  void AppendChar(char c);  // in the text's form

  TextBuffer* text_;
  bool blocks_ = false;
  uint64_t paragraphEnds_ = 0;
  bool textAfterEnd_ = false;
  bool utf16_ = false;
  bool hadText_ = false;
  bool rightToLeft_ = false;
  uint16_t breakType_ = 0;
};

// What the caller asked for, resolved.
struct ReaderOptions {
  DocumentSettings settings;
  bool strict = false;
  bool utf16 = false;  // the text as UTF-16 units, the limit in its bytes
  uint64_t paragraphLimit = TEXTREAD_DEFAULT_PARAGRAPH_LIMIT;
  std::string name;  // the document in messages
};

class ParagraphReader {
 public:
  explicit ParagraphReader(const Module& module);
  ParagraphReader(const ParagraphReader&) = delete;
  ParagraphReader& operator=(const ParagraphReader&) = delete;

  // The input: a file or stream (owned), or borrowed bytes.
  int OpenFile(InputFile&& input, const ReaderOptions& options);
  int OpenMemory(const void* data, size_t size, const ReaderOptions& options);

  int Next(textread_paragraph* out);
  int NextText(textread_paragraph* out);
  int Tell(textread_bookmark* out) const;
  int Seek(const textread_bookmark& bookmark);
  void Detection(struct textread_detection* out) const;
  const std::string& lastError() const { return error_; }

 private:
  int Start(std::string_view sample, const Fingerprint& document, HostFile* bareFile);
  int BeginText();
  int ReadChunk();
  int LookAhead(uint16_t& breakType, size_t& replaced);
  int ReachedEnd();
  int NextTextByParagraph(textread_paragraph* out);
  void TakeChunkIntoBlock(uint16_t breakType);
  void AppendLineEnd();  // a \n in the text's form
  uint16_t LastBlockChar() const;
  int DeliverBlock(textread_paragraph* out, uint64_t start, uint64_t index, uint16_t breakType,
                   size_t replaced);
  int Fail(int status, const std::string& message);
  int ReadFailure();
  bool HasReadError() const;
  void DescribeDetection(const ReadResult& bare);
  uint64_t FirstReplacedOffset(uint64_t paragraphStart) const;
  void CompleteFingerprint() const;

  const Module& module_;
  ReaderOptions options_;
  InputFile input_;
  std::unique_ptr<InputView> inputView_;
  std::unique_ptr<MemoryFile> memoryFile_;
  HostFile* file_ = nullptr;
  TextBuffer text_;
  TextBuffer aheadText_;  // the pending chunk's text, read after a full piece
  TextConverter converter_;
  ChunkSink sink_{text_};
  DocumentReader reader_{module_, converter_, sink_};

  Decision decision_;
  ReadResult opened_;
  mutable Fingerprint fingerprint_;
  mutable bool fingerprintPending_ = false;
  DecisionStamp stamp_;
  StreamState stateAtOpen_{};  // its SaveArea part
  // Detection, described once at the open.
  std::string encoding_;
  std::string textCharset_;
  int32_t decidedBy_ = 0;
  bool firstReadRightToLeft_ = false;

  bool empty_ = false;
  bool ended_ = false;
  int failure_ = 0;  // the status that made the reader unusable
  std::string error_;

  // The chunk read ahead at the open (for the detection's right-to-left)
  // and not yet taken into a paragraph.
  bool chunkPending_ = false;
  uint64_t chunkStart_ = 0;
  unsigned char chunkArea_[SAVE_AREA_SIZE] = {};
  size_t chunkReplaced_ = 0;
  uint64_t chunkFed_ = 0;  // the converter's bytesFed() at the chunk's start
  // The chunk of the first replacement, for its offset with strict.
  bool replacementSeen_ = false;
  uint64_t replacedChunkStart_ = 0;
  uint64_t replacedChunkFed_ = 0;
  // Where the next read call begins.
  uint64_t nextPosition_ = 0;
  unsigned char nextArea_[SAVE_AREA_SIZE] = {};
  uint64_t nextIndex_ = 0;
  bool textDelivered_ = false;  // text_ holds a delivered paragraph
  // Text blocks: whether the paragraph being read has text yet, and what
  // the blocks so far delivered (for the line end after the last text).
  bool openParagraphHasText_ = false;
  bool blockTextDelivered_ = false;
  uint16_t lastBlockChar_ = 0;  // a byte of UTF-8 or a unit of UTF-16
};

}  // namespace textread
