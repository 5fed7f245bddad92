// Each event's waveform kept as evidence: the samples around it, from a
// short history of each channel, written as a WAV file once the event is
// over. Bounded: the history holds two seconds, and at most a given
// number of files are written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "watch/watch_event.h"

namespace watchtool {

class Snippets {
 public:
  // folder: where the files go ("" for none); rate: the stream's.
  Snippets(const std::string& folder, std::int64_t most, double rate, int channels);

  // The channel's next samples, as fed to its watcher.
  void Keep(int channel, const float* x, std::size_t count);

  // The event's waveform as a file, where the history still holds some of
  // it; the file's path, or "" for none.
  std::string Write(int channel, const tonalign::watch::Event& e);

 private:
  std::string folder_;
  std::int64_t left_;
  double rate_;
  std::size_t capacity_;
  std::vector<std::vector<float>> history_;  // a ring a channel
  std::vector<std::int64_t> kept_;           // samples kept a channel
};

}  // namespace watchtool
