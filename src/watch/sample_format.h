// Headerless PCM as a live stream carries it: interleaved little-endian
// frames of 16-, 24- or 32-bit integers or 32-bit floats, decoded a channel
// at a time into floats in units of full scale.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace tonalign::watch {

enum class SampleFormat { S16, S24, S32, F32 };

std::optional<SampleFormat> ParseSampleFormat(std::string_view name);  // "s16", ... "f32"
const char* SampleFormatName(SampleFormat format);
int BytesPerSample(SampleFormat format);

// One channel of interleaved frames, read where they lie: a watcher decodes
// a block of it at a time as it needs it, so the samples are never copied
// out whole.
struct ChannelBytes {
  const unsigned char* frames;  // the first frame's first byte
  int channels;
  int channel;  // 0-based
  SampleFormat format;
};

// One channel (0-based) of frames whole frames. A float that is not finite
// reads as 0, and one beyond 8 times full scale as 8: garbage taken for
// floats then cannot overflow the watcher's fits.
void DecodeChannel(const unsigned char* bytes, std::size_t frames, int channels, int channel,
                   SampleFormat format, float* out);

// Every channel of frames whole frames at once, channel c into outs[c]:
// the bytes read in one pass, as DecodeChannel decodes each.
void DecodeFrames(const unsigned char* bytes, std::size_t frames, int channels, SampleFormat format,
                  float* const* outs);

// The same, a byte at a time in any machine's byte order: what the vector
// paths of DecodeChannel must match bit for bit.
void DecodeChannelBytewise(const unsigned char* bytes, std::size_t frames, int channels,
                           int channel, SampleFormat format, float* out);

}  // namespace tonalign::watch
