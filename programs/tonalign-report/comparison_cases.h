// One comparison made into the report's cases: one per channel compared,
// or one error case when it could not be made or ran out of time.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "run/run_parameters.h"
#include "writers/outputs.h"

namespace tonalign::report_program {

struct ComparisonRequest {
  std::string Name;       // "" names a case after its input
  std::int64_t Line = 0;  // of the manifest; 0 outside one
  std::string Reference, Recording;
  Criteria Given;
  std::vector<std::string> CriteriaTextWarnings;  // from CriteriaTextWarnings()
  long long TimeoutSeconds = 0;                   // 0: no limit
  long long MostSamples = 0;                      // from pipes, FIFOs and devices; 0: no limit
};

std::vector<report::Case> CompareFiles(const ComparisonRequest& request,
                                       const report::Options& options);

// A case for a comparison that could not be made; with the criteria it
// was asked for when they are known, so that every output shows them.
report::Case ErrorCase(const std::string& name, std::int64_t line, const std::string& reference,
                       const std::string& recording, const std::string& problem,
                       const std::optional<Criteria>& given = std::nullopt);

// A warning for each of the four criteria texts (ErrorLimit, Gain,
// Tolerance, SkipSamples) that tonalign does not read whole: "abc" reads
// as 0, "6dB" as 6, and a script that meant otherwise should hear of it.
std::vector<std::string> CriteriaTextWarnings(std::span<const char* const> texts);

// The worst of the cases' statuses.
int CasesStatus(const std::vector<report::Case>& cases);

}  // namespace tonalign::report_program
