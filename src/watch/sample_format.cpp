#include "watch/sample_format.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace tonalign::watch {
namespace {

constexpr float kLargestFloat = 8.0f;

struct Named {
  const char* name;
  SampleFormat format;
  int bytes;
};

constexpr Named kFormats[] = {{"s16", SampleFormat::S16, 2},
                              {"s24", SampleFormat::S24, 3},
                              {"s32", SampleFormat::S32, 4},
                              {"f32", SampleFormat::F32, 4}};

float Decode(const unsigned char* p, SampleFormat format) {
  switch (format) {
    case SampleFormat::S16:
      return static_cast<float>(static_cast<std::int16_t>(p[0] | p[1] << 8)) / 32768.0f;
    case SampleFormat::S24: {
      // Into the top of a 32-bit word, so that the sign comes with it.
      const auto word = static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) << 8 |
                                                  static_cast<std::uint32_t>(p[1]) << 16 |
                                                  static_cast<std::uint32_t>(p[2]) << 24);
      return static_cast<float>(word) / 2147483648.0f;
    }
    case SampleFormat::S32: {
      const auto word = static_cast<std::int32_t>(
          static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
          static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24);
      return static_cast<float>(word) / 2147483648.0f;
    }
    case SampleFormat::F32: {
      const std::uint32_t bits =
          static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
          static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
      float value;
      std::memcpy(&value, &bits, sizeof value);
      if (!std::isfinite(value)) return 0.0f;
      return std::clamp(value, -kLargestFloat, kLargestFloat);
    }
  }
  return 0.0f;
}

}  // namespace

std::optional<SampleFormat> ParseSampleFormat(std::string_view name) {
  for (const Named& f : kFormats) {
    if (name == f.name) return f.format;
  }
  return std::nullopt;
}

const char* SampleFormatName(SampleFormat format) {
  return kFormats[static_cast<int>(format)].name;
}

int BytesPerSample(SampleFormat format) {
  return kFormats[static_cast<int>(format)].bytes;
}

void DecodeChannel(const unsigned char* bytes, std::size_t frames, int channels, int channel,
                   SampleFormat format, float* out) {
  const auto width = static_cast<std::size_t>(BytesPerSample(format));
  const std::size_t stride = width * static_cast<std::size_t>(channels);
  const unsigned char* p = bytes + width * static_cast<std::size_t>(channel);
  if (format == SampleFormat::S16 && channels == 1 && std::endian::native == std::endian::little) {
    // The commonest case, mono 16-bit on a little-endian machine: a straight
    // loop the compiler turns into vector code (a sample a lane).
    for (std::size_t i = 0; i < frames; ++i) {
      std::int16_t v;
      std::memcpy(&v, bytes + 2 * i, sizeof v);
      out[i] = static_cast<float>(v) * (1.0f / 32768.0f);
    }
    return;
  }
  if (format == SampleFormat::S16) {
    // The common case, without the switch.
    for (std::size_t i = 0; i < frames; ++i, p += stride) {
      out[i] = static_cast<float>(static_cast<std::int16_t>(p[0] | p[1] << 8)) / 32768.0f;
    }
    return;
  }
  for (std::size_t i = 0; i < frames; ++i, p += stride) out[i] = Decode(p, format);
}

}  // namespace tonalign::watch
