// What the kit's HTML pages share, so that the report's page and the
// watch's look alike and are drawn one way: the head and its style, and
// the SVG plots' frame, axes and lines. Every name shown goes through
// tools::MarkupText.
#pragma once

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

namespace tonalign::report {

// From <!DOCTYPE> to the page's <h1>, the title escaped. extraHead is
// markup of the caller's own for the <head> (a refresh), put in as it is.
std::string PageHead(const std::string& title, const std::string& extraHead = "");
std::string PageEnd();

// A plot of values against positions, in the SVG's pixels.
struct Plot {
  double x0, x1, y0, y1;
  int width = 900, height = 260, left = 70, bottom = 30, top = 10, right = 10;
  double X(double x) const { return left + (x - x0) / (x1 - x0) * (width - left - right); }
  // A value off the scale (an infinite sample) is drawn at its edge, one
  // that is not a number at the top: a plot never holds a coordinate a
  // browser cannot draw.
  double Y(double y) const {
    const double v = std::isnan(y) ? y1 : std::clamp(y, std::min(y0, y1), std::max(y0, y1));
    return top + (y1 - v) / (y1 - y0) * (height - top - bottom);
  }
};

std::string Coordinates(double x, double y);

// The <svg> element's opening, sized as the plot, with its title for a
// screen reader.
std::string SvgOpen(const Plot& p, const char* cssClass, const char* title);

// The axes, five ticks each, labelled by the functions given.
using TickText = std::function<std::string(double)>;
std::string Axes(const Plot& p, const std::string& xLabel, const std::string& yLabel,
                 const TickText& xText, const TickText& yText);

// One line through the points, x and y read from each by the functions.
template <class Points, class XOf, class YOf>
std::string Polyline(const char* cssClass, const Plot& p, const Points& points, XOf x, YOf y) {
  std::string s = std::string("<polyline class=\"") + cssClass + "\" points=\"";
  for (const auto& q : points) s += Coordinates(p.X(x(q)), p.Y(y(q))) + " ";
  return s + "\"/>";
}

}  // namespace tonalign::report
