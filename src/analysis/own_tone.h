// The recording's own tone: its fitted sine as a stream of samples, and the
// recording compared with it instead of the reference's samples, for the
// advice's checks and for --fitted-reference. Stream is SampleStream or
// WideStream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/listener.h"
#include "run/run_parameters.h"

namespace tonalign::report {

// count samples of the recording from index `from` (0-based) on.
template <typename Stream>
std::vector<double> InputWindow(const StreamOpener<Stream>& open, std::int64_t from,
                                std::size_t count);

// The recording from index `from` (0-based) to its end, block by block:
// visit(block, index of its first sample).
template <typename Stream>
void ForEachInputBlock(const StreamOpener<Stream>& open, std::int64_t from,
                       const std::function<void(std::span<const double>, std::int64_t)>& visit);

// The recording against its own fitted sine from the criteria's skip on,
// pairs past lastSample left out; nothing without a crossing to start the
// tone at.
template <typename Stream>
std::optional<Report> CompareWithOwnTone(const Report& r, const Heads& heads,
                                         const StreamOpener<Stream>& open, const Options& options,
                                         const RunParameters& criteria, std::int64_t lastSample);

// The verdict against the recording's own fitted tone instead of the
// reference's samples, in place of r's.
template <typename Stream>
void JudgeAgainstOwnTone(Report& r, const Heads& heads, const StreamOpener<Stream>& open,
                         const RunParameters& given, const Options& options);

}  // namespace tonalign::report
