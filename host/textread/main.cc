// textread: writes the text of plain-text documents as UTF-8, read through
// the text reader module.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "charset_catalogue.h"
#include "document_job.h"
#include "input_source.h"
#include "module.h"
#include "progress.h"
#include "text_converter.h"

namespace textread {
namespace {

constexpr int EXIT_ALL_READ = 0;
constexpr int EXIT_SOME_FAILED = 1;
constexpr int EXIT_USAGE = 2;

struct CommandLine {
  std::vector<std::string> inputs;
  std::string charset = "auto";
  std::string fallback = "windows-1252";
  std::string type;
  std::string format = "text";
  std::string outputFile;
  std::string outputDir;
  std::string modulePath;
  unsigned jobs = 1;
  bool detect = false;
  bool json = false;
  bool listCharsets = false;
  bool listTypes = false;
  bool version = false;
};

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

const char* const DESCRIPTION =
    "Writes the text of each plain-text FILE to standard output as UTF-8.\n"
    "Paragraph ends and line breaks within a paragraph become \\n, tabs \\t and\n"
    "page breaks \\f; each document's text ends with a newline. The encoding is\n"
    "decided from a byte-order mark or a pattern of zero bytes, else from\n"
    "--type or --charset, else guessed from the first 64 KiB (valid UTF-8 counts\n"
    "as UTF-8), else --fallback. A code that cannot be converted becomes U+FFFD;\n"
    "their number is reported on standard error.";

const char* const FOOTER =
    "A FILE of - reads standard input. Input files are never written.\n"
    "Exit status: 0 all files read, 1 some failed, 2 usage error.";

void DefineOptions(CLI::App& app, CommandLine& line) {
  app.description(DESCRIPTION);
  app.footer(FOOTER);
  app.add_option("FILE", line.inputs, "documents to read; - for standard input")
      ->type_name("");
  app.add_option("--charset", line.charset,
                 "charset of documents without a byte-order mark, or auto to guess")
      ->type_name("NAME")
      ->default_str("auto");
  app.add_option("--fallback", line.fallback, "charset when nothing can be guessed")
      ->type_name("NAME")
      ->default_str("windows-1252");
  app.add_option("--type", line.type, "file type by identifier or name (see --list-types)")
      ->type_name("ID|NAME");
  app.add_option("--format", line.format,
                 "text; events: every output call of the module as a line; jsonl: one "
                 "JSON object per paragraph")
      ->type_name("FORMAT")
      ->check(CLI::IsMember({"text", "events", "jsonl"}))
      ->default_str("text");
  app.add_flag("--detect", line.detect,
               "print each file's encoding, how it was decided, the charset that tags "
               "its text, byte order and right-to-left; no text");
  app.add_flag("--json", line.json, "with --detect: one JSON object per file");
  auto* output = app.add_option("-o,--output", line.outputFile, "write to FILE")->type_name("FILE");
  app.add_option("--output-dir", line.outputDir,
                 "write one DIR/NAME.txt per input (created if missing)")
      ->type_name("DIR")
      ->excludes(output);
  app.add_option("-j,--jobs", line.jobs, "read up to N files in parallel (output in order)")
      ->type_name("N")
      ->check(CLI::Range(1u, 1024u))
      ->default_str("1");
  app.add_option("--module", line.modulePath, "load the module from PATH")->type_name("PATH");
  app.add_flag("--list-charsets", line.listCharsets, "print the charset catalogue and exit");
  app.add_flag("--list-types", line.listTypes, "print the module's file types and exit");
  app.add_flag("--version", line.version, "print the versions of textread and the module");
}

const Charset* CharsetNamed(const std::string& name, const char* option) {
  const Charset* charset = FindCharsetByName(name);
  if (charset == nullptr) {
    throw UsageError("unknown charset '" + name + "' for " + option +
                     " (see --list-charsets)");
  }
  return charset;
}

std::optional<uint16_t> FileTypeNamed(const std::string& text, const Module& module) {
  if (text.empty()) return std::nullopt;
  if (std::all_of(text.begin(), text.end(), ::isdigit) && text.size() <= 5) {
    unsigned long id = std::stoul(text);
    if (id <= 0xFFFF) return static_cast<uint16_t>(id);
  }
  const FileType* type = module.FindFileType(text);
  if (type == nullptr) throw UsageError("unknown file type '" + text + "' (see --list-types)");
  return type->id;
}

// Everything but the file type, which needs the module's names.
RunSettings SettingsFrom(const CommandLine& line) {
  RunSettings settings;
  if (line.charset != "auto") settings.charset = CharsetNamed(line.charset, "--charset");
  settings.fallback = CharsetNamed(line.fallback, "--fallback");
  settings.format = line.format == "events"  ? OutputFormat::Events
                    : line.format == "jsonl" ? OutputFormat::Jsonl
                                             : OutputFormat::Text;
  settings.detect = line.detect;
  settings.detectAsJson = line.json;
  if (line.json && !line.detect) throw UsageError("--json goes with --detect");
  if (line.inputs.empty()) throw UsageError("no input files (use - for standard input)");
  if (std::count(line.inputs.begin(), line.inputs.end(), STDIN_NAME) > 1) {
    throw UsageError("standard input (-) can be read only once");
  }
  return settings;
}

void ListCharsets() {
  printf("%-10s  %-18s  %-13s  %-17s  %s\n", "IDENTIFIER", "NAME", "KIND", "ICONV", "DESCRIPTION");
  for (const Charset& charset : AllCharsets()) {
    std::string converter = charset.conversion == Conversion::Utf16Units ? "(UTF-16 units)"
                            : charset.conversion != Conversion::Iconv    ? "(built in)"
                            : CanConvert(charset) ? std::string(charset.iconvName)
                                                  : "(none here)";
    printf("0x%08X  %-18s  %-13s  %-17s  %s\n", charset.id, std::string(charset.name).c_str(),
           std::string(KindName(charset.kind)).c_str(), converter.c_str(),
           std::string(charset.description).c_str());
  }
}

void ListTypes(const Module& module) {
  printf("%-5s  %-34s  %s\n", "TYPE", "NAME", "CHARSET");
  for (const FileType& type : module.fileTypes()) {
    uint32_t charsetId = CharsetOfFileType(type.id);
    const Charset* charset = FindCharset(charsetId);
    std::string charsetName = charset ? std::string(charset->name) : "(guessed)";
    printf("%-5u  %-34s  %s\n", type.id, type.name.c_str(), charsetName.c_str());
  }
}

void PrintVersion(const Module& module) {
  printf("textread %s\n", TEXTREAD_VERSION);
  printf("module %s\n", module.path().c_str());
  printf("module build %s\n", module.BuildStamp().c_str());
  printf("module version %s\n", module.VersionMarker().c_str());
}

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
  Run(const CommandLine& line, const RunSettings& settings, const Module& module)
      : line_(line), settings_(settings), module_(module),
        progress_(isatty(STDERR_FILENO) == 1, TotalSize(line.inputs)),
        inputs_(IdentitiesOf({line.inputs.begin(), line.inputs.end()})) {}

  int Execute();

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

  const CommandLine& line_;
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

int Run::Execute() {
  if (!OpenRunOutput()) return EXIT_SOME_FAILED;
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
  return allRead ? EXIT_ALL_READ : EXIT_SOME_FAILED;
}

int UsageFailure(const UsageError& error) {
  fprintf(stderr, "textread: %s\nRun with --help for more information.\n", error.what());
  return EXIT_USAGE;
}

int Main(int argc, char** argv) {
  CLI::App app{"", "textread"};
  CommandLine line;
  DefineOptions(app, line);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return app.exit(error) == 0 ? EXIT_ALL_READ : EXIT_USAGE;
  }
  if (line.listCharsets) {
    ListCharsets();
    return EXIT_ALL_READ;
  }
  bool reads = !line.version && !line.listTypes;
  RunSettings settings;
  try {
    if (reads) settings = SettingsFrom(line);
  } catch (const UsageError& error) {
    return UsageFailure(error);
  }
  InstallFileTypeCharsets();
  Module module;
  std::string modulePath = line.modulePath.empty() ? DefaultModulePath() : line.modulePath;
  if (!module.Load(modulePath)) {
    if (line.version) printf("textread %s\n", TEXTREAD_VERSION);
    fflush(stdout);
    fprintf(stderr, "textread: %s\n", module.error().c_str());
    return EXIT_SOME_FAILED;
  }
  if (line.version) {
    PrintVersion(module);
    return EXIT_ALL_READ;
  }
  if (line.listTypes) {
    ListTypes(module);
    return EXIT_ALL_READ;
  }
  try {
    settings.fileType = FileTypeNamed(line.type, module);
  } catch (const UsageError& error) {
    return UsageFailure(error);
  }
  std::string missing = module.MissingReadingEntry();
  if (!missing.empty()) {
    fprintf(stderr, "textread: %s\n", missing.c_str());
    return EXIT_SOME_FAILED;
  }
  Run run(line, settings, module);
  return run.Execute();
}

}  // namespace
}  // namespace textread

int main(int argc, char** argv) { return textread::Main(argc, argv); }
