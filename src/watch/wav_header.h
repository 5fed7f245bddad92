// The header of a WAV stream (RIFF, or RF64 and BW64 for files past 4 GiB),
// read from its first bytes as they arrive. On a pipe the writer cannot go
// back to fill in the sizes, so a size of 0 or all ones is none: the
// samples then run to the end of the stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "watch/sample_format.h"

namespace tonalign::watch {

struct WavFormat {
  int Channels = 1;
  int Rate = 0;
  SampleFormat Format = SampleFormat::S16;
  std::size_t DataOffset = 0;              // the first sample's byte
  std::optional<std::uint64_t> DataBytes;  // the samples' length, when stated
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

// A RIFF field: four bytes, least significant first, on any processor.
inline std::uint32_t Le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Whether four bytes start a WAV file: RIFF, RF64 or BW64, or RIFX, the
// big-endian form, which is told apart only to be refused.
bool StartsWav(const unsigned char* magic);

// What the bytes read so far tell; NeedMore until the data chunk starts.
WavHeader ParseWavHeader(std::span<const unsigned char> head, bool atEnd);

}  // namespace tonalign::watch
