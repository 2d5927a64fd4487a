#include "document_job.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "charset_catalogue.h"
#include "charset_guess.h"
#include "document_reader.h"
#include "encoding_decision.h"
#include "input_source.h"
#include "module.h"
#include "output_formats.h"
#include "text_converter.h"
#include "textreader/host_services.h"
#include "textreader/textread.h"

namespace textread {
namespace {

std::string DisplayName(const std::string& path) {
  return path == STDIN_NAME ? "standard input" : path;
}

DocumentSettings DocumentSettingsOf(const RunSettings& settings) {
  DocumentSettings document;
  document.charset = settings.charset;
  document.fallback = settings.fallback;
  document.fileType = settings.fileType;
  return document;
}

std::string DecidedByName(const struct textread_detection& detection, uint16_t fileType) {
  switch (detection.decided_by) {
    case TEXTREAD_BY_BOM: return "mark";
    case TEXTREAD_BY_ZERO_PATTERN: return "zero pattern";
    case TEXTREAD_BY_FILE_TYPE: return HasOwnRule(fileType) ? "file type" : "host: --type";
    case TEXTREAD_BY_CHARSET: return "host: --charset";
    case TEXTREAD_BY_CONTENT: return "host: content";
    case TEXTREAD_BY_FALLBACK: return "host: fallback";
  }
  return "host";
}

std::string ByteOrder(const struct textread_detection& detection) {
  switch (detection.byte_order) {
    case TEXTREAD_ORDER_BIG_ENDIAN: return "big-endian";
    case TEXTREAD_ORDER_LITTLE_ENDIAN: return "little-endian";
  }
  return "none";
}

std::string HexId(uint32_t id) {
  char text[16];
  snprintf(text, sizeof text, "0x%08X", id);
  return text;
}

// The record of a file; fileBytes when its name is not valid UTF-8.
nlohmann::ordered_json FileRecord(const std::string& path) {
  nlohmann::ordered_json object;
  object["file"] = path;
  std::string bytes = FileNameBytes(path);
  if (!bytes.empty()) object["fileBytes"] = bytes;
  return object;
}

std::string JsonLine(const nlohmann::ordered_json& object) {
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// Writes one line; the errno of a failed write, else 0.
int WriteLine(FILE* out, std::string line) {
  line += '\n';
  errno = 0;
  if (fwrite(line.data(), 1, line.size(), out) == line.size()) return 0;
  return errno != 0 ? errno : EIO;
}

int WriteEmptyDetection(FILE* out, const std::string& path, bool asJson) {
  if (!asJson) return WriteLine(out, path + ": empty, no text");
  nlohmann::ordered_json object = FileRecord(path);
  object["encoding"] = nullptr;
  object["decidedBy"] = "empty";
  std::string line = JsonLine(object);
  line.pop_back();
  return WriteLine(out, line);
}

// A document that could not be opened, in JSON: its record with the reason.
int WriteFailedDetection(FILE* out, const std::string& path, const std::string& reason) {
  nlohmann::ordered_json object = FileRecord(path);
  object["error"] = reason;
  std::string line = JsonLine(object);
  line.pop_back();
  return WriteLine(out, line);
}

int WriteDetection(FILE* out, const std::string& path, const struct textread_detection& detection,
                   bool asJson) {
  const uint16_t fileType = static_cast<uint16_t>(detection.file_type);
  const std::string decidedBy = DecidedByName(detection, fileType);
  const std::string tagName = detection.text_charset;
  const bool rightToLeft = detection.rtl != 0;
  std::string line;
  if (asJson) {
    nlohmann::ordered_json object = FileRecord(path);
    object["encoding"] = detection.encoding;
    object["decidedBy"] = decidedBy;
    object["charset"] = HexId(detection.text_charset_id);
    object["charsetName"] = tagName;
    object["documentCharset"] = HexId(detection.charset_id);
    object["fileType"] = fileType;
    object["byteOrder"] = ByteOrder(detection);
    object["rightToLeft"] = rightToLeft;
    line = JsonLine(object);
    line.pop_back();
  } else {
    line = path + ": " + detection.encoding + " (" + decidedBy + "), text tagged " +
           HexId(detection.text_charset_id) + " " + tagName + ", byte order " +
           ByteOrder(detection) + ", right-to-left " + (rightToLeft ? "yes" : "no");
  }
  return WriteLine(out, line);
}

std::string ReplacedMessage(const std::string& name, uint64_t replaced) {
  if (replaced == 0) return "";
  return "textread: " + name + ": " + std::to_string(replaced) +
         (replaced == 1 ? " code" : " codes") + " could not be converted and became U+FFFD\n";
}

std::string Failure(const ReadResult& result) {
  switch (result.status) {
    case ReadResult::Status::NoBlock: return "the module could not allocate a block";
    case ReadResult::Status::NoData: break;  // an empty document, no failure
    case ReadResult::Status::OpenRefused:
      return "the module refused to open it (result " + std::to_string(result.openResult) + ")";
    case ReadResult::Status::Stalled: return "the module stopped delivering text";
    case ReadResult::Status::Read: break;
  }
  return "";
}


// --format events: every output call of the module, read straight through
// the module rather than the library.
DocumentOutcome ProcessEvents(const std::string& path, const RunSettings& settings,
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
  std::string sample;
  int sampleError = 0;
  if (!input.ReadStart(GUESS_SAMPLE_BYTES, sample, sampleError)) {
    outcome.messages = "textread: " + name + ": " + input.ReadFailure(sampleError) + "\n";
    return outcome;
  }
  if (std::string refusal = Utf32Refusal(sample); !refusal.empty()) {
    outcome.messages = "textread: " + name + ": " + refusal + "\n";
    return outcome;
  }
  // A stream's size is known only when it ended within the sample.
  const bool wholeSample = input.size() >= 0 && static_cast<int64_t>(sample.size()) >= input.size();
  Decision decision = Decide(DocumentSettingsOf(settings), module, sample, wholeSample);
  decision.request.strict = settings.strict;
  std::unique_ptr<InputView> file = input.OpenView(bytesRead);
  TextConverter converter;
  EventsSink sink(out, path);
  DocumentReader reader(module, converter, sink);
  ReadResult result = reader.Read(file->host(), decision.request, Pacing::ToEnd);
  // A failed write ends the run; nothing else about the document matters.
  outcome.writeError = sink.Finish();
  if (outcome.writeError != 0) return outcome;
  // A read error first: to the module a file whose first read fails looks
  // empty, and it is not.
  if (file->readError() != 0) {
    outcome.messages = "textread: " + name + ": " + input.ReadFailure(file->readError()) + "\n";
    return outcome;
  }
  std::string change;
  if (input.SizeChanged(change)) {
    outcome.messages = "textread: " + name + ": changed while it was read (" + change + ")\n";
    return outcome;
  }
  if (result.status != ReadResult::Status::Read && result.status != ReadResult::Status::NoData) {
    outcome.messages = "textread: " + name + ": " + Failure(result) + "\n";
    return outcome;
  }
  if (result.firstReplaced >= 0) {
    outcome.messages = "textread: " + name + ": byte " + std::to_string(result.firstReplaced) +
                       ": a code could not be converted\n";
    return outcome;
  }
  outcome.messages = ReplacedMessage(name, result.replacedCodes);
  outcome.ok = true;
  return outcome;
}

// The names the options point to.
struct OptionNames {
  std::string charset;
  std::string fallback;
  std::string document;
};

textread_options OptionsFor(const RunSettings& settings, const OptionNames& names) {
  textread_options options;
  textread_options_init(&options);
  options.charset = settings.charset != nullptr ? names.charset.c_str() : nullptr;
  options.fallback = names.fallback.c_str();
  options.file_type = settings.fileType ? *settings.fileType : 0;
  options.name = names.document.c_str();
  if (settings.strict) options.flags |= TEXTREAD_STRICT;
  // A JSON line holds its whole paragraph, as it always has.
  if (settings.format == OutputFormat::Jsonl) options.paragraph_limit = UINT64_MAX;
  return options;
}

// What a document's text went to: the errno of the first failed write, 0
// when every write succeeded. The reading stops at a failed write.
struct Written {
  bool read = false;  // to the end of the text
  int writeError = 0;
};

// A stream read into a pipe or a terminal: the text is pushed out after a
// paragraph when standard input has nothing more ready (a named pipe, which
// the library reads, is not asked), so that a slow writer's lines show at
// once; into a file, or from a file, it stays buffered. At most one push per
// PUSH_INTERVAL_NS: the library reads ahead, so an empty pipe is no sure sign
// that it will wait, and a push per short line would cost 4 times the time.
class EagerPush {
 public:
  EagerPush(const std::string& path, FILE* out) {
    struct stat input{}, output{};
    const bool fromStdin = path == STDIN_NAME;
    if ((fromStdin ? fstat(STDIN_FILENO, &input) : stat(path.c_str(), &input)) != 0) return;
    if (fstat(fileno(out), &output) != 0) return;
    const bool stream = !S_ISREG(input.st_mode) && !S_ISBLK(input.st_mode);
    enabled_ = stream && !S_ISREG(output.st_mode);
    stdinInput_ = fromStdin;
  }
  void AfterParagraph(StreamWriter& writer) {
    if (!enabled_) return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t at = now.tv_sec * INT64_C(1000000000) + now.tv_nsec;
    if (at - lastPush_ < PUSH_INTERVAL_NS || InputReady()) return;
    writer.Push();
    lastPush_ = at;
  }

 private:
  static constexpr int64_t PUSH_INTERVAL_NS = 50 * 1000 * 1000;
  bool InputReady() const {
    if (!stdinInput_) return false;
    pollfd ready{STDIN_FILENO, POLLIN, 0};
    return poll(&ready, 1, 0) > 0;
  }
  bool enabled_ = false;
  bool stdinInput_ = false;
  int64_t lastPush_ = INT64_MIN / 2;
};

// The text: each paragraph followed by a line end, the last one too, unless
// the document ended on its own line end without a paragraph break; the
// library gathers it in blocks of many paragraphs.
Written WriteText(textread_reader* reader, FILE* out, EagerPush& push,
                  std::atomic<uint64_t>* bytesRead, uint64_t& replaced, int& status) {
  StreamWriter writer(out);
  textread_paragraph block{};
  block.struct_size = sizeof block;
  uint64_t counted = 0;
  while (writer.error() == 0 && (status = textread_next_text(reader, &block)) == TEXTREAD_OK) {
    writer.Write(std::string_view(block.text, block.size));
    replaced += block.replaced;
    if (bytesRead != nullptr) *bytesRead += block.end_offset - counted;
    counted = block.end_offset;
    push.AfterParagraph(writer);
  }
  writer.Flush();
  return {status == TEXTREAD_END, writer.error()};
}

Written WriteJsonl(textread_reader* reader, FILE* out, const std::string& path,
                   EagerPush& push, std::atomic<uint64_t>* bytesRead, uint64_t& replaced,
                   int& status) {
  StreamWriter writer(out);
  textread_paragraph paragraph{};
  paragraph.struct_size = sizeof paragraph;
  uint64_t counted = 0;
  const nlohmann::ordered_json file = FileRecord(path);
  while (writer.error() == 0 && (status = textread_next(reader, &paragraph)) == TEXTREAD_OK) {
    nlohmann::ordered_json object = file;
    object["offset"] = paragraph.offset;
    object["text"] = std::string(paragraph.text, paragraph.size);
    object["rtl"] = (paragraph.flags & TEXTREAD_RTL) != 0;
    writer.Write(JsonLine(object));
    replaced += paragraph.replaced;
    if (bytesRead != nullptr) *bytesRead += paragraph.end_offset - counted;
    counted = paragraph.end_offset;
    push.AfterParagraph(writer);
  }
  writer.Flush();
  return {status == TEXTREAD_END, writer.error()};
}

}  // namespace

DocumentOutcome ProcessDocument(const std::string& path, const RunSettings& settings,
                                const Module& module, FILE* out,
                                std::atomic<uint64_t>* bytesRead) {
  if (settings.format == OutputFormat::Events && !settings.detect) {
    return ProcessEvents(path, settings, module, out, bytesRead);
  }
  DocumentOutcome outcome;
  const std::string name = DisplayName(path);
  const OptionNames names{settings.charset ? std::string(settings.charset->name) : "",
                          std::string(settings.fallback->name), name};
  const textread_options options = OptionsFor(settings, names);
  textread_reader* reader = nullptr;
  int status = path == STDIN_NAME
                   ? textread_open_fd(settings.library, STDIN_FILENO, &options, &reader)
                   : textread_open_path(settings.library, path.c_str(), &options, &reader);
  if (status != TEXTREAD_OK) {
    const std::string reason = textread_last_error(nullptr);
    outcome.messages = "textread: " + reason + "\n";
    if (settings.detect && settings.detectAsJson) {
      outcome.writeError = WriteFailedDetection(out, path, reason);
    }
    return outcome;
  }
  struct textread_detection detection{};
  detection.struct_size = sizeof detection;
  textread_detection(reader, &detection);
  // An empty document is an empty text: nothing written, no failure.
  if (settings.detect) {
    outcome.writeError = detection.decided_by == TEXTREAD_BY_EMPTY
                             ? WriteEmptyDetection(out, path, settings.detectAsJson)
                             : WriteDetection(out, path, detection, settings.detectAsJson);
    outcome.ok = outcome.writeError == 0;
  } else if (detection.decided_by == TEXTREAD_BY_EMPTY) {
    outcome.ok = true;
  } else {
    uint64_t replaced = 0;
    EagerPush push(path, out);
    Written written = settings.format == OutputFormat::Jsonl
                          ? WriteJsonl(reader, out, path, push, bytesRead, replaced, status)
                          : WriteText(reader, out, push, bytesRead, replaced, status);
    outcome.writeError = written.writeError;
    if (written.writeError != 0) {
      // The run ends with the failed write's message.
    } else if (written.read) {
      outcome.messages = ReplacedMessage(name, replaced);
      outcome.ok = true;
    } else {
      outcome.messages = std::string("textread: ") + textread_last_error(reader) + "\n";
    }
  }
  textread_close(reader);
  return outcome;
}

}  // namespace textread
