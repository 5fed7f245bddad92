/*
 * Turns the Report of each Case into the forms the tool emits: a plain summary written to a FILE,
 * JSON built with nlohmann::json, JUnit XML, and a self-contained HTML page with inline SVG plots.
 * The forms share helpers for numbers, sample positions (with milliseconds when OutputOptions.Rate
 * is positive), dBFS levels and event causes, so they report the same figures in the same way.
 * Paths and case names pass through DisplayText, which escapes bytes that are not valid UTF-8, and
 * text placed in markup also passes through Markup.
 */
#include "outputs.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>

namespace tonalign::report {
namespace {

// Added to the lowest passing Tolerance in the suggested command, and shown as the "3 dB margin"
// in each output.
constexpr double kMarginDb = 3.0;

// snprintf truncates anything beyond 63 characters. The formats used here all give short numbers.
std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string Integer(std::int64_t value) {
  return std::to_string(value);
}

// A position, with its time when the rate is known.
std::string Position(std::int64_t sampleNo, const OutputOptions& o) {
  std::string text = Integer(sampleNo);
  // Sample numbers start at 1, so sample 481 at 48000 Hz is (481-1)*1000/48000 = 10.000 ms.
  if (o.Rate > 0) text += " (" + Format("%.3f", (sampleNo - 1) * 1000.0 / o.Rate) + " ms)";
  return text;
}

// Level relative to 32768. For example, 16384 gives 20*log10(0.5) = -6.0. A value of zero or below
// prints "-inf" instead of taking the logarithm.
std::string Dbfs(double units) {
  return units > 0 ? Format("%.1f", 20.0 * std::log10(units / 32768.0)) : "-inf";
}

// A positive Slip counts samples lost and a negative one counts samples repeated. For example,
// Slip -3 gives "slip: 3 samples repeated".
std::string EventCause(const Event& e) {
  std::string text = EventClassName(e.Class);
  if (e.Class == EventClass::Slip) {
    text += e.Slip > 0 ? ": " + Integer(e.Slip) + " samples lost"
                       : ": " + Integer(-e.Slip) + " samples repeated";
  }
  if (e.Class == EventClass::GainStep) text += ": " + Format("%+.2f dB", e.GainStepDb);
  return text;
}

// Escapes text for HTML, SVG and XML: markup characters, and the control
// characters XML 1.0 does not allow, which show as \xHH.
std::string Markup(const std::string& bytes) {
  // DisplayText runs first, so invalid bytes are already plain \xHH text here. After it, the only
  // bytes of 0x80 or above that remain belong to valid UTF-8 and pass through. Control characters
  // other than tab, LF and CR become \xHH.
  const std::string text = DisplayText(bytes);
  std::string out;
  for (unsigned char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02X", c);
          out += hex;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

}  // namespace

// Copies valid UTF-8 sequences unchanged and writes every other byte as \xHH. The result is always
// valid UTF-8, so the JSON library and the XML and HTML outputs can hold it.
std::string DisplayText(const std::string& bytes) {
  std::string out;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    // The lead byte sets the length. A continuation byte (10xxxxxx) or a byte of F8 or above in
    // lead position gets length 0 and is escaped.
    std::size_t length = c < 0x80           ? 1
                         : (c >> 5) == 0x6  ? 2
                         : (c >> 4) == 0xE  ? 3
                         : (c >> 3) == 0x1E ? 4
                                            : 0;
    // A sequence cut off by the end of the string counts as invalid.
    bool valid = length > 0 && i + length <= n;
    for (std::size_t k = 1; valid && k < length; ++k) valid = (p[i + k] & 0xC0) == 0x80;
    if (valid && length > 1) {
      // No overlong forms, surrogates or values beyond U+10FFFF.
      std::uint32_t code = c & (0x7F >> length);
      for (std::size_t k = 1; k < length; ++k) code = (code << 6) | (p[i + k] & 0x3F);
      const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
      valid = code >= least[length] && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
    }
    // Only the lead byte is escaped, and scanning resumes at the next byte, so each following byte
    // is judged again on its own.
    if (!valid) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
      ++i;
      continue;
    }
    out.append(bytes, i, length);
    i += length;
  }
  return out;
}

std::string SuggestedCommand(const Report& r, double marginDb) {
  const RunParameters& p = r.Parameters;
  const double tolerance = std::isinf(r.PassingTolerance) ? -90.0 : r.PassingTolerance + marginDb;
  return "tonalign '" + DisplayText(r.RefFile) + "' '" + DisplayText(r.InFile) + "' " +
         Integer(p.ErrorLimit) + " " + Format("%.2f", p.Gain) + " " + Format("%.1f", tolerance) +
         " " + Integer(p.SkipSamples);
}

void WriteSummary(std::FILE* out, const Case& c, const OutputOptions& o) {
  const Report& r = c.Result;
  std::fprintf(out, "%s\n", VerdictLine(r).c_str());
  if (!c.Name.empty()) std::fprintf(out, "test case: %s\n", DisplayText(c.Name).c_str());
  std::fprintf(out, "reference: %s\ninput:     %s\n", DisplayText(r.RefFile).c_str(),
               DisplayText(r.InFile).c_str());
  // For these three endings only the verdict, the name and the two paths are printed.
  if (r.End == Ending::WrongArgumentCount || r.End == Ending::ReferenceOpenFailed ||
      r.End == Ending::InputOpenFailed) {
    return;
  }
  const RunParameters& p = r.Parameters;
  std::fprintf(out,
               "criteria:  ErrorLimit %d, Gain %.2f dB, Tolerance %.2f dB (threshold %.2f), "
               "SkipSamples %d\n",
               p.ErrorLimit, p.Gain, p.Tolerance, p.Threshold, p.SkipSamples);
  if (r.ComparedPairs > 0) {
    std::fprintf(out, "compared:  %lld pairs, samples %s to %s of %lld; %lld differ\n",
                 static_cast<long long>(r.ComparedPairs), Position(r.FirstSampleNo, o).c_str(),
                 Position(r.LastSampleNo, o).c_str(), static_cast<long long>(r.InputSamples),
                 static_cast<long long>(r.DifferingPairs));
  }
  if (!r.FirstErrors.empty()) {
    std::fprintf(out, "tonalign's error lines at:");
    for (std::int64_t at : r.FirstErrors) std::fprintf(out, " %lld", static_cast<long long>(at));
    // FirstErrors holds only the first error positions; the total count is added when more lines
    // were reported.
    if (r.ErrorLines > static_cast<std::int64_t>(r.FirstErrors.size())) {
      std::fprintf(out, " ... (%lld in all)", static_cast<long long>(r.ErrorLines));
    }
    std::fprintf(out, "\n");
  }
  // When drift explains the differences, one finding line replaces the event table. It reports the
  // first event's start as the point where the error first passes the threshold.
  if (r.DriftExplains) {
    std::fprintf(out,
                 "\nfinding: drift: the input's tone is %+.2f ppm off the reference's; the "
                 "error grows along the file and first passes the threshold at sample %lld "
                 "(%lld events, all explained by it)\n",
                 r.FrequencyOffsetPpm, static_cast<long long>(r.Events.front().First),
                 static_cast<long long>(r.EventCount));
  } else if (r.EventCount > 0) {
    std::fprintf(out, "\n%lld event%s (differing samples less than %lld apart):\n",
                 static_cast<long long>(r.EventCount), r.EventCount == 1 ? "" : "s",
                 static_cast<long long>(r.Gap));
    std::fprintf(out, "  %-22s %-22s %9s %12s %9s  %s\n", "first", "last", "differing",
                 "largest diff", "dBFS", "cause");
    for (const Event& e : r.Events) {
      std::fprintf(out, "  %-22s %-22s %9lld %12.2f %9s  %s\n", Position(e.First, o).c_str(),
                   Position(e.Last, o).c_str(), static_cast<long long>(e.Differing), e.LargestDiff,
                   Dbfs(e.LargestDiff).c_str(), EventCause(e).c_str());
    }
    // Events may hold fewer entries than EventCount; the rest are counted, not listed.
    if (r.EventCount > static_cast<std::int64_t>(r.Events.size())) {
      std::fprintf(
          out, "  ... and %lld more\n",
          static_cast<long long>(r.EventCount - static_cast<std::int64_t>(r.Events.size())));
    }
  }
  std::fprintf(out, "\n");
  if (r.GainMeasured) {
    std::fprintf(out, "measured gain: %.3f dB (stated %.2f dB)\n", r.MeasuredGainDb, p.Gain);
  }
  if (r.FrequencyMeasured) {
    // Rounded first, so that a tiny negative offset does not print as -0.000.
    const double ppm = std::round(r.FrequencyOffsetPpm * 1000.0) / 1000.0;
    std::fprintf(out, "frequency offset of the input: %+.3f ppm\n", ppm == 0.0 ? 0.0 : ppm);
  }
  if (r.ComparedPairs > 0) {
    std::fprintf(out, "largest difference: %.2f sample units (%s dBFS) at sample %s\n",
                 r.LargestDiff, Dbfs(r.LargestDiff).c_str(), Position(r.LargestDiffAt, o).c_str());
  }
  if (r.PassingToleranceFound) {
    // An infinite passing tolerance stands for "no sample differs", as the message says.
    if (std::isinf(r.PassingTolerance)) {
      std::fprintf(out, "lowest passing Tolerance: any (no sample differs)\n");
    } else {
      std::fprintf(out, "lowest passing Tolerance at ErrorLimit %d: %.1f dB\n", p.ErrorLimit,
                   r.PassingTolerance);
    }
    std::fprintf(out, "with a %.0f dB margin:  %s\n", kMarginDb,
                 SuggestedCommand(r, kMarginDb).c_str());
    // A warning follows when the passing tolerance would hide events of a kind other than noise.
    if (r.ToleranceWouldHide) {
      std::fprintf(out,
                   "warning: that tolerance would hide events that are not noise "
                   "(dropouts, slips, ...): fix the recording rather than the criteria\n");
    }
  }
  for (const std::string& w : r.Warnings) std::fprintf(out, "warning: %s\n", w.c_str());
}

namespace {

// Gives the snake_case names used for the JSON "ending" key. A value outside the listed cases
// gives an empty string.
const char* EndingName(Ending e) {
  switch (e) {
    case Ending::Passed:
      return "passed";
    case Ending::ErrorLimit:
      return "error_limit";
    case Ending::ReferenceOpenFailed:
      return "reference_open_failed";
    case Ending::InputOpenFailed:
      return "input_open_failed";
    case Ending::ReferenceWithoutPeak:
      return "reference_without_peak";
    case Ending::SkipPassedTheEnd:
      return "skip_passed_the_end";
    case Ending::InputWithoutPeak:
      return "input_without_peak";
    case Ending::ReferenceRanOut:
      return "reference_ran_out";
    case Ending::InputReadFailed:
      return "input_read_failed";
    case Ending::WrongArgumentCount:
      return "wrong_argument_count";
  }
  return "";
}

// The class as a JSON key: "gain_step" for "gain step".
std::string ClassKey(EventClass c) {
  std::string key = EventClassName(c);
  std::replace(key.begin(), key.end(), ' ', '_');
  return key;
}

// JSON has no NaN or infinity, so such values are written as null.
nlohmann::json Number(double v) {
  return std::isfinite(v) ? nlohmann::json(v) : nlohmann::json(nullptr);
}

// Builds the JSON object for one case. The keys are fixed; the slip and gain_step_db keys are
// added only to events of those classes.
nlohmann::json CaseJson(const Case& c) {
  const Report& r = c.Result;
  const RunParameters& p = r.Parameters;
  nlohmann::json j;
  j["name"] = DisplayText(c.Name);
  j["reference"] = DisplayText(r.RefFile);
  j["input"] = DisplayText(r.InFile);
  j["status"] = Status(r);
  j["ending"] = EndingName(r.End);
  j["verdict"] = VerdictLine(r);
  j["ending_sample"] = r.EndSampleNo;
  j["criteria"] = {{"error_limit", p.ErrorLimit},         {"gain_db", Number(p.Gain)},
                   {"tolerance_db", Number(p.Tolerance)}, {"skip_samples", p.SkipSamples},
                   {"threshold", Number(p.Threshold)},    {"gain_linear", Number(p.GainLinear)}};
  j["first_errors"] = r.FirstErrors;
  j["error_lines"] = r.ErrorLines;
  j["compared_pairs"] = r.ComparedPairs;
  j["differing_pairs"] = r.DifferingPairs;
  j["first_sample"] = r.FirstSampleNo;
  j["last_sample"] = r.LastSampleNo;
  j["input_samples"] = r.InputSamples;
  j["period"] = Number(r.Period);
  j["gap"] = r.Gap;
  j["largest_difference"] = {{"value", Number(r.LargestDiff)}, {"sample", r.LargestDiffAt}};
  // Measurements that were not made become null rather than a number.
  j["measured_gain_db"] = r.GainMeasured ? Number(r.MeasuredGainDb) : nlohmann::json(nullptr);
  j["frequency_offset_ppm"] =
      r.FrequencyMeasured ? Number(r.FrequencyOffsetPpm) : nlohmann::json(nullptr);
  j["drift_explains"] = r.DriftExplains;
  j["event_count"] = r.EventCount;
  nlohmann::json events = nlohmann::json::array();
  for (const Event& e : r.Events) {
    nlohmann::json ej = {{"first", e.First},
                         {"last", e.Last},
                         {"differing", e.Differing},
                         {"largest_difference", Number(e.LargestDiff)},
                         {"class", ClassKey(e.Class)}};
    if (e.Class == EventClass::Slip) ej["slip"] = e.Slip;
    if (e.Class == EventClass::GainStep) ej["gain_step_db"] = Number(e.GainStepDb);
    events.push_back(ej);
  }
  j["events"] = events;
  nlohmann::json classes = nlohmann::json::object();
  // Writes a key for each class index from 0 through 6, so events_by_class lists classes with a
  // count of zero as well.
  for (int k = 0; k < 7; ++k) classes[ClassKey(static_cast<EventClass>(k))] = r.EventsByClass[k];
  j["events_by_class"] = classes;
  // suggested_command and tolerance_would_hide_events are present only when a passing tolerance
  // was found. Otherwise only passing_tolerance_db appears, as null.
  if (r.PassingToleranceFound) {
    j["passing_tolerance_db"] = Number(r.PassingTolerance);
    j["suggested_command"] = SuggestedCommand(r, kMarginDb);
    j["tolerance_would_hide_events"] = r.ToleranceWouldHide;
  } else {
    j["passing_tolerance_db"] = nullptr;
  }
  j["warnings"] = r.Warnings;
  return j;
}

}  // namespace

// Adds schema_version 1 to each case, and rate_hz when a rate was given, before the case goes into
// the list.
std::string JsonText(const std::vector<Case>& cases, bool array, const OutputOptions& o) {
  nlohmann::json list = nlohmann::json::array();
  for (const Case& c : cases) {
    nlohmann::json j = CaseJson(c);
    j["schema_version"] = 1;
    if (o.Rate > 0) j["rate_hz"] = o.Rate;
    list.push_back(j);
  }
  // With array false only the first case is written, as a bare object. main passes array true for
  // a manifest, so a manifest with a single row still gives a one-element array.
  return (array ? list : list.at(0)).dump(2) + "\n";
}

// Produces one testsuite holding a testcase per case. tests is the number of cases, failures is
// the number of cases with a nonzero Status, and errors is written as 0.
std::string JunitText(const std::vector<Case>& cases) {
  std::int64_t failures = 0;
  for (const Case& c : cases) failures += Status(c.Result) != 0;
  std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  x += "<testsuites><testsuite name=\"tonalign\" tests=\"" +
       Integer(static_cast<std::int64_t>(cases.size())) + "\" failures=\"" + Integer(failures) +
       "\" errors=\"0\">\n";
  for (const Case& c : cases) {
    const Report& r = c.Result;
    // An unnamed case is reported under its input path. The failure body lists the detailed events
    // one per line, each with its range, count, largest difference and cause.
    const std::string name = c.Name.empty() ? r.InFile : c.Name;
    x += "  <testcase classname=\"tonalign\" name=\"" + Markup(name) + "\">\n";
    if (Status(r) != 0) {
      std::string text;
      for (const Event& e : r.Events) {
        text += Integer(e.First) + ".." + Integer(e.Last) + ": " + Integer(e.Differing) +
                " differing, largest " + Format("%.2f", e.LargestDiff) + ", " + EventCause(e) +
                "\n";
      }
      x += "    <failure message=\"" + Markup(VerdictLine(r)) + "\">" + Markup(text) +
           "</failure>\n";
    }
    x += "    <system-out>" + Markup("reference: " + r.RefFile + "\ninput: " + r.InFile) +
         "</system-out>\n";
    x += "  </testcase>\n";
  }
  x += "</testsuite></testsuites>\n";
  return x;
}

namespace {

// A plot of values against positions, as SVG: each series a polyline.
struct Plot {
  // Data ranges: x0 to x1 are sample positions, y0 to y1 are values. X and Y divide by x1-x0 and
  // y1-y0, so callers keep both ranges non-empty.
  double x0, x1, y0, y1;
  int width = 900, height = 260, left = 70, bottom = 30, top = 10, right = 10;
  // The plot area between the margins is 900-70-10 = 820 pixels wide. x0 maps to pixel 70 and x1
  // maps to pixel 890.
  double X(double x) const { return left + (x - x0) / (x1 - x0) * (width - left - right); }
  // SVG y grows downward, so the value y1 maps to pixel 10 and y0 maps to 10+220 = 230.
  double Y(double y) const { return top + (y1 - y) / (y1 - y0) * (height - top - bottom); }
};

std::string Coordinates(double x, double y) {
  return Format("%.1f", x) + "," + Format("%.1f", y);
}

// Draws the x axis along y0 and the y axis at x0, then the tick labels and the two axis titles, as
// one SVG fragment.
std::string Axes(const Plot& p, const std::string& xLabel, const std::string& yLabel,
                 const OutputOptions& o) {
  std::string s = "<line class=\"axis\" x1=\"" + Format("%.1f", p.X(p.x0)) + "\" y1=\"" +
                  Format("%.1f", p.Y(p.y0)) + "\" x2=\"" + Format("%.1f", p.X(p.x1)) + "\" y2=\"" +
                  Format("%.1f", p.Y(p.y0)) + "\"/>";
  s += "<line class=\"axis\" x1=\"" + Format("%.1f", p.X(p.x0)) + "\" y1=\"" +
       Format("%.1f", p.Y(p.y0)) + "\" x2=\"" + Format("%.1f", p.X(p.x0)) + "\" y2=\"" +
       Format("%.1f", p.Y(p.y1)) + "\"/>";
  // Five ticks are placed on each axis, at quarters of the range. The x labels are sample numbers,
  // with milliseconds added when the rate is known. The y labels are rounded to whole values.
  for (int i = 0; i <= 4; ++i) {
    const double x = p.x0 + (p.x1 - p.x0) * i / 4;
    std::string label = Format("%.0f", x);
    if (o.Rate > 0) label += " (" + Format("%.2f", (x - 1) * 1000 / o.Rate) + " ms)";
    const char* anchor = i == 0 ? "start" : i == 4 ? "end" : "middle";
    s += "<text x=\"" + Format("%.1f", p.X(x)) + "\" y=\"" + Integer(p.height - 8) +
         "\" text-anchor=\"" + anchor + "\">" + label + "</text>";
    const double y = p.y0 + (p.y1 - p.y0) * i / 4;
    s += "<text x=\"" + Integer(p.left - 4) + "\" y=\"" + Format("%.1f", p.Y(y) + 4) +
         "\" text-anchor=\"end\">" + Format("%.0f", y) + "</text>";
  }
  s += "<text x=\"" + Integer(p.width - p.right) + "\" y=\"" + Integer(p.height - 20) +
       "\" text-anchor=\"end\" class=\"label\">" + xLabel + "</text>";
  s += "<text x=\"" + Integer(p.left + 4) + "\" y=\"" + Integer(p.top + 12) +
       "\" class=\"label\">" + yLabel + "</text>";
  return s;
}

// Draws the overview polyline of r.Overview. Point i sits at OverviewFirst + i*OverviewStep, and
// the x range ends one step past the last point. With OverviewFirst 1, step 100 and 3 points, the
// points fall at 1, 101 and 201, and x1 is 301.
std::string Overview(const Report& r, const OutputOptions& o) {
  if (r.Overview.empty() || r.ComparedPairs == 0) return "";
  const double last = static_cast<double>(r.OverviewFirst) +
                      static_cast<double>(r.Overview.size()) * static_cast<double>(r.OverviewStep);
  // The y range starts at 1.5 times the threshold so that the threshold line sits inside the plot
  // with room above it. A top that is not finite, or is zero or less, falls back to 1 so that the
  // range is never empty.
  double top = r.Parameters.Threshold * 1.5;
  for (double d : r.Overview) top = std::max(top, d);
  if (!std::isfinite(top) || top <= 0) top = 1;
  Plot p{static_cast<double>(r.OverviewFirst), last, 0, top * 1.05};
  std::string s =
      "<svg class=\"overview\" xmlns=\"http://www.w3.org/2000/svg\" width=\"900\" "
      "height=\"260\" role=\"img\"><title>Largest difference along the input</title>";
  for (const Event& e : r.Events) {
    // Each event gets a shaded rectangle at least 2 pixels wide. Without that minimum, an event of
    // one sample would map to zero width and would not show.
    s += "<rect class=\"event\" x=\"" + Format("%.1f", p.X(static_cast<double>(e.First))) +
         "\" y=\"" + Integer(p.top) + "\" width=\"" +
         Format("%.1f", std::max(2.0, p.X(static_cast<double>(e.Last)) -
                                          p.X(static_cast<double>(e.First)))) +
         "\" height=\"" + Integer(p.height - p.top - p.bottom) + "\"/>";
  }
  s += "<polyline class=\"diff\" points=\"";
  for (std::size_t i = 0; i < r.Overview.size(); ++i) {
    const double x = static_cast<double>(r.OverviewFirst) +
                     static_cast<double>(i) * static_cast<double>(r.OverviewStep);
    s += Coordinates(p.X(x), p.Y(r.Overview[i])) + " ";
  }
  s += "\"/>";
  // The dashed threshold line is drawn only for a finite threshold that lies inside the y range.
  if (std::isfinite(r.Parameters.Threshold) && r.Parameters.Threshold < top * 1.05) {
    s += "<line class=\"threshold\" x1=\"" + Format("%.1f", p.X(p.x0)) + "\" y1=\"" +
         Format("%.1f", p.Y(r.Parameters.Threshold)) + "\" x2=\"" + Format("%.1f", p.X(p.x1)) +
         "\" y2=\"" + Format("%.1f", p.Y(r.Parameters.Threshold)) + "\"/>";
  }
  s += Axes(p, "sample", "largest difference", o) + "</svg>";
  return s;
}

// Plots the samples around one event: the scaled reference with its band of ±t, and the input. The
// y range starts at 0 and grows to cover Ref±t and In at every point. A window of fewer than two
// points gives no plot.
std::string EventPlot(const Report& r, const Event& e, const OutputOptions& o) {
  if (e.Window.size() < 2) return "";
  double lo = 0, hi = 0;
  const double t = std::isfinite(r.Parameters.Threshold) ? r.Parameters.Threshold : 0;
  for (const PlotPoint& q : e.Window) {
    lo = std::min({lo, q.Ref - t, q.In});
    hi = std::max({hi, q.Ref + t, q.In});
  }
  // A flat window, such as all values zero with t zero, would give hi equal to lo. Widening the
  // range to at least 1 keeps Y from dividing by zero.
  if (hi - lo < 1) hi = lo + 1;
  Plot p{static_cast<double>(e.Window.front().SampleNo),
         static_cast<double>(e.Window.back().SampleNo), lo, hi};
  // An event window whose first and last sample numbers are equal gets a one-sample width here, so
  // X never divides by zero.
  if (p.x1 <= p.x0) p.x1 = p.x0 + 1;
  std::string s =
      "<svg class=\"event-plot\" xmlns=\"http://www.w3.org/2000/svg\" width=\"900\" "
      "height=\"260\" role=\"img\"><title>Samples around the event</title>";
  // The band polygon runs along Ref+t from left to right and then back along Ref-t from right to
  // left. This traces the outline of the threshold band as one closed shape.
  s += "<polygon class=\"band\" points=\"";
  for (const PlotPoint& q : e.Window) s += Coordinates(p.X(q.SampleNo), p.Y(q.Ref + t)) + " ";
  for (auto it = e.Window.rbegin(); it != e.Window.rend(); ++it) {
    s += Coordinates(p.X(it->SampleNo), p.Y(it->Ref - t)) + " ";
  }
  s += "\"/><polyline class=\"ref\" points=\"";
  for (const PlotPoint& q : e.Window) s += Coordinates(p.X(q.SampleNo), p.Y(q.Ref)) + " ";
  s += "\"/><polyline class=\"in\" points=\"";
  for (const PlotPoint& q : e.Window) s += Coordinates(p.X(q.SampleNo), p.Y(q.In)) + " ";
  s += "\"/>";
  // A red dot is drawn at the input's value for each sample marked Differs, which is where the
  // blue line leaves the green band.
  for (const PlotPoint& q : e.Window) {
    if (q.Differs) {
      s += "<circle class=\"differs\" cx=\"" + Format("%.1f", p.X(q.SampleNo)) + "\" cy=\"" +
           Format("%.1f", p.Y(q.In)) + "\" r=\"3\"/>";
    }
  }
  s += Axes(p, "sample", "value", o) + "</svg>";
  return s;
}

}  // namespace

// Builds one complete HTML page with inline CSS for one case. main concatenates the pages of
// several cases into one output. The page title and heading use the case name, or the input path
// when the name is empty.
std::string HtmlText(const Case& c, const OutputOptions& o) {
  const Report& r = c.Result;
  const std::string title = c.Name.empty() ? r.InFile : c.Name;
  std::string h =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<title>tonalign report: " +
      Markup(title) +
      "</title><style>"
      "body{font-family:sans-serif;margin:1.5em;color:#222}"
      ".pass{color:#1a7f37}.fail{color:#c62828}"
      "table{border-collapse:collapse}td,th{border:1px solid #ccc;padding:2px 8px;text-align:right}"
      "th{background:#f3f3f3}svg{background:#fff;border:1px solid #ddd;margin:4px 0}"
      "svg text{font-size:11px;fill:#444}.axis{stroke:#888}.diff{fill:none;stroke:#1565c0}"
      ".threshold{stroke:#c62828;stroke-dasharray:6 4}.event{fill:#ffcc80;opacity:.5}"
      ".band{fill:#c8e6c9;opacity:.7}.ref{fill:none;stroke:#43a047;stroke-width:5;opacity:.55}"
      ".in{fill:none;stroke:#1565c0;stroke-width:1.2}.differs{fill:#c62828}"
      "</style></head><body>\n";
  h += "<h1>" + Markup(title) + "</h1>\n";
  h += "<p class=\"" + std::string(Status(r) == 0 ? "pass" : "fail") + "\"><strong>" +
       Markup(VerdictLine(r)) + "</strong></p>\n";
  h += "<p>reference: <code>" + Markup(r.RefFile) + "</code><br>input: <code>" + Markup(r.InFile) +
       "</code></p>\n";
  if (r.ComparedPairs > 0) {
    // The overview section appears only when pairs were compared. Overview itself may still return
    // an empty string when the report holds no overview columns.
    h += "<h2>Overview</h2><p>Largest difference per column along the input; the dashed line "
         "is the threshold (" +
         Format("%.2f", r.Parameters.Threshold) + "), shaded spans are events.</p>\n" +
         Overview(r, o) + "\n";
  }
  // The table and the per-event plots cover only the detailed events held in Events.
  if (!r.Events.empty()) {
    h += "<h2>Events</h2><table><tr><th>first</th><th>last</th><th>differing</th><th>largest "
         "difference</th><th>cause</th></tr>\n";
    for (const Event& e : r.Events) {
      h += "<tr><td>" + Markup(Position(e.First, o)) + "</td><td>" + Markup(Position(e.Last, o)) +
           "</td><td>" + Integer(e.Differing) + "</td><td>" + Format("%.2f", e.LargestDiff) +
           "</td><td>" + Markup(EventCause(e)) + "</td></tr>\n";
    }
    h += "</table>\n";
    if (r.EventCount > static_cast<std::int64_t>(r.Events.size())) {
      h += "<p>... and " + Integer(r.EventCount - static_cast<std::int64_t>(r.Events.size())) +
           " more.</p>\n";
    }
    // Each detailed event gets a heading with its first and last sample and its cause, followed by
    // its plot.
    for (const Event& e : r.Events) {
      h += "<h3>Samples " + Integer(e.First) + " to " + Integer(e.Last) + ": " +
           Markup(EventCause(e)) +
           "</h3><p>Green: the scaled reference and its threshold band; "
           "blue: the input; red: differing samples.</p>\n" +
           EventPlot(r, e, o) + "\n";
    }
  }
  h += "<h2>Findings</h2><ul>";
  if (r.GainMeasured) {
    h += "<li>measured gain " + Format("%.3f", r.MeasuredGainDb) + " dB (stated " +
         Format("%.2f", r.Parameters.Gain) + " dB)</li>";
  }
  if (r.FrequencyMeasured) {
    // The offset prints as it was measured; drift is mentioned only when DriftExplains is set.
    h += "<li>frequency offset of the input " + Format("%+.3f", r.FrequencyOffsetPpm) + " ppm" +
         (r.DriftExplains ? ": drift explains the differences" : "") + "</li>";
  }
  // The suggested command is left out when PassingTolerance is infinite, so an input with no
  // differing sample shows no command here, while the summary prints one built with -90.0.
  if (r.PassingToleranceFound && !std::isinf(r.PassingTolerance)) {
    h += "<li>lowest passing Tolerance " + Format("%.1f", r.PassingTolerance) + " dB; with a " +
         Format("%.0f", kMarginDb) + " dB margin: <code>" + Markup(SuggestedCommand(r, kMarginDb)) +
         "</code></li>";
  }
  for (const std::string& w : r.Warnings) h += "<li>warning: " + Markup(w) + "</li>";
  h += "</ul></body></html>\n";
  return h;
}

}  // namespace tonalign::report
