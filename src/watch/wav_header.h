// The header of a WAV stream, read from its first bytes as they arrive. On
// a pipe the writer cannot go back to fill in the sizes, so they are not
// trusted: the samples run to the end of the stream.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "watch/sample_format.h"

namespace tonalign::watch {

struct WavFormat {
  int Channels = 1;
  int Rate = 0;
  SampleFormat Format = SampleFormat::S16;
  std::size_t DataOffset = 0;  // the first sample's byte
};

enum class HeaderStatus { NeedMore, NotWav, Parsed, Bad };

struct WavHeader {
  HeaderStatus Status = HeaderStatus::NeedMore;
  WavFormat Format;
  std::string Error;  // one line, when Bad
};

// A header longer than this is taken for a bad one: a stream is watched
// from its first seconds, not after megabytes of metadata.
inline constexpr std::size_t kLargestWavHeader = 65536;

// What the bytes read so far tell; NeedMore until the data chunk starts.
WavHeader ParseWavHeader(std::span<const unsigned char> head, bool atEnd);

}  // namespace tonalign::watch
