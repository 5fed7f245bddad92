/*
 * Turns one comparison case into a JSON object with nlohmann::json and streams cases through
 * JsonWriter. CaseJson assembles the object from the Report, handing the events, file formats,
 * sine fits, alignment, advice and tone check to small builders. Doubles pass through Number, so
 * NaN and infinities become null and the text stays valid JSON. JsonWriter holds back the first
 * case: when the writer was not made as an array and Finish comes before a second Add, a lone
 * object is printed; a second Add turns the output into an array. The call order is the
 * constructor, any number of Adds, then one Finish.
 */
#include <cmath>
#include <nlohmann/json.hpp>

#include "common/escape.h"
#include "writers/outputs.h"
#include "writers/texts.h"

namespace tonalign::report {
namespace {

// JSON has no NaN or infinity, so a non-finite value is written as null.
nlohmann::json Number(double v) {
  return std::isfinite(v) ? nlohmann::json(v) : nlohmann::json(nullptr);
}

// An absent value and a non-finite one both become null, so a reader cannot tell them apart.
nlohmann::json Number(const std::optional<double>& v) {
  return v ? Number(*v) : nlohmann::json(nullptr);
}

// Each event names its cause's class by key. Some classes add one figure, under the key their
// class info names.
nlohmann::json EventJson(const Event& e) {
  nlohmann::json j = {{"first", e.First},
                      {"last", e.Last},
                      {"differing", e.Differing},
                      {"largest_difference", Number(e.LargestDiff)},
                      {"class", Info(e.Cause.Class).Key}};
  // The figure depends on the class: a slip is written as a whole number of samples, while a gain
  // step goes through Number and can become null.
  const EventClassInfo& info = Info(e.Cause.Class);
  switch (info.Figure) {
    case EventFigure::SlipSamples:
      j[info.FigureKey] = e.Cause.Slip;
      break;
    case EventFigure::GainStepDb:
      j[info.FigureKey] = Number(e.Cause.GainStepDb);
      break;
    case EventFigure::None:
      break;
  }
  return j;
}

nlohmann::json FileJson(const FileFacts& f) {
  // A headerless file always reports the same description: one channel of signed 16-bit PCM with
  // no known rate, whatever Format's other fields hold.
  if (f.Format.Headerless) {
    return {{"container", "headerless"},
            {"encoding", "Signed 16 bit PCM"},
            {"channels", 1},
            {"channel", 1},
            {"rate_hz", nullptr}};
  }
  return {{"container", f.Format.Container},
          {"encoding", f.Format.Encoding},
          {"channels", f.Format.Channels},
          {"channel", f.Channel},
          {"rate_hz", f.Format.Rate ? nlohmann::json(*f.Format.Rate) : nlohmann::json(nullptr)}};
}

nlohmann::json SineJson(const SineModel& m, const std::optional<double>& rate) {
  nlohmann::json j;
  // frequency_hz is present only when a rate is known. It is cycles per sample times the rate, so
  // 0.02 at 48000 gives 960 Hz.
  if (rate) j["frequency_hz"] = Number(m.CyclesPerSample * *rate);
  j["cycles_per_sample"] = Number(m.CyclesPerSample);
  j["period"] = Number(m.Period());
  j["amplitude"] = Number(m.Amplitude);
  j["dc"] = Number(m.Dc);
  j["snr_db"] = Number(SnrDb(m));
  j["thd_n_db"] = Number(ThdNDb(m));
  return j;
}

nlohmann::json ToneJson(const Report& r, const std::optional<double>& rate) {
  const ToneFacts& t = r.Tone;
  nlohmann::json j;
  // A missing fit is written as null rather than left out, so both keys are always present.
  j["reference"] = t.Reference ? SineJson(*t.Reference, rate) : nlohmann::json(nullptr);
  j["input"] = t.Input ? SineJson(*t.Input, rate) : nlohmann::json(nullptr);
  j["frequency_offset_ppm"] = Number(r.FrequencyOffsetPpm);
  j["whole_period"] = t.WholePeriod;
  return j;
}

nlohmann::json AlignmentJson(const AlignmentFacts& a) {
  return {{"reference_start", a.ReferenceStart}, {"input_start", a.InputStart},
          {"reference_cycle", a.ReferenceCycle}, {"input_cycle", a.InputCycle},
          {"offset_samples", Number(a.Offset)},  {"offset_error", Number(a.OffsetError)}};
}

// The tone's worst period: its figures, and where each worst window starts
// (1-based); null where it was not measured.
nlohmann::json WorstPeriodJson(const std::optional<PeriodFigures>& w) {
  if (!w) return nullptr;
  return {{"snr_db", Number(w->SnrDb)},         {"snr_at", w->SnrAt + 1},
          {"thd_n_db", Number(w->ThdnDb)},      {"thd_n_at", w->ThdnAt + 1},
          {"window_samples", w->WindowSamples}, {"windows", w->Windows}};
}

nlohmann::json AdviceJson(const Report& r, const Advice& a) {
  nlohmann::json command = nlohmann::json::array();
  // Each word of the advised command is escaped separately, so the array keeps the word boundaries
  // for a reader to rejoin.
  for (const std::string& word : AdvisedCommand(r, a)) command.push_back(tools::DisplayText(word));
  return {{"command", command},
          {"error_limit", a.ErrorLimit},
          {"gain_db", Number(a.GainDb)},
          {"tolerance_db", Number(a.ToleranceDb)},
          {"skip_samples", a.SkipSamples},
          {"reference_trim", a.ReferenceTrim},
          {"input_trim_end", a.InputTrimEnd},
          {"hides_faults", a.HidesFaults},
          {"fault_events", a.FaultEvents},
          {"settling_events", a.SettlingEvents},
          {"wobble_events", a.WobbleEvents},
          {"offset_samples", Number(a.Offset)},
          {"drift_error", Number(a.DriftError)},
          {"checked", a.Checked},
          {"fit_suggested", a.FitSuggested},
          {"fitted_reference", a.FittedReference},
          {"max_offset_ppm", Number(a.Bounds.MaxOffsetPpm)},
          {"max_level_db", Number(a.Bounds.MaxLevelDb)},
          {"same_polarity", a.Bounds.SamePolarity},
          {"min_snr_db", Number(a.Bounds.MinSnrDb)},
          {"max_thd_n_db", Number(a.Bounds.MaxThdnDb)},
          {"worst_period", WorstPeriodJson(a.WorstPeriod)},
          {"channel_map",
           a.MappedReference > 0 ? nlohmann::json(a.MappedReference) : nlohmann::json(nullptr)},
          {"smallest_click_dbfs", Number(a.Sees.SmallestClickDbfs)},
          {"shortest_dropout", a.Sees.ShortestDropout ? nlohmann::json(*a.Sees.ShortestDropout)
                                                      : nlohmann::json(nullptr)},
          {"smallest_click_snr_dbfs", Number(a.Sees.SnrClickDbfs)},
          {"smallest_click_thd_n_dbfs", Number(a.Sees.ThdnClickDbfs)}};
}

nlohmann::json ToneCheckJson(const ToneCheck& c) {
  return {{"max_offset_ppm", Number(c.Bounds.MaxOffsetPpm)},
          {"offset_ppm", Number(c.OffsetPpm)},
          {"max_level_db", Number(c.Bounds.MaxLevelDb)},
          {"level_db", Number(c.LevelDb)},
          {"same_polarity", c.Bounds.SamePolarity},
          {"inverted", c.Inverted ? nlohmann::json(*c.Inverted) : nlohmann::json(nullptr)},
          {"min_snr_db", Number(c.Bounds.MinSnrDb)},
          {"max_thd_n_db", Number(c.Bounds.MaxThdnDb)},
          {"worst_period", WorstPeriodJson(c.WorstPeriod)},
          {"holds", c.Holds()}};
}

nlohmann::json CaseJson(const Case& c, const OutputOptions& given) {
  const Report& r = c.Result;
  const RunParameters& p = r.Parameters;
  // RateOf merges the report's rate with the one given. Only its result is used below, for rate_hz
  // and as the sine's fallback rate.
  const OutputOptions o{RateOf(r, given.Rate)};
  nlohmann::json j;
  // The schema number is a fixed 2, for readers to check against the layout they expect.
  j["schema_version"] = 2;
  j["name"] = tools::DisplayText(c.Name);
  // line appears only for manifest rows, since 0 means outside a manifest.
  if (c.Line > 0) j["line"] = c.Line;
  j["reference"] = tools::DisplayText(r.RefFile);
  j["input"] = tools::DisplayText(r.InFile);
  if (o.Rate > 0) j["rate_hz"] = o.Rate;
  j["status"] = CaseStatus(c);
  // A row that could not be run gets no formats or channel fields. Its ending tells a manifest row
  // (line above 0) from a single run, and its verdict is the problem text with an ERROR prefix.
  if (c.Problem) {
    j["ending"] = c.Line > 0 ? "bad_row" : "bad_file";
    j["problem"] = tools::DisplayText(*c.Problem);
    j["verdict"] = "ERROR: " + tools::DisplayText(*c.Problem);
  } else {
    j["ending"] = EndingName(r.Verdict.Ending);
    j["verdict"] = VerdictLine(r);
    j["reference_format"] = FileJson(r.Reference);
    j["input_format"] = FileJson(r.Input);
    // Each file's channel compared: the mapping, however it was given.
    j["channel_map"] = {{"recording", r.Input.Channel}, {"reference", r.Reference.Channel}};
    j["matches_reference_channel"] = r.MatchesReferenceChannel
                                         ? nlohmann::json(*r.MatchesReferenceChannel)
                                         : nlohmann::json(nullptr);
  }
  // The keys from here on are written for every case, so even a row that could not be run has
  // them, filled from its Report as it stands.
  j["ending_sample"] = r.Verdict.SampleNo;
  j["criteria"] = {{"error_limit", p.ErrorLimit},         {"gain_db", Number(p.Gain)},
                   {"tolerance_db", Number(p.Tolerance)}, {"skip_samples", p.SkipSamples},
                   {"threshold", Number(p.Threshold)},    {"gain_linear", Number(p.GainLinear)}};
  j["first_errors"] = r.FirstErrors;
  j["error_lines"] = r.ErrorLines;
  j["compared_pairs"] = r.ComparedPairs;
  j["differing_pairs"] = r.DifferingPairs;
  j["not_finite_pairs"] = r.NotFinitePairs;
  j["first_sample"] = r.FirstSampleNo;
  j["last_sample"] = r.LastSampleNo;
  j["input_samples"] = r.InputSamples ? nlohmann::json(*r.InputSamples) : nlohmann::json(nullptr);
  // A missing period is written as 0, not null, unlike most absent values here.
  j["period"] = Number(r.Period.value_or(0.0));
  j["gap"] = r.Gap;
  j["largest_difference"] = {{"value", Number(r.LargestDiff)}, {"sample", r.LargestDiffAt}};
  j["measured_gain_db"] = Number(r.MeasuredGainDb);
  j["frequency_offset_ppm"] = Number(r.FrequencyOffsetPpm);
  j["drift_explains"] = r.DriftExplains;
  j["explained"] = r.Explained;
  j["delay"] =
      r.Tone.Delay ? nlohmann::json{{"samples", Number(*r.Tone.Delay)}} : nlohmann::json(nullptr);
  j["inverted"] = r.Tone.Inverted ? nlohmann::json(*r.Tone.Inverted) : nlohmann::json(nullptr);
  j["alignment"] = r.Tone.Alignment ? AlignmentJson(*r.Tone.Alignment) : nlohmann::json(nullptr);
  // The sine's rate prefers the report's own RateHz, then the resolved option rate when it is
  // positive. Failing both it is empty, and frequency_hz is left out.
  j["sine"] = ToneJson(
      r,
      r.RateHz ? r.RateHz : (o.Rate > 0 ? std::optional<double>(o.Rate) : std::optional<double>()));
  j["advice"] = r.Advised ? AdviceJson(r, *r.Advised) : nlohmann::json(nullptr);
  // These three keys appear only when set, whereas advice is always present and null when missing.
  if (r.NoAdvice) j["no_advice"] = *r.NoAdvice;
  if (r.AgainstFittedTone) j["against_fitted_tone"] = true;
  if (r.Checked) j["tone_check"] = ToneCheckJson(*r.Checked);
  // event_count is the total. The events array holds only the detailed events in r.Events, which
  // can be fewer.
  j["event_count"] = r.EventCount;
  nlohmann::json events = nlohmann::json::array();
  for (const Event& e : r.Events) events.push_back(EventJson(e));
  j["events"] = events;
  nlohmann::json classes = nlohmann::json::object();
  // There is one key per entry of kEventClasses, counted from EventsByClass at the class's index,
  // so classes with no events still appear with 0.
  for (const EventClassInfo& k : kEventClasses) classes[k.Key] = r.EventsByClass[Index(k.Class)];
  j["events_by_class"] = classes;
  j["passing_tolerance_db"] = Number(r.PassingTolerance);
  // An infinite passing tolerance (any tolerance passes) is written as null by Number, yet it
  // still adds suggested_command and the hide flag, because the optional is set.
  if (r.PassingTolerance) {
    j["suggested_command"] = SuggestedCommand(r);
    j["tolerance_would_hide_events"] = r.ToleranceWouldHide;
  }
  j["warnings"] = Warnings(r);
  return j;
}

// Indents every line but the first by two spaces, as an element of an array.
std::string Indented(const std::string& text) {
  std::string out;
  for (char ch : text) {
    out += ch;
    if (ch == '\n') out += "  ";
  }
  return out;
}

}  // namespace

std::string CaseJsonText(const Case& c, const OutputOptions& options) {
  // dump() with no indent gives the compact one-line form.
  return CaseJson(c, options).dump();
}

JsonWriter::JsonWriter(std::FILE* out, bool array, const OutputOptions& options)
    : out_(out), array_(array), options_(options) {
  // An array known from the start opens its bracket at once. Later elements then only need
  // separators.
  if (array_) std::fputs("[", out_);
}

// One comparison is an object, unless it has several channels: the first
// case waits until the next one shows which.
void JsonWriter::Add(const Case& c) {
  // Each case is dumped with an indent of 2, then shifted two more spaces by Indented when it
  // becomes an array element.
  const std::string text = CaseJson(c, options_).dump(2);
  if (!array_ && count_ == 0) {
    pending_ = text;
  } else {
    // A second case arrives while the output is still a single object: the held first case is
    // written as the array's first element, and the writer becomes an array for good.
    if (!array_) {
      std::fprintf(out_, "[\n  %s", Indented(pending_).c_str());
      pending_.clear();
      array_ = true;
    }
    // Every element but the first is preceded by a comma. In an array made at construction, the
    // first Add has count_ 0 and gets none.
    std::fprintf(out_, "%s\n  %s", count_ > 0 ? "," : "", Indented(text).c_str());
  }
  ++count_;
}

void JsonWriter::Finish() {
  // The writer is not an array, so there were zero or one Adds. With none, pending_ is empty and
  // only a newline is written.
  if (!array_) {
    std::fprintf(out_, "%s\n", pending_.c_str());
    return;
  }
  // An empty array becomes "[]" on one line. Otherwise the closing bracket goes on its own line.
  std::fputs(count_ > 0 ? "\n]\n" : "]\n", out_);
}

}  // namespace tonalign::report
