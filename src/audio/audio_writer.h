// Audio files written through libsndfile: WAV, FLAC, AIFF and CAF at every
// depth, from frames a caller supplies block by block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace tonalign::audio {

// What a file holds: headerless 16-bit PCM, or an audio file.
enum class Container { Raw, Wav, Flac, Aiff, Caf };

// The samples of an audio file.
enum class Depth { Pcm16, Pcm24, Pcm32, Float };

// The most channels libsndfile writes.
inline constexpr int kMaxChannels = 1024;

struct WriteFormat {
  Container container = Container::Wav;
  Depth depth = Depth::Pcm16;
  int channels = 1;
  double rate = 48000.0;  // a whole number of Hz in int's range, checked by the caller
};

// "WAV", "FLAC", ... for messages.
const char* ContainerName(Container container);

// The frames of a file, interleaved, at the depth asked for: 16-bit values,
// 24-bit ones left-justified in 32 bits, 32-bit ones, or floats in full
// scale 1.0. Each call gives the next frames.
class FrameSource {
 public:
  virtual void Fill(std::int16_t* out, std::int64_t frames) = 0;
  virtual void Fill(std::int32_t* out, std::int64_t frames) = 0;
  virtual void Fill(float* out, std::int64_t frames) = 0;

 protected:
  ~FrameSource() = default;
};

// False in a build without libsndfile, which reads and writes headerless
// PCM only.
bool AudioFilesSupported();

// Empty if libsndfile can write this format; otherwise why not, as one line.
std::string WriteFormatProblem(const WriteFormat& format);

// Writes frames frames from source into stream, which must be a file that
// can be rewound (the header is completed last). False, with error set to
// the reason, if any write fails, the last ones at closing included.
bool WriteAudio(std::FILE* stream, const WriteFormat& format, std::int64_t frames,
                FrameSource& source, std::string& error);

// Writes all of size bytes to fd, through short writes; false with errno set.
bool WriteFully(int fd, const char* from, std::size_t size);

}  // namespace tonalign::audio
