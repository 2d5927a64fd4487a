// textreader._textreader: the Python binding of libtextread.
//
// A Reader fetches paragraphs in batches with the GIL released: the library
// reads and converts while other Python threads run, and no Python object
// is touched until the GIL is taken again. Each paragraph's str is made once,
// straight from the library's UTF-8. tell() is where the next paragraph the
// iteration yields begins, however far the batch has read ahead: a batch
// keeps the bookmark of its start; asked for inside a batch without the
// bookmarks of its paragraphs, the reader goes back there and reads up to
// the next paragraph again. A batch keeps the bookmark of every paragraph
// when tell() was asked for during the one before (a tell costs about as
// much as a short paragraph, so readers that seldom ask do not pay for it).
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
// Python.h, through pybind11, comes before the system headers.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <bit>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "textreader/textread.h"

namespace py = pybind11;

namespace {

// A batch ends at whichever comes first, after at least one paragraph.
constexpr size_t BATCH_PARAGRAPHS = 256;
constexpr size_t BATCH_TEXT_BYTES = 1 << 20;
// read_text takes the GIL back between stretches of this much text.
constexpr size_t READ_STRETCH_BYTES = 32 << 20;

// Set once by the package: the Paragraph tuple type and the function that
// makes the package's exception for a failure. Strong references, kept for
// the life of the process.
PyTypeObject* paragraphType = nullptr;
PyObject* errorFactory = nullptr;

struct Failure {
  const char* kind;  // the package's name for the exception class
  int errnoValue;
};

Failure FailureOf(int status) {
  switch (status) {
    case TEXTREAD_E_NOT_FOUND: return {"read", ENOENT};
    case TEXTREAD_E_IS_DIRECTORY: return {"read", EISDIR};
    case TEXTREAD_E_PERMISSION: return {"read", EACCES};
    case TEXTREAD_E_READ: return {"read", EIO};
    case TEXTREAD_E_UNKNOWN_CHARSET: return {"charset", 0};
    case TEXTREAD_E_MODULE: return {"module", 0};
    case TEXTREAD_E_STALE_BOOKMARK:
    case TEXTREAD_E_BAD_BOOKMARK: return {"stale", 0};
    case TEXTREAD_E_DECODE: return {"decode", 0};
  }
  return {"other", 0};
}

// Text from the library (which may hold a file name's raw bytes) as str.
py::str StrFromMessage(const std::string& text) {
  PyObject* str = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()),
                                       "replace");
  if (str == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(str);
}

// Raises the package's exception for status. name is the document's name
// (a str) or None; the message names the document.
[[noreturn]] void RaiseFailure(int status, const std::string& detail, const py::object& name,
                               uint64_t offset = 0) {
  if (status == TEXTREAD_E_NO_MEMORY) throw std::bad_alloc();
  py::str message = StrFromMessage(detail);
  if (detail.empty()) {
    message = name.is_none() ? py::str(textread_strerror(status))
                             : py::str("{}: {}").format(name, textread_strerror(status));
  }
  if (errorFactory == nullptr) throw std::runtime_error(std::string(message));
  Failure failure = FailureOf(status);
  py::object error = py::reinterpret_borrow<py::object>(errorFactory)(
      failure.kind, message, name, failure.errnoValue, offset);
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
  throw py::error_already_set();
}

// The library, opened once, on first use, and kept for the life of the
// process: readers of every thread share it. A failure to open it is kept
// too: the module is loaded once per process.
textread_library* Library() {
  static std::once_flag once;
  static textread_library* library = nullptr;
  static int status = TEXTREAD_OK;
  static std::string failure;  // the library's reason, kept: its last error is per thread
  {
    py::gil_scoped_release released;
    std::call_once(once, [] {
      status = textread_library_open(nullptr, &library);
      if (status != TEXTREAD_OK) failure = textread_last_error(nullptr);
    });
  }
  if (status != TEXTREAD_OK && !failure.empty()) {
    RaiseFailure(status, failure, py::none());  // "module PATH: cannot be loaded: REASON"
  }
  if (status != TEXTREAD_OK) {
    const char* chosen = getenv("TEXTREADER_MODULE");
    std::string module = chosen && *chosen ? std::string(chosen)
                                           : std::string("beside libtextread");
    RaiseFailure(status, std::string("cannot load the text reader module ") + module + ": " +
                             textread_strerror(status), py::none());
  }
  return library;
}

struct OpenOptions {
  std::optional<std::string> charset;
  int32_t fileType = 0;
  std::optional<std::string> fallback;
  bool strict = false;
  bool utf16 = false;  // the text as UTF-16 units
  std::optional<std::string> name;  // the file system's bytes of the document's name

  textread_options ToLibrary() const {
    textread_options options;
    textread_options_init(&options);
    options.charset = charset ? charset->c_str() : nullptr;
    options.file_type = fileType;
    if (fallback) options.fallback = fallback->c_str();
    options.flags = (strict ? TEXTREAD_STRICT : 0) | (utf16 ? TEXTREAD_UTF16 : 0);
    if (name) options.name = name->c_str();
    return options;
  }
};

// A name as the file system spells it, for the library's messages.
std::optional<std::string> NameBytes(const py::object& name) {
  if (name.is_none()) return std::nullopt;
  PyObject* bytes = PyUnicode_EncodeFSDefault(name.ptr());
  if (bytes == nullptr) throw py::error_already_set();
  return std::string(py::reinterpret_steal<py::bytes>(bytes));
}

const char* DecidedByName(int32_t decidedBy) {
  switch (decidedBy) {
    case TEXTREAD_BY_BOM: return "bom";
    case TEXTREAD_BY_ZERO_PATTERN: return "zero_pattern";
    case TEXTREAD_BY_FILE_TYPE: return "file_type";
    case TEXTREAD_BY_CHARSET: return "charset";
    case TEXTREAD_BY_CONTENT: return "content";
    case TEXTREAD_BY_FALLBACK: return "fallback";
    case TEXTREAD_BY_EMPTY: return "empty";
  }
  return "unknown";
}

// textread's plain output: each paragraph's text and a newline; the pieces of
// a long paragraph run on, and the text ends with a newline.
void AppendAsTextread(std::string& out, const char* text, size_t size, uint32_t flags) {
  out.append(text, size);
  if (!(flags & (TEXTREAD_CONTINUED | TEXTREAD_UNTERMINATED))) out += '\n';
}

void EndAsTextread(std::string& out) {
  if (!out.empty() && out.back() != '\n') out += '\n';
}

py::str StrFromUtf8(const char* text, size_t size) {
  PyObject* str = PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(size), nullptr);
  if (str == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(str);
}

// A whole document's text as the code units of a str. Decoding takes a
// tenth of a read and would otherwise hold the GIL, so that threads reading
// at once would take turns: the units are worked out with the GIL released,
// into a plain buffer of the narrowest kind the text needs (a str's own
// layout), and the str, made with the GIL, is a copy of that buffer.
class WideText {
 public:
  // False when text is not well-formed UTF-8 (never from the library).
  bool Decode(const std::string& text) {
    if (!Measure(text)) return false;
    if (maxChar_ < 0x80) return true;  // the UTF-8 bytes are the units
    if (maxChar_ < 0x100) {
      Fill<Py_UCS1>(text);
    } else if (maxChar_ < 0x10000) {
      Fill<Py_UCS2>(text);
    } else {
      Fill<Py_UCS4>(text);
    }
    return true;
  }

  py::str ToStr(const std::string& text) const {
    PyObject* str = PyUnicode_New(static_cast<Py_ssize_t>(length_), maxChar_);
    if (str == nullptr) throw py::error_already_set();
    const std::string& units = maxChar_ < 0x80 ? text : units_;
    memcpy(PyUnicode_DATA(str), units.data(), units.size());
    return py::reinterpret_steal<py::str>(str);
  }

 private:
  static bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

  // The code point at p (well-formed, shortest form, no surrogate) and its
  // length in bytes, or a length of 0.
  static unsigned Next(const unsigned char* p, const unsigned char* end, Py_UCS4* code) {
    const size_t left = static_cast<size_t>(end - p);
    const unsigned char lead = p[0];
    if (lead < 0x80) {
      *code = lead;
      return 1;
    }
    if (lead >= 0xC2 && lead < 0xE0 && left >= 2 && IsContinuation(p[1])) {
      *code = (lead & 0x1Fu) << 6 | (p[1] & 0x3Fu);
      return 2;
    }
    if (lead >= 0xE0 && lead < 0xF0 && left >= 3 && IsContinuation(p[1]) &&
        IsContinuation(p[2])) {
      *code = (lead & 0x0Fu) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu);
      return *code >= 0x800 && (*code < 0xD800 || *code > 0xDFFF) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead < 0xF5 && left >= 4 && IsContinuation(p[1]) &&
        IsContinuation(p[2]) && IsContinuation(p[3])) {
      *code = (lead & 0x07u) << 18 | (p[1] & 0x3Fu) << 12 | (p[2] & 0x3Fu) << 6 |
              (p[3] & 0x3Fu);
      return *code >= 0x10000 && *code <= 0x10FFFF ? 4 : 0;
    }
    return 0;
  }

  bool Measure(const std::string& text) {
    auto p = reinterpret_cast<const unsigned char*>(text.data());
    const auto end = p + text.size();
    length_ = 0;
    maxChar_ = 0;
    while (p < end) {
      // Eight ASCII bytes at a time, the common case of most text.
      uint64_t word;
      if (end - p >= 8 && (memcpy(&word, p, 8), (word & 0x8080808080808080u) == 0)) {
        p += 8;
        length_ += 8;
        continue;
      }
      Py_UCS4 code;
      const unsigned size = Next(p, end, &code);
      if (size == 0) return false;
      if (code > maxChar_) maxChar_ = code;
      p += size;
      ++length_;
    }
    return true;
  }

  template <typename Unit>
  void Fill(const std::string& text) {
    units_.resize(length_ * sizeof(Unit));
    Unit* out = reinterpret_cast<Unit*>(units_.data());
    auto p = reinterpret_cast<const unsigned char*>(text.data());
    const auto end = p + text.size();
    while (p < end) {
      Py_UCS4 code;
      p += Next(p, end, &code);
      *out++ = static_cast<Unit>(code);
    }
  }

  size_t length_ = 0;
  Py_UCS4 maxChar_ = 0;
  std::string units_;
};

// Texts shorter than this are decoded with the GIL, as one call.
constexpr size_t WIDE_TEXT_MIN_BYTES = 1 << 20;

py::str StrFromDocumentText(const std::string& text) {
  if (text.size() < WIDE_TEXT_MIN_BYTES) return StrFromUtf8(text.data(), text.size());
  WideText wide;
  bool decoded;
  {
    py::gil_scoped_release released;
    decoded = wide.Decode(text);
  }
  return decoded ? wide.ToStr(text) : StrFromUtf8(text.data(), text.size());
}

// Memory mapped apart for a whole document's text: it grows without a copy
// (mremap), and room reserved and never touched costs no memory. (Large
// pages gained nothing once the mapping is used again, and their first
// faults waited on the system's compaction.)
class Mapping {
 public:
  Mapping() = default;
  Mapping(Mapping&& other) noexcept { *this = std::move(other); }
  Mapping& operator=(Mapping&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(capacity_, other.capacity_);
    return *this;
  }
  ~Mapping() {
    if (data_ != nullptr) munmap(data_, capacity_);
  }

  // Room for at least bytes, what it holds kept; throws std::bad_alloc
  // when the system gives none.
  void Reserve(size_t bytes) {
    if (bytes <= capacity_) return;
    const size_t capacity = (bytes + STEP - 1) / STEP * STEP;
    void* grown = data_ == nullptr
                      ? mmap(nullptr, capacity, PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0)
                      : mremap(data_, capacity_, capacity, MREMAP_MAYMOVE);
    if (grown == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<char*>(grown);
    capacity_ = capacity;
  }

  char* data() const { return data_; }
  size_t capacity() const { return capacity_; }

 private:
  static constexpr size_t STEP = 2 << 20;  // sizes are multiples of it
  char* data_ = nullptr;
  size_t capacity_ = 0;
};

// A str's code units of at least this many bytes are given large pages:
// the copy into them faulted in fresh pages one by one, a fifth of a read
// of Japanese text, and with 2 MiB pages it faults in a few. A block this
// large is mapped apart by glibc's malloc (which takes none beyond 32 MiB
// from its heap), so the advice covers the str's own pages alone.
constexpr size_t LARGE_PAGE_STR_BYTES = 32 << 20;

// Asks for large pages under bytes at data, the copy into them still to
// come; a system without them ignores it.
void AdviseLargePages(void* data, size_t bytes) {
  if (bytes < LARGE_PAGE_STR_BYTES) return;
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + page - 1) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(page - 1);
  madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);  // advice: failure is harmless
}

// The mapping of the last whole text read on this thread, used again by
// the next: its pages are in place already, where fresh ones would be
// faulted in and cleared by the system (an eighth of a read of Japanese
// text). It is kept when the text took at most this much of it, so that a
// thread holds no more than that once it is done. (Pages lent back with
// MADV_FREE were taken back at once under a memory limit, and cleared
// again.)
constexpr size_t KEPT_TEXT_BYTES = 128 << 20;
thread_local Mapping keptMapping;

// A whole document's text, gathered from UTF-16 units with the GIL
// released, kept all along in the code units of a str of the narrowest
// kind that holds it so far (one byte a character while it is Latin-1, two
// while it is in the BMP, four beyond), so that the str, made with the GIL,
// is a copy.
class StrUnits {
 public:
  explicit StrUnits(size_t reserveBytes)
      : buffer_(std::move(keptMapping)), reserveBytes_(reserveBytes) {
    buffer_.Reserve(reserveBytes);
  }
  StrUnits(const StrUnits&) = delete;
  StrUnits& operator=(const StrUnits&) = delete;
  ~StrUnits() {
    if (length_ * kind_ <= KEPT_TEXT_BYTES) keptMapping = std::move(buffer_);
  }

  // size bytes of UTF-16 units.
  void Append(const char* bytes, size_t size) {
    const auto* units = reinterpret_cast<const uint16_t*>(bytes);
    const size_t count = size / 2;
    if (kind_ == PyUnicode_1BYTE_KIND) {
      const uint16_t all = BitsOf(units, count);
      if (all < 0x100) {
        Room(count);
        Narrow(units, count, buffer_.data() + length_);
        length_ += count;
        asciiOnly_ = asciiOnly_ && all < 0x80;
        return;
      }
      Widen();
    }
    if (kind_ == PyUnicode_2BYTE_KIND) {
      if (!HasSurrogate(units, count)) {
        Room(count * 2);
        memcpy(buffer_.data() + length_ * 2, units, count * 2);
        length_ += count;
        return;
      }
      WidenToCodePoints();
    }
    Room(count * 4);
    length_ = AppendCodePoints(units, count, reinterpret_cast<Py_UCS4*>(buffer_.data()), length_);
  }

  void AppendUnit(uint16_t unit) { Append(reinterpret_cast<const char*>(&unit), sizeof unit); }

  bool empty() const { return length_ == 0; }
  Py_UCS4 LastChar() const {
    switch (kind_) {
      case PyUnicode_1BYTE_KIND: return static_cast<unsigned char>(buffer_.data()[length_ - 1]);
      case PyUnicode_2BYTE_KIND: return reinterpret_cast<const uint16_t*>(buffer_.data())[length_ - 1];
      default: return reinterpret_cast<const Py_UCS4*>(buffer_.data())[length_ - 1];
    }
  }

  py::str ToStr() const {
    PyObject* str;
    if (kind_ == PyUnicode_4BYTE_KIND) {
      // CPython works out the maximum itself and so keeps the str in its
      // narrowest form whatever the units held.
      str = PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, buffer_.data(),
                                      static_cast<Py_ssize_t>(length_));
    } else {
      const Py_UCS4 maxChar = kind_ == PyUnicode_2BYTE_KIND ? 0xFFFF : asciiOnly_ ? 0x7F : 0xFF;
      str = PyUnicode_New(static_cast<Py_ssize_t>(length_), maxChar);
      if (str != nullptr) {
        // The new str is reachable from no other thread yet, so it is filled
        // without the GIL: a copy of tens of MiB into fresh pages would
        // otherwise hold up every other thread for as long.
        py::gil_scoped_release released;
        AdviseLargePages(PyUnicode_DATA(str), length_ * kind_);
        memcpy(PyUnicode_DATA(str), buffer_.data(), length_ * kind_);
      }
    }
    if (str == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(str);
  }

 private:
  static bool IsSurrogate(uint16_t unit) { return (unit & 0xF800) == 0xD800; }

  // Room for bytes more at the end.
  void Room(size_t bytes) {
    const size_t needed = length_ * kind_ + bytes;
    if (needed > buffer_.capacity()) buffer_.Reserve(std::max(needed, buffer_.capacity() * 2));
  }

  // The bits of every unit, ORed together.
  static uint16_t BitsOf(const uint16_t* units, size_t count) {
    size_t i = 0;
    uint16_t all = 0;
#if defined(__SSE2__)
    __m128i bits = _mm_setzero_si128();
    for (; i + 8 <= count; i += 8) {
      bits = _mm_or_si128(bits, _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i)));
    }
    bits = _mm_or_si128(bits, _mm_srli_si128(bits, 8));
    bits = _mm_or_si128(bits, _mm_srli_si128(bits, 4));
    bits = _mm_or_si128(bits, _mm_srli_si128(bits, 2));
    all = static_cast<uint16_t>(_mm_cvtsi128_si32(bits));
#endif
    for (; i < count; ++i) all |= units[i];
    return all;
  }

  static bool HasSurrogate(const uint16_t* units, size_t count) {
    size_t i = 0;
#if defined(__SSE2__)
    for (; i + 8 <= count; i += 8) {
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i));
      const __m128i surrogate = _mm_cmpeq_epi16(_mm_and_si128(block, _mm_set1_epi16(-0x800)),
                                                _mm_set1_epi16(-0x2800));  // 0xF800, 0xD800
      if (_mm_movemask_epi8(surrogate) != 0) return true;
    }
#endif
    for (; i < count; ++i) {
      if (IsSurrogate(units[i])) return true;
    }
    return false;
  }

  // Units below 0x100 as one byte each.
  static void Narrow(const uint16_t* units, size_t count, char* out) {
    size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= count; i += 16) {
      const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i));
      const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i + 8));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(low, high));
    }
#endif
    for (; i < count; ++i) out[i] = static_cast<char>(units[i]);
  }

  // Code points from units, a surrogate pair joined into one, after the
  // length already in out; returns the new length.
  static size_t AppendCodePoints(const uint16_t* units, size_t count, Py_UCS4* out,
                                 size_t length) {
    for (size_t i = 0; i < count; ++i) {
      Py_UCS4 unit = units[i];
      if ((unit & 0xFC00) == 0xD800 && i + 1 < count && (units[i + 1] & 0xFC00) == 0xDC00) {
        unit = 0x10000 + ((unit - 0xD800) << 10) + (units[++i] - 0xDC00);
      }
      out[length++] = unit;
    }
    return length;
  }

  // One byte a character to two, in place from the end.
  void Widen() {
    Room(length_);
    const auto* bytes = reinterpret_cast<const unsigned char*>(buffer_.data());
    auto* units = reinterpret_cast<uint16_t*>(buffer_.data());
    for (size_t i = length_; i-- > 0;) units[i] = bytes[i];
    kind_ = PyUnicode_2BYTE_KIND;
  }

  // Two bytes a unit to code points, into a mapping of their own (text
  // beyond the BMP is rare).
  void WidenToCodePoints() {
    Mapping wide;
    wide.Reserve(std::max(reserveBytes_, length_) * 4 + 4096);
    const auto* units = reinterpret_cast<const uint16_t*>(buffer_.data());
    length_ = AppendCodePoints(units, length_, reinterpret_cast<Py_UCS4*>(wide.data()), 0);
    buffer_ = std::move(wide);
    kind_ = PyUnicode_4BYTE_KIND;
  }

  Mapping buffer_;
  size_t reserveBytes_;  // for one byte a character
  size_t length_ = 0;    // characters (code units of the kind)
  int kind_ = PyUnicode_1BYTE_KIND;
  bool asciiOnly_ = true;
};

// A paragraph's str from its UTF-16 units.
py::str StrFromUtf16(const char* text, size_t size) {
  int order = std::endian::native == std::endian::little ? -1 : 1;  // a mark stays text
  PyObject* str = PyUnicode_DecodeUTF16(text, static_cast<Py_ssize_t>(size), nullptr, &order);
  if (str == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(str);
}

class Reader {
 public:
  Reader(textread_reader* reader, py::object name, bool utf16)
      : reader_(reader), name_(std::move(name)), utf16_(utf16) {}
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  ~Reader() { Release(); }

  // path: the file system's bytes of the path; name: the str to report.
  static std::unique_ptr<Reader> OpenPath(const std::string& path, py::object name,
                                          const OpenOptions& options) {
    return Open(std::move(name), options, [&](textread_library* library,
                                              const textread_options* o, textread_reader** out) {
      return textread_open_path(library, path.c_str(), o, out);
    });
  }

  static std::unique_ptr<Reader> OpenFd(int fd, py::object name, const OpenOptions& options) {
    return Open(std::move(name), options, [&](textread_library* library,
                                              const textread_options* o, textread_reader** out) {
      return textread_open_fd(library, fd, o, out);
    });
  }

  // The buffer stays exported (and so unchanged in size) until close.
  static std::unique_ptr<Reader> OpenMemory(py::object source, py::object name,
                                            const OpenOptions& options) {
    Py_buffer view;
    if (PyObject_GetBuffer(source.ptr(), &view, PyBUF_SIMPLE) != 0) {
      throw py::error_already_set();
    }
    std::unique_ptr<Reader> reader;
    try {
      reader = Open(std::move(name), options, [&](textread_library* library,
                                                  const textread_options* o,
                                                  textread_reader** out) {
        return textread_open_memory(library, view.buf, static_cast<size_t>(view.len), o, out);
      });
    } catch (...) {
      PyBuffer_Release(&view);
      throw;
    }
    reader->view_ = view;
    reader->hasView_ = true;
    return reader;
  }

  py::dict Detection() {
    Use use(*this);
    struct textread_detection detection{};
    detection.struct_size = sizeof detection;
    Check(textread_detection(reader_, &detection));
    py::dict result;
    result["encoding"] = py::str(detection.encoding);
    result["decided_by"] = py::str(DecidedByName(detection.decided_by));
    result["charset_id"] = detection.charset_id;
    result["file_type"] = detection.file_type;
    result["byte_order"] = detection.byte_order == TEXTREAD_ORDER_LITTLE_ENDIAN ? py::str("little")
                           : detection.byte_order == TEXTREAD_ORDER_BIG_ENDIAN
                               ? py::object(py::str("big"))
                               : py::object(py::none());
    result["rtl"] = detection.rtl != 0;
    return result;
  }

  // The next paragraph as a Paragraph, or None at the end.
  py::object Next() {
    Use use(*this);
    if (next_ == entries_.size()) {
      if (status_ == TEXTREAD_OK) Fetch();
      if (next_ == entries_.size()) return EndOfBatch();
    }
    return MakeParagraph(entries_[next_++]);
  }

  // The rest of the text as textread writes it.
  // documentBytes: the document's size when known, else 0. The text is
  // gathered in one buffer with room for what the document's bytes most
  // often become (up to half as much again, as for double-byte text), so
  // that it is seldom moved while it grows; untouched room costs no memory.
  // Room the system refuses is only not reserved.
  py::str ReadRest(uint64_t documentBytes) {
    Use use(*this);
    if (utf16_) return ReadRestAsUnits(documentBytes);
    std::string out;
    if (documentBytes > 0) {
      try {
        out.reserve(documentBytes + documentBytes / 2 + 4096);
      } catch (const std::exception&) {
      }
    }
    for (; next_ < entries_.size(); ++next_) {
      const Entry& entry = entries_[next_];
      AppendAsTextread(out, texts_.data() + entry.start, entry.size, entry.flags);
    }
    // The GIL is taken back after every stretch of text, so that Ctrl-C
    // stops the read of a huge document (KeyboardInterrupt) while it runs.
    while (status_ == TEXTREAD_OK) {
      {
        py::gil_scoped_release released;
        textread_paragraph paragraph{};
        paragraph.struct_size = sizeof paragraph;
        const size_t stretchEnd = out.size() + READ_STRETCH_BYTES;
        while (out.size() < stretchEnd &&
               (status_ = textread_next(reader_, &paragraph)) == TEXTREAD_OK) {
          AppendAsTextread(out, paragraph.text, paragraph.size, paragraph.flags);
        }
        if (status_ < 0) TakeFailure(paragraph);
      }
      if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    }
    if (status_ < 0) RaisePending();
    EndAsTextread(out);
    return StrFromDocumentText(out);
  }

  // ReadRest of a reader that delivers UTF-16: the units are gathered into
  // the str's own code units with the GIL released.
  py::str ReadRestAsUnits(uint64_t documentBytes) {
    // Room for one byte a document byte, as for Latin text; more is mapped
    // as it is needed.
    StrUnits out(documentBytes > 0 ? documentBytes + 8192 : 1 << 20);
    for (; next_ < entries_.size(); ++next_) {
      const Entry& entry = entries_[next_];
      out.Append(texts_.data() + entry.start, entry.size);
      if (!(entry.flags & (TEXTREAD_CONTINUED | TEXTREAD_UNTERMINATED))) out.AppendUnit('\n');
    }
    // The rest in the library's blocks of whole paragraphs, each with its
    // line ends. As in ReadRest, the GIL is taken back after every stretch.
    while (status_ == TEXTREAD_OK) {
      {
        py::gil_scoped_release released;
        textread_paragraph block{};
        block.struct_size = sizeof block;
        size_t stretch = 0;
        while (stretch < READ_STRETCH_BYTES &&
               (status_ = textread_next_text(reader_, &block)) == TEXTREAD_OK) {
          out.Append(block.text, block.size);
          stretch += block.size;
        }
        if (status_ < 0) TakeFailure(block);
      }
      if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    }
    if (status_ < 0) RaisePending();
    if (!out.empty() && out.LastChar() != '\n') out.AppendUnit('\n');
    return out.ToStr();
  }

  py::bytes Tell() {
    Use use(*this);
    tellAsked_ = true;
    textread_bookmark mark;
    if (next_ == 0 && !entries_.empty()) {
      mark = batchStart_;
    } else if (next_ < entries_.size() && keepMarks_) {
      mark = marks_[next_];
    } else {
      if (next_ < entries_.size()) ReturnToNext();
      Check(textread_tell(reader_, &mark));
    }
    return py::bytes(reinterpret_cast<const char*>(mark.bytes), sizeof mark.bytes);
  }

  void Seek(const py::bytes& data) {
    Use use(*this);
    std::string bytes = data;
    if (bytes.size() != TEXTREAD_BOOKMARK_SIZE) {
      throw py::value_error("a bookmark is " + std::to_string(TEXTREAD_BOOKMARK_SIZE) +
                            " bytes");
    }
    textread_bookmark mark;
    memcpy(mark.bytes, bytes.data(), sizeof mark.bytes);
    int status;
    {
      py::gil_scoped_release released;
      status = textread_seek(reader_, &mark);
    }
    Check(status);
    DropBatch();
    status_ = TEXTREAD_OK;
  }

  void Close() {
    if (busy_) throw std::runtime_error("the Document is in use by another thread");
    Release();
  }

  bool closed() const { return reader_ == nullptr; }

 private:
  void Release() {
    textread_close(reader_);
    reader_ = nullptr;
    if (hasView_) {
      PyBuffer_Release(&view_);
      hasView_ = false;
    }
    DropBatch();
  }

  struct Entry {
    size_t start;
    size_t size;
    uint64_t offset;
    uint64_t endOffset;
    uint64_t index;
    uint32_t flags;
    uint32_t replaced;
  };

  // One thread at a time inside a reader: the GIL is released while it
  // reads, so a second thread could otherwise enter.
  class Use {
   public:
    explicit Use(Reader& reader) : reader_(reader) {
      if (reader.reader_ == nullptr) {
        throw py::value_error("I/O operation on a closed textreader.Document");
      }
      if (reader.busy_) throw std::runtime_error("the Document is in use by another thread");
      reader.busy_ = true;
    }
    ~Use() { reader_.busy_ = false; }

   private:
    Reader& reader_;
  };

  template <typename OpenCall>
  static std::unique_ptr<Reader> Open(py::object name, OpenOptions options, OpenCall open) {
    textread_library* library = Library();
    options.name = NameBytes(name);
    textread_options libraryOptions = options.ToLibrary();
    textread_reader* reader = nullptr;
    int status;
    std::string detail;
    {
      py::gil_scoped_release released;
      status = open(library, &libraryOptions, &reader);
      // The failure of an open is the calling thread's last error.
      if (status != TEXTREAD_OK) detail = textread_last_error(nullptr);
    }
    if (status != TEXTREAD_OK) RaiseFailure(status, detail, name);
    return std::make_unique<Reader>(reader, std::move(name), options.utf16);
  }

  void Check(int status) {
    if (status < 0) RaiseFailure(status, textread_last_error(reader_), name_);
  }

  // With the GIL released: the next paragraphs into the batch, each with the
  // bookmark of where it begins; the status that ended the batch is kept.
  void Fetch() {
    DropBatch();
    keepMarks_ = tellAsked_;
    tellAsked_ = false;
    py::gil_scoped_release released;
    textread_paragraph paragraph{};
    paragraph.struct_size = sizeof paragraph;
    status_ = textread_tell(reader_, &batchStart_);
    while (status_ == TEXTREAD_OK && entries_.size() < BATCH_PARAGRAPHS &&
           texts_.size() < BATCH_TEXT_BYTES) {
      textread_bookmark mark;
      if (keepMarks_ && !entries_.empty()) status_ = textread_tell(reader_, &mark);
      if (status_ == TEXTREAD_OK) status_ = textread_next(reader_, &paragraph);
      if (status_ != TEXTREAD_OK) break;
      entries_.push_back({texts_.size(), paragraph.size, paragraph.offset, paragraph.end_offset,
                          paragraph.index, paragraph.flags, paragraph.replaced});
      texts_.append(paragraph.text, paragraph.size);
      if (keepMarks_) marks_.push_back(entries_.size() == 1 ? batchStart_ : mark);
    }
    if (status_ < 0) TakeFailure(paragraph);
  }

  // Puts the library's reader where the next paragraph to yield begins: back
  // to the batch's start and over the paragraphs yielded since, which read
  // again as they read before. The rest of the batch is fetched again.
  void ReturnToNext() {
    int status;
    {
      py::gil_scoped_release released;
      status = textread_seek(reader_, &batchStart_);
      textread_paragraph paragraph{};
      paragraph.struct_size = sizeof paragraph;
      for (size_t skipped = 0; status == TEXTREAD_OK && skipped < next_; ++skipped) {
        status = textread_next(reader_, &paragraph);
      }
    }
    DropBatch();
    status_ = TEXTREAD_OK;
    Check(status);
  }

  void TakeFailure(const textread_paragraph& paragraph) {
    failureMessage_ = textread_last_error(reader_);
    failureOffset_ = paragraph.offset;
  }

  void DropBatch() {
    entries_.clear();
    texts_.clear();
    marks_.clear();
    next_ = 0;
  }

  py::object EndOfBatch() {
    if (status_ < 0) RaisePending();
    return py::none();
  }

  // A failure is reported once where it happened; after it the library has
  // only close left, and says so.
  [[noreturn]] void RaisePending() {
    int status = status_;
    status_ = TEXTREAD_E_FAILED;
    std::string message;
    message.swap(failureMessage_);
    RaiseFailure(status, message, name_, failureOffset_);
  }

  py::object MakeParagraph(const Entry& entry) {
    const char* bytes = texts_.data() + entry.start;
    py::str text = utf16_ ? StrFromUtf16(bytes, entry.size) : StrFromUtf8(bytes, entry.size);
    // Made as tuple.__new__ makes a tuple subclass: allocated with its
    // length, then each item set.
    PyObject* paragraph = paragraphType->tp_alloc(paragraphType, 7);
    if (paragraph == nullptr) throw py::error_already_set();
    PyTuple_SET_ITEM(paragraph, 0, text.release().ptr());
    PyTuple_SET_ITEM(paragraph, 1, PyLong_FromUnsignedLongLong(entry.offset));
    PyTuple_SET_ITEM(paragraph, 2, PyLong_FromUnsignedLongLong(entry.endOffset));
    PyTuple_SET_ITEM(paragraph, 3, PyLong_FromUnsignedLongLong(entry.index));
    PyTuple_SET_ITEM(paragraph, 4, PyBool_FromLong(entry.flags & TEXTREAD_RTL));
    PyTuple_SET_ITEM(paragraph, 5, PyLong_FromUnsignedLong(entry.replaced));
    PyTuple_SET_ITEM(paragraph, 6, PyBool_FromLong(entry.flags & TEXTREAD_CONTINUED));
    for (Py_ssize_t item = 1; item < 7; ++item) {
      if (PyTuple_GET_ITEM(paragraph, item) == nullptr) {
        Py_DECREF(paragraph);
        throw py::error_already_set();
      }
    }
    return py::reinterpret_steal<py::object>(paragraph);
  }

  textread_reader* reader_;
  py::object name_;  // str or None
  bool utf16_;       // the library delivers UTF-16
  Py_buffer view_{};
  bool hasView_ = false;
  bool busy_ = false;

  std::vector<Entry> entries_;
  std::string texts_;
  textread_bookmark batchStart_{};
  std::vector<textread_bookmark> marks_;  // one per entry, when keepMarks_
  bool keepMarks_ = false;
  bool tellAsked_ = false;  // since the last fetch
  size_t next_ = 0;
  int status_ = TEXTREAD_OK;  // how the last fetch ended: more, the end, or a failure
  std::string failureMessage_;
  uint64_t failureOffset_ = 0;
};

// (charset, file_type, fallback, strict, whole_text), as the package passes
// them; whole_text: the document is read to its end at once (read_rest), as
// UTF-16.
OpenOptions OptionsFrom(const py::args& given) {
  if (given.size() != 5) {
    throw py::type_error("expected charset, file_type, fallback, strict, whole_text");
  }
  OpenOptions options;
  if (!given[0].is_none()) options.charset = given[0].cast<std::string>();
  options.fileType = given[1].cast<int32_t>();
  if (!given[2].is_none()) options.fallback = given[2].cast<std::string>();
  options.strict = given[3].cast<bool>();
  options.utf16 = given[4].cast<bool>();
  return options;
}

void Configure(py::object paragraph, py::object factory) {
  if (!PyType_Check(paragraph.ptr()) ||
      !PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(paragraph.ptr()), &PyTuple_Type)) {
    throw py::type_error("the paragraph type must be a tuple subclass");
  }
  Py_XDECREF(paragraphType);
  Py_XDECREF(errorFactory);
  paragraphType = reinterpret_cast<PyTypeObject*>(paragraph.release().ptr());
  errorFactory = factory.release().ptr();
}

py::dict ModuleInfo() {
  textread_module_info info{};
  info.struct_size = sizeof info;
  int status = textread_library_info(Library(), &info);
  if (status < 0) RaiseFailure(status, "", py::none());
  py::dict result;
  result["path"] = py::str(info.path);
  result["version"] = py::str(info.version);
  result["build_date"] = py::str(info.build_date);
  result["build_time"] = py::str(info.build_time);
  result["file_type_count"] = info.file_type_count;
  return result;
}

}  // namespace

PYBIND11_MODULE(_textreader, module) {
  module.doc() = "The binding of libtextread; use the textreader package.";
  module.attr("BOOKMARK_SIZE") = TEXTREAD_BOOKMARK_SIZE;
  module.def("configure", &Configure, py::arg("paragraph_type"), py::arg("error_factory"),
             "Sets the Paragraph type and the function that makes exceptions.");
  module.def("module_info", &ModuleInfo, "The loaded module's information as a dict.");

  // The open functions take the document, its name (a str or None), then the
  // options: charset, file_type, fallback, strict, whole_text.
  py::class_<Reader>(module, "Reader", "One open document of libtextread.")
      .def_static(
          "open_path",
          [](const py::bytes& path, py::object name, py::args options) {
            return Reader::OpenPath(path, std::move(name), OptionsFrom(options));
          },
          py::arg("path"), py::arg("name"))
      .def_static(
          "open_fd",
          [](int fd, py::object name, py::args options) {
            return Reader::OpenFd(fd, std::move(name), OptionsFrom(options));
          },
          py::arg("fd"), py::arg("name"))
      .def_static(
          "open_memory",
          [](py::object buffer, py::object name, py::args options) {
            return Reader::OpenMemory(std::move(buffer), std::move(name), OptionsFrom(options));
          },
          py::arg("buffer"), py::arg("name"))
      .def("detection", &Reader::Detection)
      .def("next", &Reader::Next)
      .def("read_rest", &Reader::ReadRest, py::arg("document_bytes") = 0)
      .def("tell", &Reader::Tell)
      .def("seek", &Reader::Seek, py::arg("bookmark"))
      .def("close", &Reader::Close)
      .def_property_readonly("closed", &Reader::closed);
}
