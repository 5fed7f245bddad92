/// @file
/// Test tones written in memory, with the faults a chain may add: what
/// tonegen writes, sample for sample.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

#include <tonalign/criteria.h>

namespace tonalign {

/// A tone description that cannot be written; the message names the field.
class TONALIGN_EXPORT ToneError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

/// A fault written into the tone.
struct Fault {
  /// What the fault does.
  enum class Kind {
    Glitch,    ///< one sample set to Value (or to the negated full scale)
    Dropout,   ///< Length samples set to 0
    Drop,      ///< Length samples left out
    Repeat,    ///< Length samples written twice
    Invert,    ///< Length samples negated
    Burst,     ///< Length samples of noise at Db dBFS
    GainStep,  ///< from Position on, Db dB louder
  };
  /// The fault's kind.
  Kind What = Kind::Glitch;
  /// Its first sample, 0-based, of the written tone.
  std::int64_t Position = 0;
  /// Its samples, for a span's kinds.
  std::int64_t Length = 1;
  /// A burst's level (dBFS) or a gain step's change (dB).
  double Db = 0.0;
  /// A glitch's sample value; nothing: the negated full scale.
  std::optional<std::int64_t> Value;
};

/// A sine tone; every field has tonegen's default.
struct ToneSpec {
  /// Samples of the tone, the lead not counted.
  std::int64_t Samples = 48000;
  /// Below half the rate.
  double FrequencyHz = 1000.0;
  /// Samples a second.
  double RateHz = 48000.0;
  /// Peak level.
  double LevelDbfs = -6.0;
  /// Phase at the tone's first sample.
  double PhaseDegrees = 0.0;
  /// Silence before the tone, in samples.
  std::int64_t Lead = 0;
  /// Noise added throughout, in dBFS; none without.
  std::optional<double> NoiseDbfs;
  /// The noise's and bursts' seed: the same seed, the same samples.
  std::uint64_t Seed = 1;
  /// The tone's clock against the rate, in ppm.
  double DriftPpm = 0.0;
  /// The faults, anywhere in the tone, apart from each other.
  std::vector<Fault> Faults;
};

/// The tone as 16-bit samples. Throws ToneError for a description that
/// cannot be written.
TONALIGN_EXPORT std::vector<std::int16_t> Tone16(const ToneSpec& spec);

/// The tone as float samples (full scale ±1.0). Throws ToneError.
TONALIGN_EXPORT std::vector<float> ToneFloat(const ToneSpec& spec);

}  // namespace tonalign
