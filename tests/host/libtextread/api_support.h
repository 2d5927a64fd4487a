// Helpers of the libtextread tests: documents made with iconv from UTF-8
// lines, and readers driven through the C interface.
#pragma once

#include <iconv.h>
#include <stdint.h>
#include <stdio.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "textreader/textread.h"

namespace textread_test {

struct Paragraph {
  std::string text;
  uint64_t offset = 0;
  uint64_t endOffset = 0;
  uint64_t index = 0;
  uint32_t flags = 0;
  uint32_t replaced = 0;
  bool operator==(const Paragraph&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Paragraph& p) {
  return out << "{@" << p.offset << "-" << p.endOffset << " #" << p.index << " flags "
             << p.flags << " replaced " << p.replaced << " \"" << p.text << "\"}";
}

// Text from one charset to another, whole.
inline std::string Recode(const std::string& text, const char* from, const char* to) {
  iconv_t converter = iconv_open(to, from);
  if (converter == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error(std::string(from) + " to " + to);
  std::string out(text.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  char* at = out.data();
  size_t outLeft = out.size();
  if (iconv(converter, &in, &inLeft, &at, &outLeft) == static_cast<size_t>(-1) ||
      iconv(converter, nullptr, nullptr, &at, &outLeft) == static_cast<size_t>(-1)) {
    iconv_close(converter);
    throw std::runtime_error(std::string("cannot convert to ") + to);
  }
  iconv_close(converter);
  out.resize(out.size() - outLeft);
  return out;
}

// UTF-8 to the charset, whole.
inline std::string Encode(const std::string& utf8, const char* charset) {
  return Recode(utf8, "UTF-8", charset);
}

inline textread_options Options(const char* charset = nullptr, uint64_t limit = 0) {
  textread_options options;
  textread_options_init(&options);
  options.charset = charset;
  if (limit != 0) options.paragraph_limit = limit;
  return options;
}

inline textread_paragraph EmptyParagraph() {
  textread_paragraph paragraph{};
  paragraph.struct_size = sizeof paragraph;
  return paragraph;
}

// Every paragraph (or, with textread_next_text, every block) from where
// the reader stands; the status that ended them.
inline std::vector<Paragraph> ReadRest(textread_reader* reader, int* status = nullptr,
                                       int (*next)(textread_reader*, textread_paragraph*) =
                                           textread_next) {
  std::vector<Paragraph> paragraphs;
  textread_paragraph p = EmptyParagraph();
  int last;
  while ((last = next(reader, &p)) == TEXTREAD_OK) {
    paragraphs.push_back(
        {std::string(p.text, p.size), p.offset, p.end_offset, p.index, p.flags, p.replaced});
  }
  if (status != nullptr) *status = last;
  return paragraphs;
}

// The text as textread writes it: each paragraph and a line end, pieces
// joined, and a last paragraph without a break ended only when its text
// does not end with one.
inline std::string AsText(const std::vector<Paragraph>& paragraphs) {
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

// A file in the temporary directory that disappears with the object.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::string& bytes) {
    char pattern[] = "/tmp/textread-test-XXXXXX";
    int fd = mkstemp(pattern);
    if (fd < 0) throw std::runtime_error("mkstemp");
    path_ = pattern;
    if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      close(fd);
      throw std::runtime_error("write");
    }
    close(fd);
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() { unlink(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace textread_test
