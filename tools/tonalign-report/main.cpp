// tonalign-report: where and why a recording differs from its reference.
// Takes tonalign's own arguments, so that inserting "-report" into a failing
// command line explains it, and exits as tonalign would (0 pass, 1 fail);
// 2 for its own usage errors or a report file it cannot write.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "analysis.h"
#include "outputs.h"

namespace {

using tonalign::report::Case;

constexpr const char* kUsage =
    "Usage: tonalign-report [options] RefFile InFile ErrorLimit Gain Tolerance SkipSamples "
    "[VerboseLevel]\n"
    "       tonalign-report [options] --manifest FILE.csv [-j N]\n"
    "Explains a tonalign comparison: the verdict and its cause, the events (runs of\n"
    "differing samples) with their likely cause, the measured gain and frequency\n"
    "offset, and the lowest Tolerance that would pass. The arguments are tonalign's\n"
    "(a VerboseLevel is accepted and ignored); exits 0 where tonalign passes, 1\n"
    "where it fails, 2 on a usage error or a report file that cannot be written.\n"
    "\n"
    "  --html FILE      a self-contained HTML page with plots (- for standard output)\n"
    "  --json FILE      the report as JSON (schema version 1)\n"
    "  --junit FILE     JUnit XML, as Jenkins and GitLab read it\n"
    "  --rate HZ        show times as well as sample positions\n"
    "  --events N       events described in detail (default 20)\n"
    "  --gap N          agreeing samples that separate two events (default: one\n"
    "                   period of the tone, measured)\n"
    "  --name TEXT      the test case name (default: the input's path)\n"
    "  --manifest FILE  many comparisons, one CSV row each: name, reference,\n"
    "                   recording, ErrorLimit, Gain, Tolerance, SkipSamples\n"
    "  -j N             comparisons run at a time with --manifest (default 1)\n"
    "  --quiet          no summary on standard output\n"
    "  -h, --help       print this text\n"
    "  --version        print the version\n"
    "  --               end of the options (for paths that begin with -)\n"
    "\n"
    "Options come before the arguments; an argument that looks like a negative\n"
    "number (1 -6 -40 480) is an argument, never an option.\n";

// Prints the message and exits with status 2. It never returns, so callers need no error path
// after it.
[[noreturn]] void UsageError(const std::string& message) {
  std::fprintf(stderr, "tonalign-report: %s\n(tonalign-report --help lists the options)\n",
               message.c_str());
  std::exit(2);
}

// "-6", "-.5", "-40": a negative number, hence a positional argument.
bool LooksLikeNumber(const char* text) {
  // A '-' followed by a digit, or by '.' and then a digit. "-.5" qualifies; "-." and "-x" do not.
  // text[2] is read only when text[1] is '.', so it never reads past the terminator.
  return text[0] == '-' && (std::isdigit(static_cast<unsigned char>(text[1])) ||
                            (text[1] == '.' && std::isdigit(static_cast<unsigned char>(text[2]))));
}

// Accepts only a base-10 number that fills the whole text, does not overflow (strtoll sets errno),
// and is not below least. For example, "12x" and, for --gap, "0" are rejected.
long long WholeNumber(const char* option, const char* text, long long least) {
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0 || value < least) {
    UsageError(std::string("bad value for ") + option + ": '" + text + "'");
  }
  return value;
}

// Holds the parsed command line.
struct CommandLine {
  // An empty string means the option was not given. A rate of 0 means no times are shown.
  std::string html, json, junit, name, manifest;
  double rate = 0.0;
  // The job count is at least 1, as enforced by WholeNumber.
  long long jobs = 1;
  bool quiet = false;
  tonalign::report::Options analysis;
  // These are pointers into argv, not copies.
  std::vector<char*> positional;
};

// Reads options until the first non-option, then collects the rest as positional arguments. Help
// and version print and exit with status 0. Every error exits through UsageError with status 2.
CommandLine ParseCommandLine(int argc, char** argv) {
  CommandLine c;
  int i = 1;
  for (; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    }
    // A lone "-", a word not starting with '-', or a negative number ends the options. So "-"
    // itself is positional.
    if (arg.size() < 2 || arg[0] != '-' || LooksLikeNumber(argv[i])) break;
    std::string value;
    bool hasInlineValue = false;
    // Only long options take an inline "=value". "-j=4" is therefore read as the unknown option
    // "-j=4".
    if (const auto equals = arg.find('='); arg.rfind("--", 0) == 0 && equals != std::string::npos) {
      value = arg.substr(equals + 1);
      arg = arg.substr(0, equals);
      hasInlineValue = true;
    }
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    }
    if (arg == "--version") {
      std::printf("tonalign-report %s\n", TONALIGN_VERSION);
      std::exit(0);
    }
    if (arg == "--quiet") {
      c.quiet = true;
      continue;
    }
    // Every option other than help, version and quiet takes a value, either inline or as the next
    // argument.
    const bool takesValue = arg == "--html" || arg == "--json" || arg == "--junit" ||
                            arg == "--rate" || arg == "--events" || arg == "--gap" ||
                            arg == "--name" || arg == "--manifest" || arg == "-j";
    if (!takesValue) UsageError("unknown option '" + arg + "'");
    if (!hasInlineValue) {
      if (i + 1 >= argc) UsageError("option '" + arg + "' needs a value");
      value = argv[++i];
    }
    if (arg == "--html") c.html = value;
    if (arg == "--json") c.json = value;
    if (arg == "--junit") c.junit = value;
    if (arg == "--name") c.name = value;
    if (arg == "--manifest") c.manifest = value;
    if (arg == "--events") c.analysis.DetailedEvents = WholeNumber("--events", value.c_str(), 0);
    if (arg == "--gap") c.analysis.Gap = WholeNumber("--gap", value.c_str(), 1);
    if (arg == "-j") c.jobs = WholeNumber("-j", value.c_str(), 1);
    if (arg == "--rate") {
      char* end = nullptr;
      c.rate = std::strtod(value.c_str(), &end);
      // !(rate > 0) also rejects NaN, which fails every comparison.
      if (end == value.c_str() || *end != '\0' || !(c.rate > 0)) {
        UsageError("bad value for --rate: '" + value + "'");
      }
    }
  }
  // Whatever follows the last option, or follows "--", is taken as positional, even when it begins
  // with '-'.
  for (; i < argc; ++i) c.positional.push_back(argv[i]);
  // A seventh argument, VerboseLevel, is accepted so that tonalign's own command lines work
  // unchanged.
  if (c.manifest.empty() && c.positional.size() != 6 && c.positional.size() != 7) {
    UsageError(
        "give tonalign's six arguments: RefFile InFile ErrorLimit Gain Tolerance "
        "SkipSamples");
  }
  // In manifest mode no positional arguments are allowed.
  if (!c.manifest.empty() && !c.positional.empty()) {
    UsageError("give either --manifest or the arguments of one comparison, not both");
  }
  return c;
}

// One CSV record: fields separated by commas, "quoted" where they hold commas
// or quotes (a quote doubled inside).
std::vector<std::string> CsvFields(const std::string& line) {
  // The list starts with one empty field, so an empty line yields one field and "a," yields two.
  // For example, a,"b,""c""" gives a and b,"c". A '\r' outside quotes is dropped, so CRLF lines
  // parse the same as LF lines.
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char ch = line[i];
    if (quoted) {
      if (ch == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        fields.back() += '"';
        ++i;
      } else if (ch == '"') {
        quoted = false;
      } else {
        fields.back() += ch;
      }
    } else if (ch == '"') {
      quoted = true;
    } else if (ch == ',') {
      fields.emplace_back();
    } else if (ch != '\r') {
      fields.back() += ch;
    }
  }
  return fields;
}

// Reads the manifest one byte at a time and splits it at '\n'; CsvFields drops a trailing '\r'.
// Each row kept has exactly 7 fields, with the name first, so the rest can be passed to RunCase. A
// row of any other size ends the program with status 2 and reports path:line.
std::vector<std::vector<std::string>> ReadManifest(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) UsageError("cannot read the manifest '" + path + "': " + std::strerror(errno));
  std::vector<std::vector<std::string>> rows;
  std::string line;
  int lineNo = 0;
  for (int ch;;) {
    ch = std::fgetc(f);
    if (ch != '\n' && ch != EOF) {
      line += static_cast<char>(ch);
      continue;
    }
    ++lineNo;
    // Empty lines and lines starting with '#' are skipped, but still counted, so the line numbers
    // in error messages match the file. A first line whose first field is "name" is taken as a
    // header.
    if (!line.empty() && line[0] != '#') {
      std::vector<std::string> fields = CsvFields(line);
      const bool header = lineNo == 1 && fields[0] == "name";
      if (!header) {
        if (fields.size() != 7) {
          UsageError(path + ":" + std::to_string(lineNo) +
                     ": want 7 fields (name, reference, recording, ErrorLimit, Gain, Tolerance, "
                     "SkipSamples)");
        }
        rows.push_back(fields);
      }
    }
    line.clear();
    // The check is here, after the line has been handled, so a last line without a newline is
    // still read.
    if (ch == EOF) break;
  }
  std::fclose(f);
  return rows;
}

// Builds an argv as tonalign's main would see it: the program name, the six arguments, then a
// null. The count passed excludes the null.
Case RunCase(const std::string& name, std::vector<std::string> arguments,
             const tonalign::report::Options& options) {
  std::vector<char*> argv;
  static char program[] = "tonalign";
  argv.push_back(program);
  // The arguments are taken by value, so the char pointers point into this call's own copy and
  // stay valid while Analyse runs.
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  return Case{name,
              tonalign::report::Analyse(static_cast<int>(argv.size() - 1), argv.data(), options)};
}

// Writes text to path, or to standard output for "-"; status 2 if it cannot.
void WriteFile(const std::string& path, const std::string& text) {
  // An empty path means that output was not asked for. "-" is flushed but never closed. A short
  // write, or a failing flush or close, ends the program with status 2.
  if (path.empty()) return;
  std::FILE* f = path == "-" ? stdout : std::fopen(path.c_str(), "wb");
  const bool ok = f != nullptr && std::fwrite(text.data(), 1, text.size(), f) == text.size() &&
                  std::fflush(f) == 0 && (f == stdout || std::fclose(f) == 0);
  if (!ok) {
    std::fprintf(stderr, "tonalign-report: cannot write '%s': %s\n", path.c_str(),
                 std::strerror(errno));
    std::exit(2);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const CommandLine c = ParseCommandLine(argc, argv);
  const tonalign::report::OutputOptions output{c.rate};
  std::vector<Case> cases;
  if (c.manifest.empty()) {
    // Only the first six arguments are passed on, so a seventh, VerboseLevel, is dropped.
    std::vector<std::string> arguments(c.positional.begin(), c.positional.begin() + 6);
    cases.push_back(RunCase(c.name, arguments, c.analysis));
  } else {
    const auto rows = ReadManifest(c.manifest);
    // cases is sized before the threads start, so each worker writes only its own slot. The
    // outputs then follow the manifest's order, whatever order the runs finish in.
    cases.resize(rows.size());
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
      // The atomic counter hands out each row index once, so no two threads run the same row.
      for (std::size_t i; (i = next++) < rows.size();) {
        cases[i] = RunCase(rows[i][0], {rows[i].begin() + 1, rows[i].end()}, c.analysis);
      }
    };
    std::vector<std::thread> threads;
    // The loop starts jobs-1 extra threads, but never more than rows-1, and the main thread acts
    // as the last worker. For example, -j 4 with 2 rows starts 1 extra thread.
    for (long long j = 1; j < c.jobs && j < static_cast<long long>(rows.size()); ++j) {
      threads.emplace_back(worker);
    }
    worker();
    for (std::thread& t : threads) t.join();
  }
  // When any output goes to "-", the summary is left out, so standard output carries only that
  // document.
  const bool summaryToStdout = !c.quiet && c.html != "-" && c.json != "-" && c.junit != "-";
  if (summaryToStdout) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
      if (i > 0) std::fputs("\n", stdout);
      tonalign::report::WriteSummary(stdout, cases[i], output);
    }
    std::fflush(stdout);
  }
  // Files are written in the order JSON, JUnit, HTML. If one write fails, the program exits with
  // status 2 before the later files are written.
  WriteFile(c.json, tonalign::report::JsonText(cases, !c.manifest.empty(), output));
  WriteFile(c.junit, tonalign::report::JunitText(cases));
  if (!c.html.empty()) {
    std::string html;
    // Each case adds a complete HTML page of its own; the pages are joined one after another.
    for (const Case& one : cases) html += tonalign::report::HtmlText(one, output);
    WriteFile(c.html, html);
  }
  int status = 0;
  // The exit status is the largest status of any case, so a single failing comparison in a
  // manifest makes the run return 1.
  for (const Case& one : cases) status = std::max(status, tonalign::report::Status(one.Result));
  return status;
}
