// --fit: the ideal tone of a recording, measured from it, so that the
// recording can be checked against its own sine (any delay, a period that
// is not a whole number of samples, another device's clock).
#pragma once

#include <string>

#include "pcm/wide_stream.h"
#include "tone/tone_description.h"

namespace tonegen {

// Fits the sine of o.fitFrom's channel from sample o.fitSkip + 1 on, and
// sets o's tone to it: sampled at the recording's own instants, from half a
// period before the upward crossing where tonalign's alignment of the
// recording (with SkipSamples o.fitSkip) arms, to a period past its end, so
// that as a reference it lands on the same cycle and outlasts it. Fails with a message on an
// unreadable file or one without a tone.
void FitToRecording(Options& o);

// The same over a stream opened by its caller (an array, say), read from
// its first sample; name names it in messages.
void FitToStream(tonalign::WideStream& stream, const std::string& name, Options& o);

}  // namespace tonegen
