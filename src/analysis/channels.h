// The channels of a comparison of two files: the rate both run at, which
// channel of the reference each channel of the recording is compared
// with and under which criteria, whether a failing channel matches another
// of the reference (swapped or mis-mapped), and the one advice that checks
// them all.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analysis/analysis.h"
#include "audio/recording.h"
#include "run/run_parameters.h"

namespace tonalign::report {

// The two files opened, for the runs over them.
struct Opened {
  Recording reference, input;
};

// Either file holds samples wider than 16 bits: the runs read them wide.
bool AnyWide(const Opened& files);

// The rate of the comparison: both headers must agree, and --rate with them.
std::optional<std::string> FindRate(const Opened& files, const Options& options,
                                    std::optional<double>& rate);

// Which channels to compare: (reference, recording) pairs, 1-based.
std::optional<std::string> PlanChannels(const Opened& files, const Options& options,
                                        std::vector<std::pair<int, int>>& plan);

// The reference's channel --channel-map names for a recording channel.
std::optional<int> MappedTo(const Options& options, int inChannel);

// Whether two channels match: the walk reaches an end of either file with
// fewer differing pairs than the error limit. A channel copied from another
// is as long as it, so the reference running out counts as a match here.
// stopped: set when the options' KeepGoing stopped the run (no match then).
bool ChannelsMatch(Opened& files, int refChannel, int inChannel, const RunParameters& given,
                   const Options& options, bool& stopped);

// Each channel's advice learns every channel's, for the one command that
// checks them all; and which channels the comparison was asked for.
void UniteAdvice(Comparison& c, const Options& options);

}  // namespace tonalign::report
