#include "run.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "input_source.h"
#include "progress.h"

namespace textread {
namespace {

uint64_t TotalSize(const std::vector<std::string>& inputs) {
  uint64_t total = 0;
  for (const std::string& path : inputs) {
    struct stat status;
    if (path != STDIN_NAME && stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
      total += static_cast<uint64_t>(status.st_size);
    }
  }
  return total;
}

// Where one document's output goes.
struct Destination {
  FILE* stream = nullptr;
  bool owned = false;    // closed after the document
  bool spooled = false;  // a temporary copy, appended to the run's output in order
};

// A run: documents read in order or in parallel, their output and messages
// passed on in the order of the command line.
class Run {
 public:
  Run(const RunOutputs& line, const RunSettings& settings, const Module& module)
      : line_(line), settings_(settings), module_(module),
        progress_(isatty(STDERR_FILENO) == 1, TotalSize(line.inputs)),
        inputs_(IdentitiesOf({line.inputs.begin(), line.inputs.end()})) {}

  bool Execute();

 private:
  struct Job {
    std::string path;
    std::string outputPath;  // with --output-dir
    Destination destination;
    DocumentOutcome outcome;
    bool done = false;
  };

  bool OpenRunOutput();
  void PlanJobs();
  void ReadJob(Job& job);
  bool Deliver(Job& job);
  void StartWorkers();
  void JoinWorkers();

  const RunOutputs& line_;
  const RunSettings& settings_;
  const Module& module_;
  Progress progress_;
  std::set<FileIdentity> inputs_;
  FILE* output_ = stdout;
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
    output_ = OpenOutput(line_.outputFile, inputs_, error);
  } else if (IsOneOf(STDOUT_FILENO, inputs_)) {
    error = "standard output is one of the input files";
    output_ = nullptr;
  }
  if (output_ == nullptr) progress_.Report("textread: " + error + "\n");
  return output_ != nullptr;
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

void Run::ReadJob(Job& job) {
  Destination& destination = job.destination;
  std::string error;
  if (!job.outputPath.empty()) {
    destination = {OpenOutput(job.outputPath, inputs_, error), true, false};
  } else if (line_.jobs > 1) {
    destination = {tmpfile(), true, true};
    if (destination.stream == nullptr) error = "cannot create a temporary file";
  } else {
    destination = {output_, false, false};
  }
  std::string name = job.path == STDIN_NAME ? "standard input" : job.path;
  if (destination.stream == nullptr) {
    job.outcome.messages = "textread: " + name + ": " + error + "\n";
    return;
  }
  job.outcome = ProcessDocument(job.path, settings_, module_, destination.stream,
                                progress_.counter());
  if (!destination.spooled && destination.owned && fclose(destination.stream) != 0) {
    job.outcome.ok = false;
    job.outcome.messages += "textread: " + job.outputPath + ": write error\n";
  }
}

bool Run::Deliver(Job& job) {
  Destination& destination = job.destination;
  if (destination.spooled && destination.stream != nullptr) {
    rewind(destination.stream);
    char buffer[65536];
    size_t count;
    while ((count = fread(buffer, 1, sizeof buffer, destination.stream)) > 0) {
      fwrite(buffer, 1, count, output_);
    }
    fclose(destination.stream);
  }
  progress_.Report(job.outcome.messages);
  return job.outcome.ok;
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
  bool parallel = line_.jobs > 1 && jobs_.size() > 1;
  if (parallel) StartWorkers();
  bool allRead = true;
  for (Job& job : jobs_) {
    if (parallel) {
      std::unique_lock<std::mutex> lock(mutex_);
      jobDone_.wait(lock, [&job] { return job.done; });
    } else {
      ReadJob(job);
    }
    allRead = Deliver(job) && allRead;
  }
  JoinWorkers();
  if (fflush(output_) != 0 || ferror(output_)) {
    progress_.Report("textread: write error on the output\n");
    allRead = false;
  }
  if (output_ != stdout) fclose(output_);
  return allRead;
}

}  // namespace

bool RunDocuments(const RunOutputs& outputs, const RunSettings& settings,
                  const Module& module) {
  Run run(outputs, settings, module);
  return run.Execute();
}

}  // namespace textread
