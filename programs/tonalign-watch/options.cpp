/*
 * Reads tonalign-watch's command line from the single table kRows. Each row holds an option's
 * names, its help text and a function that checks the value and stores it in Options.
 * ReadOptionTable walks argv through these rows. ParseOptions then checks the rules that span
 * several options: JACK ports only with --jack, exactly one input unless --jack is given, exactly
 * one of --frequency and --reference, and no file used as two outputs or as an output over an
 * input. Every problem goes through Fail. --help and --version print, then exit with the passed
 * status.
 */
#include "options.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "common/escape.h"
#include "common/exit_status.h"
#include "common/option_table.h"
#include "common/same_file.h"
#include "watch/expected_tone.h"

namespace watchtool {
namespace {

using tonalign::watch::ParseSampleFormat;

// An output's file name: an empty one (an unset variable, say) would
// leave the output unwritten without a word.
std::string OutputName(const char* option, const char* value) {
  if (*value == '\0') Fail(std::string("give ") + option + " a file name");
  return value;
}

// strtod must consume the whole text. "12abc" stops early, "" leaves end at text, and 1e999 sets
// ERANGE, so all three fail. isfinite also refuses "inf" and "nan", which strtod accepts. errno is
// cleared first because strtod only sets it on error.
double ParseNumber(const char* option, const char* text) {
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text, &end);
  if (end == text || *end != '\0' || errno == ERANGE || !std::isfinite(value)) {
    Fail(std::string("bad number for ") + option + ": '" + text + "'");
  }
  return value;
}

double ParsePositive(const char* option, const char* text) {
  const double value = ParseNumber(option, text);
  // Zero and negatives fail here; "--frequency 0" is refused.
  if (!(value > 0)) Fail(std::string(option) + " must be above 0: '" + text + "'");
  return value;
}

using tonalign::soak::kLongestSeconds;
using tonalign::soak::kShortestStatsEvery;

double ParseSeconds(const char* option, const char* text, double least) {
  const double value = ParseNumber(option, text);
  // Both bounds are inclusive; the message prints them with %g, for example "(want 0.001 to ...
  // seconds)" for --duration.
  if (!(value >= least && value <= kLongestSeconds)) {
    char bounds[128];
    std::snprintf(bounds, sizeof bounds, " (want %g to %g seconds)", least, kLongestSeconds);
    Fail(std::string("bad value for ") + option + ": '" + text + "'" + bounds);
  }
  return value;
}

std::optional<double> ParseSecondsOrNever(const char* option, const char* text, double least) {
  // The literal "never" turns the setting off as nullopt; any other text must be seconds of at
  // least least.
  if (std::strcmp(text, "never") == 0) return std::nullopt;
  return ParseSeconds(option, text, least);
}

long long ParseWhole(const char* option, const char* text, long long least, long long most) {
  char* end = nullptr;
  errno = 0;
  // Base 10 only: "010" reads as 10, while "0x10" stops at the x and fails. errno catches overflow
  // of long long before the range check; "--channels 65" fails with "(want 1 to 64)".
  const long long value = std::strtoll(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0 || value < least || value > most) {
    Fail(std::string("bad value for ") + option + ": '" + text + "' (want " +
         std::to_string(least) + " to " + std::to_string(most) + ")");
  }
  return value;
}

// Declared ahead because kRows names it before its definition, and that definition reads kRows.
void PrintUsage(Options&, const char*);
void PrintVersion(Options&, const char*) {
  std::printf("tonalign-watch %s (%s)\n", TONALIGN_VERSION, TONALIGN_FEATURES);
  std::exit(tonalign::tools::kExitPassed);
}

// Every option, once: getopt's tables and the help text are built from it.
struct Row {
  const char* name;   // the long name, without "--"
  char letter;        // the short name, or 0
  const char* value;  // the value's name in the help, or nullptr for none
  const char* help;
  // Stores the value in Options. Only a lambda with no captures converts to this plain function
  // pointer, so no row captures anything.
  void (*apply)(Options& o, const char* value);
};

// The order of these rows is the order of the lines in --help.
const Row kRows[] = {
    {"frequency", 0, "HZ", "the expected tone's frequency",
     [](Options& o, const char* v) { o.frequency = ParsePositive("--frequency", v); }},
    {"level", 0, "DBFS", "its peak level (default: any above -80)",
     [](Options& o, const char* v) { o.level = ParseNumber("--level", v); }},
    {"reference", 0, "FILE", "the expected tone fitted from a recording",
     [](Options& o, const char* v) { o.reference = v; }},
    {"rate", 0, "HZ", "raw input's sample rate (default 48000)",
     [](Options& o, const char* v) {
       o.rate = ParsePositive("--rate", v);
       if (o.rate < tonalign::watch::kLowestRate || o.rate > tonalign::watch::kHighestRate) {
         Fail(std::string("bad value for --rate: '") + v + "' (want 1000 to 1000000)");
       }
       // Set only after the value has passed both checks.
       o.rateGiven = true;
     }},
    {"channels", 0, "N", "raw input's channels, each watched (default 1)",
     [](Options& o, const char* v) {
       // ParseWhole bounds the value to 1 through 64 before the narrowing cast, so the cast cannot
       // overflow int.
       o.channels = static_cast<int>(ParseWhole("--channels", v, 1, 64));
       o.channelsGiven = true;
     }},
    {"format", 0, "F", "raw samples: s16 (default), s24, s32, f32",
     [](Options& o, const char* v) {
       const auto format = ParseSampleFormat(v);
       // An unknown name yields an empty result and fails with the list of accepted names.
       if (!format) Fail(std::string("bad --format: '") + v + "' (want s16, s24, s32 or f32)");
       o.format = *format;
       o.formatGiven = true;
     }},
    {"jsonl", 0, "FILE", "JSON records, a line each, to FILE (- for stdout)",
     [](Options& o, const char* v) { o.jsonl = OutputName("--jsonl", v); }},
    {"min-snr", 0, "DB", "fail a tone whose SNR ends below DB",
     [](Options& o, const char* v) { o.minSnrDb = ParseNumber("--min-snr", v); }},
    {"max-offset-ppm", 0, "PPM", "fail a tone further off the expected frequency",
     [](Options& o, const char* v) { o.maxOffsetPpm = ParsePositive("--max-offset-ppm", v); }},
    {"max-level-db", 0, "DB", "fail a tone further off --level",
     [](Options& o, const char* v) { o.maxLevelDb = ParsePositive("--max-level-db", v); }},
    {"snippets", 0, "DIR", "each event's waveform as a WAV file in DIR",
     [](Options& o, const char* v) {
       // Checked here instead of through OutputName because the message asks for a folder, not a
       // file.
       if (*v == '\0') Fail("give --snippets a folder's name");
       o.snippets = v;
     }},
    {"snippets-max", 0, "N", "the most snippet files written (default 100)",
     [](Options& o, const char* v) { o.snippetsMax = ParseWhole("--snippets-max", v, 1, 100000); }},
    {"metrics", 0, "FILE", "running figures for Prometheus, at each stats",
     [](Options& o, const char* v) { o.metrics = OutputName("--metrics", v); }},
    {"html", 0, "FILE", "a page of the watch, replaced at each stats record",
     [](Options& o, const char* v) {
       // Pages one after another would be no page.
       if (std::strcmp(v, "-") == 0) Fail("--html needs a file, not standard output");
       // "-" was refused just above; an empty name fails inside OutputName.
       o.html = OutputName("--html", v);
     }},
    {"stats-every", 0, "SECONDS", "a stats record every SECONDS (default 60), or never",
     [](Options& o, const char* v) {
       // "never" leaves statsEvery without a value; any number must be at least
       // kShortestStatsEvery.
       o.statsEvery = ParseSecondsOrNever("--stats-every", v, kShortestStatsEvery);
     }},
    {"duration", 0, "SECONDS", "stop after SECONDS of input (default: at its end)",
     [](Options& o, const char* v) { o.duration = ParseSeconds("--duration", v, 0.001); }},
    {"max-silence", 0, "SECONDS", "fail a tone lost for longer in all (default 0)",
     [](Options& o, const char* v) { o.maxSilence = ParseSeconds("--max-silence", v, 0.0); }},
    {"lock-timeout", 0, "SECONDS", "status 2 if no tone by then (default 5), or never",
     [](Options& o, const char* v) {
       // At least 0.1 seconds, or "never" for no lock timeout.
       o.lockTimeout = ParseSecondsOrNever("--lock-timeout", v, 0.1);
     }},
    {"quiet", 'q', nullptr, "no status line on a terminal",
     [](Options& o, const char*) { o.quiet = true; }},
    {"wall-clock", 0, nullptr, "the wall-clock time (UTC) in every line too",
     [](Options& o, const char*) { o.wallClock = true; }},
    {"max-events", 0, "N", "pass with up to N events (default 0)",
     [](Options& o, const char* v) {
       // Ranges from 0, which passes only when there are no events, up to 1000000000000.
       o.maxEvents = ParseWhole("--max-events", v, 0, 1000000000000LL);
     }},
    {"max-rate", 0, "PER_HOUR", "pass with up to PER_HOUR events an hour",
     [](Options& o, const char* v) {
       o.maxRate = ParseNumber("--max-rate", v);
       // ParseNumber already refuses text that is not a finite number, so only a negative rate is
       // left to check; 0 is allowed.
       if (*o.maxRate < 0) Fail("--max-rate must not be negative");
     }},
    {"jack", 0, nullptr, "play the tone and watch it over JACK, no INPUT",
     [](Options& o, const char*) { o.jack = true; }},
    {"jack-out", 0, "PORT", "with --jack: play the tone into PORT",
     [](Options& o, const char* v) { o.jackOut = v; }},
    {"jack-in", 0, "PORT", "with --jack: watch what PORT captures",
     [](Options& o, const char* v) { o.jackIn = v; }},
    {"jack-server", 0, "NAME", "with --jack: the JACK server's name",
     [](Options& o, const char* v) { o.jackServer = v; }},
    {"help", 'h', nullptr, "print this text", PrintUsage},
    {"version", 0, nullptr, "print the version", PrintVersion},
};

void PrintUsage(Options&, const char*) {
  std::printf(
      "Usage: tonalign-watch [options] INPUT\n"
      "       tonalign-watch [options] --jack [--jack-out PORT] [--jack-in PORT]\n"
      "Watches a tone as it streams in from INPUT (a file, a FIFO, or - for standard\n"
      "input: headerless PCM or a WAV stream) and prints each event as it ends.\n\n");
  // Each entry's left column is "-q, --quiet" for a row with a letter, or four spaces then "--name
  // VALUE", padded to 26 characters; "    --max-offset-ppm PPM" is 24.
  for (const Row& row : kRows) {
    char left[64];
    // A NUL-terminated "-X, " prefix, used only when the row has a letter, since a 0 letter would
    // end the string right after "-".
    const char letter[] = {'-', row.letter, ',', ' ', '\0'};
    std::snprintf(left, sizeof left, "%s--%s%s%s", row.letter != 0 ? letter : "    ", row.name,
                  row.value != nullptr ? " " : "", row.value != nullptr ? row.value : "");
    std::printf("  %-26s %s\n", left, row.help);
  }
  std::printf(
      "\nThe expected tone is --reference FILE or --frequency HZ. Status 0: the events\n"
      "are within --max-events and --max-rate and the tone was never lost for longer\n"
      "than --max-silence; 1: they are not, or it was; 2: no tone was found within\n"
      "--lock-timeout, the input could not be read, an output could not be written,\n"
      "or an option is bad (one line on standard error).\n");
  // Help is a success, so it exits with the passed status, just as --version does.
  std::exit(tonalign::tools::kExitPassed);
}

// Two outputs by two spellings of one file would overwrite each other, and
// an output over an input would destroy what is being watched.
void RefuseOneFileForTwoUses(const Options& o) {
  // Unset outputs and standard output ("-") are left out, since neither names a file.
  std::vector<std::pair<const char*, std::string>> outputs;
  for (const auto& [option, path] : {std::pair<const char*, const std::string&>{"--jsonl", o.jsonl},
                                     {"--metrics", o.metrics},
                                     {"--html", o.html}}) {
    if (!path.empty() && path != "-") outputs.emplace_back(option, path);
  }
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    for (std::size_t k = i + 1; k < outputs.size(); ++k) {
      // Identical text is caught directly; SameOutput is asked about two different spellings of
      // the same file.
      if (outputs[i].second == outputs[k].second ||
          tonalign::tools::SameOutput(outputs[i].second, outputs[k].second)) {
        Fail(std::string(outputs[i].first) + " and " + outputs[k].first + " name the same file");
      }
    }
    // Each output is checked against the input and against --reference; an empty one, such as no
    // --reference or the missing input under --jack, is skipped.
    for (const std::string& input : {o.input, o.reference}) {
      if (!input.empty() && tonalign::tools::NamesInput(outputs[i].second, input)) {
        Fail(std::string(outputs[i].first) + " '" +
             tonalign::tools::DisplayText(outputs[i].second) +
             "' names an input: refusing to overwrite it");
      }
    }
  }
}

}  // namespace

// Every failure in this program is reported here and exits with the error status, so no caller
// adds the program's name itself.
void Fail(const std::string& message) {
  std::fprintf(stderr, "tonalign-watch: %s\n", tonalign::tools::DisplayText(message).c_str());
  std::exit(tonalign::tools::kExitError);
}

Options ParseOptions(int argc, char** argv) {
  Options o;
  // The test tells ReadOptionTable which rows take a value, namely those with a value name; the
  // returned index is the first argument left after the options.
  const int first = tonalign::tools::ReadOptionTable(
      argc, argv, kRows, [](const Row& row) { return row.value != nullptr; }, o, Fail);
  const bool jackPorts = !o.jackIn.empty() || !o.jackOut.empty() || !o.jackServer.empty();
  // A port or server name given without --jack fails instead of being silently ignored.
  if (jackPorts && !o.jack) Fail("--jack-in, --jack-out and --jack-server go with --jack");
  if (o.jack) {
    // With --jack the tone comes from JACK, so any argument left over is refused.
    if (first < argc) Fail(std::string("--jack takes no input: '") + argv[first] + "'");
  } else {
    if (first == argc) Fail("no input: give a file, a FIFO, or - for standard input");
    // Only one input is taken; the message names the second argument as the extra one.
    if (argc - first > 1) Fail(std::string("unexpected argument '") + argv[first + 1] + "'");
    o.input = argv[first];
  }
  // Equality means both or neither. Neither is true == true, and both is false == false, so both
  // cases fail.
  if (o.reference.empty() == !o.frequency) {
    Fail("give the expected tone: --frequency HZ, or --reference FILE (not both)");
  }
  // --level sets the expected level of a --frequency tone; with a reference, the level comes from
  // the recording's amplitude.
  if (!o.reference.empty() && o.level) Fail("--level goes with --frequency, not --reference");
  // Runs last, once the input is known, because it checks the outputs against the input.
  RefuseOneFileForTwoUses(o);
  return o;
}

}  // namespace watchtool
