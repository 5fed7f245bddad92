// The tone a watch expects: its rate, frequency and level, given as
// figures or fitted from a reference recording.
#pragma once

#include <optional>
#include <string>

namespace tonalign::watch {

struct ExpectedTone {
  double Rate = 48000.0;
  double CyclesPerSample = 0.0;
  double Amplitude = 0.0;  // peak, in units of full scale
};

// The bounds every watch holds a tone to. Rates: 1 kHz to 1 MHz, beyond any
// audio converter at either end. A period of at most 65536 samples keeps a
// watcher's windows (8 periods) at a few MB a channel whatever the tone.
// Amplitudes: up to 16 times full scale (a float stream's headroom), and
// not below -200 dBFS, far under any converter's noise.
inline constexpr double kLowestRate = 1000.0;
inline constexpr double kHighestRate = 1e6;
inline constexpr double kLongestPeriod = 65536.0;
inline constexpr double kLargestAmplitude = 16.0;
inline constexpr double kSmallestAmplitude = 1e-10;
// The same bounds as levels, as a harness gives them.
inline constexpr double kLowestLevelDbfs = -200.0, kHighestLevelDbfs = 24.0;

// Why a tone cannot be watched, in one line; nothing when it can: a rate,
// frequency or level out of bounds, non-finite or not positive, or a
// frequency at or above half the rate.
std::optional<std::string> ToneProblem(const ExpectedTone& tone);

// The tone of a frequency and peak level; throws std::invalid_argument
// when ToneProblem finds one.
ExpectedTone ToneOfLevel(double rate, double hz, double dbfs);

// The tone of a reference recording's channel (0-based), fitted over all of
// it; rate is the recording's own when its header gives one. Nothing, with
// error set to one line, when it cannot be read or holds no steady tone.
std::optional<ExpectedTone> ToneOfReference(const std::string& path, int channel, double rate,
                                            std::string& error);

}  // namespace tonalign::watch
