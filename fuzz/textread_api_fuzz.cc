// libtextread's C interface over any document: textread_open_memory,
// textread_next, and tell and seek at random within one reader and across
// two readers of the same bytes. The front of the input chooses the charset
// option, the paragraph limit and the script of operations; the rest is the
// document.
//
// The reference is a straight read with a bookmark before every paragraph.
// Every paragraph that either reader delivers after any seek to a bookmark
// must be the reference's paragraph at that place (text, offsets, index,
// flags), and each reader's tail, read to the end, too; a damaged bookmark
// is refused or, if taken, leaves the reader unchecked but sound. The text
// blocks of textread_next_text, joined, must be the reference's paragraphs
// as textread writes them, and so must its blocks of UTF-16 (TEXTREAD_UTF16)
// turned into UTF-8.
#include <stdint.h>
#include <string.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "textreader/textread.h"

namespace {

const char* const CHARSETS[] = {nullptr,       "UTF-8",        "SHIFT_JIS",   "EUC-JP",
                                "ISO-2022-JP", "IBM037",       "WINDOWS-1255", "WINDOWS-1252",
                                "GBK",         "HEBREW-7BIT",  "ASCII",        "auto"};
const uint64_t LIMITS[] = {0, 1, 64, 700, 3000};

struct Paragraph {
  std::string text;
  uint64_t offset, endOffset, index;
  uint32_t flags, replaced;
  bool operator==(const Paragraph&) const = default;
};

textread_library* library = nullptr;

Paragraph From(const textread_paragraph& p) {
  return {std::string(p.text, p.size), p.offset, p.end_offset, p.index, p.flags, p.replaced};
}

// One of the two readers: where in the reference it stands, when known.
struct Cursor {
  textread_reader* reader = nullptr;
  long position = 0;  // -1: unknown, after a damaged bookmark was taken
};

void Next(Cursor& cursor, const std::vector<Paragraph>& reference, int referenceEnd) {
  textread_paragraph p{};
  p.struct_size = sizeof p;
  const int status = textread_next(cursor.reader, &p);
  if (cursor.position < 0) return;
  if (static_cast<size_t>(cursor.position) == reference.size()) {
    if (status != referenceEnd) abort();
    return;
  }
  if (status != TEXTREAD_OK || !(From(p) == reference[cursor.position])) abort();
  ++cursor.position;
}

// The paragraphs as textread writes them: each with a line end, pieces
// joined, the last one without a break ended only when its text does not
// end with one.
std::string AsText(const std::vector<Paragraph>& paragraphs) {
  std::string text;
  for (const Paragraph& p : paragraphs) {
    text += p.text;
    if ((p.flags & TEXTREAD_CONTINUED) != 0) continue;
    if ((p.flags & TEXTREAD_UNTERMINATED) == 0 || (!text.empty() && text.back() != '\n')) {
      text += '\n';
    }
  }
  return text;
}

// UTF-16 units as UTF-8; a surrogate that is not half of a pair aborts (the
// library replaces those).
void AppendAsUtf8(const char* bytes, size_t size, std::string& out) {
  if (size % 2 != 0) abort();
  for (size_t i = 0; i < size; i += 2) {
    uint16_t unit;
    memcpy(&unit, bytes + i, 2);
    uint32_t code = unit;
    if ((unit & 0xF800) == 0xD800) {
      uint16_t low = 0;
      if ((unit & 0xFC00) != 0xD800 || i + 2 >= size) abort();
      memcpy(&low, bytes + i + 2, 2);
      if ((low & 0xFC00) != 0xDC00) abort();
      code = 0x10000 + ((unit - 0xD800u) << 10) + (low - 0xDC00u);
      i += 2;
    }
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | code >> 6);
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | code >> 12);
      out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | code >> 18);
      out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
}

void CheckTextBlocks(const uint8_t* document, size_t size, textread_options options,
                     const std::vector<Paragraph>& reference) {
  for (const uint32_t form : {0u, TEXTREAD_UTF16}) {
    options.flags = form;
    textread_reader* reader = nullptr;
    if (textread_open_memory(library, document, size, &options, &reader) != TEXTREAD_OK) abort();
    std::string joined;
    textread_paragraph p{};
    p.struct_size = sizeof p;
    int status;
    while ((status = textread_next_text(reader, &p)) == TEXTREAD_OK) {
      if (form == 0) {
        joined.append(p.text, p.size);
      } else {
        AppendAsUtf8(p.text, p.size, joined);
      }
    }
    textread_close(reader);
    if (status != TEXTREAD_END || joined != AsText(reference)) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (textread_library_open(nullptr, &library) != TEXTREAD_OK) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t scenario = data[0];
  const size_t scriptLength = data[1] % 48;
  if (size < 2 + scriptLength) return 0;
  const uint8_t* script = data + 2;
  const uint8_t* document = script + scriptLength;
  const size_t documentSize = size - 2 - scriptLength;

  textread_options options;
  textread_options_init(&options);
  options.charset = CHARSETS[scenario % std::size(CHARSETS)];
  options.paragraph_limit = LIMITS[scenario / std::size(CHARSETS) % std::size(LIMITS)];

  textread_reader* straight = nullptr;
  if (textread_open_memory(library, document, documentSize, &options, &straight) != TEXTREAD_OK) {
    return 0;
  }
  std::vector<textread_bookmark> marks;
  std::vector<Paragraph> reference;
  int referenceEnd;
  for (;;) {
    marks.emplace_back();
    if (textread_tell(straight, &marks.back()) != TEXTREAD_OK) {
      marks.pop_back();
      referenceEnd = TEXTREAD_E_FAILED;
      break;
    }
    textread_paragraph p{};
    p.struct_size = sizeof p;
    referenceEnd = textread_next(straight, &p);
    if (referenceEnd != TEXTREAD_OK) break;
    reference.push_back(From(p));
  }
  textread_close(straight);
  // A reference that failed says nothing about the tails.
  if (referenceEnd != TEXTREAD_END) return 0;
  CheckTextBlocks(document, documentSize, options, reference);

  Cursor cursors[2];
  for (Cursor& cursor : cursors) {
    if (textread_open_memory(library, document, documentSize, &options, &cursor.reader) !=
        TEXTREAD_OK) {
      abort();  // it opened once
    }
  }
  std::vector<std::pair<textread_bookmark, long>> told;
  for (size_t i = 0; i < scriptLength; ++i) {
    const uint8_t op = script[i];
    Cursor& cursor = cursors[op & 1];
    switch (op >> 1 & 3) {
      case 0:
        Next(cursor, reference, referenceEnd);
        break;
      case 1: {  // tell: the reader's own bookmark, for either reader later
        textread_bookmark mark;
        if (textread_tell(cursor.reader, &mark) != TEXTREAD_OK) abort();
        if (cursor.position >= 0) told.emplace_back(mark, cursor.position);
        break;
      }
      case 2: {  // seek to a reference bookmark or a told one
        const size_t pick = op >> 3;
        if (!told.empty() && pick % 2 == 1) {
          const auto& [mark, position] = told[pick / 2 % told.size()];
          if (textread_seek(cursor.reader, &mark) != TEXTREAD_OK) abort();
          cursor.position = position;
        } else {
          const size_t at = pick / 2 % marks.size();
          if (textread_seek(cursor.reader, &marks[at]) != TEXTREAD_OK) abort();
          cursor.position = static_cast<long>(at);
        }
        break;
      }
      default: {  // a damaged bookmark
        textread_bookmark mark = marks[(op >> 3) % marks.size()];
        mark.bytes[(op * 7) % TEXTREAD_BOOKMARK_SIZE] ^= static_cast<uint8_t>(op | 1);
        if (textread_seek(cursor.reader, &mark) == TEXTREAD_OK) cursor.position = -1;
        break;
      }
    }
  }
  for (Cursor& cursor : cursors) {
    while (cursor.position >= 0 && static_cast<size_t>(cursor.position) < reference.size()) {
      Next(cursor, reference, referenceEnd);
    }
    textread_close(cursor.reader);
  }
  return 0;
}
