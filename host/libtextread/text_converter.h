// Turns the text runs of a document into UTF-8, by the charset that tags
// each run and the charset the document was opened with.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace textread {

struct Charset;
class StreamDecoder;

// Where the document's text comes from, for the byte offsets of
// replacements: UTF-16 runs made from UTF-8 or UTF-16 bytes, or codes of a
// code page.
enum class TextOrigin { CodePage, Utf8, Utf16 };

// The form of the text out: UTF-8, or UTF-16 units in the machine's byte
// order, two bytes each in the same byte strings.
enum class TextForm { Utf8, Utf16 };

// What is between two runs: each has a byte in the document's charset.
enum class Separator { Tab, PageBreak, LineBreak, ParagraphEnd };

struct DocumentText {
  const Charset* source = nullptr;    // runs tagged with its moduleId are in it
  const Charset* fallback = nullptr;  // the same for the fallback the module may take
  TextOrigin origin = TextOrigin::CodePage;
  bool trackOffsets = false;  // keep bytesFed() and firstReplaced() up to date
  // Convert the codes of stateless code pages by table where it gives what
  // the charset's decoder gives; off: every code goes through the decoder.
  bool codeTables = true;
  TextForm form = TextForm::Utf8;
};

// What one code of a code page converts to on its own, for the charsets
// whose codes are independent of each other (see CodeTableFor).
struct CodeEntry {
  char utf8[4];
  uint8_t length;    // UTF-8 bytes; 0: the code goes through the decoder
  uint8_t bytes;     // document bytes the code stands for
  uint8_t replaced;  // 1: the code could not be converted (utf8 is U+FFFD)
  uint8_t unused;
};
// The same entry for text out as UTF-16.
struct CodeUnits {
  uint16_t units[2];
  uint8_t count;     // units; 0: the code goes through the decoder
  uint8_t bytes;
  uint8_t replaced;
  uint8_t unused;
};
struct CodeTable {
  std::vector<CodeEntry> entries;  // by code: 256 for single-byte, 65,536 for double-byte
  std::vector<CodeUnits> units;    // the same codes' UTF-16
  // The same once more, packed for the common case: the code's one unit
  // and its bytes << 16, or NOT_SINGLE_UNIT for a code of more than one
  // unit, replaced, or left to the decoder.
  std::vector<uint32_t> singleUnits;
  static constexpr uint32_t NOT_SINGLE_UNIT = 0x80000000u;
  bool asciiIdentity = false;      // codes 0 to 0x7F are their own byte
};
// The table of a charset's codes as runs tagged moduleTag carry them,
// built once per process from the charset's own decoder and shared; null
// when the charset is not one whose codes convert independently (shift
// states, letters held for their marks, several code points for a code).
const CodeTable* CodeTableFor(const Charset& charset, uint32_t moduleTag);

// UTF-16 units to UTF-8 into out, which holds Utf16Space(count) bytes:
// surrogate pairs joined, unpaired surrogates replaced by U+FFFD. Returns
// how many bytes it wrote, and adds the units that became U+FFFD (those
// and every U+FFFD the units hold, the module's own replacements) to
// *replaced. U+0000 passes unchanged.
size_t ConvertUtf16(const uint16_t* units, size_t count, char* out, size_t* replaced);

// Turns one document's text runs into UTF-8 (or UTF-16, DocumentText.form).
// Code-page codes become bytes again (a code below 256 one byte, lead * 256
// + trail two) and go through one decoder per document, which keeps its shift state and any incomplete
// sequence across runs, chunks and paragraphs. A sequence that cannot be
// converted becomes U+FFFD and is counted, as is every U+FFFD and unpaired
// surrogate of UTF-16 runs. Not thread-safe: one converter per reader.
class TextConverter {
 public:
  TextConverter();
  TextConverter(const TextConverter&) = delete;
  TextConverter& operator=(const TextConverter&) = delete;
  ~TextConverter();

  // Begins a document: nothing held, offsets from 0.
  void StartDocument(const DocumentText& document);
  // Back to the state of the document's start, for a return to a bookmark
  // (the bookmark's offset is then where the stream's offsets count from).
  void Reset();

  // Appends the run's text to out; returns how many replacements it made.
  // Text an incomplete sequence holds back comes out with a later call.
  size_t Append(const uint16_t* codes, size_t count, uint32_t charset, std::string& out);
  // A run of UTF-16 units written into out, which holds Utf16Space(count)
  // bytes: returns how many it wrote and adds the replacements to *replaced.
  // Inline: once per run, and mostly nothing to do but the conversion.
  size_t ConvertUnits(const uint16_t* units, size_t count, char* out, size_t* replaced) {
    if (!document_.trackOffsets && !utf16()) return ConvertUtf16(units, count, out, replaced);
    return ConvertUnitsCounted(units, count, out, replaced);
  }
  // A run of code-page codes written into out, which holds count * 2
  // bytes, when it is of the common kind that needs no decoder: returns
  // the bytes written, or NOT_CONVERTED (nothing done: Append it).
  size_t ConvertCodesInto(const uint16_t* codes, size_t count, uint32_t charset, char* out);
  static constexpr size_t NOT_CONVERTED = static_cast<size_t>(-1);
  // Whether ConvertCodesInto may convert runs: text out as UTF-16.
  bool ConvertsCodesInto() const { return utf16(); }
  // A separator between runs: its byte goes through the document's decoder,
  // so that shift states see it and a sequence it cuts short is replaced;
  // out gets the text this releases, not the separator itself.
  size_t Separate(Separator separator, std::string& out) {
    // Nothing held and no shift state: only the separator's bytes count
    // (UTF-16 documents have two a separator, the others one).
    if (active_ == nullptr) {
      bytesFed_ += document_.origin == TextOrigin::Utf16 ? 2 : 1;
      return 0;
    }
    return SeparateInStream(separator, out);
  }
  // The end of the document: whatever is held comes out.
  size_t Finish(std::string& out);

  // Whether the charset's codes are UTF-16 units (ConvertUnits).
  bool IsUtf16(uint32_t charset) {
    if (charsetLooked_ && charset == lookedCharset_) return knownIsUtf16_;
    return LookUpIsUtf16(charset);
  }
  // With trackOffsets: the document bytes the runs and separators so far
  // stand for, counted from the start (or the Reset); and where the first
  // replacement began, -1 for none.
  uint64_t bytesFed() const { return bytesFed_; }
  int64_t firstReplaced() const { return firstReplaced_; }

 private:
  struct Stream;
  const Charset* ConversionFor(uint32_t charset);
  bool LookUpIsUtf16(uint32_t charset);
  size_t ConvertUnitsCounted(const uint16_t* units, size_t count, char* out, size_t* replaced);
  size_t SeparateInStream(Separator separator, std::string& out);
  Stream* StreamFor(const Charset& charset);
  const CodeTable* TableOf(Stream& stream, uint32_t tag);
  void LookUpTable(Stream& stream, uint32_t tag);
  size_t AppendCodePage(const uint16_t* codes, size_t count, uint32_t tag,
                        const Charset* charset, std::string& out);
  size_t AppendToStream(Stream& stream, const uint16_t* codes, size_t count, uint32_t tag,
                        std::string& out);
  size_t DecodeCodes(Stream& stream, const uint16_t* codes, size_t count, uint32_t tag,
                     std::string& out);
  size_t AppendByTable(const CodeTable& table, const uint16_t* codes, size_t count,
                       std::string& out, size_t& replaced);
  size_t AppendUnitsByTable(const CodeTable& table, const uint16_t* codes, size_t count,
                            std::string& out, size_t& replaced);
  bool utf16() const { return document_.form == TextForm::Utf16; }
  std::string& DecoderOut(std::string& out);
  void TakeDecoderOut(std::string& out);
  size_t AppendJisPairs(const uint16_t* codes, size_t count, std::string& out);
  size_t EndStream(std::string& out);
  void NoteReplaced(size_t replaced, uint64_t offset);
  void NoteUnits(const uint16_t* units, size_t count, size_t replaced);

  DocumentText document_;
  std::vector<std::unique_ptr<Stream>> streams_;  // one per charset met, usually one
  Stream* active_ = nullptr;  // the stream that holds bytes or state
  std::unique_ptr<StreamDecoder> jisPairs_;
  uint32_t lookedCharset_ = 0;
  const Charset* known_ = nullptr;
  bool knownIsUtf16_ = false;  // known_ converts by ConvertUnits
  bool charsetLooked_ = false;
  uint64_t bytesFed_ = 0;
  int64_t firstReplaced_ = -1;
  std::string decoded_;  // the decoders' UTF-8, for text out as UTF-16
  std::string bytes_;  // reused: a run's bytes and where each code starts
  std::vector<uint32_t> codeStarts_;
};

// True for charsets the host has a converter for on this system.
bool CanConvert(const Charset& charset);

void AppendUtf8(uint32_t codePoint, std::string& out);

// The same appended to out; returns the replacements.
size_t AppendUtf16(const uint16_t* units, size_t count, std::string& out);
// Three bytes a unit, and the few that the fast path's block stores may
// write past the end of the text.
constexpr size_t Utf16Space(size_t count) { return count * 3 + 25; }
// The same, one code point at a time.
size_t AppendUtf16Reference(const uint16_t* units, size_t count, std::string& out);

}  // namespace textread
