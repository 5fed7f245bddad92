// Where a chain ends: the recording's tone stops at the end of a codec's
// last frame, or where the playback stopped while a capture went on. The
// comparison ends there, or where the reference ends, whichever is first.
#pragma once

#include <cstdint>

#include "analysis/advice_steps.h"
#include "analysis/analysis.h"
#include "analysis/listener.h"

namespace tonalign::report {

// The recording's end as the advice's checks leave it out: from the run's
// own tail where it holds where the tone stops, else from the recording
// read again past the compared span's start.
template <typename Stream>
ChainEnd EndOfTheChain(const Report& r, const Heads& heads, const StreamOpener<Stream>& open,
                       const SineModel& input);

}  // namespace tonalign::report
