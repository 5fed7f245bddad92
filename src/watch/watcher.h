// A tone watched as it streams: the watcher locks onto the expected tone
// (its amplitude, phase and DC, and its frequency through a slow tracking
// loop that follows a clock's drift), predicts every sample, and gives out
// each event once it is over. After an event that moved the tone (a slip,
// an inversion, a gain step) it locks again where the tone now is, and after
// the tone is lost it searches for it afresh, so no event blinds it to the
// next. Its memory does not grow with the stream. One channel a watcher.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "watch/expected_tone.h"
#include "watch/open_event.h"
#include "watch/phase_steps.h"
#include "watch/sample_format.h"
#include "watch/watch_event.h"
#include "watch/window_fit.h"

namespace tonalign::watch {

// A tone more than 20 dB below the expected level is not the expected tone
// (a leak, a wrong route); within it, one to lock onto after a gain step.
inline constexpr double kQuietestShare = 0.1;

class Watcher {
 public:
  // Throws std::invalid_argument for a tone ToneProblem refuses.
  explicit Watcher(const ExpectedTone& tone);

  // Samples in units of full scale; the events they complete are appended
  // to events.
  void Feed(const float* samples, std::size_t count, std::vector<Event>& events);
  // count frames of a channel as they lie in the stream's bytes: decoded a
  // block at a time, as the watcher reaches them.
  void Feed(const ChannelBytes& frames, std::size_t count, std::vector<Event>& events);
  // The end of the stream: an event still open is given out as it stands.
  void Finish(std::vector<Event>& events);

  Stats CurrentStats() const;

  // The locked tone's phase (radians, the tone being Amplitude times its
  // cosine) at the next sample to come, once settled and between events:
  // a loop that knows what it played reads its latency from it.
  std::optional<double> PhaseOfNext() const;

 private:
  enum class Mode { Searching, Locked };

  template <class Source>
  void FeedFrom(const Source& in, std::size_t count, std::vector<Event>& events);
  // The ring brought up to the next sample from what is being fed (first:
  // the index of its first sample).
  template <class Source>
  void FillRing(const Source& in, std::int64_t first);

  void SearchSample(float x, std::vector<Event>& events);
  void TryAcquire(std::vector<Event>& events);
  void Lock(const ToneFit& fit, std::int64_t windowFirst, double omega, std::vector<Event>& events);
  void StartSearch();
  // The tone gone for a second since the open event began: searched for
  // afresh, its time away counted until it is back.
  void LoseTone();
  void LoseTone(std::int64_t since, double largest);
  // Whether a tone of this amplitude over this noise can be watched: no
  // quieter than a lock takes, and its peak above the bad level the noise
  // sets (else a dropout to silence would pass as clean).
  bool Watchable(double amplitude, double residualRms) const;
  // The stretch without the tone that ended at end, given out when it
  // lasted a second: back tells whether the tone came back.
  void EndOutage(std::int64_t end, bool back, std::optional<double> slip,
                 std::vector<Event>& events);
  // The phase jump of a tone found again, against the one lost run on.
  std::optional<double> SlipSinceLoss(double phaseAtNext, double omega) const;
  // Samples of the block as predicted, at once: false, with nothing done,
  // when one of them is bad.
  template <class Source>
  bool CleanRun(const Source& in, std::size_t at, std::size_t count);
  void LockedSample(float x, std::vector<Event>& events);
  void BuildTable();
  // The sample's part in an event; false when the event ended the lock
  // (the tone lost) or moved it (a relock), which set the next phase.
  bool EventSample(std::int64_t index, float x, double predicted, bool bad,
                   std::vector<Event>& events);
  bool CheckEvent(std::vector<Event>& events);
  // The silent samples just before index.
  std::int64_t SilentBefore(std::int64_t index) const;
  // The event the tone's new phase and level tell: slip, inversion, gain
  // step, or a dropout the tone came back from elsewhere.
  Event MovedEvent(double jump, bool moved, double db, double period) const;
  // Where the slip of the open event began: a small jump's error grazes
  // the threshold only at its peaks, some periods after it.
  std::int64_t SlipStart(double jump) const;
  // The least jump a relock's fit over samples tells from its noise.
  static double SlipThreshold(const ToneFit& fit, std::size_t samples);
  void Relock(const ToneFit& fit);
  // After a slip: slips that follow one another the same way are a tone
  // whose frequency stepped away from the loop's.
  void FollowTurningPhase(double jump);
  std::int64_t DropoutMinSamples() const;
  // Locked on long enough: the watch judges from here.
  void Settle();
  void CloseBlock(std::vector<Event>& events);
  // The blocks' fitted phases, for a step no sample showed: the least
  // error worth a look, and a block phase's standard deviation.
  double QuietStepThreshold() const;
  double BlockPhaseNoise() const;
  // The loop's own errors of late, for a tone whose phase wanders.
  double RecentWander() const;
  void QuietSlip(const PhaseStep& step, std::vector<Event>& events);
  void StartBlock(std::int64_t first, double phase);
  void SetThresholds();
  Prediction Predict(double tone) const;
  void Emit(Event e, std::vector<Event>& events);
  std::optional<ToneFit> FitRecent(std::size_t count, double phaseAtFirst, double omega);
  double PhaseAt(std::int64_t index) const;

  ExpectedTone tone_;
  double omega0_, period_;
  std::int64_t next_ = 0;  // index of the next sample (0-based)
  Mode mode_ = Mode::Searching;

  // The most recent samples, for the fits of acquisition and relock. A
  // clean run leaves it behind (ringFrom_: the first sample not in it), and
  // it is filled from the feed only before a step that may read it: most
  // blocks then are never copied.
  std::vector<float> ring_, scratch_;
  std::size_t ringMask_;
  std::int64_t ringFrom_ = 0;
  // A block's samples, decoded from a stream's bytes.
  std::vector<float> decoded_;
  std::size_t acquireWindow_, relockWindow_, relockHop_, blockLength_;
  std::int64_t closeAfterGood_, toneLostSamples_;

  // Searching: the previous window's fit, for the frequency between them.
  std::optional<ToneFit> previousWindow_;
  std::int64_t searchFrom_ = 0;
  // The first sample of the present stretch without the tone (the stream's
  // start before the first lock); none while locked.
  std::optional<std::int64_t> lostSince_ = 0;
  // Whether that stretch began with the tone lost (eventWave_ then holds
  // the tone as it was, for the jump when it is back).
  bool afterLoss_ = false;
  double lostLargest_ = 0.0;
  // The watch judges once the tone has stayed as predicted for a while
  // after a lock: a codec's or a loop's lock-on is not a fault.
  bool settled_ = false;
  std::int64_t lockedAt_ = 0, settleSamples_ = 0;

  // Locked: the tone's model and the tracking loop's block.
  double omega_ = 0.0, amplitude_ = 0.0, dc_ = 0.0, noisePower_ = 0.0;
  // The last slip's relock: where the phase was set, the jump, and how
  // many slips the same way had come in a row, each soon after the last.
  struct SlipMark {
    std::int64_t At = 0;
    double Jump = 0.0;
    int InARow = 1;
  };
  std::optional<SlipMark> lastSlip_;
  std::int64_t slipRunSamples_ = 0;
  // cos and sin of k omega over a block, and of the block's first phase:
  // the tone at k is their product, without a chain of turns from sample to
  // sample.
  std::vector<float> cosTable_, sinTable_;
  double tableOmega_ = 0.0;
  BasisTurns tableTurns_;  // the block's basis sums at tableOmega_
  std::int64_t blockFirst_ = 0;
  double blockPhase_ = 0.0, blockCos_ = 1.0, blockSin_ = 0.0;
  std::size_t inBlock_ = 0;
  bool blockClean_ = true;
  double sumXC_ = 0.0, sumXS_ = 0.0, sumX_ = 0.0, sumEe_ = 0.0, worstE2_ = 0.0;
  // The blocks' phases, and the loop's own last errors, squared.
  PhaseSteps phaseSteps_;
  std::array<double, 8> recentErrors_{};
  std::size_t recentCount_ = 0;
  double badLevel_ = 0.0, zeroLevel_ = 0.0, flatTolerance_ = 0.0;

  OpenEvent event_;
  // The tone as predicted at the open event's first bad sample.
  ExpectedWave eventWave_;
  std::int64_t eventWaveIndex_ = 0;
  std::int64_t nextCheck_ = 0;
  std::int64_t cleanSince_ = 0;
  Stats stats_;
};

}  // namespace tonalign::watch
