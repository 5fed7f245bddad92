/*
 * Decodes interleaved little-endian PCM in four sample formats into floats in units of full scale,
 * either one channel or every channel of a run of frames. Decode reads a sample byte by byte and
 * works in any byte order. On a little-endian machine with 1 to 8 channels, templated loops fix
 * the format and channel count at compile time instead. Tables of function pointers, indexed by
 * format and by channel count minus one, pick at each call between portable instances and
 * AVX2-targeted ones, according to CpuHasAvx2. On every path a float that is not finite reads as 0
 * and any other float is clamped to plus or minus kLargestFloat.
 */
#include "watch/sample_format.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include "pcm/cpu_features.h"
#include "watch/transpose.h"

namespace tonalign::watch {
namespace {

// The bound a decoded float is clamped to, either way. Decode, FromWord and the AVX2 transpose
// path all read it, so a change here moves all three alike.
constexpr float kLargestFloat = 8.0f;

struct Named {
  const char* name;
  SampleFormat format;
  int bytes;
};

// Kept in SampleFormat's enum order: SampleFormatName, BytesPerSample and the kernels' strides
// index this array by the enum's value, and the four-entry kernel tables below follow the same
// order.
constexpr Named kFormats[] = {{"s16", SampleFormat::S16, 2},
                              {"s24", SampleFormat::S24, 3},
                              {"s32", SampleFormat::S32, 4},
                              {"f32", SampleFormat::F32, 4}};

// Assembles the word least significant byte first, so the result does not hang on the machine's
// byte order. For example, S16 bytes 0x00 0x80 give 0x8000, which becomes int16 -32768, which
// gives -1.0.
float Decode(const unsigned char* p, SampleFormat format) {
  switch (format) {
    case SampleFormat::S16:
      return static_cast<float>(static_cast<std::int16_t>(p[0] | p[1] << 8)) / 32768.0f;
    case SampleFormat::S24: {
      // Into the top of a 32-bit word, so that the sign comes with it.
      const auto word = static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) << 8 |
                                                  static_cast<std::uint32_t>(p[1]) << 16 |
                                                  static_cast<std::uint32_t>(p[2]) << 24);
      // Scaled by 2^31 because the 24 bits sit in the word's top. For example, bytes FF FF 7F make
      // 0x7FFFFF00, which reads as 1 - 2^-23.
      return static_cast<float>(word) / 2147483648.0f;
    }
    case SampleFormat::S32: {
      const auto word = static_cast<std::int32_t>(
          static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
          static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24);
      // The int32 to float conversion rounds to 24 bits of mantissa, so 0x7FFFFFFF becomes 2^31
      // and reads as exactly 1.0.
      return static_cast<float>(word) / 2147483648.0f;
    }
    case SampleFormat::F32: {
      const std::uint32_t bits =
          static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
          static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
      float value;
      std::memcpy(&value, &bits, sizeof value);
      // Tested before the clamp: std::clamp would hand a NaN back unchanged, since every
      // comparison with it is false.
      if (!std::isfinite(value)) return 0.0f;
      return std::clamp(value, -kLargestFloat, kLargestFloat);
    }
  }
  // Reached only for a value outside the enum's four; each listed case returns.
  return 0.0f;
}

// The fast paths, for a little-endian machine and up to 8 channels: the
// word read whole and the stride known to the compiler, so that a channel
// decodes in vector code (AVX2 where the processor has it) with the very
// roundings of Decode.
constexpr int kMostFixedChannels = 8;

// The same conversions as Decode, but each word is read whole with memcpy in native order. That
// order is the stream's only on a little-endian machine, which DecodeChannel and DecodeFrames
// check. Multiplying by the reciprocal of a power of two gives the same float as Decode's
// division.
template <SampleFormat F>
[[gnu::always_inline]] inline float FromWord(const unsigned char* p) {
  if constexpr (F == SampleFormat::S16) {
    std::int16_t v;
    std::memcpy(&v, p, sizeof v);
    return static_cast<float>(v) * (1.0f / 32768.0f);
  } else if constexpr (F == SampleFormat::S24) {
    const auto word = static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) << 8 |
                                                static_cast<std::uint32_t>(p[1]) << 16 |
                                                static_cast<std::uint32_t>(p[2]) << 24);
    return static_cast<float>(word) * (1.0f / 2147483648.0f);
  } else if constexpr (F == SampleFormat::S32) {
    std::int32_t v;
    std::memcpy(&v, p, sizeof v);
    return static_cast<float>(v) * (1.0f / 2147483648.0f);
  } else {
    std::uint32_t bits;
    std::memcpy(&bits, p, sizeof bits);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    // Not finite: all exponent bits set. Written without branches, as
    // std::clamp would pick, so that it vectorises.
    const float clamped =
        value < -kLargestFloat ? -kLargestFloat : (kLargestFloat < value ? kLargestFloat : value);
    // All exponent bits set means infinity or NaN. The mask selects 0 for those whatever the clamp
    // gave; for example, bits 0x7FC00000 read as 0.
    return (bits & 0x7f800000u) == 0x7f800000u ? 0.0f : clamped;
  }
}

template <SampleFormat F, int Channels>
[[gnu::always_inline]] inline void FixedLoop(const unsigned char* p, std::size_t frames,
                                             float* out) {
  // The bytes from one frame's sample of the channel to the next frame's. For S24 with 6 channels
  // that is 3 * 6 = 18. The caller has already moved p to the channel's first byte.
  constexpr std::size_t kStride = static_cast<std::size_t>(kFormats[static_cast<int>(F)].bytes) *
                                  static_cast<std::size_t>(Channels);
  for (std::size_t i = 0; i < frames; ++i) out[i] = FromWord<F>(p + i * kStride);
}

// Every channel in one pass over the frames.
template <SampleFormat F, int Channels>
[[gnu::always_inline]] inline void FramesLoop(const unsigned char* p, std::size_t frames,
                                              float* const* outs) {
  constexpr auto kWidth = static_cast<std::size_t>(kFormats[static_cast<int>(F)].bytes);
  // Walks the bytes once, frame by frame, writing sample i of channel c to outs[c][i].
  float* out[Channels];
  for (int c = 0; c < Channels; ++c) out[c] = outs[c];
  for (std::size_t i = 0; i < frames; ++i, p += kWidth * Channels) {
    for (int c = 0; c < Channels; ++c) {
      out[c][i] = FromWord<F>(p + kWidth * static_cast<std::size_t>(c));
    }
  }
}

// An out-of-line instance of the always-inline loop, so that the tables below have a function to
// point at.
template <SampleFormat F, int Channels>
void Frames(const unsigned char* p, std::size_t frames, float* const* outs) {
  FramesLoop<F, Channels>(p, frames, outs);
}

#if defined(__x86_64__)
// Eight channels of 16- or 32-bit words or floats, the commonest wide
// layout: eight frames at a time taken apart in registers, a channel a row.
template <SampleFormat F>
__attribute__((target("avx2"))) void EightChannelsAvx2(const unsigned char* p, std::size_t frames,
                                                       float* const* outs) {
  constexpr auto kWidth = static_cast<std::size_t>(kFormats[static_cast<int>(F)].bytes);
  constexpr std::size_t kFrame = 8 * kWidth;
  std::size_t i = 0;
  // Eight frames per pass. The frames - i left over, fewer than eight, go through FramesLoop
  // below; for example, 13 frames take one pass here and 5 frames there.
  for (; i + 8 <= frames; i += 8, p += 8 * kFrame) {
    __m256 rows[8];
    for (std::size_t f = 0; f < 8; ++f) {
      if constexpr (F == SampleFormat::S16) {
        // An 8-channel S16 frame is 16 bytes. It is sign-extended to eight int32 and held in a
        // float register by bit cast, so that the transpose moves it unchanged. It is converted to
        // float only afterwards. S32 and F32 frames are 32 bytes and are loaded whole.
        const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + f * kFrame));
        rows[f] = _mm256_castsi256_ps(_mm256_cvtepi16_epi32(words));
      } else {
        rows[f] = _mm256_loadu_ps(reinterpret_cast<const float*>(p + f * kFrame));
      }
    }
    // After this, row c is taken as channel c's samples from the eight frames, and is stored at
    // outs[c] + i.
    Transpose8(rows);
    for (std::size_t c = 0; c < 8; ++c) {
      __m256 v;
      if constexpr (F == SampleFormat::S16) {
        v = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_castps_si256(rows[c])),
                          _mm256_set1_ps(1.0f / 32768.0f));
      } else if constexpr (F == SampleFormat::S32) {
        v = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_castps_si256(rows[c])),
                          _mm256_set1_ps(1.0f / 2147483648.0f));
      } else {
        // As FromWord: not finite reads as 0, else clamped to 8 either way.
        const __m256i exponent = _mm256_set1_epi32(0x7f800000);
        // All ones in each lane whose exponent is not all ones. The AND below zeroes the other
        // lanes, as FromWord's select does.
        const __m256i finite = _mm256_xor_si256(
            _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_castps_si256(rows[c]), exponent), exponent),
            _mm256_set1_epi32(-1));
        // The AVX2 counterpart of FromWord's clamp to plus or minus kLargestFloat.
        const __m256 clamped = _mm256_min_ps(_mm256_max_ps(rows[c], _mm256_set1_ps(-kLargestFloat)),
                                             _mm256_set1_ps(kLargestFloat));
        v = _mm256_and_ps(clamped, _mm256_castsi256_ps(finite));
      }
      _mm256_storeu_ps(outs[c] + i, v);
    }
  }
  float* rest[8];
  for (std::size_t c = 0; c < 8; ++c) rest[c] = outs[c] + i;
  FramesLoop<F, 8>(p, frames - i, rest);
}

template <SampleFormat F, int Channels>
__attribute__((target("avx2"))) void FramesAvx2(const unsigned char* p, std::size_t frames,
                                                float* const* outs) {
  // An S24 frame is 24 bytes, so its samples do not fill 32-bit lanes to load. S24, and every
  // channel count but 8, take the scalar loop.
  if constexpr (Channels == 8 && F != SampleFormat::S24) {
    EightChannelsAvx2<F>(p, frames, outs);
  } else {
    FramesLoop<F, Channels>(p, frames, outs);
  }
}
#else
template <SampleFormat F, int Channels>
void FramesAvx2(const unsigned char* p, std::size_t frames, float* const* outs) {
  FramesLoop<F, Channels>(p, frames, outs);
}
#endif

template <SampleFormat F, int Channels>
void Fixed(const unsigned char* p, std::size_t frames, float* out) {
  FixedLoop<F, Channels>(p, frames, out);
}

#if defined(__x86_64__)
template <SampleFormat F, int Channels>
__attribute__((target("avx2"))) void FixedAvx2(const unsigned char* p, std::size_t frames,
                                               float* out) {
  // The same loop compiled for AVX2, so the compiler may vectorise it with those instructions. The
  // tables call it only when CpuHasAvx2 holds.
  FixedLoop<F, Channels>(p, frames, out);
}
#else
// No AVX2 to pick: the portable loops stand in.
template <SampleFormat F, int Channels>
void FixedAvx2(const unsigned char* p, std::size_t frames, float* out) {
  FixedLoop<F, Channels>(p, frames, out);
}
#endif

using Kernel = void (*)(const unsigned char*, std::size_t, float*);
using Kernels = std::array<Kernel, kMostFixedChannels>;

template <SampleFormat F, std::size_t... C>
constexpr Kernels PortableOf(std::index_sequence<C...>) {
  return {&Fixed<F, static_cast<int>(C) + 1>...};
}
template <SampleFormat F, std::size_t... C>
constexpr Kernels Avx2Of(std::index_sequence<C...>) {
  return {&FixedAvx2<F, static_cast<int>(C) + 1>...};
}

using FramesKernel = void (*)(const unsigned char*, std::size_t, float* const*);
using FramesKernels = std::array<FramesKernel, kMostFixedChannels>;

template <SampleFormat F, std::size_t... C>
constexpr FramesKernels FramesOf(std::index_sequence<C...>) {
  return {&Frames<F, static_cast<int>(C) + 1>...};
}
template <SampleFormat F, std::size_t... C>
constexpr FramesKernels FramesAvx2Of(std::index_sequence<C...>) {
  return {&FramesAvx2<F, static_cast<int>(C) + 1>...};
}

using Channels = std::make_index_sequence<kMostFixedChannels>;
// Indexed [format][channels - 1]: for example, F32 with 2 channels picks kFixed[3][1], which is
// Fixed<F32, 2>.
constexpr std::array<Kernels, 4> kFixed = {
    PortableOf<SampleFormat::S16>(Channels{}), PortableOf<SampleFormat::S24>(Channels{}),
    PortableOf<SampleFormat::S32>(Channels{}), PortableOf<SampleFormat::F32>(Channels{})};
constexpr std::array<Kernels, 4> kFixedAvx2 = {
    Avx2Of<SampleFormat::S16>(Channels{}), Avx2Of<SampleFormat::S24>(Channels{}),
    Avx2Of<SampleFormat::S32>(Channels{}), Avx2Of<SampleFormat::F32>(Channels{})};
constexpr std::array<FramesKernels, 4> kFrames = {
    FramesOf<SampleFormat::S16>(Channels{}), FramesOf<SampleFormat::S24>(Channels{}),
    FramesOf<SampleFormat::S32>(Channels{}), FramesOf<SampleFormat::F32>(Channels{})};
constexpr std::array<FramesKernels, 4> kFramesAvx2 = {
    FramesAvx2Of<SampleFormat::S16>(Channels{}), FramesAvx2Of<SampleFormat::S24>(Channels{}),
    FramesAvx2Of<SampleFormat::S32>(Channels{}), FramesAvx2Of<SampleFormat::F32>(Channels{})};

}  // namespace

// An exact, case-sensitive match on a name in kFormats; any other name gives nullopt.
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

void DecodeChannelBytewise(const unsigned char* bytes, std::size_t frames, int channels,
                           int channel, SampleFormat format, float* out) {
  const auto width = static_cast<std::size_t>(BytesPerSample(format));
  const std::size_t stride = width * static_cast<std::size_t>(channels);
  // Starts at the channel's first sample and steps a whole frame each time.
  const unsigned char* p = bytes + width * static_cast<std::size_t>(channel);
  for (std::size_t i = 0; i < frames; ++i, p += stride) out[i] = Decode(p, format);
}

void DecodeChannel(const unsigned char* bytes, std::size_t frames, int channels, int channel,
                   SampleFormat format, float* out) {
  const auto width = static_cast<std::size_t>(BytesPerSample(format));
  const unsigned char* p = bytes + width * static_cast<std::size_t>(channel);
  // Both tests are needed. The fast kernels read words in native order, and the tables hold only 1
  // to 8 channels; anything else decodes bytewise.
  if (std::endian::native == std::endian::little && channels <= kMostFixedChannels) {
    const auto f = static_cast<std::size_t>(format);
    const auto c = static_cast<std::size_t>(channels - 1);
    (CpuHasAvx2() ? kFixedAvx2[f][c] : kFixed[f][c])(p, frames, out);
    return;
  }
  DecodeChannelBytewise(bytes, frames, channels, channel, format, out);
}

void DecodeFrames(const unsigned char* bytes, std::size_t frames, int channels, SampleFormat format,
                  float* const* outs) {
  if (std::endian::native == std::endian::little && channels <= kMostFixedChannels) {
    const auto f = static_cast<std::size_t>(format);
    const auto c = static_cast<std::size_t>(channels - 1);
    (CpuHasAvx2() ? kFramesAvx2[f][c] : kFrames[f][c])(bytes, frames, outs);
    return;
  }
  // Reached on a big-endian machine or beyond 8 channels. Each channel then takes its own pass
  // over the bytes through DecodeChannel.
  for (int c = 0; c < channels; ++c) {
    DecodeChannel(bytes, frames, channels, c, format, outs[c]);
  }
}

}  // namespace tonalign::watch
