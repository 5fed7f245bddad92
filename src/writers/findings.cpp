/*
 * Turns a report's analysis into the texts every output shows. FindingsOf fills the top-level
 * findings and, when the report carries advice, AdviceFindingsOf composes its notes from the
 * helpers above it. Each helper reads only the report or the advice and returns finished prose, so
 * the writers only place and escape it. An optional note stays empty unless its case arises, and
 * that is how each output knows what to leave out.
 */
#include "writers/findings.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "writers/texts.h"

namespace tonalign::report {
namespace {

// Tolerances looser than this let clicks and short dropouts through that a
// listener hears: the advice says so.
constexpr double kLooseToleranceDb = -30.0;

// What the bounds on the tone's figures see, after the tolerance's.
std::string FiguresSeeText(const Advice& a) {
  // This dereferences the worst period, both bounds and both click levels without checking them;
  // SeesText calls it only after testing all five for presence.
  const PeriodFigures& w = *a.WorstPeriod;
  return "; the tone's worst period: SNR " + Format("%.1f", w.SnrDb) + " dB, THD+N " +
         Format("%.1f", w.ThdnDb) + " dB; --min-snr " + Format("%.1f", *a.Bounds.MinSnrDb) +
         " sees a click from " + Format("%.1f", *a.Sees.SnrClickDbfs) + " dBFS, --max-thdn " +
         Format("%.1f", *a.Bounds.MaxThdnDb) + " one from " +
         Format("%.1f", *a.Sees.ThdnClickDbfs) + " dBFS";
}

std::string SeesText(const Advice& a) {
  const Sensitivity& s = a.Sees;
  std::string text = "they fail ";
  // An absent smallest click or shortest dropout means the criteria catch none of that kind, and
  // the text says so instead of dropping the clause.
  text += s.SmallestClickDbfs
              ? "a one-sample click from " + Format("%.1f", *s.SmallestClickDbfs) + " dBFS"
              : std::string("no one-sample click (the ErrorLimit needs more)");
  // The plural follows the count: a dropout of 1 reads "1 sample", a dropout of 3 reads "3
  // samples".
  text += s.ShortestDropout ? " and a dropout from " + std::to_string(*s.ShortestDropout) +
                                  " sample" + (*s.ShortestDropout == 1 ? "" : "s")
                            : std::string(" and no dropout of a few periods");
  if (a.WorstPeriod && a.Bounds.MinSnrDb && a.Bounds.MaxThdnDb && s.SnrClickDbfs &&
      s.ThdnClickDbfs) {
    text += FiguresSeeText(a);
  }
  return text;
}

// Samples first to last, 1-based, and how long they last where the rate is
// known: the part of the recording the advice leaves out.
std::string SpanText(const Report& r, std::int64_t first, std::int64_t last) {
  // A one-sample span reads "sample 7". The duration counts both ends, so samples 1 to 48000 at
  // 48000 Hz add ", 1.000 s".
  std::string text = first == last
                         ? "sample " + std::to_string(first)
                         : "samples " + std::to_string(first) + " to " + std::to_string(last);
  // A missing or zero rate leaves the duration out, since it is divided by.
  if (r.RateHz && *r.RateHz > 0) {
    text += Format(", %.3f s", static_cast<double>(last - first + 1) / *r.RateHz);
  }
  return text;
}

std::string TrimText(const Report& r, const Advice& a) {
  std::string text =
      (a.InputTrimEnd == 1
           ? std::string("the recording's last sample goes")
           : "the recording's last " + std::to_string(a.InputTrimEnd) + " samples go") +
      ": the reference ends first, or they are no settled tone, as a codec's last frame leaves "
      "them";
  // The span is named only when the sample count is known and covers the trim, which keeps its
  // first sample at 1 or above. For example, 1000 samples with 3 trimmed gives samples 998 to
  // 1000.
  if (r.InputSamples && *r.InputSamples >= a.InputTrimEnd) {
    text += "; a fault in " + SpanText(r, *r.InputSamples - a.InputTrimEnd + 1, *r.InputSamples) +
            " goes unseen";
  }
  return text;
}

std::string SettlingText(const Report& r, const Advice& a) {
  return "the skip leaves out the chain's slow settling at its start (" +
         SpanText(r, 1, a.SkipSamples) + ", " + std::to_string(a.SettlingEvents) + " event" +
         (a.SettlingEvents == 1 ? "" : "s") +
         " of noise, level or phase, as a codec's priming or a compressor's release makes): a "
         "fault there goes unseen";
}

AdviceFindings AdviceFindingsOf(const Report& r, const Advice& a) {
  AdviceFindings f;
  f.Checked = a.Checked;
  f.ShellLines = AdviceShellLines(r, a);
  f.Sees = SeesText(a);
  // Tolerances are in dB, so a larger value is looser: -20 dB gets the note and -40 dB does not.
  if (a.ToleranceDb > kLooseToleranceDb) {
    f.Loose = "the chain's own error leaves a Tolerance above " +
              Format("%.0f", kLooseToleranceDb) +
              " dB: smaller clicks and shorter dropouts pass unseen" +
              (a.FitSuggested ? "; the recording's own fitted sine, below, sees more" : "");
  }
  if (a.InputTrimEnd > 0) f.TrimNote = TrimText(r, a);
  if (a.SettlingEvents > 0) f.SettlingNote = SettlingText(r, a);
  // This runs after the settling note, so when both settling and wobble events occur, the wobble
  // text replaces it.
  if (a.WobbleEvents > 0) {
    f.SettlingNote = "the tolerance covers the chain's own wobble all through the recording (" +
                     std::to_string(a.WobbleEvents) +
                     " small events of noise or level, as a codec that codes the level frame by "
                     "frame makes): faults smaller than it go unseen";
  }
  if (a.HidesFaults) f.HiddenFaults = HiddenFaultsText(a);
  // Only the drift case gets fit lines, and AdviceHtml prints them under the drift note.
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
  // A suggested command appears only when no advice stands, because the advice's own lines take
  // its place; the tolerance warning is shown either way.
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
  // Warnings are gathered in every case.
  f.Warnings = Warnings(r);
  return f;
}

}  // namespace tonalign::report
