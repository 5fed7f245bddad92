// The report's outputs: a summary for a person on standard output, and the
// HTML, JSON and JUnit files for people and CI. Every path and name lands
// escaped for its format; bytes that are not UTF-8 show as \xHH.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "analysis.h"

namespace tonalign::report {

struct Case {
  std::string Name;
  Report Result;
};

struct OutputOptions {
  double Rate = 0.0;  // Hz; 0: positions only
};

// Text as valid UTF-8: each byte that is not part of a valid sequence
// becomes the four characters \xHH.
std::string DisplayText(const std::string& bytes);

void WriteSummary(std::FILE* out, const Case& c, const OutputOptions& options);
std::string JsonText(const std::vector<Case>& cases, bool array, const OutputOptions& options);
std::string JunitText(const std::vector<Case>& cases);
std::string HtmlText(const Case& c, const OutputOptions& options);

// The tonalign command line that would pass, with the margin.
std::string SuggestedCommand(const Report& r, double marginDb);

}  // namespace tonalign::report
