// Each event's waveform kept as evidence: the samples around it, out of
// the watch's history, written as a WAV file once the event is over.
// Bounded: at most a given number of files are written.
#pragma once

#include <cstdint>
#include <string>

#include "soak/history.h"
#include "watch/watch_event.h"

namespace tonalign::soak {

class Snippets {
 public:
  // folder: where the files go; rate: the stream's.
  Snippets(const std::string& folder, std::int64_t most, double rate);

  // The event's waveform as a file, once the most are not yet written:
  // false, with error set to one line, when it could not be written.
  bool Write(int channel, const tonalign::watch::Event& e, const Window& w, std::string& error);

  // Why folder cannot take the snippets, or "" when it can: it must be a
  // folder this process may write into.
  static std::string FolderProblem(const std::string& folder);

 private:
  std::string folder_;
  std::int64_t left_;
  double rate_;
};

}  // namespace tonalign::soak
