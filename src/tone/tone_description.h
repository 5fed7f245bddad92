// A tone and its faults, described by value, and the checks that make its
// synthesis safe: once CheckTone passes, writing it cannot overflow or meet
// a value it cannot compute.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/audio_writer.h"

namespace tonegen {

// The longest file written, in samples: far beyond any disk, and small
// enough that a position plus a length never overflows.
inline constexpr std::int64_t kMaxSamples = std::int64_t{1} << 62;

// Levels and gains above this many dB are refused: the factors they give,
// multiplied and added together, stay finite.
inline constexpr double kMaxDb = 1000.0;

enum class SpanKind { Dropout, Drop, Repeat, Invert, Burst };

// What a tone is written as: headerless 16-bit PCM, or an audio file
// through libsndfile, at one of its depths.
using tonalign::audio::Container;
using tonalign::audio::ContainerName;
using tonalign::audio::Depth;
using tonalign::audio::kMaxChannels;

// A fault over a span of the written file.
struct Span {
  SpanKind kind;
  const char* option;
  std::int64_t position;
  std::int64_t length;
  double level = 0.0;  // dBFS, for a burst
};

struct Glitch {
  std::int64_t position;
  bool hasValue;
  long long value;
};

// The tone to write, every field a plain value: what tonegen's options,
// Python's tone() and a C++ harness describe alike.
struct Options {
  std::int64_t samples = 48000;
  double period = 48.0;
  double rate = 48000.0;
  double amplitudeDbfs = -6.0;
  double phaseDegrees = 0.0;
  double gainDb = 0.0;
  bool noise = false;
  double noiseDbfs = 0.0;
  std::uint64_t seed = 1;
  std::int64_t lead = 0;
  std::vector<Glitch> glitches;
  bool literal = false;
  std::vector<long long> values;
  bool oddByte = false;
  std::string output = "-";  // "-" is standard output
  std::vector<Span> spans;   // sorted by position, inside the file, apart
  bool gainStep = false;
  std::int64_t gainStepPosition = 0;
  double gainStepDb = 0.0;
  double dcDbfs = 0.0;
  bool dc = false;
  double driftPpm = 0.0;
  std::int64_t length = 0;  // of the written file, in samples (frames)
  Container container = Container::Raw;
  Depth depth = Depth::Pcm16;
  int channels = 1;
  int faultChannel = 0;  // 1-based; 0: the faults go to every channel
  std::string fitFrom;   // --fit: the recording whose ideal tone is written
  std::int64_t fitSkip = 0;
  int fitChannel = 1;
};

// A description that cannot be written, or a recording that cannot be fitted:
// the message names the option at fault as tonegen spells it.
class ToneError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Checks every value of o and what they give together, and sets o.length;
// sorts o.spans. Throws ToneError with the reason.
void CheckTone(Options& o);

// Sets o.period from a frequency in Hz at o.rate; throws ToneError below
// 0 Hz or at or above the Nyquist frequency.
void SetFrequency(Options& o, double hz);

// Checks that o.container can hold o's samples: depth, channels, rate and
// size. Throws ToneError with the reason.
void CheckContainer(const Options& o);

}  // namespace tonegen
