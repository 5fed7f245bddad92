/*
 * Writes an HTML report. A writer emits the page head when constructed, one section per case on
 * each Add, and the page end on Finish, so the calls must come in that order. Each section takes
 * its texts from FindingsOf, the same decisions the other outputs read, and passes free text
 * through MarkupText before it joins the markup. Plots are inline SVG: an overview of the largest
 * difference along the input with events shaded, and, for each listed event, its samples against
 * the reference's threshold band.
 */
#include <algorithm>
#include <cmath>

#include "common/escape.h"
#include "writers/findings.h"
#include "writers/html_page.h"
#include "writers/outputs.h"
#include "writers/texts.h"

namespace tonalign::report {
namespace {

using tools::MarkupText;

std::string Integer(std::int64_t value) {
  return std::to_string(value);
}

// Sample numbers, with their time when the rate is known; values as whole
// numbers, as the samples are.
TickText SampleTicks(const OutputOptions& o) {
  // Labels a 1-based sample number with its time from the first sample. At 48000 Hz, sample 481
  // reads "481 (10.00 ms)"; without a rate, only the number is shown.
  return [rate = o.Rate](double x) {
    std::string label = Format("%.0f", x);
    if (rate > 0) label += " (" + Format("%.2f", (x - 1) * 1000 / rate) + " ms)";
    return label;
  };
}

std::string WholeTicks(double y) {
  return Format("%.0f", y);
}

std::string Overview(const Report& r, const OutputOptions& o) {
  if (r.Overview.empty() || r.ComparedPairs == 0) return "";
  // The x range ends one step past the last point: 100 points from sample 1, every 480 samples,
  // span 1 to 48001.
  const double last = static_cast<double>(r.OverviewFirst) +
                      static_cast<double>(r.Overview.size()) * static_cast<double>(r.OverviewStep);
  // The top starts at 1.5 times the threshold, so the threshold line stays inside the plot even
  // when every difference is smaller.
  double top = r.Parameters.Threshold * 1.5;
  for (double d : r.Overview) {
    if (std::isfinite(d)) top = std::max(top, d);
  }
  // With no finite value, or nothing above zero, a unit scale keeps the plot from having no
  // height.
  if (!std::isfinite(top) || top <= 0) top = 1;
  Plot p{static_cast<double>(r.OverviewFirst), last, 0, top * 1.05};
  std::string s = SvgOpen(p, "overview", "Largest difference along the input");
  for (const Event& e : r.Events) {
    // Each event is shaded at least 2 units wide, so a single-sample event still shows.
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
  // The threshold line is drawn only when the threshold is finite and inside the plot's value
  // range.
  if (std::isfinite(r.Parameters.Threshold) && r.Parameters.Threshold < top * 1.05) {
    s += "<line class=\"threshold\" x1=\"" + Format("%.1f", p.X(p.x0)) + "\" y1=\"" +
         Format("%.1f", p.Y(r.Parameters.Threshold)) + "\" x2=\"" + Format("%.1f", p.X(p.x1)) +
         "\" y2=\"" + Format("%.1f", p.Y(r.Parameters.Threshold)) + "\"/>";
  }
  s += Axes(p, "sample", "largest difference", SampleTicks(o), WholeTicks) + "</svg>";
  return s;
}

std::string EventPlot(const Report& r, const Event& e, const OutputOptions& o) {
  // A plot needs at least two samples to span an x range; with fewer, nothing is drawn.
  if (e.Window.size() < 2) return "";
  // Both bounds start at 0, so the value axis always includes zero.
  double lo = 0, hi = 0;
  const double t = std::isfinite(r.Parameters.Threshold) ? r.Parameters.Threshold : 0;
  for (const PlotPoint& q : e.Window) {
    // The scale is the finite values'; the others are drawn at its edges.
    for (const double v : {q.Ref - t, q.Ref + t, q.In}) {
      if (std::isfinite(v)) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
    }
  }
  // A flat window still gets a range of one unit; for example, all values at 0 give 0 to 1.
  if (hi - lo < 1) hi = lo + 1;
  Plot p{static_cast<double>(e.Window.front().SampleNo),
         static_cast<double>(e.Window.back().SampleNo), lo, hi};
  // Equal first and last sample numbers are widened the same way.
  if (p.x1 <= p.x0) p.x1 = p.x0 + 1;
  std::string s = SvgOpen(p, "event-plot", "Samples around the event");
  // The band's upper edge is traced forward and its lower edge backward, so the points form one
  // closed outline around the reference plus and minus the threshold.
  s += "<polygon class=\"band\" points=\"";
  for (const PlotPoint& q : e.Window) s += Coordinates(p.X(q.SampleNo), p.Y(q.Ref + t)) + " ";
  for (auto it = e.Window.rbegin(); it != e.Window.rend(); ++it) {
    s += Coordinates(p.X(it->SampleNo), p.Y(it->Ref - t)) + " ";
  }
  s += "\"/>";
  const auto sampleNo = [](const PlotPoint& q) { return static_cast<double>(q.SampleNo); };
  s += Polyline("ref", p, e.Window, sampleNo, [](const PlotPoint& q) { return q.Ref; });
  s += Polyline("in", p, e.Window, sampleNo, [](const PlotPoint& q) { return q.In; });
  for (const PlotPoint& q : e.Window) {
    if (q.Differs) {
      s += "<circle class=\"differs\" cx=\"" + Format("%.1f", p.X(q.SampleNo)) + "\" cy=\"" +
           Format("%.1f", p.Y(q.In)) + "\" r=\"3\"/>";
    }
  }
  s += Axes(p, "sample", "value", SampleTicks(o), WholeTicks) + "</svg>";
  return s;
}

// The advice: its commands, then its notes, and the route against the
// recording's own tone where the clocks drift.
std::string AdviceHtml(const AdviceFindings& a) {
  std::string h = "<h3>Advice</h3><p>Criteria that pass the recording where it has no faults";
  if (a.Checked) h += ", checked by a run over the files";
  h += ":</p><pre>";
  for (const std::string& line : a.ShellLines) h += MarkupText(line) + "\n";
  h += "</pre>\n";
  // Sees is always filled; it is wrapped in an optional only to share the loop with the notes that
  // may be absent. The notes print in the order listed here.
  for (const auto& note :
       {std::optional<std::string>(a.Sees), a.Loose, a.TrimNote, a.SettlingNote, a.HiddenFaults}) {
    if (note) h += "<p>" + MarkupText(*note) + "</p>\n";
  }
  // The drift note introduces the fitted-sine commands, which is why it ends with a colon.
  if (a.DriftNote) {
    h += "<p>" + MarkupText(*a.DriftNote) + ":</p><pre>";
    for (const std::string& line : a.FitLines) h += MarkupText(line) + "\n";
    h += "</pre>\n";
  }
  return h;
}

// The verdict, the files and their formats.
std::string CaseHead(const Report& r, bool passed) {
  std::string h = "<p class=\"" + std::string(passed ? "pass" : "fail") + "\"><strong>" +
                  MarkupText(VerdictLine(r)) + "</strong></p>\n";
  h += "<p>reference: <code>" + MarkupText(r.RefFile) + "</code><br>input: <code>" +
       MarkupText(r.InFile) + "</code></p>\n";
  // Formats are listed only when at least one file has a header.
  if (!r.Reference.Format.Headerless || !r.Input.Format.Headerless) {
    h += "<p>formats: reference " + MarkupText(FileDescription(r.Reference)) + "; input " +
         MarkupText(FileDescription(r.Input)) + "</p>\n";
  }
  return h;
}

// The events' table and each detailed event's plot.
std::string EventsHtml(const Report& r, const OutputOptions& o) {
  if (r.Events.empty()) return "";
  std::string h =
      "<h3>Events</h3><table><tr><th>first</th><th>last</th><th>differing</th><th>largest "
      "difference</th><th>cause</th></tr>\n";
  for (const Event& e : r.Events) {
    h += "<tr><td>" + MarkupText(Position(e.First, o.Rate)) + "</td><td>" +
         MarkupText(Position(e.Last, o.Rate)) + "</td><td>" + Integer(e.Differing) + "</td><td>" +
         Format("%.2f", e.LargestDiff) + "</td><td>" + MarkupText(EventCause(e)) + "</td></tr>\n";
  }
  h += "</table>\n";
  // Events holds only the listed events; the number of the rest comes from EventCount.
  if (r.EventCount > static_cast<std::int64_t>(r.Events.size())) {
    h += "<p>... and " + Integer(r.EventCount - static_cast<std::int64_t>(r.Events.size())) +
         " more.</p>\n";
  }
  for (const Event& e : r.Events) {
    h += "<h4>Samples " + Integer(e.First) + " to " + Integer(e.Last) + ": " +
         MarkupText(EventCause(e)) +
         "</h4><p>Green: the scaled reference and its threshold band; "
         "blue: the input; red: differing samples.</p>\n" +
         EventPlot(r, e, o) + "\n";
  }
  return h;
}

// The fitted tones, the delay and the alignment, as items of the findings.
std::string ToneItems(const ToneFacts& t, const OutputOptions& o) {
  std::string h;
  for (const auto& [label, model] :
       {std::pair{"reference", t.Reference}, std::pair{"input", t.Input}}) {
    if (!model) continue;
    h += std::string("<li>") + label + " tone: " +
         (o.Rate > 0 ? Format("%.4f Hz, ", model->CyclesPerSample * o.Rate) : std::string()) +
         "period " + Format("%.4f", model->Period()) + " samples, amplitude " +
         Format("%.1f", model->Amplitude) + ", DC " + Decimals(model->Dc, 2) + ", SNR " +
         Format("%.1f", SnrDb(*model)) + " dB, THD+N " + Format("%.1f", ThdNDb(*model)) +
         " dB</li>";
  }
  if (t.Delay) h += "<li>delay of the input " + Format("%.3f", *t.Delay) + " samples</li>";
  if (t.Alignment) {
    h += "<li>aligned pairs " + Format("%.3f", t.Alignment->Offset) +
         " samples apart (differences up to " + Format("%.2f", t.Alignment->OffsetError) +
         " from that alone)</li>";
  }
  return h;
}

// The measured gain and offset, the passing tolerance, the checks and
// warnings, then the advice.
std::string FindingsHtml(const Report& r, const OutputOptions& o) {
  const Findings f = FindingsOf(r);
  std::string h = "<h3>Findings</h3><ul>";
  if (r.MeasuredGainDb) {
    h += "<li>measured gain " + Format("%.3f", *r.MeasuredGainDb) + " dB (stated " +
         Format("%.2f", r.Parameters.Gain) + " dB)</li>";
  }
  if (r.FrequencyOffsetPpm) {
    h += "<li>frequency offset of the input " + Format("%+.3f", *r.FrequencyOffsetPpm) + " ppm" +
         (r.DriftExplains ? ": drift explains the differences" : "") + "</li>";
  }
  if (f.SuggestedCommand) {
    h += "<li>lowest passing Tolerance " +
         (std::isinf(*r.PassingTolerance) ? std::string("any (no sample differs)")
                                          : Format("%.1f", *r.PassingTolerance) + " dB") +
         "; with a " + Format("%.0f", kMarginDb) + " dB margin: <code>" +
         MarkupText(*f.SuggestedCommand) + "</code></li>";
  }
  if (f.ToleranceWarning) h += "<li>warning: " + MarkupText(*f.ToleranceWarning) + "</li>";
  if (f.ToneCheck) h += "<li>tone check: " + MarkupText(*f.ToneCheck) + "</li>";
  if (const auto mapping = ChannelMappingText(r)) {
    h += "<li>channels: " + MarkupText(*mapping) + "</li>";
  }
  h += ToneItems(r.Tone, o);
  for (const std::string& w : f.Warnings) h += "<li>warning: " + MarkupText(w) + "</li>";
  h += "</ul>\n";
  if (f.Advice) h += AdviceHtml(*f.Advice);
  if (f.NoAdvice) h += "<h3>Advice</h3><p>None: " + MarkupText(*f.NoAdvice) + "</p>\n";
  return h;
}

std::string CaseHtml(const Case& c, const OutputOptions& given) {
  const Report& r = c.Result;
  // The options are rebuilt around the rate that RateOf picks from the report and the given rate.
  const OutputOptions o{RateOf(r, given.Rate)};
  // An unnamed case takes its input file as its title.
  const std::string title = c.Name.empty() ? r.InFile : c.Name;
  std::string h = "<section>\n<h2>" + MarkupText(title) + "</h2>\n";
  // A case with a problem gets only its error, prefixed by its manifest line when that is
  // positive, and none of the analysis.
  if (c.Problem) {
    const std::string where = c.Line > 0 ? "manifest line " + Integer(c.Line) + ": " : "";
    return h + "<p class=\"fail\"><strong>ERROR: " + where + MarkupText(*c.Problem) +
           "</strong></p>\n</section>\n";
  }
  // The case is shown as passed when its status is 0.
  h += CaseHead(r, CaseStatus(c) == 0);
  if (r.ComparedPairs > 0) {
    h += "<h3>Overview</h3><p>Largest difference per column along the input; the dashed line "
         "is the threshold (" +
         Format("%.2f", r.Parameters.Threshold) + "), shaded spans are events.</p>\n" +
         Overview(r, o) + "\n";
  }
  h += EventsHtml(r, o);
  h += FindingsHtml(r, o);
  h += "</section>\n";
  return h;
}

}  // namespace

// The page head is written at once, so the writer must exist before any case is added.
HtmlWriter::HtmlWriter(std::FILE* out, const std::string& title, const OutputOptions& options)
    : out_(out), options_(options) {
  const std::string head = PageHead("tonalign report: " + title);
  std::fputs(head.c_str(), out_);
}

void HtmlWriter::Add(const Case& c) {
  std::fputs(CaseHtml(c, options_).c_str(), out_);
  // count_ tallies the sections written.
  ++count_;
}

void HtmlWriter::Finish() {
  // Writes the page end, after the last case.
  std::fputs(PageEnd().c_str(), out_);
}

}  // namespace tonalign::report
