/*
 * Turns the options and the two opened files' formats into a comparison's setup. FindRate settles
 * one sample rate, PlanChannels lists 1-based (reference, recording) channel pairs, and a
 * channel's own criteria or reference start take the place of the shared ones. Each check returns
 * a message for the user when the options contradict the files, and an empty optional when they
 * fit. ChannelsMatch runs a silent walk over one pair of channels, reading wide if either file is
 * wide. UniteAdvice, run once the channel reports exist, gives each channel's advice the channel
 * choices and every channel's advice.
 */
#include "analysis/channels.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "pcm/sample_stream.h"
#include "pcm/wide_stream.h"

namespace tonalign::report {
namespace {

// A run over one channel of each file, the reference from referenceStart on.
template <typename Stream>
RunResult RunChannels(Opened& files, int refChannel, int inChannel, const RunParameters& given,
                      std::int64_t referenceStart, RunListener& listener, const RunOptions& run,
                      const std::shared_ptr<DecodeProblems>& refProblems,
                      const std::shared_ptr<DecodeProblems>& inProblems) {
  // Channels here are 0-based. The reference is advanced by referenceStart samples before the run,
  // so the recording's first sample meets the reference's sample just after them.
  Stream reference, input;
  files.reference.OpenChannel(refChannel, reference, refProblems);
  files.input.OpenChannel(inChannel, input, inProblems);
  reference.SkipSamples(referenceStart);
  return RunOpened(reference, input, given, listener, run);
}

// %g drops trailing zeros, so 44100 gives "44100 Hz" and 22050.5 gives "22050.5 Hz".
std::string RateText(double rate) {
  char text[32];
  std::snprintf(text, sizeof text, "%g Hz", rate);
  return text;
}

// The first entry for the channel wins if several name it; nullptr when none does.
const ChannelCriteria* OwnCriteria(const Options& options, int channel) {
  for (const ChannelCriteria& c : options.PerChannel) {
    if (c.Channel == channel) return &c;
  }
  return nullptr;
}

}  // namespace

// As with criteria, the first mapping for the recording channel wins.
std::optional<int> MappedTo(const Options& options, int inChannel) {
  for (const ChannelPair& p : options.ChannelMap) {
    if (p.Recording == inChannel) return p.Reference;
  }
  return std::nullopt;
}

bool AnyWide(const Opened& files) {
  return files.reference.Format().Wide || files.input.Format().Wide;
}

std::optional<std::string> FindRate(const Opened& files, const Options& options,
                                    std::optional<double>& rate) {
  const std::optional<int> refRate = files.reference.Format().Rate;
  const std::optional<int> inRate = files.input.Format().Rate;
  if (refRate && inRate && *refRate != *inRate) {
    return "the reference is at " + RateText(*refRate) + " and the recording at " +
           RateText(*inRate) + ": resample one of them to the other's rate";
  }
  // Past the check above, both headers agree when both are present. When neither has a rate and
  // --rate is not positive, `rate` is left as the caller had it.
  const std::optional<int> header = refRate ? refRate : inRate;
  if (header && options.Rate > 0 && options.Rate != *header) {
    return "--rate " + RateText(options.Rate) + " contradicts the file's header (" +
           RateText(*header) + "): leave --rate out for audio files";
  }
  if (header) {
    rate = *header;
  } else if (options.Rate > 0) {
    rate = options.Rate;
  }
  return std::nullopt;
}

std::optional<std::string> PlanChannels(const Opened& files, const Options& options,
                                        std::vector<std::pair<int, int>>& plan) {
  const int inChannels = files.input.Format().Channels;
  const int refChannels = files.reference.Format().Channels;
  // Precedence: --ref-channel, then --channel-map, then the same index. A mono reference serves
  // every channel, so a stereo recording against it plans (1,1) and (1,2), and stereo against
  // stereo plans (1,1) and (2,2).
  auto reference = [&](int inChannel) {
    if (options.ReferenceChannel > 0) return options.ReferenceChannel;
    if (const auto mapped = MappedTo(options, inChannel)) return *mapped;
    return refChannels == 1 ? 1 : inChannel;
  };
  if (options.Channel > inChannels) {
    return "--channel " + std::to_string(options.Channel) + ": the recording has " +
           std::to_string(inChannels) + " channel" + (inChannels == 1 ? "" : "s");
  }
  for (const ChannelPair& p : options.ChannelMap) {
    if (p.Recording > inChannels) {
      return "--channel-map " + std::to_string(p.Recording) + ":" + std::to_string(p.Reference) +
             ": the recording has " + std::to_string(inChannels) + " channel" +
             (inChannels == 1 ? "" : "s");
    }
  }
  if (auto missing = MissingChannel(options, inChannels)) return missing;
  // --channel at 0 or below means every channel of the recording.
  const int first = options.Channel > 0 ? options.Channel : 1;
  const int last = options.Channel > 0 ? options.Channel : inChannels;
  for (int k = first; k <= last; ++k) {
    const int j = reference(k);
    if (j > refChannels) {
      return "the reference has " + std::to_string(refChannels) + " channel" +
             (refChannels == 1 ? "" : "s") + ", none to compare with channel " + std::to_string(k) +
             " of the recording: give --channel, or --ref-channel";
    }
    // The reference's channel comes first in each pair.
    plan.emplace_back(j, k);
  }
  return std::nullopt;
}

void UniteAdvice(Comparison& c, const Options& options) {
  std::vector<Advice> all;
  for (Report& r : c.Channels) {
    if (!r.Advised) continue;
    r.Advised->Channel = r.Input.Channel;
    r.Advised->OnlyChannel = options.Channel;
    r.Advised->ReferenceChannel = options.ReferenceChannel;
    if (MappedTo(options, r.Input.Channel)) r.Advised->MappedReference = r.Reference.Channel;
    // Only a comparison of several channels collects them, so a single channel's AllChannels stays
    // empty.
    if (c.Channels.size() > 1) all.push_back(*r.Advised);
  }
  // A channel without advice (silent, no tone) fails any command over
  // the whole recording: each other channel's command compares its own.
  const bool eachAdvised = all.size() == c.Channels.size();
  for (Report& r : c.Channels) {
    if (!r.Advised) continue;
    r.Advised->AllChannels = eachAdvised ? all : std::vector<Advice>{};
    // With some channel unadvised, each advised channel's command is narrowed to that channel
    // alone.
    if (!eachAdvised && c.Channels.size() > 1) r.Advised->OnlyChannel = r.Input.Channel;
  }
}

bool ChannelsMatch(Opened& files, int refChannel, int inChannel, const RunParameters& given,
                   const Options& options, bool& stopped) {
  // Reports nothing; it only forwards the options' KeepGoing, and watches the walk only when that
  // callback is set.
  struct Quiet final : RunListener {
    explicit Quiet(const Options& o) : options(o) {}
    bool WatchesWalk() const override { return static_cast<bool>(options.KeepGoing); }
    bool KeepGoing() override { return options.KeepGoing(); }
    const Options& options;
  } quiet(options);
  // The 1-based channels become 0-based; no decode problems are gathered for this run.
  const RunResult result =
      AnyWide(files)
          ? RunChannels<WideStream>(files, refChannel - 1, inChannel - 1, given,
                                    options.ReferenceStart, quiet, {}, nullptr, nullptr)
          : RunChannels<SampleStream>(files, refChannel - 1, inChannel - 1, given,
                                      options.ReferenceStart, quiet, {}, nullptr, nullptr);
  const RunEnding e = result.Verdict.Ending;
  // Only ever set, never cleared, so over several calls it stays true once any run was stopped.
  stopped = stopped || e == RunEnding::Stopped;
  // An ErrorLimit below 1 counts as 1, so a limit of 0 or 1 both need zero differing pairs.
  return e == RunEnding::Passed || (e == RunEnding::ReferenceRanOut && !result.Verdict.ReadError &&
                                    result.Verdict.ErrorCount < std::max(1, given.ErrorLimit));
}

std::optional<std::string> MissingChannel(const Options& options, int recordingChannels) {
  for (const ChannelCriteria& c : options.PerChannel) {
    if (c.Channel > recordingChannels) {
      return "criteria are given for channel " + std::to_string(c.Channel) +
             ", but the recording has " + std::to_string(recordingChannels) + " channel" +
             (recordingChannels == 1 ? "" : "s");
    }
  }
  return std::nullopt;
}

Criteria CriteriaForChannel(const Options& options, int channel, const Criteria& given) {
  const ChannelCriteria* own = OwnCriteria(options, channel);
  return own != nullptr ? own->Given : given;
}

Options OptionsForChannel(const Options& options, int channel) {
  Options o = options;
  const ChannelCriteria* own = OwnCriteria(options, channel);
  // Only ReferenceStart is replaced here; the channel's criteria come from CriteriaForChannel.
  if (own != nullptr && own->ReferenceStart) o.ReferenceStart = *own->ReferenceStart;
  return o;
}

}  // namespace tonalign::report
