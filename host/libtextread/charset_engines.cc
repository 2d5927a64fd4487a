#include "charset_engines.h"

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <iconv.h>
#include <stdlib.h>
#include <string.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "text_converter.h"
#include "textreader/textreader.h"

namespace textread {
namespace {

const iconv_t NO_ICONV = reinterpret_cast<iconv_t>(-1);
constexpr char REPLACEMENT_UTF8[] = "\xEF\xBF\xBD";

void AppendReplacement(std::string& out) { out += REPLACEMENT_UTF8; }

void NoteReplacement(uint64_t offset, size_t& replaced, uint64_t* firstReplaced) {
  if (replaced++ == 0 && firstReplaced != nullptr) *firstReplaced = offset;
}

// glibc iconv. It stops at an incomplete sequence (EINVAL), which is kept
// for the next call, and at an invalid one (EILSEQ), which is skipped up to
// the next code of the module: the module hands over whole characters where
// it knows the charset's lead bytes.
class IconvStream final : public StreamDecoder {
 public:
  // Room for the longest run of the module (2048 codes of two bytes) and
  // an incomplete sequence before it, so that decoding allocates nothing.
  explicit IconvStream(iconv_t converter) : converter_(converter) {
    held_.reserve(2 * 2048 + 16);
    starts_.reserve(2048 + 16);
  }
  ~IconvStream() override { iconv_close(converter_); }

  size_t Decode(const char* bytes, size_t size, const std::vector<uint32_t>& codeStarts,
                uint64_t streamOffset, std::string& out, uint64_t* firstReplaced) override {
    const uint64_t heldOffset = streamOffset - held_.size();
    for (uint32_t start : codeStarts) starts_.push_back(held_.size() + start);
    held_.append(bytes, size);
    size_t replaced = 0;
    size_t offset = 0;
    char buffer[4096];
    if (errorAtEnd_ && !held_.empty()) {
      // The error glibc reported at the end of the last bytes falls on
      // the first code of these, as it would have without the cut.
      errorAtEnd_ = false;
      NoteReplacement(heldOffset, replaced, firstReplaced);
      AppendReplacement(out);
      offset = starts_.size() > 1 ? starts_[1] : held_.size();
    }
    while (offset < held_.size()) {
      char* in = held_.data() + offset;
      size_t inLeft = held_.size() - offset;
      char* outPtr = buffer;
      size_t outLeft = sizeof buffer;
      size_t result = iconv(converter_, &in, &inLeft, &outPtr, &outLeft);
      int error = errno;
      out.append(buffer, static_cast<size_t>(outPtr - buffer));
      offset = held_.size() - inLeft;
      if (result != static_cast<size_t>(-1)) break;
      if (error == E2BIG) continue;
      if (error == EINVAL) break;  // incomplete: wait for more bytes
      // An error reported where the bytes end (ISO-2022-CN-EXT after a
      // shift-out with nothing designated) is the next code's.
      if (offset == held_.size()) {
        errorAtEnd_ = true;
        break;
      }
      // EILSEQ (or anything else): skip the code the offending byte begins.
      NoteReplacement(heldOffset + offset, replaced, firstReplaced);
      AppendReplacement(out);
      auto next = std::upper_bound(starts_.begin(), starts_.end(), offset);
      offset = next != starts_.end() ? *next : held_.size();
    }
    Consume(offset);
    return replaced;
  }

  size_t Finish(uint64_t streamOffset, std::string& out, uint64_t* firstReplaced) override {
    size_t replaced = 0;
    if (!held_.empty() || errorAtEnd_) {
      NoteReplacement(streamOffset - held_.size(), replaced, firstReplaced);
      AppendReplacement(out);
    }
    char buffer[256];
    char* outPtr = buffer;
    size_t outLeft = sizeof buffer;
    iconv(converter_, nullptr, nullptr, &outPtr, &outLeft);
    out.append(buffer, static_cast<size_t>(outPtr - buffer));
    Reset();
    return replaced;
  }

  void Reset() override {
    iconv(converter_, nullptr, nullptr, nullptr, nullptr);
    held_.clear();
    starts_.clear();
    errorAtEnd_ = false;
  }

  // An error still owed to the next code counts as held: it is not drained.
  size_t held() const override { return held_.size() + (errorAtEnd_ ? 1 : 0); }

 private:
  void Consume(size_t count) {
    held_.erase(0, count);
    auto kept = std::lower_bound(starts_.begin(), starts_.end(), count);
    starts_.erase(starts_.begin(), kept);
    for (uint32_t& start : starts_) start -= static_cast<uint32_t>(count);
  }

  iconv_t converter_;
  std::string held_;             // bytes given and not yet converted
  std::vector<uint32_t> starts_;  // where the codes in held_ begin
  bool errorAtEnd_ = false;
};

// ICU keeps an incomplete sequence inside the converter; invalid and
// unmapped sequences reach the callback, which writes U+FFFD and counts.
class IcuStream final : public StreamDecoder {
 public:
  explicit IcuStream(UConverter* converter) : converter_(converter) {
    UErrorCode status = U_ZERO_ERROR;
    ucnv_setToUCallBack(converter_, &IcuStream::OnError, this, nullptr, nullptr, &status);
  }
  ~IcuStream() override { ucnv_close(converter_); }

  size_t Decode(const char* bytes, size_t size, const std::vector<uint32_t>&,
                uint64_t streamOffset, std::string& out, uint64_t* firstReplaced) override {
    return Convert(bytes, size, streamOffset, false, out, firstReplaced);
  }

  size_t Finish(uint64_t streamOffset, std::string& out, uint64_t* firstReplaced) override {
    size_t replaced = Convert(nullptr, 0, streamOffset, true, out, firstReplaced);
    Reset();
    return replaced;
  }

  void Reset() override {
    ucnv_resetToUnicode(converter_);
    held_ = 0;
  }

  size_t held() const override { return held_; }

 private:
  size_t Convert(const char* bytes, size_t size, uint64_t streamOffset, bool flush,
                 std::string& out, uint64_t* firstReplaced) {
    replaced_ = 0;
    firstReplaced_ = firstReplaced;
    sourceStart_ = bytes;
    sourceOffset_ = streamOffset;
    const char* source = bytes;
    const char* sourceEnd = bytes + size;
    UChar buffer[2048];
    UErrorCode status;
    do {
      status = U_ZERO_ERROR;
      UChar* target = buffer;
      ucnv_toUnicode(converter_, &target, buffer + 2048, &source, sourceEnd, nullptr, flush,
                     &status);
      AppendUnits(buffer, static_cast<size_t>(target - buffer), out);
    } while (status == U_BUFFER_OVERFLOW_ERROR);
    UErrorCode ignored = U_ZERO_ERROR;
    held_ = flush ? 0 : static_cast<size_t>(std::max<int32_t>(0, ucnv_toUCountPending(converter_, &ignored)));
    return replaced_;
  }

  static void AppendUnits(const UChar* units, size_t count, std::string& out);

  static void OnError(const void* context, UConverterToUnicodeArgs* args, const char*,
                      int32_t length, UConverterCallbackReason reason, UErrorCode* status) {
    if (reason > UCNV_IRREGULAR) return;  // reset, close, clone
    auto* self = static_cast<IcuStream*>(const_cast<void*>(context));
    // The offending bytes end where the source now stands; at the flush they
    // are the bytes held from earlier calls.
    int64_t end = self->sourceStart_ != nullptr ? args->source - self->sourceStart_ : 0;
    uint64_t at = self->sourceOffset_ + static_cast<uint64_t>(end) -
                  static_cast<uint64_t>(length);
    NoteReplacement(at, self->replaced_, self->firstReplaced_);
    static const UChar replacement = 0xFFFD;
    *status = U_ZERO_ERROR;
    ucnv_cbToUWriteUChars(args, &replacement, 1, 0, status);
  }

  UConverter* converter_;
  size_t held_ = 0;
  size_t replaced_ = 0;
  uint64_t* firstReplaced_ = nullptr;
  const char* sourceStart_ = nullptr;
  uint64_t sourceOffset_ = 0;
};

// ICU writes only well-formed UTF-16 through the callback above; a lone
// surrogate (which no converter should give) still becomes U+FFFD.
void IcuStream::AppendUnits(const UChar* units, size_t count, std::string& out) {
  for (size_t i = 0; i < count; ++i) {
    uint32_t unit = units[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      AppendUtf8(0x10000 + ((unit - 0xD800) << 10) + (units[++i] - 0xDC00), out);
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      AppendUtf8(0xFFFD, out);
    } else {
      AppendUtf8(unit, out);
    }
  }
}

// Encodes UTF-8 text into the charset; none when a character has no bytes
// there.
std::optional<std::string> EncodeWithIconv(const std::string& name, std::string_view text) {
  iconv_t converter = iconv_open(name.c_str(), "UTF-8");
  if (converter == NO_ICONV) return std::nullopt;
  std::string encoded(text.size() * 8 + 16, '\0');
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  char* out = encoded.data();
  size_t outLeft = encoded.size();
  // A converter that transliterates or substitutes reports it in the
  // count; the shift back at the end may count itself (ISO-2022-CN-EXT).
  size_t result = iconv(converter, &in, &inLeft, &out, &outLeft);
  bool flushed = iconv(converter, nullptr, nullptr, &out, &outLeft) != static_cast<size_t>(-1);
  iconv_close(converter);
  if (result != 0 || !flushed) return std::nullopt;
  encoded.resize(encoded.size() - outLeft);
  return encoded;
}

std::optional<std::string> EncodeWithIcu(const std::string& name, std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(name.c_str(), &status);
  if (U_FAILURE(status)) return std::nullopt;
  ucnv_setFromUCallBack(converter, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  UChar units[64];
  UErrorCode utf8Status = U_ZERO_ERROR;
  UConverter* utf8 = ucnv_open("UTF-8", &utf8Status);
  const int32_t unitCount = ucnv_toUChars(utf8, units, 64, text.data(),
                                          static_cast<int32_t>(text.size()), &utf8Status);
  ucnv_close(utf8);
  std::string encoded(256, '\0');
  int32_t length = ucnv_fromUChars(converter, encoded.data(), static_cast<int32_t>(encoded.size()),
                                   units, unitCount, &status);
  ucnv_close(converter);
  if (U_FAILURE(status) || U_FAILURE(utf8Status)) return std::nullopt;
  encoded.resize(static_cast<size_t>(length));
  return encoded;
}

std::optional<std::string> Encode(Engine engine, const std::string& name, std::string_view text) {
  return engine == Engine::Icu ? EncodeWithIcu(name, text) : EncodeWithIconv(name, text);
}

bool HasByte(const std::string& bytes, std::initializer_list<unsigned char> wanted) {
  for (char c : bytes) {
    for (unsigned char w : wanted) {
      if (static_cast<unsigned char>(c) == w) return true;
    }
  }
  return false;
}

bool AllBelow80(const std::string& bytes) {
  return std::all_of(bytes.begin(), bytes.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::unique_ptr<StreamDecoder> OpenStreamDecoder(Engine engine, std::string_view converterName) {
  std::string name(converterName);
  if (engine == Engine::Iconv) {
    iconv_t converter = iconv_open("UTF-8", name.c_str());
    if (converter == NO_ICONV) return nullptr;
    return std::make_unique<IconvStream>(converter);
  }
  if (engine == Engine::Icu) {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(name.c_str(), &status);
    if (U_FAILURE(status)) return nullptr;
    return std::make_unique<IcuStream>(converter);
  }
  return nullptr;
}

// The characters whose bytes tell the layout apart: a Chinese, a Korean and
// a Japanese character, a half-width katakana, Latin, Cyrillic, Greek and
// Hebrew letters, and Arabic alef, plain and as a presentation form.
std::optional<ByteLayout> ProbeLayout(Engine engine, std::string_view converterName) {
  const std::string name(converterName);
  std::optional<std::string> controls = Encode(engine, name, "A\t\n");
  if (!controls) return std::nullopt;
  // ISO-2022-KR announces itself with an escape sequence first, ICU's HZ
  // with a shift to ASCII.
  const std::string_view plain = "A\t\n";
  const bool ascii = controls->size() >= plain.size() &&
                     std::string_view(*controls).substr(controls->size() - plain.size()) == plain &&
                     AllBelow80(controls->substr(0, controls->size() - plain.size()));
  const bool ebcdic = *controls == "\xC1\x05\x25" || *controls == "\xC1\x05\x15";
  if (!ascii && !ebcdic) return std::nullopt;
  // Characters written as UTF-16 or UTF-32 inside (SCSU's Unicode mode):
  // their zero bytes and line feeds would not reach the host.
  if (std::optional<std::string> wide = Encode(engine, name, "\xE4\xB8\xAD\xC4\x80\xE0\xA8\x85")) {
    if (HasByte(*wide, {0x00, 0x0A, 0x0D})) return std::nullopt;
  }
  bool stateful = false;
  bool multibyte = false;
  bool rightToLeftLetter = false;
  for (const char* probe : {"\xE4\xB8\xAD", "\xED\x95\x9C", "\xE3\x81\x82", "\xEF\xBD\xB1",
                            "\xC3\xA9", "\xD0\x96", "\xCE\xA9", "\xD7\x90", "\xD8\xA7",
                            "\xEF\xBA\x8D"}) {
    std::optional<std::string> bytes = Encode(engine, name, probe);
    if (!bytes || bytes->empty()) continue;
    // Shift bytes, or several 7-bit bytes for one character (HZ, UTF-7); a
    // single one is a national variant of ASCII (ISO 646-DE's ä is 0x7B).
    if (HasByte(*bytes, {0x1B, 0x0E, 0x0F}) || (ascii && bytes->size() > 1 && AllBelow80(*bytes))) {
      stateful = true;
    }
    if (bytes->size() >= 2) multibyte = true;
    const bool hebrewOrArabic = probe[0] == '\xD7' || probe[0] == '\xD8' || probe[1] == '\xBA';
    if (bytes->size() == 1 && hebrewOrArabic) rightToLeftLetter = true;
  }
  // The module's EBCDIC decoder drops shift-out and shift-in, so stateful
  // EBCDIC goes through its code-page decoder, one code a byte.
  if (stateful) {
    return ByteLayout{ebcdic ? CharsetKind::StatefulEbcdic : CharsetKind::Stateful,
                      HOST_SINGLE_BYTE};
  }
  if (ebcdic) {
    return multibyte ? std::nullopt : std::optional(ByteLayout{CharsetKind::Ebcdic, HOST_EBCDIC});
  }
  if (multibyte) {
    std::optional<std::string> kana = Encode(engine, name, "\xEF\xBD\xB1");
    std::optional<std::string> hiragana = Encode(engine, name, "\xE3\x81\x82");
    if (kana == std::string("\x8E\xB1")) return ByteLayout{CharsetKind::DoubleByte, CHARSET_EUC_JP};
    if (kana == std::string("\xB1") && hiragana == std::string("\x82\xA0")) {
      return ByteLayout{CharsetKind::DoubleByte, CHARSET_SHIFT_JIS};
    }
    return ByteLayout{CharsetKind::DoubleByte, CHARSET_GB};
  }
  if (rightToLeftLetter) return ByteLayout{CharsetKind::RightToLeft, HOST_RIGHT_TO_LEFT};
  return ByteLayout{CharsetKind::SingleByte, HOST_SINGLE_BYTE};
}

std::string IcuCanonicalName(std::string_view name) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(std::string(name).c_str(), &status);
  if (U_FAILURE(status)) return "";
  std::string canonical = ucnv_getName(converter, &status);
  ucnv_close(converter);
  return U_SUCCESS(status) ? canonical : "";
}

bool IconvAccepts(std::string_view name) {
  if (name.empty()) return false;
  iconv_t converter = iconv_open("UTF-8", std::string(name).c_str());
  if (converter == NO_ICONV) return false;
  iconv_close(converter);
  return true;
}

namespace {

std::string WithoutSlashes(std::string name) {
  while (!name.empty() && name.back() == '/') name.pop_back();
  return name;
}

// The directories glibc reads its gconv configuration from: GCONV_PATH,
// then the gconv directory beside the C library.
std::vector<std::string> GconvDirectories() {
  std::vector<std::string> directories;
  if (const char* path = getenv("GCONV_PATH")) {
    std::stringstream list(path);
    for (std::string entry; std::getline(list, entry, ':');) {
      if (!entry.empty()) directories.push_back(entry);
    }
  }
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&iconv_open), &info) != 0 && info.dli_fname != nullptr) {
    std::string library = info.dli_fname;
    directories.push_back(library.substr(0, library.rfind('/') + 1) + "gconv");
  }
  return directories;
}

std::vector<std::string> GconvFiles(const std::string& directory) {
  std::vector<std::string> files = {directory + "/gconv-modules"};
  if (DIR* extra = opendir((directory + "/gconv-modules.d").c_str())) {
    std::vector<std::string> names;
    while (dirent* entry = readdir(extra)) {
      std::string name = entry->d_name;
      if (name.size() > 5 && name.compare(name.size() - 5, 5, ".conf") == 0) names.push_back(name);
    }
    closedir(extra);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) files.push_back(directory + "/gconv-modules.d/" + name);
  }
  return files;
}

}  // namespace

std::vector<NamedCharset> IconvCharsets() {
  std::map<std::string, std::set<std::string>> modules;  // decodable charset: aliases
  std::vector<std::pair<std::string, std::string>> aliases;
  for (const std::string& directory : GconvDirectories()) {
    for (const std::string& path : GconvFiles(directory)) {
      std::ifstream file(path);
      for (std::string line; std::getline(file, line);) {
        std::istringstream fields(line);
        std::string kind, from, to;
        fields >> kind >> from >> to;
        if (kind == "alias") aliases.emplace_back(WithoutSlashes(from), WithoutSlashes(to));
        if (kind == "module" && to == "INTERNAL") modules[WithoutSlashes(from)];
      }
    }
  }
  // Built into the library rather than configured.
  for (const char* builtin : {"ANSI_X3.4-1968", "UTF-7", "UTF-7-IMAP", "UTF-8", "UTF-16",
                              "UTF-16BE", "UTF-16LE", "UTF-32", "UTF-32BE", "UTF-32LE",
                              "ISO-10646/UCS2", "ISO-10646/UCS4", "UCS-2LE", "UCS-4LE",
                              "UNICODELITTLE", "UNICODEBIG"}) {
    modules[builtin];
  }
  for (const auto& [alias, target] : aliases) {
    auto found = modules.find(target);
    if (found != modules.end()) found->second.insert(alias);
  }
  std::vector<NamedCharset> charsets;
  for (auto& [name, names] : modules) {
    charsets.push_back({name, {names.begin(), names.end()}});
  }
  return charsets;
}

std::vector<NamedCharset> IcuCharsets() {
  std::vector<NamedCharset> charsets;
  const int32_t count = ucnv_countAvailable();
  for (int32_t i = 0; i < count; ++i) {
    const char* name = ucnv_getAvailableName(i);
    NamedCharset charset{name, {}};
    UErrorCode status = U_ZERO_ERROR;
    const uint16_t aliasCount = ucnv_countAliases(name, &status);
    for (uint16_t k = 0; U_SUCCESS(status) && k < aliasCount; ++k) {
      const char* alias = ucnv_getAlias(name, k, &status);
      if (U_SUCCESS(status) && alias != nullptr && charset.name != alias) {
        charset.aliases.push_back(alias);
      }
    }
    charsets.push_back(std::move(charset));
  }
  return charsets;
}

}  // namespace textread
