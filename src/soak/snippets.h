// Each event's waveform kept as evidence: the samples around it, out of
// the watch's history, written as a WAV file once the event is over.
// Bounded: at most a given number of files are written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "soak/history.h"
#include "watch/watch_event.h"

namespace tonalign::soak {

class Snippets {
 public:
  // folder: where the files go; rate: the stream's; kept: the files no
  // snippet may replace (the inputs, "-" for standard input, and the other
  // outputs), for a snippet's name is only known once its event is.
  Snippets(const std::string& folder, std::int64_t most, double rate,
           std::vector<std::string> kept = {});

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
  std::vector<std::string> kept_;
};

}  // namespace tonalign::soak
