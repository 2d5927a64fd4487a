// The two libraries that turn a charset's bytes into Unicode, glibc iconv
// and ICU, behind one stream decoder; and what the catalogue asks of them:
// whether they know a name, how a charset lays out its bytes, and every
// name they accept.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "charset_catalogue.h"

namespace textread {

// Decodes one document's bytes to UTF-8 as one stream: the engine's shift
// state and a sequence that the bytes so far leave incomplete carry over
// from one call to the next. A byte sequence that cannot be converted
// becomes one U+FFFD.
class StreamDecoder {
 public:
  virtual ~StreamDecoder() = default;
  // Appends what bytes[0..size) complete to out. codeStarts (ascending,
  // relative to bytes) marks where each code of the module begins: an
  // invalid sequence is skipped up to the next code, where the engine
  // leaves that to the host. streamOffset is the offset of bytes[0] in the
  // stream. Returns the replacements; *firstReplaced gets the stream offset
  // of the first one, when there is one.
  virtual size_t Decode(const char* bytes, size_t size, const std::vector<uint32_t>& codeStarts,
                        uint64_t streamOffset, std::string& out, uint64_t* firstReplaced) = 0;
  // The end of the stream: an incomplete sequence left becomes U+FFFD, and
  // what the engine holds back (a letter waiting for its marks) comes out.
  virtual size_t Finish(uint64_t streamOffset, std::string& out, uint64_t* firstReplaced) = 0;
  // Back to the state at the start of a stream, nothing held.
  virtual void Reset() = 0;
  // Bytes given and not yet converted (an incomplete sequence).
  virtual size_t held() const = 0;
};

// Null when the engine cannot open the charset.
std::unique_ptr<StreamDecoder> OpenStreamDecoder(Engine engine, std::string_view converterName);

// How a charset lays out its bytes, from what the engine encodes a few
// characters as; none when they fit none of the module's rules (UTF-32,
// UCS-2 and the like: a zero byte or a line feed inside a character).
struct ByteLayout {
  CharsetKind kind;
  uint32_t moduleId;  // the module identifier whose rules fit
};
std::optional<ByteLayout> ProbeLayout(Engine engine, std::string_view converterName);

// ICU's canonical name for a name it accepts; empty when it has none.
std::string IcuCanonicalName(std::string_view name);
bool IconvAccepts(std::string_view name);

// The charsets in glibc's gconv configuration: one per module, with the
// aliases that lead to it; names as iconv -l spells them, without "//".
struct NamedCharset {
  std::string name;
  std::vector<std::string> aliases;
};
std::vector<NamedCharset> IconvCharsets();
// ICU's converters, each with its aliases.
std::vector<NamedCharset> IcuCharsets();

}  // namespace textread
