#include "run.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "input_source.h"
#include "output_file.h"
#include "progress.h"

namespace textread {
namespace {

constexpr const char* STANDARD_OUTPUT = "standard output";

// The bytes of the inputs that are regular files; 0 when any is not, as
// the size of a stream is not known beforehand.
uint64_t TotalSize(const std::vector<std::string>& inputs) {
  uint64_t total = 0;
  for (const std::string& path : inputs) {
    struct stat status;
    bool found = path == STDIN_NAME ? fstat(STDIN_FILENO, &status) == 0
                                    : stat(path.c_str(), &status) == 0;
    if (!found || !S_ISREG(status.st_mode)) return 0;
    total += static_cast<uint64_t>(status.st_size);
  }
  return total;
}

// The progress line goes to standard error, and only where it cannot land in
// the text: not when standard output is that same terminal.
bool ShowsProgress(bool textOnStandardOutput) {
  if (isatty(STDERR_FILENO) != 1) return false;
  if (!textOnStandardOutput || isatty(STDOUT_FILENO) != 1) return true;
  struct stat out, err;
  if (fstat(STDOUT_FILENO, &out) != 0 || fstat(STDERR_FILENO, &err) != 0) return false;
  return out.st_rdev != err.st_rdev;
}

// Copies a document's spooled text to the run's output; the errno of a
// failed read of the spool (as a negative number) or write of the output.
int AppendSpool(FILE* spool, FILE* out) {
  errno = 0;
  if (fflush(spool) != 0 || ferror(spool) != 0) return -(errno != 0 ? errno : EIO);
  rewind(spool);
  char buffer[65536];
  size_t count;
  while ((count = fread(buffer, 1, sizeof buffer, spool)) > 0) {
    errno = 0;
    if (fwrite(buffer, 1, count, out) != count) return errno != 0 ? errno : EIO;
  }
  return ferror(spool) != 0 ? -(errno != 0 ? errno : EIO) : 0;
}

// A run: documents read in order or in parallel, their output and messages
// passed on in the order of the command line. The first failed write of an
// output ends it: the documents not yet read are left.
class Run {
 public:
  Run(const RunOutputs& line, const RunSettings& settings, const Module& module)
      : line_(line), settings_(settings), module_(module),
        progress_(ShowsProgress(line.outputDir.empty() &&
                                (line.outputFile.empty() || line.outputFile == "-")),
                  TotalSize(line.inputs)),
        inputs_(IdentitiesOf({line.inputs.begin(), line.inputs.end()})),
        parallel_(line.jobs > 1 && line.inputs.size() > 1) {}

  bool Execute();

 private:
  struct Job {
    std::string path;
    std::string outputPath;  // with --output-dir
    FILE* spool = nullptr;   // with -j: the text, appended to the run's output in order
    DocumentOutcome outcome;
    bool done = false;
  };

  bool OpenRunOutput();
  bool FinishRunOutput(bool anyRead);
  void PlanJobs();
  void ReadJob(Job& job);
  void ReadInto(Job& job, FILE* out, const std::string& outputName);
  bool Deliver(Job& job);
  void StartWorkers();
  void JoinWorkers();

  const RunOutputs& line_;
  const RunSettings& settings_;
  const Module& module_;
  Progress progress_;
  std::set<FileIdentity> inputs_;
  bool parallel_;
  FILE* output_ = stdout;
  std::string outputName_ = STANDARD_OUTPUT;
  OutputFile outputFile_;  // with -o FILE
  std::atomic<bool> stopped_{false};
  std::vector<Job> jobs_;
  std::mutex mutex_;
  std::condition_variable jobDone_;
  std::atomic<size_t> nextJob_{0};
  std::vector<std::thread> workers_;
};

bool Run::OpenRunOutput() {
  std::string error;
  if (!line_.outputDir.empty()) {
    if (mkdir(line_.outputDir.c_str(), 0777) != 0 && errno != EEXIST) {
      progress_.Report("textread: cannot create " + line_.outputDir + ": " + strerror(errno) +
                       "\n");
      return false;
    }
    return true;
  }
  if (!line_.outputFile.empty() && line_.outputFile != "-") {
    if (!outputFile_.Open(line_.outputFile, inputs_, error)) {
      progress_.Report("textread: " + error + "\n");
      return false;
    }
    output_ = outputFile_.stream();
    outputName_ = line_.outputFile;
  } else if (IsOneOf(STDOUT_FILENO, inputs_)) {
    progress_.Report("textread: standard output is one of the input files\n");
    return false;
  }
  return true;
}

// -o FILE takes the text's place when a document was read and everything
// was written; standard output is flushed.
bool Run::FinishRunOutput(bool anyRead) {
  if (!line_.outputDir.empty()) return true;
  if (output_ != stdout) {
    std::string error;
    if (!anyRead || stopped_) {
      outputFile_.Discard();
      return !stopped_;
    }
    if (outputFile_.Commit(error)) return true;
    progress_.Report("textread: " + error + "\n");
    return false;
  }
  errno = 0;
  if (stopped_ || (fflush(stdout) == 0 && ferror(stdout) == 0)) return !stopped_;
  progress_.Report("textread: write error on standard output: " + WriteFailure(errno) + "\n");
  return false;
}

void Run::PlanJobs() {
  std::set<std::string> taken;
  for (const std::string& path : line_.inputs) {
    Job job;
    job.path = path;
    if (!line_.outputDir.empty()) {
      job.outputPath = line_.outputDir + "/" + OutputFileName(path, taken);
    }
    jobs_.push_back(std::move(job));
  }
}

void Run::ReadInto(Job& job, FILE* out, const std::string& outputName) {
  job.outcome = ProcessDocument(job.path, settings_, module_, out, progress_.counter());
  if (job.outcome.writeError != 0) {
    job.outcome.ok = false;
    job.outcome.messages = "textread: write error on " + outputName + ": " +
                           WriteFailure(job.outcome.writeError) + "\n";
    stopped_ = true;
  }
}

// Each document's output file appears once its text is complete; a
// document that could not be read leaves none.
void Run::ReadJob(Job& job) {
  if (stopped_) return;
  std::string name = job.path == STDIN_NAME ? "standard input" : job.path;
  std::string error;
  if (!job.outputPath.empty()) {
    OutputFile file;
    if (!file.Open(job.outputPath, inputs_, error)) {
      job.outcome.messages = "textread: " + name + ": " + error + "\n";
      return;
    }
    ReadInto(job, file.stream(), job.outputPath);
    if (job.outcome.ok && !file.Commit(error)) {
      job.outcome.ok = false;
      job.outcome.messages += "textread: " + error + "\n";
      stopped_ = true;
    }
  } else if (parallel_) {
    int fd = CreateTemporaryFile();
    job.spool = fd >= 0 ? fdopen(fd, "w+") : nullptr;
    if (job.spool == nullptr) {
      job.outcome.messages = "textread: cannot create a temporary file in " +
                             TemporaryDirectory() + ": " + strerror(errno) + "\n";
      if (fd >= 0) close(fd);
      stopped_ = true;
      return;
    }
    ReadInto(job, job.spool, "a temporary file in " + TemporaryDirectory());
  } else {
    ReadInto(job, output_, outputName_);
  }
}

// Once the run has stopped only the message of the failed write is left to
// show: the documents after it report nothing.
bool Run::Deliver(Job& job) {
  bool ok = job.outcome.ok;
  if (job.spool != nullptr) {
    int failure = ok ? AppendSpool(job.spool, output_) : 0;
    fclose(job.spool);
    job.spool = nullptr;
    if (failure != 0) {
      std::string where = failure < 0 ? "a temporary file in " + TemporaryDirectory() : outputName_;
      job.outcome.messages = "textread: write error on " + where + ": " +
                             WriteFailure(failure < 0 ? -failure : failure) + "\n";
      stopped_ = true;
      ok = false;
    }
  }
  progress_.Report(job.outcome.messages);
  return ok;
}

// Each worker takes the next unread document; one block per document.
void Run::StartWorkers() {
  auto worker = [this] {
    for (size_t index; (index = nextJob_++) < jobs_.size();) {
      ReadJob(jobs_[index]);
      std::lock_guard<std::mutex> lock(mutex_);
      jobs_[index].done = true;
      jobDone_.notify_all();
    }
  };
  size_t count = std::min<size_t>(line_.jobs, jobs_.size());
  for (size_t i = 0; i < count; ++i) workers_.emplace_back(worker);
}

void Run::JoinWorkers() {
  for (std::thread& thread : workers_) thread.join();
}

bool Run::Execute() {
  if (!OpenRunOutput()) return false;
  PlanJobs();
  if (parallel_) StartWorkers();
  bool allRead = true;
  bool anyRead = false;
  for (Job& job : jobs_) {
    if (parallel_) {
      std::unique_lock<std::mutex> lock(mutex_);
      jobDone_.wait(lock, [&job] { return job.done; });
    } else {
      ReadJob(job);
    }
    bool read = Deliver(job);
    allRead = allRead && read;
    anyRead = anyRead || read;
    if (stopped_) break;
  }
  // Workers stop taking documents once the run has stopped.
  JoinWorkers();
  for (Job& job : jobs_) {
    if (job.spool != nullptr) fclose(job.spool);
  }
  return FinishRunOutput(anyRead) && allRead;
}

}  // namespace

bool RunDocuments(const RunOutputs& outputs, const RunSettings& settings,
                  const Module& module) {
  Run run(outputs, settings, module);
  return run.Execute();
}

}  // namespace textread
