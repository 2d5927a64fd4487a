// Reads one document through the module: allocates its block, registers
// the output routines, opens the document, announces the section and reads
// until the end of the text, handing every output call to a sink.
#pragma once

#include <stdint.h>

#include <string>

#include "textreader/textreader.h"

namespace textread {

class Module;
class TextConverter;

// What the module delivers, call by call. Text runs arrive converted.
class DocumentSink {
 public:
  virtual ~DocumentSink() = default;
  // Before each read call when reading chunk by chunk: the recorded position.
  virtual void ChunkStart(uint32_t) {}
  virtual void SectionBegin(uint32_t, uint32_t, uint32_t) {}
  virtual void SectionFlags(uint32_t) {}
  virtual void ReadBegin(uint32_t, uint32_t) {}
  virtual void SetProperty(uint32_t, uint32_t, uint32_t, uint32_t) {}
  // With no codes (count 0): text the converter held back from earlier
  // runs and released before a separator or the end.
  virtual void TextRun(const uint16_t*, uint16_t, uint32_t, const std::string&) {}
  // A sink that only writes the text of runs may take UTF-16 runs converted
  // in place, in place of TextRun: room for maxBytes, or null for TextRun.
  virtual char* TextSpace(size_t) { return nullptr; }
  // After the run's text was written into TextSpace: its length.
  virtual void TextWritten(size_t) {}
  virtual void SpecialChar(uint16_t) {}
  virtual void CharsetSwitch(uint32_t) {}
  // answer: what the host answered the module.
  virtual void Break(uint16_t, int32_t) {}
  // After the end of the text has been delivered.
  virtual void End() {}
  // True when the sink cannot take more (its output failed): the reading
  // stops at the next break.
  virtual bool Failed() const { return false; }
  // True when the sink holds enough text for one call of its own host: a
  // read that runs on across breaks stops at the next one.
  virtual bool Filled() const { return false; }
};

enum class Pacing {
  ToEnd,         // let the module run on; stop only at the end of the text
  ChunkByChunk,  // stop at every break, recording the position between reads
  FirstChunk,    // stop after the first chunk
  OpenOnly,      // open and close again, reading nothing
};

struct Charset;

struct OpenRequest {
  uint16_t fileType = 0;
  uint32_t sourceCharset = 0;    // 0: the host knows none
  uint32_t fallbackCharset = 0;  // taken by the module when it finds nothing better
  // The catalogue entries behind the two (their moduleId is what goes to
  // the module): the text of runs tagged so is converted with exactly them.
  const Charset* source = nullptr;
  const Charset* fallback = nullptr;
  // Stop at the first code replaced by U+FFFD, noting its offset.
  bool strict = false;
  // The text of runs as UTF-16 units (in the machine's byte order) in place
  // of UTF-8.
  bool utf16 = false;
};

// A request for the two charsets: their module identifiers and entries.
OpenRequest RequestFor(const Charset* source, const Charset* fallback, uint16_t fileType);

struct ReadResult {
  enum class Status { Read, NoBlock, NoData, OpenRefused, Stalled };
  Status status = Status::Read;
  int32_t openResult = 0;
  OpenInfo info{};          // as the open left it
  uint16_t modeFlags = 0;   // the block's state after the open
  uint32_t charset = 0;
  int32_t startPosition = 0;
  bool rightToLeft = false;   // the module marked the document right to left
  size_t replacedCodes = 0;   // codes that became U+FFFD
  // With strict: the document offset where the first replacement began
  // (exact but where the module drops bytes before it in its chunk), or -1.
  int64_t firstReplaced = -1;
};

class DocumentReader {
 public:
  DocumentReader(const Module& module, TextConverter& converter, DocumentSink& sink)
      : module_(module), converter_(converter), sink_(sink) {}
  DocumentReader(const DocumentReader&) = delete;
  DocumentReader& operator=(const DocumentReader&) = delete;
  ~DocumentReader() { Close(); }

  ReadResult Read(HostFile* file, const OpenRequest& request, Pacing pacing);

  // The same a step at a time, for a host that reads at its own pace: Open
  // (false with the status in result when the block is gone again), then
  // BeginSection, then ReadOnce per read call, Close at the end.
  bool Open(HostFile* file, const OpenRequest& request, Pacing pacing, ReadResult& result);
  void BeginSection();
  // One read call; false when it delivered no break at all.
  bool ReadOnce();
  bool ended() const { return ended_; }
  // Read calls go on across breaks until the sink is filled (or fails),
  // instead of pacing's stop at every break; for readers of bare text.
  void RunOn(bool on) { runOn_ = on; }
  // Records where the next chunk begins (VwStreamTell) and returns it.
  uint64_t Tell();
  // The SaveArea of the block, as VwGetData copies it.
  void SaveArea(unsigned char area[SAVE_AREA_SIZE]);
  // Restores a SaveArea (VwSetData) and seeks to its position
  // (VwStreamSeek); false when the seek failed. The converter starts
  // afresh there, as at the start of the document.
  bool ReturnTo(const unsigned char area[SAVE_AREA_SIZE]);
  void Close();
  size_t replacedCodes() const { return replaced_; }
  // With strict: where the first replacement began, or -1 (see ReadResult).
  int64_t firstReplaced() const { return firstReplaced_; }
  bool rightToLeft() const { return rightToLeft_; }

 private:
  void Register(ProcBlock* block);
  void Deliver(ReadResult& result);
  // Hands text that the converter released between runs to the sink.
  void Released(uint32_t charset);
  void CheckStrict();

  static void OnTextRun(const uint16_t* codes, uint16_t count, uint32_t charset, void* self,
                        void*);
  static void OnSpecialChar(uint16_t special, void* self, void*);
  static int32_t OnBreak(uint16_t breakType, uint32_t, void* self, void*);
  static void OnSectionBegin(uint32_t a, uint32_t b, uint32_t c, void* self, void*);
  static void OnSectionFlags(uint32_t flags, void* self, void*);
  static void OnReadBegin(uint32_t one, uint32_t zero, void* self, void*);
  static void OnCharsetSwitch(uint32_t charset, void* self, void*);
  static void OnSetProperty(uint32_t property, uint32_t a, uint32_t b, uint32_t c, void* self,
                            void*);

  const Module& module_;
  TextConverter& converter_;
  DocumentSink& sink_;
  ProcBlock* block_ = nullptr;
  Pacing pacing_ = Pacing::ToEnd;
  uint64_t breaks_ = 0;
  bool ended_ = false;
  bool rightToLeft_ = false;
  bool strict_ = false;
  bool tellEveryChunk_ = false;
  bool runOn_ = false;
  uint32_t lastCharset_ = 0;
  size_t replaced_ = 0;
  int64_t firstReplaced_ = -1;
  uint64_t chunkPosition_ = 0;  // where the current chunk began in the document
  uint64_t fedAtChunk_ = 0;     // the converter's bytesFed() then
  std::string utf8_;
};

}  // namespace textread
