#include "paragraph_reader.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "charset_catalogue.h"
#include "charset_guess.h"
#include "module.h"

namespace textread {

// --- TextBuffer ---------------------------------------------------------------

void TextBuffer::Grow(size_t bytes) {
  size_t capacity = capacity_ < 4096 ? 4096 : capacity_;
  while (capacity < size_ + bytes + 2) capacity *= 2;
  auto grown = std::make_unique_for_overwrite<char[]>(capacity);  // written before it is read
  if (size_ > 0) memcpy(grown.get(), data_.get(), size_);
  data_ = std::move(grown);
  capacity_ = capacity;
}

void TextBuffer::Append(std::string_view text) {
  memcpy(Reserve(text.size()), text.data(), text.size());
  Grew(text.size());
}

void TextBuffer::Clear() {
  size_ = 0;
  if (data_) data_[0] = data_[1] = '\0';
}

// --- ChunkSink ----------------------------------------------------------------

void ChunkSink::BeginChunk() {
  hadText_ = false;
  rightToLeft_ = false;
  breakType_ = 0;
  paragraphEnds_ = 0;
  textAfterEnd_ = false;
}

void ChunkSink::SetProperty(uint32_t property, uint32_t, uint32_t, uint32_t) {
  if (property == PROPERTY_RIGHT_TO_LEFT) rightToLeft_ = true;
}

void ChunkSink::TextRun(const uint16_t*, uint16_t, uint32_t, const std::string& utf8) {
  hadText_ = true;
  textAfterEnd_ = true;
  text_->Append(utf8);
}

char* ChunkSink::TextSpace(size_t maxBytes) {
  hadText_ = true;
  textAfterEnd_ = true;
  return text_->Reserve(maxBytes);
}

void ChunkSink::TextWritten(size_t bytes) { text_->Grew(bytes); }

void ChunkSink::SpecialChar(uint16_t special) {
  char c;
  switch (special) {
    case SPECIAL_TAB: c = '\t'; break;
    case SPECIAL_PAGE_BREAK: c = '\f'; break;
    case SPECIAL_LINE_BREAK: c = '\n'; break;
    default: return;
  }
  AppendChar(c);
  hadText_ = true;
  textAfterEnd_ = true;
}

void ChunkSink::AppendChar(char c) {
  if (utf16_) {
    const uint16_t unit = static_cast<unsigned char>(c);
    memcpy(text_->Reserve(sizeof unit), &unit, sizeof unit);  // a store, not a call
    text_->Grew(sizeof unit);
  } else {
    text_->Append(c);
  }
}

void ChunkSink::Break(uint16_t breakType, int32_t) {
  breakType_ = breakType;
  if (blocks_ && breakType == BREAK_PARAGRAPH) {
    AppendChar('\n');
    ++paragraphEnds_;
    textAfterEnd_ = false;
  }
}

// --- ParagraphReader ------------------------------------------------------------

ParagraphReader::ParagraphReader(const Module& module) : module_(module) {}

int ParagraphReader::Fail(int status, const std::string& message) {
  failure_ = status;
  error_ = options_.name + ": " + message;
  return status;
}

bool ParagraphReader::HasReadError() const {
  return inputView_ != nullptr && inputView_->readError() != 0;
}

int ParagraphReader::ReadFailure() {
  return Fail(TEXTREAD_E_READ, input_.ReadFailure(inputView_->readError()));
}

int ParagraphReader::OpenFile(InputFile&& input, const ReaderOptions& options) {
  options_ = options;
  input_ = std::move(input);
  inputView_ = input_.OpenView();
  file_ = inputView_->host();
  std::string sample;
  int error = 0;
  // With the charset given no guess needs the sample: a stream starts with
  // what has arrived, and its fingerprint waits for the first bookmark.
  const bool arrived = options_.settings.charset != nullptr;
  if (!input_.ReadStart(GUESS_SAMPLE_BYTES, sample, error, arrived)) {
    return Fail(TEXTREAD_E_READ, input_.ReadFailure(error));
  }
  // A stream's size is known only when it ended within the sample.
  const Fingerprint document =
      FingerprintOf(static_cast<uint64_t>(input_.size()), input_.modified(), sample);
  fingerprintPending_ = sample.size() < GUESS_SAMPLE_BYTES && input_.size() < 0;
  // The bare open reads through its own file object, so that the main
  // block's reader finds its file where it left it.
  std::unique_ptr<InputView> bareFile = input_.OpenView();
  return Start(sample, document, bareFile->host());
}

int ParagraphReader::OpenMemory(const void* data, size_t size, const ReaderOptions& options) {
  options_ = options;
  memoryFile_ = std::make_unique<MemoryFile>(data, size);
  file_ = memoryFile_->host();
  std::string_view sample(static_cast<const char*>(data), size);
  sample = sample.substr(0, GUESS_SAMPLE_BYTES);
  MemoryFile bareFile(data, size);
  return Start(sample, FingerprintOf(size, 0, sample), bareFile.host());
}

int ParagraphReader::Start(std::string_view sample, const Fingerprint& document,
                           HostFile* bareFile) {
  fingerprint_ = document;
  if (std::string refusal = Utf32Refusal(sample); !refusal.empty()) {
    return Fail(TEXTREAD_E_REFUSED, refusal);
  }
  decision_ = Decide(options_.settings, module_, sample, sample.size() >= document.size);
  decision_.request.strict = options_.strict;
  decision_.request.utf16 = options_.utf16;
  sink_.WriteUtf16(options_.utf16);
  if (!reader_.Open(file_, decision_.request, Pacing::ChunkByChunk, opened_)) {
    if (HasReadError()) return ReadFailure();
    switch (opened_.status) {
      case ReadResult::Status::NoData:
        empty_ = true;
        decidedBy_ = TEXTREAD_BY_EMPTY;
        textCharset_ = "unknown";
        return TEXTREAD_OK;
      case ReadResult::Status::NoBlock:
        return Fail(TEXTREAD_E_NO_MEMORY, "the module could not allocate a block");
      default:
        return Fail(TEXTREAD_E_REFUSED, "the module refused to open it (result " +
                                            std::to_string(opened_.openResult) + ")");
    }
  }
  reader_.SaveArea(reinterpret_cast<unsigned char*>(&stateAtOpen_));
  stamp_.charset = opened_.charset;
  stamp_.textCharset = opened_.info.emittedCharset;
  stamp_.sourceCharset = decision_.request.sourceCharset;
  stamp_.modeFlags = opened_.modeFlags;
  stamp_.fileType = decision_.request.fileType;
  DescribeDetection(OpenWithoutKnowledge(module_, bareFile));
  reader_.BeginSection();
  nextPosition_ = reader_.Tell();
  reader_.SaveArea(nextArea_);
  if (int status = ReadChunk(); status != TEXTREAD_OK) return status;
  chunkPending_ = true;
  firstReadRightToLeft_ = sink_.rightToLeft();
  return TEXTREAD_OK;
}

void ParagraphReader::DescribeDetection(const ReadResult& bare) {
  encoding_ = EncodingName(opened_, decision_.request);
  const Charset* tag = EntryFor(opened_.info.emittedCharset, decision_.request);
  textCharset_ = tag != nullptr ? std::string(tag->name) : "unknown";
  switch (HowDecided(bare, decision_)) {
    case DecidedBy::Mark: decidedBy_ = TEXTREAD_BY_BOM; return;
    case DecidedBy::ZeroPattern: decidedBy_ = TEXTREAD_BY_ZERO_PATTERN; return;
    case DecidedBy::FileTypeRule: decidedBy_ = TEXTREAD_BY_FILE_TYPE; return;
    case DecidedBy::Host: break;
  }
  switch (decision_.source) {
    case HostSource::Option: decidedBy_ = TEXTREAD_BY_CHARSET; return;
    case HostSource::FileType: decidedBy_ = TEXTREAD_BY_FILE_TYPE; return;
    case HostSource::Content: decidedBy_ = TEXTREAD_BY_CONTENT; return;
    case HostSource::Fallback: decidedBy_ = TEXTREAD_BY_FALLBACK; return;
  }
}

void ParagraphReader::Detection(struct textread_detection* out) const {
  out->encoding = encoding_.c_str();
  out->decided_by = decidedBy_;
  out->charset_id = opened_.charset;
  out->text_charset_id = opened_.info.emittedCharset;
  out->file_type = empty_ ? 0 : decision_.request.fileType;
  const bool utf16 = (opened_.modeFlags & MODE_UTF16) != 0;
  const bool bigEndian = (opened_.modeFlags & MODE_BIG_ENDIAN) != 0;
  out->byte_order = !utf16    ? TEXTREAD_ORDER_NONE
                    : bigEndian ? TEXTREAD_ORDER_BIG_ENDIAN
                                : TEXTREAD_ORDER_LITTLE_ENDIAN;
  out->rtl = firstReadRightToLeft_ ? 1 : 0;
  out->text_charset = textCharset_.c_str();
}

// One read call of the module, from the position recorded after the last.
int ParagraphReader::ReadChunk() {
  chunkStart_ = nextPosition_;
  chunkFed_ = converter_.bytesFed();
  memcpy(chunkArea_, nextArea_, SAVE_AREA_SIZE);
  sink_.BeginChunk();
  const size_t replacedBefore = reader_.replacedCodes();
  const bool delivered = reader_.ReadOnce();
  if (HasReadError()) return ReadFailure();
  if (!delivered) return Fail(TEXTREAD_E_STALLED, "the module stopped delivering text");
  chunkReplaced_ = reader_.replacedCodes() - replacedBefore;
  if (chunkReplaced_ > 0 && !replacementSeen_) {
    replacementSeen_ = true;
    replacedChunkStart_ = chunkStart_;
    replacedChunkFed_ = chunkFed_;
  }
  nextPosition_ = reader_.Tell();
  reader_.SaveArea(nextArea_);
  return TEXTREAD_OK;
}

// The module has delivered the end of the input.
int ParagraphReader::ReachedEnd() {
  ended_ = true;
  std::string change;
  if (input_.SizeChanged(change)) {
    return Fail(TEXTREAD_E_READ, "changed while it was read (" + change + ")");
  }
  return TEXTREAD_OK;
}

// After a piece that reached the limit: the chunks up to the next text, so
// that the piece is flagged continued only when text of its paragraph
// follows. Chunks without text are taken into the piece, up to its
// paragraph break or the end; a chunk with text stays pending for the next
// piece, its text gathered apart from the piece being delivered.
int ParagraphReader::LookAhead(uint16_t& breakType, size_t& replaced) {
  for (;;) {
    sink_.GatherInto(aheadText_);
    const int status = ReadChunk();
    sink_.GatherInto(text_);
    if (status != TEXTREAD_OK) return status;
    if (sink_.hadText()) {
      chunkPending_ = true;
      return TEXTREAD_OK;
    }
    replaced += chunkReplaced_;
    breakType = sink_.breakType();
    if (breakType == BREAK_PARAGRAPH) return TEXTREAD_OK;
    if (breakType == BREAK_END) return ReachedEnd();
  }
}

// Before a paragraph or a block: whether there is more, the text handed out
// last time dropped, and the text read ahead of it put first.
int ParagraphReader::BeginText() {
  if (failure_ != 0) return TEXTREAD_E_FAILED;
  if (empty_ || ended_) return TEXTREAD_END;
  if (textDelivered_) {
    text_.Clear();
    textDelivered_ = false;
  }
  if (aheadText_.size() > 0) {
    text_.Append(std::string_view(aheadText_.data(), aheadText_.size()));
    aheadText_.Clear();
  }
  return TEXTREAD_OK;
}

// A paragraph begins with the chunk that brings its first text, or with the
// chunk of its break when it has none; a chunk cut at a limit continues it;
// the empty last line after a final line end is no paragraph.
int ParagraphReader::Next(textread_paragraph* out) {
  if (const int status = BeginText(); status != TEXTREAD_OK) return status;
  bool started = false;
  uint64_t start = 0;
  bool rightToLeft = false;
  size_t replaced = 0;
  for (;;) {
    if (!chunkPending_) {
      if (int status = ReadChunk(); status != TEXTREAD_OK) return status;
    }
    chunkPending_ = false;
    replaced += chunkReplaced_;
    uint16_t breakType = sink_.breakType();
    if (!started && (sink_.hadText() || breakType == BREAK_PARAGRAPH)) {
      started = true;
      start = chunkStart_;
      rightToLeft = sink_.rightToLeft();
    }
    if (breakType == BREAK_END) {
      if (int status = ReachedEnd(); status != TEXTREAD_OK) return status;
      if (!started) return TEXTREAD_END;
    }
    bool ends = breakType == BREAK_PARAGRAPH || breakType == BREAK_END;
    const bool full = started && text_.size() >= options_.paragraphLimit;
    if (!ends && !full) continue;
    if (!ends) {
      if (int status = LookAhead(breakType, replaced); status != TEXTREAD_OK) return status;
      ends = !chunkPending_;
    }
    uint32_t flags = rightToLeft ? TEXTREAD_RTL : 0;
    if (!ends) flags |= TEXTREAD_CONTINUED;
    if (breakType == BREAK_END) flags |= TEXTREAD_UNTERMINATED;
    out->offset = start;
    out->end_offset = chunkPending_ ? chunkStart_ : nextPosition_;
    out->index = nextIndex_;
    out->flags = flags;
    out->replaced = static_cast<uint32_t>(replaced);
    if (options_.strict && replaced > 0) {
      out->text = nullptr;
      out->size = 0;
      return Fail(TEXTREAD_E_DECODE, "byte " + std::to_string(FirstReplacedOffset(start)) +
                                         ": a code could not be converted");
    }
    out->text = text_.data();
    out->size = text_.size();
    if (ends) ++nextIndex_;
    openParagraphHasText_ = !ends;
    textDelivered_ = true;
    return TEXTREAD_OK;
  }
}

// Text blocks. Over a file or memory the module reads on across breaks
// until a block is gathered, which spares the read call, position and
// saved state of every paragraph; a stream (whose next bytes may be slow to come) and a
// strict reader (whose replacement offsets are exact only per paragraph)
// take a paragraph per block.
int ParagraphReader::NextText(textread_paragraph* out) {
  if (options_.strict || input_.isStream()) return NextTextByParagraph(out);
  if (const int status = BeginText(); status != TEXTREAD_OK) return status;
  const uint64_t start = chunkPending_ ? chunkStart_ : nextPosition_;
  const uint64_t index = nextIndex_;
  size_t replaced = 0;
  uint16_t breakType = 0;
  if (chunkPending_) {
    // Read a paragraph's way: its paragraph break is not in its text yet.
    chunkPending_ = false;
    replaced += chunkReplaced_;
    breakType = sink_.breakType();
    TakeChunkIntoBlock(breakType);
  }
  sink_.GatherBlocks(true);
  reader_.RunOn(true);
  // Room for the block and the line that goes past it, at once rather
  // than by doublings, each a copy.
  text_.Reserve(TEXT_BLOCK_BYTES + TEXT_BLOCK_SLACK);
  int status = TEXTREAD_OK;
  while (breakType != BREAK_END && text_.size() < TEXT_BLOCK_BYTES) {
    if ((status = ReadChunk()) != TEXTREAD_OK) break;
    replaced += chunkReplaced_;
    breakType = sink_.breakType();
    nextIndex_ += sink_.paragraphEnds();
    openParagraphHasText_ = sink_.paragraphEnds() > 0 ? sink_.textAfterParagraphEnd()
                                                      : openParagraphHasText_ || sink_.hadText();
  }
  sink_.GatherBlocks(false);
  reader_.RunOn(false);
  if (status != TEXTREAD_OK) return status;
  return DeliverBlock(out, start, index, breakType, replaced);
}

void ParagraphReader::AppendLineEnd() {
  if (options_.utf16) {
    const uint16_t unit = '\n';
    text_.Append(std::string_view(reinterpret_cast<const char*>(&unit), sizeof unit));
  } else {
    text_.Append('\n');
  }
}

// The last character of the text delivered in blocks so far: of the text
// gathered, else of the last block.
uint16_t ParagraphReader::LastBlockChar() const {
  if (text_.size() == 0) return lastBlockChar_;
  if (!options_.utf16) return static_cast<unsigned char>(text_.data()[text_.size() - 1]);
  uint16_t unit;
  memcpy(&unit, text_.data() + text_.size() - 2, sizeof unit);
  return unit;
}

// A chunk read with a stop at its break, as the first one after the open.
void ParagraphReader::TakeChunkIntoBlock(uint16_t breakType) {
  if (breakType == BREAK_PARAGRAPH) {
    AppendLineEnd();
    ++nextIndex_;
    openParagraphHasText_ = false;
  } else {
    openParagraphHasText_ = openParagraphHasText_ || sink_.hadText();
  }
}

// A block ends at the end of the document, at a paragraph break, or inside
// a paragraph (continued). Text left at the end without a paragraph break
// gets a line end unless it ends with one, as if a break followed.
int ParagraphReader::DeliverBlock(textread_paragraph* out, uint64_t start, uint64_t index,
                                  uint16_t breakType, size_t replaced) {
  uint32_t flags = 0;
  if (breakType == BREAK_END) {
    if (int status = ReachedEnd(); status != TEXTREAD_OK) return status;
    if (openParagraphHasText_) {
      flags |= TEXTREAD_UNTERMINATED;
      const bool anyText = text_.size() > 0 || blockTextDelivered_;
      if (anyText && LastBlockChar() != '\n') AppendLineEnd();
      ++nextIndex_;
      openParagraphHasText_ = false;
    } else if (text_.size() == 0) {
      return TEXTREAD_END;
    }
  } else if (breakType != BREAK_PARAGRAPH) {
    flags |= TEXTREAD_CONTINUED;
  }
  out->text = text_.data();
  out->size = text_.size();
  out->offset = start;
  out->end_offset = nextPosition_;
  out->index = index;
  out->flags = flags;
  out->replaced = static_cast<uint32_t>(replaced);
  if (text_.size() > 0) {
    blockTextDelivered_ = true;
    lastBlockChar_ = LastBlockChar();
  }
  textDelivered_ = true;
  return TEXTREAD_OK;
}

// A paragraph (or piece) as a block: its text and the line end after it.
int ParagraphReader::NextTextByParagraph(textread_paragraph* out) {
  const int status = Next(out);
  if (status != TEXTREAD_OK) return status;
  const bool unterminated = (out->flags & TEXTREAD_UNTERMINATED) != 0;
  const bool anyText = text_.size() > 0 || blockTextDelivered_;
  if (unterminated ? anyText && LastBlockChar() != '\n'
                   : (out->flags & TEXTREAD_CONTINUED) == 0) {
    AppendLineEnd();
  }
  out->text = text_.data();
  out->size = text_.size();
  out->flags &= ~TEXTREAD_RTL;
  if (text_.size() > 0) {
    blockTextDelivered_ = true;
    lastBlockChar_ = LastBlockChar();
  }
  return TEXTREAD_OK;
}

// Where the converter's first replacement began: the start of the chunk
// that made it and the bytes the converter took since (exact but where the
// module drops bytes in that chunk before it), or the paragraph's start.
uint64_t ParagraphReader::FirstReplacedOffset(uint64_t paragraphStart) const {
  const int64_t first = converter_.firstReplaced();
  if (first < 0) return paragraphStart;
  const int64_t offset =
      static_cast<int64_t>(replacedChunkStart_) + (first - static_cast<int64_t>(replacedChunkFed_));
  return offset > 0 ? static_cast<uint64_t>(offset) : 0;
}

// The fingerprint over the whole first GUESS_SAMPLE_BYTES of a stream
// opened with less (what a bookmark records whichever way it was opened).
void ParagraphReader::CompleteFingerprint() const {
  if (!fingerprintPending_) return;
  std::string sample;
  int error = 0;
  if (!input_.ReadStart(GUESS_SAMPLE_BYTES, sample, error)) return;  // the read fails again later
  fingerprint_ = FingerprintOf(static_cast<uint64_t>(input_.size()), input_.modified(), sample);
  fingerprintPending_ = false;
}

int ParagraphReader::Tell(textread_bookmark* out) const {
  if (failure_ != 0) return TEXTREAD_E_FAILED;
  CompleteFingerprint();
  Bookmark bookmark;
  memcpy(bookmark.area, chunkPending_ ? chunkArea_ : nextArea_, SAVE_AREA_SIZE);
  bookmark.offset = chunkPending_ ? chunkStart_ : nextPosition_;
  // A stream keeps what a bookmark may return to.
  input_.KeepFrom(static_cast<int64_t>(bookmark.offset));
  bookmark.index = nextIndex_;
  bookmark.document = fingerprint_;
  bookmark.decision = stamp_;
  EncodeBookmark(bookmark, out);
  return TEXTREAD_OK;
}

namespace {

// The SaveArea fields a bookmark may carry: those of the decision this
// reader made, and the states the decoders can leave (JIS escapes switch
// the double-byte rules on and off).
bool PlausibleArea(const StreamState& saved, const StreamState& atOpen, uint64_t offset) {
  uint32_t high;
  memcpy(&high, saved.pad36, sizeof high);
  const uint64_t position = static_cast<uint64_t>(high) << 32 | static_cast<uint32_t>(saved.position);
  const bool dbcsRules = saved.dbcsCharset == atOpen.dbcsCharset || saved.dbcsCharset == 0 ||
                         saved.dbcsCharset == CHARSET_JIS;
  return position == offset && saved.modeFlags == atOpen.modeFlags && dbcsRules &&
         (saved.lineFlags & ~LINES_DONE) == 0 &&
         (saved.jisShift == 0 || saved.jisShift == 1) &&
         (saved.crlfFolding == 0 || saved.crlfFolding == 1);
}

}  // namespace

int ParagraphReader::Seek(const textread_bookmark& bytes) {
  if (failure_ != 0) return TEXTREAD_E_FAILED;
  Bookmark bookmark;
  if (!DecodeBookmark(bytes, &bookmark)) {
    error_ = options_.name + ": not a bookmark of this library";
    return TEXTREAD_E_BAD_BOOKMARK;
  }
  CompleteFingerprint();
  if (!SameDocument(bookmark.document, fingerprint_)) {
    error_ = options_.name + ": the bookmark was made for another document";
    return TEXTREAD_E_STALE_BOOKMARK;
  }
  if (!(bookmark.decision == stamp_)) {
    error_ = options_.name + ": the bookmark was made under another encoding decision";
    return TEXTREAD_E_STALE_BOOKMARK;
  }
  if (empty_) return TEXTREAD_OK;
  // The area as a StreamState's first bytes, the rest of the state zero.
  StreamState saved{};
  StreamState own{};
  memcpy(&saved, bookmark.area, SAVE_AREA_SIZE);
  reader_.SaveArea(reinterpret_cast<unsigned char*>(&own));
  if (bookmark.offset > fingerprint_.size || !PlausibleArea(saved, stateAtOpen_, bookmark.offset)) {
    error_ = options_.name + ": the bookmark's saved state is damaged";
    return TEXTREAD_E_BAD_BOOKMARK;
  }
  // The pointer field belongs to this block.
  memcpy(bookmark.area + SAVE_AREA_POINTER,
         reinterpret_cast<const unsigned char*>(&own) + SAVE_AREA_POINTER, sizeof(void*));
  if (!reader_.ReturnTo(bookmark.area)) {
    if (HasReadError()) return ReadFailure();
    return Fail(TEXTREAD_E_READ, "cannot return to byte offset " + std::to_string(bookmark.offset));
  }
  // The converter keeps nothing from run to run; were it to keep state
  // across runs, it would start afresh here, as at the start of the text.
  nextPosition_ = bookmark.offset;
  memcpy(nextArea_, bookmark.area, SAVE_AREA_SIZE);
  nextIndex_ = bookmark.index;
  chunkPending_ = false;
  aheadText_.Clear();
  replacementSeen_ = false;
  ended_ = false;
  text_.Clear();
  textDelivered_ = false;
  openParagraphHasText_ = false;
  return TEXTREAD_OK;
}

}  // namespace textread
