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

ExpectedTone ToneOfLevel(double rate, double hz, double dbfs);

// The tone of a reference recording's channel (0-based), fitted over all of
// it; rate is the recording's own when its header gives one. Nothing, with
// error set to one line, when it cannot be read or holds no steady tone.
std::optional<ExpectedTone> ToneOfReference(const std::string& path, int channel, double rate,
                                            std::string& error);

}  // namespace tonalign::watch
