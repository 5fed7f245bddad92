// Where each file's alignment landed and how far apart the aligned pair
// is, from the two fitted sines; what the recording's noise is likely to
// reach about its fitted tone; and the criteria that would compare the
// recording on the reference's own cycle: the skip, the samples to trim
// from the reference's start, and the gain as measured.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "tone/sine_fit.h"

namespace tonalign::report {

// The largest the recording's steady error about a fitted tone is likely
// to reach over this many samples: the noise as if Gaussian, the steady
// harmonic distortion at its crest (the fit takes it from the typical
// blocks, so a burst of clipping does not raise it), and half a step of
// rounding.
double NoisePeak(const SineModel& m, std::int64_t samples);

// What the noise reaches over the few periods that tell whether a stretch
// of the recording is settled: a transient's last ringing above it is not.
double SettledPeak(const SineModel& m);

// The input's delay against the reference, in samples (fractional): the
// input's sample n + Delay holds what the reference holds at n. Only known
// modulo the period from the tone itself; the whole periods come from where
// each file's tone starts.
double DelayOf(const SineModel& reference, const SineModel& input, std::span<const double> refHead,
               std::span<const double> inHead, std::int64_t inputIndex);

// How far the input's sample of an aligned pair is from the instant of its
// reference sample, in samples, in (-period/2, period/2]: the alignment
// pairs reference index refStart with input index inStart (0-based).
double PairOffset(std::int64_t refStart, std::int64_t inStart, double delay, double period);

// The largest error an offset costs on a tone of this amplitude.
double OffsetError(double offset, double period, double amplitude);

// The cycle of the reference's tone an index falls in, counted from 1 at
// the tone's first upward crossing in the head.
std::int64_t CycleOf(double referenceIndex, std::span<const double> refHead, double period);

// Whether the recording's tone is the reference's inverted, where both
// tones start sharply from silence in their heads: the start of an inverted
// tone lies half a period off where its phase and the delay put it. Nothing
// where either start is smeared (a fade, a codec's ramp) or the tone runs
// from the first sample: a pure tone alone cannot tell an inversion from
// half a period of delay.
std::optional<bool> InvertedAtStart(std::span<const double> refHead, std::span<const double> inHead,
                                    const SineModel& reference, const SineModel& input,
                                    double delay);

// Why no criteria should pass the recording when its tone is clipped: its
// largest samples, at its start and its end, fall short of the sine that
// fits it by more than the reference's fall short of its own. Nothing when
// its peaks are whole.
std::optional<std::string> ClippedTone(std::span<const double> refHead,
                                       std::span<const double> inHead,
                                       std::span<const double> inTail, const SineModel& reference,
                                       const SineModel& input);

struct AlignmentPlan {
  std::int64_t ReferenceTrim = 0;  // samples to drop from the reference's start
  std::int64_t SkipSamples = 0;
  std::int64_t ReferenceStart = 0, InputStart = 0;  // 0-based, where the walk then starts
  double Offset = 0.0;                              // the pair's offset then
};

// The alignment with the smallest error worth having, skipping as few of
// the recording's samples as it can: from its heads, with the peak search
// itself, so the plan is what the run will do. Nothing without a tone in
// both heads.
std::optional<AlignmentPlan> PlanAlignment(std::span<const double> refHead,
                                           std::span<const double> inHead, const SineModel& input,
                                           double delay, double period, double goodEnough,
                                           double allowedPeak);

// The same, planned on a window of the recording that starts at index
// windowStart (0-based): past a chain's slow settling, beyond the head.
std::optional<AlignmentPlan> PlanAlignmentAfter(std::span<const double> refHead,
                                                std::span<const double> window,
                                                std::int64_t windowStart, const SineModel& input,
                                                double delay, double period, double goodEnough,
                                                double allowedPeak);

// Where the recording's tone has settled: the first index from which a few
// periods are a sine at its level, off it by allowedPeak at most (a lead-in
// or a codec's start transient ends there).
std::int64_t SettledFrom(std::span<const double> inHead, const SineModel& input,
                         double allowedPeak);

// How many samples of a recording's tail (its last samples) are settled,
// counted from the tail's start: a codec's last frame can smear the end.
// firstIndex: the tail's first sample's index in the model's counting.
std::int64_t SettledUntil(std::span<const double> tail, const SineModel& input, double allowedPeak,
                          std::int64_t firstIndex);

// The index of the last sample that swings half the tone's amplitude away
// from its DC: where the tone stops, to within half a period; a capture's
// silence after it, hum and noise, never swings that far. Nothing where no
// sample does.
std::optional<std::size_t> LastLoudIndex(std::span<const double> samples, const SineModel& input);

// Whether the tone's level over the tail's last periods differs from its
// level where the head settles by atLeast or more, and by more than the
// noise moves either: a gain step between them does, a drift does not.
bool LevelChanged(std::span<const double> inHead, std::span<const double> tail,
                  const SineModel& input, double allowedPeak, double atLeast);

// The model with the phase, amplitude and DC of the head's first settled
// periods: where the comparison starts, which a slip later on must not
// move.
SineModel AtHead(std::span<const double> head, const SineModel& model, double allowedPeak);

}  // namespace tonalign::report
