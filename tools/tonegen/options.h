// tonegen's command line: what to write, every value checked so that the
// writing itself cannot overflow or fail on a bad value.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tonegen {

// The longest file written, in samples: far beyond any disk, and small
// enough that a position plus a length never overflows.
inline constexpr std::int64_t kMaxSamples = std::int64_t{1} << 62;

// Levels and gains above this many dB are refused: the factors they give,
// multiplied and added together, stay finite.
inline constexpr double kMaxDb = 1000.0;

enum class SpanKind { Dropout, Drop, Repeat, Invert, Burst };

// What -o gets: headerless 16-bit PCM, or an audio file through libsndfile.
enum class Container { Raw, Wav, Flac, Aiff, Caf };

// The samples of an audio file.
enum class Depth { Pcm16, Pcm24, Pcm32, Float };

// The most channels libsndfile writes.
inline constexpr int kMaxChannels = 1024;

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

// "WAV", "FLAC", ... for messages.
const char* ContainerName(Container container);

// Prints the message as "tonegen: message" on standard error and exits
// with status 2; or, where a failure handler is set (a library user that
// must not end its process), hands the message to it, which must throw.
[[noreturn]] void Fail(const std::string& message);
void SetFailureHandler(void (*handler)(const std::string& message));

// Reads and checks the command line; on a bad one, fails. --help and
// --version print and exit.
Options ParseOptions(int argc, char** argv);

}  // namespace tonegen
