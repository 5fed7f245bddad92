#include "writers/findings.h"

#include <cstdio>

#include "writers/texts.h"

namespace tonalign::report {
namespace {

AdviceFindings AdviceFindingsOf(const Report& r, const Advice& a) {
  AdviceFindings f;
  f.Checked = a.Checked;
  f.ShellLines = AdviceShellLines(r, a);
  if (a.InputTrimEnd > 0) {
    f.TrimNote = (a.InputTrimEnd == 1
                      ? std::string("the recording's last sample goes")
                      : "the recording's last " + std::to_string(a.InputTrimEnd) + " samples go") +
                 ": the reference ends first, or they are no settled tone, as a codec's last "
                 "frame leaves them";
  }
  if (a.HidesFaults) f.HiddenFaults = HiddenFaultsText(a);
  if (a.FitSuggested) {
    char note[160];
    std::snprintf(note, sizeof note,
                  "the clock drift adds differences up to %.1f by the end, which this tolerance "
                  "absorbs; compare against the recording's own fitted sine instead",
                  a.DriftError);
    f.DriftNote = note;
    f.FitLines = FitShellLines(r, a);
  }
  return f;
}

}  // namespace

Findings FindingsOf(const Report& r) {
  Findings f;
  if (r.PassingTolerance) {
    if (!r.Advised) f.SuggestedCommand = SuggestedCommand(r);
    if (r.ToleranceWouldHide) {
      f.ToleranceWarning =
          "that tolerance would hide events that are not noise (dropouts, slips, ...): fix the "
          "recording rather than the criteria";
    }
  }
  if (r.Checked) f.ToneCheck = ToneCheckText(*r.Checked);
  if (r.Advised) f.Advice = AdviceFindingsOf(r, *r.Advised);
  if (r.NoAdvice) f.NoAdvice = *r.NoAdvice;
  f.Warnings = Warnings(r);
  return f;
}

}  // namespace tonalign::report
