// libtextread for C++17: the C interface of textread.h in value types, with
// failures as textread::Error. Header only: nothing is thrown across the
// library's boundary, only here, in the caller's code.
//
//   textread::Library library;
//   textread::Reader reader = library.open("notes.txt");
//   for (const textread::Paragraph& paragraph : reader)
//     std::cout << paragraph.offset << ": " << paragraph.text << '\n';
#ifndef TEXTREADER_TEXTREAD_HPP
#define TEXTREADER_TEXTREAD_HPP

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "textreader/textread.h"

namespace textread {

// A failure: the status code and the library's detail of it.
class Error : public std::runtime_error {
 public:
  Error(int status, const std::string& message) : std::runtime_error(message), status_(status) {}
  int status() const noexcept { return status_; }

 private:
  int status_;
};

namespace detail {
inline void Check(int status, const char* detail) {
  if (status < 0) {
    throw Error(status, detail != nullptr && *detail != '\0' ? detail : textread_strerror(status));
  }
}
}  // namespace detail

struct Options {
  std::string charset;   // empty or "auto": guess
  int32_t fileType = 0;  // 0: the one that fits the charset
  std::string fallback;  // empty: windows-1252
  bool strict = false;
  uint64_t paragraphLimit = TEXTREAD_DEFAULT_PARAGRAPH_LIMIT;
  std::string name;      // in messages; empty: the path

  // The C options; they point into this object.
  textread_options c() const {
    textread_options options;
    textread_options_init(&options);
    options.charset = charset.empty() ? nullptr : charset.c_str();
    options.file_type = fileType;
    options.fallback = fallback.empty() ? nullptr : fallback.c_str();
    options.flags = strict ? TEXTREAD_STRICT : 0u;
    options.paragraph_limit = paragraphLimit;
    options.name = name.empty() ? nullptr : name.c_str();
    return options;
  }
};

struct Paragraph {
  std::string_view text;  // valid until the reader moves on
  uint64_t offset = 0;
  uint64_t endOffset = 0;
  uint64_t index = 0;
  uint32_t flags = 0;
  uint32_t replaced = 0;

  bool rtl() const { return (flags & TEXTREAD_RTL) != 0; }
  bool continued() const { return (flags & TEXTREAD_CONTINUED) != 0; }
};

struct Detection {
  std::string encoding;
  int32_t decidedBy = 0;  // TEXTREAD_BY_*
  uint32_t charsetId = 0;
  uint32_t textCharsetId = 0;
  int32_t fileType = 0;
  int32_t byteOrder = TEXTREAD_ORDER_NONE;
  bool rtl = false;
  std::string textCharset;
};

// A place in a document, as plain bytes that may travel anywhere.
class Bookmark {
 public:
  Bookmark() : bytes_{} {}
  explicit Bookmark(const textread_bookmark& bytes) : bytes_(bytes) {}
  static Bookmark FromBytes(std::string_view bytes) {
    if (bytes.size() != TEXTREAD_BOOKMARK_SIZE) {
      throw Error(TEXTREAD_E_BAD_BOOKMARK, "a bookmark has " +
                                               std::to_string(TEXTREAD_BOOKMARK_SIZE) + " bytes");
    }
    textread_bookmark raw;
    std::memcpy(raw.bytes, bytes.data(), TEXTREAD_BOOKMARK_SIZE);
    return Bookmark(raw);
  }
  std::string_view bytes() const {
    return {reinterpret_cast<const char*>(bytes_.bytes), TEXTREAD_BOOKMARK_SIZE};
  }
  const textread_bookmark& c() const { return bytes_; }
  friend bool operator==(const Bookmark& a, const Bookmark& b) { return a.bytes() == b.bytes(); }
  friend bool operator!=(const Bookmark& a, const Bookmark& b) { return !(a == b); }

 private:
  textread_bookmark bytes_;
};

// One open document; move-only. Range-for goes through its paragraphs from
// where it stands.
class Reader {
 public:
  Reader() = default;
  explicit Reader(textread_reader* reader) : reader_(reader) {}
  Reader(Reader&& other) noexcept : reader_(std::exchange(other.reader_, nullptr)) {}
  Reader& operator=(Reader&& other) noexcept {
    if (this != &other) {
      textread_close(reader_);
      reader_ = std::exchange(other.reader_, nullptr);
    }
    return *this;
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  ~Reader() { textread_close(reader_); }

  // False at the end of the text.
  bool next(Paragraph& paragraph) { return take(textread_next, paragraph); }
  // The next block of whole paragraphs, each with its line end
  // (textread_next_text); false at the end of the text.
  bool nextText(Paragraph& block) { return take(textread_next_text, block); }

  Detection detection() const {
    struct textread_detection raw {};
    raw.struct_size = sizeof raw;
    detail::Check(textread_detection(reader_, &raw), textread_last_error(reader_));
    Detection detection;
    detection.encoding = raw.encoding;
    detection.decidedBy = raw.decided_by;
    detection.charsetId = raw.charset_id;
    detection.textCharsetId = raw.text_charset_id;
    detection.fileType = raw.file_type;
    detection.byteOrder = raw.byte_order;
    detection.rtl = raw.rtl != 0;
    detection.textCharset = raw.text_charset;
    return detection;
  }

  Bookmark tell() const {
    textread_bookmark raw;
    detail::Check(textread_tell(reader_, &raw), textread_last_error(reader_));
    return Bookmark(raw);
  }

  void seek(const Bookmark& bookmark) {
    detail::Check(textread_seek(reader_, &bookmark.c()), textread_last_error(reader_));
  }

  textread_reader* c() const { return reader_; }

  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = Paragraph;
    using difference_type = std::ptrdiff_t;
    using pointer = const Paragraph*;
    using reference = const Paragraph&;

    iterator() = default;
    explicit iterator(Reader* reader) : reader_(reader) { ++*this; }
    reference operator*() const { return paragraph_; }
    pointer operator->() const { return &paragraph_; }
    iterator& operator++() {
      if (reader_ != nullptr && !reader_->next(paragraph_)) reader_ = nullptr;
      return *this;
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.reader_ == b.reader_; }
    friend bool operator!=(const iterator& a, const iterator& b) { return !(a == b); }

   private:
    Reader* reader_ = nullptr;
    Paragraph paragraph_;
  };

  iterator begin() { return iterator(this); }
  iterator end() { return iterator(); }

 private:
  bool take(int (*read)(textread_reader*, textread_paragraph*), Paragraph& paragraph) {
    textread_paragraph raw{};
    raw.struct_size = sizeof raw;
    int status = read(reader_, &raw);
    if (status == TEXTREAD_END) return false;
    detail::Check(status, textread_last_error(reader_));
    paragraph.text = std::string_view(raw.text, raw.size);
    paragraph.offset = raw.offset;
    paragraph.endOffset = raw.end_offset;
    paragraph.index = raw.index;
    paragraph.flags = raw.flags;
    paragraph.replaced = raw.replaced;
    return true;
  }

  textread_reader* reader_ = nullptr;
};

// The loaded module; may be shared by threads. Readers must not outlive it.
class Library {
 public:
  // Empty: $TEXTREADER_MODULE, else the module beside the library.
  explicit Library(const std::string& modulePath = "") {
    int status = textread_library_open(modulePath.empty() ? nullptr : modulePath.c_str(),
                                       &library_);
    detail::Check(status, textread_last_error(nullptr));
  }
  Library(Library&& other) noexcept : library_(std::exchange(other.library_, nullptr)) {}
  Library& operator=(Library&& other) noexcept {
    if (this != &other) {
      textread_library_close(library_);
      library_ = std::exchange(other.library_, nullptr);
    }
    return *this;
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  ~Library() { textread_library_close(library_); }

  Reader open(const std::string& path, const Options& options = {}) const {
    textread_options raw = options.c();
    textread_reader* reader = nullptr;
    detail::Check(textread_open_path(library_, path.c_str(), &raw, &reader),
                  textread_last_error(nullptr));
    return Reader(reader);
  }
  // The bytes are borrowed until the reader is closed.
  Reader openMemory(std::string_view bytes, const Options& options = {}) const {
    textread_options raw = options.c();
    textread_reader* reader = nullptr;
    detail::Check(textread_open_memory(library_, bytes.data(), bytes.size(), &raw, &reader),
                  textread_last_error(nullptr));
    return Reader(reader);
  }
  Reader openFd(int fd, const Options& options = {}) const {
    textread_options raw = options.c();
    textread_reader* reader = nullptr;
    detail::Check(textread_open_fd(library_, fd, &raw, &reader), textread_last_error(nullptr));
    return Reader(reader);
  }

  textread_library* c() const { return library_; }

 private:
  textread_library* library_ = nullptr;
};

}  // namespace textread

#endif  // TEXTREADER_TEXTREAD_HPP
