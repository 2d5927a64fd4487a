/*
 * libtextread: the text of a plain-text document as UTF-8 paragraphs, with
 * byte offsets and bookmarks that can be returned to from any process.
 *
 * The library loads the text reader module and drives it: it decides the
 * document's encoding once (byte-order mark, zero-byte pattern, file type,
 * the caller's charset, a guess over the first 64 KiB, or a fallback),
 * converts every text run to UTF-8 and gathers the text of each paragraph.
 *
 *   textread_library *library;
 *   textread_reader *reader;
 *   textread_paragraph paragraph = {.struct_size = sizeof paragraph};
 *   if (textread_library_open(NULL, &library) != 0) ...;
 *   if (textread_open_path(library, "notes.txt", NULL, &reader) != 0) ...;
 *   while (textread_next(reader, &paragraph) == 0)
 *     printf("%llu: %s\n", (unsigned long long)paragraph.offset, paragraph.text);
 *   textread_close(reader);
 *   textread_library_close(library);
 *
 * Status codes: 0 success, TEXTREAD_END (1) the end of the text, a negative
 * TEXTREAD_E_* for a failure; textread_strerror names each, and
 * textread_last_error gives the detail of a reader's failure.
 *
 * Every struct starts with struct_size, the caller's sizeof of it: later
 * versions may append fields and fill only those that the caller's size
 * covers. Set it before a call (textread_options_init sets it for options).
 *
 * Pacing: the library asks the module for one chunk per read call and
 * records the position before each, so a paragraph begins where a read call
 * begins. A paragraph's text, offsets and flags are therefore the same
 * whether it is reached by reading from the start or by textread_seek to a
 * bookmark: the module's right-to-left sample is taken at the start of each
 * read call, and the read call that begins a paragraph is the same either
 * way.
 *
 * Threads: a textread_library may be used by any number of threads at once;
 * a textread_reader by one thread at a time (it may move between threads).
 * Readers share nothing that one reader's options change. A process may fork
 * before it opens readers; a reader itself does not cross a fork (its
 * bookmarks do).
 *
 * Usable from C11 and C++; textread.hpp wraps it for C++.
 */
#ifndef TEXTREADER_TEXTREAD_H
#define TEXTREADER_TEXTREAD_H

#include <stddef.h>
#include <stdint.h>

#if defined(TEXTREAD_BUILDING_LIBRARY)
#define TEXTREAD_API __attribute__((visibility("default")))
#else
#define TEXTREAD_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------------
 * Status codes
 */
#define TEXTREAD_OK 0
#define TEXTREAD_END 1                /* textread_next: no paragraph is left */
#define TEXTREAD_E_INVALID (-1)       /* a null argument, or a struct_size too small */
#define TEXTREAD_E_NO_MEMORY (-2)
#define TEXTREAD_E_NOT_FOUND (-3)     /* no such file */
#define TEXTREAD_E_IS_DIRECTORY (-4)
#define TEXTREAD_E_PERMISSION (-5)    /* permission denied */
#define TEXTREAD_E_READ (-6)          /* reading the document failed */
#define TEXTREAD_E_UNKNOWN_CHARSET (-7)
#define TEXTREAD_E_MODULE (-8)        /* the module cannot be loaded or lacks an entry point */
#define TEXTREAD_E_REFUSED (-9)       /* the module refused to open the document */
#define TEXTREAD_E_STALE_BOOKMARK (-10) /* made for another document or encoding decision */
#define TEXTREAD_E_BAD_BOOKMARK (-11) /* not a bookmark of a format this library reads */
#define TEXTREAD_E_DECODE (-12)       /* TEXTREAD_STRICT: a code could not be converted */
#define TEXTREAD_E_STALLED (-13)      /* the module stopped delivering text */
#define TEXTREAD_E_FAILED (-14)       /* the reader failed before; only close is left */

/* ---------------------------------------------------------------------------
 * Library: the loaded module.
 */
typedef struct textread_library textread_library;

/* Loads the module at module_path; NULL: the file named by the environment
 * variable TEXTREADER_MODULE, else libtextreader.so beside this library. */
TEXTREAD_API int textread_library_open(const char *module_path, textread_library **out);
/* After every reader of the library is closed. NULL is ignored. */
TEXTREAD_API void textread_library_close(textread_library *library);

typedef struct textread_module_info {
  uint32_t struct_size;
  const char *path;         /* the module's file */
  const char *version;      /* the module's version marker */
  const char *build_date;   /* "Aug 20 2018" */
  const char *build_time;   /* "15:54:37" */
  uint32_t file_type_count; /* the file types the module knows */
} textread_module_info;

/* The strings stay valid until the library is closed. */
TEXTREAD_API int textread_library_info(const textread_library *library,
                                       textread_module_info *out);

/* ---------------------------------------------------------------------------
 * Options of a reader.
 */
#define TEXTREAD_STRICT 0x1u /* options.flags: a code that cannot be converted is an error */
/* options.flags: paragraph text as UTF-16 in the machine's byte order in
 * place of UTF-8: the same characters (surrogate pairs for those beyond
 * U+FFFF), for callers that keep text so, such as language runtimes. */
#define TEXTREAD_UTF16 0x2u

#define TEXTREAD_DEFAULT_PARAGRAPH_LIMIT (16u * 1024 * 1024)

typedef struct textread_options {
  uint32_t struct_size;
  const char *charset;  /* NULL or "auto": guess; else a charset name for documents
                           without a byte-order mark */
  int32_t file_type;    /* the module's file type; 0: the one that fits the charset */
  const char *fallback; /* when nothing can be guessed; NULL: windows-1252 */
  uint32_t flags;       /* TEXTREAD_STRICT, TEXTREAD_UTF16 */
  uint32_t reserved;    /* 0 */
  /* A paragraph longer than this many bytes of UTF-8 (of UTF-16 with
     TEXTREAD_UTF16) is delivered in pieces, each cut at the first chunk end
     of the module at or beyond the limit; 0: TEXTREAD_DEFAULT_PARAGRAPH_LIMIT. */
  uint64_t paragraph_limit;
  /* The document's name in messages; NULL: the path, "descriptor N" or
     "memory". */
  const char *name;
} textread_options;

/* Fills the defaults and struct_size. */
TEXTREAD_API void textread_options_init(textread_options *options);

/* ---------------------------------------------------------------------------
 * Readers: one open document each. options may be NULL for the defaults.
 * A document without any byte opens fine and has no paragraph.
 */
typedef struct textread_reader textread_reader;

TEXTREAD_API int textread_open_path(textread_library *library, const char *path,
                                    const textread_options *options, textread_reader **out);
/* The descriptor stays the caller's. A regular file is read with pread; one
 * that cannot seek (a pipe, a terminal) is read as a stream with bounded
 * memory, its text delivered while it is still being written: its first
 * 64 KiB and the last 1 MiB read are kept, and from the place of the first
 * bookmark taken with textread_tell on, what leaves that window goes to an
 * unnamed temporary file in $TMPDIR, so that textread_seek returns to every
 * bookmark of the reader. A return to a place kept by neither fails with
 * TEXTREAD_E_READ. */
TEXTREAD_API int textread_open_fd(textread_library *library, int fd,
                                  const textread_options *options, textread_reader **out);
/* The bytes are borrowed until textread_close and must not change. */
TEXTREAD_API int textread_open_memory(textread_library *library, const void *data, size_t size,
                                      const textread_options *options, textread_reader **out);
/* NULL is ignored. */
TEXTREAD_API void textread_close(textread_reader *reader);

/* ---------------------------------------------------------------------------
 * Detection: how the encoding was decided.
 */
#define TEXTREAD_BY_BOM 1          /* a byte-order mark */
#define TEXTREAD_BY_ZERO_PATTERN 2 /* the zero bytes of UTF-16 text */
#define TEXTREAD_BY_FILE_TYPE 3    /* the file type given in the options */
#define TEXTREAD_BY_CHARSET 4      /* the charset given in the options */
#define TEXTREAD_BY_CONTENT 5      /* the guess over the first 64 KiB */
#define TEXTREAD_BY_FALLBACK 6     /* nothing else decided: the fallback */
#define TEXTREAD_BY_EMPTY 7        /* the document has no byte */

#define TEXTREAD_ORDER_NONE 0
#define TEXTREAD_ORDER_LITTLE_ENDIAN 1
#define TEXTREAD_ORDER_BIG_ENDIAN 2

/* The struct has no typedef: its name is the function's, as with struct stat
 * and stat(). */
struct textread_detection {
  uint32_t struct_size;
  const char *encoding;   /* "UTF-8", "UTF-16LE", "SHIFT_JIS", ...; "" when empty */
  int32_t decided_by;     /* TEXTREAD_BY_* */
  uint32_t charset_id;    /* the module's identifier of the document's charset */
  uint32_t text_charset_id; /* the identifier that tags the module's text runs */
  int32_t file_type;      /* the file type the document was opened with */
  int32_t byte_order;     /* TEXTREAD_ORDER_* */
  int32_t rtl;            /* 1: the module marks the first read right to left */
  const char *text_charset; /* the name of text_charset_id; "unknown" when it has none */
};

/* The strings stay valid until the reader is closed. */
TEXTREAD_API int textread_detection(const textread_reader *reader,
                                    struct textread_detection *out);

/* ---------------------------------------------------------------------------
 * Paragraphs. A paragraph is the text up to a paragraph break, as UTF-8
 * (or UTF-16, TEXTREAD_UTF16): tabs, page breaks and line breaks within it
 * are \t, \f and \n.
 */
#define TEXTREAD_RTL 0x1u       /* the module marks the paragraph's read right to left */
#define TEXTREAD_CONTINUED 0x2u /* a piece of a paragraph longer than the limit; the
                                   next piece continues it */
#define TEXTREAD_UNTERMINATED 0x4u /* the document ends with this text, without a
                                      paragraph break */

typedef struct textread_paragraph {
  uint32_t struct_size; /* set by the caller */
  const char *text;     /* size bytes and a NUL; valid until the next call on the reader.
                           TEXTREAD_UTF16: size / 2 units, suitably aligned for
                           uint16_t, and a zero unit */
  size_t size;
  uint64_t offset;      /* the document's byte offset where the paragraph begins */
  uint64_t end_offset;  /* where the next paragraph begins */
  uint64_t index;       /* 0 for the first paragraph; the pieces of one share it */
  uint32_t flags;       /* TEXTREAD_RTL, TEXTREAD_CONTINUED, TEXTREAD_UNTERMINATED */
  uint32_t replaced;    /* codes that became U+FFFD */
} textread_paragraph;

/* 0 and the next paragraph, or TEXTREAD_END, or an error. With
 * TEXTREAD_STRICT a paragraph with a replaced code gives TEXTREAD_E_DECODE,
 * with its offset and index in out and no text. After an error only
 * textread_close is left (TEXTREAD_E_FAILED). */
TEXTREAD_API int textread_next(textread_reader *reader, textread_paragraph *out);

/* The whole text for a program that wants nothing else of it: the next
 * paragraphs at once, each followed by \n (the text at the end of a document
 * without a paragraph break too, unless it ends with \n), so that the blocks
 * one after the other are the document's text as textread writes it. Over a
 * file or memory the module reads on across paragraph breaks until about
 * 1 MiB is gathered (textread writes a file of short lines so in about 40 %
 * less time than with a paragraph per call); over a stream, and with
 * TEXTREAD_STRICT, each block is one paragraph (or piece). In out: text and
 * size, offset where the block begins, end_offset where the next begins,
 * index of its first paragraph, replaced, and flags TEXTREAD_CONTINUED when
 * the block ends inside a paragraph and TEXTREAD_UNTERMINATED when the
 * document ends without a paragraph break (never TEXTREAD_RTL: the module
 * samples the direction per read call). textread_tell gives the place after
 * the block; textread_next and textread_next_text may be mixed, each going
 * on where the other stopped. Returns as textread_next does. */
TEXTREAD_API int textread_next_text(textread_reader *reader, textread_paragraph *out);

/* ---------------------------------------------------------------------------
 * Bookmarks: plain bytes that may be stored, sent to another process or
 * machine, and returned to by any reader of the same document. They hold a
 * format version, the module's saved decoding state, the paragraph index and
 * byte offset, the encoding decision, a fingerprint of the document (its
 * size, modification time and a hash of its first 64 KiB; the time is
 * compared only when both readers have one, so a reader over memory takes
 * the bookmarks of a reader over the same bytes in a file) and a checksum
 * that refuses a damaged bookmark.
 */
#define TEXTREAD_BOOKMARK_SIZE 128

typedef struct textread_bookmark {
  unsigned char bytes[TEXTREAD_BOOKMARK_SIZE];
} textread_bookmark;

/* Where the next paragraph (or piece) that textread_next delivers begins. */
TEXTREAD_API int textread_tell(const textread_reader *reader, textread_bookmark *out);
/* A bookmark of this reader or of any reader of the same document:
 * TEXTREAD_E_STALE_BOOKMARK when the document or the encoding decision is
 * not the recorded one, and nothing changes; never wrong text. */
TEXTREAD_API int textread_seek(textread_reader *reader, const textread_bookmark *bookmark);

/* ---------------------------------------------------------------------------
 * Errors
 */
/* A fixed text for every status; never NULL. */
TEXTREAD_API const char *textread_strerror(int status);
/* The detail of the reader's last failure, naming the document; "" when
 * there was none. Valid until the next call on the reader. */
TEXTREAD_API const char *textread_last_error(const textread_reader *reader);

#ifdef __cplusplus
} /* extern "C" */
#endif

#if defined(__cplusplus)
#define TEXTREAD_STATIC_ASSERT static_assert
#else
#define TEXTREAD_STATIC_ASSERT _Static_assert
#endif

TEXTREAD_STATIC_ASSERT(sizeof(textread_bookmark) == TEXTREAD_BOOKMARK_SIZE, "bookmark size");
TEXTREAD_STATIC_ASSERT(offsetof(textread_options, paragraph_limit) == 40, "options");
TEXTREAD_STATIC_ASSERT(sizeof(textread_options) == 56, "options size");
TEXTREAD_STATIC_ASSERT(offsetof(textread_paragraph, offset) == 24, "paragraph.offset");
TEXTREAD_STATIC_ASSERT(offsetof(textread_paragraph, flags) == 48, "paragraph.flags");
TEXTREAD_STATIC_ASSERT(sizeof(textread_paragraph) == 56, "paragraph size");
TEXTREAD_STATIC_ASSERT(offsetof(struct textread_detection, text_charset) == 40, "detection");
TEXTREAD_STATIC_ASSERT(sizeof(struct textread_detection) == 48, "detection size");
TEXTREAD_STATIC_ASSERT(sizeof(textread_module_info) == 48, "module info size");

#endif /* TEXTREADER_TEXTREAD_H */
