// What a watch is asked to do: the expected tone, the input's layout, the
// outputs and the verdict's criteria, as plain values. tonalign-watch reads
// them from its command line; a harness sets them itself.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "watch/sample_format.h"

namespace tonalign::soak {

struct Settings {
  std::string input;  // "-" for standard input
  double rate = 48000.0;
  int channels = 1;
  tonalign::watch::SampleFormat format = tonalign::watch::SampleFormat::S16;
  bool rateGiven = false, channelsGiven = false, formatGiven = false;
  std::string reference;
  std::optional<double> frequency;
  std::optional<double> level;
  std::string jsonl;     // "" for none, "-" for standard output
  std::string metrics;   // "" for none: the running figures, Prometheus's text format
  std::string snippets;  // "" for none: a folder for each event's waveform
  std::string html;      // "" for none: the watch's page, at each stats record
  std::int64_t snippetsMax = 100;
  std::optional<double> statsEvery = 60.0;  // none: never
  std::optional<double> duration;
  // How long the tone may be gone in all, once a second without it; and
  // how long the first lock may take (none: wait for ever).
  double maxSilence = 0.0;
  std::optional<double> lockTimeout = 5.0;
  bool quiet = false;      // no status line on a terminal
  bool wallClock = false;  // the wall-clock time in every line too
  std::optional<std::int64_t> maxEvents;
  std::optional<double> maxRate;  // events an hour
  // The tone itself, at the end of the watch: its SNR, its drift against
  // the expected frequency, and its level against --level.
  std::optional<double> minSnrDb, maxOffsetPpm, maxLevelDb;
  bool jack = false;
  std::string jackIn, jackOut, jackServer;
};

// The bounds of the settings' seconds: what a watch can count in samples
// at any rate (a hundred million seconds is three years).
inline constexpr double kLongestSeconds = 1e8;
inline constexpr double kShortestStatsEvery = 0.01;  // a hundred records a second

// What keeps a watch from starting or going on (an output that cannot be
// opened, a tone that cannot be watched, a JACK server that cannot be
// reached), in one line.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace tonalign::soak
