#include <algorithm>
#include <cmath>

#include "common/escape.h"
#include "writers/findings.h"
#include "writers/outputs.h"
#include "writers/texts.h"

namespace tonalign::report {
namespace {

using tools::MarkupText;

std::string Integer(std::int64_t value) {
  return std::to_string(value);
}

// A plot of values against positions, as SVG: each series a polyline.
struct Plot {
  double x0, x1, y0, y1;
  int width = 900, height = 260, left = 70, bottom = 30, top = 10, right = 10;
  double X(double x) const { return left + (x - x0) / (x1 - x0) * (width - left - right); }
  double Y(double y) const { return top + (y1 - y) / (y1 - y0) * (height - top - bottom); }
};

std::string Coordinates(double x, double y) {
  return Format("%.1f", x) + "," + Format("%.1f", y);
}

std::string Axes(const Plot& p, const std::string& xLabel, const std::string& yLabel,
                 const OutputOptions& o) {
  std::string s = "<line class=\"axis\" x1=\"" + Format("%.1f", p.X(p.x0)) + "\" y1=\"" +
                  Format("%.1f", p.Y(p.y0)) + "\" x2=\"" + Format("%.1f", p.X(p.x1)) + "\" y2=\"" +
                  Format("%.1f", p.Y(p.y0)) + "\"/>";
  s += "<line class=\"axis\" x1=\"" + Format("%.1f", p.X(p.x0)) + "\" y1=\"" +
       Format("%.1f", p.Y(p.y0)) + "\" x2=\"" + Format("%.1f", p.X(p.x0)) + "\" y2=\"" +
       Format("%.1f", p.Y(p.y1)) + "\"/>";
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

std::string Overview(const Report& r, const OutputOptions& o) {
  if (r.Overview.empty() || r.ComparedPairs == 0) return "";
  const double last = static_cast<double>(r.OverviewFirst) +
                      static_cast<double>(r.Overview.size()) * static_cast<double>(r.OverviewStep);
  double top = r.Parameters.Threshold * 1.5;
  for (double d : r.Overview) top = std::max(top, d);
  if (!std::isfinite(top) || top <= 0) top = 1;
  Plot p{static_cast<double>(r.OverviewFirst), last, 0, top * 1.05};
  std::string s =
      "<svg class=\"overview\" xmlns=\"http://www.w3.org/2000/svg\" width=\"900\" "
      "height=\"260\" role=\"img\"><title>Largest difference along the input</title>";
  for (const Event& e : r.Events) {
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
  if (std::isfinite(r.Parameters.Threshold) && r.Parameters.Threshold < top * 1.05) {
    s += "<line class=\"threshold\" x1=\"" + Format("%.1f", p.X(p.x0)) + "\" y1=\"" +
         Format("%.1f", p.Y(r.Parameters.Threshold)) + "\" x2=\"" + Format("%.1f", p.X(p.x1)) +
         "\" y2=\"" + Format("%.1f", p.Y(r.Parameters.Threshold)) + "\"/>";
  }
  s += Axes(p, "sample", "largest difference", o) + "</svg>";
  return s;
}

std::string EventPlot(const Report& r, const Event& e, const OutputOptions& o) {
  if (e.Window.size() < 2) return "";
  double lo = 0, hi = 0;
  const double t = std::isfinite(r.Parameters.Threshold) ? r.Parameters.Threshold : 0;
  for (const PlotPoint& q : e.Window) {
    lo = std::min({lo, q.Ref - t, q.In});
    hi = std::max({hi, q.Ref + t, q.In});
  }
  if (hi - lo < 1) hi = lo + 1;
  Plot p{static_cast<double>(e.Window.front().SampleNo),
         static_cast<double>(e.Window.back().SampleNo), lo, hi};
  if (p.x1 <= p.x0) p.x1 = p.x0 + 1;
  std::string s =
      "<svg class=\"event-plot\" xmlns=\"http://www.w3.org/2000/svg\" width=\"900\" "
      "height=\"260\" role=\"img\"><title>Samples around the event</title>";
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
  for (const PlotPoint& q : e.Window) {
    if (q.Differs) {
      s += "<circle class=\"differs\" cx=\"" + Format("%.1f", p.X(q.SampleNo)) + "\" cy=\"" +
           Format("%.1f", p.Y(q.In)) + "\" r=\"3\"/>";
    }
  }
  s += Axes(p, "sample", "value", o) + "</svg>";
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
  for (const auto& note :
       {std::optional<std::string>(a.Sees), a.Loose, a.TrimNote, a.SettlingNote, a.HiddenFaults}) {
    if (note) h += "<p>" + MarkupText(*note) + "</p>\n";
  }
  if (a.DriftNote) {
    h += "<p>" + MarkupText(*a.DriftNote) + ":</p><pre>";
    for (const std::string& line : a.FitLines) h += MarkupText(line) + "\n";
    h += "</pre>\n";
  }
  return h;
}

std::string CaseHtml(const Case& c, const OutputOptions& given) {
  const Report& r = c.Result;
  const OutputOptions o{RateOf(r, given.Rate)};
  const std::string title = c.Name.empty() ? r.InFile : c.Name;
  const bool passed = CaseStatus(c) == 0;
  std::string h = "<section>\n<h2>" + MarkupText(title) + "</h2>\n";
  if (c.Problem) {
    const std::string where = c.Line > 0 ? "manifest line " + Integer(c.Line) + ": " : "";
    return h + "<p class=\"fail\"><strong>ERROR: " + where + MarkupText(*c.Problem) +
           "</strong></p>\n</section>\n";
  }
  h += "<p class=\"" + std::string(passed ? "pass" : "fail") + "\"><strong>" +
       MarkupText(VerdictLine(r)) + "</strong></p>\n";
  h += "<p>reference: <code>" + MarkupText(r.RefFile) + "</code><br>input: <code>" +
       MarkupText(r.InFile) + "</code></p>\n";
  if (!r.Reference.Format.Headerless || !r.Input.Format.Headerless) {
    h += "<p>formats: reference " + MarkupText(FileDescription(r.Reference)) + "; input " +
         MarkupText(FileDescription(r.Input)) + "</p>\n";
  }
  if (r.ComparedPairs > 0) {
    h += "<h3>Overview</h3><p>Largest difference per column along the input; the dashed line "
         "is the threshold (" +
         Format("%.2f", r.Parameters.Threshold) + "), shaded spans are events.</p>\n" +
         Overview(r, o) + "\n";
  }
  if (!r.Events.empty()) {
    h += "<h3>Events</h3><table><tr><th>first</th><th>last</th><th>differing</th><th>largest "
         "difference</th><th>cause</th></tr>\n";
    for (const Event& e : r.Events) {
      h += "<tr><td>" + MarkupText(Position(e.First, o.Rate)) + "</td><td>" +
           MarkupText(Position(e.Last, o.Rate)) + "</td><td>" + Integer(e.Differing) + "</td><td>" +
           Format("%.2f", e.LargestDiff) + "</td><td>" + MarkupText(EventCause(e)) + "</td></tr>\n";
    }
    h += "</table>\n";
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
  }
  const Findings f = FindingsOf(r);
  h += "<h3>Findings</h3><ul>";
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
  const ToneFacts& t = r.Tone;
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
  for (const std::string& w : f.Warnings) h += "<li>warning: " + MarkupText(w) + "</li>";
  h += "</ul>\n";
  if (f.Advice) h += AdviceHtml(*f.Advice);
  if (f.NoAdvice) h += "<h3>Advice</h3><p>None: " + MarkupText(*f.NoAdvice) + "</p>\n";
  h += "</section>\n";
  return h;
}

}  // namespace

HtmlWriter::HtmlWriter(std::FILE* out, const std::string& title, const OutputOptions& options)
    : out_(out), options_(options) {
  const std::string head =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<title>tonalign report: " +
      MarkupText(title) +
      "</title><style>"
      "body{font-family:sans-serif;margin:1.5em;color:#222}"
      ".pass{color:#1a7f37}.fail{color:#c62828}"
      "table{border-collapse:collapse}td,th{border:1px solid #ccc;padding:2px 8px;text-align:right}"
      "th{background:#f3f3f3}svg{background:#fff;border:1px solid #ddd;margin:4px 0}"
      "svg text{font-size:11px;fill:#444}.axis{stroke:#888}.diff{fill:none;stroke:#1565c0}"
      ".threshold{stroke:#c62828;stroke-dasharray:6 4}.event{fill:#ffcc80;opacity:.5}"
      ".band{fill:#c8e6c9;opacity:.7}.ref{fill:none;stroke:#43a047;stroke-width:5;opacity:.55}"
      ".in{fill:none;stroke:#1565c0;stroke-width:1.2}.differs{fill:#c62828}"
      "section{border-top:1px solid #ddd;margin-top:1em}"
      "</style></head><body>\n<h1>tonalign report: " +
      MarkupText(title) + "</h1>\n";
  std::fputs(head.c_str(), out_);
}

void HtmlWriter::Add(const Case& c) {
  std::fputs(CaseHtml(c, options_).c_str(), out_);
  ++count_;
}

void HtmlWriter::Finish() {
  std::fputs("</body></html>\n", out_);
}

}  // namespace tonalign::report
