// --fit: the ideal tone of a recording, measured from it, so that the
// recording can be checked against its own sine (any delay, a period that
// is not a whole number of samples, another device's clock).
#pragma once

#include "options.h"

namespace tonegen {

// Fits the sine of o.fitFrom's channel from sample o.fitSkip + 1 on, and
// sets o's tone to it: sampled at the recording's own instants from there,
// one period and more longer than the recording's rest, so that as a
// reference it outlasts it. Fails with a message on an unreadable file or
// one without a tone.
void FitToRecording(Options& o);

}  // namespace tonegen
