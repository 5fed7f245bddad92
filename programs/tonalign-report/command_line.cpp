/*
 * Turns tonalign-report's command line into a CommandLine. getopt_long walks the kOptions table,
 * and ApplyOption hands each option in turn to the run, comparison and bound groups; each group
 * checks the value and ends the program through UsageError when it is bad. The positional
 * arguments are then checked the way tonalign reads its criteria. Output paths are checked against
 * each other here. They are checked against the inputs later, by RefuseOutputOverInputs, once the
 * caller knows the inputs. Every message passes through DisplayText and ends the program with
 * kExitError.
 */
#include "command_line.h"

#include <unistd.h>

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/escape.h"
#include "common/exit_status.h"
#include "common/same_file.h"

namespace tonalign::report_program {

// An empty path means the output was not asked for, and "-" means standard output.
bool CommandLine::AnyOutputToStdout() const {
  return html == "-" || json == "-" || junit == "-";
}

// The summary goes to standard output, so it is left out when another output is written there as
// well as under --quiet.
bool CommandLine::SummaryWanted() const {
  return !quiet && !AnyOutputToStdout();
}

// Without --row-timeout, a manifest run gets kDefaultRowTimeout and a single comparison gets 0
// (none). A 0 given explicitly is kept as given.
long long CommandLine::RowTimeout() const {
  return rowTimeout.value_or(manifest.empty() ? 0 : kDefaultRowTimeout);
}

// An explicit --row-samples, 0 included, takes the place of kMostStreamSamples.
long long CommandLine::RowSamples() const {
  // A single comparison too: an endless input would fill the disk.
  return rowSamples.value_or(tonalign::kMostStreamSamples);
}

// Used for errors that are not usage mistakes, so unlike UsageError it adds no --help hint. The
// message is passed through DisplayText because it may hold a path.
void Die(const std::string& message) {
  std::fprintf(stderr, "tonalign-report: %s\n", tools::DisplayText(message).c_str());
  std::exit(tools::kExitError);
}

namespace {

// The ranges and defaults in this text are written out by hand, apart from the constants and
// bounds the parsers below use, so a change to either must be made in both.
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
    "  --channel-map K:R[,K:R...]  compare the recording's channel K with the\n"
    "                   reference's channel R (the others with their own number)\n"
    "  --reference-start N  compare the reference from its sample N + 1 on, as\n"
    "                   if its first N samples were cut (no file is changed)\n"
    "  --trim-end N     leave out the recording's last N samples\n"
    "  --channel-criteria K:E,G,T,S[,R]  compare the recording's channel K with\n"
    "                   ErrorLimit E, Gain G, Tolerance T, SkipSamples S (and\n"
    "                   --reference-start R) instead (repeatable)\n"
    "  --fitted-reference  compare the recording with its own fitted sine\n"
    "                   (frequency, phase, amplitude, DC) instead of the\n"
    "                   reference's samples; the reference still defines the tone\n"
    "  --max-offset-ppm PPM  fail a recording whose tone is further off the\n"
    "                   reference's frequency\n"
    "  --max-level-db DB  fail a recording whose level is further off the\n"
    "                   reference's at the stated Gain\n"
    "  --same-polarity  fail a recording whose tone is the reference's inverted\n"
    "                   (told from where both tones start from silence)\n"
    "  --min-snr DB     fail a recording whose tone is noisier: the SNR of its\n"
    "                   worst period over the compared span below DB\n"
    "  --max-thdn DB    the same for the worst period's THD+N above DB (-40:\n"
    "                   harmonics and noise 40 dB under the tone)\n"
    "  --events N       events described in detail (default 20, at most 1000)\n"
    "  --gap N          agreeing samples that separate two events (default: one\n"
    "                   period of the tone, measured)\n"
    "  --name TEXT      the test case name (default: the input's path)\n"
    "  --manifest FILE  many comparisons, one CSV row each: name, reference,\n"
    "                   recording, ErrorLimit, Gain, Tolerance, SkipSamples\n"
    "                   (- for standard input; relative paths are relative to\n"
    "                   the manifest's folder)\n"
    "  -j N             comparisons run at a time with --manifest (default 1)\n"
    "  --row-timeout SECONDS\n"
    "                   a comparison still reading its files after this long is\n"
    "                   stopped and reported as an error, so that an input that\n"
    "                   never ends or never comes cannot hold up the rest\n"
    "                   (default 600 with --manifest, else none; 0: none)\n"
    "  --row-samples N  a comparison that has read more than N samples (2N bytes)\n"
    "                   from a pipe, a FIFO or a device is stopped likewise\n"
    "                   (default 2147483648, over 12 hours at 48 kHz; 0: none)\n"
    "  --quiet          no summary on standard output\n"
    "  -h, --help       print this text\n"
    "  --version        print the version\n"
    "  --               end of the options (for paths that begin with -)\n"
    "\n"
    "Options come before the arguments, which may then be negative numbers\n"
    "(1 -6 -40 480). Each file is written under a temporary name and renamed into\n"
    "place when complete; at most one output may go to standard output, and no\n"
    "output may name an input.\n";

// Never returns. Callers such as DbBound and WholeNumber dereference the optional right after
// calling it, which only works because it exits.
[[noreturn]] void UsageError(const std::string& message) {
  // The hint on a line of its own: only the message, which may hold a
  // name, is made safe to display.
  std::fprintf(stderr, "tonalign-report: %s\n(tonalign-report --help lists the options)\n",
               tools::DisplayText(message).c_str());
  std::exit(tools::kExitError);
}

// The whole text as a whole number from least to most; nothing otherwise.
std::optional<long long> WholeIn(const std::string& text, long long least, long long most) {
  char* end = nullptr;
  // strtoll sets errno only on overflow and leaves it alone otherwise, so errno is cleared first;
  // a stale value would refuse good text.
  errno = 0;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  // For empty text, end stays at the terminating '\0', so the empty check is needed on its own.
  // For example, "12x" stops at 'x', an out-of-range text sets ERANGE, and "0" against least 1
  // falls under the range test.
  if (text.empty() || *end != '\0' || errno != 0 || value < least || value > most) {
    return std::nullopt;
  }
  return value;
}

// The whole text as a finite number; nothing otherwise.
std::optional<double> FiniteNumber(const std::string& text) {
  char* end = nullptr;
  // No errno test is needed here: an overflowing text gives an infinite value, and isfinite
  // refuses it along with "inf" and "nan".
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || !std::isfinite(value)) return std::nullopt;
  return value;
}

// A bound in dB on the tone's figures: any finite number.
double DbBound(const char* option, const char* text) {
  // Either sign is accepted, because SNR and THD+N bounds such as --max-thdn -40 are commonly
  // negative.
  const auto value = FiniteNumber(text);
  if (!value) UsageError(std::string("bad value for ") + option + ": '" + text + "' (a number)");
  return *value;
}

// A bound: a finite number above 0.
double PositiveNumber(const char* option, const char* text) {
  const auto value = FiniteNumber(text);
  // The !(x > 0) form rejects 0 and negatives. A NaN never gets here, because FiniteNumber refuses
  // it.
  if (!value || !(*value > 0)) {
    UsageError(std::string("bad value for ") + option + ": '" + text + "' (a number above 0)");
  }
  return *value;
}

// The message states the allowed range, for example "bad value for -j: '0' (a whole number from 1
// to 256)".
long long WholeNumber(const char* option, const char* text, long long least, long long most) {
  const auto value = WholeIn(text, least, most);
  if (!value) {
    UsageError(std::string("bad value for ") + option + ": '" + text + "' (a whole number from " +
               std::to_string(least) + " to " + std::to_string(most) + ")");
  }
  return *value;
}

// K:E,G,T,S[,R], each field as its own option's value would be.
report::ChannelCriteria ChannelCriteriaOf(const char* text) {
  // A trace of "2:1,-6,-40,480,10": the colon is at 1, and the fields are "1", "-6", "-40", "480"
  // and "10". This gives channel 2, ErrorLimit 1, Gain -6, Tolerance -40, SkipSamples 480 and
  // ReferenceStart 10.
  const std::string value = text;
  auto bad = [&]() {
    UsageError("bad value for --channel-criteria: '" + value +
               "' (K:E,G,T,S or K:E,G,T,S,R: a channel, then ErrorLimit, Gain, Tolerance, "
               "SkipSamples and the reference's start)");
  };
  const std::size_t colon = value.find(':');
  // bad() exits, so colon + 1 is never computed from npos.
  if (colon == std::string::npos) bad();
  std::vector<std::string> fields;
  std::size_t from = colon + 1;
  // Splits the text after the colon at each comma. An empty field, as in "2:1,,-40,480", is kept
  // as an empty string and then refused by the empty-text checks of WholeIn and FiniteNumber.
  for (std::size_t comma; (comma = value.find(',', from)) != std::string::npos; from = comma + 1) {
    fields.push_back(value.substr(from, comma - from));
  }
  fields.push_back(value.substr(from));
  if (fields.size() != 4 && fields.size() != 5) bad();
  auto whole = [&](const std::string& field, long long least, long long most) {
    const auto n = WholeIn(field, least, most);
    if (!n) bad();
    return *n;
  };
  auto number = [&](const std::string& field) {
    const auto n = FiniteNumber(field);
    if (!n) bad();
    return *n;
  };
  // ErrorLimit and SkipSamples are 32-bit fields, so their values are bounded by the int32 maximum
  // before the cast. The lower bound is 0 because typed criteria must not be negative.
  constexpr long long kLargest = std::numeric_limits<std::int32_t>::max();
  report::ChannelCriteria c;
  c.Channel = static_cast<int>(whole(value.substr(0, colon), 1, 1024));
  c.Given.ErrorLimit = static_cast<std::int32_t>(whole(fields[0], 0, kLargest));
  c.Given.GainDb = number(fields[1]);
  c.Given.ToleranceDb = number(fields[2]);
  c.Given.SkipSamples = static_cast<std::int32_t>(whole(fields[3], 0, kLargest));
  if (fields.size() == 5) c.ReferenceStart = whole(fields[4], 0, 1LL << 62);
  // The typed check catches what parsing each field cannot, such as a gain whose linear factor, or
  // whose threshold with the tolerance, is not finite. Its reason is shown with the argument's
  // name, as the positional arguments show theirs.
  if (const auto fault = CheckCriteria(c.Given)) {
    UsageError("bad value for --channel-criteria: '" + value + "' (" + ArgumentName(fault->Field) +
               " " + fault->Reason + ")");
  }
  return c;
}

// K:R[,K:R...]: each recording channel once.
std::vector<report::ChannelPair> ChannelMapOf(const char* text) {
  // A trace of "1:2,2:1": the first pair ends at the comma and the second at the string's end,
  // giving {1,2} and {2,1}. An empty text or a trailing comma leaves a pair with no colon, which
  // is refused.
  const std::string value = text;
  auto bad = [&]() {
    UsageError("bad value for --channel-map: '" + value +
               "' (K:R,... : a channel of the recording, then the reference's it is compared "
               "with, each from 1 to 1024, each recording channel once)");
  };
  std::vector<report::ChannelPair> map;
  std::size_t from = 0;
  // value.find gives npos at the last pair, which min turns into size. from then becomes size + 1,
  // which ends the loop.
  while (from <= value.size()) {
    const std::size_t comma = std::min(value.find(',', from), value.size());
    const std::string pair = value.substr(from, comma - from);
    const std::size_t colon = pair.find(':');
    if (colon == std::string::npos) bad();
    const auto k = WholeIn(pair.substr(0, colon), 1, 1024);
    const auto j = WholeIn(pair.substr(colon + 1), 1, 1024);
    if (!k || !j) bad();
    // Only the recording's channel must be unique, so two recording channels may share one
    // reference channel. Because each k is unique and lies from 1 to 1024, the map holds 1024
    // pairs at most.
    for (const report::ChannelPair& p : map) {
      if (p.Recording == *k) bad();
    }
    map.push_back({static_cast<int>(*k), static_cast<int>(*j)});
    from = comma + 1;
  }
  return map;
}

// The outputs that name a file: the option and its path.
std::vector<std::pair<const char*, std::string>> OutputFiles(const CommandLine& c) {
  std::vector<std::pair<const char*, std::string>> files;
  for (const auto& [option, path] : {std::pair<const char*, const std::string&>{"--html", c.html},
                                     {"--json", c.json},
                                     {"--junit", c.junit}}) {
    // Outputs not asked for (empty) and standard output ("-") name no file, so they are left out.
    if (!path.empty() && path != "-") files.emplace_back(option, path);
  }
  return files;
}

// Two outputs by two spellings of one file would overwrite each other.
void RefuseOneFileForTwoOutputs(const CommandLine& c) {
  const auto files = OutputFiles(c);
  for (std::size_t i = 0; i < files.size(); ++i) {
    for (std::size_t k = i + 1; k < files.size(); ++k) {
      // Identical texts are caught at once. Different spellings are compared through
      // tools::SameOutput. Each pair of outputs is tested once, with i < k.
      if (files[i].second == files[k].second ||
          tools::SameOutput(files[i].second, files[k].second)) {
        Die(std::string(files[i].first) + " and " + files[k].first + " name the same file");
      }
    }
  }
}

enum OptionId {
  // Starting at 256 keeps every long option's id apart from the short options 'h' and 'j' and from
  // the '?' and ':' that getopt_long returns.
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
  kRowTimeout,
  kRowSamples,
  kReferenceStart,
  kTrimEnd,
  kMaxOffsetPpm,
  kMaxLevelDb,
  kFittedReference,
  kChannelCriteria,
  kSamePolarity,
  kChannelMap,
  kMinSnr,
  kMaxThdn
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
    {"row-timeout", required_argument, nullptr, kRowTimeout},
    {"row-samples", required_argument, nullptr, kRowSamples},
    {"reference-start", required_argument, nullptr, kReferenceStart},
    {"trim-end", required_argument, nullptr, kTrimEnd},
    {"max-offset-ppm", required_argument, nullptr, kMaxOffsetPpm},
    {"max-level-db", required_argument, nullptr, kMaxLevelDb},
    {"fitted-reference", no_argument, nullptr, kFittedReference},
    {"channel-criteria", required_argument, nullptr, kChannelCriteria},
    {"same-polarity", no_argument, nullptr, kSamePolarity},
    {"channel-map", required_argument, nullptr, kChannelMap},
    {"min-snr", required_argument, nullptr, kMinSnr},
    {"max-thdn", required_argument, nullptr, kMaxThdn},
    {"quiet", no_argument, nullptr, kQuiet},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

// An output's file name: an empty one (an unset variable, say) would
// leave the output unwritten without a word.
std::string OutputName(const char* option, const char* value) {
  if (*value == '\0') Die(std::string("give ") + option + " a file name, or - for standard output");
  return value;
}

// The outputs and the manifest's running: true where id is one of them.
bool ApplyRunOption(CommandLine& c, int id, const char* value) {
  // Returns false for an id it does not handle, so ApplyOption goes on to the next group.
  switch (id) {
    case kQuiet:
      c.quiet = true;
      return true;
    case kHtml:
      c.html = OutputName("--html", value);
      return true;
    case kJson:
      c.json = OutputName("--json", value);
      return true;
    case kJunit:
      c.junit = OutputName("--junit", value);
      return true;
    case kName:
      c.name = value;
      return true;
    case kManifest:
      c.manifest = value;
      return true;
    // The short option -j comes from "j:" in the option string, not from kOptions.
    case 'j':
      c.jobs = WholeNumber("-j", value, 1, 256);
      return true;
    case kRowTimeout:
      c.rowTimeout = WholeNumber("--row-timeout", value, 0, 1LL << 31);
      return true;
    case kRowSamples:
      c.rowSamples = WholeNumber("--row-samples", value, 0, 1LL << 60);
      return true;
    // --rate is parsed here rather than through PositiveNumber and checked after both fields are
    // set, which is harmless because UsageError exits. end == value catches empty text. !(x > 0)
    // refuses 0, negatives and NaN, and !(x < 1e12) refuses infinity and huge rates.
    case kRate: {
      char* end = nullptr;
      c.output.Rate = std::strtod(value, &end);
      c.analysis.Rate = c.output.Rate;
      if (end == value || *end != '\0' || !(c.output.Rate > 0) || !(c.output.Rate < 1e12)) {
        UsageError(std::string("bad value for --rate: '") + value + "'");
      }
      return true;
    }
  }
  return false;
}

// What is compared with what: channels, spans, the fitted reference.
bool ApplyComparisonOption(CommandLine& c, int id, const char* value) {
  switch (id) {
    case kEvents:
      c.analysis.DetailedEvents = WholeNumber("--events", value, 0, report::kMostDetailedEvents);
      return true;
    case kGap:
      c.analysis.Gap = WholeNumber("--gap", value, 1, 1LL << 40);
      return true;
    case kChannel:
      c.analysis.Channel = static_cast<int>(WholeNumber("--channel", value, 1, 1024));
      return true;
    case kRefChannel:
      c.analysis.ReferenceChannel = static_cast<int>(WholeNumber("--ref-channel", value, 1, 1024));
      return true;
    case kReferenceStart:
      c.analysis.ReferenceStart = WholeNumber("--reference-start", value, 0, 1LL << 62);
      return true;
    case kTrimEnd:
      c.analysis.InputTrimEnd = WholeNumber("--trim-end", value, 0, report::kMostTrimEnd);
      return true;
    case kFittedReference:
      c.analysis.FittedReference = true;
      return true;
    case kChannelMap:
      // Assignment, so a later --channel-map replaces an earlier one.
      c.analysis.ChannelMap = ChannelMapOf(value);
      return true;
    case kChannelCriteria:
      // Each use appends a row. ChannelCriteriaOf has already bounded the channel and checked the
      // criteria, so a fault over the whole list after an addition is taken to be a repeated
      // channel, and it is reported by fault->Channel.
      c.analysis.PerChannel.push_back(ChannelCriteriaOf(value));
      // A second row for a channel would be silently shadowed by the first.
      if (const auto fault = CheckChannelCriteria(c.analysis.PerChannel)) {
        UsageError("--channel-criteria given twice for channel " + std::to_string(fault->Channel));
      }
      return true;
  }
  return false;
}

// The criteria on the tone's figures.
bool ApplyBoundOption(CommandLine& c, int id, const char* value) {
  switch (id) {
    case kSamePolarity:
      c.analysis.Bounds.SamePolarity = true;
      return true;
    case kMaxOffsetPpm:
      // Offset and level bounds are distances from the reference, so they must be above 0. The SNR
      // and THD+N bounds take any finite dB value.
      c.analysis.Bounds.MaxOffsetPpm = PositiveNumber("--max-offset-ppm", value);
      return true;
    case kMaxLevelDb:
      c.analysis.Bounds.MaxLevelDb = PositiveNumber("--max-level-db", value);
      return true;
    case kMinSnr:
      c.analysis.Bounds.MinSnrDb = DbBound("--min-snr", value);
      return true;
    case kMaxThdn:
      c.analysis.Bounds.MaxThdnDb = DbBound("--max-thdn", value);
      return true;
  }
  return false;
}

// --help and --version print and exit at once, so options after them are not checked. The status
// is kExitError when standard output cannot be flushed. The three groups take disjoint ids, so the
// order they are tried in does not change the result.
void ApplyOption(CommandLine& c, int id, const char* value) {
  switch (id) {
    case 'h':
      std::fputs(kUsage, stdout);
      std::exit(std::fflush(stdout) == 0 ? 0 : tools::kExitError);
    case kVersion:
      std::printf("tonalign-report %s (%s)\n", TONALIGN_VERSION, TONALIGN_FEATURES);
      std::exit(std::fflush(stdout) == 0 ? 0 : tools::kExitError);
  }
  if (ApplyRunOption(c, id, value) || ApplyComparisonOption(c, id, value)) return;
  ApplyBoundOption(c, id, value);
}

}  // namespace

CommandLine ParseCommandLine(int argc, char** argv) {
  CommandLine c;
  // Stops getopt_long printing its own messages, so every message comes from UsageError and goes
  // through DisplayText.
  opterr = 0;
  // "+": the first argument that is not an option ends them, so that the
  // negative numbers among tonalign's arguments stay arguments.
  for (int id; (id = getopt_long(argc, argv, "+:hj:", kOptions, nullptr)) != -1;) {
    // This is the word just consumed. An unknown long option leaves optopt at 0, so that word is
    // shown; an unknown short option is shown by its letter in optopt.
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
  // A seventh argument is tonalign's VerboseLevel, which is accepted and ignored.
  if (c.manifest.empty() && c.positional.size() != 6 && c.positional.size() != 7) {
    UsageError(
        "give tonalign's six arguments: RefFile InFile ErrorLimit Gain Tolerance SkipSamples");
  }
  if (c.manifest.empty()) {
    // positional[2] to positional[5] are the texts of ErrorLimit, Gain, Tolerance and SkipSamples.
    // With a manifest, each row's criteria are checked elsewhere.
    const Criteria criteria = ConvertCriteria({c.positional.data() + 2, std::size_t{4}});
    // The ArgumentTexts form keeps tonalign's reading, so a negative ErrorLimit passes here as 0
    // instead of being refused.
    if (const auto fault = CheckCriteria(criteria, CriteriaForm::ArgumentTexts)) {
      const std::string name = ArgumentName(fault->Field);
      // The four criteria are the arguments after the two files, in this order.
      const char* text = c.positional[2 + static_cast<std::size_t>(fault->Field)];
      UsageError("bad value for " + name + ": '" + text + "' (" + name + " " + fault->Reason + ")");
    }
  }
  // Each comparison is a bool, so the sum counts the outputs that name "-".
  const int toStdout = (c.html == "-") + (c.json == "-") + (c.junit == "-");
  if (toStdout > 1) UsageError("only one of --html, --json and --junit can be - (standard output)");
  // The inputs are not known yet for a manifest run, so only the outputs are compared with each
  // other here.
  RefuseOneFileForTwoOutputs(c);
  return c;
}

// Returns the first clash found, as a message ready for Die, or nothing when no output names an
// input.
std::optional<std::string> OutputOverInput(const CommandLine& c,
                                           const std::vector<std::string>& inputs) {
  for (const auto& [option, path] : OutputFiles(c)) {
    for (const std::string& input : inputs) {
      // Standard input is known by its device and inode, as any file.
      if (tools::NamesInput(path, input)) {
        return std::string(option) + " '" + tools::DisplayText(path) + "' names an input ('" +
               tools::DisplayText(input) + "'): refusing to overwrite it";
      }
    }
  }
  return std::nullopt;
}

void RefuseOutputOverInputs(const CommandLine& c, const std::vector<std::string>& inputs) {
  if (const auto clash = OutputOverInput(c, inputs)) Die(*clash);
}

// These are the names of tonalign's arguments ("Gain", not "GainDb"), unlike the C++ field names
// that Describe uses. The final return covers a value outside the named enumerators.
std::string ArgumentName(Criterion field) {
  switch (field) {
    case Criterion::ErrorLimit:
      return "ErrorLimit";
    case Criterion::GainDb:
      return "Gain";
    case Criterion::ToleranceDb:
      return "Tolerance";
    case Criterion::SkipSamples:
      return "SkipSamples";
    case Criterion::Channel:
      return "the channel";
    case Criterion::ReferenceStart:
      return "the reference's start";
  }
  return "a criterion";
}

// The same check the positional arguments get, returned as text such as "ErrorLimit " followed by
// the reason, so a caller can add its own context. Returns nothing when the criteria are accepted.
std::optional<std::string> ArgumentProblem(const Criteria& criteria) {
  const auto fault = CheckCriteria(criteria, CriteriaForm::ArgumentTexts);
  if (!fault) return std::nullopt;
  return ArgumentName(fault->Field) + " " + fault->Reason;
}

}  // namespace tonalign::report_program
