// tonalign-report's command line: the options, one table row each, the
// usage text, and the checks that need only the command line's words and
// the paths it names.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "writers/outputs.h"

namespace tonalign::report_program {

// Seconds a manifest row may take when --row-timeout is not given: far
// beyond any real comparison's, short enough that a batch still ends.
inline constexpr long long kDefaultRowTimeout = 600;

struct CommandLine {
  std::string html, json, junit, name, manifest;
  report::OutputOptions output;
  long long jobs = 1;
  std::optional<long long> rowTimeout;  // as given; see RowTimeout()
  std::optional<long long> rowSamples;  // as given; see RowSamples()
  bool quiet = false;
  report::Options analysis;
  std::vector<char*> positional;

  // The summary goes to standard output unless --quiet or an output does.
  bool SummaryWanted() const;
  bool AnyOutputToStdout() const;
  // Seconds each comparison may take, 0 for no limit: by default a
  // manifest's rows are limited and a single comparison is not.
  long long RowTimeout() const;
  // Samples each comparison may read from pipes, FIFOs and devices, 0 for
  // no limit; the same defaults.
  long long RowSamples() const;
};

// Parses argv; prints the usage or the version and exits for --help and
// --version, and exits with a message on a usage error.
CommandLine ParseCommandLine(int argc, char** argv);

// The message for an output that names one of inputs (as its path, a link
// or another spelling of it), or std::nullopt when none does.
std::optional<std::string> OutputOverInput(const CommandLine& c,
                                           const std::vector<std::string>& inputs);

// Exits with that message when an output names one of inputs.
void RefuseOutputOverInputs(const CommandLine& c, const std::vector<std::string>& inputs);

// A criterion as tonalign's usage names its argument: "Gain".
std::string ArgumentName(Criterion field);

// Why criteria converted from tonalign's argument texts allow no verdict,
// in those arguments' names ("Gain is too large ..."); nothing when they
// allow one.
std::optional<std::string> ArgumentProblem(const Criteria& criteria);

// Prints "tonalign-report: message" on standard error and exits with status 2.
[[noreturn]] void Die(const std::string& message);

}  // namespace tonalign::report_program
