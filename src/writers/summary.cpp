/*
 * Prints one case's human-readable summary, and decides how a case maps to an exit status and to a
 * JUnit error. WriteSummary prints the verdict and files, stops early when no comparison could be
 * made, then prints the criteria, counts and tonalign's error lines. After those come WriteEvents
 * and WriteFindings. WriteFindings takes its texts from FindingsOf and adds the tone figures
 * through WriteTone and WriteSine. The option rate is resolved first with RateOf; when it is
 * positive, positions and frequencies are also shown in time and Hz.
 */
#include <cmath>
#include <cstdio>

#include "common/escape.h"
#include "common/exit_status.h"
#include "writers/findings.h"
#include "writers/outputs.h"
#include "writers/texts.h"

namespace tonalign::report {
namespace {

// Level relative to full scale, 32768. For example, 16384 gives 20·log10(0.5) ≈ -6.0. Zero or
// negative prints -inf, and NaN prints nan.
std::string Dbfs(double units) {
  if (std::isnan(units)) return "nan";
  return units > 0 ? Format("%.1f", 20.0 * std::log10(units / 32768.0)) : "-inf";
}

// %lld needs a long long, while std::int64_t may be a different type of the same width.
long long Ll(std::int64_t value) {
  return static_cast<long long>(value);
}

void WriteEvents(std::FILE* out, const Report& r, const OutputOptions& o) {
  // The order matters. Differences explained without drift replace the event list. Drift comes
  // next. Only then is the table printed.
  if (r.Explained && !r.DriftExplains) {
    std::fprintf(out,
                 "\nfinding: the differences come from the alignment or the gain, not from "
                 "faults: with the advised criteria below no sample differs\n");
    return;
  }
  // With drift, the first position is FirstDifference when explained, else the first detailed
  // event's start. In that second case r.Events must not be empty for front().
  if (r.DriftExplains) {
    std::fprintf(out,
                 "\nfinding: drift: the input's tone is %+.2f ppm off the reference's; the "
                 "error grows along the file and first passes the threshold at sample %lld "
                 "(%lld events, all explained by it)\n",
                 *r.FrequencyOffsetPpm,
                 Ll(r.Explained ? r.FirstDifference : r.Events.front().First),
                 Ll(r.Explained ? r.ExplainedEvents : r.EventCount));
    return;
  }
  if (r.EventCount == 0) return;
  std::fprintf(out, "\n%lld event%s (differing samples less than %lld apart):\n", Ll(r.EventCount),
               r.EventCount == 1 ? "" : "s", Ll(r.Gap));
  std::fprintf(out, "  %-22s %-22s %9s %12s %9s  %s\n", "first", "last", "differing",
               "largest diff", "dBFS", "cause");
  for (const Event& e : r.Events) {
    std::fprintf(out, "  %-22s %-22s %9lld %12.2f %9s  %s\n", Position(e.First, o.Rate).c_str(),
                 Position(e.Last, o.Rate).c_str(), Ll(e.Differing), e.LargestDiff,
                 Dbfs(e.LargestDiff).c_str(), EventCause(e).c_str());
  }
  // The table may show fewer events than EventCount: 120 events with 100 detailed adds "... and 20
  // more".
  const auto detailed = static_cast<std::int64_t>(r.Events.size());
  if (r.EventCount > detailed)
    std::fprintf(out, "  ... and %lld more\n", Ll(r.EventCount - detailed));
}

void WriteSine(std::FILE* out, const char* label, const SineModel& m, const OutputOptions& o) {
  std::fprintf(out, "%s", label);
  // The frequency in Hz is cycles per sample times the rate, so 0.02 at 48000 prints 960.0000 Hz.
  if (o.Rate > 0) std::fprintf(out, "%.4f Hz, ", m.CyclesPerSample * o.Rate);
  std::fprintf(out,
               "period %.4f samples, amplitude %.1f (%s dBFS), DC %s, SNR %.1f dB, THD+N %.1f dB\n",
               m.Period(), m.Amplitude, Dbfs(m.Amplitude).c_str(), Decimals(m.Dc, 2).c_str(),
               SnrDb(m), ThdNDb(m));
}

// Cycles count from 1. Zero or below means the start lies before the tone.
std::string Cycle(std::int64_t cycle) {
  return cycle >= 1 ? "cycle " + std::to_string(cycle) + " of the reference's tone"
                    : "before the reference's tone starts";
}

void WriteTone(std::FILE* out, const Report& r, const OutputOptions& o) {
  const ToneFacts& t = r.Tone;
  // Both fits are needed. Without either one, no tone, delay or alignment lines are printed.
  if (!t.Reference || !t.Input) return;
  WriteSine(out, "tone:      reference ", *t.Reference, o);
  WriteSine(out, "           input     ", *t.Input, o);
  if (t.Delay) {
    std::fprintf(out, "delay:     %.3f samples", *t.Delay);
    // Samples become milliseconds through the rate: 48 samples at 48000 Hz prints 1.000 ms.
    if (o.Rate > 0) std::fprintf(out, " (%.3f ms)", *t.Delay / o.Rate * 1000.0);
    std::fprintf(out, "\n");
  }
  if (t.Alignment) {
    const AlignmentFacts& a = *t.Alignment;
    std::fprintf(out,
                 "alignment: the reference from sample %lld (%s), the input from sample %lld "
                 "(%s): pairs %s samples apart, differences up to "
                 "%.2f from that alone\n",
                 Ll(a.ReferenceStart), Cycle(a.ReferenceCycle).c_str(), Ll(a.InputStart),
                 Cycle(a.InputCycle).c_str(), Decimals(a.Offset, 3).c_str(), a.OffsetError);
  }
}

void WriteAdvice(std::FILE* out, const AdviceFindings& a) {
  std::fprintf(out,
               "\nadvice: criteria that pass the recording where it has no faults (the "
               "reference's cycle, the measured gain, the tolerance 6 dB above what is left)%s:\n",
               a.Checked ? ", checked by a run over the files" : "");
  for (const std::string& line : a.ShellLines) std::fprintf(out, "    %s\n", line.c_str());
  std::fprintf(out, "  (%s)\n", a.Sees.c_str());
  if (a.Loose) std::fprintf(out, "  %s\n", a.Loose->c_str());
  if (a.TrimNote) std::fprintf(out, "  (%s)\n", a.TrimNote->c_str());
  if (a.SettlingNote) std::fprintf(out, "  (%s)\n", a.SettlingNote->c_str());
  if (a.HiddenFaults) std::fprintf(out, "  %s\n", a.HiddenFaults->c_str());
  if (a.DriftNote) {
    std::fprintf(out, "  %s:\n", a.DriftNote->c_str());
    for (const std::string& line : a.FitLines) std::fprintf(out, "    %s\n", line.c_str());
  }
}

void WriteFindings(std::FILE* out, const Report& r, const OutputOptions& o) {
  const RunParameters& p = r.Parameters;
  const Findings f = FindingsOf(r);
  if (r.MeasuredGainDb) {
    std::fprintf(out, "measured gain: %.3f dB (stated %.2f dB)\n", *r.MeasuredGainDb, p.Gain);
  }
  if (r.FrequencyOffsetPpm) {
    // Rounded first, so that a tiny negative offset does not print as -0.000.
    const double ppm = std::round(*r.FrequencyOffsetPpm * 1000.0) / 1000.0;
    std::fprintf(out, "frequency offset of the input: %+.3f ppm\n", ppm == 0.0 ? 0.0 : ppm);
  }
  // A LargestDiffAt of 0 means no finite pair differed, so the two branches split on it.
  if (r.ComparedPairs > 0 && r.LargestDiffAt > 0) {
    std::fprintf(out, "largest difference: %.2f sample units (%s dBFS) at sample %s\n",
                 r.LargestDiff, Dbfs(r.LargestDiff).c_str(),
                 Position(r.LargestDiffAt, o.Rate).c_str());
  }
  if (r.ComparedPairs > 0 && r.LargestDiffAt == 0) {
    std::fprintf(out, r.NotFinitePairs == 0
                          ? "largest difference: 0.00 sample units (every pair equal)\n"
                          : "largest difference: 0.00 sample units (every finite pair equal)\n");
  }
  if (r.NotFinitePairs > 0) {
    // They have no size, so the largest difference leaves them out.
    std::fprintf(out,
                 "not finite: %lld pairs hold a NaN or an infinity, and differ at any "
                 "Tolerance\n",
                 static_cast<long long>(r.NotFinitePairs));
  }
  if (r.PassingTolerance) {
    // An infinite passing tolerance means any tolerance passes. The wording depends on whether
    // non-finite pairs exist.
    if (std::isinf(*r.PassingTolerance) && r.NotFinitePairs > 0) {
      // Only pairs that differ at every Tolerance, and fewer than the limit.
      std::fprintf(out,
                   "lowest passing Tolerance: any (only the pairs that are not finite differ, "
                   "fewer than ErrorLimit %d)\n",
                   p.ErrorLimit);
    } else if (std::isinf(*r.PassingTolerance)) {
      std::fprintf(out, "lowest passing Tolerance: any (no sample differs)\n");
    } else {
      // Rounded first, so that a tolerance just below 0 does not print as -0.0.
      std::fprintf(out, "lowest passing Tolerance at ErrorLimit %d: %.1f dB\n", p.ErrorLimit,
                   std::round(*r.PassingTolerance * 10.0) / 10.0 + 0.0);
    }
    if (f.SuggestedCommand) {
      std::fprintf(out, "with a %.0f dB margin:  %s\n", kMarginDb, f.SuggestedCommand->c_str());
    }
    if (f.ToleranceWarning) std::fprintf(out, "warning: %s\n", f.ToleranceWarning->c_str());
  }
  if (f.ToneCheck) std::fprintf(out, "tone check: %s\n", f.ToneCheck->c_str());
  WriteTone(out, r, o);
  if (f.Advice) WriteAdvice(out, *f.Advice);
  if (f.NoAdvice) std::fprintf(out, "\nadvice: none: %s\n", f.NoAdvice->c_str());
  for (const std::string& w : f.Warnings) std::fprintf(out, "warning: %s\n", w.c_str());
}

}  // namespace

int CaseStatus(const Case& c) {
  // A row that could not be run exits with the error status and never consults its Report.
  return c.Problem ? tools::kExitError : Status(c.Result);
}

bool CaseIsError(const Case& c) {
  const RunEnding e = c.Result.Verdict.Ending;
  // Failing to open either file counts as an error rather than a failure, like a bad manifest row.
  return c.Problem || e == RunEnding::ReferenceOpenFailed || e == RunEnding::InputOpenFailed;
}

void WriteSummary(std::FILE* out, const Case& c, const OutputOptions& given) {
  const Report& r = c.Result;
  const OutputOptions o{RateOf(r, given.Rate)};
  if (c.Problem) {
    // The prefix is only for manifest rows. A single run prints the problem alone.
    const std::string where = c.Line > 0 ? "manifest line " + std::to_string(c.Line) + ": " : "";
    std::fprintf(out, "ERROR: %s%s\n", where.c_str(), tools::DisplayText(*c.Problem).c_str());
    if (!c.Name.empty()) std::fprintf(out, "test case: %s\n", tools::DisplayText(c.Name).c_str());
    std::fprintf(out, "reference: %s\ninput:     %s\n", tools::DisplayText(r.RefFile).c_str(),
                 tools::DisplayText(r.InFile).c_str());
    return;
  }
  std::fprintf(out, "%s\n", VerdictLine(r).c_str());
  if (!c.Name.empty()) std::fprintf(out, "test case: %s\n", tools::DisplayText(c.Name).c_str());
  std::fprintf(out, "reference: %s\ninput:     %s\n", tools::DisplayText(r.RefFile).c_str(),
               tools::DisplayText(r.InFile).c_str());
  if (r.AgainstFittedTone) {
    std::fprintf(out, "against:   the recording's own fitted sine (--fitted-reference)\n");
  }
  // The formats line is left out only when both files are headerless.
  if (!r.Reference.Format.Headerless || !r.Input.Format.Headerless) {
    std::fprintf(out, "formats:   reference %s\n           input %s\n",
                 FileDescription(r.Reference).c_str(), FileDescription(r.Input).c_str());
  }
  if (const auto mapping = ChannelMappingText(r)) {
    std::fprintf(out, "channels:  %s\n", mapping->c_str());
  }
  const RunEnding e = r.Verdict.Ending;
  // These endings leave nothing compared, so the criteria, counts, events and findings are all
  // skipped.
  if (e == RunEnding::WrongArgumentCount || e == RunEnding::ReferenceOpenFailed ||
      e == RunEnding::InputOpenFailed) {
    return;
  }
  const RunParameters& p = r.Parameters;
  std::fprintf(out,
               "criteria:  ErrorLimit %d, Gain %.2f dB, Tolerance %.2f dB (threshold %.2f), "
               "SkipSamples %d\n",
               p.ErrorLimit, p.Gain, p.Tolerance, p.Threshold, p.SkipSamples);
  if (r.ComparedPairs > 0) {
    // Prints "?" when the input's sample count is unknown.
    const std::string of = r.InputSamples ? std::to_string(*r.InputSamples) : "?";
    std::fprintf(out, "compared:  %lld pairs, samples %s to %s of %s; %lld differ\n",
                 Ll(r.ComparedPairs), Position(r.FirstSampleNo, o.Rate).c_str(),
                 Position(r.LastSampleNo, o.Rate).c_str(), of.c_str(), Ll(r.DifferingPairs));
  }
  if (!r.FirstErrors.empty()) {
    std::fprintf(out, "tonalign's error lines at:");
    for (std::int64_t at : r.FirstErrors) std::fprintf(out, " %lld", Ll(at));
    // FirstErrors holds only the first positions, while ErrorLines is the total. The suffix
    // appears when some were not listed.
    if (r.ErrorLines > static_cast<std::int64_t>(r.FirstErrors.size())) {
      std::fprintf(out, " ... (%lld in all)", Ll(r.ErrorLines));
    }
    std::fprintf(out, "\n");
  }
  WriteEvents(out, r, o);
  std::fprintf(out, "\n");
  WriteFindings(out, r, o);
}

}  // namespace tonalign::report
