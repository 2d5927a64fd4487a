// The loaded text reader module: its entry points from VwGetRtns, its file
// types and build stamps.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "textreader/textreader.h"

namespace textread {

struct FileType {
  uint16_t id;
  std::string name;
};

class Module {
 public:
  Module() = default;
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;
  ~Module();

  // Loads the module at path; on failure returns false and sets error().
  bool Load(const std::string& path);
  const std::string& error() const { return error_; }
  const std::string& path() const { return path_; }

  const ModuleRoutineTable& routines() const { return routines_; }
  // The error for the first entry point that reading a document needs and
  // the module lacks; empty when it has them all.
  std::string MissingReadingEntry() const;
  const std::vector<FileType>& fileTypes() const { return fileTypes_; }
  const FileType* FindFileType(uint16_t id) const;
  // Matches the display name ignoring case, with or without its "xText"
  // prefix.
  const FileType* FindFileType(const std::string& name) const;

  std::string BuildStamp() const;     // "Aug 20 2018 15:54:37"
  std::string VersionMarker() const;  // the text behind the exported version

 private:
  bool Fail(const std::string& message);
  bool TakeRoutines();
  void TakeFileTypes();

  void* handle_ = nullptr;
  std::string path_;
  std::string error_;
  ModuleRoutineTable routines_{};
  std::vector<FileType> fileTypes_;
};

// The module that sits beside the host library this program runs with.
std::string DefaultModulePath();

// The module to load: the path given (null or empty: none), else
// $TEXTREADER_MODULE when set and not empty, else the default.
std::string ChosenModulePath(const char* given);

}  // namespace textread
