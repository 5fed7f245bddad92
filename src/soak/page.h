// --html FILE: the watch's page, drawn by the report's writers and
// replaced whole (through a temporary file) when the watch starts, at each
// stats record and at its end, so that a browser never reads half a page.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "soak/history.h"
#include "watch/watch_event.h"

namespace tonalign::soak {

// What the page's header shows of the watch.
struct PageStart {
  std::string input;      // a path, "-" or "jack"
  std::string container;  // "wav", "raw" or "jack"
  std::string format;
  double rate;
  int channels;
  double frequencyHz;
  std::optional<double> levelDbfs;  // none when any level will do
  double statsEvery;                // seconds
};

struct PageEnd {
  std::string verdict, reason, stoppedBy;
  std::vector<std::string> criteria;
};

// A JACK loop's own trouble so far.
struct Loss {
  std::int64_t xruns = 0, dropped = 0;
  std::optional<double> latencyFrames;  // the loop's round trip, once measured
};

class Page {
 public:
  virtual ~Page() = default;
  // An event as it ends, with its samples where the history holds them.
  virtual void Event(int channel, const tonalign::watch::Event& e,
                     const std::optional<Window>& w) = 0;
  // Whether an event's samples would be drawn: the page draws the first few.
  virtual bool Draws() const = 0;
  // A stats record: a row over time, and the page written.
  virtual void Stats(const std::vector<tonalign::watch::Stats>& channels,
                     const std::optional<Loss>& loss) = 0;
  // The end: the figures as they stand and the verdict; the last page.
  virtual void Finish(const std::vector<tonalign::watch::Stats>& channels,
                      const std::optional<Loss>& loss, const PageEnd& end) = 0;
  // Why the page's latest write failed, once; "" when it did not.
  virtual std::string TakeError() = 0;
};

// The page, written at once; one that cannot be written then ends the watch
// before it starts, a write that fails later is reported by TakeError.
// A build without the writers says so.
std::unique_ptr<Page> OpenPage(const std::string& path, const PageStart& start);

}  // namespace tonalign::soak
