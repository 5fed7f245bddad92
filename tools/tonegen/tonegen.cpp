// tonegen: writes a sine tone, or a list of literal samples, as headerless
// 16-bit signed little-endian PCM, for fixtures, examples and benchmarks.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr const char* kUsage =
    "Usage: tonegen [options]\n"
    "Writes a sine tone as headerless 16-bit signed little-endian PCM.\n"
    "\n"
    "  --samples N        tone samples to write after the lead-in (default 48000)\n"
    "  --period P         period in samples, fractional allowed (default 48)\n"
    "  --frequency HZ     tone frequency; with --rate, instead of --period\n"
    "  --rate HZ          sample rate for --frequency (default 48000)\n"
    "  --amplitude DBFS   peak level relative to full scale 32768 (default -6)\n"
    "  --phase DEG        start phase in degrees (default 0)\n"
    "  --gain DB          extra gain applied to the tone (default 0)\n"
    "  --noise DBFS       add white Gaussian noise of this RMS level\n"
    "  --seed N           seed of the noise (default 1)\n"
    "  --lead N           samples of silence before the tone (default 0)\n"
    "  --glitch POS[=V]   set the sample at file position POS (0-based, lead-in\n"
    "                     included) to V; without V, to the full-scale value of\n"
    "                     the opposite sign; may be repeated\n"
    "  --values V,V,...   write exactly these samples instead of a tone\n"
    "  --odd-byte         append one lone byte (0x00) after the last sample\n"
    "  -o, --output FILE  write to FILE instead of standard output (which\n"
    "                     must then not be a terminal)\n"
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
    "Values are rounded to nearest and clipped to -32768..32767.\n";

enum class SpanKind { Dropout, Drop, Repeat, Invert, Burst };

// A fault over a span of the written file.
struct Span {
  SpanKind kind;
  const char* option;
  std::int64_t position;
  std::int64_t length;
  double level = 0.0;  // dBFS, for a burst
};

struct Glitch {
  std::int64_t position;
  bool hasValue;
  long value;
};

struct Options {
  std::int64_t samples = 48000;
  double period = 48.0;
  double frequency = 0.0;
  double rate = 48000.0;
  double amplitudeDbfs = -6.0;
  double phaseDegrees = 0.0;
  double gainDb = 0.0;
  bool noise = false;
  double noiseDbfs = 0.0;
  std::uint64_t seed = 1;
  std::int64_t lead = 0;
  std::vector<Glitch> glitches;
  bool literal = false;
  std::vector<long> values;
  bool oddByte = false;
  const char* output = nullptr;
  bool samplesGiven = false;
  std::vector<Span> spans;
  bool gainStep = false;
  std::int64_t gainStepPosition = 0;
  double gainStepDb = 0.0;
  double dcDbfs = 0.0;
  bool dc = false;
  double driftPpm = 0.0;
};

[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "tonegen: %s\n", message.c_str());
  std::exit(2);
}

double ParseDouble(const char* option, const char* text) {
  char* end = nullptr;
  errno = 0;
  double value = std::strtod(text, &end);
  if (end == text || *end != '\0' || errno != 0 || !std::isfinite(value)) {
    Fail(std::string("bad number for ") + option + ": '" + text + "'");
  }
  return value;
}

long long ParseInteger(const char* option, const char* text, const char** rest = nullptr) {
  char* end = nullptr;
  errno = 0;
  long long value = std::strtoll(text, &end, 10);
  if (end == text || errno != 0 || (rest == nullptr && *end != '\0')) {
    Fail(std::string("bad whole number for ") + option + ": '" + text + "'");
  }
  if (rest != nullptr) *rest = end;
  return value;
}

std::int64_t ParseCount(const char* option, const char* text) {
  long long value = ParseInteger(option, text);
  if (value < 0) Fail(std::string(option) + " must not be negative");
  return value;
}

Glitch ParseGlitch(const char* text) {
  const char* rest = nullptr;
  Glitch glitch{ParseInteger("--glitch", text, &rest), false, 0};
  if (glitch.position < 0) Fail("--glitch position must not be negative");
  if (*rest == '=') {
    glitch.hasValue = true;
    glitch.value = static_cast<long>(ParseInteger("--glitch", rest + 1));
  } else if (*rest != '\0') {
    Fail(std::string("bad --glitch: '") + text + "'");
  }
  return glitch;
}

// POS:LEN, or POS:LEN:DBFS for a burst.
Span ParseSpan(SpanKind kind, const char* option, const char* text) {
  const char* rest = nullptr;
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
  if (span.position < 0) Fail(std::string(option) + " position must not be negative");
  if (span.length < 1) Fail(std::string(option) + " length must be at least 1");
  return span;
}

std::vector<long> ParseValues(const char* text) {
  std::vector<long> values;
  const char* p = text;
  while (*p != '\0') {
    const char* rest = nullptr;
    values.push_back(static_cast<long>(ParseInteger("--values", p, &rest)));
    if (*rest == ',') {
      ++rest;
    } else if (*rest != '\0') {
      Fail(std::string("bad --values: '") + text + "'");
    }
    p = rest;
  }
  return values;
}

std::int64_t FileLength(const Options& o) {
  return o.literal ? static_cast<std::int64_t>(o.values.size()) : o.lead + o.samples;
}

// Edits must lie inside the written file, and no two spans may overlap:
// the order in which they would apply would then be a guess.
void CheckEdits(Options& o) {
  const std::int64_t total = FileLength(o);
  for (const Span& span : o.spans) {
    if (span.position + span.length > total) {
      Fail(std::string(span.option) + " " + std::to_string(span.position) + ":" +
           std::to_string(span.length) + " goes past the end of the file (" +
           std::to_string(total) + " samples)");
    }
  }
  if (o.gainStep && o.gainStepPosition >= total) Fail("--gain-step position is past the end");
  std::sort(o.spans.begin(), o.spans.end(),
            [](const Span& a, const Span& b) { return a.position < b.position; });
  for (std::size_t i = 1; i < o.spans.size(); ++i) {
    const Span& a = o.spans[i - 1];
    const Span& b = o.spans[i];
    if (b.position < a.position + a.length) {
      Fail(std::string(a.option) + " and " + b.option + " overlap at position " +
           std::to_string(b.position) + ": give spans that do not overlap");
    }
  }
}

Options ParseOptions(int argc, char** argv) {
  Options o;
  bool periodGiven = false;
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    if (name == "--help" || name == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    }
    if (name == "--version") {
      std::printf("tonegen %s\n", TONALIGN_VERSION);
      std::exit(0);
    }
    if (name == "--odd-byte") {
      o.oddByte = true;
      continue;
    }
    if (i + 1 >= argc) Fail("unknown option or missing value: '" + name + "'");
    const char* value = argv[++i];
    if (name == "--samples") {
      o.samples = ParseCount("--samples", value);
      o.samplesGiven = true;
    } else if (name == "--dropout") {
      o.spans.push_back(ParseSpan(SpanKind::Dropout, "--dropout", value));
    } else if (name == "--drop") {
      o.spans.push_back(ParseSpan(SpanKind::Drop, "--drop", value));
    } else if (name == "--repeat") {
      o.spans.push_back(ParseSpan(SpanKind::Repeat, "--repeat", value));
    } else if (name == "--invert") {
      o.spans.push_back(ParseSpan(SpanKind::Invert, "--invert", value));
    } else if (name == "--burst") {
      o.spans.push_back(ParseSpan(SpanKind::Burst, "--burst", value));
    } else if (name == "--gain-step") {
      const char* rest = nullptr;
      o.gainStep = true;
      o.gainStepPosition = ParseInteger("--gain-step", value, &rest);
      if (*rest != ':') Fail(std::string("bad --gain-step: '") + value + "' (want POS:DB)");
      o.gainStepDb = ParseDouble("--gain-step", rest + 1);
      if (o.gainStepPosition < 0) Fail("--gain-step position must not be negative");
    } else if (name == "--dc") {
      o.dc = true;
      o.dcDbfs = ParseDouble("--dc", value);
    } else if (name == "--drift") {
      o.driftPpm = ParseDouble("--drift", value);
      if (!(o.driftPpm > -1e6)) Fail("--drift must be above -1000000");
    } else if (name == "--period") {
      o.period = ParseDouble("--period", value);
      periodGiven = true;
      if (!(o.period > 0.0)) Fail("--period must be above 0");
    } else if (name == "--frequency") {
      o.frequency = ParseDouble("--frequency", value);
    } else if (name == "--rate") {
      o.rate = ParseDouble("--rate", value);
    } else if (name == "--amplitude") {
      o.amplitudeDbfs = ParseDouble("--amplitude", value);
    } else if (name == "--phase") {
      o.phaseDegrees = ParseDouble("--phase", value);
    } else if (name == "--gain") {
      o.gainDb = ParseDouble("--gain", value);
    } else if (name == "--noise") {
      o.noise = true;
      o.noiseDbfs = ParseDouble("--noise", value);
    } else if (name == "--seed") {
      o.seed = static_cast<std::uint64_t>(ParseInteger("--seed", value));
    } else if (name == "--lead") {
      o.lead = ParseCount("--lead", value);
    } else if (name == "--glitch") {
      o.glitches.push_back(ParseGlitch(value));
    } else if (name == "--values") {
      o.literal = true;
      o.values = ParseValues(value);
    } else if (name == "-o" || name == "--output") {
      o.output = value;
    } else {
      Fail("unknown option: '" + name + "'");
    }
  }
  if (o.frequency != 0.0) {
    if (periodGiven) Fail("give --period or --frequency, not both");
    if (!(o.frequency > 0.0) || !(o.rate > 0.0)) Fail("--frequency and --rate must be above 0");
    if (!(o.frequency < o.rate / 2)) {
      Fail("--frequency must be below half the --rate (the Nyquist frequency)");
    }
    o.period = o.rate / o.frequency;
  }
  if (o.literal && o.samplesGiven) Fail("--values writes exactly its samples: drop --samples");
  CheckEdits(o);
  return o;
}

std::int16_t Clip(double value) {
  double rounded = std::nearbyint(value);
  if (!(rounded >= -32768.0)) return -32768;  // also catches NaN
  if (rounded > 32767.0) return 32767;
  return static_cast<std::int16_t>(rounded);
}

class Writer {
 public:
  explicit Writer(const char* path) {
    file_ = path == nullptr ? stdout : std::fopen(path, "wb");
    if (file_ == nullptr) Fail(std::string("cannot write '") + path + "': " + std::strerror(errno));
  }
  void Put(std::int16_t sample) {
    auto bits = static_cast<std::uint16_t>(sample);
    std::putc(bits & 0xFF, file_);
    std::putc(bits >> 8, file_);
  }
  void PutByte(unsigned char byte) { std::putc(byte, file_); }
  void Finish() {
    if (std::fflush(file_) != 0 || std::ferror(file_) != 0 ||
        (file_ != stdout && std::fclose(file_) != 0)) {
      Fail(std::string("write failed: ") + std::strerror(errno));
    }
  }

 private:
  std::FILE* file_;
};

// The clean recording at source position n; drift scales the frequency.
double ToneSample(const Options& o, std::int64_t n, double amplitude) {
  if (n < o.lead) return 0.0;
  const double phase = o.phaseDegrees * std::numbers::pi / 180.0;
  const double cycles = static_cast<double>(n - o.lead) * (1.0 + o.driftPpm * 1e-6) / o.period;
  return amplitude * std::sin(2.0 * std::numbers::pi * cycles + phase);
}

// The source position written at file position n, after drops and repeats.
std::int64_t SourcePosition(const Options& o, std::int64_t n) {
  std::int64_t source = n;
  for (const Span& span : o.spans) {
    if (span.position > n) break;
    if (span.kind == SpanKind::Drop) source += span.length;
    if (span.kind == SpanKind::Repeat && n >= span.position + span.length) source -= span.length;
  }
  return source;
}

const Span* FindSpan(const Options& o, std::int64_t n) {
  for (const Span& span : o.spans) {
    if (n >= span.position && n < span.position + span.length) return &span;
  }
  return nullptr;
}

const Glitch* FindGlitch(const Options& o, std::int64_t n) {
  for (const Glitch& g : o.glitches) {
    if (g.position == n) return &g;
  }
  return nullptr;
}

}  // namespace

double Level(double dbfs) {
  return 32768.0 * std::pow(10.0, dbfs / 20.0);
}

int main(int argc, char** argv) {
  Options o = ParseOptions(argc, argv);
  if (o.output == nullptr && isatty(STDOUT_FILENO)) {
    Fail("refusing to write binary samples to a terminal: give -o FILE or redirect the output");
  }
  Writer out(o.output);
  const std::int64_t total = FileLength(o);
  const double amplitude = Level(o.amplitudeDbfs + o.gainDb);
  const double noiseRms = Level(o.noiseDbfs);
  const double stepGain = std::pow(10.0, o.gainStepDb / 20.0);
  std::mt19937_64 random(o.seed);
  std::mt19937_64 burstRandom(o.seed + 1);  // apart, so a burst leaves --noise unchanged
  std::normal_distribution<double> gauss(0.0, 1.0);
  for (std::int64_t n = 0; n < total; ++n) {
    double value = o.literal ? static_cast<double>(o.values[static_cast<std::size_t>(n)])
                             : ToneSample(o, SourcePosition(o, n), amplitude);
    if (o.gainStep && n >= o.gainStepPosition) value *= stepGain;
    if (o.noise && !o.literal) value += noiseRms * gauss(random);
    if (o.dc) value += Level(o.dcDbfs);
    if (const Span* span = FindSpan(o, n)) {
      if (span->kind == SpanKind::Dropout) value = 0.0;
      if (span->kind == SpanKind::Invert) value = -value;
      if (span->kind == SpanKind::Burst) value += Level(span->level) * gauss(burstRandom);
    }
    std::int16_t sample = Clip(value);
    if (const Glitch* g = FindGlitch(o, n)) {
      sample = g->hasValue ? Clip(static_cast<double>(g->value)) : (sample > 0 ? -32768 : 32767);
    }
    out.Put(sample);
  }
  if (o.oddByte) out.PutByte(0);
  out.Finish();
  return 0;
}
