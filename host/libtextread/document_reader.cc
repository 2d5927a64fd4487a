/*
 * Drives one document through the module's routine table and passes what comes back to a sink. The
 * order of calls is Open, BeginSection, ReadOnce until the end is reported, then Close. Each read
 * makes the module call the static routines set by Register, which find their reader through the
 * host pointer, convert text and update its counters. OnBreak steers the loop: its answer tells
 * the module to run on or stop, and the fields it sets tell ReadOnce and Deliver what happened.
 */
#include "document_reader.h"

#include <string.h>

#include "charset_catalogue.h"
#include "module.h"
#include "text_converter.h"

namespace textread {

namespace {
DocumentReader* Self(void* hostData1) { return static_cast<DocumentReader*>(hostData1); }

// The output routines differ in signature but are registered through one pointer type, so the
// routine number given beside each must match its real signature.
template <typename Routine>
VwRoutine AsRoutine(Routine routine) {
  return reinterpret_cast<VwRoutine>(routine);
}

// The UTF-16 flag is tested first, so the block's charset does not matter when it is set.
TextOrigin OriginOf(const ProcBlock* block) {
  if ((block->state.modeFlags & MODE_UTF16) != 0) return TextOrigin::Utf16;
  return block->state.charset == CHARSET_UTF8 ? TextOrigin::Utf8 : TextOrigin::CodePage;
}
}  // namespace

// A null charset goes to the module as 0. Strict reading and UTF-16 output keep their defaults,
// for the caller to set afterwards.
OpenRequest RequestFor(const Charset* source, const Charset* fallback, uint16_t fileType) {
  OpenRequest request;
  request.fileType = fileType;
  request.source = source;
  request.fallback = fallback;
  request.sourceCharset = source != nullptr ? source->moduleId : 0;
  request.fallbackCharset = fallback != nullptr ? fallback->moduleId : 0;
  return request;
}

ReadResult DocumentReader::Read(HostFile* file, const OpenRequest& request, Pacing pacing) {
  ReadResult result;
  if (!Open(file, request, pacing, result)) return result;
  if (pacing != Pacing::OpenOnly) {
    BeginSection();
    Deliver(result);
  }
  // Close releases the block but keeps the counters, so they can still be copied into the result
  // below.
  Close();
  result.rightToLeft = rightToLeft_;
  result.replacedCodes = replaced_;
  result.firstReplaced = firstReplaced_;
  return result;
}

bool DocumentReader::Open(HostFile* file, const OpenRequest& request, Pacing pacing,
                          ReadResult& result) {
  const ModuleRoutineTable& module = module_.routines();
  // A block still open from an earlier document is released before the counters start afresh.
  // RunOn's setting is not reset, so it may be made before Open and holds for later documents too.
  Close();
  breaks_ = 0;
  ended_ = false;
  rightToLeft_ = false;
  replaced_ = 0;
  firstReplaced_ = -1;
  strict_ = request.strict;
  pacing_ = pacing;
  // Offsets of replacements need the position of every chunk.
  tellEveryChunk_ = pacing == Pacing::ChunkByChunk || (strict_ && pacing == Pacing::ToEnd);
  ProcBlock* block = module.allocProc();
  if (block == nullptr) {
    result.status = ReadResult::Status::NoBlock;
    return false;
  }
  // Registered before the open, so that an output call made while opening would already find its
  // routine and this reader.
  Register(block);
  OpenInfo info{};
  info.emittedCharset = request.fallbackCharset;
  info.sourceCharset = request.sourceCharset;
  result.openResult = module.streamOpen(file, request.fileType, nullptr, &info, block);
  if (result.openResult != 0) {
    // The open has released what it created; only the block is left.
    module.freeProc(block);
    result.status = result.openResult == OPEN_NO_DATA ? ReadResult::Status::NoData
                                                      : ReadResult::Status::OpenRefused;
    return false;
  }
  // Kept only once the open has succeeded, so Close never closes a stream that was refused.
  block_ = block;
  result.info = info;
  result.modeFlags = block->state.modeFlags;
  result.charset = block->state.charset;
  result.startPosition = block->state.position;
  // The text's origin is read from the block's state after the open, when the module has settled
  // on a charset.
  DocumentText text{request.source, request.fallback, OriginOf(block), strict_};
  text.form = request.utf16 ? TextForm::Utf16 : TextForm::Utf8;
  converter_.StartDocument(text);
  return true;
}

void DocumentReader::BeginSection() { module_.routines().streamSection(nullptr, block_); }

// Breaks are counted by OnBreak during the read call, so an unchanged count means that none was
// delivered.
bool DocumentReader::ReadOnce() {
  uint64_t breaksBefore = breaks_;
  module_.routines().streamRead(nullptr, block_);
  return breaks_ != breaksBefore;
}

uint64_t DocumentReader::Tell() {
  module_.routines().streamTell(nullptr, block_);
  uint32_t high;
  memcpy(&high, block_->state.pad36, sizeof high);
  // The position's upper half lies in pad36 and its lower half in position: halves 1 and 16 give
  // 4294967312. The cast to unsigned keeps a low half with its top bit set from spreading ones
  // into the upper half.
  return static_cast<uint64_t>(high) << 32 | static_cast<uint32_t>(block_->state.position);
}

void DocumentReader::SaveArea(unsigned char area[SAVE_AREA_SIZE]) {
  module_.routines().getData(area, block_);
}

// The seek takes no target but goes to the position in the block, so the area must be restored
// first. The end mark is cleared as well, or Deliver's loop would not read again.
bool DocumentReader::ReturnTo(const unsigned char area[SAVE_AREA_SIZE]) {
  const ModuleRoutineTable& module = module_.routines();
  module.setData(const_cast<unsigned char*>(area), block_);
  ended_ = false;
  converter_.Reset();
  return module.streamSeek(nullptr, block_) == 0;
}

// May be called repeatedly: Read, Open and the destructor all rely on a null block meaning nothing
// to do. The stream is closed before its block is freed.
void DocumentReader::Close() {
  if (block_ == nullptr) return;
  module_.routines().streamClose(nullptr, block_);
  module_.routines().freeProc(block_);
  block_ = nullptr;
}

void DocumentReader::Register(ProcBlock* block) {
  const ModuleRoutineTable& module = module_.routines();
  uint64_t unusedLocal = 0;
  module.localUp(0, &unusedLocal, block);
  module.setSoRtn(ROUTINE_TEXT_RUN, AsRoutine(&OnTextRun), block);
  module.setSoRtn(ROUTINE_SPECIAL_CHAR, AsRoutine(&OnSpecialChar), block);
  module.setSoRtn(ROUTINE_BREAK, AsRoutine(&OnBreak), block);
  module.setSoRtn(ROUTINE_SECTION_BEGIN, AsRoutine(&OnSectionBegin), block);
  module.setSoRtn(ROUTINE_SECTION_FLAGS, AsRoutine(&OnSectionFlags), block);
  module.setSoRtn(ROUTINE_READ_BEGIN, AsRoutine(&OnReadBegin), block);
  module.setSoRtn(ROUTINE_CHARSET_SWITCH, AsRoutine(&OnCharsetSwitch), block);
  module.setSoRtn(ROUTINE_SET_PROPERTY, AsRoutine(&OnSetProperty), block);
  // The block now holds this reader's address, so the reader must stay in place while the block is
  // in use.
  module.setUser(this, nullptr, block);
}

// Reads until the end of the text has been reported. A read call that
// delivers no break at all would repeat forever, so it ends the document.
void DocumentReader::Deliver(ReadResult& result) {
  while (!ended_) {
    if (sink_.Failed()) return;
    if (tellEveryChunk_) {
      // Position and byte count are taken together, before the read, because CheckStrict adds the
      // bytes fed since then to this position.
      chunkPosition_ = Tell();
      fedAtChunk_ = converter_.bytesFed();
      if (pacing_ == Pacing::ChunkByChunk) {
        sink_.ChunkStart(static_cast<uint32_t>(block_->state.position));
      }
    }
    if (!ReadOnce()) {
      result.status = ReadResult::Status::Stalled;
      return;
    }
    // A strict stop leaves without End, as do a failed sink, a stall and a first chunk that is not
    // the last.
    if (firstReplaced_ >= 0) return;
    if (pacing_ == Pacing::FirstChunk) return;
  }
  sink_.End();
}

// A run takes one of three ways: UTF-16 units written straight into the sink's space, other codes
// written there at up to two bytes each, or text gathered in utf8_ and passed to TextRun. A sink
// that gives no space, or a converter that declines, leads to the last way; TextWritten is not
// called then, so the space counts as unused.
void DocumentReader::OnTextRun(const uint16_t* codes, uint16_t count, uint32_t charset,
                               void* self, void*) {
  DocumentReader& reader = *Self(self);
  // Separators and breaks carry no charset, so text released at one of them is reported with that
  // of the latest run.
  reader.lastCharset_ = charset;
  if (reader.converter_.IsUtf16(charset)) {
    if (char* space = reader.sink_.TextSpace(Utf16Space(count))) {
      reader.sink_.TextWritten(
          reader.converter_.ConvertUnits(codes, count, space, &reader.replaced_));
      reader.CheckStrict();
      return;
    }
  } else if (reader.converter_.ConvertsCodesInto()) {
    if (char* space = reader.sink_.TextSpace(2 * static_cast<size_t>(count))) {
      const size_t written = reader.converter_.ConvertCodesInto(codes, count, charset, space);
      if (written != TextConverter::NOT_CONVERTED) {
        reader.sink_.TextWritten(written);
        reader.CheckStrict();
        return;
      }
    }
  }
  reader.utf8_.clear();
  reader.replaced_ += reader.converter_.Append(codes, count, charset, reader.utf8_);
  reader.sink_.TextRun(codes, count, charset, reader.utf8_);
  reader.CheckStrict();
}

void DocumentReader::Released(uint32_t charset) {
  if (!utf8_.empty()) sink_.TextRun(nullptr, 0, charset, utf8_);
  CheckStrict();
}

// The first replacement ends a strict read: its offset in the document is
// the chunk's start plus the bytes fed to the converter since.
void DocumentReader::CheckStrict() {
  if (!strict_ || firstReplaced_ >= 0 || converter_.firstReplaced() < 0) return;
  // With a chunk starting at 4096 and 1000 bytes fed by then, a replacement at fed byte 1010 lies
  // at 4106. One that began in bytes held over from the chunk before, at 998, gives 4094.
  firstReplaced_ = static_cast<int64_t>(chunkPosition_) +
                   (converter_.firstReplaced() - static_cast<int64_t>(fedAtChunk_));
  // A negative value would read as no replacement at all and let the strict read go on.
  if (firstReplaced_ < 0) firstReplaced_ = 0;
}

// A separator's byte goes through the converter too, for the shift states
// of stateful charsets; what that releases comes before the separator.
void DocumentReader::OnSpecialChar(uint16_t special, void* self, void*) {
  DocumentReader& reader = *Self(self);
  // Codes other than tab and page break reach the converter as a line break, while the sink still
  // gets the original code.
  Separator separator = special == SPECIAL_TAB          ? Separator::Tab
                        : special == SPECIAL_PAGE_BREAK ? Separator::PageBreak
                                                        : Separator::LineBreak;
  reader.utf8_.clear();
  reader.replaced_ += reader.converter_.Separate(separator, reader.utf8_);
  reader.Released(reader.lastCharset_);
  reader.sink_.SpecialChar(special);
}

// A paragraph break or the end makes the converter release what it holds; other break types leave
// it untouched. The release comes before the answer is worked out, so a replacement found in it
// already stops a strict read here.
int32_t DocumentReader::OnBreak(uint16_t breakType, uint32_t, void* self, void*) {
  DocumentReader& reader = *Self(self);
  ++reader.breaks_;
  reader.utf8_.clear();
  if (breakType == BREAK_PARAGRAPH) {
    reader.replaced_ += reader.converter_.Separate(Separator::ParagraphEnd, reader.utf8_);
  } else if (breakType == BREAK_END) {
    reader.replaced_ += reader.converter_.Finish(reader.utf8_);
  }
  reader.Released(reader.lastCharset_);
  // With RunOn only a filled sink pauses the read. Otherwise the module runs on only when reading
  // to the end without strict, since strict needs Deliver to record the position of each chunk.
  const bool paced = reader.runOn_ ? reader.sink_.Filled()
                                   : reader.pacing_ != Pacing::ToEnd || reader.tellEveryChunk_;
  bool goOn = !paced && !reader.sink_.Failed();
  int32_t answer = goOn ? 0 : STATUS_STOP;
  if (breakType == BREAK_END || reader.firstReplaced_ >= 0) {
    reader.ended_ = reader.ended_ || breakType == BREAK_END;
    answer = STATUS_STOP;
  }
  reader.sink_.Break(breakType, answer);
  return answer;
}

void DocumentReader::OnSectionBegin(uint32_t a, uint32_t b, uint32_t c, void* self, void*) {
  Self(self)->sink_.SectionBegin(a, b, c);
}

void DocumentReader::OnSectionFlags(uint32_t flags, void* self, void*) {
  Self(self)->sink_.SectionFlags(flags);
}

void DocumentReader::OnReadBegin(uint32_t one, uint32_t zero, void* self, void*) {
  Self(self)->sink_.ReadBegin(one, zero);
}

// The reader's own lastCharset_ stays as it is, since it follows the charset that comes with each
// run.
void DocumentReader::OnCharsetSwitch(uint32_t charset, void* self, void*) {
  Self(self)->sink_.CharsetSwitch(charset);
}

void DocumentReader::OnSetProperty(uint32_t property, uint32_t a, uint32_t b, uint32_t c,
                                   void* self, void*) {
  DocumentReader& reader = *Self(self);
  // Once set, the mark holds until the next Open.
  if (property == PROPERTY_RIGHT_TO_LEFT) reader.rightToLeft_ = true;
  reader.sink_.SetProperty(property, a, b, c);
}

}  // namespace textread
