/*
 * Measures the recording's worst period over the span a comparison covered and checks the given
 * SNR and THD+N bounds against it. WorstPeriodOver opens the streams again, reads the recording
 * from the span's first sample block by block through ForEachInputBlock, and feeds PeriodFit only
 * up to the span's last sample before taking its result. CheckTheFigures calls it only when the
 * report has a fitted input tone and compared any pairs, then sets each bound's flag from the
 * figures.
 */
#include "analysis/period_check.h"

#include <algorithm>
#include <span>

#include "analysis/own_tone.h"
#include "pcm/sample_stream.h"
#include "pcm/wide_stream.h"

namespace tonalign::report {

template <typename Stream>
std::optional<PeriodFigures> WorstPeriodOver(const StreamOpener<Stream>& open,
                                             const SineModel& input, std::int64_t firstSampleNo,
                                             std::int64_t lastSampleNo) {
  // Sample numbers are 1-based, so 0 or an end before the start has no span to read.
  if (firstSampleNo < 1 || lastSampleNo < firstSampleNo) return std::nullopt;
  PeriodFit fit(input);
  // Indices from 0: the span is [firstSampleNo - 1, lastSampleNo - 1].
  ForEachInputBlock(
      open, firstSampleNo - 1, [&](std::span<const double> block, std::int64_t first) {
        // first is the block's 0-based index, so 0-based indices below lastSampleNo are in the
        // span. With lastSampleNo 10000 and a block of 8192 starting at 8192, room is 1808:
        // indices 8192 to 9999, samples 8193 to 10000.
        const std::int64_t room = lastSampleNo - first;
        // Blocks past the span still arrive until the file ends; they are skipped, not stopped at.
        if (room <= 0) return;
        fit.Add(
            block.first(static_cast<std::size_t>(std::min<std::int64_t>(room, std::ssize(block)))),
            first);
      });
  return fit.Result();
}

template <typename Stream>
void CheckTheFigures(ToneCheck& c, const Report& r, const StreamOpener<Stream>& open) {
  if (r.Tone.Input && r.ComparedPairs > 0) {
    c.WorstPeriod = WorstPeriodOver(open, *r.Tone.Input, r.FirstSampleNo, r.LastSampleNo);
  }
  const auto& worst = c.WorstPeriod;
  // A bound with no measurement counts as not met; a bound not given leaves its flag as it was.
  if (c.Bounds.MinSnrDb) c.SnrHolds = worst && worst->SnrDb >= *c.Bounds.MinSnrDb;
  if (c.Bounds.MaxThdnDb) c.ThdnHolds = worst && worst->ThdnDb <= *c.Bounds.MaxThdnDb;
}

template std::optional<PeriodFigures> WorstPeriodOver(const StreamOpener<SampleStream>&,
                                                      const SineModel&, std::int64_t, std::int64_t);
template std::optional<PeriodFigures> WorstPeriodOver(const StreamOpener<WideStream>&,
                                                      const SineModel&, std::int64_t, std::int64_t);
template void CheckTheFigures(ToneCheck&, const Report&, const StreamOpener<SampleStream>&);
template void CheckTheFigures(ToneCheck&, const Report&, const StreamOpener<WideStream>&);

}  // namespace tonalign::report
