/*
 * Text reader module: the binary interface between a host and the module.
 *
 * The module is loaded as a plugin (libtextreader.so). A host obtains the
 * entry points through VwGetRtns (or by name), allocates one ProcBlock per
 * document, registers its output routines in it, opens the document through
 * a HostFile, and reads it chunk by chunk. Every record below has a fixed
 * byte layout; the layouts are checked at compile time.
 *
 * Usable from C and C++.
 */
#ifndef TEXTREADER_TEXTREADER_H
#define TEXTREADER_TEXTREADER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------------
 * Host file object
 *
 * The host's file object begins with this table of operation pointers; the
 * host may place its own data after it. Every operation takes the object
 * itself first and returns 0 for success.
 */
typedef struct HostFile HostFile;

typedef int32_t (*HostFileReadFn)(HostFile *file, void *destination, uint32_t wanted,
                                  uint32_t *got);
/* origin: 0 = from the start, 2 = from the end. */
typedef int32_t (*HostFileSeekFn)(HostFile *file, int32_t origin, int32_t offset);
typedef int32_t (*HostFileTellFn)(HostFile *file, uint32_t *position);
typedef int32_t (*HostFileGetInfoFn)(HostFile *file, int32_t query, void *answer);
typedef int32_t (*HostFileSeek64Fn)(HostFile *file, int32_t origin, int64_t offset);
typedef int32_t (*HostFileTell64Fn)(HostFile *file, int64_t *position);

struct HostFile {
  void *unused0;             /* not used by the module */
  HostFileReadFn read;       /* result 0, *got 0: end of file */
  void *unused16;            /* not used by the module */
  HostFileSeekFn seek;
  HostFileTellFn tell;       /* a failure is tolerated */
  HostFileGetInfoFn getInfo;
  void *unused48;            /* not used by the module */
  HostFileSeek64Fn seek64;   /* may be null */
  HostFileTell64Fn tell64;   /* may be null */
};

/* getInfo queries. */
#define FILE_QUERY_PROBE 4      /* answer null; 0 = the base-file query may follow */
#define FILE_QUERY_BASE_FILE 10 /* answer: HostFile* to read instead */
#define FILE_QUERY_64BIT 24     /* answer null; 0 = seek64/tell64 may be used */

/* ---------------------------------------------------------------------------
 * Procedure block: one per document, 1272 bytes, allocated by VwAllocProc.
 */
#define MODE_UTF16 0x0200u
#define MODE_BIG_ENDIAN 0x0400u
#define MODE_EBCDIC 0x8000u

#define LINES_DONE 0x0008u /* lineFlags: the line splitter reported the end */

struct ByteReader; /* the module's own; opaque to hosts */

/* Decoding state. Bytes 0 to 39 are the SaveArea that VwGetData and
 * VwSetData copy; the padding fields are never read or written by the
 * module and stay zero from allocation, except pad36 in documents beyond
 * 4 GiB (below). */
typedef struct StreamState {
  int32_t position;     /* input offset recorded by open and VwStreamTell */
  uint16_t carryChar;   /* last code of the previous chunk (UTF-8/16, EBCDIC) */
  uint8_t pad6[2];
  uint16_t lineFlags;   /* LINES_DONE */
  uint8_t pad10[6];
  struct ByteReader *lineReader;
  uint16_t modeFlags;   /* MODE_UTF16, MODE_BIG_ENDIAN, MODE_EBCDIC */
  uint8_t pad26[2];
  uint32_t dbcsCharset; /* double-byte rules of the code-page decoder, 0 = none */
  int16_t jisShift;     /* 1 while JIS double-byte text is shifted in */
  int16_t crlfFolding;  /* 1: the UTF-8 decoder absorbs LF after CR */
  uint8_t pad36[4];     /* end of the SaveArea: 0, or the high half of a position
                           recorded at 4 GiB or beyond by VwStreamTell */
  uint32_t charset;     /* the document's charset identifier */
  uint8_t pad44[4];
  struct ByteReader *reader;
} StreamState;

#define SAVE_AREA_SIZE 40
#define OUTPUT_ROUTINE_SLOTS 148

/* A host output routine as stored in a slot; cast to its real shape below. */
typedef void (*VwRoutine)(void);

typedef struct ProcBlock {
  StreamState state;
  VwRoutine routines[OUTPUT_ROUTINE_SLOTS]; /* slot order: see VwSetSoRtn */
  void *hostData1; /* passed back as the last-but-one argument of every output call */
  void *hostData2; /* passed back as the last argument of every output call */
  uint64_t reserved;
  uint64_t nativeHandle; /* the host memory handle that holds the block */
} ProcBlock;

/* ---------------------------------------------------------------------------
 * Output routines the module calls, with their identifiers and shapes. The
 * two host values of the block always come last.
 */
#define ROUTINE_SPECIAL_CHAR 2
#define ROUTINE_BREAK 5
#define ROUTINE_SECTION_BEGIN 18
#define ROUTINE_READ_BEGIN 88
#define ROUTINE_CHARSET_SWITCH 90
#define ROUTINE_TEXT_RUN 129
#define ROUTINE_SET_PROPERTY 141
#define ROUTINE_SECTION_FLAGS 142

typedef void (*TextRunRoutine)(const uint16_t *codes, uint16_t count, uint32_t charset,
                               void *hostData1, void *hostData2);
typedef void (*SpecialCharRoutine)(uint16_t special, void *hostData1, void *hostData2);
/* Only the low 16 bits of the answer count; STATUS_STOP returns control to the host. */
typedef int32_t (*BreakRoutine)(uint16_t breakType, uint32_t zero, void *hostData1,
                                void *hostData2);
typedef void (*SectionBeginRoutine)(uint32_t zero1, uint32_t zero2, uint32_t zero3,
                                    void *hostData1, void *hostData2);
typedef void (*SectionFlagsRoutine)(uint32_t flags, void *hostData1, void *hostData2);
typedef void (*ReadBeginRoutine)(uint32_t one, uint32_t zero, void *hostData1,
                                 void *hostData2);
typedef void (*CharsetSwitchRoutine)(uint32_t charset, void *hostData1, void *hostData2);
typedef void (*SetPropertyRoutine)(uint32_t property, uint32_t one, uint32_t zero1,
                                   uint32_t zero2, void *hostData1, void *hostData2);

#define BREAK_PARAGRAPH 1 /* the chunk ends at a line end */
#define BREAK_END 2       /* the input is exhausted (or a read failed) */
#define BREAK_CHUNK 11    /* the chunk ends at a limit of the decoder */

#define SPECIAL_TAB 1
#define SPECIAL_PAGE_BREAK 4
#define SPECIAL_LINE_BREAK 5

#define STATUS_STOP 1

#define PROPERTY_RIGHT_TO_LEFT 172
#define SECTION_FLAGS_VALUE 0x100000u

/* Host options the module reads through UTGetGlobalOption. */
#define OPTION_READ_BUFFER_KB 112
#define OPTION_FORM_FEED_FLAGS 273252
#define FORM_FEED_AS_ZERO 0x200u

/* ---------------------------------------------------------------------------
 * Charset identifiers (the host's numbering).
 */
#define CHARSET_UTF8 0x000B000Bu
#define CHARSET_UTF16 0x14B00000u
#define CHARSET_UTF16_BE 0x14B00001u
#define CHARSET_UTF16_LE 0x14B00002u
#define CHARSET_EUC_JP 0x0F0D0000u
#define CHARSET_SHIFT_JIS 0x13A40000u
#define CHARSET_GB 0x13A80000u
#define CHARSET_KOREAN 0x13B50000u
#define CHARSET_BIG5 0x13B60000u
#define CHARSET_DBCS_800B 0x800B0000u
#define CHARSET_JIS 0x0F0C0000u
#define CHARSET_JIS_KANA 0x000A0104u
#define CHARSET_7BIT 0x10000100u
#define CHARSET_RTL_7BIT 0x000C0101u

/* ---------------------------------------------------------------------------
 * Stream open
 */
typedef struct OpenInfo {
  uint32_t unused;         /* not used by the module */
  uint32_t emittedCharset; /* in: fallback; out: the tag of the module's text runs */
  uint32_t sourceCharset;  /* in: the document's charset, 0 = none given */
} OpenInfo;

#define OPEN_NO_DATA 10 /* VwStreamOpen: not even the first byte could be read */

/* ---------------------------------------------------------------------------
 * Module information
 */
typedef struct FileTypeEntry {
  uint16_t fileType;
  char name[34]; /* NUL-padded */
} FileTypeEntry;

#define FILE_TYPE_COUNT 73

/* ---------------------------------------------------------------------------
 * Module routine table, filled by VwGetRtns.
 */
typedef struct ModuleRoutineTable ModuleRoutineTable;

typedef int32_t (*VwStreamOpenFn)(HostFile *file, uint16_t fileType, void *unused,
                                  OpenInfo *info, ProcBlock *block);
typedef int32_t (*VwStreamFn)(void *unused, ProcBlock *block);
typedef HostFile *(*VwStreamCloseFn)(void *unused, ProcBlock *block);
typedef int32_t (*VwGetInfoFn)(void *destination, uint16_t item);
typedef void (*VwDataFn)(void *buffer, ProcBlock *block);
typedef void (*VwLocalUpFn)(uint64_t value, uint64_t *destination, ProcBlock *block);
typedef void (*VwLocalDownFn)(uint64_t value, uint64_t *destination);
typedef ProcBlock *(*VwAllocProcFn)(void);
typedef void (*VwFreeProcFn)(ProcBlock *block);
typedef void (*VwSetUserFn)(void *hostData1, void *hostData2, ProcBlock *block);
typedef void (*VwSetSoRtnFn)(uint16_t routineId, VwRoutine routine, ProcBlock *block);
typedef void (*VwStreamReadRecordFn)(void *unused, ProcBlock *block);
typedef int32_t (*VwDoSpecialFn)(void *unused, ProcBlock *block);

struct ModuleRoutineTable {
  VwStreamOpenFn streamOpen;        /* 0 */
  VwStreamFn streamSection;         /* 1 */
  VwStreamFn streamRead;            /* 2 */
  VwStreamFn streamTell;            /* 3 */
  VwStreamFn streamSeek;            /* 4 */
  VwGetInfoFn getInfo;              /* 5 */
  VwDataFn getData;                 /* 6 */
  VwDataFn setData;                 /* 7 */
  VwLocalUpFn localUp;              /* 8 */
  VwLocalDownFn localDown;          /* 9 */
  VwAllocProcFn allocProc;          /* 10 */
  VwFreeProcFn freeProc;            /* 11 */
  VwSetUserFn setUser;              /* 12 */
  VwSetSoRtnFn setSoRtn;            /* 13 */
  VwStreamCloseFn streamClose;      /* 14 */
  void *reserved15[2];              /* 15, 16: null */
  VwStreamReadRecordFn streamReadRecord; /* 17 */
  VwDoSpecialFn doSpecial;          /* 18: host version 19 or more */
  void *reserved19[4];              /* 19 to 22: null from version 23 */
  void *reserved23[11];             /* 23 to 33: null from version 30 */
  void *reserved34[2];              /* 34, 35: always null */
};

#define MODULE_ROUTINE_ENTRIES 36

/* ---------------------------------------------------------------------------
 * Exports of libtextreader.so
 */
#if defined(TEXTREADER_BUILDING_MODULE)
#define VW_EXPORT __attribute__((visibility("default")))
#else
#define VW_EXPORT
#endif

VW_EXPORT void VwGetRtns(ModuleRoutineTable *table, uint16_t hostVersion);
VW_EXPORT int32_t VwGetInfo(void *destination, uint16_t item);
VW_EXPORT void VwStreamReadRecord(void *unused, ProcBlock *block);
VW_EXPORT int32_t VwDoSpecial(void *unused, ProcBlock *block);
VW_EXPORT void VwGetSectionDataFunc(void *unused, ProcBlock *block);
VW_EXPORT void VwSetSectionDataFunc(void *unused, ProcBlock *block);
VW_EXPORT void SODummy(void);

VW_EXPORT ProcBlock *VwAllocProc(void);
VW_EXPORT void VwFreeProc(ProcBlock *block);
VW_EXPORT void VwSetSoRtn(uint16_t routineId, VwRoutine routine, ProcBlock *block);
VW_EXPORT void VwSetUser(void *hostData1, void *hostData2, ProcBlock *block);
VW_EXPORT void VwLocalUp(uint64_t value, uint64_t *destination, ProcBlock *block);
VW_EXPORT void VwLocalDown(uint64_t value, uint64_t *destination);
VW_EXPORT void VwGetData(void *buffer, ProcBlock *block);
VW_EXPORT void VwSetData(void *buffer, ProcBlock *block);

VW_EXPORT int32_t VwStreamOpen(HostFile *file, uint16_t fileType, void *unused,
                               OpenInfo *info, ProcBlock *block);
VW_EXPORT int32_t VwStreamRead(void *unused, ProcBlock *block);
VW_EXPORT int32_t VwStreamSection(void *unused, ProcBlock *block);
VW_EXPORT int32_t VwStreamTell(void *unused, ProcBlock *block);
VW_EXPORT int32_t VwStreamSeek(void *unused, ProcBlock *block);
VW_EXPORT HostFile *VwStreamClose(void *unused, ProcBlock *block);

/* 73 file types with their display names. */
VW_EXPORT extern const FileTypeEntry VwTextOverlayId[FILE_TYPE_COUNT];
/* Points at a NUL byte directly followed by the version marker text. */
VW_EXPORT extern const char *const version;
/* UTF-8 table: bytes 0-7 value masks by sequence length, 8-135 the length
 * of lead byte 0x80 + (index - 8). */
VW_EXPORT extern const uint8_t TextInit[136];

/* ---------------------------------------------------------------------------
 * Layout checks
 */
#ifdef __cplusplus
#define TEXTREADER_STATIC_ASSERT static_assert
#else
#define TEXTREADER_STATIC_ASSERT _Static_assert
#endif

TEXTREADER_STATIC_ASSERT(sizeof(HostFile) == 72, "HostFile size");
TEXTREADER_STATIC_ASSERT(offsetof(HostFile, read) == 8, "HostFile.read");
TEXTREADER_STATIC_ASSERT(offsetof(HostFile, seek) == 24, "HostFile.seek");
TEXTREADER_STATIC_ASSERT(offsetof(HostFile, tell) == 32, "HostFile.tell");
TEXTREADER_STATIC_ASSERT(offsetof(HostFile, getInfo) == 40, "HostFile.getInfo");
TEXTREADER_STATIC_ASSERT(offsetof(HostFile, seek64) == 56, "HostFile.seek64");
TEXTREADER_STATIC_ASSERT(offsetof(HostFile, tell64) == 64, "HostFile.tell64");

TEXTREADER_STATIC_ASSERT(sizeof(StreamState) == 56, "StreamState size");
TEXTREADER_STATIC_ASSERT(offsetof(StreamState, position) == 0, "position");
TEXTREADER_STATIC_ASSERT(offsetof(StreamState, carryChar) == 4, "carryChar");
TEXTREADER_STATIC_ASSERT(offsetof(StreamState, lineFlags) == 8, "lineFlags");
TEXTREADER_STATIC_ASSERT(offsetof(StreamState, lineReader) == 16, "lineReader");
TEXTREADER_STATIC_ASSERT(offsetof(StreamState, modeFlags) == 24, "modeFlags");
TEXTREADER_STATIC_ASSERT(offsetof(StreamState, dbcsCharset) == 28, "dbcsCharset");
TEXTREADER_STATIC_ASSERT(offsetof(StreamState, jisShift) == 32, "jisShift");
TEXTREADER_STATIC_ASSERT(offsetof(StreamState, crlfFolding) == 34, "crlfFolding");
TEXTREADER_STATIC_ASSERT(offsetof(StreamState, pad36) + 4 == SAVE_AREA_SIZE, "SaveArea");
TEXTREADER_STATIC_ASSERT(offsetof(StreamState, charset) == 40, "charset");
TEXTREADER_STATIC_ASSERT(offsetof(StreamState, reader) == 48, "reader");

TEXTREADER_STATIC_ASSERT(sizeof(ProcBlock) == 1272, "ProcBlock size");
TEXTREADER_STATIC_ASSERT(offsetof(ProcBlock, routines) == 56, "routines");
TEXTREADER_STATIC_ASSERT(offsetof(ProcBlock, hostData1) == 1240, "hostData1");
TEXTREADER_STATIC_ASSERT(offsetof(ProcBlock, hostData2) == 1248, "hostData2");
TEXTREADER_STATIC_ASSERT(offsetof(ProcBlock, reserved) == 1256, "reserved");
TEXTREADER_STATIC_ASSERT(offsetof(ProcBlock, nativeHandle) == 1264, "nativeHandle");

TEXTREADER_STATIC_ASSERT(sizeof(OpenInfo) == 12, "OpenInfo size");
TEXTREADER_STATIC_ASSERT(offsetof(OpenInfo, emittedCharset) == 4, "emittedCharset");
TEXTREADER_STATIC_ASSERT(offsetof(OpenInfo, sourceCharset) == 8, "sourceCharset");

TEXTREADER_STATIC_ASSERT(sizeof(FileTypeEntry) == 36, "FileTypeEntry size");
TEXTREADER_STATIC_ASSERT(offsetof(FileTypeEntry, name) == 2, "FileTypeEntry.name");

TEXTREADER_STATIC_ASSERT(sizeof(ModuleRoutineTable) == MODULE_ROUTINE_ENTRIES * 8,
                         "ModuleRoutineTable size");
TEXTREADER_STATIC_ASSERT(offsetof(ModuleRoutineTable, streamClose) == 14 * 8, "entry 14");
TEXTREADER_STATIC_ASSERT(offsetof(ModuleRoutineTable, streamReadRecord) == 17 * 8,
                         "entry 17");
TEXTREADER_STATIC_ASSERT(offsetof(ModuleRoutineTable, doSpecial) == 18 * 8, "entry 18");
TEXTREADER_STATIC_ASSERT(offsetof(ModuleRoutineTable, reserved23) == 23 * 8, "entry 23");
TEXTREADER_STATIC_ASSERT(offsetof(ModuleRoutineTable, reserved34) == 34 * 8, "entry 34");

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* TEXTREADER_TEXTREADER_H */
