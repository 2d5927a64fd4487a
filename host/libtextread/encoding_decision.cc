#include "encoding_decision.h"

#include <stdio.h>

#include "charset_catalogue.h"
#include "charset_guess.h"
#include "module.h"
#include "text_converter.h"

namespace textread {
namespace {

constexpr uint16_t UNIDENTIFIED_TYPE = 1170;

// The first file type of the module that stands for the charset. The types
// with a rule of their own ask the host's map, which gives them exactly the
// charset matched here; UTF-16 little-endian matches no type and goes as
// unidentified, so that its byte order reaches the module.
uint16_t FileTypeFor(uint32_t charset, const Module& module) {
  for (const FileType& type : module.fileTypes()) {
    if (CharsetOfFileType(type.id) == charset) return type.id;
  }
  return UNIDENTIFIED_TYPE;
}

// The charset a type's own rule would take in place of the host's.
uint32_t CharsetOfOwnRule(uint16_t fileType) {
  return fileType == FORCED_UTF8_TYPE ? CHARSET_UTF8 : CharsetOfFileType(fileType);
}

// The file type the module is told. The charset given wins over the charset
// a file type stands for: a type whose own rule would take another charset
// is replaced by one that stands for the charset given (these types change
// nothing but the charset, and 1377's line rule is one of UTF-8).
uint16_t FileTypeToOpen(const DocumentSettings& settings, uint32_t known, const Module& module) {
  if (!settings.fileType) return FileTypeFor(known, module);
  uint16_t given = *settings.fileType;
  bool overridden = settings.charset != nullptr && HasOwnRule(given) &&
                    CharsetOfOwnRule(given) != settings.charset->id;
  return overridden ? FileTypeFor(settings.charset->id, module) : given;
}

}  // namespace

Decision Decide(const DocumentSettings& settings, const Module& module, std::string_view sample,
                bool sampleIsWholeDocument) {
  Decision decision;
  const Charset* typeCharset =
      settings.fileType ? FindCharset(CharsetOfFileType(*settings.fileType)) : nullptr;
  const Charset* source = nullptr;
  if (settings.charset != nullptr) {
    source = settings.charset;
    decision.source = HostSource::Option;
  } else if (typeCharset != nullptr) {
    source = typeCharset;
    decision.source = HostSource::FileType;
  } else {
    source = GuessCharset(sample, sampleIsWholeDocument);
    decision.source = source != nullptr ? HostSource::Content : HostSource::Fallback;
  }
  const Charset* known = source != nullptr ? source : settings.fallback;
  decision.typeGiven = settings.fileType.has_value();
  decision.request =
      RequestFor(source, settings.fallback, FileTypeToOpen(settings, known->id, module));
  return decision;
}

// The file types whose own rule names the charset, in place of the host's.
bool HasOwnRule(uint16_t fileType) {
  return fileType == 1184 || fileType == 4003 || fileType == 4025 ||
         fileType == FORCED_UTF8_TYPE;
}

ReadResult OpenWithoutKnowledge(const Module& module, HostFile* file) {
  TextConverter converter;
  DocumentSink silent;
  DocumentReader reader(module, converter, silent);
  OpenRequest nothing;
  nothing.fileType = UNIDENTIFIED_TYPE;
  return reader.Read(file, nothing, Pacing::OpenOnly);
}

// By a byte-order mark or the zero-byte pattern when the module decides so
// without the host's knowledge, else by the file type's own rule or what
// the host passed.
DecidedBy HowDecided(const ReadResult& bare, const Decision& decision) {
  bool unicode = bare.charset == CHARSET_UTF8 || (bare.modeFlags & MODE_UTF16) != 0;
  if (unicode && (bare.startPosition == 2 || bare.startPosition == 3)) return DecidedBy::Mark;
  if ((bare.modeFlags & MODE_UTF16) != 0) return DecidedBy::ZeroPattern;
  if (decision.typeGiven && HasOwnRule(decision.request.fileType)) return DecidedBy::FileTypeRule;
  return DecidedBy::Host;
}

const Charset* EntryFor(uint32_t id, const OpenRequest& request) {
  if (request.source != nullptr && request.source->moduleId == id) return request.source;
  if (request.fallback != nullptr && request.fallback->moduleId == id) return request.fallback;
  return FindCharset(id);
}

std::string EncodingName(const ReadResult& result, const OpenRequest& request) {
  if ((result.modeFlags & MODE_UTF16) != 0) {
    return (result.modeFlags & MODE_BIG_ENDIAN) != 0 ? "UTF-16BE" : "UTF-16LE";
  }
  const Charset* charset = EntryFor(result.charset, request);
  return charset != nullptr ? std::string(charset->name) : CharsetLabel(result.charset);
}

std::string Utf32Refusal(std::string_view sample) {
  std::string_view order = Utf32ByteOrder(sample.substr(0, 16));
  if (order.empty()) return "";
  std::string name(order);
  return name + " text cannot be read; convert it to UTF-8 first (iconv -f " + name +
         " -t UTF-8)";
}

std::string CharsetLabel(uint32_t charset) {
  const Charset* known = FindCharset(charset);
  char hex[16];
  snprintf(hex, sizeof hex, "%08X", charset);
  return "0x" + std::string(hex) + " (" + (known ? std::string(known->name) : "unknown") + ")";
}

}  // namespace textread
