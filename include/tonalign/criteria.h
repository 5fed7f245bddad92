/// @file
/// The criteria that decide a comparison's verdict, and their check: the
/// one every front end (tonalign's arguments, the report's command line and
/// manifest rows, Python, a C++ harness) runs before a comparison.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

/// Marks what libtonalign exports: the public interface alone.
#define TONALIGN_EXPORT __attribute__((visibility("default")))

namespace tonalign {

/// What decides a verdict, as tonalign's four criteria arguments give it.
/// Name the fields: `Criteria{.ErrorLimit = 1, .GainDb = -6, .ToleranceDb =
/// -40, .SkipSamples = 480}`.
struct Criteria {
  /// The differing pair that fails the comparison: the first at 1 (or 0).
  std::int32_t ErrorLimit = 1;
  /// Gain of the recording relative to the reference, in dB.
  double GainDb = 0.0;
  /// The largest accepted difference, in dB relative to 16-bit full scale;
  /// it follows the gain.
  double ToleranceDb = 0.0;
  /// Samples of the recording skipped before its peak is searched for.
  std::int32_t SkipSamples = 0;
  /// tonalign's trace of samples and pairs (0, 1 or 2); nothing else reads it.
  std::int32_t VerboseLevel = 0;
};

/// Criteria for one channel of a recording in place of the ones given: a
/// chain can treat its channels differently (one quieter, one later).
struct ChannelCriteria {
  /// The recording's channel, 1-based.
  int Channel = 1;
  /// Its criteria.
  Criteria Given;
  /// Samples of the reference to leave out at its start for this channel,
  /// in place of the comparison's own; nothing: the comparison's.
  std::optional<std::int64_t> ReferenceStart;
};

/// Each criterion, so that a front end names it in its own words; the first
/// four in the order of tonalign's arguments.
enum class Criterion { ErrorLimit, GainDb, ToleranceDb, SkipSamples, Channel, ReferenceStart };

/// Where criteria came from. tonalign's argument texts keep tonalign's
/// reading of a negative ErrorLimit (as 0) or SkipSamples (none skipped);
/// typed criteria must not be negative.
enum class CriteriaForm { Typed, ArgumentTexts };

/// Why criteria cannot decide a verdict.
struct CriteriaFault {
  /// The criterion at fault.
  Criterion Field = Criterion::GainDb;
  /// The channel of a ChannelCriteria at fault; 0 for the criteria given.
  int Channel = 0;
  /// What is wrong, without the criterion's name: "must not be negative".
  std::string Reason;
};

/// The most channels a recording may have, and so a ChannelCriteria name.
inline constexpr int kMostChannels = 1024;

/// The check every front end runs: nothing when the criteria can decide a
/// verdict. A gain or tolerance must be a finite number of dB whose linear
/// factor, and the threshold they make (tolerance times gain times 32768),
/// are finite numbers too: an infinite gain would pass any recording, a
/// dropout included. Typed criteria must not be negative.
TONALIGN_EXPORT std::optional<CriteriaFault> CheckCriteria(const Criteria& criteria,
                                                           CriteriaForm form = CriteriaForm::Typed);

/// The same for each channel's criteria (always typed), which must name a
/// channel from 1 to kMostChannels once at most.
TONALIGN_EXPORT std::optional<CriteriaFault> CheckChannelCriteria(
    std::span<const ChannelCriteria> perChannel);

/// The fault in words, the criterion named as the C++ fields are
/// ("GainDb must be ...", "channel 3's SkipSamples must ...").
TONALIGN_EXPORT std::string Describe(const CriteriaFault& fault);

}  // namespace tonalign
