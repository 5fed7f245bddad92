#include "tone/tone_file.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "audio/audio_writer.h"
#include "tone/tone.h"

namespace tonegen {
namespace {

// Samples gathered into blocks, so that a large file takes one write call a
// block rather than a stdio call a byte. The blocks go to the descriptor
// whole: stdio would fill its own buffer's free room first and write each
// block as two pieces (4 KiB and 60 KiB), and the page cache, which keeps a
// file in pieces as it was written, would then hand the file out to its
// readers a fifth slower.
class BlockWriter {
 public:
  explicit BlockWriter(std::FILE* file) : file_(file) {}
  // Samples in little-endian byte order; count at most half a block.
  bool Put(const std::int16_t* samples, std::size_t count) {
    if (used_ + 2 * count > block_.size() && !Flush()) return false;
    unsigned char* bytes = block_.data() + used_;
    for (std::size_t i = 0; i < count; ++i) {
      const auto bits = static_cast<std::uint16_t>(samples[i]);
      bytes[2 * i] = static_cast<unsigned char>(bits & 0xFF);
      bytes[2 * i + 1] = static_cast<unsigned char>(bits >> 8);
    }
    used_ += 2 * count;
    return true;
  }
  bool PutByte(unsigned char byte) {
    if (used_ == block_.size() && !Flush()) return false;
    block_[used_++] = byte;
    return true;
  }
  bool Flush() {
    const std::size_t count = used_;
    used_ = 0;
    // What the stream holds goes first, then the block.
    return std::fflush(file_) == 0 &&
           tonalign::audio::WriteFully(fileno(file_), reinterpret_cast<const char*>(block_.data()),
                                       count);
  }

 private:
  std::FILE* file_;
  std::array<unsigned char, 64 * 1024> block_{};  // an even size: a sample never straddles two
  std::size_t used_ = 0;
};

// Every sample of the file, then the odd byte; false as soon as a write
// fails, with errno set.
bool WriteHeaderless(const Options& o, std::FILE* file) {
  BlockWriter out(file);
  Tone tone(o);
  std::array<std::int16_t, 4096> samples;
  for (std::int64_t done = 0; done < o.length;) {
    const std::int64_t count = std::min<std::int64_t>(samples.size(), o.length - done);
    FillFrames<Pcm16>(o, tone, samples.data(), count);
    if (!out.Put(samples.data(), static_cast<std::size_t>(count))) return false;
    done += count;
  }
  if (o.oddByte && !out.PutByte(0)) return false;
  return out.Flush();
}

// The tone's frames at the depth the writer asks for.
class ToneFrames final : public tonalign::audio::FrameSource {
 public:
  explicit ToneFrames(const Options& o) : o_(o), tone_(o) {}
  void Fill(std::int16_t* out, std::int64_t frames) override {
    FillFrames<Pcm16>(o_, tone_, out, frames);
  }
  void Fill(std::int32_t* out, std::int64_t frames) override {
    if (o_.depth == Depth::Pcm24) return FillFrames<Pcm24>(o_, tone_, out, frames);
    FillFrames<Pcm32>(o_, tone_, out, frames);
  }
  void Fill(float* out, std::int64_t frames) override {
    FillFrames<Float32>(o_, tone_, out, frames);
  }

 private:
  const Options& o_;
  Tone tone_;
};

}  // namespace

bool WriteTone(const Options& o, std::FILE* file, std::string& error) {
  if (o.container == Container::Raw) {
    if (WriteHeaderless(o, file)) return true;
    error = std::strerror(errno != 0 ? errno : EIO);
    return false;
  }
  ToneFrames frames(o);
  return tonalign::audio::WriteAudio(file, {o.container, o.depth, o.channels, o.rate}, o.length,
                                     frames, error);
}

}  // namespace tonegen
