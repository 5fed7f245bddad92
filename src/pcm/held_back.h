// A stream's samples but its last few: the samples a caller wants dropped
// from a recording's end, dropped in one pass, on a pipe as on a file. A
// ring holds the last count samples back until more arrive; at the end of
// the stream they are never handed out.
#pragma once

#include <cstdint>
#include <memory>

#include "pcm/sample_stream.h"
#include "pcm/wide_stream.h"

namespace tonalign {

// The 16-bit stream's samples as little-endian bytes, the last count held back.
std::unique_ptr<ByteSource> HoldingBack(std::unique_ptr<SampleStream> stream, std::int64_t count);

// The wide stream's samples, the last count held back.
std::unique_ptr<WideSource> HoldingBack(std::unique_ptr<WideStream> stream, std::int64_t count);

}  // namespace tonalign
