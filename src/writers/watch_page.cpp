/*
 * Builds the HTML page for a running watch. It is rebuilt whole on each update and refreshes
 * itself in the browser until the watch ends. WatchPage is built from the WatchStart, then fed as
 * records arrive: AddTally keeps a thinned history through ThinnedRows, SetLatest changes only the
 * current figures, and AddEvent counts every event but stores at most kMostEventsShown of them,
 * with their waveforms reduced. Html may be called at any point. It adds the verdict once a
 * WatchEnd is given, then the stream facts, the current tally with its plots and table, and the
 * list of events, each with its own waveform plot.
 */
#include "writers/watch_page.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "common/escape.h"
#include "writers/html_page.h"
#include "writers/texts.h"

namespace tonalign::report {
namespace {

using tools::MarkupText;

// Turns an event count over elapsed seconds into a rate per hour.
constexpr double kSecondsAnHour = 3600.0;
// The plots over time side by side on a page the report's width.
constexpr int kSmallPlotWidth = 445;
constexpr int kSmallPlotHeight = 200;

// Decimal text of a whole number, local to this page.
std::string Integer(std::int64_t value) {
  return std::to_string(value);
}

// An unmeasured figure leaves its table cell empty.
std::string Optional(const char* format, const std::optional<double>& v) {
  return v ? Format(format, *v) : "";
}

// A figure to one place, never "-0.0", with its sign.
std::string SignedTenths(const std::optional<double>& v) {
  // -0.04 rounds to -0.0, and adding 0.0 turns that into +0.0, so the cell reads "+0.0" and not
  // "-0.0".
  return v ? Format("%+.1f", std::round(*v * 10) / 10 + 0.0) : "";
}

// 96000 frames at 48000 Hz are 2.0 s.
double Seconds(std::int64_t frames, double rate) {
  return static_cast<double>(frames) / rate;
}

// "2 dropout, 1 slip": the classes that have events.
std::string ByClassText(const WatchFigures& f, const std::vector<std::string>& words) {
  std::string text;
  // words is indexed like ByClass; the loop stops at the shorter of the two, and classes with no
  // events are left out.
  for (std::size_t k = 0; k < f.ByClass.size() && k < words.size(); ++k) {
    if (f.ByClass[k] == 0) continue;
    if (!text.empty()) text += ", ";
    text += Integer(f.ByClass[k]) + " " + words[k];
  }
  return text;
}

// The events of every channel in one stats record, added together.
std::int64_t TotalEvents(const WatchTally& t) {
  std::int64_t total = 0;
  for (const WatchFigures& f : t.Channels) total += f.Events;
  return total;
}

// Xrun figures are present only for some streams; when they are, three extra columns are added.
bool Jack(const WatchTally& t) {
  return t.Xruns.has_value();
}

// The column order here must match the cells that TallyRows writes.
std::string TallyHeadings(bool channels, bool jack) {
  std::string h = "<tr><th>time</th>";
  if (channels) h += "<th>channel</th>";
  h += "<th>events</th><th>by class</th><th>an hour</th><th>longest clean span</th>"
       "<th>since the last event</th><th>locked</th><th>level dBFS</th><th>SNR dB</th>"
       "<th>THD+N dB</th><th>drift ppm</th>";
  if (jack) h += "<th>xruns</th><th>samples dropped</th><th>latency frames</th>";
  return h + "</tr>\n";
}

// A stats record's rows: one a channel.
std::string TallyRows(const WatchTally& t, const WatchStart& s, bool jack) {
  const double seconds = Seconds(t.Frames, s.Rate);
  std::string h;
  for (std::size_t c = 0; c < t.Channels.size(); ++c) {
    const WatchFigures& f = t.Channels[c];
    h += "<tr><td>" + ClockText(seconds) + "</td>";
    if (s.Channels > 1) h += "<td>" + Integer(static_cast<std::int64_t>(c) + 1) + "</td>";
    // 3 events over 1800 s come to 6.0 an hour; a record at time zero shows 0.0.
    const double perHour =
        seconds > 0 ? static_cast<double>(f.Events) * kSecondsAnHour / seconds : 0.0;
    // A LastEvent of 0 means no event yet, which leaves the cell empty.
    const std::string since =
        f.LastEvent > 0 ? ClockText(Seconds(t.Frames - f.LastEvent, s.Rate)) : "";
    h += "<td>" + Integer(f.Events) + "</td><td class=\"words\">" +
         MarkupText(ByClassText(f, s.Words)) + "</td><td>" + Format("%.1f", perHour) + "</td><td>" +
         ClockText(Seconds(f.LongestClean, s.Rate)) + "</td><td>" + since + "</td><td>" +
         (f.Locked ? "yes" : "no") + "</td><td>" + Optional("%.2f", f.LevelDbfs) + "</td><td>" +
         Optional("%.1f", f.SnrDb) + "</td><td>" + Optional("%.1f", f.ThdNDb) + "</td><td>" +
         SignedTenths(f.DriftPpm) + "</td>";
    if (jack) {
      h += "<td>" + Integer(t.Xruns.value_or(0)) + "</td><td>" + Integer(t.Dropped.value_or(0)) +
           "</td><td>" + Optional("%.1f", t.LatencyFrames) + "</td>";
    }
    h += "</tr>\n";
  }
  return h;
}

// A time tick short enough for five on a small plot: seconds within the
// first minute, h:mm:ss from then on.
std::string TimeTicks(double seconds) {
  // 59.94 s reads "59.9 s"; 3723.4 s rounds to "1:02:03".
  if (seconds < 60.0) return Format("%.1f s", seconds);
  const auto whole = static_cast<long long>(std::llround(seconds));
  char text[48];
  std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
  return text;
}

std::string WholeTicks(double y) {
  return Format("%.0f", y);
}

Plot SmallPlot(double x0, double x1, double y0, double y1) {
  // Empty or reversed ranges are widened to one unit, so that neither axis has zero span.
  Plot p{x0, x1 > x0 ? x1 : x0 + 1, y0, y1 > y0 ? y1 : y0 + 1};
  p.width = kSmallPlotWidth;
  p.height = kSmallPlotHeight;
  return p;
}

// The events so far against time, every channel's together.
std::string EventsPlot(const std::vector<WatchTally>& rows, double rate) {
  // A multiple of the four tick steps, so that each tick is a whole count.
  std::int64_t most = 4;
  // The top is rounded up to a multiple of four and is at least 4: a total of 5 gives (5+3)/4*4 =
  // 8, so ticks at 0, 2, 4, 6, 8 are whole counts. This reads rows.back(), so rows must not be
  // empty; OverTimeHtml makes sure of that.
  for (const WatchTally& t : rows) most = std::max(most, (TotalEvents(t) + 3) / 4 * 4);
  const Plot p = SmallPlot(0, Seconds(rows.back().Frames, rate), 0, static_cast<double>(most));
  return SvgOpen(p, "over-time", "Events so far against time") +
         Polyline(
             "diff", p, rows, [rate](const WatchTally& t) { return Seconds(t.Frames, rate); },
             [](const WatchTally& t) { return static_cast<double>(TotalEvents(t)); }) +
         Axes(p, "time", "events so far", TimeTicks, WholeTicks) + "</svg>";
}

// Each channel's SNR against time: a line for each run of records where the
// tone was measured.
std::string SnrPlot(const std::vector<WatchTally>& rows, double rate, int channels) {
  // lo and hi start from the first measured SNR, not from zero, so the axis follows the data.
  double lo = 0, hi = 0;
  bool any = false;
  for (const WatchTally& t : rows) {
    for (const WatchFigures& f : t.Channels) {
      if (!f.SnrDb) continue;
      lo = any ? std::min(lo, *f.SnrDb) : *f.SnrDb;
      hi = any ? std::max(hi, *f.SnrDb) : *f.SnrDb;
      any = true;
    }
  }
  // No plot at all when no record measured any SNR.
  if (!any) return "";
  // The axis is widened to whole tens with ten more on top: SNRs from 43 to 57 dB plot from 40 to
  // 70.
  const Plot p = SmallPlot(0, Seconds(rows.back().Frames, rate), std::floor(lo / 10) * 10,
                           std::ceil(hi / 10) * 10 + 10);
  std::string s = SvgOpen(p, "over-time", "SNR against time");
  for (int c = 0; c < channels; ++c) {
    std::vector<std::pair<double, double>> run;
    // Draws the run gathered so far as one line and starts a new run, so the line never bridges
    // records where the tone was not measured.
    const auto draw = [&] {
      if (!run.empty()) {
        s += Polyline(
            "in", p, run, [](const auto& q) { return q.first; },
            [](const auto& q) { return q.second; });
      }
      run.clear();
    };
    for (const WatchTally& t : rows) {
      // Indexes each record's channel list directly, so every record must hold at least `channels`
      // entries.
      const auto& snr = t.Channels[static_cast<std::size_t>(c)].SnrDb;
      if (snr) run.emplace_back(Seconds(t.Frames, rate), *snr);
      if (!snr) draw();
    }
    draw();
  }
  return s + Axes(p, "time", "SNR dB", TimeTicks, WholeTicks) + "</svg>";
}

std::string WavePlot(const WatchEvent& e, double rate) {
  // A single point cannot be drawn as a line.
  if (e.Wave.size() < 2) return "";
  // lo and hi start at 0, so the vertical range always includes zero full scale.
  double lo = 0, hi = 0;
  for (const WavePoint& q : e.Wave) {
    lo = std::min({lo, static_cast<double>(q.In), static_cast<double>(q.Expected)});
    hi = std::max({hi, static_cast<double>(q.In), static_cast<double>(q.Expected)});
  }
  // A 5 % margin above and below, with a small floor so that a flat wave still has height.
  const double pad = std::max(0.05 * (hi - lo), 1e-6);
  Plot p{static_cast<double>(e.Wave.front().Sample), static_cast<double>(e.Wave.back().Sample),
         lo - pad, hi + pad};
  if (p.x1 <= p.x0) p.x1 = p.x0 + 1;
  const auto x = [](const WavePoint& q) { return static_cast<double>(q.Sample); };
  std::string s = SvgOpen(p, "event-plot", "The event's samples against the expected tone");
  // The shaded band covers the event's samples, clamped to the wave that was kept, and is at least
  // 2 units wide so that a one-sample event stays visible.
  const double from =
      p.X(static_cast<double>(std::max<std::int64_t>(e.First, e.Wave.front().Sample)));
  const double to = p.X(static_cast<double>(std::min<std::int64_t>(e.Last, e.Wave.back().Sample)));
  s += "<rect class=\"event\" x=\"" + Format("%.1f", from) + "\" y=\"" + Integer(p.top) +
       "\" width=\"" + Format("%.1f", std::max(2.0, to - from)) + "\" height=\"" +
       Integer(p.height - p.top - p.bottom) + "\"/>";
  s += Polyline("ref", p, e.Wave, x, [](const WavePoint& q) { return q.Expected; });
  s += Polyline("in", p, e.Wave, x, [](const WavePoint& q) { return q.In; });
  // Sample n is at time (n - 1)/rate, as in the tables.
  const auto sampleTicks = [rate](double n) {
    return Format("%.0f", n) + " (" + ClockText((n - 1) / rate) + ")";
  };
  return s +
         Axes(p, "sample", "full scale", sampleTicks, [](double y) { return Format("%.2f", y); }) +
         "</svg>";
}

std::string VerdictHtml(const WatchEnd& end) {
  // Any verdict other than "passed" or "failed" reads COULD NOT JUDGE and uses the fail style.
  const bool passed = end.Verdict == "passed";
  const std::string word = passed ? "PASS" : end.Verdict == "failed" ? "FAIL" : "COULD NOT JUDGE";
  std::string h = "<p class=\"" + std::string(passed ? "pass" : "fail") + "\"><strong>" + word +
                  (end.Reason.empty() ? "" : ": " + MarkupText(end.Reason)) +
                  "</strong> (stopped by " + MarkupText(end.StoppedBy) + ")</p>\n";
  h += "<p>Criteria:</p><ul>";
  for (const std::string& c : end.Criteria) h += "<li>" + MarkupText(c) + "</li>";
  return h + "</ul>\n";
}

// The facts of the stream, one row each. Every text from the stream is escaped with MarkupText
// before it goes into the page.
std::string HeaderHtml(const WatchStart& s, std::int64_t frames, const std::string& updated,
                       bool running) {
  std::string h = "<table class=\"facts\">";
  const auto row = [&h](const char* name, const std::string& value) {
    h += std::string("<tr><th>") + name + "</th><td>" + value + "</td></tr>";
  };
  row("input", "<code>" + MarkupText(s.Input) + "</code>");
  row("stream", MarkupText(s.Container) + ", " + MarkupText(s.Format) + ", " + Integer(s.Channels) +
                    (s.Channels == 1 ? " channel, " : " channels, ") + Format("%.0f", s.Rate) +
                    " Hz");
  // %.6g prints 997 Hz as "997 Hz" and 48.144 as "48.144 Hz", with no trailing zeros.
  row("expected tone", Format("%.6g Hz", s.FrequencyHz) + " at " +
                           (s.LevelDbfs ? Format("%.1f dBFS", *s.LevelDbfs) : "any level"));
  row("started", MarkupText(s.Started));
  row("elapsed", ClockText(Seconds(frames, s.Rate)) + " of input (" + Integer(frames) + " frames)");
  row("updated", MarkupText(updated) +
                     (running ? "; still watching: this page is replaced at each stats record"
                              : "; the watch is over"));
  return h + "</table>\n";
}

std::string OverTimeHtml(const WatchStart& s, const ThinnedRows<WatchTally>& kept,
                         const std::optional<WatchTally>& latest) {
  std::vector<WatchTally> rows = kept.Rows();
  // The latest tally is added only when it lies past the last kept row, so a record that was both
  // kept and latest is not shown twice.
  if (latest && (rows.empty() || latest->Frames > rows.back().Frames)) rows.push_back(*latest);
  if (rows.empty()) return "<p>No stats record yet.</p>\n";
  // The "Now" table and the column set both follow the newest record.
  const bool jack = Jack(rows.back());
  std::string h = "<h3>Now</h3><table>" + TallyHeadings(s.Channels > 1, jack) +
                  TallyRows(rows.back(), s, jack) +
                  "</table><p>THD+N is all the fit leaves, harmonics and noise, against the "
                  "tone: the watch measures it as it measures the SNR, so the one is the other "
                  "turned over.</p>\n";
  h += "<h3>Over time</h3><p>Blue: the events so far, every channel's; the SNR of each channel "
       "while its tone was measured.</p>\n" +
       EventsPlot(rows, s.Rate) + " " + SnrPlot(rows, s.Rate, s.Channels) + "\n";
  // Shown only when ThinnedRows has started dropping records.
  if (kept.Stride() > 1) {
    h += "<p>One stats record in every " + Integer(kept.Stride()) + " of the " +
         Integer(kept.Seen()) + " is kept, evenly over the watch.</p>\n";
  }
  h += "<table>" + TallyHeadings(s.Channels > 1, jack);
  for (const WatchTally& t : rows) h += TallyRows(t, s, jack);
  return h + "</table>\n";
}

std::string EventsHtml(const std::vector<WatchEvent>& events, std::int64_t count,
                       const WatchStart& s) {
  std::string h = "<h2>Events</h2>\n";
  // count is every event seen, even those not stored, so a watch with events never reads "None so
  // far".
  if (count == 0) return h + "<p>None so far.</p>\n";
  h += "<table><tr><th>time</th>" + std::string(s.Channels > 1 ? "<th>channel</th>" : "") +
       "<th>class</th><th>first sample</th><th>last sample</th><th>figures</th></tr>\n";
  for (const WatchEvent& e : events) {
    h += "<tr><td>" + ClockText(Seconds(e.First - 1, s.Rate)) + "</td>" +
         (s.Channels > 1 ? "<td>" + Integer(e.Channel) + "</td>" : "") + "<td>" +
         MarkupText(e.Class) + "</td><td>" + Integer(e.First) + "</td><td>" + Integer(e.Last) +
         "</td><td class=\"words\">" + MarkupText(e.Figures) + "</td></tr>\n";
  }
  h += "</table>\n";
  // The events past kMostEventsShown were counted by AddEvent but not kept; they are named here as
  // a number only.
  const std::int64_t more = count - static_cast<std::int64_t>(events.size());
  if (more > 0) {
    h += "<p>... and " + Integer(more) + (more == 1 ? " more event" : " more events") +
         ", not listed or drawn (the tally counts them).</p>\n";
  }
  for (const WatchEvent& e : events) {
    h += "<h4>" + MarkupText(e.Class) + " at " + ClockText(Seconds(e.First - 1, s.Rate)) +
         (s.Channels > 1 ? ", channel " + Integer(e.Channel) : "") + ": samples " +
         Integer(e.First) + " to " + Integer(e.Last) +
         "</h4><p>Green: the tone expected as the event began; blue: the input; shaded: the "
         "event.</p>\n" +
         WavePlot(e, s.Rate) + "\n";
  }
  return h;
}

}  // namespace

// A wave with no more than two points per column is kept whole. Longer waves are cut into
// kWaveColumns spans by integer division, c·N/K up to (c+1)·N/K. Each span keeps its lowest and
// highest input sample, in the order they come in the wave, so the output has exactly
// 2·kWaveColumns points and still shows the peaks.
std::vector<WavePoint> ReduceWave(const std::vector<WavePoint>& wave) {
  if (wave.size() <= 2 * kWaveColumns) return wave;
  std::vector<WavePoint> out;
  out.reserve(2 * kWaveColumns);
  for (std::size_t c = 0; c < kWaveColumns; ++c) {
    const auto from = wave.begin() + static_cast<std::ptrdiff_t>(c * wave.size() / kWaveColumns);
    const auto to =
        wave.begin() + static_cast<std::ptrdiff_t>((c + 1) * wave.size() / kWaveColumns);
    const auto [low, high] = std::minmax_element(
        from, to, [](const WavePoint& a, const WavePoint& b) { return a.In < b.In; });
    // Comparing the iterators, not the values, keeps the two points in sample order.
    out.push_back(low < high ? *low : *high);
    out.push_back(low < high ? *high : *low);
  }
  return out;
}

WatchPage::WatchPage(WatchStart start) : start_(std::move(start)) {}

// The row goes into the thinned history, and also becomes the current figures.
void WatchPage::AddTally(const WatchTally& t) {
  rows_.Add(t);
  latest_ = t;
}

// Changes the current figures and elapsed time without adding a history row.
void WatchPage::SetLatest(const WatchTally& t) {
  latest_ = t;
}

// Every event is counted, but only the first kMostEventsShown are stored, so a long watch's page
// stays bounded.
void WatchPage::AddEvent(WatchEvent e) {
  ++eventCount_;
  if (events_.size() >= kMostEventsShown) return;
  e.Wave = ReduceWave(e.Wave);
  events_.push_back(std::move(e));
}

// While the watch runs, the page carries a refresh meta tag; once an end is given, the refresh is
// dropped and the verdict is shown at the top. With no record yet, the elapsed time is 0 frames.
std::string WatchPage::Html(const std::string& updated, const std::optional<WatchEnd>& end) const {
  const std::string refresh =
      end ? "" : "<meta http-equiv=\"refresh\" content=\"" + Integer(start_.RefreshSeconds) + "\">";
  std::string h = PageHead("tonalign-watch: " + start_.Input, refresh);
  if (end) h += VerdictHtml(*end);
  h += HeaderHtml(start_, latest_ ? latest_->Frames : 0, updated, !end);
  h += "<h2>Tally</h2>\n" + OverTimeHtml(start_, rows_, latest_);
  h += EventsHtml(events_, eventCount_, start_);
  return h + PageEnd();
}

}  // namespace tonalign::report
