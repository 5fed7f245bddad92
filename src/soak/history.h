// The last two seconds of each channel, as fed to its watcher, so that an
// event's waveform can be kept once the event is over: as a snippet file,
// as a plot on the page. Only with one of those; bounded whatever the
// watch's length.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "watch/watch_event.h"

namespace tonalign::soak {

// An event's samples with their context, the first counted from 1.
struct Window {
  std::int64_t First = 0;
  std::vector<float> Samples;
};

class History {
 public:
  History(double rate, int channels);

  void Keep(int channel, const float* x, std::size_t count);

  // The event from 10 ms before it to 10 ms after, as far as the history
  // still holds it; nothing when it holds none of it.
  std::optional<Window> Around(int channel, const tonalign::watch::Event& e) const;

 private:
  double rate_;
  std::size_t capacity_;
  std::vector<std::vector<float>> rings_;  // a ring a channel
  std::vector<std::int64_t> kept_;         // samples kept a channel
};

}  // namespace tonalign::soak
