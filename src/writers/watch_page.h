// tonalign-watch's page: what a watch has seen so far, as one self-contained
// HTML page in the report's style, which the watch replaces at each stats
// record and at its end. It takes plain values (the watcher is on a floor of
// its own) and keeps a bounded share of them however long the watch runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tonalign::report {

// The stats rows a page keeps. Its plots over time are 900 pixels wide, so
// more points than that add nothing; and 512 rows keep the table, replaced
// at every record, a page that opens at once. Thinned by halving, the rows
// stay evenly spread over the whole watch, however long.
inline constexpr std::size_t kMostStatsRows = 512;
// The events a page lists and draws: the first 50. Each plot costs up to
// 900 points, so the page stays near a megabyte; the tally counts the rest,
// and the first events of a fault say the most about it.
inline constexpr std::size_t kMostEventsShown = 50;
// An event's waveform is drawn in at most 450 columns of 2 pixels, each by
// its lowest and its highest sample, so that a click in a second of
// samples still shows.
inline constexpr std::size_t kWaveColumns = 450;

// Rows of a series that may run for days, at most cap of them (even) kept:
// once full, every other one goes and from then on only every other new
// one is taken. The rows kept are the series' every stride-th, from its
// first.
template <class Row>
class ThinnedRows {
 public:
  explicit ThinnedRows(std::size_t cap) : cap_(cap) {}
  void Add(const Row& row) {
    if (seen_++ % stride_ != 0) return;
    rows_.push_back(row);
    if (rows_.size() < cap_) return;
    for (std::size_t i = 0; 2 * i < rows_.size(); ++i) rows_[i] = rows_[2 * i];
    rows_.resize((rows_.size() + 1) / 2);
    stride_ *= 2;
  }
  const std::vector<Row>& Rows() const { return rows_; }
  std::int64_t Stride() const { return stride_; }
  std::int64_t Seen() const { return seen_; }

 private:
  std::size_t cap_;
  std::vector<Row> rows_;
  std::int64_t stride_ = 1, seen_ = 0;
};

struct WatchStart {
  std::string Input;      // as given: a path, "-" or "jack"
  std::string Container;  // "wav", "raw" or "jack"
  std::string Format;     // "s16", "s24", "s32" or "f32"
  double Rate = 0.0;
  int Channels = 1;
  double FrequencyHz = 0.0;
  std::optional<double> LevelDbfs;  // none when any level will do
  std::string Started;              // the wall-clock time the watch began
  int RefreshSeconds = 60;          // the running page's reload
  std::vector<std::string> Words;   // each event class, as counts come
};

// One channel's running figures.
struct WatchFigures {
  std::int64_t Events = 0;
  std::vector<std::int64_t> ByClass;  // in the order of WatchStart::Words
  std::int64_t LongestClean = 0;      // samples
  std::int64_t LastEvent = 0;         // the latest event's last sample; 0 before any
  bool Locked = false;
  // THD+N: all that is left once the tone is taken out (its harmonics and
  // the noise) against the tone, in dB.
  std::optional<double> LevelDbfs, SnrDb, ThdNDb, DriftPpm;
};

struct WatchTally {
  std::int64_t Frames = 0;
  std::vector<WatchFigures> Channels;
  std::optional<std::int64_t> Xruns, Dropped;  // a JACK loop's
  std::optional<double> LatencyFrames;         // its round trip, once measured
};

// An event's waveform point: the input and the tone expected there.
struct WavePoint {
  std::int64_t Sample;  // counted from 1
  float In, Expected;
};

struct WatchEvent {
  int Channel = 0;    // 1-based; 0 for a single one
  std::string Class;  // as lines print it
  std::int64_t First = 0, Last = 0;
  std::string Figures;
  std::vector<WavePoint> Wave;  // the event with its context; any length
};

struct WatchEnd {
  std::string Verdict;  // "passed", "failed" or "error"
  std::string Reason;
  std::string StoppedBy;
  std::vector<std::string> Criteria;
};

// The waveform in at most kWaveColumns columns of its lowest and highest
// input samples, in order; a short one as it is.
std::vector<WavePoint> ReduceWave(const std::vector<WavePoint>& wave);

class WatchPage {
 public:
  explicit WatchPage(WatchStart start);
  // A stats record's figures: a row of the table over time.
  void AddTally(const WatchTally& t);
  // The figures as they stand, apart from the rows (the end's).
  void SetLatest(const WatchTally& t);
  void AddEvent(WatchEvent e);
  // Whether the next event is drawn: only the first kMostEventsShown are.
  bool Draws() const { return events_.size() < kMostEventsShown; }

  // The page: while the watch runs, one that reloads itself; with the end,
  // the verdict and criteria and no reload. updated: the wall-clock time.
  std::string Html(const std::string& updated, const std::optional<WatchEnd>& end) const;

 private:
  WatchStart start_;
  ThinnedRows<WatchTally> rows_{kMostStatsRows};
  std::optional<WatchTally> latest_;
  std::vector<WatchEvent> events_;
  std::int64_t eventCount_ = 0;
};

}  // namespace tonalign::report
