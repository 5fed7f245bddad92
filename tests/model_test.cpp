// Random tone pairs checked against a small model of the verdict written
// here from the tool's documented behaviour: align both files, scale the
// reference, compare, count. The real binary runs on every pair; its exit
// status, the positions of its error lines and its last line must match the
// model. A failing case prints its seed; TONALIGN_MODEL_SEED=N reruns one.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_files.h"

extern char** environ;

namespace {

using tonalign::testing::ReadWholeFile;
using tonalign::testing::TempFile;

struct Verdict {
  int status = 1;
  std::vector<std::int64_t> errorPositions;  // 1-based positions in the input file
  std::int64_t comparedPairs = 0;
  std::string lastLine;
};

struct Case {
  std::vector<std::int16_t> reference, input;
  bool referenceOddByte = false, inputOddByte = false;
  std::int32_t errorLimit = 1;
  std::string gain, tolerance;
  std::int32_t skip = 0;
  std::int32_t verbose = 0;
};

std::int16_t Clip(double v) {
  v = std::nearbyint(v);
  return static_cast<std::int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
}

std::string Decimal(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", v);
  return text;
}

Case MakeCase(std::uint64_t seed) {
  std::mt19937_64 random(seed);
  auto uniform = [&](double lo, double hi) {
    return std::uniform_real_distribution<>(lo, hi)(random);
  };
  auto whole = [&](int lo, int hi) { return std::uniform_int_distribution<>(lo, hi)(random); };
  const double pi = 3.14159265358979323846;
  double period = uniform(4.0, 150.0);
  double amplitude = 32768.0 * std::pow(10.0, uniform(-30.0, 0.0) / 20.0);
  double gainDb = uniform(-12.0, 6.0);
  double phase = uniform(0.0, 2.0 * pi);
  double inputPhase = whole(0, 9) == 0 ? uniform(0.0, 2.0 * pi) : phase;  // sometimes misaligned
  int lead = whole(0, 3) == 0 ? 0 : whole(1, 300);
  int referenceLength = whole(0, 9) == 0 ? whole(0, 8) : whole(20, 4000);
  int toneLength = std::max(0, referenceLength + whole(-150, 30));

  Case c;
  for (int n = 0; n < referenceLength; ++n) {
    c.reference.push_back(Clip(amplitude * std::sin(2 * pi * n / period + phase)));
  }
  double inputAmplitude = amplitude * std::pow(10.0, gainDb / 20.0);
  for (int n = 0; n < lead; ++n)
    c.input.push_back(static_cast<std::int16_t>(whole(-3, 3) * (whole(0, 4) == 0)));
  for (int n = 0; n < toneLength; ++n) {
    c.input.push_back(
        Clip(inputAmplitude * std::sin(2 * pi * n / period + inputPhase) + whole(-2, 2)));
  }
  for (int glitches = whole(0, 4); glitches > 0 && !c.input.empty(); --glitches) {
    c.input[static_cast<std::size_t>(whole(0, static_cast<int>(c.input.size()) - 1))] =
        static_cast<std::int16_t>(whole(-32768, 32767));
  }
  c.referenceOddByte = whole(0, 4) == 0;
  c.inputOddByte = whole(0, 4) == 0;
  c.errorLimit = whole(-1, 6);
  // The stated gain is sometimes off, so that whole runs of samples differ.
  c.gain = Decimal(whole(0, 4) == 0 ? gainDb + uniform(-3.0, 3.0) : gainDb);
  c.tolerance = Decimal(uniform(-70.0, -20.0));
  c.skip = whole(0, 9) == 0 ? whole(-5, lead + toneLength + 10) : lead + whole(-2, 2);
  c.verbose = whole(0, 2);
  return c;
}

// The end of the first climb after an upward crossing from index start on:
// the index of the sample that stops it, or -1 when the samples run out.
std::int64_t ClimbEnd(const std::vector<std::int16_t>& s, std::int64_t start) {
  const auto n = static_cast<std::int64_t>(s.size());
  // The first sample of the search cannot arm it: it has no predecessor.
  std::int64_t arm = start + 1;
  while (arm < n && !(s[arm - 1] <= 0 && s[arm] > 0)) ++arm;
  if (arm >= n) return -1;
  int top = 0;  // the arming sample itself is not a candidate
  std::int64_t j = arm + 1;
  while (j < n && s[j] > top) top = s[j++];
  return j < n ? j : -1;
}

Verdict Model(const Case& c) {
  Verdict v;
  const double gainLinear = std::pow(10.0, std::strtod(c.gain.c_str(), nullptr) * 0.05);
  const double threshold =
      (std::pow(10.0, std::strtod(c.tolerance.c_str(), nullptr) * 0.05) * gainLinear) * 32768.0;
  const auto inputLength = static_cast<std::int64_t>(c.input.size());

  std::int64_t r = ClimbEnd(c.reference, 0);
  if (r < 0) {
    v.lastLine = "Error: Could not read from the Reference file";
    return v;
  }
  std::int64_t skipped = std::max<std::int64_t>(c.skip, 0);
  if (skipped > inputLength) {
    v.lastLine = "Error: Unexpected EOF while skipping samples";
    return v;
  }
  std::int64_t i = ClimbEnd(c.input, skipped);
  if (i < 0) {
    v.lastLine =
        "Error: Could not read from the input file (nSampleCount=" + std::to_string(inputLength) +
        ")";
    return v;
  }
  std::int64_t errors = 0;
  for (;; ++r, ++i) {
    ++v.comparedPairs;
    double diff = std::fabs(c.reference[r] * gainLinear - c.input[i]);
    if (diff > threshold) {
      v.errorPositions.push_back(i + 1);
      if (++errors >= c.errorLimit) {
        v.lastLine = "Error limit (" + std::to_string(c.errorLimit) + ") reached. Exiting";
        return v;
      }
    }
    if (r + 1 >= static_cast<std::int64_t>(c.reference.size())) {
      v.lastLine = "Error: Could not read from the Reference file";
      return v;
    }
    if (i + 1 >= inputLength) {
      v.lastLine = "Reached EOF. Number of samples = " + std::to_string(i + 1) +
                   ", Number of errors = " + std::to_string(errors);
      v.status = 0;
      return v;
    }
  }
}

std::vector<unsigned char> Bytes(const std::vector<std::int16_t>& samples, bool oddByte) {
  std::vector<unsigned char> bytes = tonalign::testing::EncodeSamples(samples);
  if (oddByte) bytes.push_back(0x7F);
  return bytes;
}

// Runs a program with its standard output in the file output; gives its status.
int Spawn(const std::vector<const char*>& arguments, const TempFile& output) {
  std::vector<const char*> argv = arguments;
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.path(), O_WRONLY | O_TRUNC, 0);
  pid_t child = 0;
  const int spawned =
      posix_spawn(&child, argv[0], &actions, nullptr, const_cast<char**>(argv.data()), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot run " << argv[0];
    return -1;
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Verdict RunTool(const Case& c, Verdict* reportVerdict) {
  TempFile reference(Bytes(c.reference, c.referenceOddByte));
  TempFile input(Bytes(c.input, c.inputOddByte));
  TempFile output({});
  std::string limit = std::to_string(c.errorLimit), skip = std::to_string(c.skip),
              verbose = std::to_string(c.verbose);
  Verdict v;
  v.status = Spawn({TONALIGN_BINARY, reference.path(), input.path(), limit.c_str(), c.gain.c_str(),
                    c.tolerance.c_str(), skip.c_str(), verbose.c_str()},
                   output);
#ifdef TONALIGN_REPORT_BINARY
  // tonalign-report on the same arguments: its status and its list of
  // tonalign's error lines.
  if (reportVerdict != nullptr) {
    TempFile reportOutput({});
    reportVerdict->status =
        Spawn({TONALIGN_REPORT_BINARY, "--", reference.path(), input.path(), limit.c_str(),
               c.gain.c_str(), c.tolerance.c_str(), skip.c_str(), verbose.c_str()},
              reportOutput);
    std::istringstream lines(ReadWholeFile(reportOutput.path()));
    std::string line;
    const std::string marker = "tonalign's error lines at:";
    while (std::getline(lines, line)) {
      if (line.rfind(marker, 0) != 0) continue;
      std::istringstream positions(line.substr(marker.size()));
      for (long long n; positions >> n;) reportVerdict->errorPositions.push_back(n);
    }
  }
#else
  (void)reportVerdict;
#endif

  std::istringstream lines(ReadWholeFile(output.path()));
  std::string line;
  while (std::getline(lines, line)) {
    long long position = 0;
    if (std::sscanf(line.c_str(), "Error: SampleNo #%lld.", &position) == 1) {
      v.errorPositions.push_back(position);
    }
    if (line.rfind("SampleNo #", 0) == 0) ++v.comparedPairs;
    v.lastLine = line;
  }
  if (v.lastLine == "Done.") {
    // The verdict's line is the summary before "Done.".
    std::string all = ReadWholeFile(output.path());
    std::size_t end = all.rfind("\nDone.");
    v.lastLine = all.substr(all.rfind('\n', end - 1) + 1, end - all.rfind('\n', end - 1) - 1);
  }
  return v;
}

TEST(ModelBasedRandomTest, BinaryAgreesWithTheModel) {
  std::uint64_t first = 20261211, count = 400;
  if (const char* one = std::getenv("TONALIGN_MODEL_SEED")) {
    first = std::strtoull(one, nullptr, 10);
    count = 1;
  }
  int passed = 0;
  for (std::uint64_t seed = first; seed < first + count; ++seed) {
    Case c = MakeCase(seed);
    Verdict expected = Model(c);
    Verdict report;
    Verdict actual = RunTool(c, &report);
    SCOPED_TRACE("seed " + std::to_string(seed) +
                 " (rerun with TONALIGN_MODEL_SEED=" + std::to_string(seed) + ")");
    ASSERT_EQ(actual.status, expected.status);
    ASSERT_EQ(actual.lastLine, expected.lastLine);
    ASSERT_EQ(actual.errorPositions, expected.errorPositions);
    if (c.verbose > 1) {
      ASSERT_EQ(actual.comparedPairs, expected.comparedPairs);
    }
#ifdef TONALIGN_REPORT_BINARY
    ASSERT_EQ(report.status, actual.status) << "tonalign-report's status";
    ASSERT_EQ(report.errorPositions, actual.errorPositions) << "tonalign-report's error lines";
#endif
    passed += expected.status == 0;
  }
  // The generator must reach both verdicts, or the test proves little.
  if (count > 1) {
    EXPECT_GT(passed, static_cast<int>(count) / 10);
    EXPECT_LT(passed, static_cast<int>(count) * 9 / 10);
  }
}

}  // namespace
