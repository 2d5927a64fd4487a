// What the host tells the module about a document before it opens it (the
// charset and file type), and how the module's decision is described
// afterwards.
#pragma once

#include <stdint.h>

#include <optional>
#include <string>
#include <string_view>

#include "document_reader.h"

namespace textread {

class Module;
struct Charset;

// What the caller chose for a document.
struct DocumentSettings {
  const Charset* charset = nullptr;   // null: guess from the content
  const Charset* fallback = nullptr;  // used when there is no guess
  std::optional<uint16_t> fileType;   // none: the type that matches the charset
};

// Where the charset the host passes comes from.
enum class HostSource { Option, FileType, Content, Fallback };

struct Decision {
  OpenRequest request;
  HostSource source = HostSource::Fallback;
  bool typeGiven = false;  // the file type came from the settings
};

// sample: the document's first GUESS_SAMPLE_BYTES (fewer when it is shorter).
Decision Decide(const DocumentSettings& settings, const Module& module, std::string_view sample,
                bool sampleIsWholeDocument);

// A file type the host assigns, not in the module's table: UTF-8 whose
// paragraphs end at CR, with LF a line break within one.
constexpr uint16_t FORCED_UTF8_TYPE = 1377;

// The file types whose own rule in the module decides the charset.
bool HasOwnRule(uint16_t fileType);

// How the module decided.
enum class DecidedBy { Mark, ZeroPattern, FileTypeRule, Host };

// Opens the document once more with no knowledge at all: whatever the
// module still finds, the document's first bytes decided.
ReadResult OpenWithoutKnowledge(const Module& module, HostFile* file);
// bare: the result of OpenWithoutKnowledge.
DecidedBy HowDecided(const ReadResult& bare, const Decision& decision);

// The catalogue entry behind a module identifier: the host's own choice
// where it passed that identifier (GB18030 and GBK share one).
const Charset* EntryFor(uint32_t id, const OpenRequest& request);
// "UTF-16LE", "SHIFT_JIS", ...: request is what the module was opened with.
std::string EncodingName(const ReadResult& result, const OpenRequest& request);
// Why a document cannot be read when its first bytes are UTF-32 (the
// module would read them as UTF-16); empty otherwise.
std::string Utf32Refusal(std::string_view sample);
// "0x14B00000 (UTF-16)"
std::string CharsetLabel(uint32_t charset);

}  // namespace textread
