#include "soak/history.h"

#include <algorithm>
#include <cmath>

namespace tonalign::soak {
namespace {

// Two seconds a channel: the watcher gives an event out once it has seen
// the tone again for a while, about a second later at most. 12 MiB for 8
// channels at 192 kHz.
constexpr double kHistorySeconds = 2.0;
// Samples shown before and after an event, for its context: 10 ms.
constexpr double kMarginSeconds = 0.01;

}  // namespace

History::History(double rate, int channels)
    : rate_(rate),
      capacity_(static_cast<std::size_t>(std::ceil(kHistorySeconds * rate))),
      rings_(static_cast<std::size_t>(channels), std::vector<float>(capacity_)),
      kept_(static_cast<std::size_t>(channels), 0) {}

void History::Keep(int channel, const float* x, std::size_t count) {
  std::vector<float>& ring = rings_[static_cast<std::size_t>(channel)];
  std::int64_t& kept = kept_[static_cast<std::size_t>(channel)];
  for (std::size_t i = 0; i < count; ++i) {
    ring[static_cast<std::size_t>(kept % static_cast<std::int64_t>(capacity_))] = x[i];
    ++kept;
  }
}

std::optional<Window> History::Around(int channel, const tonalign::watch::Event& e) const {
  const std::vector<float>& ring = rings_[static_cast<std::size_t>(channel)];
  const std::int64_t kept = kept_[static_cast<std::size_t>(channel)];
  const auto margin = static_cast<std::int64_t>(std::llround(kMarginSeconds * rate_));
  // 0-based, within what the ring still holds.
  const std::int64_t oldest =
      std::max<std::int64_t>(0, kept - static_cast<std::int64_t>(capacity_));
  const std::int64_t from = std::max(oldest, e.First - 1 - margin);
  const std::int64_t to = std::min(kept, e.Last + margin);
  if (to <= from) return std::nullopt;
  Window w{from + 1, {}};
  w.Samples.reserve(static_cast<std::size_t>(to - from));
  for (std::int64_t i = from; i < to; ++i) {
    w.Samples.push_back(ring[static_cast<std::size_t>(i % static_cast<std::int64_t>(capacity_))]);
  }
  return w;
}

}  // namespace tonalign::soak
