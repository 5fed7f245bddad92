// The tone's worst period over the compared span (see PeriodFit), read
// again from the recording: measured only where bounds on its SNR or THD+N
// are given, or where the advice considers them, so a plain report costs
// no more. Stream is SampleStream or WideStream.
#pragma once

#include <cstdint>
#include <optional>

#include "analysis/analysis.h"
#include "tone/period_figures.h"
#include "tone/sine_fit.h"

namespace tonalign::report {

// Over the recording's samples firstSampleNo to lastSampleNo (1-based),
// with the frequency of its fitted tone; nothing without a whole window.
template <typename Stream>
std::optional<PeriodFigures> WorstPeriodOver(const StreamOpener<Stream>& open,
                                             const SineModel& input, std::int64_t firstSampleNo,
                                             std::int64_t lastSampleNo);

// The bounds on the figures given, into c: over the span r compared, a
// bound without its measurement (no tone, no whole period) not met.
template <typename Stream>
void CheckTheFigures(ToneCheck& c, const Report& r, const StreamOpener<Stream>& open);

}  // namespace tonalign::report
