// tonalign-report: where and why a recording differs from its reference.
// Takes tonalign's own arguments, so that inserting "-report" into a failing
// command line explains it, and exits as tonalign would (0 pass, 1 fail);
// 2 for its own trouble: a usage error, a manifest it cannot read or a row
// it cannot run, an output it cannot write or that would overwrite an input.
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "analysis/analysis.h"
#include "batch/manifest.h"
#include "common/atomic_file.h"
#include "common/escape.h"
#include "common/exit_status.h"
#include "common/same_file.h"
#include "writers/outputs.h"

namespace {

using tonalign::report::Case;
using tonalign::tools::kExitError;

constexpr const char* kUsage =
    "Usage: tonalign-report [options] RefFile InFile ErrorLimit Gain Tolerance SkipSamples "
    "[VerboseLevel]\n"
    "       tonalign-report [options] --manifest FILE.csv [-j N]\n"
    "Explains a tonalign comparison: the verdict and its cause, the events (runs of\n"
    "differing samples) with their likely cause, the measured gain and frequency\n"
    "offset, and the lowest Tolerance that would pass. The arguments are tonalign's\n"
    "(a VerboseLevel is accepted and ignored); exits 0 where tonalign passes, 1\n"
    "where it fails, 2 on a usage error, a manifest that cannot be read or holds a\n"
    "bad row, a file that allows no verdict (an audio file it cannot decode, two\n"
    "sample rates), or an output that cannot be written. The files may be\n"
    "headerless 16-bit PCM, as tonalign reads them, or audio files (WAV, FLAC,\n"
    "AIFF, CAF, ...), told apart by their content.\n"
    "\n"
    "  --html FILE      a self-contained HTML page with plots (- for standard output)\n"
    "  --json FILE      the report as JSON (schema version 2)\n"
    "  --junit FILE     JUnit XML, as Jenkins and GitLab read it\n"
    "  --rate HZ        show times as well as sample positions (an audio file's\n"
    "                   header gives its rate)\n"
    "  --channel N      compare channel N of each file (default: every channel of\n"
    "                   the recording against the reference's channel of the same\n"
    "                   number, or its only one)\n"
    "  --ref-channel N  the reference's channel, where it differs\n"
    "  --reference-start N  compare the reference from its sample N + 1 on, as\n"
    "                   if its first N samples were cut (no file is changed)\n"
    "  --trim-end N     leave out the recording's last N samples\n"
    "  --max-offset-ppm PPM  fail a recording whose tone is further off the\n"
    "                   reference's frequency\n"
    "  --max-level-db DB  fail a recording whose level is further off the\n"
    "                   reference's at the stated Gain\n"
    "  --events N       events described in detail (default 20, at most 1000)\n"
    "  --gap N          agreeing samples that separate two events (default: one\n"
    "                   period of the tone, measured)\n"
    "  --name TEXT      the test case name (default: the input's path)\n"
    "  --manifest FILE  many comparisons, one CSV row each: name, reference,\n"
    "                   recording, ErrorLimit, Gain, Tolerance, SkipSamples\n"
    "                   (- for standard input; relative paths are relative to\n"
    "                   the manifest's folder)\n"
    "  -j N             comparisons run at a time with --manifest (default 1)\n"
    "  --quiet          no summary on standard output\n"
    "  -h, --help       print this text\n"
    "  --version        print the version\n"
    "  --               end of the options (for paths that begin with -)\n"
    "\n"
    "Options come before the arguments, which may then be negative numbers\n"
    "(1 -6 -40 480). Each file is written under a temporary name and renamed into\n"
    "place when complete; at most one output may go to standard output, and no\n"
    "output may name an input.\n";

[[noreturn]] void Die(const std::string& message) {
  std::fprintf(stderr, "tonalign-report: %s\n", message.c_str());
  std::exit(kExitError);
}

[[noreturn]] void UsageError(const std::string& message) {
  Die(message + "\n(tonalign-report --help lists the options)");
}

long long WholeNumber(const char* option, const char* text, long long least, long long most) {
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0 || value < least || value > most) {
    UsageError(std::string("bad value for ") + option + ": '" + text + "' (a whole number from " +
               std::to_string(least) + " to " + std::to_string(most) + ")");
  }
  return value;
}

// A bound: a finite number above 0.
double PositiveNumber(const char* option, const char* text) {
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  if (end == text || *end != '\0' || !(value > 0) || !std::isfinite(value)) {
    UsageError(std::string("bad value for ") + option + ": '" + text + "' (a number above 0)");
  }
  return value;
}

struct CommandLine {
  std::string html, json, junit, name, manifest;
  tonalign::report::OutputOptions output;
  long long jobs = 1;
  bool quiet = false;
  tonalign::report::Options analysis;
  std::vector<char*> positional;
};

enum OptionId {
  kHtml = 256,
  kJson,
  kJunit,
  kRate,
  kEvents,
  kGap,
  kName,
  kManifest,
  kQuiet,
  kVersion,
  kChannel,
  kRefChannel,
  kReferenceStart,
  kTrimEnd,
  kMaxOffsetPpm,
  kMaxLevelDb
};

// Every option, once: the parser and its messages come from this table.
const option kOptions[] = {
    {"html", required_argument, nullptr, kHtml},
    {"json", required_argument, nullptr, kJson},
    {"junit", required_argument, nullptr, kJunit},
    {"rate", required_argument, nullptr, kRate},
    {"events", required_argument, nullptr, kEvents},
    {"gap", required_argument, nullptr, kGap},
    {"name", required_argument, nullptr, kName},
    {"manifest", required_argument, nullptr, kManifest},
    {"channel", required_argument, nullptr, kChannel},
    {"ref-channel", required_argument, nullptr, kRefChannel},
    {"reference-start", required_argument, nullptr, kReferenceStart},
    {"trim-end", required_argument, nullptr, kTrimEnd},
    {"max-offset-ppm", required_argument, nullptr, kMaxOffsetPpm},
    {"max-level-db", required_argument, nullptr, kMaxLevelDb},
    {"quiet", no_argument, nullptr, kQuiet},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

void ApplyOption(CommandLine& c, int id, const char* value) {
  switch (id) {
    case 'h':
      std::fputs(kUsage, stdout);
      std::exit(std::fflush(stdout) == 0 ? 0 : kExitError);
    case kVersion:
      std::printf("tonalign-report %s\n", TONALIGN_VERSION);
      std::exit(std::fflush(stdout) == 0 ? 0 : kExitError);
    case kQuiet:
      c.quiet = true;
      break;
    case kHtml:
      c.html = value;
      break;
    case kJson:
      c.json = value;
      break;
    case kJunit:
      c.junit = value;
      break;
    case kName:
      c.name = value;
      break;
    case kManifest:
      c.manifest = value;
      break;
    case kEvents:
      c.analysis.DetailedEvents =
          WholeNumber("--events", value, 0, tonalign::report::kMostDetailedEvents);
      break;
    case kGap:
      c.analysis.Gap = WholeNumber("--gap", value, 1, 1LL << 40);
      break;
    case 'j':
      c.jobs = WholeNumber("-j", value, 1, 256);
      break;
    case kChannel:
      c.analysis.Channel = static_cast<int>(WholeNumber("--channel", value, 1, 1024));
      break;
    case kRefChannel:
      c.analysis.ReferenceChannel = static_cast<int>(WholeNumber("--ref-channel", value, 1, 1024));
      break;
    case kReferenceStart:
      c.analysis.ReferenceStart = WholeNumber("--reference-start", value, 0, 1LL << 62);
      break;
    case kTrimEnd:
      c.analysis.InputTrimEnd = WholeNumber("--trim-end", value, 0, tonalign::report::kMostTrimEnd);
      break;
    case kMaxOffsetPpm:
      c.analysis.Bounds.MaxOffsetPpm = PositiveNumber("--max-offset-ppm", value);
      break;
    case kMaxLevelDb:
      c.analysis.Bounds.MaxLevelDb = PositiveNumber("--max-level-db", value);
      break;
    case kRate: {
      char* end = nullptr;
      c.output.Rate = std::strtod(value, &end);
      c.analysis.Rate = c.output.Rate;
      if (end == value || *end != '\0' || !(c.output.Rate > 0) || !(c.output.Rate < 1e12)) {
        UsageError(std::string("bad value for --rate: '") + value + "'");
      }
      break;
    }
  }
}

CommandLine ParseCommandLine(int argc, char** argv) {
  CommandLine c;
  opterr = 0;
  // "+": the first argument that is not an option ends them, so that the
  // negative numbers among tonalign's arguments stay arguments.
  for (int id; (id = getopt_long(argc, argv, "+:hj:", kOptions, nullptr)) != -1;) {
    const std::string given = argv[optind - 1];
    if (id == '?') {
      UsageError("unknown option '" +
                 (optopt != 0 ? "-" + std::string(1, static_cast<char>(optopt)) : given) + "'");
    }
    if (id == ':') UsageError("option '" + given + "' needs a value");
    ApplyOption(c, id, optarg);
  }
  for (int i = optind; i < argc; ++i) c.positional.push_back(argv[i]);
  if (!c.manifest.empty() && !c.positional.empty()) {
    UsageError("give either --manifest or the arguments of one comparison, not both");
  }
  if (c.manifest.empty() && c.positional.size() != 6 && c.positional.size() != 7) {
    UsageError(
        "give tonalign's six arguments: RefFile InFile ErrorLimit Gain Tolerance SkipSamples");
  }
  const int toStdout = (c.html == "-") + (c.json == "-") + (c.junit == "-");
  if (toStdout > 1) UsageError("only one of --html, --json and --junit can be - (standard output)");
  return c;
}

// No output may be an input, nor two outputs one file.
void RefuseOutputOverInput(const CommandLine& c, const std::vector<std::string>& inputs) {
  const std::vector<std::pair<const char*, std::string>> outputs = {
      {"--html", c.html}, {"--json", c.json}, {"--junit", c.junit}};
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const auto& [option, path] = outputs[i];
    if (path.empty() || path == "-") continue;
    for (const std::string& input : inputs) {
      if (tonalign::tools::SameFile(path, input)) {
        Die(std::string(option) + " '" + tonalign::tools::DisplayText(path) +
            "' names an input ('" + tonalign::tools::DisplayText(input) +
            "'): refusing to overwrite it");
      }
    }
    for (std::size_t k = i + 1; k < outputs.size(); ++k) {
      const std::string& other = outputs[k].second;
      if (other.empty() || other == "-") continue;
      if (path == other || tonalign::tools::SameOutput(path, other)) {
        Die(std::string(option) + " and " + outputs[k].first + " name the same file");
      }
    }
  }
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The rows' files of a manifest that can be read twice, checked before any work.
void RefuseOutputOverManifestInputs(const CommandLine& c) {
  std::FILE* f = std::fopen(c.manifest.c_str(), "rb");
  if (f == nullptr) return;  // reported by the real pass
  tonalign::report::ManifestReader reader(f, tonalign::report::ManifestFolder(c.manifest));
  while (const auto row = reader.Next()) {
    if (!row->Problem) RefuseOutputOverInput(c, {row->Reference, row->Recording});
  }
  std::fclose(f);
}

class Run {
 public:
  explicit Run(const CommandLine& c) : c_(c) {}

  int Single();
  int Manifest();

 private:
  void OpenOutputs(const std::string& title, bool array);
  void AbandonOutputs();
  void Emit(const Case& one);
  int Finish(int status);
  std::vector<Case> RunRow(const tonalign::report::ManifestRow& row) const;

  const CommandLine& c_;
  bool summary_ = false;
  tonalign::tools::AtomicFile htmlFile_, jsonFile_, junitFile_;
  std::optional<tonalign::report::HtmlWriter> html_;
  std::optional<tonalign::report::JsonWriter> json_;
  std::optional<tonalign::report::JunitWriter> junit_;
  std::int64_t emitted_ = 0, passed_ = 0, failed_ = 0, errors_ = 0;
};

void Run::OpenOutputs(const std::string& title, bool array) {
  summary_ = !c_.quiet && c_.html != "-" && c_.json != "-" && c_.junit != "-";
  std::string error;
  const bool opened = (c_.html.empty() || htmlFile_.Open(c_.html, error)) &&
                      (c_.json.empty() || jsonFile_.Open(c_.json, error)) &&
                      (c_.junit.empty() || junitFile_.Open(c_.junit, error));
  if (!opened) {
    // exit() would leave the temporary files of those already open.
    AbandonOutputs();
    Die(error);
  }
  if (!c_.html.empty()) html_.emplace(htmlFile_.Stream(), title, c_.output);
  if (!c_.json.empty()) json_.emplace(jsonFile_.Stream(), array, c_.output);
  if (!c_.junit.empty()) junit_.emplace(junitFile_.Stream());
}

void Run::AbandonOutputs() {
  htmlFile_.Abandon();
  jsonFile_.Abandon();
  junitFile_.Abandon();
}

void Run::Emit(const Case& one) {
  // A file the report cannot use is an error: said where errors go, whatever
  // the summary repeats.
  if (one.Problem) {
    const std::string where =
        one.Line > 0 ? "manifest line " + std::to_string(one.Line) + ": " : "";
    std::fprintf(stderr, "tonalign-report: %s%s\n", where.c_str(),
                 tonalign::tools::DisplayText(*one.Problem).c_str());
  }
  if (summary_) {
    if (emitted_ > 0) std::fputs("\n", stdout);
    tonalign::report::WriteSummary(stdout, one, c_.output);
  }
  if (html_) html_->Add(one);
  if (json_) json_->Add(one);
  if (junit_) junit_->Add(one);
  ++emitted_;
  const int status = tonalign::report::CaseStatus(one);
  if (tonalign::report::CaseIsError(one)) {
    ++errors_;
  } else if (status == 0) {
    ++passed_;
  } else {
    ++failed_;
  }
}

// Completes every output; a file or summary that could not be written
// makes the run's status 2, whatever the verdict.
int Run::Finish(int status) {
  std::string error;
  bool ok = true;
  if (html_) html_->Finish();
  if (json_) json_->Finish();
  if (junit_ && !junit_->Finish()) {
    ok = false;
    std::fprintf(stderr, "tonalign-report: cannot write the JUnit cases to a temporary file\n");
    junitFile_.Abandon();
  }
  for (tonalign::tools::AtomicFile* f : {&htmlFile_, &jsonFile_, &junitFile_}) {
    if (f->Stream() != nullptr && !f->Commit(error)) {
      ok = false;
      std::fprintf(stderr, "tonalign-report: %s\n", tonalign::tools::DisplayText(error).c_str());
    }
  }
  if (summary_ && (std::fflush(stdout) != 0 || std::ferror(stdout) != 0)) {
    ok = false;
    std::fprintf(stderr, "tonalign-report: cannot write the summary to standard output: %s\n",
                 std::strerror(errno));
  }
  return ok ? status : kExitError;
}

// The cases of one comparison: one per channel compared, each named after
// its channel where the recording has several; or one that could not run.
std::vector<Case> CasesOf(const std::string& name, std::int64_t line,
                          tonalign::report::Comparison comparison) {
  std::vector<Case> cases;
  if (comparison.Problem) {
    Case one;
    one.Name = name;
    one.Line = line;
    one.Problem = comparison.Problem;
    one.Result.RefFile = comparison.RefFile;
    one.Result.InFile = comparison.InFile;
    cases.push_back(std::move(one));
    return cases;
  }
  for (tonalign::report::Report& r : comparison.Channels) {
    Case one;
    one.Line = line;
    one.Name = name;
    if (r.Input.Format.Channels > 1) {
      const std::string channel = "channel " + std::to_string(r.Input.Channel);
      one.Name = name.empty() ? r.InFile + " (" + channel + ")" : name + " (" + channel + ")";
    }
    one.Result = std::move(r);
    cases.push_back(std::move(one));
  }
  return cases;
}

int CasesStatus(const std::vector<Case>& cases) {
  int status = 0;
  for (const Case& one : cases) status = std::max(status, tonalign::report::CaseStatus(one));
  return status;
}

int Run::Single() {
  RefuseOutputOverInput(c_, {c_.positional[0], c_.positional[1]});
  const std::string name = c_.name;
  OpenOutputs(name.empty() ? c_.positional[1] : name, false);
  // A VerboseLevel is accepted and ignored.
  const tonalign::Criteria criteria =
      tonalign::ConvertCriteria({c_.positional.data() + 2, std::size_t{4}});
  const std::vector<Case> cases = CasesOf(
      name, 0,
      tonalign::report::AnalyseFiles(c_.positional[0], c_.positional[1], criteria, c_.analysis));
  for (const Case& one : cases) Emit(one);
  return Finish(CasesStatus(cases));
}

std::vector<Case> Run::RunRow(const tonalign::report::ManifestRow& row) const {
  if (row.Problem) {
    tonalign::report::Comparison bad;
    bad.Problem = row.Problem;
    bad.RefFile = row.Reference;
    bad.InFile = row.Recording;
    return CasesOf(row.Name, row.Line, std::move(bad));
  }
  const char* texts[] = {row.ErrorLimit.c_str(), row.Gain.c_str(), row.Tolerance.c_str(),
                         row.SkipSamples.c_str()};
  return CasesOf(row.Name, row.Line,
                 tonalign::report::AnalyseFiles(row.Reference, row.Recording,
                                                tonalign::ConvertCriteria(texts), c_.analysis));
}

// Rows run -j at a time and are written in order as they finish: at most a
// few rows wait in memory, however long the manifest.
int Run::Manifest() {
  const bool fromStdin = c_.manifest == "-";
  // A manifest on a pipe or FIFO can be read only once: its rows' files are
  // then checked as each row comes, and a clash ends the run before any
  // output is renamed into place.
  const bool checkEachRow = fromStdin || !IsRegularFile(c_.manifest);
  RefuseOutputOverInput(
      c_, fromStdin ? std::vector<std::string>{} : std::vector<std::string>{c_.manifest});
  if (!checkEachRow) RefuseOutputOverManifestInputs(c_);
  std::FILE* in = fromStdin ? stdin : std::fopen(c_.manifest.c_str(), "rb");
  if (in == nullptr) {
    Die("cannot read the manifest '" + tonalign::tools::DisplayText(c_.manifest) +
        "': " + std::strerror(errno));
  }
  OpenOutputs(c_.manifest, true);
  // Only a manifest that is a file has a folder of its own: /dev/fd/63 or
  // a pipe's rows name files from where the command runs.
  tonalign::report::ManifestReader reader(
      in, checkEachRow ? std::string() : tonalign::report::ManifestFolder(c_.manifest));

  std::mutex mutex;
  std::condition_variable changed;
  // Finished rows waiting for the ones before them.
  std::map<std::int64_t, std::vector<Case>> done;
  std::int64_t taken = 0, rowsEmitted = 0;
  bool exhausted = false, refused = false;
  int status = 0;
  const std::int64_t window = 2 * c_.jobs;
  auto worker = [&] {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return exhausted || refused || taken - rowsEmitted < window; });
      if (exhausted || refused) return;
      std::optional<tonalign::report::ManifestRow> row = reader.Next();
      if (!row) {
        exhausted = true;
        changed.notify_all();
        return;
      }
      const std::int64_t index = taken++;
      if (checkEachRow && !row->Problem) {
        for (const std::string* output : {&c_.html, &c_.json, &c_.junit}) {
          if (output->empty() || *output == "-") continue;
          if (tonalign::tools::SameFile(*output, row->Reference) ||
              tonalign::tools::SameFile(*output, row->Recording)) {
            std::fprintf(stderr,
                         "tonalign-report: manifest line %lld names an output as an input: "
                         "refusing to overwrite it\n",
                         static_cast<long long>(row->Line));
            refused = true;
            changed.notify_all();
            return;
          }
        }
      }
      lock.unlock();
      std::vector<Case> result = RunRow(*row);
      lock.lock();
      done.emplace(index, std::move(result));
      for (auto next = done.find(rowsEmitted); next != done.end(); next = done.find(rowsEmitted)) {
        status = std::max(status, CasesStatus(next->second));
        for (const Case& one : next->second) Emit(one);
        done.erase(next);
        ++rowsEmitted;
      }
      changed.notify_all();
    }
  };
  std::vector<std::thread> threads;
  for (long long j = 1; j < c_.jobs; ++j) threads.emplace_back(worker);
  worker();
  for (std::thread& t : threads) t.join();
  if (in != stdin) std::fclose(in);

  if (refused) {
    AbandonOutputs();
    return kExitError;
  }
  if (reader.Error()) {
    std::fprintf(stderr, "tonalign-report: cannot read the manifest '%s': %s\n",
                 tonalign::tools::DisplayText(c_.manifest).c_str(), reader.Error()->c_str());
    status = kExitError;
  } else if (emitted_ == 0) {
    std::fprintf(stderr, "tonalign-report: the manifest '%s' holds no comparison\n",
                 tonalign::tools::DisplayText(c_.manifest).c_str());
    status = kExitError;
  }
  if (summary_) {
    std::printf("%smanifest: %lld comparisons: %lld passed, %lld failed, %lld errors",
                emitted_ > 0 ? "\n" : "", static_cast<long long>(emitted_),
                static_cast<long long>(passed_), static_cast<long long>(failed_),
                static_cast<long long>(errors_));
    if (reader.CommentLines() > 0) {
      std::printf("; %lld comment lines skipped", static_cast<long long>(reader.CommentLines()));
    }
    std::printf("\n");
  }
  return Finish(status);
}

// A closed standard descriptor would be handed to the next file opened, and
// the summary would land in a report file: hold each with /dev/null.
bool HoldStandardDescriptors() {
  bool stdoutOpen = true;
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) continue;
    if (fd == STDOUT_FILENO) stdoutOpen = false;
    const int held = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (held != fd && held >= 0) close(held);
  }
  return stdoutOpen;
}

}  // namespace

int main(int argc, char** argv) {
  const bool stdoutOpen = HoldStandardDescriptors();
  const CommandLine c = ParseCommandLine(argc, argv);
  const bool summaryWanted = !c.quiet && c.html != "-" && c.json != "-" && c.junit != "-";
  if (!stdoutOpen && (summaryWanted || c.html == "-" || c.json == "-" || c.junit == "-")) {
    Die("standard output is closed");
  }
  Run run(c);
  return c.manifest.empty() ? run.Single() : run.Manifest();
}
