#include "document_reader.h"

#include <string.h>

#include "module.h"
#include "text_converter.h"

namespace textread {

namespace {
DocumentReader* Self(void* hostData1) { return static_cast<DocumentReader*>(hostData1); }

template <typename Routine>
VwRoutine AsRoutine(Routine routine) {
  return reinterpret_cast<VwRoutine>(routine);
}
}  // namespace

ReadResult DocumentReader::Read(HostFile* file, const OpenRequest& request, Pacing pacing) {
  ReadResult result;
  if (!Open(file, request, pacing, result)) return result;
  if (pacing != Pacing::OpenOnly) {
    BeginSection();
    Deliver(result);
  }
  Close();
  result.rightToLeft = rightToLeft_;
  result.replacedCodes = replaced_;
  return result;
}

bool DocumentReader::Open(HostFile* file, const OpenRequest& request, Pacing pacing,
                          ReadResult& result) {
  const ModuleRoutineTable& module = module_.routines();
  Close();
  breaks_ = 0;
  ended_ = false;
  rightToLeft_ = false;
  replaced_ = 0;
  pacing_ = pacing;
  ProcBlock* block = module.allocProc();
  if (block == nullptr) {
    result.status = ReadResult::Status::NoBlock;
    return false;
  }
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
  block_ = block;
  result.info = info;
  result.modeFlags = block->state.modeFlags;
  result.charset = block->state.charset;
  result.startPosition = block->state.position;
  return true;
}

void DocumentReader::BeginSection() { module_.routines().streamSection(nullptr, block_); }

bool DocumentReader::ReadOnce() {
  uint64_t breaksBefore = breaks_;
  module_.routines().streamRead(nullptr, block_);
  return breaks_ != breaksBefore;
}

uint64_t DocumentReader::Tell() {
  module_.routines().streamTell(nullptr, block_);
  uint32_t high;
  memcpy(&high, block_->state.pad36, sizeof high);
  return static_cast<uint64_t>(high) << 32 | static_cast<uint32_t>(block_->state.position);
}

void DocumentReader::SaveArea(unsigned char area[SAVE_AREA_SIZE]) {
  module_.routines().getData(area, block_);
}

bool DocumentReader::ReturnTo(const unsigned char area[SAVE_AREA_SIZE]) {
  const ModuleRoutineTable& module = module_.routines();
  module.setData(const_cast<unsigned char*>(area), block_);
  ended_ = false;
  return module.streamSeek(nullptr, block_) == 0;
}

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
  module.setUser(this, nullptr, block);
}

// Reads until the end of the text has been reported. A read call that
// delivers no break at all would repeat forever, so it ends the document.
void DocumentReader::Deliver(ReadResult& result) {
  while (!ended_) {
    if (sink_.Failed()) return;
    if (pacing_ == Pacing::ChunkByChunk) {
      module_.routines().streamTell(nullptr, block_);
      sink_.ChunkStart(static_cast<uint32_t>(block_->state.position));
    }
    if (!ReadOnce()) {
      result.status = ReadResult::Status::Stalled;
      return;
    }
    if (pacing_ == Pacing::FirstChunk) return;
  }
  sink_.End();
}

void DocumentReader::OnTextRun(const uint16_t* codes, uint16_t count, uint32_t charset,
                               void* self, void*) {
  DocumentReader& reader = *Self(self);
  if (reader.converter_.IsUtf16(charset)) {
    if (char* space = reader.sink_.TextSpace(Utf16Space(count))) {
      reader.sink_.TextWritten(ConvertUtf16(codes, count, space, &reader.replaced_));
      return;
    }
  }
  reader.utf8_.clear();
  reader.replaced_ += reader.converter_.Append(codes, count, charset, reader.utf8_);
  reader.sink_.TextRun(codes, count, charset, reader.utf8_);
}

void DocumentReader::OnSpecialChar(uint16_t special, void* self, void*) {
  Self(self)->sink_.SpecialChar(special);
}

int32_t DocumentReader::OnBreak(uint16_t breakType, uint32_t, void* self, void*) {
  DocumentReader& reader = *Self(self);
  ++reader.breaks_;
  int32_t answer = reader.pacing_ == Pacing::ToEnd && !reader.sink_.Failed() ? 0 : STATUS_STOP;
  if (breakType == BREAK_END) {
    reader.ended_ = true;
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

void DocumentReader::OnCharsetSwitch(uint32_t charset, void* self, void*) {
  Self(self)->sink_.CharsetSwitch(charset);
}

void DocumentReader::OnSetProperty(uint32_t property, uint32_t a, uint32_t b, uint32_t c,
                                   void* self, void*) {
  DocumentReader& reader = *Self(self);
  if (property == PROPERTY_RIGHT_TO_LEFT) reader.rightToLeft_ = true;
  reader.sink_.SetProperty(property, a, b, c);
}

}  // namespace textread
