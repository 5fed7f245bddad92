/// @file
/// A tone watched as it streams, for hours, in constant memory: each fault
/// reported once it is over. One channel a watcher.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <tonalign/criteria.h>

namespace tonalign {

/// The tone a watcher expects.
struct ExpectedTone {
  /// Samples a second.
  double RateHz = 48000.0;
  /// Below half the rate.
  double FrequencyHz = 1000.0;
  /// Peak level, in dBFS.
  double LevelDbfs = -6.0;
};

/// A fault of the watched tone.
struct WatchEvent {
  /// "dropout", "clipping", "inversion", "slip", "gain_step", "impulse",
  /// "noise" or "tone_lost".
  std::string Cause;
  /// Its first sample, counted from 1 at the first fed.
  std::int64_t First = 0;
  /// Its last sample.
  std::int64_t Last = 0;
  /// The largest difference from the predicted tone, in units of full scale.
  double LargestDifference = 0.0;
  /// A gain step's change, a clipped top's level against the tone's peak.
  std::optional<double> Db;
  /// A slip's phase jump, in samples.
  std::optional<double> SlipSamples;
  /// A tone lost: whether it came back before the stream ended.
  bool Back = false;
};

/// The watch so far.
struct WatchStats {
  /// Samples fed.
  std::int64_t Frames = 0;
  /// Events given out.
  std::int64_t Events = 0;
  /// Samples locked without an event, at most.
  std::int64_t LongestClean = 0;
  /// Locked onto the tone now.
  bool Locked = false;
  /// While locked: the tone's level.
  std::optional<double> LevelDbfs;
  /// While locked: its signal-to-noise ratio, in dB.
  std::optional<double> SnrDb;
  /// While locked: its clock against the expected one.
  std::optional<double> DriftPpm;
  /// The sample from which faults are told apart: the tone had held from
  /// its lock long enough. None: it never did, and no event says anything
  /// of the samples fed (tonalign-watch ends such a watch with "no tone
  /// found", status 2): a stream that is faulty from its start gives no
  /// event, so a harness must check this before it takes none for a pass.
  std::optional<std::int64_t> SettledAt;
  /// Samples fed while the tone was lost.
  std::int64_t SamplesWithoutTone = 0;
};

/// Watches one channel's tone. Not safe to feed from two threads at once.
class TONALIGN_EXPORT Watcher {
 public:
  /// Throws InvalidArgument (see compare.h) for a tone that cannot be
  /// watched: a rate from 1 kHz to 1 MHz, a frequency below half of it, a
  /// level from -200 to +24 dBFS.
  explicit Watcher(const ExpectedTone& tone);
  ~Watcher();
  /// A watcher moves; one moved from throws InvalidArgument when used.
  Watcher(Watcher&&) noexcept;
  /// As the move constructor.
  Watcher& operator=(Watcher&&) noexcept;

  /// Samples in units of full scale; the events they complete.
  std::vector<WatchEvent> Feed(std::span<const float> samples);
  /// The end of the stream: an event still open, as it stands. Once
  /// finished, Feed and Finish throw InvalidArgument: samples after the
  /// end would be another stream's.
  std::vector<WatchEvent> Finish();
  /// The watch so far.
  WatchStats Stats() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tonalign
