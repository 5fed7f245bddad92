#include "watch/wav_header.h"

#include <cstdint>
#include <cstring>

namespace tonalign::watch {
namespace {

constexpr std::uint16_t kPcm = 1, kFloat = 3, kExtensible = 0xFFFE;

// What a writer that cannot seek back leaves in a size: all ones, 0, or a
// 32-bit size near 2 GiB (a recorder's "as long as it runs").
constexpr std::uint32_t kUnknownSize = 0xFFFFFFFF;
constexpr std::uint32_t kPlaceholdersFrom = 0x7FFF0000;

std::uint64_t Le64(const unsigned char* p) {
  return Le32(p) | static_cast<std::uint64_t>(Le32(p + 4)) << 32;
}

std::uint16_t Le16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

WavHeader Bad(const std::string& why) {
  WavHeader h;
  h.Status = HeaderStatus::Bad;
  h.Error = why;
  return h;
}

// The fmt chunk's body into f; an empty string when it is one to watch.
std::string ReadFmt(const unsigned char* p, std::uint32_t size, WavFormat& f) {
  if (size < 16) return "its format chunk is too short";
  std::uint16_t tag = Le16(p);
  const int channels = Le16(p + 2);
  const std::uint32_t rate = Le32(p + 4);
  const int bits = Le16(p + 14);
  if (tag == kExtensible) {
    if (size < 40) return "its extensible format chunk is too short";
    tag = Le16(p + 24);  // the sub-format GUID starts with the tag
  }
  if (channels < 1) return "it has no channels";
  if (rate < 1 || rate > 1000000) return "its rate " + std::to_string(rate) + " is out of range";
  f.Channels = channels;
  f.Rate = static_cast<int>(rate);
  if (tag == kPcm && bits == 16) {
    f.Format = SampleFormat::S16;
  } else if (tag == kPcm && bits == 24) {
    f.Format = SampleFormat::S24;
  } else if (tag == kPcm && bits == 32) {
    f.Format = SampleFormat::S32;
  } else if (tag == kFloat && bits == 32) {
    f.Format = SampleFormat::F32;
  } else {
    return "its samples (format " + std::to_string(tag) + ", " + std::to_string(bits) +
           " bits) are not 16-, 24- or 32-bit integers or 32-bit floats";
  }
  return "";
}

// A stated length, or none for what a writer on a pipe leaves.
std::optional<std::uint64_t> Stated32(std::uint32_t size) {
  if (size == 0 || size >= kPlaceholdersFrom) return std::nullopt;
  return size;
}

std::optional<std::uint64_t> Stated64(std::uint64_t size) {
  if (size == 0 || size == ~std::uint64_t{0}) return std::nullopt;
  return size;
}

}  // namespace

bool StartsWav(const unsigned char* magic) {
  return std::memcmp(magic, "RIFF", 4) == 0 || std::memcmp(magic, "RF64", 4) == 0 ||
         std::memcmp(magic, "BW64", 4) == 0 || std::memcmp(magic, "RIFX", 4) == 0;
}

WavHeader ParseWavHeader(std::span<const unsigned char> head, bool atEnd) {
  WavHeader h;
  if (head.size() < 12) {
    if (atEnd || (head.size() >= 4 && !StartsWav(head.data()))) h.Status = HeaderStatus::NotWav;
    return h;
  }
  if (!StartsWav(head.data()) || std::memcmp(head.data() + 8, "WAVE", 4) != 0) {
    h.Status = HeaderStatus::NotWav;
    return h;
  }
  if (std::memcmp(head.data(), "RIFX", 4) == 0) {
    return Bad("it is big-endian (RIFX); convert it to little-endian WAV or raw samples");
  }
  bool haveFmt = false;
  // RF64 and BW64 state the data's length in a ds64 chunk, before the data.
  std::optional<std::uint64_t> ds64Data;
  std::size_t at = 12;
  while (at + 8 <= head.size()) {
    const unsigned char* chunk = head.data() + at;
    const std::uint32_t size = Le32(chunk + 4);
    if (std::memcmp(chunk, "data", 4) == 0) {
      if (!haveFmt) return Bad("its data come before its format chunk");
      h.Status = HeaderStatus::Parsed;
      h.Format.DataOffset = at + 8;
      h.Format.DataBytes = size == kUnknownSize && ds64Data ? ds64Data : Stated32(size);
      return h;
    }
    // Chunks are padded to an even size.
    const std::size_t next = at + 8 + size + (size & 1);
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (next > head.size()) break;  // wait for the whole chunk
      const std::string why = ReadFmt(chunk + 8, size, h.Format);
      if (!why.empty()) return Bad(why);
      haveFmt = true;
    }
    if (std::memcmp(chunk, "ds64", 4) == 0 && size >= 16) {
      if (next > head.size()) break;
      ds64Data = Stated64(Le64(chunk + 16));
    }
    at = next;
  }
  if (at > kLargestWavHeader || head.size() > kLargestWavHeader) {
    return Bad("no data chunk in its first " + std::to_string(kLargestWavHeader) + " bytes");
  }
  if (atEnd) return Bad("it ends inside its header");
  return h;
}

}  // namespace tonalign::watch
