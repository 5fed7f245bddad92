// The report's listener of tonalign's run: it groups the differing pairs
// into events and follows the tone across slips, measures the gain, the
// frequency offset and the overview, fits both files' sines and calibrates
// the tolerance, in constant memory. It keeps the files' heads and the
// recording's tail for the advice.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "analysis/analysis.h"
#include "run/run_parameters.h"

namespace tonalign::report {

// Two crystal clocks differ by a hundred ppm or so at worst: a recording
// this far off the reference's frequency holds another tone.
inline constexpr double kWrongTonePpm = 1000.0;

// The heads of both files as samples, and the input's tail, for the advice.
struct Heads {
  std::vector<double> Reference, Input;
  static constexpr std::size_t kTail = 4096;  // a few codec frames
  std::vector<double> Tail = std::vector<double>(kTail);
  std::int64_t TailEnd = 0;  // the sample number after the tail's last

  // A block's first pairs are given one by one after the block's tail is
  // kept (while an event is open): those are kept already, and writing them
  // again would overwrite the newest samples and move the end back.
  void KeepTail(std::int64_t n, double value) {
    if (n < TailEnd) return;
    Tail[static_cast<std::size_t>(n) % kTail] = value;
    TailEnd = n + 1;
  }
  // Only a run's last samples, in at most two straight stretches of the
  // ring: this runs for every block of the walk.
  template <typename Run>
  void KeepTail(Run run, std::size_t count, std::int64_t first) {
    std::size_t k = count > kTail ? count - kTail : 0;
    while (k < count) {
      const auto slot = static_cast<std::size_t>(first + static_cast<std::int64_t>(k)) % kTail;
      const std::size_t stretch = std::min(count - k, kTail - slot);
      run.Decode(k, stretch, Tail.data() + slot);
      k += stretch;
    }
    TailEnd = first + static_cast<std::int64_t>(count);
  }
  // The tail in order, and the sample number of its first.
  std::vector<double> InputTail(std::int64_t firstSample, std::int64_t& from) const {
    from = std::max(firstSample, TailEnd - static_cast<std::int64_t>(kTail));
    std::vector<double> tail;
    for (std::int64_t n = from; n < TailEnd; ++n)
      tail.push_back(Tail[static_cast<std::size_t>(n) % kTail]);
    return tail;
  }
};

// The run of the criteria given over two opened streams (SampleStream or
// WideStream), into r, with both files' sines fitted: the files' heads and
// the recording's tail as it read them.
template <typename Stream>
Heads ListenToRun(Report& r, Stream& reference, Stream& input, const RunParameters& given,
                  const Options& options);

// A check's run over two streams with its own criteria: the analysis
// without new fits, pairs past lastSample left out.
template <typename Stream>
Report CheckRun(Stream& reference, Stream& input, const RunParameters& criteria,
                const Options& options, std::int64_t lastSample);

// A run, or a check of the advice, that its KeepGoing stopped: the report
// as a whole is then cut short.
inline bool Stopped(const Report& r) {
  return r.Verdict.Ending == RunEnding::Stopped;
}

// The events another run found, listed in place of r's.
inline void ListEventsOf(Report& r, const Report& run) {
  r.Events = run.Events;
  r.EventCount = run.EventCount;
  r.EventsByClass = run.EventsByClass;
}

}  // namespace tonalign::report
