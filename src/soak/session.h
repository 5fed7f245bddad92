// A watch's session: its watchers, one a channel, fed frames as they come,
// its lines, records, page, metrics and snippets, and its verdict; shared by
// tonalign-watch's stream and JACK inputs, and open to any harness.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "soak/history.h"
#include "soak/outputs.h"
#include "soak/page.h"
#include "soak/settings.h"
#include "soak/snippets.h"
#include "watch/expected_tone.h"
#include "watch/sample_format.h"
#include "watch/watcher.h"
#include "watch/wav_header.h"

namespace tonalign::soak {

using tonalign::watch::Event;
using tonalign::watch::ExpectedTone;
using tonalign::watch::Watcher;

struct Stream {
  double rate;
  int channels;
  tonalign::watch::SampleFormat format;
  bool wav;
};

// As --channels allows: a header that claims more is refused, not given a
// watcher a channel.
inline constexpr int kMostChannels = 64;

// The layout a WAV header gives, held to the settings (a --rate, --channels
// or --format given must agree) and to the watch's bounds; nothing, with
// error set to one line, when it cannot be watched.
std::optional<Stream> StreamOfWav(const watch::WavFormat& f, const Settings& o, std::string& error);

ExpectedTone ExpectedFor(const Settings& o, const std::optional<ExpectedTone>& reference,
                         double rate);

// The level the watch expects, or none when any will do.
std::optional<double> ExpectedLevel(const Settings& o, const ExpectedTone& tone);

// What the page's header shows of the watch.
PageStart PageStartOf(const Settings& o, const Stream& s, const ExpectedTone& tone);

class Session {
 public:
  Session(const Settings& o, const Stream& s, const ExpectedTone& tone, Outputs& out);

  // What ended the watch before its input did (no tone within the lock
  // timeout), or "".
  const std::string& Stopped() const { return stopped_; }

  // Whole frames of bytes, taken out of pending (a part frame stays);
  // false once --duration or the lock timeout is reached.
  bool Take(std::vector<unsigned char>& pending);
  // frames whole frames at bytes; false as Take.
  bool Take(const unsigned char* bytes, std::size_t frames);

  // Samples of a single channel, already floats; false once --duration is
  // reached.
  bool TakeSamples(const float* x, std::size_t frames);

  // A line and its record for what is no event of the tone (an xrun), and
  // the loop's trouble so far.
  void Note(const std::string& line, const std::string& record, const Loss& loss);
  double Seconds() const { return static_cast<double>(frames_) / stream_.rate; }

  void Finish();

  // trouble: what kept the watch from its verdict (an input error), or
  // empty; note: a remark for the verdict's line (bytes left over).
  int Verdict(const std::string& stoppedBy, const std::string& note,
              const std::string& trouble = "");

  std::size_t FrameBytes() const { return frameBytes_; }
  std::int64_t Frames() const { return frames_; }
  // A channel's locked phase at the next frame (see Watcher::PhaseOfNext).
  std::optional<double> PhaseOfNext(int channel) const {
    return watchers_[static_cast<std::size_t>(channel)]->PhaseOfNext();
  }
  // A loop's round trip in frames, once measured: in the stats and end
  // records, the metrics and the page from then on.
  void SetLoopLatency(double frames);

 private:
  static std::string JsonNumberText(const char* format, double value);
  std::string LatencyFields() const;
  int Channel(int c) const { return stream_.channels > 1 ? c + 1 : 0; }

  std::vector<tonalign::watch::Stats> AllStats() const;

  double MostSecondsWithoutTone() const;

  // The first channel whose tone was gone longer in all than --max-silence,
  // in words; "" when none was.
  std::string SilenceTooLong() const;

  // What the verdict holds the watch to, in words.
  std::vector<std::string> Criteria() const;

  // The first channel whose tone ends outside the bounds given, in words;
  // "" when every one holds. A figure that could not be measured fails.
  std::string ToneOutOfBounds() const;

  // What the watch looked for, as a tone not found says it.
  std::string NotFoundWhy() const;

  // Up to count frames, short of the next stats record and of --duration.
  std::size_t Room(std::size_t count) const;

  // The stats record when it is due; false at --duration.
  bool PassBoundaries();

  bool AllSettled() const;
  std::string UnsettledChannel() const;

  // Between events on a terminal: the watch so far on one line.
  void ShowStatus();

  void Feed(const unsigned char* bytes, std::size_t frames);

  void FeedChannel(std::size_t c, const float* x, std::size_t frames);
  // A channel's events of the last feed given out, and its loss said.
  void Reported(int c);

  // The tone gone for a second is said at once; its event comes once it
  // is back, or at the end.
  void SayLost(int c);

  void Report(int c);

  void WriteStats();

  // The metrics file replaced whole, so that a collector never reads half
  // of it; one that cannot be written is said and the watch goes on.
  void WriteMetrics();

  const Settings& options_;
  Stream stream_;
  Outputs& out_;
  ExpectedTone tone_;
  std::vector<std::unique_ptr<Watcher>> watchers_;
  std::vector<float> samples_;
  std::vector<Event> events_;
  std::size_t frameBytes_;
  std::int64_t frames_ = 0, statsEvery_ = 0, nextStats_ = 0;
  std::optional<std::int64_t> limit_, lockDeadline_;
  std::vector<bool> lostSaid_;  // a channel's loss said, its event not yet out
  std::string stopped_;
  std::unique_ptr<History> history_;
  std::unique_ptr<Snippets> snippets_;
  std::unique_ptr<Page> page_;
  std::optional<Loss> loss_;  // a JACK loop's; none for a stream
};

}  // namespace tonalign::soak
