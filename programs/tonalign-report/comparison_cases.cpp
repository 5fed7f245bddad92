/*
 * Turns one requested comparison into report cases. CompareFiles puts optional time and sample
 * limits on a copy of the options and runs the analysis. ChannelCases then makes one case per
 * channel, and ErrorCase makes a single case when the analysis failed or a limit stopped it.
 * CriteriaTextWarnings checks the four criteria texts by position, and CasesStatus keeps the
 * largest of the case statuses.
 */
#include "comparison_cases.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "audio/recording.h"
#include "common/escape.h"

namespace tonalign::report_program {

// Parameters are filled only when criteria are given, but both file names are always set, so an
// error case still names its inputs.
report::Case ErrorCase(const std::string& name, std::int64_t line, const std::string& reference,
                       const std::string& recording, const std::string& problem,
                       const std::optional<Criteria>& given) {
  report::Case one;
  one.Name = name;
  one.Line = line;
  one.Problem = problem;
  if (given) one.Result.Parameters = MakeParameters(reference, recording, *given);
  one.Result.RefFile = reference;
  one.Result.InFile = recording;
  return one;
}

namespace {

// One case per channel compared, each named after its channel where the
// recording has several.
std::vector<report::Case> ChannelCases(const ComparisonRequest& request,
                                       report::Comparison comparison) {
  const std::string& name = request.Name;
  const std::int64_t line = request.Line;
  // The analysis's own problem outranks its channels: one error case, carrying the requested
  // criteria, stands for the whole comparison.
  if (comparison.Problem) {
    return {ErrorCase(name, line, comparison.RefFile, comparison.InFile, *comparison.Problem,
                      request.Given)};
  }
  std::vector<report::Case> cases;
  for (report::Report& r : comparison.Channels) {
    report::Case one;
    one.Line = line;
    one.Name = name;
    // Only a recording with several channels renames the case. An unnamed request with InFile
    // "b.wav" on channel 2 becomes "b.wav (channel 2)", and a request named "row" becomes "row
    // (channel 2)".
    if (r.Input.Format.Channels > 1) {
      const std::string channel = "channel " + std::to_string(r.Input.Channel);
      one.Name = name.empty() ? r.InFile + " (" + channel + ")" : name + " (" + channel + ")";
    }
    // Every channel's result carries the same warnings, so each channel's case shows them.
    r.CriteriaTextWarnings = request.CriteriaTextWarnings;
    one.Result = std::move(r);
    cases.push_back(std::move(one));
  }
  return cases;
}

}  // namespace

std::vector<report::Case> CompareFiles(const ComparisonRequest& request,
                                       const report::Options& options) {
  // The limits go on a copy, so the caller's options carry none into the next request.
  report::Options limited = options;
  if (request.TimeoutSeconds > 0 || request.MostSamples > 0) {
    // Without a timeout, until stays empty. The sample limit is passed on as bytes, so 1000
    // samples allow 2000 bytes.
    std::optional<ReadLimits::Clock::time_point> until;
    if (request.TimeoutSeconds > 0) {
      until = ReadLimits::Clock::now() + std::chrono::seconds(request.TimeoutSeconds);
    }
    // Two bytes a sample, as a headerless file holds them.
    limited.Limits = std::make_shared<ReadLimits>(until, 2 * request.MostSamples);
  }
  report::Comparison comparison =
      report::AnalyseFiles(request.Reference, request.Recording, request.Given, limited);
  // Whatever the reads that were cut short made of the files, it is no
  // verdict on them.
  const ReadLimits::Stop stop = limited.Limits ? limited.Limits->Stopped() : ReadLimits::Stop::None;
  // A stop of either kind replaces all channel results with one error case that names the limit
  // and its value, such as "stopped after 600 s (--row-timeout)".
  if (stop != ReadLimits::Stop::None) {
    const std::string why =
        stop == ReadLimits::Stop::Time
            ? "stopped after " + std::to_string(request.TimeoutSeconds) +
                  " s (--row-timeout): an input did not end, or no data came"
            : "stopped after " + std::to_string(request.MostSamples) +
                  " samples (--row-samples): an input from a pipe or a device did not end";
    return {ErrorCase(request.Name, request.Line, request.Reference, request.Recording, why,
                      request.Given)};
  }
  return ChannelCases(request, std::move(comparison));
}

std::vector<std::string> CriteriaTextWarnings(std::span<const char* const> texts) {
  static constexpr struct {
    const char* name;
    ArgumentKind kind;
  } kCriteria[] = {{"ErrorLimit", ArgumentKind::Integer},
                   {"Gain", ArgumentKind::Float},
                   {"Tolerance", ArgumentKind::Float},
                   {"SkipSamples", ArgumentKind::Integer}};
  std::vector<std::string> warnings;
  // Texts match criteria by position: fewer than four texts check only those given, and a fifth is
  // never read.
  for (std::size_t i = 0; i < std::size(kCriteria) && i < texts.size(); ++i) {
    const TextReading reading = ReadingOf(texts[i], kCriteria[i].kind);
    // A text read whole gives no warning. "6dB" reads as 6 with "dB" left over, and "abc" reads no
    // number at all.
    if (reading.Number && reading.Unread.empty()) continue;
    const std::string start =
        std::string("the ") + kCriteria[i].name + " '" + tools::DisplayText(texts[i]) + "'";
    warnings.push_back(reading.Number ? start + " ends in text tonalign does not read ('" +
                                            tools::DisplayText(reading.Unread) + "')"
                                      : start + " is not a number: tonalign reads it as 0");
  }
  return warnings;
}

// No cases give 0; otherwise the largest status wins, so statuses 0, 1 and 2 give 2.
int CasesStatus(const std::vector<report::Case>& cases) {
  int status = 0;
  for (const report::Case& one : cases) status = std::max(status, report::CaseStatus(one));
  return status;
}

}  // namespace tonalign::report_program
