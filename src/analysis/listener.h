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
#include "analysis/sample_run.h"
#include "run/run_parameters.h"

namespace tonalign::report {

// Two crystal clocks differ by a hundred ppm or so at worst: a recording
// this far off the reference's frequency holds another tone.
inline constexpr double kWrongTonePpm = 1000.0;

// The heads of both files as samples, and the input's tail, for the advice.
struct Heads {
  std::vector<double> Reference, Input;
  static constexpr std::size_t kTail = 4096;  // a few codec frames
  // A recording's tail is kept as its bytes stand, copied rather than
  // decoded, for it is written for every block of the walk and read once.
  // EncodedTail: a 16-bit run has been kept, and TailBytes hold the tail.
  // A wide run's slots hold its packed samples (PackedSlot set), a pair's
  // the double given.
  bool EncodedTail = false;
  std::vector<unsigned char> TailBytes = std::vector<unsigned char>(2 * kTail);
  std::vector<double> Tail = std::vector<double>(kTail);
  WideKind PackedKind = WideKind::Double;
  std::vector<unsigned char> TailPacked =
      std::vector<unsigned char>(WidthOf(WideKind::Double) * kTail);
  std::vector<unsigned char> PackedSlot = std::vector<unsigned char>(kTail);
  std::int64_t TailEnd = 0;  // the sample number after the tail's last

  // A block's first pairs are given one by one after the block's tail is
  // kept (while an event is open): those are kept already, and writing them
  // again would overwrite the newest samples and move the end back. Kept
  // both ways: the stream's runs tell which the tail is read from.
  void KeepTail(std::int64_t n, double value) {
    if (n < TailEnd) return;
    const auto slot = static_cast<std::size_t>(n) % kTail;
    Tail[slot] = value;
    PackedSlot[slot] = 0;
    if (value >= -32768.0 && value <= 32767.0) {
      // A 16-bit stream's sample, exact in the double.
      const auto bits = static_cast<std::uint16_t>(static_cast<std::int16_t>(value));
      TailBytes[2 * slot] = static_cast<unsigned char>(bits & 0xFF);
      TailBytes[2 * slot + 1] = static_cast<unsigned char>(bits >> 8);
    }
    TailEnd = n + 1;
  }
  // A run's last samples: a 16-bit run's bytes as they stand, any other's
  // decoded.
  void KeepTail(EncodedRun run, std::size_t count, std::int64_t first) {
    EncodedTail = true;
    KeepLast(count, first, [&](std::size_t k, std::size_t stretch, std::size_t slot) {
      std::copy_n(run.data + 2 * k, 2 * stretch, TailBytes.data() + 2 * slot);
    });
  }
  void KeepTail(WideRun run, std::size_t count, std::int64_t first) {
    PackedKind = run.packed.kind;
    const std::size_t width = WidthOf(PackedKind);
    KeepLast(count, first, [&](std::size_t k, std::size_t stretch, std::size_t slot) {
      std::copy_n(run.packed.data + width * k, width * stretch, TailPacked.data() + width * slot);
      std::fill_n(PackedSlot.data() + slot, stretch, static_cast<unsigned char>(1));
    });
  }
  // The tail in order, and the sample number of its first.
  std::vector<double> InputTail(std::int64_t firstSample, std::int64_t& from) const {
    from = std::max(firstSample, TailEnd - static_cast<std::int64_t>(kTail));
    std::vector<double> tail;
    for (std::int64_t n = from; n < TailEnd; ++n) {
      const auto slot = static_cast<std::size_t>(n) % kTail;
      if (EncodedTail) {
        tail.push_back(DecodeSample(TailBytes.data() + 2 * slot));
      } else {
        tail.push_back(PackedSlot[slot] != 0 ? DecodeWide(PackedKind, TailPacked.data(), slot)
                                             : Tail[slot]);
      }
    }
    return tail;
  }

 private:
  // Only a run's last kTail samples, in at most two straight stretches of
  // the ring: copy(k, stretch, slot) puts the run's samples from k on at
  // the slot.
  template <typename Copy>
  void KeepLast(std::size_t count, std::int64_t first, Copy copy) {
    std::size_t k = count > kTail ? count - kTail : 0;
    while (k < count) {
      const auto slot = static_cast<std::size_t>(first + static_cast<std::int64_t>(k)) % kTail;
      const std::size_t stretch = std::min(count - k, kTail - slot);
      copy(k, stretch, slot);
      k += stretch;
    }
    TailEnd = first + static_cast<std::int64_t>(count);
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
