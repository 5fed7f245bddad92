#include "analysis/own_tone.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "pcm/sample_stream.h"
#include "pcm/wide_stream.h"
#include "tone/fit.h"
#include "tone/phasor.h"

namespace tonalign::report {
namespace {

// A fitted tone as a stream of samples, from index `first` of the file it
// was fitted to: by a rotation, set right from the model every block.
class ToneSource final : public WideSource {
 public:
  ToneSource(const SineModel& model, std::int64_t first, std::int64_t count)
      : model_(model), next_(first), end_(first + count) {}
  long Read(double* into, std::size_t count) override {
    const auto n = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(count), end_ - next_));
    constexpr std::size_t kExact = 4096;  // samples from one exact start
    Phasor phasor(model_.Omega());
    for (std::size_t i = 0; i < n;) {
      phasor.Set(model_.PhaseAt(static_cast<double>(next_)));
      const std::size_t stretch = std::min(kExact, n - i);
      for (std::size_t k = 0; k < stretch; ++k) {
        into[i + k] = model_.Amplitude * phasor.Cos() + model_.Dc;
        phasor.Turn();
      }
      i += stretch;
      next_ += static_cast<std::int64_t>(stretch);
    }
    return static_cast<long>(n);
  }

 private:
  SineModel model_;
  std::int64_t next_, end_;
};

// Samples read at a time where the recording is read block by block.
constexpr std::size_t kBlockSamples = 8192;

// A 16-bit stream read as wide samples.
class WideningSource final : public WideSource {
 public:
  explicit WideningSource(SampleStream& stream) : stream_(stream) {}
  long Read(double* into, std::size_t count) override {
    std::size_t n = 0;
    std::int16_t sample;
    while (n < count && stream_.ReadSample(sample)) into[n++] = sample;
    return n == 0 && stream_.Failed() ? -1 : static_cast<long>(n);
  }

 private:
  SampleStream& stream_;
};

// The recording's input stream as wide samples, whatever it was opened as.
std::unique_ptr<WideSource> WideInput(WideStream& input) {
  struct Passing final : WideSource {
    explicit Passing(WideStream& s) : stream(s) {}
    long Read(double* into, std::size_t count) override {
      std::size_t n = 0;
      while (n < count && stream.ReadSample(into[n])) ++n;
      return n == 0 && stream.Failed() ? -1 : static_cast<long>(n);
    }
    WideStream& stream;
  };
  return std::make_unique<Passing>(input);
}
std::unique_ptr<WideSource> WideInput(SampleStream& input) {
  return std::make_unique<WideningSource>(input);
}

}  // namespace

template <typename Stream>
std::vector<double> InputWindow(const StreamOpener<Stream>& open, std::int64_t from,
                                std::size_t count) {
  Stream reference, input;
  open(reference, input);
  input.SkipSamples(from);
  std::vector<double> window(count);
  const long read = WideInput(input)->Read(window.data(), count);
  window.resize(read > 0 ? static_cast<std::size_t>(read) : 0);
  return window;
}

template <typename Stream>
void ForEachInputBlock(const StreamOpener<Stream>& open, std::int64_t from,
                       const std::function<void(std::span<const double>, std::int64_t)>& visit) {
  Stream reference, input;
  open(reference, input);
  input.SkipSamples(from);
  const auto source = WideInput(input);
  std::vector<double> block(kBlockSamples);
  for (long read; (read = source->Read(block.data(), block.size())) > 0;) {
    visit({block.data(), static_cast<std::size_t>(read)}, from);
    from += read;
  }
}

// The recording against its own fitted sine from the skip on (as tonegen
// --fit writes it): what is left there is noise or faults, whatever the
// clocks. The fitted tone starts half a period before the crossing the
// recording's alignment arms at, so both land on the same cycle.
template <typename Stream>
std::optional<Report> CompareWithOwnTone(const Report& r, const Heads& heads,
                                         const StreamOpener<Stream>& open, const Options& options,
                                         const RunParameters& criteria, std::int64_t lastSample) {
  const auto skip = static_cast<std::size_t>(std::max(0, criteria.SkipSamples));
  auto crossing = tonegen::FirstUpwardCrossing(heads.Input, skip);
  if (!crossing && r.Tone.Input) {
    // A skip past the head: the crossing is read where the skip ends.
    const auto span = static_cast<std::size_t>(std::ceil(4.0 * r.Tone.Input->Period())) + 2;
    const std::vector<double> window = InputWindow(open, static_cast<std::int64_t>(skip), span);
    if (const auto c = tonegen::FirstUpwardCrossing(window, 0)) {
      crossing = *c + static_cast<std::int64_t>(skip);
    }
  }
  if (!crossing || !r.InputSamples) return std::nullopt;
  // Scaled by the criteria's gain, which the run applies again: the pairs
  // then hold the recording's own tone.
  SineModel in = *r.Tone.Input;
  in.Amplitude /= criteria.GainLinear;
  in.Dc /= criteria.GainLinear;
  const std::int64_t first = tonegen::FittedToneStart(*crossing, in.Period());
  const std::int64_t length =
      *r.InputSamples - first + static_cast<std::int64_t>(std::ceil(in.Period())) + 2;
  Stream reference, recording;
  open(reference, recording);
  WideStream fitted, input;
  fitted.Open(std::make_unique<ToneSource>(in, first, length));
  input.Open(WideInput(recording));
  return CheckRun(fitted, input, criteria, options, lastSample);
}

// The verdict against the recording's own fitted tone instead of the
// reference's samples: the reference file still defines the tone (its fit
// bounds the recording's frequency and level), and the run over the pairs
// is the one tonalign would make with the fitted tone as its reference.
template <typename Stream>
void JudgeAgainstOwnTone(Report& r, const Heads& heads, const StreamOpener<Stream>& open,
                         const RunParameters& given, const Options& options) {
  std::optional<Report> own;
  if (r.Tone.Input) {
    own = CompareWithOwnTone(r, heads, open, options, given,
                             std::numeric_limits<std::int64_t>::max());
  }
  r.AgainstFittedTone = true;
  r.Explained = false;
  r.DriftExplains = false;
  r.Tone.Alignment.reset();
  if (!own) {
    // No tone to fit: as tonalign on a recording without one.
    r.Verdict = {RunEnding::InputWithoutPeak, r.InputSamples.value_or(0), 0, false};
    r.FirstErrors.clear();
    r.ErrorLines = 0;
    r.Events.clear();
    r.EventCount = 0;
    r.EventsByClass = {};
    return;
  }
  r.Verdict = own->Verdict;
  r.FirstErrors = own->FirstErrors;
  r.ErrorLines = own->ErrorLines;
  r.ComparedPairs = own->ComparedPairs;
  r.DifferingPairs = own->DifferingPairs;
  r.NotFinitePairs = own->NotFinitePairs;
  r.FirstSampleNo = own->FirstSampleNo;
  r.LastSampleNo = own->LastSampleNo;
  r.LargestDiff = own->LargestDiff;
  r.LargestDiffAt = own->LargestDiffAt;
  r.PassingTolerance = own->PassingTolerance;
  r.ToleranceWouldHide = own->ToleranceWouldHide;
  r.Overview = own->Overview;
  r.OverviewFirst = own->OverviewFirst;
  r.OverviewStep = own->OverviewStep;
  r.Walked = own->Walked;
  ListEventsOf(r, *own);
}

template std::vector<double> InputWindow(const StreamOpener<SampleStream>&, std::int64_t,
                                         std::size_t);
template std::vector<double> InputWindow(const StreamOpener<WideStream>&, std::int64_t,
                                         std::size_t);
template void ForEachInputBlock(const StreamOpener<SampleStream>&, std::int64_t,
                                const std::function<void(std::span<const double>, std::int64_t)>&);
template void ForEachInputBlock(const StreamOpener<WideStream>&, std::int64_t,
                                const std::function<void(std::span<const double>, std::int64_t)>&);
template std::optional<Report> CompareWithOwnTone(const Report&, const Heads&,
                                                  const StreamOpener<SampleStream>&, const Options&,
                                                  const RunParameters&, std::int64_t);
template std::optional<Report> CompareWithOwnTone(const Report&, const Heads&,
                                                  const StreamOpener<WideStream>&, const Options&,
                                                  const RunParameters&, std::int64_t);
template void JudgeAgainstOwnTone(Report&, const Heads&, const StreamOpener<SampleStream>&,
                                  const RunParameters&, const Options&);
template void JudgeAgainstOwnTone(Report&, const Heads&, const StreamOpener<WideStream>&,
                                  const RunParameters&, const Options&);

}  // namespace tonalign::report
