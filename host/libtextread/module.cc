/*
 * Loads the reader module, has its VwGetRtns export fill the routine table, then asks that table
 * for the file types; each step needs the one before. Loading fails when the library, VwGetRtns or
 * the getInfo entry is missing. Other absent entries are reported by MissingReadingEntry, and a
 * module that gives no file types still loads. The free functions at the end choose which path to
 * load.
 */
#include "module.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <cctype>

#include "textreader/host_services.h"

namespace textread {
namespace {

// The host interface version: every entry of the routine table is filled.
constexpr uint16_t HOST_VERSION = 30;
constexpr uint16_t INFO_FILE_TYPE_COUNT = 6;
constexpr uint16_t INFO_FILE_TYPES = 7;
constexpr uint16_t INFO_BUILD_DATE = 8;
constexpr uint16_t INFO_BUILD_TIME = 9;

std::string Lowered(std::string text) {
  // The cast keeps bytes above 127 from reaching tolower as negative values, which would be
  // undefined.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string WithoutPrefix(const std::string& name) {
  // The longer prefix is tried first: "xtext " would also match "xtext - name" and leave "- name".
  // Both are lower case, so the name must be lowered before.
  for (const char* prefix : {"xtext - ", "xtext "}) {
    if (name.rfind(prefix, 0) == 0) return name.substr(strlen(prefix));
  }
  return name;
}

}  // namespace

Module::~Module() {
  // Every pointer in the routine table dies here; the file type names are copies.
  if (handle_ != nullptr) dlclose(handle_);
}

bool Module::Fail(const std::string& message) {
  error_ = "module " + path_ + ": " + message;
  return false;
}

bool Module::Load(const std::string& path) {
  path_ = path;
  // RTLD_NOW resolves all functions here, so a missing one fails the load with a reason instead of
  // ending the process at its first call.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* reason = dlerror();
    return Fail(std::string("cannot be loaded: ") + (reason ? reason : "unknown error"));
  }
  if (!TakeRoutines()) return false;
  TakeFileTypes();
  return true;
}

bool Module::TakeRoutines() {
  auto getRoutines =
      reinterpret_cast<void (*)(ModuleRoutineTable*, uint16_t)>(dlsym(handle_, "VwGetRtns"));
  if (getRoutines == nullptr) return Fail("lacks the entry point VwGetRtns");
  // The table starts zeroed, so an entry that is not filled in stays null, which the null checks
  // here and in MissingReadingEntry rely on.
  getRoutines(&routines_, HOST_VERSION);
  if (routines_.getInfo == nullptr) return Fail("lacks the entry point VwGetInfo");
  return true;
}

std::string Module::MissingReadingEntry() const {
  const ModuleRoutineTable& r = routines_;
  const struct {
    const void* entry;
    const char* name;
  } required[] = {
      {reinterpret_cast<const void*>(r.streamOpen), "VwStreamOpen"},
      {reinterpret_cast<const void*>(r.streamSection), "VwStreamSection"},
      {reinterpret_cast<const void*>(r.streamRead), "VwStreamRead"},
      {reinterpret_cast<const void*>(r.streamTell), "VwStreamTell"},
      {reinterpret_cast<const void*>(r.localUp), "VwLocalUp"},
      {reinterpret_cast<const void*>(r.allocProc), "VwAllocProc"},
      {reinterpret_cast<const void*>(r.freeProc), "VwFreeProc"},
      {reinterpret_cast<const void*>(r.setUser), "VwSetUser"},
      {reinterpret_cast<const void*>(r.setSoRtn), "VwSetSoRtn"},
      {reinterpret_cast<const void*>(r.streamClose), "VwStreamClose"},
  };
  for (const auto& entry : required) {
    if (entry.entry == nullptr) {
      return "module " + path_ + ": lacks the entry point " + entry.name;
    }
  }
  return "";
}

void Module::TakeFileTypes() {
  uint16_t count = 0;
  // The count sizes the buffer that the next call fills, so it has to come first. A result other
  // than 1 leaves the list empty.
  if (routines_.getInfo(&count, INFO_FILE_TYPE_COUNT) != 1) return;
  std::vector<uint16_t> ids(count);
  if (count == 0 || routines_.getInfo(ids.data(), INFO_FILE_TYPES) != 1) return;
  auto table = static_cast<const FileTypeEntry*>(dlsym(handle_, "VwTextOverlayId"));
  for (uint16_t id : ids) {
    FileType type{id, ""};
    // Names are optional: without the table, or a row for this id, the type is kept with an empty
    // name.
    for (int row = 0; table != nullptr && row < count; ++row) {
      if (table[row].fileType == id) {
        // strnlen stops at the array's end, as a name that fills it has no NUL.
        type.name.assign(table[row].name, strnlen(table[row].name, sizeof table[row].name));
        break;
      }
    }
    fileTypes_.push_back(type);
  }
}

const FileType* Module::FindFileType(uint16_t id) const {
  for (const FileType& type : fileTypes_) {
    if (type.id == id) return &type;
  }
  return nullptr;
}

const FileType* Module::FindFileType(const std::string& name) const {
  std::string wanted = Lowered(name);
  for (const FileType& type : fileTypes_) {
    std::string candidate = Lowered(type.name);
    // Both sides are stripped, so "Sample", "xText Sample" and "XTEXT - sample" find the same
    // type; the first match wins.
    if (candidate == wanted || WithoutPrefix(candidate) == WithoutPrefix(wanted)) return &type;
  }
  return nullptr;
}

std::string Module::BuildStamp() const {
  // Room for 11 characters such as "Aug 20 2018" and a NUL; the time takes 8 and a NUL.
  char date[12] = {};
  char time[9] = {};
  if (routines_.getInfo == nullptr) return "";
  if (routines_.getInfo(date, INFO_BUILD_DATE) != 1) return "";
  if (routines_.getInfo(time, INFO_BUILD_TIME) != 1) return "";
  return std::string(date, strnlen(date, sizeof date)) + " " +
         std::string(time, strnlen(time, sizeof time));
}

// The exported pointer leads to a NUL byte; the marker text follows it.
std::string Module::VersionMarker() const {
  auto versionPointer = static_cast<const char* const*>(dlsym(handle_, "version"));
  if (versionPointer == nullptr || *versionPointer == nullptr) return "";
  const char* text = *versionPointer;
  return std::string(text[0] == '\0' ? text + 1 : text);
}

std::string DefaultModulePath() {
  Dl_info info{};
  // The address of a host library function tells which file that library was loaded from.
  if (dladdr(reinterpret_cast<void*>(&UTCharSetFromFileID), &info) == 0 ||
      info.dli_fname == nullptr) {
    // A name without a slash leaves dlopen to its usual library search.
    return "libtextreader.so";
  }
  char resolved[PATH_MAX];
  std::string hostLibrary =
      realpath(info.dli_fname, resolved) != nullptr ? resolved : info.dli_fname;
  size_t slash = hostLibrary.rfind('/');
  // "/opt/a/libhost.so" gives "/opt/a"; a name without a slash means the current directory.
  std::string directory = slash == std::string::npos ? "." : hostLibrary.substr(0, slash);
  return directory + "/libtextreader.so";
}

std::string ChosenModulePath(const char* given) {
  if (given != nullptr && *given != '\0') return given;
  const char* named = getenv("TEXTREADER_MODULE");
  if (named != nullptr && *named != '\0') return named;
  return DefaultModulePath();
}

}  // namespace textread
