// The report's words: the verdict, each event's cause, the warnings and the
// suggested command, shared by every output format.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/analysis.h"

namespace tonalign::report {

// The margin added to the lowest passing Tolerance in the suggested command.
inline constexpr double kMarginDb = 3.0;

// The tone held to its bounds, in words: "the tone is +3009.0 ppm off the
// reference's (at most 100 ppm: fails); ...".
std::string ToneCheckText(const ToneCheck& c);

// The ending in words: the cause, with its position; or where tonalign
// passes a tone outside the bounds given, the bound it fails.
std::string VerdictLine(const Report& r);

// The ending's name in JSON.
const char* EndingName(RunEnding ending);

// "slip: 5 samples lost", "gain step: +0.50 dB", "dropout".
std::string EventCause(const Event& e);

std::vector<std::string> Warnings(const Report& r);

// The tonalign command line that would pass, with the margin, quoted so a
// shell gives back each path byte for byte. Only with a passing tolerance.
std::string SuggestedCommand(const Report& r);

// The advised command as argv, over the original paths, the trims as its
// options: tonalign-report, or tonalign itself for headerless files that
// need no trim.
std::vector<std::string> AdvisedCommand(const Report& r, const Advice& a);

// Ready shell lines: the advised command, which changes no file.
std::vector<std::string> AdviceShellLines(const Report& r, const Advice& a);

// The lines that write the recording's fitted sine and compare it against
// that: for a recording whose clock drifts.
std::vector<std::string> FitShellLines(const Report& r, const Advice& a);

// Why no criteria pass a recording that has faults, in words that agree
// with the count: events the advice's run still sees, or a fault only the
// criteria given show (a difference beyond the noise, a change of level).
std::string HiddenFaultsText(const Advice& a);

// The fitted sine's signal-to-noise ratio (harmonics left out) and its
// THD+N (harmonics and noise against the tone), in dB.
double SnrDb(const SineModel& m);
double ThdNDb(const SineModel& m);

// The rate positions are shown with: --rate, or the files' own.
double RateOf(const Report& r, double givenRate);

// Which channel of the reference the recording's channel was compared with,
// where not the one of its own number (--channel-map, --ref-channel).
std::optional<std::string> ChannelMappingText(const Report& r);

// "WAV (Microsoft), Signed 24 bit PCM, 2 channels, 48000 Hz, channel 1", or
// "headerless 16-bit PCM".
std::string FileDescription(const FileFacts& facts);

// printf-style formatting of one number.
std::string Format(const char* format, double value);

// A number to this many decimals, never "-0.00": a value that rounds to
// zero reads the same in every output.
std::string Decimals(double value, int decimals);

// A time from the first sample: "12.500 ms" below a minute, "1:02:03.004"
// (h:mm:ss.mmm) from one on.
std::string TimeText(double seconds);
// Always h:mm:ss.mmm, as the watch prints its times.
std::string ClockText(double seconds);

// A position, with its time when the rate (Hz) is known.
std::string Position(std::int64_t sampleNo, double rate);

}  // namespace tonalign::report
