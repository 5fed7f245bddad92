/*
 * Builds the HTML text that the kit's pages share: the page head with an embedded style sheet, the
 * closing tags, and the pieces of an SVG plot. Each function returns a string that the caller
 * concatenates. A plot is built as SvgOpen, then Axes and any Polyline, then a closing tag that
 * the caller writes. Every position goes through Plot::X and Plot::Y, which map data values to
 * pixels inside the plot's margins, and is printed with one decimal.
 */
#include "writers/html_page.h"

#include "common/escape.h"
#include "writers/texts.h"

namespace tonalign::report {
namespace {

std::string Integer(int value) {
  return std::to_string(value);
}

// The class names here are the ones the emitted markup carries, such as axis and label from Axes.
// Renaming one here silently drops that element's look, with no error.
constexpr const char* kStyle =
    "body{font-family:sans-serif;margin:1.5em;color:#222}"
    ".pass{color:#1a7f37}.fail{color:#c62828}"
    "table{border-collapse:collapse}td,th{border:1px solid #ccc;padding:2px 8px;text-align:right}"
    "th{background:#f3f3f3}svg{background:#fff;border:1px solid #ddd;margin:4px 0}"
    "svg text{font-size:11px;fill:#444}.axis{stroke:#888}.diff{fill:none;stroke:#1565c0}"
    ".threshold{stroke:#c62828;stroke-dasharray:6 4}.event{fill:#ffcc80;opacity:.5}"
    ".band{fill:#c8e6c9;opacity:.7}.ref{fill:none;stroke:#43a047;stroke-width:5;opacity:.55}"
    ".in{fill:none;stroke:#1565c0;stroke-width:1.2}.differs{fill:#c62828}"
    "section{border-top:1px solid #ddd;margin-top:1em}.words{text-align:left}";

}  // namespace

std::string PageHead(const std::string& title, const std::string& extraHead) {
  // The title is escaped once for <title> and again for <h1>. extraHead is inserted between the
  // charset meta and the title.
  return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">" + extraHead +
         "<title>" + tools::MarkupText(title) + "</title><style>" + kStyle +
         "</style></head><body>\n<h1>" + tools::MarkupText(title) + "</h1>\n";
}

std::string PageEnd() {
  return "</body></html>\n";
}

std::string Coordinates(double x, double y) {
  // Each value gets one decimal, so (12.345, 7) gives "12.3,7.0". This is the pair form that a
  // polyline's points attribute takes.
  return Format("%.1f", x) + "," + Format("%.1f", y);
}

std::string SvgOpen(const Plot& p, const char* cssClass, const char* title) {
  // cssClass and title are inserted without escaping, unlike PageHead's title.
  return std::string("<svg class=\"") + cssClass +
         "\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Integer(p.width) + "\" height=\"" +
         Integer(p.height) + "\" role=\"img\"><title>" + title + "</title>";
}

std::string Axes(const Plot& p, const std::string& xLabel, const std::string& yLabel,
                 const TickText& xText, const TickText& yText) {
  // The x axis runs along the bottom of the value range, at y0, from x0 to x1.
  std::string s = "<line class=\"axis\" x1=\"" + Format("%.1f", p.X(p.x0)) + "\" y1=\"" +
                  Format("%.1f", p.Y(p.y0)) + "\" x2=\"" + Format("%.1f", p.X(p.x1)) + "\" y2=\"" +
                  Format("%.1f", p.Y(p.y0)) + "\"/>";
  // The y axis stands at x0, from y0 up to y1.
  s += "<line class=\"axis\" x1=\"" + Format("%.1f", p.X(p.x0)) + "\" y1=\"" +
       Format("%.1f", p.Y(p.y0)) + "\" x2=\"" + Format("%.1f", p.X(p.x0)) + "\" y2=\"" +
       Format("%.1f", p.Y(p.y1)) + "\"/>";
  // There are five ticks, i = 0 to 4, at quarters of each range. With x0 = 0 and x1 = 1000 they
  // fall at 0, 250, 500, 750 and 1000. The first and last x labels are anchored start and end so
  // that they stay inside the plot's width.
  for (int i = 0; i <= 4; ++i) {
    const double x = p.x0 + (p.x1 - p.x0) * i / 4;
    const char* anchor = i == 0 ? "start" : i == 4 ? "end" : "middle";
    s += "<text x=\"" + Format("%.1f", p.X(x)) + "\" y=\"" + Integer(p.height - 8) +
         "\" text-anchor=\"" + anchor + "\">" + xText(x) + "</text>";
    const double y = p.y0 + (p.y1 - p.y0) * i / 4;
    // Y tick labels are right-aligned 4 pixels left of the plot area. They are lowered 4 pixels so
    // that the text sits level with its tick.
    s += "<text x=\"" + Integer(p.left - 4) + "\" y=\"" + Format("%.1f", p.Y(y) + 4) +
         "\" text-anchor=\"end\">" + yText(y) + "</text>";
  }
  // The x label sits at the right end, 20 pixels above the bottom edge and above the tick labels.
  // The y label sits at the top left inside the plot area.
  s += "<text x=\"" + Integer(p.width - p.right) + "\" y=\"" + Integer(p.height - 20) +
       "\" text-anchor=\"end\" class=\"label\">" + xLabel + "</text>";
  s += "<text x=\"" + Integer(p.left + 4) + "\" y=\"" + Integer(p.top + 12) +
       "\" class=\"label\">" + yLabel + "</text>";
  return s;
}

}  // namespace tonalign::report
