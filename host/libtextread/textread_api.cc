// The C interface of libtextread: argument checks, option resolution and
// the status codes; the reading itself is ParagraphReader's.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <new>
#include <string>

#include "charset_catalogue.h"
#include "input_source.h"
#include "module.h"
#include "paragraph_reader.h"
#include "textreader/host_services.h"
#include "textreader/textread.h"
#include "texthost.h"

// Owns the loaded module together with strings split from its build stamp and its version marker.
// They are kept as members because textread_library_info hands out c_str() pointers into them,
// which hold until textread_library_close deletes the object.
struct textread_library {
  textread::Module module;
  std::string version;
  std::string buildDate;
  std::string buildTime;
};

// The C handle around one ParagraphReader. The module is passed in by reference and stays the
// property of the textread_library.
struct textread_reader {
  explicit textread_reader(const textread::Module& module) : reader(module) {}
  textread::ParagraphReader reader;
};

namespace {

using textread::ParagraphReader;
using textread::ReaderOptions;

// The module's read buffer in KiB; its default of 2 KiB costs a system call
// per 2 KiB.
constexpr uint32_t READ_BUFFER_KB = 64;

// The detail of the calling thread's last failure that left no reader to
// ask (a library or a reader that could not be opened). A fixed buffer: no
// destructor runs at thread exit.
thread_local char lastOpenError[512];

// Copies the message, cut to 511 characters and a terminating NUL, so the caller may free its
// source right afterwards. It hands the status back unchanged, which lets a failing path record
// and return in one expression. Nothing here clears the buffer after a success.
int OpenFailure(int status, const std::string& message) {
  snprintf(lastOpenError, sizeof lastOpenError, "%s", message.c_str());
  return status;
}

// Codes not listed, EIO for example, fall through to TEXTREAD_E_READ, so a caller gets a status
// for any errno value.
int StatusOfErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR: return TEXTREAD_E_NOT_FOUND;
    case EISDIR: return TEXTREAD_E_IS_DIRECTORY;
    case EACCES:
    case EPERM: return TEXTREAD_E_PERMISSION;
    case ENOMEM: return TEXTREAD_E_NO_MEMORY;
  }
  return TEXTREAD_E_READ;
}

// Names the first absent routine of those tested, or returns null when they are all there.
// textread_library_open asks this only after MissingReadingEntry has found nothing.
const char* MissingEntry(const textread::Module& module) {
  const ModuleRoutineTable& routines = module.routines();
  if (routines.streamSeek == nullptr) return "VwStreamSeek";
  if (routines.getData == nullptr) return "VwGetData";
  if (routines.setData == nullptr) return "VwSetData";
  return nullptr;
}

// The options as the reader takes them; a status when one is not usable.
int Resolve(const textread_options* given, const std::string& defaultName,
            ReaderOptions& resolved, std::string& error) {
  // Starting from the defaults means that fields beyond the caller's struct_size keep usable
  // values.
  textread_options options;
  textread_options_init(&options);
  if (given != nullptr) {
    // A struct that ends before paragraph_limit is refused. One that ends exactly there is
    // accepted and keeps the default limit set by textread_options_init.
    if (given->struct_size < offsetof(textread_options, paragraph_limit)) {
      error = "the options are too small (struct_size " + std::to_string(given->struct_size) + ")";
      return TEXTREAD_E_INVALID;
    }
    // The smaller of the two sizes is copied: a shorter struct is not read past its end, and a
    // longer one does not overrun the local copy.
    memcpy(&options, given, given->struct_size < sizeof options ? given->struct_size : sizeof options);
  }
  resolved.name = options.name != nullptr ? options.name : defaultName;
  // Null and "auto" both leave settings.charset as ReaderOptions initialised it; any other name
  // has to be known to FindCharsetByName.
  if (options.charset != nullptr && strcmp(options.charset, "auto") != 0) {
    resolved.settings.charset = textread::FindCharsetByName(options.charset);
    if (resolved.settings.charset == nullptr) {
      error = "unknown charset '" + std::string(options.charset) + "'";
      return TEXTREAD_E_UNKNOWN_CHARSET;
    }
  }
  // "auto" has no special meaning here: a fallback is looked up by name whatever it is, and
  // windows-1252 stands in for null.
  const char* fallback = options.fallback != nullptr ? options.fallback : "windows-1252";
  resolved.settings.fallback = textread::FindCharsetByName(fallback);
  if (resolved.settings.fallback == nullptr) {
    error = "unknown charset '" + std::string(fallback) + "' for the fallback";
    return TEXTREAD_E_UNKNOWN_CHARSET;
  }
  // The range check comes before the cast to uint16_t, which would otherwise turn 65,537 into 1
  // without notice.
  if (options.file_type < 0 || options.file_type > 0xFFFF) {
    error = "no file type " + std::to_string(options.file_type);
    return TEXTREAD_E_INVALID;
  }
  // Zero means that no type was given, so settings.fileType is left alone.
  if (options.file_type != 0) resolved.settings.fileType = static_cast<uint16_t>(options.file_type);
  resolved.strict = (options.flags & TEXTREAD_STRICT) != 0;
  resolved.utf16 = (options.flags & TEXTREAD_UTF16) != 0;
  // An explicit 0 leaves the limit that ReaderOptions starts with, which is not the same path as
  // the default from textread_options_init.
  if (options.paragraph_limit != 0) resolved.paragraphLimit = options.paragraph_limit;
  return TEXTREAD_OK;
}

// Makes the reader and lets open fill it; *out only on success.
template <typename Open>
int OpenReader(textread_library* library, const textread_options* options,
               const std::string& defaultName, textread_reader** out, Open open) {
  // This test has to come first, because the next step writes through out. Clearing *out before
  // the other checks means a caller sees null after any later failure.
  if (out == nullptr) return OpenFailure(TEXTREAD_E_INVALID, "no place for the reader");
  *out = nullptr;
  if (library == nullptr) return OpenFailure(TEXTREAD_E_INVALID, "no library");
  ReaderOptions resolved;
  std::string error;
  if (int status = Resolve(options, defaultName, resolved, error); status != TEXTREAD_OK) {
    return OpenFailure(status, resolved.name + ": " + error);
  }
  // The nothrow form gives null when the handle cannot be allocated, so that case becomes a
  // status.
  auto* reader = new (std::nothrow) textread_reader(library->module);
  if (reader == nullptr) return OpenFailure(TEXTREAD_E_NO_MEMORY, resolved.name + ": out of memory");
  // The callable runs before OpenReader returns, so the lambdas may capture the caller's raw
  // pointers.
  int status = open(reader->reader, resolved);
  // The reader is deleted on this path, so its message must first be copied into the thread's
  // buffer; textread_last_error(nullptr) then finds it. When the reader has no message, the one
  // the callable recorded stays.
  if (status != TEXTREAD_OK) {
    // A failure of the input was recorded already; one of the reading, here.
    if (!reader->reader.lastError().empty()) OpenFailure(status, reader->reader.lastError());
    delete reader;
    return status;
  }
  *out = reader;
  return TEXTREAD_OK;
}

// Joins the file and descriptor paths after Adopt. If that failed, the reader has not been
// touched, so status and message come from the input; otherwise the input is moved into the reader
// and must not be used again by the caller.
int OpenInput(textread::InputFile& input, bool opened, const std::string& name,
              const std::string& error, ParagraphReader& reader, const ReaderOptions& options) {
  if (!opened) return OpenFailure(StatusOfErrno(input.errorNumber()), name + ": " + error);
  return reader.OpenFile(std::move(input), options);
}

}  // namespace

extern "C" {

// Charsets and the read buffer option are set before the module is loaded. Each failure after the
// allocation records its message, deletes the library and leaves *out null; only a module with all
// the checked entry points is handed over.
TEXTREAD_API int textread_library_open(const char* module_path, textread_library** out) {
  if (out == nullptr) return OpenFailure(TEXTREAD_E_INVALID, "no place for the library");
  *out = nullptr;
  const std::string path = textread::ChosenModulePath(module_path);
  textread::InstallFileTypeCharsets();
  texthost::SetOption(OPTION_READ_BUFFER_KB, READ_BUFFER_KB);
  auto* library = new (std::nothrow) textread_library;
  if (library == nullptr) return OpenFailure(TEXTREAD_E_NO_MEMORY, "out of memory");
  if (!library->module.Load(path)) {
    // The message belongs to the module inside library, so it is copied before the delete.
    OpenFailure(TEXTREAD_E_MODULE, library->module.error());
    delete library;
    return TEXTREAD_E_MODULE;
  }
  // Two checks in turn: the module's own list of missing entries, then the routines MissingEntry
  // tests. The second runs only if the first is empty, so the first finding is the one reported.
  std::string missing = library->module.MissingReadingEntry();
  if (missing.empty() && MissingEntry(library->module) != nullptr) {
    missing = "module " + path + ": lacks the entry point " + MissingEntry(library->module);
  }
  if (!missing.empty()) {
    OpenFailure(TEXTREAD_E_MODULE, missing);
    delete library;
    return TEXTREAD_E_MODULE;
  }
  std::string stamp = library->module.BuildStamp();
  // Splitting at the last space keeps spaces within the date: "Mar 4 2001 10:20:30" gives "Mar 4
  // 2001" and "10:20:30". A stamp without a space becomes the date, with an empty time.
  size_t space = stamp.rfind(' ');
  library->buildDate = space == std::string::npos ? stamp : stamp.substr(0, space);
  library->buildTime = space == std::string::npos ? "" : stamp.substr(space + 1);
  library->version = library->module.VersionMarker();
  *out = library;
  return TEXTREAD_OK;
}

// Null is accepted, as delete ignores it.
TEXTREAD_API void textread_library_close(textread_library* library) { delete library; }

// The strings are borrowed, not copied for the caller, who must not free them. A struct_size
// larger than this build's struct is accepted, and only the fields known here are written.
TEXTREAD_API int textread_library_info(const textread_library* library,
                                       textread_module_info* out) {
  if (library == nullptr || out == nullptr || out->struct_size < sizeof *out) {
    return TEXTREAD_E_INVALID;
  }
  out->path = library->module.path().c_str();
  out->version = library->version.c_str();
  out->build_date = library->buildDate.c_str();
  out->build_time = library->buildTime.c_str();
  out->file_type_count = static_cast<uint32_t>(library->module.fileTypes().size());
  return TEXTREAD_OK;
}

// Zeroing makes name, charset and fallback null and file_type and flags 0, which Resolve reads as
// "use the default".
TEXTREAD_API void textread_options_init(textread_options* options) {
  if (options == nullptr) return;
  memset(options, 0, sizeof *options);
  options->struct_size = sizeof *options;
  options->paragraph_limit = TEXTREAD_DEFAULT_PARAGRAPH_LIMIT;
}

// The path doubles as the default name, so messages start with it unless options->name is set. The
// null check must precede the call, since a std::string cannot be built from null.
TEXTREAD_API int textread_open_path(textread_library* library, const char* path,
                                    const textread_options* options, textread_reader** out) {
  if (path == nullptr) {
    if (out != nullptr) *out = nullptr;
    return OpenFailure(TEXTREAD_E_INVALID, "no path");
  }
  return OpenReader(library, options, path, out,
                    [path](ParagraphReader& reader, const ReaderOptions& resolved) {
                      textread::InputFile input;
                      std::string error;
                      // O_CLOEXEC keeps the descriptor out of programs the process executes, and
                      // O_NOCTTY keeps a terminal given as path from becoming the controlling one.
                      int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
                      if (fd < 0) {
                        return OpenFailure(StatusOfErrno(errno),
                                           resolved.name + ": " + textread::ErrnoReason(errno));
                      }
                      bool opened = input.Adopt(fd, error);
                      return OpenInput(input, opened, resolved.name, error, reader, resolved);
                    });
}

// The duplicate shares its file offset with the caller's descriptor, so reading or seeking through
// one moves the other.
TEXTREAD_API int textread_open_fd(textread_library* library, int fd,
                                  const textread_options* options, textread_reader** out) {
  return OpenReader(library, options, "descriptor " + std::to_string(fd), out,
                    [fd](ParagraphReader& reader, const ReaderOptions& resolved) {
                      textread::InputFile input;
                      std::string error;
                      // A descriptor of our own, so that the caller's stays open.
                      int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
                      if (own < 0) {
                        // errno is saved at once, because building the message may change it.
                        const int reason = errno;
                        // EBADF means the argument itself was wrong, so it is reported as invalid;
                        // StatusOfErrno would have made it a read error.
                        return OpenFailure(reason == EBADF ? TEXTREAD_E_INVALID
                                                           : StatusOfErrno(reason),
                                           resolved.name + ": " + textread::ErrnoReason(reason));
                      }
                      bool opened = input.Adopt(own, error);
                      return OpenInput(input, opened, resolved.name, error, reader, resolved);
                    });
}

// Null with size 0 is a valid empty document; null with any other size is refused.
TEXTREAD_API int textread_open_memory(textread_library* library, const void* data, size_t size,
                                      const textread_options* options, textread_reader** out) {
  if (data == nullptr && size > 0) {
    if (out != nullptr) *out = nullptr;
    return OpenFailure(TEXTREAD_E_INVALID, "no data");
  }
  // Gives the empty document a non-null address that outlives the call; size stays 0.
  static const char nothing = 0;
  const void* bytes = data != nullptr ? data : &nothing;
  return OpenReader(library, options, "memory", out,
                    [bytes, size](ParagraphReader& reader, const ReaderOptions& resolved) {
                      return reader.OpenMemory(bytes, size, resolved);
                    });
}

// Null is accepted here too.
TEXTREAD_API void textread_close(textread_reader* reader) { delete reader; }

TEXTREAD_API int textread_detection(const textread_reader* reader,
                                    struct textread_detection* out) {
  if (reader == nullptr || out == nullptr || out->struct_size < sizeof *out) {
    return TEXTREAD_E_INVALID;
  }
  reader->reader.Detection(out);
  return TEXTREAD_OK;
}

// The struct_size check guards against writing past a smaller struct from the caller. After it,
// the status is whatever ParagraphReader::Next returns.
TEXTREAD_API int textread_next(textread_reader* reader, textread_paragraph* out) {
  if (reader == nullptr || out == nullptr || out->struct_size < sizeof *out) {
    return TEXTREAD_E_INVALID;
  }
  return reader->reader.Next(out);
}

TEXTREAD_API int textread_next_text(textread_reader* reader, textread_paragraph* out) {
  if (reader == nullptr || out == nullptr || out->struct_size < sizeof *out) {
    return TEXTREAD_E_INVALID;
  }
  return reader->reader.NextText(out);
}

// Unlike the paragraph calls, this one takes no struct_size, so out must be a full
// textread_bookmark.
TEXTREAD_API int textread_tell(const textread_reader* reader, textread_bookmark* out) {
  if (reader == nullptr || out == nullptr) return TEXTREAD_E_INVALID;
  return reader->reader.Tell(out);
}

TEXTREAD_API int textread_seek(textread_reader* reader, const textread_bookmark* bookmark) {
  if (reader == nullptr || bookmark == nullptr) return TEXTREAD_E_INVALID;
  return reader->reader.Seek(*bookmark);
}

// Returns string literals, which the caller must not free; a number outside the list gives
// "unknown status".
TEXTREAD_API const char* textread_strerror(int status) {
  switch (status) {
    case TEXTREAD_OK: return "success";
    case TEXTREAD_END: return "end of the text";
    case TEXTREAD_E_INVALID: return "invalid argument";
    case TEXTREAD_E_NO_MEMORY: return "out of memory";
    case TEXTREAD_E_NOT_FOUND: return "no such file";
    case TEXTREAD_E_IS_DIRECTORY: return "is a directory";
    case TEXTREAD_E_PERMISSION: return "permission denied";
    case TEXTREAD_E_READ: return "read error";
    case TEXTREAD_E_UNKNOWN_CHARSET: return "unknown charset";
    case TEXTREAD_E_MODULE: return "the module cannot be loaded";
    case TEXTREAD_E_REFUSED: return "the module refused to open the document";
    case TEXTREAD_E_STALE_BOOKMARK: return "the bookmark belongs to another document or decision";
    case TEXTREAD_E_BAD_BOOKMARK: return "not a bookmark";
    case TEXTREAD_E_DECODE: return "a code could not be converted";
    case TEXTREAD_E_STALLED: return "the module stopped delivering text";
    case TEXTREAD_E_FAILED: return "the reader failed before";
  }
  return "unknown status";
}

// With null, the answer is the calling thread's buffer: empty before its first failure,
// overwritten by the next one, and still holding the old text after a successful open. Ask only
// after a call has failed, and on the same thread.
TEXTREAD_API const char* textread_last_error(const textread_reader* reader) {
  if (reader == nullptr) return lastOpenError;
  return reader->reader.lastError().c_str();
}

}  // extern "C"
