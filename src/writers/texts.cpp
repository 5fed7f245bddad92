/*
 * Turns an analysis Report into the words every output format shares. It covers the verdict line,
 * the ending's JSON name, event causes, file descriptions, warnings, tone-bound checks and
 * ready-to-run command lines. The number and time formatters at the top (Format, Decimals,
 * TimeText, ClockText, Position) are used by the rest of this file and by the watch page. The
 * advice helpers feed one another in a fixed order: UnitedAdvice folds the channels into one
 * Advice first. ChannelMapOf and OwnCriteria then read that united Advice, and AdvisedCommand
 * assembles the argv that AdviceShellLines and SuggestedCommand quote for a shell.
 */
#include "writers/texts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/escape.h"

namespace tonalign::report {
namespace {

// Decimal text of a whole number, kept local so the sentences below read short.
std::string Integer(std::int64_t value) {
  return std::to_string(value);
}

}  // namespace

// The format must hold exactly one double conversion; snprintf writes into a 64-byte buffer, so
// longer output is cut to 63 characters.
std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Rounds before printing so that the sign check works on the rounded value: -0.004 at 2 decimals
// gives round(-0.4)/100 = -0.0, and adding 0.0 turns that into +0.0, so the text is "0.00".
std::string Decimals(double value, int decimals) {
  const double scale = std::pow(10.0, decimals);
  const double rounded = std::round(value * scale) / scale + 0.0;  // -0 is 0
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, rounded);
  return text;
}

// Sample numbers count from 1, so sample 1 sits at time 0: sample 481 at 48000 Hz is 480/48000 =
// 0.01 s, shown as "481 (10.000 ms)". A rate of zero or less leaves only the number.
std::string Position(std::int64_t sampleNo, double rate) {
  std::string text = Integer(sampleNo);
  if (rate > 0) text += " (" + TimeText(static_cast<double>(sampleNo - 1) / rate) + ")";
  return text;
}

// 0.0125 s gives "12.500 ms"; 60 s and over go to ClockText.
std::string TimeText(double seconds) {
  // Past a minute, milliseconds alone are hard to read: h:mm:ss.mmm.
  if (seconds < 60.0) return Format("%.3f", seconds * 1000.0) + " ms";
  return ClockText(seconds);
}

// Negative times are clamped to zero, and the seconds are rounded once to whole milliseconds so
// that the fields never disagree. 3723.004 s is 3723004 ms, shown as "1:02:03.004". The hours are
// not wrapped, so 100 hours prints "100:00:00.000".
std::string ClockText(double seconds) {
  const auto millis = static_cast<long long>(std::llround(std::max(seconds, 0.0) * 1000.0));
  char text[48];
  std::snprintf(text, sizeof text, "%lld:%02lld:%02lld.%03lld", millis / 3600000,
                millis / 60000 % 60, millis / 1000 % 60, millis % 1000);
  return text;
}

// One line of text, starting with PASS, FAIL or INTERRUPTED.
std::string VerdictLine(const Report& r) {
  const std::string at = Integer(r.Verdict.SampleNo);
  // Checked first: a run whose samples all matched still fails when the tone check holds a bound
  // that failed, and the failing bounds are named instead of the PASS line.
  if (r.Verdict.Ending == RunEnding::Passed && r.Checked && !r.Checked->Holds()) {
    return "FAIL: the samples match, but " + ToneCheckText(*r.Checked);
  }
  // Each ending has its own wording; the read-error flag splits the endings that could stop either
  // at a file's end or on a failed read.
  switch (r.Verdict.Ending) {
    case RunEnding::Passed:
      return "PASS: the input was compared to its end (" + at + " samples, " +
             Integer(r.DifferingPairs) + " differing, error limit " +
             Integer(r.Parameters.ErrorLimit) + ")";
    case RunEnding::ErrorLimit:
      return "FAIL: error limit (" + Integer(r.Parameters.ErrorLimit) + ") reached at sample " + at;
    case RunEnding::ReferenceOpenFailed:
      return "FAIL: the reference file could not be opened";
    case RunEnding::InputOpenFailed:
      return "FAIL: the input file could not be opened";
    case RunEnding::ReferenceWithoutPeak:
      if (r.Verdict.ReadError)
        return "FAIL: the reference could not be read (a read error, not its end)";
      return "FAIL: no rising zero crossing followed by a fall in the reference";
    case RunEnding::SkipPassedTheEnd:
      return "FAIL: the skip passed the end of the input";
    case RunEnding::InputWithoutPeak:
      if (r.Verdict.ReadError) {
        return "FAIL: the input could not be read after sample " + at +
               " (a read error, not its end)";
      }
      return "FAIL: no rising zero crossing followed by a fall in the input after the skip (it "
             "ended at sample " +
             at + ")";
    // Without the read error this is the alignment rule, worked out with InputLeft: 100 input
    // samples left means the reference needed 101 more.
    case RunEnding::ReferenceRanOut: {
      if (r.Verdict.ReadError) {
        return "FAIL: the reference could not be read at input sample " + at +
               " (a read error, not its end)";
      }
      // The reference is read before the input in each step, so it must
      // hold one sample more than the input has left.
      const std::optional<std::int64_t> left = InputLeft(r);
      // When the input's remaining length is unknown, the rule is stated without numbers.
      if (!left) {
        return "FAIL: the reference ran out at input sample " + at +
               ": after alignment it must hold at least one sample more than the input "
               "(identical files fail)";
      }
      return "FAIL: the reference ran out at input sample " + at + ", " + Integer(*left) +
             " input samples before the input's end: after alignment the reference must hold " +
             "at least one sample more than the input, " + Integer(*left + 1) +
             " more here (identical files fail)";
    }
    case RunEnding::InputReadFailed:
      return "FAIL: the input could not be read after sample " + at +
             " (a read error, not its end)";
    case RunEnding::WrongArgumentCount:
      return "FAIL: tonalign takes six or seven arguments";
    case RunEnding::Stopped:
      return "INTERRUPTED: the comparison was stopped at input sample " + at + ", before its end";
  }
  // Reached only for a RunEnding value outside the named cases.
  return "FAIL";
}

// Stable snake_case names for the JSON output. Stopped is written as "interrupted", matching the
// verdict line's word rather than the enumerator.
const char* EndingName(RunEnding ending) {
  switch (ending) {
    case RunEnding::Passed:
      return "passed";
    case RunEnding::ErrorLimit:
      return "error_limit";
    case RunEnding::ReferenceOpenFailed:
      return "reference_open_failed";
    case RunEnding::InputOpenFailed:
      return "input_open_failed";
    case RunEnding::ReferenceWithoutPeak:
      return "reference_without_peak";
    case RunEnding::SkipPassedTheEnd:
      return "skip_passed_the_end";
    case RunEnding::InputWithoutPeak:
      return "input_without_peak";
    case RunEnding::ReferenceRanOut:
      return "reference_ran_out";
    case RunEnding::InputReadFailed:
      return "input_read_failed";
    case RunEnding::WrongArgumentCount:
      return "wrong_argument_count";
    case RunEnding::Stopped:
      return "interrupted";
  }
  return "";
}

// The class's label from Info, followed by the one figure that class carries, if any.
std::string EventCause(const Event& e) {
  const EventClassInfo& info = Info(e.Cause.Class);
  std::string text = info.Label;
  switch (info.Figure) {
    case EventFigure::SlipSamples:
      // The slip's sign picks the wording: +5 reads "5 samples lost" and -3 reads "3 samples
      // repeated", always as a positive count.
      text += e.Cause.Slip > 0 ? ": " + Integer(e.Cause.Slip) + " samples lost"
                               : ": " + Integer(-e.Cause.Slip) + " samples repeated";
      break;
    case EventFigure::GainStepDb:
      // The %+ flag keeps the sign on both steps, e.g. "+0.50 dB" and "-1.25 dB".
      text += ": " + Format("%+.2f dB", e.Cause.GainStepDb);
      break;
    case EventFigure::None:
      break;
  }
  return text;
}

// A rate held in the report wins; the given rate is used only when the report has none.
double RateOf(const Report& r, double givenRate) {
  return r.RateHz ? *r.RateHz : givenRate;
}

// A headerless file has no container facts to show, so it gets a fixed phrase.
std::string FileDescription(const FileFacts& f) {
  if (f.Format.Headerless) return "headerless 16-bit PCM";
  std::string text = f.Format.Container + ", " + f.Format.Encoding + ", " +
                     Integer(f.Format.Channels) +
                     (f.Format.Channels == 1 ? " channel" : " channels");
  // The rate and the compared channel are added only when known or meaningful: the channel only
  // for files with more than one.
  if (f.Format.Rate) text += ", " + Integer(*f.Format.Rate) + " Hz";
  if (f.Format.Channels > 1) text += ", channel " + Integer(f.Channel) + " compared";
  return text;
}

// Starts from the criteria warnings already in the report and appends one sentence for each
// condition found, in a fixed order.
std::vector<std::string> Warnings(const Report& r) {
  std::vector<std::string> w = r.CriteriaTextWarnings;
  const RunParameters& p = r.Parameters;
  if (r.MatchesReferenceChannel) {
    w.push_back("channel " + Integer(r.Input.Channel) + " of the recording matches channel " +
                Integer(*r.MatchesReferenceChannel) + " of the reference, not channel " +
                Integer(r.Reference.Channel) + ": the channels are swapped or mis-mapped");
  }
  // A pair of references runs the same two checks over both files without copying the FileFacts.
  for (const auto& [facts, which] :
       {std::pair<const FileFacts&, const char*>{r.Reference, "reference"},
        std::pair<const FileFacts&, const char*>{r.Input, "recording"}}) {
    if (facts.Truncated) {
      w.push_back(std::string("the ") + which + "'s data ends before its header says: the " +
                  Integer(facts.FramesThere) + " frames there were compared");
    }
    if (facts.BeyondFullScale) {
      w.push_back(
          std::string("the ") + which +
          " holds float samples beyond full scale or not finite (NaN, infinity), compared as "
          "they are: a pair with one that is not finite always differs");
    }
  }
  if (r.InputHasWaveHeader) {
    w.push_back(
        "the input starts with a RIFF/WAVE header, which tonalign reads as samples: give "
        "SkipSamples 22 for its 44 bytes, or convert it to raw PCM (sox in.wav -t raw in.pcm)");
  }
  if (r.ReferenceHasWaveHeader) {
    w.push_back(
        "the reference starts with a RIFF/WAVE header, which tonalign reads as samples and "
        "cannot skip: convert it to raw PCM (sox ref.wav -t raw ref.pcm)");
  }
  // Only when slips were counted and the reference tone's period is known, since the warning
  // quotes that period.
  if (r.EventsByClass[Index(EventClass::Slip)] > 0 && r.Tone.Reference) {
    w.push_back("a slip's size is known only modulo the tone's period (" +
                Format("%.3f", r.Tone.Reference->Period()) +
                " samples): the slip named is the one that puts the tone back in step, and "
                "whole periods more or fewer look the same; the events after it are found in "
                "step again");
  }
  // Inverted is optional: it must be both known and true, and the delay must be known too, before
  // the warning is given.
  if (r.Tone.Inverted && *r.Tone.Inverted && r.Tone.Delay) {
    w.push_back(
        "the recording's tone is the reference's inverted: its start lies half a period "
        "off where its phase puts it (a chain or a cable that reverses the polarity); "
        "the delay of " +
        Format("%.3f", *r.Tone.Delay) +
        " samples is measured on the inverted tone, and a comparison may pass it as "
        "half a period late (--same-polarity fails it)");
  }
  if (r.Tone.WholePeriod && r.Tone.Reference) {
    w.push_back("the tone's period is a whole number of samples (" +
                Format("%.0f", r.Tone.Reference->Period()) +
                "): whole periods lost or repeated cannot be seen; a tone whose period is not "
                "(997 Hz at 48 kHz: 48.144 samples) shows them");
  }
  // Offset errors up to half the threshold are passed over. The warning also needs advice to point
  // to, and no drift that already accounts for the offset.
  if (r.Tone.Alignment && r.Tone.Alignment->OffsetError > p.Threshold / 2 && r.Advised &&
      !r.DriftExplains) {
    w.push_back("the aligned pairs are " + Format("%.3f", r.Tone.Alignment->Offset) +
                " samples apart, which alone makes differences up to " +
                Format("%.1f", r.Tone.Alignment->OffsetError) +
                ": the advised SkipSamples (and trim) put the recording on the reference's cycle");
  }
  if (p.Tolerance > 0) {
    w.push_back(
        "the Tolerance is above 0 dB: its threshold is above full scale and accepts almost "
        "anything");
  }
  // A gap of more than 0.5 dB either way between the stated and measured gain is reported.
  if (r.MeasuredGainDb && std::fabs(*r.MeasuredGainDb - p.Gain) > 0.5) {
    w.push_back("the stated Gain (" + Format("%.2f", p.Gain) +
                " dB) is far from the measured one (" + Format("%.2f", *r.MeasuredGainDb) + " dB)");
  }
  // Integer arithmetic sets the 90 % mark: 1000 input samples give 900, so 899 compared pairs warn
  // and 900 do not.
  if (r.InputSamples && *r.InputSamples > 0 && r.ComparedPairs < *r.InputSamples * 9 / 10) {
    w.push_back("only " + Integer(r.ComparedPairs) + " of the input's " + Integer(*r.InputSamples) +
                " samples were compared (" +
                Format("%.1f", 100.0 * static_cast<double>(r.ComparedPairs) /
                                   static_cast<double>(*r.InputSamples)) +
                " %)");
  }
  return w;
}

namespace {

// The larger of two upper bounds; a bound either lacks is no bound.
std::optional<double> Looser(std::optional<double> a, std::optional<double> b) {
  // For example Looser(100, 250) gives 250, while Looser(100, none) gives none, because one
  // channel with no bound must not be held to another's.
  if (!a || !b) return std::nullopt;
  return std::max(*a, *b);
}

// The smaller of two lower bounds; the same.
std::optional<double> LooserBelow(std::optional<double> a, std::optional<double> b) {
  // Used for SNR, where the bound is a minimum: LooserBelow(40, 30) gives 30.
  if (!a || !b) return std::nullopt;
  return std::min(*a, *b);
}

// The criteria one command gives every channel: the first channel's, each
// flag any channel needs, the most samples any leaves out at the end and
// the loosest bounds; the channels whose own criteria differ get them by
// --channel-criteria.
Advice UnitedAdvice(const Advice& a) {
  // With one channel or none there is nothing to unite.
  if (a.AllChannels.size() < 2) return a;
  Advice u = a.AllChannels.front();
  for (const Advice& c : a.AllChannels) {
    // The fold also visits the first channel, which changes nothing because every step is a max,
    // min, and or or with itself.
    u.FittedReference = u.FittedReference || c.FittedReference;
    u.InputTrimEnd = std::max(u.InputTrimEnd, c.InputTrimEnd);
    u.Bounds.MaxOffsetPpm = Looser(u.Bounds.MaxOffsetPpm, c.Bounds.MaxOffsetPpm);
    u.Bounds.MaxLevelDb = Looser(u.Bounds.MaxLevelDb, c.Bounds.MaxLevelDb);
    u.Bounds.SamePolarity = u.Bounds.SamePolarity && c.Bounds.SamePolarity;
    u.Bounds.MinSnrDb = LooserBelow(u.Bounds.MinSnrDb, c.Bounds.MinSnrDb);
    u.Bounds.MaxThdnDb = Looser(u.Bounds.MaxThdnDb, c.Bounds.MaxThdnDb);
  }
  // u was copied from the first channel, so the full list is put back for ChannelMapOf and
  // OwnCriteria to read.
  u.AllChannels = a.AllChannels;
  return u;
}

// E,G,T,S as the command prints them.
std::string CriteriaText(const Advice& a) {
  // ErrorLimit as an integer, gain to two decimals, tolerance to one, skip as an integer, e.g.
  // "10,-6.00,-60.0,22".
  char text[120];
  std::snprintf(text, sizeof text, "%lld,%.2f,%.1f,%lld", static_cast<long long>(a.ErrorLimit),
                a.GainDb, a.ToleranceDb, static_cast<long long>(a.SkipSamples));
  return text;
}

// K:E,G,T,S, and the reference's start where it differs from the first's.
std::optional<std::string> OwnCriteria(const Advice& c, const Advice& first) {
  // Channels are compared through their printed text, so values that differ only below the printed
  // precision count as the same.
  const std::string criteria = CriteriaText(c);
  const bool ownStart = c.ReferenceTrim != first.ReferenceTrim;
  // A channel whose criteria and reference trim both match the first's needs no option of its own.
  if (criteria == CriteriaText(first) && !ownStart) return std::nullopt;
  std::string text = Integer(c.Channel);
  text += ':';
  text += criteria;
  // For example channel 2 with skip 30 gives "2:10,-6.00,-60.0,30", and ",5" is added when its
  // reference trim is 5 where the first's is not.
  if (ownStart) {
    text += ',';
    text += Integer(c.ReferenceTrim);
  }
  return text;
}

// K:R,... for the channels compared with another reference channel than
// their own number; nothing where none is.
std::optional<std::string> ChannelMapOf(const Advice& a) {
  std::string text;
  // Single-channel advice has no AllChannels list, so the advice itself is looked at as a list of
  // one.
  const std::vector<Advice> one = {a};
  for (const Advice& c : a.AllChannels.size() > 1 ? a.AllChannels : one) {
    // A MappedReference of 0 means the channel's own number, which needs no entry; the others join
    // as "2:1,3:4".
    if (c.MappedReference == 0) continue;
    if (!text.empty()) text += ',';
    text += Integer(c.Channel) + ":" + Integer(c.MappedReference);
  }
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

std::vector<std::string> AdvisedCommand(const Report& r, const Advice& given) {
  // Every later step reads the united advice, not the advice given.
  const Advice a = UnitedAdvice(given);
  const std::optional<std::string> map = ChannelMapOf(a);
  // Any channel selection or mapping rules out plain tonalign, which reads one channel only.
  const bool channels =
      a.AllChannels.size() > 1 || a.OnlyChannel > 0 || a.ReferenceChannel > 0 || map;
  // tonalign itself reads headerless files as they stand, one channel, and
  // checks no tone: only where nothing needs trimming and no bound is advised.
  const bool plain = r.Reference.Format.Headerless && r.Input.Format.Headerless &&
                     a.ReferenceTrim == 0 && a.InputTrimEnd == 0 && !a.Bounds.MaxOffsetPpm &&
                     !a.Bounds.MaxLevelDb && !a.Bounds.SamePolarity && !a.Bounds.OnFigures() &&
                     !a.FittedReference && !channels;
  std::vector<std::string> words = {plain ? "tonalign" : "tonalign-report"};
  // Appends a name and its value as two separate argv words.
  auto option = [&](const char* name, const std::string& value) {
    words.insert(words.end(), {name, value});
  };
  if (a.OnlyChannel > 0) option("--channel", Integer(a.OnlyChannel));
  if (a.ReferenceChannel > 0) option("--ref-channel", Integer(a.ReferenceChannel));
  if (map) option("--channel-map", *map);
  if (a.FittedReference) words.push_back("--fitted-reference");
  if (a.ReferenceTrim > 0) option("--reference-start", Integer(a.ReferenceTrim));
  if (a.InputTrimEnd > 0) option("--trim-end", Integer(a.InputTrimEnd));
  if (a.Bounds.MaxOffsetPpm) option("--max-offset-ppm", Format("%.0f", *a.Bounds.MaxOffsetPpm));
  if (a.Bounds.MaxLevelDb) option("--max-level-db", Format("%.1f", *a.Bounds.MaxLevelDb));
  if (a.Bounds.SamePolarity) words.push_back("--same-polarity");
  if (a.Bounds.MinSnrDb) option("--min-snr", Format("%.1f", *a.Bounds.MinSnrDb));
  if (a.Bounds.MaxThdnDb) option("--max-thdn", Format("%.1f", *a.Bounds.MaxThdnDb));
  // Starts at 1 because the first channel's criteria are the positional arguments at the end.
  for (std::size_t k = 1; k < a.AllChannels.size(); ++k) {
    if (const auto own = OwnCriteria(a.AllChannels[k], a.AllChannels.front())) {
      option("--channel-criteria", *own);
    }
  }
  // A name that begins with - would read as an option.
  if (!plain && (r.RefFile.starts_with("-") || r.InFile.starts_with("-"))) words.push_back("--");
  // The six positional words, in this order: reference, input, error limit, gain, tolerance, skip.
  words.insert(words.end(), {r.RefFile, r.InFile, Integer(a.ErrorLimit), Format("%.2f", a.GainDb),
                             Format("%.1f", a.ToleranceDb), Integer(a.SkipSamples)});
  return words;
}

// A single shell line: the advised argv, quoted by tools::ShellCommand.
std::vector<std::string> AdviceShellLines(const Report& r, const Advice& a) {
  // One command that changes no file: the trims and bounds are its options.
  return {tools::ShellCommand(AdvisedCommand(r, a))};
}

// Nothing for a single-channel reference, or when both channel numbers are the same.
std::optional<std::string> ChannelMappingText(const Report& r) {
  if (r.Reference.Format.Channels < 2 || r.Reference.Channel == r.Input.Channel)
    return std::nullopt;
  return "the recording's channel " + Integer(r.Input.Channel) +
         " against the reference's channel " + Integer(r.Reference.Channel);
}

namespace {

// A figure of the worst period, and the samples that period spans; where
// no whole period was compared, that it could not be measured.
std::string FigureText(const char* name, const std::optional<PeriodFigures>& worst,
                       double PeriodFigures::*figure, std::int64_t PeriodFigures::*at) {
  // PeriodFigures member pointers let SNR and THD+N share this text, each with its own value and
  // start. The start is an offset from 0, so 999 with a 48-sample window reads "samples 1000 to
  // 1047".
  if (!worst) return std::string("its ") + name + " could not be measured (no whole period)";
  const std::int64_t first = (*worst).*at + 1;
  return std::string("its worst period's ") + name + " is " + Format("%.1f", (*worst).*figure) +
         " dB (samples " + Integer(first) + " to " + Integer(first + worst->WindowSamples - 1) +
         ")";
}

}  // namespace

// One part for each bound that was given, joined with "; ", in the order frequency, level,
// polarity, SNR, THD+N; no bounds give an empty text.
std::string ToneCheckText(const ToneCheck& c) {
  std::vector<std::string> parts;
  if (c.Bounds.MaxOffsetPpm) {
    parts.push_back(
        (c.OffsetPpm ? "the tone is " + Format("%+.1f", *c.OffsetPpm) + " ppm off the reference's"
                     : std::string("the tone's frequency could not be measured")) +
        " (at most " + Format("%g", *c.Bounds.MaxOffsetPpm) +
        " ppm: " + (c.FrequencyHolds ? "holds" : "fails") + ")");
  }
  if (c.Bounds.MaxLevelDb) {
    parts.push_back((c.LevelDb
                         ? "its level is " + Format("%+.2f", *c.LevelDb) + " dB off the stated gain"
                         : std::string("its level could not be measured")) +
                    " (at most " + Format("%g", *c.Bounds.MaxLevelDb) +
                    " dB: " + (c.LevelHolds ? "holds" : "fails") + ")");
  }
  if (c.Bounds.SamePolarity) {
    // Inverted is optional: a polarity that could not be told counts as a failure, like an
    // inverted one.
    parts.push_back(!c.Inverted   ? std::string("its polarity cannot be told (fails)")
                    : *c.Inverted ? std::string("it is the reference's tone inverted (fails)")
                                  : std::string("its polarity is the reference's (holds)"));
  }
  if (c.Bounds.MinSnrDb) {
    parts.push_back(FigureText("SNR", c.WorstPeriod, &PeriodFigures::SnrDb, &PeriodFigures::SnrAt) +
                    " (at least " + Format("%g", *c.Bounds.MinSnrDb) +
                    " dB: " + (c.SnrHolds ? "holds" : "fails") + ")");
  }
  if (c.Bounds.MaxThdnDb) {
    parts.push_back(
        FigureText("THD+N", c.WorstPeriod, &PeriodFigures::ThdnDb, &PeriodFigures::ThdnAt) +
        " (at most " + Format("%g", *c.Bounds.MaxThdnDb) +
        " dB: " + (c.ThdnHolds ? "holds" : "fails") + ")");
  }
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : "; ") + part;
  return text;
}

std::string HiddenFaultsText(const Advice& a) {
  // The wording follows the count: "1 event" or "3 events".
  if (a.FaultEvents > 0) {
    return "the recording has faults (" + Integer(a.FaultEvents) + " event" +
           (a.FaultEvents == 1 ? "" : "s") +
           " beyond its noise): these criteria fail it, and any that passed it would hide them";
  }
  return "the recording has a fault that these criteria do not show (a difference beyond its "
         "noise and drift, or a change of level): any criteria that pass it hide the fault";
}

// Two lines. The first uses tonegen --fit to write a sine fitted to the recording's channel into
// <input>.fit.raw. The second compares the recording against that sine with a gain of 0 and the
// fit tolerance.
std::vector<std::string> FitShellLines(const Report& r, const Advice& a) {
  const std::string fitted = r.InFile + ".fit.raw";
  return {
      tools::ShellCommand({"tonegen", "--fit", r.InFile, "--skip", Integer(a.SkipSamples),
                           "--channel", Integer(r.Input.Channel), "-o", fitted}),
      tools::ShellCommand(
          {"tonalign", fitted, r.Input.Format.Headerless ? r.InFile : r.InFile + ".raw",
           Integer(a.ErrorLimit), "0", Format("%.1f", a.FitToleranceDb), Integer(a.SkipSamples)})};
}

// A²/2 is the mean power of a sine of amplitude A. The noise power has a floor of 1e-300, so zero
// noise gives a large finite figure and not a division by zero. A = 1 and noise RMS 0.001 give
// 10·log10(0.5/1e-6) ≈ 57.0 dB.
double SnrDb(const SineModel& m) {
  return 10.0 *
         std::log10(m.Amplitude * m.Amplitude / 2.0 / std::max(m.NoiseRms * m.NoiseRms, 1e-300));
}

// The same ratio the other way up, with the floor on the residual so that log10 never sees 0:
// residual 0.001 against A = 1 gives about -57.0 dB.
double ThdNDb(const SineModel& m) {
  return 10.0 * std::log10(std::max(m.ResidualRms * m.ResidualRms, 1e-300) /
                           (m.Amplitude * m.Amplitude / 2.0));
}

std::string SuggestedCommand(const Report& r) {
  // Advice, when the report holds it, takes precedence over the tolerance-only suggestion.
  if (r.Advised) return tools::ShellCommand(AdvisedCommand(r, *r.Advised));
  if (!r.PassingTolerance) return "";
  const RunParameters& p = r.Parameters;
  // An infinite passing tolerance becomes -90 dB. Otherwise the margin is added: a lowest passing
  // -63.2 dB is suggested as -60.2.
  const double tolerance =
      std::isinf(*r.PassingTolerance) ? -90.0 : *r.PassingTolerance + kMarginDb;
  return tools::ShellCommand({"tonalign", r.RefFile, r.InFile, Integer(p.ErrorLimit),
                              Format("%.2f", p.Gain), Format("%.1f", tolerance),
                              Integer(p.SkipSamples)});
}

}  // namespace tonalign::report
