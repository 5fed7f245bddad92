// What a report shows, decided once for every output: which commands, notes
// and warnings a case gets. The summary, the HTML page and the JSON read
// these, each in its own format, so no output can leave out what another
// shows.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "analysis/analysis.h"

namespace tonalign::report {

struct AdviceFindings {
  bool Checked = false;                     // by a run over the files
  std::vector<std::string> ShellLines;      // the advised criteria, ready to run
  std::string Sees;                         // the smallest faults they fail
  std::optional<std::string> Loose;         // what a loose tolerance lets through
  std::optional<std::string> TrimNote;      // why the recording's end goes
  std::optional<std::string> SettlingNote;  // what the skip leaves out of the chain's start
  std::optional<std::string> HiddenFaults;  // passing would hide faults
  std::optional<std::string> DriftNote;     // the drift's share of the tolerance
  std::vector<std::string> FitLines;        // the recording against its own tone
};

struct Findings {
  // The lowest passing tolerance with its margin, where no advice stands
  // in for it.
  std::optional<std::string> SuggestedCommand;
  std::optional<std::string> ToleranceWarning;  // that tolerance would hide events
  std::optional<std::string> ToneCheck;         // the tone held to the bounds given
  std::optional<AdviceFindings> Advice;
  std::optional<std::string> NoAdvice;  // why no criteria are advised
  std::vector<std::string> Warnings;
};

Findings FindingsOf(const Report& r);

}  // namespace tonalign::report
