// Delivery throughput of the text reader module beside what a host would
// build instead (ICU or glibc iconv and a line delivery over their units),
// the protocol floor and the memory-widen baseline, on the same generated
// documents, in one run.
//
//   textreader_bench [--corpus-mib=N] [--module=PATH] [--write-corpora=DIR]
//                    [--instructions] [--host-read-ahead] [Google Benchmark flags]
//
// After the benchmark's own output it prints a table with each figure of
// the module and its ratio to each peer, to the floor and to the baseline.
#include <benchmark/benchmark.h>
#include <regex.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "corpora.h"
#include "module_host.h"
#include "rivals.h"

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define TEXTREADER_BENCH_CALLGRIND 1
#endif

namespace bench {
namespace {

constexpr size_t MIB = 1024 * 1024;
constexpr size_t DEFAULT_CORPUS_MIB = 64;
// The size of the documents that show whether the cost grows linearly: the
// corpus read as documents of this size, one after the other, costs as
// much per byte as the whole corpus read as one when it does. Both read the
// same bytes from memory in the same order, so the caches treat them alike.
constexpr size_t LINEARITY_PROBE_BYTES = 1 * MIB;

constexpr uint32_t CHARSET_CP1252 = 0x14E40100;
constexpr uint32_t CHARSET_EBCDIC_037 = 0x40250100;

// The rules of the peers' line delivery: text, the Unicode decoders' own
// (a form feed is text); line-based, the 7-bit and code-page decoders' (a
// form feed is a page break); EBCDIC's, whose new line converts to U+0085.
constexpr LineRules UNICODE_LINES = {false, false};
constexpr LineRules BYTE_LINES = {false, true};
constexpr LineRules EBCDIC_LINES = {true, true};

struct BenchCase {
  const char* name;
  CorpusId corpus;
  uint32_t charset;   // what the host tells the module
  const char* iconvName;
  const char* icuName;
  LineRules rules;
  // The module delivers the same units as the peers (UTF-8, UTF-16 and
  // ASCII); the code pages deliver their own codes, of the same number.
  bool sameUnits;
  bool probeLinearity;
};

const BenchCase CASES[] = {
    {"ascii-lf/utf-8", CorpusId::EnglishLf, CHARSET_UTF8, "UTF-8", "UTF-8", UNICODE_LINES, true,
     true},
    {"ascii-crlf/utf-8", CorpusId::EnglishCrlf, CHARSET_UTF8, "UTF-8", "UTF-8", UNICODE_LINES,
     true, false},
    {"ascii-lf/7-bit", CorpusId::EnglishLf, CHARSET_7BIT, "ASCII", "US-ASCII", BYTE_LINES, true,
     false},
    {"ascii-lf/cp1252", CorpusId::EnglishLf, CHARSET_CP1252, "CP1252", "windows-1252",
     BYTE_LINES, true, false},
    {"russian/utf-8", CorpusId::RussianUtf8, CHARSET_UTF8, "UTF-8", "UTF-8", UNICODE_LINES, true,
     false},
    {"greek/utf-8", CorpusId::GreekUtf8, CHARSET_UTF8, "UTF-8", "UTF-8", UNICODE_LINES, true,
     false},
    {"hebrew/utf-8", CorpusId::HebrewUtf8, CHARSET_UTF8, "UTF-8", "UTF-8", UNICODE_LINES, true,
     false},
    {"arabic/utf-8", CorpusId::ArabicUtf8, CHARSET_UTF8, "UTF-8", "UTF-8", UNICODE_LINES, true,
     false},
    {"french/utf-8", CorpusId::FrenchUtf8, CHARSET_UTF8, "UTF-8", "UTF-8", UNICODE_LINES, true,
     false},
    {"german/utf-8", CorpusId::GermanUtf8, CHARSET_UTF8, "UTF-8", "UTF-8", UNICODE_LINES, true,
     false},
    {"vietnamese/utf-8", CorpusId::VietnameseUtf8, CHARSET_UTF8, "UTF-8", "UTF-8", UNICODE_LINES,
     true, false},
    {"japanese/utf-8", CorpusId::JapaneseUtf8, CHARSET_UTF8, "UTF-8", "UTF-8", UNICODE_LINES, true,
     true},
    {"japanese-crlf/utf-8", CorpusId::JapaneseUtf8Crlf, CHARSET_UTF8, "UTF-8", "UTF-8",
     UNICODE_LINES, true, false},
    {"japanese/shift-jis", CorpusId::JapaneseShiftJis, CHARSET_SHIFT_JIS, "SHIFT_JIS",
     "Shift_JIS", BYTE_LINES, false, true},
    {"japanese-crlf/shift-jis", CorpusId::JapaneseShiftJisCrlf, CHARSET_SHIFT_JIS, "SHIFT_JIS",
     "Shift_JIS", BYTE_LINES, false, false},
    {"ascii/utf-16le", CorpusId::EnglishUtf16Le, CHARSET_UTF16_LE, "UTF-16LE", "UTF-16LE",
     UNICODE_LINES, true, false},
    {"ascii/utf-16be", CorpusId::EnglishUtf16Be, CHARSET_UTF16_BE, "UTF-16BE", "UTF-16BE",
     UNICODE_LINES, true, false},
    {"japanese/utf-16le", CorpusId::JapaneseUtf16Le, CHARSET_UTF16_LE, "UTF-16LE", "UTF-16LE",
     UNICODE_LINES, true, false},
    {"japanese/utf-16be", CorpusId::JapaneseUtf16Be, CHARSET_UTF16_BE, "UTF-16BE", "UTF-16BE",
     UNICODE_LINES, true, false},
    {"ascii/ebcdic-037", CorpusId::EnglishEbcdic037, CHARSET_EBCDIC_037, "IBM037", "ibm-37",
     EBCDIC_LINES, false, false},
    {"100kb-lines/utf-8", CorpusId::EnglishLongLines, CHARSET_UTF8, "UTF-8", "UTF-8",
     UNICODE_LINES, true, false},
};

struct Settings {
  size_t corpusBytes = DEFAULT_CORPUS_MIB * MIB;
  std::string modulePath = TEXTREADER_BENCH_MODULE_PATH;
  std::string corporaDirectory;
  bool countInstructions = false;
  std::string instructionCases;  // a regular expression; empty: every case
  HostReading hostReading = HostReading::Plain;
};

Settings& TheSettings() {
  static Settings settings;
  return settings;
}

const Bytes& Corpus(CorpusId id) {
  static std::map<CorpusId, std::unique_ptr<Bytes>> cache;
  std::unique_ptr<Bytes>& entry = cache[id];
  if (!entry) entry = std::make_unique<Bytes>(MakeCorpus(id, TheSettings().corpusBytes));
  return *entry;
}

const LoadedModule& Module() {
  static LoadedModule module;
  static bool loaded = false;
  if (!loaded) {
    std::string error;
    if (!LoadModule(TheSettings().modulePath.c_str(), &module, &error)) {
      fprintf(stderr, "cannot load the module: %s\n", error.c_str());
      exit(2);
    }
    loaded = true;
  }
  return module;
}

// Delivers the corpus as documents of documentBytes each, one after the
// other (0: the whole corpus as one document).
void RunModule(benchmark::State& state, const BenchCase& benchCase, HostPacing pacing,
               uint32_t bufferKiB, size_t documentBytes) {
  const Bytes& corpus = Corpus(benchCase.corpus);
  const size_t size = corpus.size();
  const size_t step = documentBytes != 0 && documentBytes < size ? documentBytes : size;
  const LoadedModule& module = Module();
  uint64_t codes = 0;
  uint64_t readCalls = 0;
  for (auto _ : state) {
    codes = readCalls = 0;
    for (size_t offset = 0; offset < size; offset += step) {
      DeliveryTally tally;
      const size_t length = size - offset < step ? size - offset : step;
      if (!DeliverDocument(module, corpus.data() + offset, length, benchCase.charset, bufferKiB,
                           pacing, &tally, TheSettings().hostReading)) {
        state.SkipWithError("the module refused the document");
        return;
      }
      benchmark::DoNotOptimize(tally.codeSum.Value());
      codes += tally.codes;
      readCalls += tally.readCalls;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
  state.counters["codes"] = static_cast<double>(codes);
  state.counters["calls"] = static_cast<double>(readCalls);
}

const char* PeerName(Peer peer) { return peer == Peer::Icu ? "ICU" : "iconv"; }

void DeliverCaseWithPeer(Peer peer, const BenchCase& benchCase, DeliveryTally* tally) {
  const Bytes& corpus = Corpus(benchCase.corpus);
  DeliverWithPeer(peer, peer == Peer::Icu ? benchCase.icuName : benchCase.iconvName,
                  corpus.data(), corpus.size(), benchCase.rules, tally);
}

// Whether the peer's line delivery made the module's calls: the same number
// of units (and the same units where both deliver Unicode), of paragraph
// breaks and of specials. Checked once per case and peer, untimed; a
// mismatch is reported in error.
bool PeerMatchesModule(Peer peer, const BenchCase& benchCase, std::string* error) {
  static std::map<std::pair<const BenchCase*, Peer>, std::string> checked;
  const auto key = std::make_pair(&benchCase, peer);
  auto found = checked.find(key);
  if (found == checked.end()) {
    const Bytes& corpus = Corpus(benchCase.corpus);
    DeliveryTally module;
    DeliveryTally peerTally;
    std::string mismatch;
    if (!DeliverDocument(Module(), corpus.data(), corpus.size(), benchCase.charset, 64,
                         HostPacing::StopAtEnd, &module)) {
      mismatch = "the module refused the document";
    } else {
      DeliverCaseWithPeer(peer, benchCase, &peerTally);
      char text[256];
      snprintf(text, sizeof text,
               "%s + lines delivered %llu units, %llu paragraph breaks, %llu specials; the "
               "module %llu, %llu, %llu",
               PeerName(peer), static_cast<unsigned long long>(peerTally.codes),
               static_cast<unsigned long long>(peerTally.paragraphs),
               static_cast<unsigned long long>(peerTally.specials),
               static_cast<unsigned long long>(module.codes),
               static_cast<unsigned long long>(module.paragraphs),
               static_cast<unsigned long long>(module.specials));
      if (peerTally.codes != module.codes || peerTally.paragraphs != module.paragraphs ||
          peerTally.specials != module.specials) {
        mismatch = text;
      } else if (benchCase.sameUnits &&
                 peerTally.codeSum.Value() != module.codeSum.Value()) {
        mismatch = std::string(PeerName(peer)) + " + lines delivered other units than the module";
      }
    }
    found = checked.emplace(key, mismatch).first;
  }
  *error = found->second;
  return error->empty();
}

void RunPeer(benchmark::State& state, const BenchCase& benchCase, Peer peer) {
  std::string mismatch;
  if (!PeerMatchesModule(peer, benchCase, &mismatch)) {
    state.SkipWithError(mismatch.c_str());
    return;
  }
  for (auto _ : state) {
    DeliveryTally tally;
    DeliverCaseWithPeer(peer, benchCase, &tally);
    benchmark::DoNotOptimize(tally.codeSum.Value());
  }
  state.SetBytesProcessed(
      static_cast<int64_t>(state.iterations() * Corpus(benchCase.corpus).size()));
}

// The module's calls for the case, recorded for the floor; only the last
// case's recording is kept, since one can take twice the corpus's size.
const Recording* FloorRecording(const BenchCase& benchCase) {
  static const BenchCase* recorded = nullptr;
  static Recording recording;
  if (recorded != &benchCase) {
    recorded = nullptr;
    const Bytes& corpus = Corpus(benchCase.corpus);
    if (!RecordDocument(Module(), corpus.data(), corpus.size(), benchCase.charset, 64,
                        &recording)) {
      return nullptr;
    }
    recorded = &benchCase;
  }
  return &recording;
}

// The protocol floor: the module's calls made again from the recording,
// pointers into the units it delivered, with no decoding at all.
void RunFloor(benchmark::State& state, const BenchCase& benchCase) {
  const Recording* recording = FloorRecording(benchCase);
  if (recording == nullptr) {
    state.SkipWithError("the module refused the document");
    return;
  }
  for (auto _ : state) {
    DeliveryTally tally;
    ReplayRecording(*recording, &tally);
    benchmark::DoNotOptimize(tally.codeSum.Value());
  }
  state.SetBytesProcessed(
      static_cast<int64_t>(state.iterations() * Corpus(benchCase.corpus).size()));
}

void RunBaseline(benchmark::State& state, const BenchCase& benchCase) {
  const Bytes& corpus = Corpus(benchCase.corpus);
  for (auto _ : state) {
    benchmark::DoNotOptimize(WidenBaseline(corpus.data(), corpus.size()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus.size()));
}

struct ModuleVariant {
  const char* name;
  HostPacing pacing;
  uint32_t bufferKiB;  // 0: the module's default of 2 KiB
};

const ModuleVariant VARIANTS[] = {
    {"no-stops/2k", HostPacing::StopAtEnd, 0},
    {"no-stops/64k", HostPacing::StopAtEnd, 64},
    {"stop-every-break/2k", HostPacing::StopAtEveryBreak, 0},
    {"stop-every-break/64k", HostPacing::StopAtEveryBreak, 64},
};

std::string Join(std::initializer_list<std::string> parts) {
  std::string joined;
  for (const std::string& part : parts) joined += (joined.empty() ? "" : "/") + part;
  return joined;
}

// The figures beside the module's, each a benchmark of its own.
const char* const REFERENCES[] = {"icu-lines", "iconv-lines", "floor", "baseline"};

void RegisterAll() {
  for (const BenchCase& benchCase : CASES) {
    const BenchCase* c = &benchCase;
    benchmark::RegisterBenchmark(Join({"icu-lines", c->name}).c_str(),
                                 [c](benchmark::State& s) { RunPeer(s, *c, Peer::Icu); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(Join({"iconv-lines", c->name}).c_str(),
                                 [c](benchmark::State& s) { RunPeer(s, *c, Peer::Iconv); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(Join({"floor", c->name}).c_str(),
                                 [c](benchmark::State& s) { RunFloor(s, *c); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(Join({"baseline", c->name}).c_str(),
                                 [c](benchmark::State& s) { RunBaseline(s, *c); })
        ->Unit(benchmark::kMillisecond);
    for (const ModuleVariant& variant : VARIANTS) {
      const ModuleVariant* v = &variant;
      benchmark::RegisterBenchmark(Join({"module", c->name, v->name}).c_str(),
                                   [c, v](benchmark::State& s) {
                                     RunModule(s, *c, v->pacing, v->bufferKiB, 0);
                                   })
          ->Unit(benchmark::kMillisecond);
    }
    if (c->probeLinearity) {
      benchmark::RegisterBenchmark(Join({"module-1mib", c->name, "no-stops/2k"}).c_str(),
                                   [c](benchmark::State& s) {
                                     RunModule(s, *c, HostPacing::StopAtEnd, 0,
                                               LINEARITY_PROBE_BYTES);
                                   })
          ->Unit(benchmark::kMillisecond);
    }
  }
}

// Keeps each benchmark's throughput (the median when repetitions were asked
// for) for the table.
class TableReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool aggregate = run.run_type == Run::RT_Aggregate;
      if (aggregate && run.aggregate_name != "median") continue;
      auto found = run.counters.find("bytes_per_second");
      if (found == run.counters.end()) continue;
      const std::string name = run.run_name.str();
      if (aggregate || medians_.count(name) == 0) rates_[name] = found->second.value;
      if (aggregate) medians_[name] = true;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintTable() const {
    printf("\n| corpus / decoder | figure | MB/s | × ICU + lines | × iconv + lines | × floor | "
           "× baseline |\n");
    printf("|---|---|---:|---:|---:|---:|---:|\n");
    for (const BenchCase& c : CASES) {
      if (!AnyRan(c)) continue;  // left out by --benchmark_filter
      const double icu = Rate(Join({"icu-lines", c.name}));
      const double iconv = Rate(Join({"iconv-lines", c.name}));
      const double floor = Rate(Join({"floor", c.name}));
      const double baseline = Rate(Join({"baseline", c.name}));
      printf("| %s | ICU + lines · iconv + lines · floor · baseline | %s · %s · %s · %s "
             "| | | | |\n",
             c.name, MegaBytes(icu).c_str(), MegaBytes(iconv).c_str(), MegaBytes(floor).c_str(),
             MegaBytes(baseline).c_str());
      for (const ModuleVariant& v : VARIANTS) {
        const std::string name = Join({"module", c.name, v.name});
        if (rates_.count(name) == 0) continue;  // left out by --benchmark_filter
        const double module = Rate(name);
        printf("| %s | %s | %.0f | %s | %s | %s | %s |\n", c.name, v.name, module / 1e6,
               Ratio(module, icu).c_str(), Ratio(module, iconv).c_str(),
               Ratio(module, floor).c_str(), Ratio(module, baseline).c_str());
      }
    }
    bool headed = false;
    for (const BenchCase& c : CASES) {
      const std::string probe = Join({"module-1mib", c.name, "no-stops/2k"});
      if (!c.probeLinearity || rates_.count(probe) == 0) continue;
      if (!headed) {
        printf("\nCost per byte, documents of 1 MiB against one of %zu MiB, the same bytes "
               "(no stops, 2 KiB buffer):\n\n",
               TheSettings().corpusBytes / MIB);
        printf("| corpus / decoder | MB/s in 1 MiB documents | MB/s in one | one / 1 MiB cost |\n");
        printf("|---|---:|---:|---:|\n");
        headed = true;
      }
      const double small = Rate(probe);
      const double full = Rate(Join({"module", c.name, "no-stops/2k"}));
      printf("| %s | %.0f | %.0f | %s |\n", c.name, small / 1e6, full / 1e6,
             Ratio(small, full).c_str());
    }
  }

 private:
  bool AnyRan(const BenchCase& c) const {
    for (const char* reference : REFERENCES) {
      if (rates_.count(Join({reference, c.name})) != 0) return true;
    }
    for (const ModuleVariant& v : VARIANTS) {
      if (rates_.count(Join({"module", c.name, v.name})) != 0) return true;
    }
    return false;
  }
  double Rate(const std::string& name) const {
    auto found = rates_.find(name);
    return found == rates_.end() ? 0.0 : found->second;
  }
  // A rate in MB/s, or a dash for a figure that was not measured.
  static std::string MegaBytes(double rate) {
    if (rate <= 0) return "–";
    char text[32];
    snprintf(text, sizeof text, "%.0f", rate / 1e6);
    return text;
  }
  static std::string Ratio(double value, double reference) {
    if (value <= 0 || reference <= 0) return "–";
    char text[32];
    snprintf(text, sizeof text, "%.2f", value / reference);
    return text;
  }

  std::map<std::string, double> rates_;
  std::map<std::string, bool> medians_;
};

bool WriteCorpora(const std::string& directory) {
  std::map<CorpusId, bool> written;
  for (const BenchCase& c : CASES) {
    if (written[c.corpus]) continue;  // several cases read the same corpus
    written[c.corpus] = true;
    const std::string path = directory + "/" + CorpusFileName(c.corpus);
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr) {
      fprintf(stderr, "cannot write %s: %s\n", path.c_str(), strerror(errno));
      return false;
    }
    const Bytes& corpus = Corpus(c.corpus);
    const bool written = fwrite(corpus.data(), 1, corpus.size(), file) == corpus.size();
    if (fclose(file) != 0 || !written) {
      fprintf(stderr, "cannot write %s\n", path.c_str());
      return false;
    }
  }
  return true;
}

#ifdef TEXTREADER_BENCH_CALLGRIND
// Runs figure once to warm it up, then again from zeroed callgrind counters
// to a dump named after it, and prints its name, bytes and lines.
template <typename Figure>
void CountFigure(const std::string& name, size_t bytes, uint64_t lines, Figure figure) {
  figure();
  CALLGRIND_ZERO_STATS;
  figure();
  CALLGRIND_DUMP_STATS_AT(name.c_str());
  printf("%s %zu %llu\n", name.c_str(), bytes, static_cast<unsigned long long>(lines));
}
#endif

// Every figure but the baseline once for each case, for callgrind (see
// bench/count_instructions.sh); outside valgrind only the names, bytes and
// lines come out.
int CountInstructions() {
#ifndef TEXTREADER_BENCH_CALLGRIND
  fprintf(stderr, "--instructions needs a build with valgrind's callgrind.h\n");
  return 2;
#else
  regex_t pattern;
  const std::string& cases = TheSettings().instructionCases;
  if (!cases.empty() && regcomp(&pattern, cases.c_str(), REG_EXTENDED | REG_NOSUB) != 0) {
    fprintf(stderr, "--instructions wants a regular expression, not '%s'\n", cases.c_str());
    return 2;
  }
  printf("figure bytes lines\n");
  for (const BenchCase& c : CASES) {
    if (!cases.empty() && regexec(&pattern, c.name, 0, nullptr, 0) != 0) continue;
    const Bytes& corpus = Corpus(c.corpus);
    DeliveryTally lines;
    if (!DeliverDocument(Module(), corpus.data(), corpus.size(), c.charset, 64,
                         HostPacing::StopAtEnd, &lines)) {
      fprintf(stderr, "the module refused %s\n", c.name);
      return 1;
    }
    const auto count = [&](const std::string& name, auto figure) {
      CountFigure(name, corpus.size(), lines.paragraphs, figure);
    };
    for (const ModuleVariant& v : VARIANTS) {
      count(Join({"module", c.name, v.name}), [&] {
        DeliveryTally tally;
        DeliverDocument(Module(), corpus.data(), corpus.size(), c.charset, v.bufferKiB,
                        v.pacing, &tally);
      });
    }
    for (const Peer peer : {Peer::Icu, Peer::Iconv}) {
      count(Join({peer == Peer::Icu ? "icu-lines" : "iconv-lines", c.name}), [&] {
        DeliveryTally tally;
        DeliverCaseWithPeer(peer, c, &tally);
      });
    }
    const Recording* recording = FloorRecording(c);
    count(Join({"floor", c.name}), [&] {
      DeliveryTally tally;
      ReplayRecording(*recording, &tally);
    });
  }
  if (!cases.empty()) regfree(&pattern);
  return 0;
#endif
}

const char USAGE[] =
    "usage: textreader_bench [--corpus-mib=N] [--module=PATH] [--write-corpora=DIR]\n"
    "                        [--instructions[=RE]] [--host-read-ahead]\n"
    "                        [Google Benchmark flags, see --help]\n"
    "  --corpus-mib=N       size of each generated document in MiB (default 64;\n"
    "                       also TEXTREADER_BENCH_MIB)\n"
    "  --module=PATH        the libtextreader.so to load (default: the one built\n"
    "                       beside this program)\n"
    "  --write-corpora=DIR  write the documents to DIR and exit\n"
    "  --instructions[=RE]  run each figure of each case (or of the cases whose\n"
    "                       name RE matches) once, for callgrind to count its\n"
    "                       instructions, and exit; see count_instructions.sh\n"
    "  --host-read-ahead    the module's in-memory host file prefetches the block\n"
    "                       after each read it serves (the peers read the corpus\n"
    "                       in place either way)\n";

// Takes this program's own flags out of argv, leaving Google Benchmark's.
bool ParseOwnFlags(int* argc, char** argv) {
  Settings& settings = TheSettings();
  if (const char* mib = getenv("TEXTREADER_BENCH_MIB")) {
    settings.corpusBytes = strtoull(mib, nullptr, 10) * MIB;
  }
  int kept = 1;
  for (int i = 1; i < *argc; ++i) {
    const char* arg = argv[i];
    if (strncmp(arg, "--corpus-mib=", 13) == 0) {
      char* end = nullptr;
      const unsigned long long mib = strtoull(arg + 13, &end, 10);
      if (*end != '\0' || mib == 0) {
        fprintf(stderr, "--corpus-mib wants a whole number of MiB, not '%s'\n", arg + 13);
        return false;
      }
      settings.corpusBytes = mib * MIB;
    } else if (strncmp(arg, "--module=", 9) == 0) {
      settings.modulePath = arg + 9;
    } else if (strncmp(arg, "--write-corpora=", 16) == 0) {
      settings.corporaDirectory = arg + 16;
    } else if (strcmp(arg, "--host-read-ahead") == 0) {
      settings.hostReading = HostReading::ReadAhead;
    } else if (strcmp(arg, "--instructions") == 0) {
      settings.countInstructions = true;
    } else if (strncmp(arg, "--instructions=", 15) == 0) {
      settings.countInstructions = true;
      settings.instructionCases = arg + 15;
    } else {
      if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) fputs(USAGE, stdout);
      argv[kept++] = argv[i];
    }
  }
  *argc = kept;
  if (settings.corpusBytes == 0) {
    fprintf(stderr, "TEXTREADER_BENCH_MIB wants a whole number of MiB\n");
    return false;
  }
  return true;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  if (!bench::ParseOwnFlags(&argc, argv)) return 2;
  if (!bench::TheSettings().corporaDirectory.empty()) {
    return bench::WriteCorpora(bench::TheSettings().corporaDirectory) ? 0 : 1;
  }
  if (bench::TheSettings().countInstructions) return bench::CountInstructions();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  bench::RegisterAll();
  bench::TableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintTable();
  benchmark::Shutdown();
  return 0;
}
