// What the watcher reports: an event of the tone once it is over, and the
// running figures of the watch so far.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace tonalign::watch {

// The report's classes, under the same keys, and the tone lost outright.
enum class EventClass { Dropout, Clipping, Inversion, Slip, GainStep, Impulse, Noise, ToneLost };
inline constexpr int kEventClasses = 8;

// "dropout", "clipping", ..., "tone_lost": the JSON key of the class.
const char* EventKey(EventClass c);
// "dropout", "clipping", ..., "gain step", "tone lost": as lines print it.
const char* EventWord(EventClass c);

// The tone the watcher expected as an event began, to set the event's
// samples against: its phase at the event's first sample, run on at the
// rate it was locked at. Before the event it is the tone as it was; after
// a slip or an inversion it shows where the tone should have gone on.
struct ExpectedWave {
  double Phase = 0.0;  // radians, at the event's first sample
  double Omega = 0.0;  // radians a sample
  double Amplitude = 0.0, Dc = 0.0;
};

struct Event {
  EventClass Class = EventClass::Noise;
  // Samples counted from 1 at the first fed.
  std::int64_t First = 0, Last = 0;
  // The largest difference from the predicted tone, in units of full scale.
  double LargestDifference = 0.0;
  // A dropout's silent run; the samples without the tone when it is lost.
  std::int64_t SamplesLost = 0;
  // A gain step's change, a clipped top's level against the tone's peak.
  std::optional<double> Db;
  // The phase jump in samples, in (-period/2, period/2]: a slip, or a
  // dropout after which the tone came back early or late. On a pure tone a
  // jump is known only modulo the period.
  std::optional<double> SlipSamples;
  double Period = 0.0;  // the tone's period in samples, for that ambiguity
  ExpectedWave Expected;
  // A tone lost: whether it came back (at Last + 1) before the stream ended.
  bool Back = false;
};

// The expected tone at a sample (counted from 1, as the event's).
double ExpectedSample(const Event& e, std::int64_t sample);

struct Stats {
  std::int64_t Frames = 0;
  std::array<std::int64_t, kEventClasses> EventsByClass{};
  std::int64_t Events = 0;
  std::int64_t LongestClean = 0;     // samples locked without an event
  std::int64_t LastEventSample = 0;  // the latest event's last sample; 0 before any
  bool Locked = false;
  bool EverLocked = false;
  // The sample (counted from 1) at which the watch had held the tone long
  // enough to judge it; none before.
  std::optional<std::int64_t> SettledAt;
  // Samples without the tone, counted once an outage has lasted a second:
  // before the first lock and after a loss, the present one included.
  std::int64_t SamplesWithoutTone = 0;
  // The first sample (from 1) of an outage going on now that has lasted a
  // second; none while the tone is there or was never found.
  std::optional<std::int64_t> LostSince;
  // While locked: the tone's level and its clock against the expected one.
  std::optional<double> LevelDbfs, SnrDb, DriftPpm;
};

}  // namespace tonalign::watch
