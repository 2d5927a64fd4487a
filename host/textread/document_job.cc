#include "document_job.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "charset_catalogue.h"
#include "charset_guess.h"
#include "document_reader.h"
#include "input_source.h"
#include "module.h"
#include "output_formats.h"
#include "posix_file.h"
#include "text_converter.h"
#include "textreader/host_services.h"

namespace textread {
namespace {

constexpr uint16_t UNIDENTIFIED_TYPE = 1170;
constexpr uint16_t FORCED_UTF8_TYPE = 1377;  // UTF-8 with LF as a line break

// Where the charset the host passes comes from.
enum class HostSource { Option, FileType, Content, Fallback };

struct Decision {
  OpenRequest request;
  HostSource source = HostSource::Fallback;
  bool typeGiven = false;  // the file type came from --type
};

std::string DisplayName(const std::string& path) {
  return path == STDIN_NAME ? "standard input" : path;
}

std::string ReadSample(int fd) {
  std::string sample(GUESS_SAMPLE_BYTES, '\0');
  ssize_t count = pread(fd, sample.data(), sample.size(), 0);
  sample.resize(count > 0 ? static_cast<size_t>(count) : 0);
  return sample;
}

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

// The file types whose own rule names the charset, in place of the host's.
bool HasOwnRule(uint16_t fileType) {
  return fileType == 1184 || fileType == 4003 || fileType == 4025 ||
         fileType == FORCED_UTF8_TYPE;
}

// The charset a type's own rule would take in place of the host's.
uint32_t CharsetOfOwnRule(uint16_t fileType) {
  return fileType == FORCED_UTF8_TYPE ? CHARSET_UTF8 : CharsetOfFileType(fileType);
}

// The file type the module is told. --charset wins over the charset a
// --type stands for: a type whose own rule would take another charset is
// replaced by one that stands for the charset given (these types change
// nothing but the charset, and 1377's line rule is one of UTF-8).
uint16_t FileTypeToOpen(const RunSettings& settings, uint32_t known, const Module& module) {
  if (!settings.fileType) return FileTypeFor(known, module);
  uint16_t given = *settings.fileType;
  bool overridden = settings.charset != nullptr && HasOwnRule(given) &&
                    CharsetOfOwnRule(given) != settings.charset->id;
  return overridden ? FileTypeFor(settings.charset->id, module) : given;
}

Decision Decide(const RunSettings& settings, const Module& module, int fd, int64_t size) {
  Decision decision;
  decision.request.fallbackCharset = settings.fallback->id;
  uint32_t typeCharset = settings.fileType ? CharsetOfFileType(*settings.fileType) : 0;
  if (settings.charset != nullptr) {
    decision.request.sourceCharset = settings.charset->id;
    decision.source = HostSource::Option;
  } else if (typeCharset != 0) {
    decision.request.sourceCharset = typeCharset;
    decision.source = HostSource::FileType;
  } else {
    std::string sample = ReadSample(fd);
    const Charset* guess = GuessCharset(sample, static_cast<int64_t>(sample.size()) >= size);
    decision.request.sourceCharset = guess != nullptr ? guess->id : 0;
    decision.source = guess != nullptr ? HostSource::Content : HostSource::Fallback;
  }
  uint32_t known = decision.request.sourceCharset != 0 ? decision.request.sourceCharset
                                                       : decision.request.fallbackCharset;
  decision.typeGiven = settings.fileType.has_value();
  decision.request.fileType = FileTypeToOpen(settings, known, module);
  return decision;
}

// Opens the document once more with no knowledge at all: whatever the
// module still finds, the document's first bytes decided.
ReadResult OpenWithoutKnowledge(const Module& module, HostFile* file) {
  TextConverter converter;
  DocumentSink silent;
  DocumentReader reader(module, converter, silent);
  OpenRequest nothing;
  nothing.fileType = UNIDENTIFIED_TYPE;
  return reader.Read(file, nothing, Pacing::OpenOnly);
}

// How the module decided: by a byte-order mark or the zero-byte pattern
// when it decides so without the host's knowledge, else by the file type's
// own rule or what the host passed.
std::string DecidedBy(const ReadResult& bare, const Decision& decision) {
  bool unicode = bare.charset == CHARSET_UTF8 || (bare.modeFlags & MODE_UTF16) != 0;
  if (unicode && (bare.startPosition == 2 || bare.startPosition == 3)) return "mark";
  if ((bare.modeFlags & MODE_UTF16) != 0) return "zero pattern";
  if (decision.typeGiven && HasOwnRule(decision.request.fileType)) return "file type";
  switch (decision.source) {
    case HostSource::Option: return "host: --charset";
    case HostSource::FileType: return "host: --type";
    case HostSource::Content: return "host: content";
    case HostSource::Fallback: return "host: fallback";
  }
  return "host";
}

std::string EncodingName(const ReadResult& result) {
  if ((result.modeFlags & MODE_UTF16) != 0) {
    return (result.modeFlags & MODE_BIG_ENDIAN) != 0 ? "UTF-16BE" : "UTF-16LE";
  }
  const Charset* charset = FindCharset(result.charset);
  return charset != nullptr ? std::string(charset->name) : CharsetLabel(result.charset);
}

std::string ByteOrder(const ReadResult& result) {
  if ((result.modeFlags & MODE_UTF16) == 0) return "none";
  return (result.modeFlags & MODE_BIG_ENDIAN) != 0 ? "big-endian" : "little-endian";
}

std::string HexId(uint32_t id) {
  char text[16];
  snprintf(text, sizeof text, "0x%08X", id);
  return text;
}

void WriteDetection(FILE* out, const std::string& path, const ReadResult& result,
                    const std::string& decidedBy, const Decision& decision, bool asJson) {
  uint32_t tag = result.info.emittedCharset;
  const Charset* tagCharset = FindCharset(tag);
  std::string tagName = tagCharset != nullptr ? std::string(tagCharset->name) : "unknown";
  std::string line;
  if (asJson) {
    nlohmann::ordered_json object;
    object["file"] = path;
    object["encoding"] = EncodingName(result);
    object["decidedBy"] = decidedBy;
    object["charset"] = HexId(tag);
    object["charsetName"] = tagName;
    object["documentCharset"] = HexId(result.charset);
    object["fileType"] = decision.request.fileType;
    object["byteOrder"] = ByteOrder(result);
    object["rightToLeft"] = result.rightToLeft;
    line = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } else {
    line = path + ": " + EncodingName(result) + " (" + decidedBy +
           "), text tagged " + HexId(tag) + " " + tagName + ", byte order " +
           ByteOrder(result) + ", right-to-left " + (result.rightToLeft ? "yes" : "no");
  }
  line += '\n';
  fwrite(line.data(), 1, line.size(), out);
}

std::unique_ptr<DocumentSink> SinkFor(OutputFormat format, FILE* out, const std::string& path) {
  switch (format) {
    case OutputFormat::Events: return std::make_unique<EventsSink>(out, path);
    case OutputFormat::Jsonl: return std::make_unique<JsonlSink>(out, path);
    case OutputFormat::Text: break;
  }
  return std::make_unique<TextSink>(out);
}

Pacing PacingFor(const RunSettings& settings) {
  if (settings.detect) return Pacing::FirstChunk;
  return settings.format == OutputFormat::Jsonl ? Pacing::ChunkByChunk : Pacing::ToEnd;
}

std::string Failure(const ReadResult& result) {
  switch (result.status) {
    case ReadResult::Status::NoBlock: return "the module could not allocate a block";
    case ReadResult::Status::NoData: return "no readable data (the document is empty)";
    case ReadResult::Status::OpenRefused:
      return "the module refused to open it (result " + std::to_string(result.openResult) + ")";
    case ReadResult::Status::Stalled: return "the module stopped delivering text";
    case ReadResult::Status::Read: break;
  }
  return "";
}

}  // namespace

DocumentOutcome ProcessDocument(const std::string& path, const RunSettings& settings,
                                const Module& module, FILE* out,
                                std::atomic<uint64_t>* bytesRead) {
  DocumentOutcome outcome;
  std::string name = DisplayName(path);
  InputFile input;
  std::string error;
  if (!input.Open(path, error)) {
    outcome.messages = "textread: " + name + ": " + error + "\n";
    return outcome;
  }
  Decision decision = Decide(settings, module, input.fd(), input.size());
  PosixFile file(input.fd(), input.size(), bytesRead);
  TextConverter converter;
  DocumentSink silent;
  std::unique_ptr<DocumentSink> sink =
      settings.detect ? nullptr : SinkFor(settings.format, out, path);
  DocumentReader reader(module, converter, sink ? *sink : silent);
  ReadResult result = reader.Read(file.host(), decision.request, PacingFor(settings));
  // A read error first: to the module a file whose first read fails looks
  // empty, and it is not.
  if (file.readError() != 0) {
    outcome.messages = "textread: " + name + ": read error: " + strerror(file.readError()) + "\n";
    return outcome;
  }
  if (result.status != ReadResult::Status::Read) {
    outcome.messages = "textread: " + name + ": " + Failure(result) + "\n";
    return outcome;
  }
  if (settings.detect) {
    std::string decidedBy = DecidedBy(OpenWithoutKnowledge(module, file.host()), decision);
    WriteDetection(out, path, result, decidedBy, decision, settings.detectAsJson);
  } else if (result.replacedCodes > 0) {
    bool one = result.replacedCodes == 1;
    outcome.messages = "textread: " + name + ": " + std::to_string(result.replacedCodes) +
                       (one ? " code" : " codes") +
                       " could not be converted and became U+FFFD\n";
  }
  outcome.ok = true;
  return outcome;
}

}  // namespace textread
