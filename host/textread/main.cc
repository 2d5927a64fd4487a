// textread: writes the text of plain-text documents as UTF-8, read through
// the text reader module.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <vector>

#include "charset_catalogue.h"
#include "document_job.h"
#include "encoding_decision.h"
#include "input_source.h"
#include "module.h"
#include "run.h"
#include "text_converter.h"
#include "texthost.h"

namespace textread {
namespace {

// The exit statuses are also spelled out in FOOTER, so a change here needs one there.
constexpr int EXIT_ALL_READ = 0;
constexpr int EXIT_SOME_FAILED = 1;
constexpr int EXIT_USAGE = 2;
constexpr uint32_t READ_BUFFER_KB = 64;

// The options as typed. The initial values stand for options not given, and names stay text until
// SettingsFrom and FileTypeNamed look them up.
struct CommandLine {
  std::vector<std::string> inputs;
  // The word auto is not looked up as a charset; SettingsFrom turns it into a null charset, which
  // means guess.
  std::string charset = "auto";
  std::string fallback = "windows-1252";
  // Empty means no type was given, and FileTypeNamed then returns no value.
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
  bool strict = false;
};

// A command line that parses but makes no sense, such as an unknown charset. Main catches it and
// ends with EXIT_USAGE.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Limits such as the 64 KiB are plain words here, not built from the constants the code uses, so
// both must be changed together.
const char* const DESCRIPTION =
    "Writes the text of each plain-text FILE to standard output as UTF-8.\n"
    "Paragraph ends and line breaks within a paragraph become \\n, tabs \\t and\n"
    "page breaks \\f; each document's text ends with a newline. The encoding is\n"
    "decided from a byte-order mark or a pattern of zero bytes, else from\n"
    "--charset, else from the charset --type stands for (--charset wins over it\n"
    "for every file type), else guessed from the first 64 KiB (UTF-16 by the\n"
    "characters its units make in either byte order, valid UTF-8 counts as\n"
    "UTF-8, other charsets by libuchardet), else --fallback. EBCDIC needs --type\n"
    "or --charset, which takes every charset glibc iconv or ICU can decode.\n"
    "UTF-32 is refused. A code that cannot be converted becomes U+FFFD; their\n"
    "number is reported on standard error (--strict: the first fails the file).\n";

const char* const FOOTER =
    "Without FILE, or with a FILE of -, standard input is read. A stream's text\n"
    "is written as it arrives with --charset NAME (after about a hundred\n"
    "characters, the module's right-to-left sample); with --charset auto only once\n"
    "the first 64 KiB for the guess arrived or the input ended. An empty document\n"
    "gives no text and is no failure. Input files are never written; -o and\n"
    "--output-dir files appear only once their text is complete. In JSON records\n"
    "a file name that is not valid UTF-8 is given exactly in fileBytes as well\n"
    "(see textread(1)).\n"
    "Exit status: 0 all files read, 1 some failed, 2 usage error.";

// Binds each option to a field of line by reference; parsing writes into them later, so line must
// live until app.parse has returned.
void DefineOptions(CLI::App& app, CommandLine& line) {
  app.set_help_flag("-h,--help", "print this help and exit");
  app.description(DESCRIPTION);
  app.footer(FOOTER);
  app.add_option("FILE", line.inputs, "documents to read; - or none for standard input")
      ->type_name("");
  app.add_option("--charset", line.charset,
                 "charset of documents without a byte-order mark, or auto to guess; "
                 "wins over the charset of --type")
      ->type_name("NAME")
      ->default_str("auto");
  // default_str only sets what --help shows. The value really used is the initializer in
  // CommandLine, and the two must agree.
  app.add_option("--fallback", line.fallback, "charset when nothing can be guessed")
      ->type_name("NAME")
      ->default_str("windows-1252");
  app.add_option("--type", line.type,
                 "file type by identifier or name (see --list-types), or 1377: UTF-8 "
                 "whose paragraphs end at CR, LF a line break within one")
      ->type_name("ID|NAME");
  // The check turns away other words while parsing, so SettingsFrom can take whatever is neither
  // events nor jsonl as text.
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
  // Kept in a variable so that --output-dir can exclude it: giving both is a parse error.
  auto* output = app.add_option("-o,--output", line.outputFile, "write to FILE")->type_name("FILE");
  app.add_option("--output-dir", line.outputDir,
                 "write one DIR/NAME.txt per input (created if missing)")
      ->type_name("DIR")
      ->excludes(output);
  app.add_option("-j,--jobs", line.jobs, "read up to N files in parallel (output in order)")
      ->type_name("N")
      ->check(CLI::Range(1u, 1024u))
      ->default_str("1");
  app.add_option("--module", line.modulePath,
                 "load the module from PATH (default: $TEXTREADER_MODULE when set, else "
                 "the module installed beside the library)")
      ->type_name("PATH");
  app.add_flag("--strict", line.strict,
               "fail a document at its first code that cannot be converted, naming its byte "
               "offset (exit 1)");
  app.add_flag("--list-charsets", line.listCharsets, "print the charset catalogue and exit");
  app.add_flag("--list-types", line.listTypes, "print the module's file types and exit");
  app.add_flag("-V,--version", line.version, "print the versions of textread and the module");
}

// Returns a charset or throws, never null. A refusal counts only when the lookup found nothing,
// and then gives its reason in place of the plain unknown-charset message. The option name serves
// the messages only.
const Charset* CharsetNamed(const std::string& name, const char* option) {
  const Charset* charset = FindCharsetByName(name);
  if (std::string_view refusal = RefusalFor(name); charset == nullptr && !refusal.empty()) {
    throw UsageError("charset '" + name + "' for " + option + ": " + std::string(refusal));
  }
  if (charset == nullptr) {
    throw UsageError("unknown charset '" + name + "' for " + option +
                     " (see --list-charsets)");
  }
  return charset;
}

// Tries text as a number first, then as a name. A number that is not accepted falls through to the
// name lookup, and throws if that finds nothing either.
std::optional<uint16_t> FileTypeNamed(const std::string& text, const Module& module) {
  if (text.empty()) return std::nullopt;
  auto isDigit = [](unsigned char c) { return c >= '0' && c <= '9'; };
  // At most five digits keeps stoul far from overflow, but 70000 still passes, hence the check
  // against 0xFFFF before the cast to 16 bits.
  if (std::all_of(text.begin(), text.end(), isDigit) && text.size() <= 5) {
    // Only the identifiers the module lists, and the one the host assigns.
    const unsigned long id = std::stoul(text);
    if (id <= 0xFFFF) {
      const auto type = static_cast<uint16_t>(id);
      if (type == FORCED_UTF8_TYPE || module.FindFileType(type) != nullptr) return type;
    }
  }
  const FileType* type = module.FindFileType(text);
  if (type == nullptr) throw UsageError("unknown file type '" + text + "' (see --list-types)");
  return type->id;
}

// Everything but the file type, which needs the module's names.
RunSettings SettingsFrom(const CommandLine& line) {
  RunSettings settings;
  if (line.charset != "auto") settings.charset = CharsetNamed(line.charset, "--charset");
  // Set even when --charset names one: ProcessDocument reads the fallback's name for every
  // document without checking for null.
  settings.fallback = CharsetNamed(line.fallback, "--fallback");
  settings.format = line.format == "events"  ? OutputFormat::Events
                    : line.format == "jsonl" ? OutputFormat::Jsonl
                                             : OutputFormat::Text;
  settings.detect = line.detect;
  settings.detectAsJson = line.json;
  settings.strict = line.strict;
  if (line.json && !line.detect) throw UsageError("--json goes with --detect");
  // The first read would use up the stream and leave nothing for a second. Ordinary paths may be
  // repeated.
  if (std::count(line.inputs.begin(), line.inputs.end(), STDIN_NAME) > 1) {
    throw UsageError("standard input (-) can be read only once");
  }
  return settings;
}

// The catalogue's table, then every further name glibc iconv and ICU
// accept. The first column is the identifier the module is told; the
// second the name to give --charset.
void ListCharsets() {
  // The rows below repeat these column widths; change them in all three calls.
  printf("%-10s  %-18s  %-15s  %-8s  %-17s  %s\n", "IDENTIFIER", "NAME", "KIND", "ENGINE",
         "CONVERTER", "DESCRIPTION");
  for (const Charset& charset : AllCharsets()) {
    // The order of the tests matters: the Utf16Units engine shows a dash without CanConvert being
    // asked, and a charset that cannot be decoded on this machine says so even when it has a
    // converter name.
    std::string converter = charset.engine == Engine::Utf16Units ? "-"
                            : !CanConvert(charset)               ? "(none here)"
                            : charset.converterName.empty()      ? "-"
                                                                 : std::string(charset.converterName);
    // printf needs text ending in a null byte, which the std::string copies provide; they last
    // until the call returns.
    printf("0x%08X  %-18s  %-15s  %-8s  %-17s  %s\n", charset.moduleId,
           std::string(charset.name).c_str(), std::string(KindName(charset.kind)).c_str(),
           std::string(EngineName(charset.engine)).c_str(), converter.c_str(),
           std::string(charset.description).c_str());
  }
  // Uses the lookup that --charset uses and skips names it does not find, so each name listed here
  // is one that option finds.
  ForEachEngineCharset([](const EngineCharset& listed) {
    const Charset* charset = FindCharsetByName(listed.name);
    if (charset == nullptr) return;
    printf("0x%08X  %-18s  %-15s  %-8s  %-17s  %s%s\n", charset->moduleId,
           std::string(listed.name).c_str(), std::string(KindName(charset->kind)).c_str(),
           std::string(EngineName(charset->engine)).c_str(), std::string(charset->converterName).c_str(),
           listed.aliases.empty() ? "" : "also ", std::string(listed.aliases).c_str());
  });
}

// A type whose charset identifier matches no known charset is shown as guessed.
void ListTypes(const Module& module) {
  printf("%-5s  %-34s  %s\n", "TYPE", "NAME", "CHARSET");
  for (const FileType& type : module.fileTypes()) {
    uint32_t charsetId = CharsetOfFileType(type.id);
    const Charset* charset = FindCharset(charsetId);
    std::string charsetName = charset ? std::string(charset->name) : "(guessed)";
    printf("%-5u  %-34s  %s\n", type.id, type.name.c_str(), charsetName.c_str());
  }
}

// Needs a loaded module, so Main calls it only after Load succeeded.
void PrintVersion(const Module& module) {
  printf("textread %s\n", TEXTREAD_VERSION);
  printf("module %s\n", module.path().c_str());
  printf("module build %s\n", module.BuildStamp().c_str());
  printf("module version %s\n", module.VersionMarker().c_str());
}

int UsageFailure(const UsageError& error) {
  fprintf(stderr, "textread: %s\nRun with --help for more information.\n", error.what());
  return EXIT_USAGE;
}

// Has the signature CLI11 wants for a failure message and gives parse errors the same form as
// UsageFailure.
std::string OptionFailureMessage(const CLI::App*, const CLI::Error& error) {
  return std::string("textread: ") + error.what() + "\nRun with --help for more information.\n";
}

// What --help, --version and the lists print must reach standard output:
// a write that failed on the way, or fails in the last flush, fails the
// command.
int FinishOutput(int status) {
  // Cleared so that an old errno is not reported. If an earlier print failed but this flush
  // succeeds, ferror still shows it; errno is then normally 0 and the message says only write
  // error.
  errno = 0;
  if (fflush(stdout) == 0 && ferror(stdout) == 0) return status;
  std::string reason = errno != 0 ? strerror(errno) : "write error";
  fprintf(stderr, "textread: standard output: %s\n", reason.c_str());
  return EXIT_SOME_FAILED;
}

// The steps run from what needs least to what needs most: the charset list needs no module, the
// versions and type list need one loaded, and only reading needs the library. Settings are checked
// before the module is loaded, so a mistyped charset is reported even where no module can be
// found.
int Main(int argc, char** argv) {
  CLI::App app{"", "textread"};
  CommandLine line;
  DefineOptions(app, line);
  app.failure_message(OptionFailureMessage);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    // CallForHelp derives from ParseError, so its handler has to come first. Help is printed here
    // rather than by app.exit so that FinishOutput can check the write.
    fputs(app.help().c_str(), stdout);
    return FinishOutput(EXIT_ALL_READ);
  } catch (const CLI::ParseError& error) {
    // app.exit prints the message and returns CLI11's own code; anything but 0 becomes EXIT_USAGE,
    // as the footer promises.
    return app.exit(error) == 0 ? EXIT_ALL_READ : EXIT_USAGE;
  }
  if (line.listCharsets) {
    ListCharsets();
    return FinishOutput(EXIT_ALL_READ);
  }
  if (line.inputs.empty()) line.inputs.push_back(STDIN_NAME);
  // With --version or --list-types nothing is read, so the charset and format options are not
  // checked.
  bool reads = !line.version && !line.listTypes;
  RunSettings settings;
  try {
    if (reads) settings = SettingsFrom(line);
  } catch (const UsageError& error) {
    return UsageFailure(error);
  }
  InstallFileTypeCharsets();
  // The module's default read buffer is 2 KiB: one system call per 2 KiB.
  texthost::SetOption(OPTION_READ_BUFFER_KB, READ_BUFFER_KB);
  // Serves the lists, the type names and --format events. Other documents are read through the
  // library, which is given the same path further down.
  Module module;
  // The library's choice: --module, else $TEXTREADER_MODULE, else the default.
  const std::string modulePath = ChosenModulePath(line.modulePath.c_str());
  if (!module.Load(modulePath)) {
    // The program's own version is still printed when the module cannot be loaded. The flush puts
    // it ahead of the error message, and its result is dropped because the command fails anyway.
    if (line.version) printf("textread %s\n", TEXTREAD_VERSION);
    FinishOutput(EXIT_SOME_FAILED);
    fprintf(stderr, "textread: %s\n", module.error().c_str());
    return EXIT_SOME_FAILED;
  }
  if (line.version) {
    PrintVersion(module);
    return FinishOutput(EXIT_ALL_READ);
  }
  if (line.listTypes) {
    ListTypes(module);
    return FinishOutput(EXIT_ALL_READ);
  }
  try {
    // Waits until now because type names come from the loaded module.
    settings.fileType = FileTypeNamed(line.type, module);
  } catch (const UsageError& error) {
    return UsageFailure(error);
  }
  // Empty when nothing is missing, otherwise the message to print. Asked only on the way to
  // reading, so the version and type list work without those entries.
  std::string missing = module.MissingReadingEntry();
  if (!missing.empty()) {
    fprintf(stderr, "textread: %s\n", missing.c_str());
    return EXIT_SOME_FAILED;
  }
  // There is no reader or library to ask yet, so the reason is fetched with a null argument.
  if (textread_library_open(modulePath.c_str(), &settings.library) != TEXTREAD_OK) {
    fprintf(stderr, "textread: %s\n", textread_last_error(nullptr));
    return EXIT_SOME_FAILED;
  }
  RunOutputs outputs{line.inputs, line.outputFile, line.outputDir, line.jobs};
  bool allRead = RunDocuments(outputs, settings, module);
  // Closed only after RunDocuments has returned, since documents are opened through this handle.
  textread_library_close(settings.library);
  return allRead ? EXIT_ALL_READ : EXIT_SOME_FAILED;
}

}  // namespace
}  // namespace textread

int main(int argc, char** argv) { return textread::Main(argc, argv); }
