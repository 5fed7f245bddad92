/*
 * Draws the watch's HTML page through the report's WatchPage. Each event becomes a WatchEvent,
 * with a waveform when a window is given, and the channels' Stats, with any loop loss, become a
 * WatchTally. Write replaces the whole file through AtomicFile at construction, at each Stats call
 * and at Finish. It keeps a failure's message for TakeError, except at construction, where the
 * failure throws instead.
 */
#include "soak/page.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <utility>

#include "common/atomic_file.h"
#include "soak/records.h"
#include "soak/settings.h"
#include "writers/watch_page.h"

namespace tonalign::soak {
namespace {

using tonalign::report::WatchFigures;
using tonalign::report::WatchTally;
using tonalign::watch::Event;

// The running page reloads as often as a stats record comes, but not more
// than once a second (a browser would do little else) nor less than once
// a day.
constexpr double kLeastRefreshSeconds = 1.0;
constexpr double kMostRefreshSeconds = 86400.0;

// Local time with its UTC offset, used for the page's start and for each write's stamp.
std::string Now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %z", &local);
  return text;
}

WatchTally Tally(const std::vector<tonalign::watch::Stats>& channels,
                 const std::optional<Loss>& loss) {
  WatchTally t;
  for (const auto& s : channels) {
    WatchFigures f;
    f.Events = s.Events;
    f.ByClass.assign(s.EventsByClass.begin(), s.EventsByClass.end());
    f.LongestClean = s.LongestClean;
    f.LastEvent = s.LastEventSample;
    f.Locked = s.Locked;
    f.LevelDbfs = s.LevelDbfs;
    f.SnrDb = s.SnrDb;
    // The watcher's SNR is the tone against all its fit leaves: THD+N
    // turned over.
    if (s.SnrDb) f.ThdNDb = -*s.SnrDb;
    f.DriftPpm = s.DriftPpm;
    t.Channels.push_back(f);
    // The tally's frames are the most that any channel has seen.
    t.Frames = std::max(t.Frames, s.Frames);
  }
  // Xruns, drops and latency are filled in only when a Loss is given.
  if (loss) {
    t.Xruns = loss->xruns;
    t.Dropped = loss->dropped;
    t.LatencyFrames = loss->latencyFrames;
  }
  return t;
}

tonalign::report::WatchStart StartOf(const PageStart& s) {
  tonalign::report::WatchStart w;
  w.Input = s.input;
  w.Container = s.container;
  w.Format = s.format;
  w.Rate = s.rate;
  w.Channels = s.channels;
  w.FrequencyHz = s.frequencyHz;
  w.LevelDbfs = s.levelDbfs;
  w.Started = Now();
  // For example, stats every 0.25 s give a refresh of 1 s, every 10.4 s give 10, and every two
  // days give 86400.
  w.RefreshSeconds = static_cast<int>(
      std::lround(std::clamp(s.statsEvery, kLeastRefreshSeconds, kMostRefreshSeconds)));
  // One word per event class, in class order, so a class's number indexes its word.
  for (int k = 0; k < tonalign::watch::kEventClasses; ++k) {
    w.Words.emplace_back(tonalign::watch::EventWord(static_cast<tonalign::watch::EventClass>(k)));
  }
  return w;
}

class HtmlPage final : public Page {
 public:
  HtmlPage(const std::string& path, const PageStart& start) : path_(path), page_(StartOf(start)) {
    Write(std::nullopt);
    // A page that cannot be written at once ends the watch before it starts.
    if (!error_.empty()) throw Error(error_);
  }

  std::string TakeError() override { return std::exchange(error_, std::string()); }

  void Event(int channel, const tonalign::watch::Event& e,
             const std::optional<Window>& w) override {
    tonalign::report::WatchEvent shown{channel, EventWord(e.Class), e.First,
                                       e.Last,  EventFigures(e),    {}};
    if (w) {
      shown.Wave.reserve(w->Samples.size());
      for (std::size_t i = 0; i < w->Samples.size(); ++i) {
        // Sample numbers run on from the window's first: with First at 100, the third sample is
        // 102, shown beside the expected tone's value at that sample.
        const std::int64_t n = w->First + static_cast<std::int64_t>(i);
        shown.Wave.push_back({n, w->Samples[i], static_cast<float>(ExpectedSample(e, n))});
      }
    }
    page_.AddEvent(std::move(shown));
  }

  bool Draws() const override { return page_.Draws(); }

  void Stats(const std::vector<tonalign::watch::Stats>& channels,
             const std::optional<Loss>& loss) override {
    page_.AddTally(Tally(channels, loss));
    Write(std::nullopt);
  }

  void Finish(const std::vector<tonalign::watch::Stats>& channels, const std::optional<Loss>& loss,
              const PageEnd& end) override {
    // The end's figures go through SetLatest, not through AddTally as a stats record's figures do.
    page_.SetLatest(Tally(channels, loss));
    Write(tonalign::report::WatchEnd{end.verdict, end.reason, end.stoppedBy, end.criteria});
  }

 private:
  void Write(const std::optional<tonalign::report::WatchEnd>& end) {
    tonalign::tools::AtomicFile file;
    std::string error;
    // error_ is set only on a failure and cleared only by TakeError, so a later good write does
    // not hide an earlier failure.
    if (!file.Open(path_, error)) {
      error_ = error;
      return;
    }
    std::fputs(page_.Html(Now(), end).c_str(), file.Stream());
    if (!file.Commit(error)) error_ = error;
  }

  std::string path_, error_;
  tonalign::report::WatchPage page_;
};

}  // namespace

std::unique_ptr<Page> OpenPage(const std::string& path, const PageStart& start) {
  return std::make_unique<HtmlPage>(path, start);
}

}  // namespace tonalign::soak
