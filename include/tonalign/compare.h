/// @file
/// A recording compared with its reference: tonalign's own verdict (the
/// same compiled run as the program), and the report's findings about it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include <tonalign/criteria.h>

namespace tonalign {

/// A value the library cannot work with (criteria, options, samples): the
/// message says which and why.
class TONALIGN_EXPORT InvalidArgument : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

/// How a comparison came out.
enum class Verdict {
  Pass,  ///< tonalign passes the recording (and it holds any tone bounds given)
  Fail,  ///< a difference, a recording cut short, a tone out of bounds
  Error  ///< no verdict: a file missing or that cannot be opened, a channel not there
};

/// "pass", "fail" or "error".
TONALIGN_EXPORT const char* VerdictName(Verdict verdict);

/// The companions' exit status for a verdict: 0, 1 or 2.
TONALIGN_EXPORT int ExitStatus(Verdict verdict);

/// Interleaved samples in memory, frames × channels, read in place: 16-bit,
/// 32-bit integers (full scale, or 24-bit values with `Int32Bits = 24`) or
/// floats (full scale ±1.0).
struct Samples {
  /// The samples, frames × Channels.
  std::variant<std::span<const std::int16_t>, std::span<const std::int32_t>, std::span<const float>>
      Data;
  /// Channels interleaved in Data; its size must be a multiple of them.
  int Channels = 1;
  /// The significant bits of 32-bit integer samples: 32 or 24.
  int Int32Bits = 32;

  /// 16-bit samples.
  Samples(std::span<const std::int16_t> data, int channels = 1) : Data(data), Channels(channels) {}
  /// 32-bit integer samples of `bits` significant bits (32 or 24).
  Samples(std::span<const std::int32_t> data, int channels = 1, int bits = 32)
      : Data(data), Channels(channels), Int32Bits(bits) {}
  /// Float samples, full scale ±1.0.
  Samples(std::span<const float> data, int channels = 1) : Data(data), Channels(channels) {}
  /// 16-bit samples of a vector, which must outlive the Samples.
  Samples(const std::vector<std::int16_t>& data, int channels = 1)
      : Samples(std::span<const std::int16_t>(data), channels) {}
  /// 32-bit samples of a vector, which must outlive the Samples.
  Samples(const std::vector<std::int32_t>& data, int channels = 1, int bits = 32)
      : Samples(std::span<const std::int32_t>(data), channels, bits) {}
  /// Float samples of a vector, which must outlive the Samples.
  Samples(const std::vector<float>& data, int channels = 1)
      : Samples(std::span<const float>(data), channels) {}
};

/// What a comparison may do besides its criteria; every field has the
/// programs' default.
struct CompareOptions {
  /// The channel compared, 1-based, of both; 0: every channel of the recording.
  int Channel = 0;
  /// The reference's channel where it differs; 0: as Channel.
  int ReferenceChannel = 0;
  /// Hz, for positions in time where the files do not say; 0: none.
  double RateHz = 0.0;
  /// Samples of the reference left out at its start.
  std::int64_t ReferenceStart = 0;
  /// Samples of the recording left out at its end.
  std::int64_t InputTrimEnd = 0;
  /// Criteria of single channels in place of the ones given.
  std::vector<ChannelCriteria> PerChannel;
  /// The most the recording's frequency may be off the reference's, in ppm.
  std::optional<double> MaxOffsetPpm;
  /// The most the recording's level may be off the stated gain, in dB.
  std::optional<double> MaxLevelDb;
  /// The recording's tone must not be the reference's inverted.
  bool SamePolarity = false;
  /// The least SNR, in dB, of any period of the recording's tone over the
  /// compared span.
  std::optional<double> MinSnrDb;
  /// The most THD+N, in dB, of any period of the recording's tone over the
  /// compared span.
  std::optional<double> MaxThdnDb;
  /// Compare the recording with its own fitted sine, not the reference's samples.
  bool FittedReference = false;
  /// Events described in detail, at most.
  std::int64_t DetailedEvents = 20;
  /// CompareFiles: the most samples (2 bytes each) read from a pipe, a FIFO
  /// or a device, which are kept in a temporary file for rereading; beyond
  /// it the comparison stops with Verdict::Error, rather than fill the disk
  /// with an input that never ends (/dev/zero). 0: no limit. The default is
  /// over 12 hours at 48 kHz.
  std::int64_t MostStreamSamples = std::int64_t{1} << 31;
};

/// A run of differing pairs, and its likely cause.
struct Event {
  /// The sample number (1-based, as tonalign prints them) of its first differing pair.
  std::int64_t First = 0;
  /// The sample number of its last differing pair.
  std::int64_t Last = 0;
  /// Differing pairs in it.
  std::int64_t Differing = 0;
  /// The largest difference, in 16-bit sample units.
  double LargestDifference = 0.0;
  /// "dropout", "clipping", "inversion", "slip", "gain_step", "impulse" or "noise".
  std::string Cause;
  /// A slip's samples lost (> 0) or repeated (< 0).
  std::optional<std::int64_t> SlipSamples;
  /// A gain step's change.
  std::optional<double> GainStepDb;
};

/// A sine fitted to a file's samples.
struct Sine {
  /// Its frequency, in cycles a sample (times the rate: Hz).
  double CyclesPerSample = 0.0;
  /// Its peak, in 16-bit sample units.
  double Amplitude = 0.0;
  /// Its offset, in 16-bit sample units.
  double Dc = 0.0;
  /// The tone against what is left besides its harmonics, in dB.
  double SnrDb = 0.0;
  /// Harmonics and noise against the tone, in dB.
  double ThdNDb = 0.0;
};

/// Criteria that pass the recording where it has no faults, from the fitted
/// sines, checked by a second run.
struct Advice {
  /// The criteria advised.
  Criteria Suggested;
  /// Samples to leave out of the reference's start (CompareOptions::ReferenceStart).
  std::int64_t ReferenceTrim = 0;
  /// Samples to leave out of the recording's end (CompareOptions::InputTrimEnd).
  std::int64_t InputTrimEnd = 0;
  /// Passing would need a tolerance that hides faults.
  bool HidesFaults = false;
  /// Compare against the recording's own fitted sine instead.
  bool FittedReference = false;
  /// A run over the files with these criteria passed.
  bool Checked = false;
};

/// One channel of the recording compared.
struct ChannelResult {
  /// The recording's channel, 1-based.
  int Channel = 1;
  /// The reference's channel it was compared with.
  int ReferenceChannel = 1;
  /// This channel's verdict.
  Verdict Outcome = Verdict::Error;
  /// The ending in words: "passed: 4700 samples compared", the cause and its position.
  std::string Reason;
  /// Positions of tonalign's first error lines, 100 at most.
  std::vector<std::int64_t> ErrorPositions;
  /// The error lines tonalign prints.
  std::int64_t ErrorLines = 0;
  /// Pairs compared, to the end of the recording.
  std::int64_t ComparedPairs = 0;
  /// Pairs that differ beyond the threshold.
  std::int64_t DifferingPairs = 0;
  /// Every event counted; the first described in Events.
  std::int64_t EventCount = 0;
  /// The first events (CompareOptions::DetailedEvents).
  std::vector<Event> Events;
  /// The sine fitted to the reference.
  std::optional<Sine> ReferenceSine;
  /// The sine fitted to the recording.
  std::optional<Sine> RecordingSine;
  /// The recording's gain against the reference, by least squares.
  std::optional<double> MeasuredGainDb;
  /// The recording's frequency against the reference's.
  std::optional<double> FrequencyOffsetPpm;
  /// The recording's delay against the reference, in samples.
  std::optional<double> DelaySamples;
  /// Criteria that would pass the recording, where it has no faults.
  std::optional<Advice> Advised;
  /// Why nothing is advised, where nothing is.
  std::optional<std::string> NoAdvice;
  /// The report's summary, as tonalign-report prints it.
  std::string Summary;
};

/// A whole comparison: Pass only when every channel passes.
struct Result {
  /// An error before a failure before a pass, over the channels.
  Verdict Outcome = Verdict::Error;
  /// The first failing channel's reason, the error, or the passing one's.
  std::string Reason;
  /// Each channel compared; none after an error that allowed no comparison.
  std::vector<ChannelResult> Channels;
  /// True for Verdict::Pass.
  bool Passed() const { return Outcome == Verdict::Pass; }
};

/// Compares two files: headerless 16-bit PCM, or audio files where the
/// library was built with libsndfile. A file missing or that cannot be
/// opened gives Verdict::Error with the reason; one whose reads fail once
/// open (a directory, an I/O error) fails, as tonalign fails it. Throws
/// InvalidArgument for criteria or options CheckCriteria or the option
/// ranges refuse.
TONALIGN_EXPORT Result CompareFiles(const std::string& reference, const std::string& recording,
                                    const Criteria& criteria, const CompareOptions& options = {});

/// The same over samples in memory. Throws InvalidArgument as CompareFiles,
/// and for samples that do not fill whole frames.
TONALIGN_EXPORT Result CompareSamples(const Samples& reference, const Samples& recording,
                                      const Criteria& criteria, const CompareOptions& options = {});

}  // namespace tonalign
