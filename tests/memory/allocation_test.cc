// The module's heap use, counted by replacing the process's malloc family
// (every allocation of the process passes here, operator new's included):
// an open takes exactly the reader record and its buffer, a close returns
// exactly those two, and nothing at all is allocated or freed while text is
// delivered, by any decoder, at any pacing, with bookmarks recorded and
// returned to.
//
// A binary of its own, since it replaces malloc; not built with sanitizers,
// which replace it themselves.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "input/byte_reader.h"
#include "support/memory_file.h"
#include "texthost.h"
#include "textreader/textreader.h"

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* pointer);
}

namespace {

// What the process allocated and freed while counting was on.
struct HeapLog {
  static constexpr int MAX = 64;
  bool counting = false;
  int allocations = 0;
  int frees = 0;
  void* allocated[MAX];
  size_t sizes[MAX];
  void* freed[MAX];

  void Start() {
    allocations = frees = 0;
    counting = true;
  }
  void Stop() { counting = false; }
  void Allocated(void* pointer, size_t size) {
    if (!counting || pointer == nullptr) return;
    if (allocations < MAX) {
      allocated[allocations] = pointer;
      sizes[allocations] = size;
    }
    ++allocations;
  }
  void Freed(void* pointer) {
    if (!counting || pointer == nullptr) return;
    if (frees < MAX) freed[frees] = pointer;
    ++frees;
  }
};

HeapLog heap;

}  // namespace

extern "C" {

void* malloc(size_t size) {
  void* pointer = __libc_malloc(size);
  heap.Allocated(pointer, size);
  return pointer;
}

void* calloc(size_t count, size_t size) {
  void* pointer = __libc_calloc(count, size);
  heap.Allocated(pointer, count * size);
  return pointer;
}

void* realloc(void* old, size_t size) {
  void* pointer = __libc_realloc(old, size);
  heap.Freed(old);
  heap.Allocated(pointer, size);
  return pointer;
}

void* memalign(size_t alignment, size_t size) {
  void* pointer = __libc_memalign(alignment, size);
  heap.Allocated(pointer, size);
  return pointer;
}

void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

int posix_memalign(void** result, size_t alignment, size_t size) {
  *result = memalign(alignment, size);
  return *result != nullptr ? 0 : 12;  // ENOMEM
}

void free(void* pointer) {
  heap.Freed(pointer);
  __libc_free(pointer);
}

}  // extern "C"

namespace {

// Output routines that only count, so that the host allocates nothing
// either; each break is answered by the pacing, and a bookmark is recorded
// at one break and returned to once.
struct CountingHost {
  int runs = 0;
  int breaks = 0;
  bool ended = false;
  int stopEvery = 1;  // 0: only at BREAK_END

  static CountingHost* Self(void* h1) { return static_cast<CountingHost*>(h1); }
  static void OnRun(const uint16_t*, uint16_t, uint32_t, void* h1, void*) { ++Self(h1)->runs; }
  static void OnSpecial(uint16_t, void*, void*) {}
  static void OnSwitch(uint32_t, void*, void*) {}
  static void OnReadBegin(uint32_t, uint32_t, void*, void*) {}
  static void OnProperty(uint32_t, uint32_t, uint32_t, uint32_t, void*, void*) {}
  static void OnSectionBegin(uint32_t, uint32_t, uint32_t, void*, void*) {}
  static void OnSectionFlags(uint32_t, void*, void*) {}
  static int32_t OnBreak(uint16_t type, uint32_t, void* h1, void*) {
    CountingHost* self = Self(h1);
    ++self->breaks;
    if (type == BREAK_END) {
      self->ended = true;
      return STATUS_STOP;
    }
    return self->stopEvery != 0 && self->breaks % self->stopEvery == 0 ? STATUS_STOP : 0;
  }

  void Register(ProcBlock* block) {
    uint64_t unused = 0;
    VwLocalUp(0, &unused, block);
    VwSetSoRtn(ROUTINE_TEXT_RUN, reinterpret_cast<VwRoutine>(&OnRun), block);
    VwSetSoRtn(ROUTINE_SPECIAL_CHAR, reinterpret_cast<VwRoutine>(&OnSpecial), block);
    VwSetSoRtn(ROUTINE_BREAK, reinterpret_cast<VwRoutine>(&OnBreak), block);
    VwSetSoRtn(ROUTINE_CHARSET_SWITCH, reinterpret_cast<VwRoutine>(&OnSwitch), block);
    VwSetSoRtn(ROUTINE_READ_BEGIN, reinterpret_cast<VwRoutine>(&OnReadBegin), block);
    VwSetSoRtn(ROUTINE_SET_PROPERTY, reinterpret_cast<VwRoutine>(&OnProperty), block);
    VwSetSoRtn(ROUTINE_SECTION_BEGIN, reinterpret_cast<VwRoutine>(&OnSectionBegin), block);
    VwSetSoRtn(ROUTINE_SECTION_FLAGS, reinterpret_cast<VwRoutine>(&OnSectionFlags), block);
    VwSetUser(this, nullptr, block);
  }
};

std::string Repeated(const std::string& unit, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += unit;
  return text;
}

struct Case {
  const char* name;
  uint32_t sourceCharset;
  std::string bytes;
};

// One document per decoder, with tabs, form feeds, line ends, over-long
// lines and the multi-byte forms of each, several buffers long.
std::vector<Case> Cases() {
  const std::string mixed = "a\tb\fc\r\nd\n\re\r\r\nf" + Repeated("g", 2100) + "\r\n";
  std::string utf16;
  for (char c : Repeated(mixed, 3)) {
    utf16 += c;
    utf16 += '\0';
  }
  utf16 += std::string("\x3D\xD8\x00\xDE", 4);
  return {
      {"utf-8", 0, "\xEF\xBB\xBF" + Repeated(mixed + "\xC3\xA9\xE2\x80\xA8\xF0\x9F\x98\x80", 3)},
      {"utf-8 right to left", CHARSET_UTF8, Repeated("\xD7\x90\xD7\x91 ", 600)},
      {"utf-16", 0, "\xFF\xFE" + utf16},
      {"ebcdic", 0x40250100, Repeated("\xC1\x05\x0C\xC2\x0D\x25\xC3\x15" + Repeated("\xC4", 1100), 3)},
      {"7-bit", CHARSET_7BIT, Repeated(mixed + "\x80\x1B$B", 3)},
      {"shift-jis", CHARSET_SHIFT_JIS, Repeated(mixed + "\x82\xA0\x1B$B\x30\x21\x1B(B\x1B(Ix", 3)},
      {"right-to-left code page", 0x14E70100, Repeated(mixed, 3)},
  };
}

TEST(Allocation, OpenTakesTheReaderAndItsBufferAndReadingTakesNothing) {
  texthost::SetOption(OPTION_FORM_FEED_FLAGS, FORM_FEED_AS_ZERO);
  for (uint32_t bufferKb : {0u, 1u, 4u}) {
    if (bufferKb != 0) {
      texthost::SetOption(OPTION_READ_BUFFER_KB, bufferKb);
    } else {
      texthost::ClearOption(OPTION_READ_BUFFER_KB);
    }
    const size_t bufferBytes = bufferKb != 0 ? bufferKb * 1024 : 2048;
    for (const Case& c : Cases()) {
      for (int stopEvery : {0, 1, 3}) {
        SCOPED_TRACE(std::string(c.name) + ", buffer " + std::to_string(bufferBytes) +
                     ", stop every " + std::to_string(stopEvery));
        testhost::MemoryFile file(c.bytes);
        file.infoQueries.reserve(1 << 16);  // the test host's own record allocates nothing
        ProcBlock* block = VwAllocProc();
        ASSERT_NE(block, nullptr);
        CountingHost host;
        host.stopEvery = stopEvery;
        host.Register(block);
        OpenInfo info{};
        info.sourceCharset = c.sourceCharset;

        heap.Start();
        ASSERT_EQ(VwStreamOpen(file.host(), 4000, nullptr, &info, block), 0);
        heap.Stop();
        ASSERT_EQ(heap.allocations, 2);
        EXPECT_EQ(heap.frees, 0);
        EXPECT_EQ(heap.allocated[0], block->state.reader);
        EXPECT_EQ(heap.sizes[0], sizeof(ByteReader));
        EXPECT_EQ(heap.allocated[1], block->state.reader->buffer);
        EXPECT_EQ(heap.sizes[1], bufferBytes);
        void* const reader = heap.allocated[0];
        void* const buffer = heap.allocated[1];

        heap.Start();
        VwStreamSection(nullptr, block);
        uint8_t saveArea[SAVE_AREA_SIZE];
        bool saved = false;
        bool returned = false;
        for (int calls = 0; calls < 10000 && !(host.ended && returned); ++calls) {
          if (host.ended) {
            VwSetData(saveArea, block);
            VwStreamSeek(nullptr, block);
            host.ended = false;
            returned = true;
          }
          VwStreamRead(nullptr, block);
          if (!saved && host.breaks >= 3) {
            VwStreamTell(nullptr, block);
            VwGetData(saveArea, block);
            saved = true;
          }
        }
        heap.Stop();
        EXPECT_TRUE(host.ended && returned);
        EXPECT_GT(host.runs, 0);
        EXPECT_EQ(heap.allocations, 0) << "allocations while reading";
        EXPECT_EQ(heap.frees, 0) << "frees while reading";

        heap.Start();
        EXPECT_EQ(VwStreamClose(nullptr, block), file.host());
        heap.Stop();
        ASSERT_EQ(heap.frees, 2);
        EXPECT_EQ(heap.allocations, 0);
        EXPECT_TRUE((heap.freed[0] == buffer && heap.freed[1] == reader) ||
                    (heap.freed[0] == reader && heap.freed[1] == buffer));
        VwFreeProc(block);
      }
    }
  }
  texthost::ClearOption(OPTION_READ_BUFFER_KB);
  texthost::ClearOption(OPTION_FORM_FEED_FLAGS);
}

// A document without a readable byte: the open gives back what it took.
TEST(Allocation, RefusedOpenFreesTheReader) {
  testhost::MemoryFile empty(std::string{});
  empty.infoQueries.reserve(64);
  ProcBlock* block = VwAllocProc();
  ASSERT_NE(block, nullptr);
  OpenInfo info{};
  heap.Start();
  EXPECT_EQ(VwStreamOpen(empty.host(), 4000, nullptr, &info, block), OPEN_NO_DATA);
  heap.Stop();
  EXPECT_EQ(heap.allocations, 2);
  ASSERT_EQ(heap.frees, 2);
  EXPECT_TRUE((heap.freed[0] == heap.allocated[0] && heap.freed[1] == heap.allocated[1]) ||
              (heap.freed[0] == heap.allocated[1] && heap.freed[1] == heap.allocated[0]));
  VwFreeProc(block);
}

}  // namespace
