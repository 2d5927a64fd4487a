// A run over the documents of the command line: read in order or in
// parallel, one block per document, their output and messages passed on in
// the order of the command line.
#pragma once

#include <string>
#include <vector>

#include "document_job.h"

namespace textread {

struct RunOutputs {
  const std::vector<std::string>& inputs;
  std::string outputFile;  // empty or "-": standard output
  std::string outputDir;   // one .txt per input when given
  unsigned jobs = 1;
};

// True when every document was read and written.
bool RunDocuments(const RunOutputs& outputs, const RunSettings& settings,
                  const Module& module);

}  // namespace textread
