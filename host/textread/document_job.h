// One input of a run: deciding what the host tells the module about it,
// reading it in the chosen format, and describing the outcome.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <atomic>
#include <optional>
#include <string>

#include "textreader/textread.h"

namespace textread {

class Module;
struct Charset;

enum class OutputFormat { Text, Events, Jsonl };

// What the command line decided for every document of the run.
struct RunSettings {
  const Charset* charset = nullptr;   // null: guess from the content
  const Charset* fallback = nullptr;  // used when there is no guess
  std::optional<uint16_t> fileType;   // none: the type that matches the charset
  OutputFormat format = OutputFormat::Text;
  bool detect = false;
  bool detectAsJson = false;
  textread_library* library = nullptr;  // reads every document but --format events
  bool strict = false;  // a replaced code fails the document
};

struct DocumentOutcome {
  bool ok = false;
  std::string messages;  // lines for standard error, in order
  int writeError = 0;    // errno of a failed write of the output, which ends the run
};

// Reads the document at path ("-" for standard input) and writes what the
// run asks for to out.
DocumentOutcome ProcessDocument(const std::string& path, const RunSettings& settings,
                                const Module& module, FILE* out,
                                std::atomic<uint64_t>* bytesRead);

}  // namespace textread
