// Wide samples as a stream holds them: packed as the file has them where
// that is cheap to read (16- and 24-bit little-endian integers, floats in
// the machine's byte order), or as doubles already in units of 16-bit full
// scale. Each packed value converts to a double exactly: its raw value (as
// loaded into a float, also exact) times a power of two.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tonalign {

enum class WideKind : std::uint8_t { Int16, Int24, Float, Double };

inline constexpr std::size_t WidthOf(WideKind kind) {
  switch (kind) {
    case WideKind::Int16:
      return 2;
    case WideKind::Int24:
      return 3;
    case WideKind::Float:
      return 4;
    case WideKind::Double:
      break;
  }
  return 8;
}

// The raw value of a packed sample, as the vector paths load it into a
// float: a 24-bit sample left-justified in 32 bits (its low byte zero, so
// that its sign comes with the top byte), a float as it stands.
inline std::int32_t Int24Bits(const unsigned char* p) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) << 8 |
                                   static_cast<std::uint32_t>(p[1]) << 16 |
                                   static_cast<std::uint32_t>(p[2]) << 24);
}

// What a raw value is multiplied by for 16-bit units: 1, 1/65536 for a
// left-justified 24-bit sample (a step of 1/256), 32768 for a float.
inline constexpr double RawScaleOf(WideKind kind) {
  switch (kind) {
    case WideKind::Int24:
      return 1.0 / 65536.0;
    case WideKind::Float:
      return 32768.0;
    case WideKind::Int16:
    case WideKind::Double:
      break;
  }
  return 1.0;
}

// Sample i of packed data of this kind, in 16-bit units.
inline double DecodeWide(WideKind kind, const unsigned char* data, std::size_t i) {
  switch (kind) {
    case WideKind::Int16: {
      const unsigned char* p = data + 2 * i;
      return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (p[1] << 8)));
    }
    case WideKind::Int24:
      return Int24Bits(data + 3 * i) * RawScaleOf(WideKind::Int24);
    case WideKind::Float: {
      float v;
      std::memcpy(&v, data + 4 * i, sizeof v);
      return static_cast<double>(v) * RawScaleOf(WideKind::Float);
    }
    case WideKind::Double:
      break;
  }
  double v;
  std::memcpy(&v, data + 8 * i, sizeof v);
  return v;
}

// A run of packed samples: the block paths' view of a wide stream's buffer.
struct PackedRun {
  const unsigned char* data = nullptr;
  WideKind kind = WideKind::Double;

  double At(std::size_t i) const { return DecodeWide(kind, data, i); }
  PackedRun From(std::size_t i) const { return {data + WidthOf(kind) * i, kind}; }
};

}  // namespace tonalign
