// The report's pure parts, in tables: the cause of an event from a handful
// of samples, the bounded tolerance search, the overview's columns, and the
// escaping of names for each output and for the shell.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/advice.h"
#include "analysis/analysis.h"
#include "analysis/calibrate.h"
#include "analysis/classify.h"
#include "analysis/measure.h"
#include "common/escape.h"
#include "compare/pair_arithmetic.h"
#include "writers/texts.h"

namespace tonalign::report {
namespace {

constexpr double kThreshold = 10.0;
constexpr std::size_t kEventStart = 96;

double Tone(double n) {
  return std::nearbyint(1000.0 * std::sin(2.0 * 3.141592653589793 * n / 16.0));
}

// A tone of period 16 as the classification sees an event: 96 pairs of
// context, then `length` pairs where the input is what fault(n, ref) makes of
// it, then 16 agreeing pairs (the gap that closes the event). A fault that
// does not end (a slip, a gain step) runs to the window's end. phase: in
// samples, to put two samples at each peak rather than one.
template <typename Fault>
std::vector<PairValues> Pairs(Fault&& fault, std::int64_t length, double amplitude = 1.0,
                              double phase = 0.0) {
  std::vector<PairValues> pairs;
  const auto start = static_cast<std::int64_t>(kEventStart);
  for (std::int64_t n = 0; n < start + length + 16; ++n) {
    const double ref = Tone(static_cast<double>(n) + phase) * amplitude;
    const double in = n < start ? ref : fault(n, ref);
    pairs.push_back({ref, in, std::fabs(ref - in) > kThreshold});
  }
  return pairs;
}

struct ClassRow {
  const char* name;
  std::vector<PairValues> pairs;
  EventClass expected;
  std::int64_t slip = 0;
  double gainStepDb = 0.0;
};

class Classification : public ::testing::TestWithParam<ClassRow> {};

TEST_P(Classification, NamesTheCause) {
  const ClassRow& row = GetParam();
  const auto got = ClassifyEvent(row.pairs, kEventStart, kThreshold);
  EXPECT_EQ(Info(got.Class).Key, std::string(Info(row.expected).Key));
  EXPECT_EQ(got.Slip, row.slip);
  EXPECT_NEAR(got.GainStepDb, row.gainStepDb, 0.01);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Classification,
    ::testing::Values(
        ClassRow{"dropout",
                 Pairs([](std::int64_t n, double ref) { return n < 116 ? 0.0 : ref; }, 20),
                 EventClass::Dropout},
        ClassRow{"clipping",
                 Pairs([](std::int64_t,
                          double ref) { return std::fmax(-32768.0, std::fmin(32767.0, ref)); },
                       64, 40.0),
                 EventClass::Clipping},
        ClassRow{"inversion",
                 Pairs([](std::int64_t n, double ref) { return n < 108 ? -ref : ref; }, 12),
                 EventClass::Inversion},
        ClassRow{"three lost", Pairs([](std::int64_t n, double) { return Tone(n + 3); }, 200),
                 EventClass::Slip, 3},
        ClassRow{"two repeated", Pairs([](std::int64_t n, double) { return Tone(n - 2); }, 200),
                 EventClass::Slip, -2},
        ClassRow{"gain step", Pairs([](std::int64_t, double ref) { return ref * 1.2; }, 200),
                 EventClass::GainStep, 0, 20.0 * std::log10(1.2)},
        ClassRow{"impulse",
                 Pairs([](std::int64_t n, double ref) { return n == 96 ? ref + 300.0 : ref; }, 1),
                 EventClass::Impulse},
        ClassRow{"noise",
                 Pairs(
                     [](std::int64_t n, double ref) {
                       return n < 136 ? ref + static_cast<double>((n * 7919) % 61 - 30) * 3.0 : ref;
                     },
                     40),
                 EventClass::Noise},
        // As few differing pairs as an impulse's, spread over two periods:
        // the peaks of a burst of noise.
        ClassRow{
            "three peaks of a burst",
            Pairs([](std::int64_t n,
                     double ref) { return n == 96 || n == 110 || n == 125 ? ref + 300.0 : ref; },
                  30),
            EventClass::Noise},
        ClassRow{"nothing differs", Pairs([](std::int64_t, double ref) { return ref; }, 16),
                 EventClass::Impulse},
        ClassRow{
            "flat tops below full scale",
            Pairs([](std::int64_t, double ref) { return std::fmax(-700.0, std::fmin(700.0, ref)); },
                  64),
            EventClass::Clipping},
        // Two samples held at one peak's top, the tone crossing their level
        // on either side: the least a clipper shows.
        ClassRow{
            "two samples flat at a peak",
            Pairs([](std::int64_t n, double ref) { return n < 104 ? std::fmin(950.0, ref) : ref; },
                  8, 1.0, 0.5),
            EventClass::Clipping},
        // Held at one level below the tone, but with the tone beyond it on
        // both sides (a clipper would have held those too), or on a flank.
        ClassRow{
            "three samples below a peak",
            Pairs([](std::int64_t n, double ref) { return n >= 99 && n <= 101 ? 500.0 : ref; }, 8),
            EventClass::Impulse},
        ClassRow{
            "two samples on a flank",
            Pairs([](std::int64_t n, double ref) { return n == 97 || n == 98 ? 350.0 : ref; }, 8),
            EventClass::Impulse}),
    [](const auto& info) {
      std::string name = info.param.name;
      for (char& c : name) c = c == ' ' ? '_' : c;
      return name;
    });

// A slip longer than a period, at a period that is not a whole number of
// samples: no whole shift matches closely enough, the step of the tone's
// phase does, and gives the samples lost modulo the period.
TEST(Classification, FindsALongSlipAsAPhaseStep) {
  constexpr double kPeriod = 16.37, kTight = 2.0;
  auto tone = [](double n) { return 1000.0 * std::sin(2.0 * 3.141592653589793 * n / kPeriod); };
  std::vector<PairValues> pairs;
  for (std::int64_t n = 0; n < 600; ++n) {
    const double ref = tone(static_cast<double>(n));
    const double in = n < static_cast<std::int64_t>(kEventStart) ? ref : tone(n + 300.0);
    pairs.push_back({ref, in, std::fabs(ref - in) > kTight});
  }
  // 300 = 18 periods and 5.34 samples.
  const auto got = ClassifyEvent(pairs, kEventStart, kTight, kPeriod);
  EXPECT_EQ(Info(got.Class).Key, std::string("slip"));
  EXPECT_EQ(got.Slip, 5);
  // Without the period nothing tells it from noise.
  EXPECT_NE(Info(ClassifyEvent(pairs, kEventStart, kTight).Class).Key, std::string("slip"));
}

// Under a threshold high against the step, a gain step down differs only
// near the peaks, just below them like flat tops: but the input follows the
// reference there, and flat tops do not.
TEST(Classification, TellsAGainStepDownFromFlatTops) {
  constexpr double kAmplitude = 16943.0, kHigh = 2487.0, kGain = 0.841;
  struct Row {
    const char* name;
    double (*input)(double ref);
    EventClass expected;
  };
  const Row rows[] = {
      {"gain step", [](double ref) { return ref * kGain; }, EventClass::GainStep},
      {"flat tops",
       [](double ref) { return std::clamp(ref, -kGain * kAmplitude, kGain * kAmplitude); },
       EventClass::Clipping},
  };
  for (const Row& row : rows) {
    std::vector<PairValues> pairs;
    for (std::int64_t n = 0; n < 600; ++n) {
      const double ref =
          kAmplitude * std::sin(2.0 * 3.141592653589793 * static_cast<double>(n) / 48.0);
      const double in = n < static_cast<std::int64_t>(kEventStart) ? ref : row.input(ref);
      pairs.push_back({ref, in, std::fabs(ref - in) > kHigh});
    }
    EXPECT_EQ(Info(ClassifyEvent(pairs, kEventStart, kHigh).Class).Key,
              std::string(Info(row.expected).Key))
        << row.name;
  }
}

// Noise with a fixed seed, the same on every platform (Box-Muller over the
// generator's raw output).
std::vector<double> Gaussian(std::size_t count, double rms) {
  std::mt19937 bits(7);
  std::vector<double> noise(count);
  for (double& x : noise) {
    const double u = (static_cast<double>(bits()) + 1.0) / 4294967297.0;
    const double v = static_cast<double>(bits()) / 4294967296.0;
    x = rms * std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * 3.141592653589793 * v);
  }
  return noise;
}

// The tone the settling and level tests fit: 16 samples a period, with
// noise of kToneNoise RMS.
constexpr double kToneNoise = 20.0;
SineModel NoisyTone() {
  SineModel model;
  model.CyclesPerSample = 1.0 / 16.0;
  model.Amplitude = 1000.0;
  model.NoiseRms = kToneNoise;
  return model;
}

// Where a recording's tone settles, against the model fitted to all of it:
// after a lead-in of silence, and at once where a gain step down at sample
// 2000 leaves the first part louder, its noise louder with it (the gain came
// after the noise): that part is the tone before a fault, not a lead-in.
TEST(SettledFrom, SkipsALeadInButNotTheToneBeforeAGainStep) {
  const SineModel model = NoisyTone();
  const double allowedPeak = kToneNoise * std::sqrt(2.0 * std::log(64.0)) + 0.5;
  const std::vector<double> noise = Gaussian(4000, kToneNoise);
  struct Row {
    const char* name;
    std::int64_t leadIn;
    double gainBeforeSample2000;
    std::int64_t from, to;  // where it settles: a period after a lead-in, a few in
  };
  for (const Row& row : {Row{"lead-in", 500, 1.0, 500, 516}, Row{"gain step", 0, 2.0, 0, 160}}) {
    std::vector<double> head(4000);
    for (std::size_t i = 0; i < head.size(); ++i) {
      const double clean = model.Value(static_cast<double>(i)) + noise[i];
      head[i] = static_cast<std::int64_t>(i) < row.leadIn ? 0.0
                : i < 2000                                ? row.gainBeforeSample2000 * clean
                                                          : clean;
    }
    const std::int64_t settled = SettledFrom(head, model, allowedPeak);
    EXPECT_GE(settled, row.from) << row.name;
    EXPECT_LE(settled, row.to) << row.name;
  }
}

// A level at the end other than where the tone settled: a gain step
// between them, not the noise, and only one at least as large as asked.
TEST(LevelChanged, SeesAGainStepButNotTheNoise) {
  const SineModel model = NoisyTone();
  const double allowedPeak = kToneNoise * std::sqrt(2.0 * std::log(64.0)) + 0.5;
  const std::vector<double> noise = Gaussian(8000, kToneNoise);
  struct Row {
    const char* name;
    double stepDb, atLeast;
    bool changed;
  };
  for (const Row& row :
       {Row{"noise alone", 0.0, 0.0, false}, Row{"0.5 dB up", 0.5, 20.0, true},
        Row{"0.5 dB down", -0.5, 20.0, true}, Row{"smaller than asked", 0.5, 100.0, false}}) {
    std::vector<double> x(8000);
    const double after = std::pow(10.0, row.stepDb / 20.0);
    for (std::size_t i = 0; i < x.size(); ++i) {
      x[i] = (i < 4000 ? 1.0 : after) * model.Value(static_cast<double>(i)) + noise[i];
    }
    const std::span<const double> head(x.data(), 4000), tail(x.data() + 6000, 2000);
    EXPECT_EQ(LevelChanged(head, tail, model, allowedPeak, row.atLeast), row.changed) << row.name;
  }
}

// The search ends for any gain and need; what it finds is the lowest tenth
// of a dB whose threshold holds the difference.
TEST(LowestPassingTolerance, EndsAndIsTheLowestTenth) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Row {
    double needed, gainLinear;
    std::optional<double> expected;  // nothing: only that it ends
    bool found;
  };
  const Row rows[] = {
      {327.68, 1.0, -40.0, true},
      {164.0, LinearFromDb(-6.0), std::nullopt, true},
      {0.0, 1.0, -inf, true},
      {100.0, 0.0, std::nullopt, false},
      {100.0, inf, std::nullopt, false},
      {inf, 1.0, std::nullopt, false},
      {100.0, LinearFromDb(-6200.0), std::nullopt, true},  // a subnormal gain, not 0
      {100.0, 1e-310, std::nullopt, true},
      {1e300, 1e-300, std::nullopt, false},
  };
  for (const Row& row : rows) {
    const std::optional<double> got = LowestPassingTolerance(row.needed, row.gainLinear);
    ASSERT_EQ(got.has_value(), row.found) << row.needed << " at " << row.gainLinear;
    if (row.expected) {
      EXPECT_DOUBLE_EQ(*got, *row.expected);
    }
    if (got && std::isfinite(*got)) {
      EXPECT_GE(ThresholdFor(LinearFromDb(*got), row.gainLinear), row.needed);
      EXPECT_LT(ThresholdFor(LinearFromDb(*got - 0.1), row.gainLinear), row.needed);
    }
  }
}

TEST(DifferenceOverview, KeepsBetweenHalfAndAllColumnsAndTheLargest) {
  for (const std::int64_t pairs :
       {std::int64_t{7}, std::int64_t{1000}, std::int64_t{1001}, std::int64_t{123457}}) {
    DifferenceOverview overview;
    overview.Start(11);
    for (std::int64_t n = 11; n < 11 + pairs; ++n) {
      overview.Add(n, n == 11 + pairs / 2 ? 500.0 : 1.0);
    }
    const auto& columns = overview.Columns();
    EXPECT_LE(columns.size(), DifferenceOverview::kColumns);
    EXPECT_GE(columns.size() * overview.Step(), static_cast<std::size_t>(pairs));
    EXPECT_EQ(columns[static_cast<std::size_t>((pairs / 2) / overview.Step())], 500.0);
  }
}

struct EscapeRow {
  const char* name;
  std::string bytes, display, markup;
};

class Escaping : public ::testing::TestWithParam<EscapeRow> {};

TEST_P(Escaping, ForEachOutput) {
  const EscapeRow& row = GetParam();
  EXPECT_EQ(tools::DisplayText(row.bytes), row.display);
  EXPECT_EQ(tools::MarkupText(row.bytes), row.markup);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Escaping,
    ::testing::Values(EscapeRow{"plain", "rec.pcm", "rec.pcm", "rec.pcm"},
                      EscapeRow{"newline", "a\nPASS", "a\\x0APASS", "a\\x0APASS"},
                      EscapeRow{"escape", "\x1b[31m", "\\x1B[31m", "\\x1B[31m"},
                      EscapeRow{"del", "a\x7f", "a\\x7F", "a\\x7F"},
                      EscapeRow{"c1", "\xc2\x85", "\\xC2\\x85", "\\xC2\\x85"},
                      EscapeRow{"notutf8", "\xff\xfe", "\\xFF\\xFE", "\\xFF\\xFE"},
                      EscapeRow{"overlong", "\xc0\xaf", "\\xC0\\xAF", "\\xC0\\xAF"},
                      EscapeRow{"utf8", "caf\xc3\xa9", "caf\xc3\xa9", "caf\xc3\xa9"},
                      EscapeRow{"noncharacter", "\xef\xbf\xbe", "\xef\xbf\xbe", "\\xEF\\xBF\\xBE"},
                      EscapeRow{"markup", "<a href='x'>&\"", "<a href='x'>&\"",
                                "&lt;a href=&#39;x&#39;&gt;&amp;&quot;"}),
    [](const auto& info) { return std::string(info.param.name); });

// What sh gives back for a command line: its words, NUL-separated.
std::string ShellWords(const std::string& command) {
  const std::string script =
      "f() { for a; do printf '%s\\0' \"$a\"; done; }; " + command.substr(0) + "\n";
  char name[] = "/tmp/tonalign-shell-XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0 || write(fd, script.data(), script.size()) != static_cast<ssize_t>(script.size())) {
    return "";
  }
  close(fd);
  std::FILE* p = popen(("sh " + std::string(name)).c_str(), "r");
  std::string out;
  for (int ch; (ch = std::fgetc(p)) != EOF;) out += static_cast<char>(ch);
  pclose(p);
  std::remove(name);
  return out;
}

TEST(ShellCommand, TheShellGivesBackEveryWordByteForByte) {
  const std::vector<std::string> words = {
      "plain.pcm",          "a b",         "it's",         "g'$(touch /tmp/tonalign-pwned)'",
      "`x` $HOME \\ \"q\"", "line\nbreak", "trailing\n\n", "\xff\xfe",
      "caf\xc3\xa9",        "%s%d\\n",     "-6",           ""};
  std::vector<std::string> command = {"f"};
  command.insert(command.end(), words.begin(), words.end());
  const std::string line = tools::ShellCommand(command);
  for (unsigned char c : line) EXPECT_GE(c, 0x20) << line;
  std::string expected;
  for (const std::string& w : words) expected += w + '\0';
  EXPECT_EQ(ShellWords(line), expected) << line;
  EXPECT_NE(access("/tmp/tonalign-pwned", F_OK), 0);
  EXPECT_EQ(tools::ShellCommand({"tonalign", "a.pcm", "-6.00"}), "tonalign a.pcm -6.00");
}

}  // namespace
}  // namespace tonalign::report

// The advice's words about hidden faults agree with its count of them.
struct HiddenFaultsCase {
  const char* name;
  std::int64_t faultEvents;
  const char* says;
  const char* neverSays;
};

class HiddenFaults : public ::testing::TestWithParam<HiddenFaultsCase> {};

TEST_P(HiddenFaults, WordsAgreeWithTheCount) {
  tonalign::report::Advice a;
  a.HidesFaults = true;
  a.FaultEvents = GetParam().faultEvents;
  const std::string text = tonalign::report::HiddenFaultsText(a);
  EXPECT_NE(text.find(GetParam().says), std::string::npos) << text;
  EXPECT_EQ(text.find(GetParam().neverSays), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Advice, HiddenFaults,
    ::testing::Values(HiddenFaultsCase{"none", 0, "do not show", "0 event"},
                      HiddenFaultsCase{"one", 1, "(1 event beyond", "1 events"},
                      HiddenFaultsCase{"three", 3, "(3 events beyond", "do not show"}),
    [](const auto& info) { return std::string(info.param.name); });

namespace tonalign::report {
namespace {

// A tone in memory as wide samples.
class ToneSamples final : public WideSource {
 public:
  ToneSamples(double amplitude, std::int64_t count) : amplitude_(amplitude), count_(count) {}
  long Read(double* into, std::size_t count) override {
    std::size_t n = 0;
    for (; n < count && next_ < count_; ++n, ++next_) {
      into[n] = std::nearbyint(amplitude_ * std::sin(2.0 * 3.141592653589793 * next_ / 48.3));
    }
    return static_cast<long>(n);
  }

 private:
  double amplitude_;
  std::int64_t count_, next_ = 0;
};

Report AnalyseTones(const std::function<bool()>& keepGoing) {
  Options options;
  options.KeepGoing = keepGoing;
  // The recording 6 dB down against a gain of 0 dB: it fails, and the
  // advice is checked by a second run.
  const StreamOpener<WideStream> open = [](WideStream& reference, WideStream& input) {
    reference.Open(std::make_unique<ToneSamples>(16000.0, 60000));
    input.Open(std::make_unique<ToneSamples>(8000.0, 50000));
  };
  return AnalyseStreams(open, "ref", "in", {1, 0.0, -60.0, 0, 0}, options);
}

struct StopCase {
  const char* name;
  bool last;  // the last ask of a whole analysis, in the advice's check; else the first
};

class AnalysisStops : public ::testing::TestWithParam<StopCase> {};

// A stop check that never says stop changes nothing; one that does, in the
// first run or in the advice's check, leaves a report that says it was
// interrupted and gives no advice.
TEST_P(AnalysisStops, AtItsFirstOrLastAsk) {
  const Report plain = AnalyseTones({});
  int asks = 0;
  const Report asked = AnalyseTones([&] { return ++asks > 0; });
  ASSERT_TRUE(plain.Advised.has_value());
  ASSERT_TRUE(asked.Advised.has_value());
  EXPECT_TRUE(plain.Advised->Checked);
  EXPECT_EQ(asked.Verdict.Ending, plain.Verdict.Ending);
  EXPECT_EQ(asked.Verdict.SampleNo, plain.Verdict.SampleNo);
  EXPECT_EQ(asked.Advised->ToleranceDb, plain.Advised->ToleranceDb);
  EXPECT_EQ(asked.ComparedPairs, plain.ComparedPairs);
  ASSERT_GT(asks, 2);

  const int stopAt = GetParam().last ? asks : 1;
  int stopAsks = 0;
  const Report stopped = AnalyseTones([&] { return ++stopAsks < stopAt; });
  EXPECT_EQ(stopAsks, stopAt);  // never asked again after a stop
  EXPECT_EQ(stopped.Verdict.Ending, RunEnding::Stopped);
  EXPECT_FALSE(stopped.Advised.has_value());
  EXPECT_NE(Status(stopped), 0);
  EXPECT_STREQ(EndingName(stopped.Verdict.Ending), "interrupted");
  EXPECT_EQ(VerdictLine(stopped).rfind("INTERRUPTED", 0), 0u) << VerdictLine(stopped);
}

INSTANTIATE_TEST_SUITE_P(Analysis, AnalysisStops,
                         ::testing::Values(StopCase{"InTheFirstRun", false},
                                           StopCase{"InTheAdvicesCheck", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tonalign::report
