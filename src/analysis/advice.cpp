#include "analysis/advice.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

#include "compare/pair_arithmetic.h"
#include "compare/peak_alignment.h"
#include "tone/phasor.h"

namespace tonalign::report {
namespace {

// A head of samples read as a stream, so that the peak search planned on it
// is the very search the run makes.
struct HeadStream {
  using Sample = double;
  std::span<const double> samples;
  std::size_t next = 0;
  bool ReadSample(double& sample) {
    if (next >= samples.size()) return false;
    sample = samples[next++];
    return true;
  }
};

// The index (0-based) of the sample the peak search ends at, reading from
// `from`; nothing when the head ends first.
std::optional<std::int64_t> StartFrom(std::span<const double> head, std::int64_t from) {
  HeadStream stream{head, static_cast<std::size_t>(from)};
  const auto peak = FindFirstPeak(stream);
  if (!peak.Found) return std::nullopt;
  return from + peak.SamplesRead - 1;
}

// Indices of the upward crossings in a head.
std::vector<std::int64_t> Crossings(std::span<const double> head) {
  std::vector<std::int64_t> found;
  for (std::size_t i = 1; i < head.size(); ++i) {
    if (IsUpwardCrossing(head[i - 1], head[i])) found.push_back(static_cast<std::int64_t>(i));
  }
  return found;
}

// Where a tone starts: the first sample at half its amplitude or more.
double Onset(std::span<const double> head, const SineModel& m) {
  for (std::size_t i = 0; i < head.size(); ++i) {
    if (std::fabs(head[i] - m.Dc) >= 0.5 * m.Amplitude) return static_cast<double>(i);
  }
  return 0.0;
}

double Reduce(double offset, double period) {
  return offset - period * std::nearbyint(offset / period);
}

// A steady distortion's peak over its RMS: a few harmonics in the phases a
// quantiser (G.711 on a tone of a whole number of samples) or a compressor's
// ripple gives them stay within three times it; a pure one is at 1.41.
constexpr double kDistortionCrest = 3.0;

}  // namespace

double NoisePeak(const SineModel& m, std::int64_t samples) {
  const double distortion =
      std::sqrt(std::max(0.0, m.ResidualRms * m.ResidualRms - m.NoiseRms * m.NoiseRms));
  return m.NoiseRms * std::sqrt(2.0 * std::log(std::max(static_cast<double>(samples), 2.0))) +
         kDistortionCrest * distortion + 0.5;
}

double SettledPeak(const SineModel& m) {
  return NoisePeak(m, static_cast<std::int64_t>(4.0 * m.Period()));
}

double DelayOf(const SineModel& reference, const SineModel& input, std::span<const double> refHead,
               std::span<const double> inHead, std::int64_t inputIndex) {
  const double period = reference.Period();
  const auto m = static_cast<double>(inputIndex);
  // The reference index whose phase the input has at m, modulo a period.
  const double lag = (reference.PhaseAt(m) - input.PhaseAt(m)) / reference.Omega();
  const double roughDelay = Onset(inHead, input) - Onset(refHead, reference);
  return lag + period * std::nearbyint((roughDelay - lag) / period);
}

double PairOffset(std::int64_t refStart, std::int64_t inStart, double delay, double period) {
  return Reduce(static_cast<double>(inStart - refStart) - delay, period);
}

double OffsetError(double offset, double period, double amplitude) {
  return 2.0 * amplitude * std::fabs(std::sin(std::numbers::pi * offset / period));
}

std::int64_t CycleOf(double referenceIndex, std::span<const double> refHead, double period) {
  const std::vector<std::int64_t> crossings = Crossings(refHead);
  const double first = crossings.empty() ? 0.0 : static_cast<double>(crossings.front());
  return static_cast<std::int64_t>(std::floor((referenceIndex - first) / period)) + 1;
}

namespace {

// Samples between phases set afresh: 256 turns add up to rounding errors
// far below a 16-bit step.
constexpr std::size_t kPhasorRefresh = 256;

// The largest |sample - tone| over count samples from `from` on.
double LargestResidual(std::span<const double> samples, std::size_t from, std::size_t count,
                       const SineModel& tone) {
  Phasor phasor(tone.Omega());
  double worst = 0.0;
  for (std::size_t i = from; i < from + count; ++i) {
    if ((i - from) % kPhasorRefresh == 0) {
      phasor.Set(tone.Omega() * static_cast<double>(i) + tone.Phase);
    }
    worst = std::max(worst, std::fabs(samples[i] - (tone.Amplitude * phasor.Cos() + tone.Dc)));
    phasor.Turn();
  }
  return worst;
}

}  // namespace

std::int64_t SettledFrom(std::span<const double> inHead, const SineModel& input,
                         double allowedPeak) {
  // Period by period, the tone fitted to the next few periods alone: a
  // lead-in or a start transient is not at the tone's level or not a clean
  // sine; a stretch of clean tone at another phase (before a slip) is
  // settled, and its fault is shown rather than skipped.
  const auto period = static_cast<std::size_t>(std::max(2.0, std::round(input.Period())));
  const std::size_t span = 4 * period;
  auto settledAt = [&](std::size_t start) {
    const auto local = FitSpan(inHead, start, span, input);
    // Within a factor of two of the level: a gain step is no lead-in.
    if (!local || local->Amplitude < 0.5 * input.Amplitude ||
        local->Amplitude > 2.0 * input.Amplitude) {
      return false;
    }
    const double worst = LargestResidual(inHead, start, span, *local);
    // Louder than the whole recording's tone (before a gain step down), its
    // noise is louder too where the gain came after the noise.
    return worst <= allowedPeak * std::max(1.0, local->Amplitude / input.Amplitude);
  };
  for (std::size_t start = 0; start + span <= inHead.size(); start += period) {
    if (!settledAt(start)) continue;
    // Found a period at a time; the sample where it settles is up to a
    // period earlier.
    std::size_t first = start;
    while (first > 0 && start - first + 1 < period && settledAt(first - 1)) --first;
    return static_cast<std::int64_t>(first);
  }
  return static_cast<std::int64_t>(inHead.size());
}

std::int64_t SettledUntil(std::span<const double> tail, const SineModel& input, double allowedPeak,
                          std::int64_t firstIndex) {
  const auto period = static_cast<std::size_t>(std::max(2.0, std::round(input.Period())));
  const std::size_t span = 4 * period;
  if (tail.size() < span) return static_cast<std::int64_t>(tail.size());
  // The tail's samples counted as the model counts them.
  std::vector<double> shifted(tail.begin(), tail.end());
  SineModel local = input;
  local.Phase = input.PhaseAt(static_cast<double>(firstIndex));
  auto settledBefore = [&](std::size_t end) {
    const auto fitted = FitSpan(shifted, end - span, span, local);
    if (!fitted || fitted->Amplitude < 0.5 * input.Amplitude ||
        fitted->Amplitude > 2.0 * input.Amplitude) {
      return false;
    }
    const double worst = LargestResidual(shifted, end - span, span, *fitted);
    // As where the tone settles: a louder stretch has louder noise.
    return worst <= allowedPeak * std::max(1.0, fitted->Amplitude / input.Amplitude);
  };
  for (std::size_t end = tail.size(); end >= span; end -= period) {
    if (!settledBefore(end)) continue;
    std::size_t last = end;
    while (last < tail.size() && last - end + 1 < period && settledBefore(last + 1)) ++last;
    return static_cast<std::int64_t>(last);
  }
  return static_cast<std::int64_t>(tail.size());
}

std::optional<std::size_t> LastLoudIndex(std::span<const double> samples, const SineModel& input) {
  for (std::size_t k = samples.size(); k > 0; --k) {
    if (std::fabs(samples[k - 1] - input.Dc) >= 0.5 * input.Amplitude) return k - 1;
  }
  return std::nullopt;
}

bool LevelChanged(std::span<const double> inHead, std::span<const double> tail,
                  const SineModel& input, double allowedPeak, double atLeast) {
  const auto span = static_cast<std::size_t>(std::ceil(16.0 * input.Period()));
  const auto from = static_cast<std::size_t>(SettledFrom(inHead, input, allowedPeak));
  if (from + span > inHead.size() || tail.size() < span) return false;
  const auto before = FitSpan(inHead, from, span, input);
  const auto after = FitSpan(tail, tail.size() - span, span, input);
  if (!before || !after) return false;
  const double change = std::fabs(after->Amplitude - before->Amplitude);
  // Each level is off by about NoiseRms sqrt(2 / span) from the noise
  // alone: the two apart by sqrt(2) times that.
  const double spread = input.NoiseRms * 2.0 / std::sqrt(static_cast<double>(span));
  return change >= atLeast && change > 5.0 * spread;
}

SineModel AtHead(std::span<const double> head, const SineModel& model, double allowedPeak) {
  const std::int64_t settled = SettledFrom(head, model, allowedPeak);
  const auto span = static_cast<std::size_t>(std::ceil(8.0 * model.Period()));
  const auto local = FitSpan(head, static_cast<std::size_t>(settled), span, model);
  if (!local) return model;
  // The whole recording's phase is the more precise where the head agrees
  // with it; a slip before most of the recording makes them differ.
  const double apart = std::remainder(local->Phase - model.Phase, 2.0 * std::numbers::pi);
  return std::fabs(apart) * model.Period() / (2.0 * std::numbers::pi) < 0.2 ? model : *local;
}

namespace {

// Where a search starts (cut samples dropped) and the sample it lands on,
// 0-based.
struct Landing {
  std::int64_t cut, start;
};

// Each trim of the reference that lands its search on another cycle: the
// smallest one per cycle, the first few dozen cycles.
std::vector<Landing> ReferenceLandings(std::span<const double> refHead) {
  constexpr std::size_t kReferenceCycles = 64;
  std::vector<Landing> references;
  const std::vector<std::int64_t> refCrossings = Crossings(refHead);
  for (std::size_t j = 0; j <= refCrossings.size() && references.size() < kReferenceCycles; ++j) {
    const std::int64_t trim = j == 0 ? 0 : refCrossings[j - 1];
    if (const auto start = StartFrom(refHead, trim)) {
      if (references.empty() || references.back().start != *start) {
        references.push_back({trim, *start});
      }
    }
  }
  return references;
}

// The skips of the recording, one per cycle once its tone has settled,
// the first few cycles only: a skip leaves samples unchecked, a trim of
// the reference does not. Each the middle of the skips that land there,
// so that a slightly other delay lands the same.
std::vector<Landing> InputLandings(std::span<const double> inHead, const SineModel& input,
                                   double allowedPeak) {
  constexpr std::size_t kInputCycles = 16;
  std::vector<Landing> inputs;
  const std::int64_t settled = SettledFrom(inHead, input, allowedPeak);
  const std::vector<std::int64_t> inCrossings = Crossings(inHead);
  for (std::size_t j = 0; j + 1 < inCrossings.size() && inputs.size() < kInputCycles; ++j) {
    const std::int64_t lowest = j == 0 ? 0 : inCrossings[j - 1];
    const std::int64_t skip = (lowest + inCrossings[j] - 1) / 2;
    if (inCrossings[j] < settled) continue;
    if (const auto start = StartFrom(inHead, skip)) inputs.push_back({skip, *start});
  }
  return inputs;
}

}  // namespace

std::optional<AlignmentPlan> PlanAlignment(std::span<const double> refHead,
                                           std::span<const double> inHead, const SineModel& input,
                                           double delay, double period, double goodEnough,
                                           double allowedPeak) {
  const std::vector<Landing> references = ReferenceLandings(refHead);
  const std::vector<Landing> inputs = InputLandings(inHead, input, allowedPeak);
  if (references.empty() || inputs.empty()) return std::nullopt;
  auto error = [&](const Landing& r, const Landing& i) {
    return OffsetError(PairOffset(r.start, i.start, delay, period), period, input.Amplitude);
  };
  auto plan = [&](const Landing& r, const Landing& i) {
    return AlignmentPlan{r.cut, i.cut, r.start, i.start,
                         PairOffset(r.start, i.start, delay, period)};
  };
  double least = std::numeric_limits<double>::infinity();
  for (const Landing& r : references) {
    for (const Landing& i : inputs) least = std::min(least, error(r, i));
  }
  const double wanted = std::max(1.25 * least, goodEnough);
  // The reference as it is where a skip does; then the fewest samples
  // skipped, then the smallest trim.
  for (const Landing& i : inputs) {
    if (error(references.front(), i) <= wanted) return plan(references.front(), i);
  }
  for (const Landing& i : inputs) {
    for (const Landing& r : references) {
      if (error(r, i) <= wanted) return plan(r, i);
    }
  }
  return std::nullopt;
}

namespace {

// A start is sharp when the tone's envelope, over a window of one period,
// rises from a tenth to nine tenths of its level within this many periods:
// a window sliding into a tone that starts at once takes 0.8 of one.
constexpr double kSharpRisePeriods = 1.5;
// Where the start lies against the phase, in periods off the delay's: an
// inversion puts it half a period off, a chain that keeps the polarity
// within a few samples (a filter's envelope delay against its phase
// delay). Between the two, nothing is said.
constexpr double kSamePolarityWithin = 0.15;
constexpr double kInvertedBeyond = 0.35;

// The fractional index where the tone's envelope (its level over the
// period from there on) first reaches half the tone's amplitude, if the
// start is sharp and from silence. fileStart: a tone at its full level from
// the first sample starts there (a reference file is cut at its tone's
// start); a recording must start from silence, or it was caught mid-tone.
std::optional<double> SharpStart(std::span<const double> head, const SineModel& m, bool fileStart) {
  const auto window = static_cast<std::size_t>(std::max(2.0, std::round(m.Period())));
  if (head.size() < 4 * window) return std::nullopt;
  // Each sample's cos and sin once, as the windows slide over them.
  std::vector<double> cosines, sines;
  auto level = [&](std::size_t from) {
    while (cosines.size() < from + window) {
      const double phase = m.Omega() * static_cast<double>(cosines.size());
      cosines.push_back(std::cos(phase));
      sines.push_back(std::sin(phase));
    }
    double c = 0.0, s = 0.0;
    for (std::size_t k = from; k < from + window; ++k) {
      c += (head[k] - m.Dc) * cosines[k];
      s += (head[k] - m.Dc) * sines[k];
    }
    return 2.0 * std::hypot(c, s) / static_cast<double>(window);
  };
  // The window that ends at the tone's first sample holds half of it.
  if (fileStart && level(0) >= 0.9 * m.Amplitude) return -0.5 * static_cast<double>(window);
  // From silence: the first window holds no tone.
  if (level(0) >= 0.1 * m.Amplitude) return std::nullopt;
  std::optional<std::size_t> tenth;
  double before = level(0);
  for (std::size_t n = 1; n + window <= head.size(); ++n) {
    const double now = level(n);
    if (!tenth && now >= 0.1 * m.Amplitude) tenth = n;
    if (now >= 0.5 * m.Amplitude && before < 0.5 * m.Amplitude) {
      // The rise must go on to nine tenths soon after: no fade.
      const auto last =
          static_cast<std::size_t>(static_cast<double>(*tenth) + kSharpRisePeriods * m.Period());
      for (std::size_t k = n; k <= last && k + window <= head.size(); ++k) {
        if (level(k) >= 0.9 * m.Amplitude) {
          return static_cast<double>(n) - 1.0 +
                 (0.5 * m.Amplitude - before) / std::max(now - before, 1e-9);
        }
      }
      return std::nullopt;
    }
    before = now;
  }
  return std::nullopt;
}

}  // namespace

std::optional<bool> InvertedAtStart(std::span<const double> refHead, std::span<const double> inHead,
                                    const SineModel& reference, const SineModel& input,
                                    double delay) {
  const auto refStart = SharpStart(refHead, reference, true);
  const auto inStart = SharpStart(inHead, input, false);
  if (!refStart || !inStart) return std::nullopt;
  const double off = (*inStart - *refStart - delay) / reference.Period();
  const double apart = std::fabs(off - std::nearbyint(off));
  if (apart <= kSamePolarityWithin) return false;
  if (apart >= kInvertedBeyond) return true;
  return std::nullopt;
}

namespace {

// A clipped tone's tops are cut: the sine that fits it (the cut wave's
// fundamental) peaks above its largest samples. The reference's largest
// samples measure how close the sampling grid comes to a sine's peak; the
// recording's may miss it by a little more, 1 - cos(pi / period) at most,
// and a fault this much further is a clip (a converter's ripple is far
// less, a codec's noise only raises the peaks).
constexpr double kClipShortfall = 0.02;

// Samples within this of a clip's level: a cut top is flat to the last
// bit, and a converter's ripple stays far inside 1%.
constexpr double kClipLevelBand = 0.01;

// The largest distance from the tone's DC on the side that reaches less
// far (a clip may cut one side only), as a share of its amplitude, and
// whether it recurs as a clip's level does: in half the periods at least,
// where a fade's largest sample is one of its last periods'.
struct Peaks {
  double Share = 0.0;
  bool Recurring = false;
};

Peaks PeaksOf(std::span<const double> samples, const SineModel& tone) {
  auto side = [&](double sign) {
    double most = 0.0;
    for (const double x : samples) {
      if (std::isfinite(x)) most = std::max(most, sign * (x - tone.Dc));
    }
    std::size_t near = 0;
    for (const double x : samples) near += sign * (x - tone.Dc) >= (1.0 - kClipLevelBand) * most;
    const double periods = static_cast<double>(samples.size()) / tone.Period();
    return Peaks{most / tone.Amplitude, static_cast<double>(near) >= periods / 2};
  };
  const Peaks up = side(1.0), down = side(-1.0);
  return up.Share <= down.Share ? up : down;
}

}  // namespace

std::optional<std::string> ClippedTone(std::span<const double> refHead,
                                       std::span<const double> inHead,
                                       std::span<const double> inTail, const SineModel& reference,
                                       const SineModel& input) {
  if (refHead.empty() || inHead.empty() || !(reference.Amplitude > 0.0) ||
      !(input.Amplitude > 0.0)) {
    return std::nullopt;
  }
  const double ref = PeaksOf(refHead, reference).Share;
  // Both ends: a fade at one of them (a codec's start) leaves the other's
  // peaks whole, and a fade at both has no level that recurs.
  const Peaks head = PeaksOf(inHead, input), tail = PeaksOf(inTail, input);
  const Peaks& top = head.Share >= tail.Share ? head : tail;
  const double in = top.Share;
  const double grid = 1.0 - std::cos(std::numbers::pi / input.Period());
  // A quiet tone's largest samples are rounded to whole units, each side
  // by half a unit at most.
  const double rounding = 0.5 / input.Amplitude + 0.5 / reference.Amplitude;
  if (!(in < ref - grid - rounding - kClipShortfall) || !top.Recurring) return std::nullopt;
  char text[240];
  std::snprintf(
      text, sizeof text,
      "the recording's tone is clipped: its largest samples reach %.0f%% of the sine "
      "that fits it (the reference's %.0f%%), and criteria that passed it would hide that",
      100.0 * in, 100.0 * ref);
  return std::string(text);
}

std::optional<AlignmentPlan> PlanAlignmentAfter(std::span<const double> refHead,
                                                std::span<const double> window,
                                                std::int64_t windowStart, const SineModel& input,
                                                double delay, double period, double goodEnough,
                                                double allowedPeak) {
  // The window's indices from 0: the model's phase and the delay move with
  // them, and the plan's positions move back.
  SineModel local = input;
  local.Phase = input.PhaseAt(static_cast<double>(windowStart));
  auto plan = PlanAlignment(refHead, window, local, delay - static_cast<double>(windowStart),
                            period, goodEnough, allowedPeak);
  if (plan) {
    plan->SkipSamples += windowStart;
    plan->InputStart += windowStart;
  }
  return plan;
}

}  // namespace tonalign::report
