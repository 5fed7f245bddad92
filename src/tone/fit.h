// --fit: the ideal tone of a recording, measured from it, so that the
// recording can be checked against its own sine (any delay, a period that
// is not a whole number of samples, another device's clock).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "pcm/wide_stream.h"
#include "tone/tone_description.h"

namespace tonegen {

// Fits the sine of o.fitFrom's channel from sample o.fitSkip + 1 on, and
// sets o's tone to it: sampled at the recording's own instants, from half a
// period before the upward crossing where tonalign's alignment of the
// recording (with SkipSamples o.fitSkip) arms, to a period past its end, so
// that as a reference it lands on the same cycle and outlasts it. Throws
// ToneError on an unreadable file or one without a tone.
void FitToRecording(Options& o);

// The same over a stream opened by its caller (an array, say), read from
// its first sample; name names it in messages.
void FitToStream(tonalign::WideStream& stream, const std::string& name, Options& o);

// The first upward crossing at or after index from of a recording's head,
// where tonalign's alignment arms: the sample before it at or below 0, it
// above (the head's first sample never arms).
std::optional<std::int64_t> FirstUpwardCrossing(std::span<const double> head, std::size_t from);

// Where a fitted tone starts so that tonalign aligns it on the same cycle
// as the recording: half a period before the recording's crossing, since
// the recording's noise may move that crossing onto the cycle before or
// after the ideal tone's.
std::int64_t FittedToneStart(std::int64_t crossing, double period);

}  // namespace tonegen
