#include "analysis/chain_end.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "analysis/advice.h"
#include "analysis/own_tone.h"
#include "pcm/sample_stream.h"
#include "pcm/wide_stream.h"

namespace tonalign::report {
namespace {

// Past the last loud sample, the tail read holds this many periods more:
// where the tone fades out, and some of what follows to tell it from.
constexpr double kPastLoudPeriods = 4.0;

// The recording's tail where its tone stops, read again: the last sample
// that swings the tone's half amplitude, from the compared span's start on,
// and the samples up to a few periods past it.
template <typename Stream>
std::optional<ToneTail> ReadToneTail(const Report& r, const StreamOpener<Stream>& open,
                                     const SineModel& input) {
  const std::int64_t from = std::max<std::int64_t>(0, r.FirstSampleNo - 1);
  std::optional<std::int64_t> loud;
  ForEachInputBlock(open, from, [&](std::span<const double> block, std::int64_t first) {
    if (const auto k = LastLoudIndex(block, input)) loud = first + static_cast<std::int64_t>(*k);
  });
  if (!loud) return std::nullopt;
  const std::int64_t samples = *r.InputSamples;
  const std::int64_t end = std::min(
      samples, *loud + 1 + static_cast<std::int64_t>(std::ceil(kPastLoudPeriods * input.Period())));
  const std::int64_t start = std::max(from, end - static_cast<std::int64_t>(Heads::kTail));
  ToneTail t;
  t.Samples = InputWindow(open, start, static_cast<std::size_t>(end - start));
  t.First = start + 1;
  t.After = samples - start - static_cast<std::int64_t>(t.Samples.size());
  t.AtRecordingEnd = true;
  return t;
}

}  // namespace

template <typename Stream>
ChainEnd EndOfTheChain(const Report& r, const Heads& heads, const StreamOpener<Stream>& open,
                       const SineModel& input) {
  if (auto own = RunTail(heads, r.FirstSampleNo, r.InputSamples, input)) {
    return TrimChainEnd(std::move(*own), input);
  }
  if (auto read = ReadToneTail(r, open, input)) return TrimChainEnd(std::move(*read), input);
  // No tone to the end of the span: the run's tail as it stands.
  ToneTail t;
  t.Samples = heads.InputTail(r.FirstSampleNo, t.First);
  return TrimChainEnd(std::move(t), input);
}

template ChainEnd EndOfTheChain(const Report&, const Heads&, const StreamOpener<SampleStream>&,
                                const SineModel&);
template ChainEnd EndOfTheChain(const Report&, const Heads&, const StreamOpener<WideStream>&,
                                const SineModel&);

}  // namespace tonalign::report
