/*
 * Turns tonegen's command line into an Options value, or exits through Fail with one line on
 * standard error. Each option has one row in kRows that pairs its name with a function parsing its
 * text into a State; ReadOptionTable walks argv and calls those functions as the options appear.
 * ParseOptions then runs the checks that span several options: --period against --frequency,
 * --values against --samples, --fit against everything that would shape a tone, then CheckTone and
 * CheckOutput, which settles the container from --format or the output name. A ToneError from any
 * of these checks ends the run the same way a bad option does.
 */
#include "options.h"

#include "tone/tone_description.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <utility>

#include "common/escape.h"
#include "common/exit_status.h"
#include "common/option_table.h"
#include "common/same_file.h"

namespace tonegen {
namespace {

// Printed on standard output by -h and --help, after which the program exits with the passed
// status.
constexpr const char* kUsage =
    "Usage: tonegen [options]\n"
    "Writes a sine tone as headerless 16-bit signed little-endian PCM, or as an\n"
    "audio file (WAV, FLAC, AIFF, CAF) at 16, 24 or 32 bits or in floating point.\n"
    "\n"
    "  --samples N        tone samples to write after the lead-in (default 48000)\n"
    "  --period P         period in samples, fractional allowed (default 48)\n"
    "  --frequency HZ     tone frequency; with --rate, instead of --period\n"
    "  --rate HZ          sample rate for --frequency and in an audio file's\n"
    "                     header (default 48000)\n"
    "  --amplitude DBFS   peak level relative to full scale 32768 (default -6)\n"
    "  --phase DEG        start phase in degrees (default 0)\n"
    "  --gain DB          extra gain applied to the tone (default 0)\n"
    "  --noise DBFS       add white Gaussian noise of this RMS level\n"
    "  --seed N           seed of the noise, 0 to 2^64-1 (default 1)\n"
    "  --lead N           samples of silence before the tone (default 0)\n"
    "  --glitch POS[=V]   set the sample at file position POS (0-based, lead-in\n"
    "                     included) to V; without V, to the full-scale value of\n"
    "                     the opposite sign; may be repeated\n"
    "  --values V,V,...   write exactly these samples instead of a tone\n"
    "  --odd-byte         append one lone byte (0x00) after the last sample\n"
    "  -o, --output FILE  write to FILE instead of standard output (which\n"
    "                     must then not be a terminal); FILE is replaced only\n"
    "                     once it is written in full; a name ending in .wav,\n"
    "                     .flac, .aiff, .aif or .caf gives an audio file\n"
    "  --format F         wav, flac, aiff, caf, or raw for headerless 16-bit PCM\n"
    "                     (default: from the name after -o, else raw)\n"
    "  --bits B           an audio file's samples: 16, 24, 32 or float\n"
    "                     (default 16; FLAC holds 16 or 24)\n"
    "  --channels N       an audio file's channels, each the same tone (default 1)\n"
    "  --fault-channel K  the faults and glitches go to channel K (1-based) only;\n"
    "                     the other channels stay clean\n"
    "  --fit RECORDING    write RECORDING's ideal tone instead: its frequency,\n"
    "                     phase and amplitude fitted (a fault cannot bend the\n"
    "                     fit), sampled at its own instants from --skip on and\n"
    "                     a period longer than its rest: then\n"
    "                     tonalign FITTED RECORDING 1 0 TOL N checks it against\n"
    "                     its own sine, whatever its delay or clock\n"
    "  --skip N           with --fit: from the recording's sample N + 1 on\n"
    "  --channel K        with --fit: the recording's channel K (default 1)\n"
    "  -h, --help         print this text\n"
    "  --version          print the version\n"
    "\n"
    "Recording faults, composable; POS is a 0-based position in the written\n"
    "file (lead-in included), LEN a number of samples; spans must not overlap:\n"
    "  --dropout POS:LEN  set LEN samples to 0            --dropout 3000:48\n"
    "  --drop POS:LEN     remove LEN samples: the rest arrives early\n"
    "                                                     --drop 3000:5\n"
    "  --repeat POS:LEN   write LEN samples twice: the rest arrives late\n"
    "                                                     --repeat 3000:5\n"
    "  --invert POS:LEN   negate LEN samples              --invert 3000:1\n"
    "  --gain-step POS:DB from POS on, the tone is DB louder\n"
    "                                                     --gain-step 3000:-1\n"
    "  --dc DBFS          add an offset of this level to every sample\n"
    "                                                     --dc -50\n"
    "  --burst POS:LEN:DBFS  add noise of this RMS level over the span\n"
    "                                                     --burst 3000:480:-40\n"
    "  --drift PPM        the tone as recorded by a clock PPM parts per million\n"
    "                     fast: its frequency in samples times 1 + PPM/10^6\n"
    "                                                     --drift 20\n"
    "  clipping: an --amplitude or --gain beyond full scale clips at 32767\n"
    "\n"
    "A value follows its option as the next argument or after an '=', as in\n"
    "--samples=96000. Values are rounded to nearest and clipped to\n"
    "-32768..32767. At --bits 24 the same value, in 16-bit units as --glitch\n"
    "and --values take it, is times 256 before rounding, at 32 times 65536,\n"
    "in floating point divided by 32768, each clipped to its own full scale.\n"
    "A bad option or value, or a failed write, prints one line on standard\n"
    "error and exits with status 2.\n";

// What the options say, and which of them were given, for the checks that
// look at several options together.
struct State {
  Options o;
  // Kept apart from o.period because the default of 48 cannot tell a given period from an
  // untouched one.
  bool periodGiven = false;
  bool frequencyGiven = false;
  // Held here rather than turned into a period at once: SetFrequency runs only after every option
  // is read, so --rate may come before or after --frequency.
  double frequency = 0.0;
  bool samplesGiven = false;
  // Lets CheckOutput tell an explicit --format from the default container when the output name
  // also names one.
  bool formatGiven = false;
};

double ParseDouble(const char* option, const char* text) {
  char* end = nullptr;
  // strtod sets errno only on failure, so it is cleared first to read a stale value as no error.
  errno = 0;
  const double value = std::strtod(text, &end);
  // A value too small to hold is as good as 0; one too large is refused.
  const bool overflow = errno == ERANGE && std::fabs(value) > 1.0;
  // Also refuses trailing text ("12x") and the "nan" and "inf" that strtod itself accepts.
  if (end == text || *end != '\0' || overflow || !std::isfinite(value)) {
    Fail(std::string("bad number for ") + option + ": '" + text + "'");
  }
  return value;
}

// With rest given, parsing stops at the first non-digit and hands its position back, so callers
// can read separators: "3000:48" gives 3000 with rest at ':'; without rest, any trailing text
// fails.
long long ParseInteger(const char* option, const char* text, const char** rest = nullptr) {
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text, &end, 10);
  // A number beyond long long sets errno to ERANGE and is refused here.
  if (end == text || errno != 0 || (rest == nullptr && *end != '\0')) {
    Fail(std::string("bad whole number for ") + option + ": '" + text + "'");
  }
  if (rest != nullptr) *rest = end;
  return value;
}

std::uint64_t ParseSeed(const char* text) {
  // strtoull would take "-1" for 2^64-1.
  const char* first = text;
  while (std::isspace(static_cast<unsigned char>(*first))) ++first;
  if (*first == '-') Fail("--seed must not be negative");
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0) {
    Fail(std::string("bad whole number for --seed: '") + text + "'");
  }
  return value;
}

Glitch ParseGlitch(const char* text) {
  const char* rest = nullptr;
  // "100" gives a glitch at position 100 with no value; "100=-5" gives value -5. The value is only
  // parsed here, not clipped.
  Glitch glitch{ParseInteger("--glitch", text, &rest), false, 0};
  if (*rest == '=') {
    glitch.hasValue = true;
    glitch.value = ParseInteger("--glitch", rest + 1);
  } else if (*rest != '\0') {
    Fail(std::string("bad --glitch: '") + text + "'");
  }
  return glitch;
}

// POS:LEN, or POS:LEN:DBFS for a burst.
Span ParseSpan(SpanKind kind, const char* option, const char* text) {
  const char* rest = nullptr;
  // "--burst 3000:480:-40" gives position 3000, length 480 and level -40; the other kinds stop
  // after the length and refuse anything that follows it.
  Span span{kind, option, ParseInteger(option, text, &rest), 0};
  if (*rest != ':') Fail(std::string("bad ") + option + ": '" + text + "' (want POS:LEN)");
  const char* lengthText = rest + 1;
  span.length = ParseInteger(option, lengthText, &rest);
  if (kind == SpanKind::Burst) {
    if (*rest != ':') Fail(std::string("bad ") + option + ": '" + text + "' (want POS:LEN:DBFS)");
    span.level = ParseDouble(option, rest + 1);
  } else if (*rest != '\0') {
    Fail(std::string("bad ") + option + ": '" + text + "' (want POS:LEN)");
  }
  return span;
}

// "1,-2,3" gives {1, -2, 3}. A trailing comma ends the loop with nothing more added, an empty text
// gives no values, and "1,,2" fails because the second number starts with a comma.
std::vector<long long> ParseValues(const char* text) {
  std::vector<long long> values;
  const char* p = text;
  while (*p != '\0') {
    const char* rest = nullptr;
    values.push_back(ParseInteger("--values", p, &rest));
    if (*rest == ',') {
      ++rest;
    } else if (*rest != '\0') {
      Fail(std::string("bad --values: '") + text + "'");
    }
    p = rest;
  }
  return values;
}

// One table for ParseFormat, FormatWord and ContainerOfName, so the names accepted, printed and
// matched against extensions cannot differ.
const std::pair<const char*, Container> kFormats[] = {{"wav", Container::Wav},
                                                      {"flac", Container::Flac},
                                                      {"aiff", Container::Aiff},
                                                      {"caf", Container::Caf},
                                                      {"raw", Container::Raw}};

Container ParseFormat(const char* text) {
  for (const auto& [name, container] : kFormats) {
    if (std::strcmp(text, name) == 0) return container;
  }
  Fail(std::string("bad --format: '") + text + "' (want wav, flac, aiff, caf or raw)");
}

// Exact, case-sensitive words only: "24" is accepted, "24bit" or "Float" are not.
Depth ParseBits(const char* text) {
  const std::pair<const char*, Depth> kDepths[] = {
      {"16", Depth::Pcm16}, {"24", Depth::Pcm24}, {"32", Depth::Pcm32}, {"float", Depth::Float}};
  for (const auto& [name, depth] : kDepths) {
    if (std::strcmp(text, name) == 0) return depth;
  }
  Fail(std::string("bad --bits: '") + text + "' (want 16, 24, 32 or float)");
}

// Shared by --channels, --fault-channel and --channel; each must be from 1 to kMaxChannels.
int ParseChannel(const char* option, const char* text) {
  const long long value = ParseInteger(option, text);
  if (value < 1 || value > kMaxChannels) {
    Fail(std::string(option) + " must be from 1 to " + std::to_string(kMaxChannels));
  }
  return static_cast<int>(value);
}

const char* FormatWord(Container container) {
  for (const auto& [name, c] : kFormats) {
    if (c == container) return name;
  }
  // Reached only for a container missing from kFormats.
  return "raw";
}

// The container a file name asks for by its extension, in any case; false
// for a name with none of them.
bool ContainerOfName(const std::string& path, Container& container) {
  const std::size_t slash = path.rfind('/');
  const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
  // The dot must come after the last slash: "dir.d/tone" has no extension, and "dir/.wav" is
  // refused by the dot <= start test.
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot <= start) return false;
  std::string extension = path.substr(dot + 1);
  // "out/Tone.WAV" gives "wav" and so Wav; "x.aif" is mapped to "aiff" below.
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension == "aif") extension = "aiff";
  for (const auto& [name, named] : kFormats) {
    // Raw is in kFormats for --format raw only, so a name ending in .raw selects nothing here.
    if (extension == name && named != Container::Raw) {
      container = named;
      return true;
    }
  }
  return false;
}

void ParseGainStep(State& s, const char* value) {
  const char* rest = nullptr;
  // Set before parsing; a bad value exits through Fail, so a half-read step is never used.
  s.o.gainStep = true;
  s.o.gainStepPosition = ParseInteger("--gain-step", value, &rest);
  // "3000:-1" gives a step at position 3000 of -1 dB.
  if (*rest != ':') Fail(std::string("bad --gain-step: '") + value + "' (want POS:DB)");
  s.o.gainStepDb = ParseDouble("--gain-step", rest + 1);
}

// The State and value parameters go unused; they exist only to match Row::apply.
[[noreturn]] void PrintUsage(State&, const char*) {
  std::fputs(kUsage, stdout);
  std::exit(tonalign::tools::kExitPassed);
}

[[noreturn]] void PrintVersion(State&, const char*) {
  std::printf("tonegen %s (%s)\n", TONALIGN_VERSION, TONALIGN_FEATURES);
  std::exit(tonalign::tools::kExitPassed);
}

// Every option, once: getopt's tables are built from this one.
struct Row {
  const char* name;  // the long name, without "--"
  char letter;       // the short name, or 0
  // Read by the lambda that ParseCommandLine passes to ReadOptionTable, which builds getopt's
  // tables from it.
  bool takesValue;
  void (*apply)(State& s, const char* value);
};

// Scalar options overwrite their field, so of a value given twice the one applied last stands;
// --glitch and the span faults append, so they repeat.
const Row kRows[] = {
    {"samples", 0, true,
     [](State& s, const char* v) {
       s.o.samples = ParseInteger("--samples", v);
       s.samplesGiven = true;
     }},
    {"period", 0, true,
     [](State& s, const char* v) {
       s.o.period = ParseDouble("--period", v);
       s.periodGiven = true;
     }},
    {"frequency", 0, true,
     [](State& s, const char* v) {
       s.frequency = ParseDouble("--frequency", v);
       s.frequencyGiven = true;
     }},
    {"rate", 0, true, [](State& s, const char* v) { s.o.rate = ParseDouble("--rate", v); }},
    {"amplitude", 0, true,
     [](State& s, const char* v) { s.o.amplitudeDbfs = ParseDouble("--amplitude", v); }},
    {"phase", 0, true,
     [](State& s, const char* v) { s.o.phaseDegrees = ParseDouble("--phase", v); }},
    {"gain", 0, true, [](State& s, const char* v) { s.o.gainDb = ParseDouble("--gain", v); }},
    {"noise", 0, true,
     [](State& s, const char* v) {
       s.o.noise = true;
       s.o.noiseDbfs = ParseDouble("--noise", v);
     }},
    {"seed", 0, true, [](State& s, const char* v) { s.o.seed = ParseSeed(v); }},
    {"lead", 0, true, [](State& s, const char* v) { s.o.lead = ParseInteger("--lead", v); }},
    {"glitch", 0, true, [](State& s, const char* v) { s.o.glitches.push_back(ParseGlitch(v)); }},
    {"values", 0, true,
     [](State& s, const char* v) {
       s.o.literal = true;
       s.o.values = ParseValues(v);
     }},
    {"odd-byte", 0, false, [](State& s, const char*) { s.o.oddByte = true; }},
    {"output", 'o', true,
     [](State& s, const char* v) {
       // An empty name is refused; "-" stands for standard output, as CheckOutput compares against
       // it.
       if (*v == '\0') Fail("give -o a file name, or - for standard output");
       s.o.output = v;
     }},
    {"format", 0, true,
     [](State& s, const char* v) {
       s.o.container = ParseFormat(v);
       s.formatGiven = true;
     }},
    {"bits", 0, true, [](State& s, const char* v) { s.o.depth = ParseBits(v); }},
    {"channels", 0, true,
     [](State& s, const char* v) { s.o.channels = ParseChannel("--channels", v); }},
    {"fault-channel", 0, true,
     [](State& s, const char* v) { s.o.faultChannel = ParseChannel("--fault-channel", v); }},
    {"fit", 0, true,
     [](State& s, const char* v) {
       if (*v == '\0') Fail("give --fit the recording to fit");
       s.o.fitFrom = v;
     }},
    {"skip", 0, true, [](State& s, const char* v) { s.o.fitSkip = ParseInteger("--skip", v); }},
    {"channel", 0, true,
     [](State& s, const char* v) { s.o.fitChannel = ParseChannel("--channel", v); }},
    {"help", 'h', false, PrintUsage},
    {"version", 0, false, PrintVersion},
    {"dropout", 0, true,
     [](State& s, const char* v) {
       s.o.spans.push_back(ParseSpan(SpanKind::Dropout, "--dropout", v));
     }},
    {"drop", 0, true,
     [](State& s, const char* v) { s.o.spans.push_back(ParseSpan(SpanKind::Drop, "--drop", v)); }},
    {"repeat", 0, true,
     [](State& s, const char* v) {
       s.o.spans.push_back(ParseSpan(SpanKind::Repeat, "--repeat", v));
     }},
    {"invert", 0, true,
     [](State& s, const char* v) {
       s.o.spans.push_back(ParseSpan(SpanKind::Invert, "--invert", v));
     }},
    {"gain-step", 0, true, ParseGainStep},
    {"dc", 0, true,
     [](State& s, const char* v) {
       s.o.dc = true;
       s.o.dcDbfs = ParseDouble("--dc", v);
     }},
    {"burst", 0, true,
     [](State& s, const char* v) {
       s.o.spans.push_back(ParseSpan(SpanKind::Burst, "--burst", v));
     }},
    {"drift", 0, true, [](State& s, const char* v) { s.o.driftPpm = ParseDouble("--drift", v); }},
};

void ParseCommandLine(State& s, int argc, char** argv) {
  const int first = tonalign::tools::ReadOptionTable(
      argc, argv, kRows, [](const Row& row) { return row.takesValue; }, s, Fail);
  // tonegen takes no operands, so anything left after the options is refused.
  if (first < argc) Fail(std::string("unexpected argument '") + argv[first] + "'");
}

// The container from --format or the name, and what each container holds.
void CheckOutput(State& s) {
  Options& o = s.o;
  Container named = Container::Raw;
  // Standard output has no name to take a container from.
  const bool hasName = o.output != "-" && ContainerOfName(o.output, named);
  // A matching pair such as -o t.wav --format wav passes; only a contradiction fails.
  if (s.formatGiven && hasName && named != o.container) {
    // A FLAC file named .wav would mislead whoever reads it next.
    Fail(std::string("--format ") + FormatWord(o.container) + " contradicts the name '" + o.output +
         "', which asks for " + ContainerName(named) +
         ": give a name that matches, or leave out --format");
  }
  // Without --format the extension decides: -o t.flac gives FLAC, and a name with no known
  // extension keeps the default.
  if (!s.formatGiven && hasName) o.container = named;
  // The fitted tone written over its own recording would destroy it.
  if (!o.fitFrom.empty() && o.output != "-" && tonalign::tools::NamesInput(o.output, o.fitFrom)) {
    Fail("-o '" + o.output + "' names the recording of --fit: refusing to overwrite it");
  }
  // Raw output has no header, so only raw may go to standard output.
  if (o.container != Container::Raw && o.output == "-") {
    Fail(std::string("cannot write a ") + ContainerName(o.container) +
         " file to standard output: its header is completed after the samples, which "
         "needs a file that can be rewound (give -o FILE)");
  }
  CheckContainer(o);
}

}  // namespace

// Never returns: ParseFormat and ParseBits end on a call to it with no return of their own.
void Fail(const std::string& message) {
  // The message can hold argument text given by the user, so it goes through DisplayText before
  // printing.
  std::fprintf(stderr, "tonegen: %s\n", tonalign::tools::DisplayText(message).c_str());
  std::exit(tonalign::tools::kExitError);
}

Options ParseOptions(int argc, char** argv) {
  State s;
  ParseCommandLine(s, argc, argv);
  Options& o = s.o;
  // Turns a ToneError thrown by the checks below into the same one-line exit as a bad option.
  try {
    if (s.frequencyGiven) {
      // Both set the period, so giving both is refused rather than letting one silently win.
      if (s.periodGiven) Fail("give --period or --frequency, not both");
      SetFrequency(o, s.frequency);
    }
    if (o.literal && s.samplesGiven) Fail("--values writes exactly its samples: drop --samples");
    // Lead-in is refused only when above 0 and drift only when nonzero, since those are the values
    // that shape the written tone.
    if (!o.fitFrom.empty() && (o.literal || s.samplesGiven || s.periodGiven || s.frequencyGiven ||
                               o.lead > 0 || !o.spans.empty() || !o.glitches.empty() ||
                               o.gainStep || o.noise || o.dc || o.driftPpm != 0.0)) {
      // The tone is the recording's: what would shape another is refused.
      Fail(
          "--fit writes the recording's own tone: leave out --samples, --period, --frequency, "
          "--lead, --noise and the faults");
    }
    // Runs before CheckOutput, so a bad tone is reported before any output name is checked.
    CheckTone(o);
    CheckOutput(s);
  } catch (const ToneError& e) {
    Fail(e.what());
  }
  return o;
}

}  // namespace tonegen
