// Each event's waveform kept as evidence: the samples around it, out of
// the watch's history, written as a WAV file once the event is over.
// Bounded: at most a given number of files are written.
#pragma once

#include <cstdint>
#include <string>

#include "history.h"
#include "watch/watch_event.h"

namespace watchtool {

class Snippets {
 public:
  // folder: where the files go; rate: the stream's.
  Snippets(const std::string& folder, std::int64_t most, double rate);

  // The event's waveform as a file; the file's path, or "" for none.
  std::string Write(int channel, const tonalign::watch::Event& e, const Window& w);

 private:
  std::string folder_;
  std::int64_t left_;
  double rate_;
};

}  // namespace watchtool
