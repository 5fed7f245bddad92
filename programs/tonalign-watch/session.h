// A watch's session: its watchers, one a channel, fed frames as they come,
// and where its lines and records go; shared by the stream and JACK inputs.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/atomic_file.h"
#include "common/exit_status.h"
#include "history.h"
#include "options.h"
#include "page.h"
#include "records.h"
#include "snippets.h"
#include "watch/expected_tone.h"
#include "watch/sample_format.h"
#include "watch/watcher.h"

namespace watchtool {

using tonalign::watch::Event;
using tonalign::watch::ExpectedTone;
using tonalign::watch::Watcher;

// Without --level any tone above -80 dBFS is taken (the watcher refuses one
// 20 dB below the expected level): the quietest a converter's tone is used.
constexpr double kAnyLevelDbfs = -60.0;
constexpr double kSecondsAnHour = 3600.0;

struct Stream {
  double rate;
  int channels;
  tonalign::watch::SampleFormat format;
  bool wav;
};

// Where the lines and the records go; each is flushed as it is written,
// so that a reader of a pipe sees an event the moment it ends.
class Outputs {
 public:
  explicit Outputs(const Options& o) {
    if (o.jsonl == "-") {
      json_ = stdout;
      lines_ = stderr;  // standard output holds the records alone
    } else if (!o.jsonl.empty()) {
      json_ = std::fopen(o.jsonl.c_str(), "w");
      if (json_ == nullptr) Fail("cannot write '" + o.jsonl + "': " + std::strerror(errno));
      owned_ = true;
    }
  }
  ~Outputs() {
    if (owned_) std::fclose(json_);
  }
  Outputs(const Outputs&) = delete;
  Outputs& operator=(const Outputs&) = delete;
  void Line(const std::string& text) {
    std::fprintf(lines_, "%s\n", text.c_str());
    std::fflush(lines_);
  }
  void Record(const std::string& text) {
    if (json_ == nullptr) return;
    std::fprintf(json_, "%s\n", text.c_str());
    std::fflush(json_);
  }

 private:
  std::FILE* lines_ = stdout;
  std::FILE* json_ = nullptr;
  bool owned_ = false;
};

inline ExpectedTone ExpectedFor(const Options& o, const std::optional<ExpectedTone>& reference,
                                double rate) {
  if (reference) {
    // The reference's frequency in Hz, at the stream's own rate.
    const double hz = reference->CyclesPerSample * reference->Rate;
    return ExpectedTone{rate, hz / rate, reference->Amplitude};
  }
  if (*o.frequency >= rate / 2) Fail("--frequency must be below half the stream's rate");
  return tonalign::watch::ToneOfLevel(rate, *o.frequency, o.level.value_or(kAnyLevelDbfs));
}

// The level the watch expects, or none when any will do.
inline std::optional<double> ExpectedLevel(const Options& o, const ExpectedTone& tone) {
  if (o.reference.empty() && !o.level) return std::nullopt;
  return 20 * std::log10(tone.Amplitude);
}

// What the page's header shows of the watch.
inline PageStart PageStartOf(const Options& o, const Stream& s, const ExpectedTone& tone) {
  PageStart p{o.input,
              s.wav ? "wav" : "raw",
              tonalign::watch::SampleFormatName(s.format),
              s.rate,
              s.channels,
              tone.CyclesPerSample * s.rate,
              ExpectedLevel(o, tone),
              o.statsEvery};
  if (o.input == "-") p.input = "standard input";
  if (o.jack) p.input = p.container = "jack";
  return p;
}

class Session {
 public:
  Session(const Options& o, const Stream& s, const ExpectedTone& tone, Outputs& out)
      : options_(o), stream_(s), out_(out), tone_(tone) {
    for (int c = 0; c < s.channels; ++c) watchers_.push_back(std::make_unique<Watcher>(tone));
    if (!o.snippets.empty() || !o.html.empty()) {
      history_ = std::make_unique<History>(s.rate, s.channels);
    }
    if (!o.snippets.empty()) {
      snippets_ = std::make_unique<Snippets>(o.snippets, o.snippetsMax, s.rate);
    }
    if (o.jack) loss_ = Loss{};
    if (!o.html.empty()) page_ = OpenPage(o.html, PageStartOf(o, s, tone));
    frameBytes_ = static_cast<std::size_t>(tonalign::watch::BytesPerSample(s.format)) * s.channels;
    if (o.duration) limit_ = static_cast<std::int64_t>(std::llround(*o.duration * s.rate));
    statsEvery_ = std::max<std::int64_t>(1, std::llround(o.statsEvery * s.rate));
    nextStats_ = statsEvery_;
  }

  // Whole frames of bytes; false once --duration is reached.
  bool Take(std::vector<unsigned char>& pending) {
    const std::size_t frames = pending.size() / frameBytes_;
    std::size_t done = 0;
    bool more = true;
    while (more && done < frames) {
      const std::size_t count = Room(frames - done);
      Feed(pending.data() + done * frameBytes_, count);
      done += count;
      more = PassBoundaries();
    }
    pending.erase(
        pending.begin(),
        more ? pending.begin() + static_cast<std::ptrdiff_t>(done * frameBytes_) : pending.end());
    return more;
  }

  // Samples of a single channel, already floats; false once --duration is
  // reached.
  bool TakeSamples(const float* x, std::size_t frames) {
    std::size_t done = 0;
    bool more = true;
    while (more && done < frames) {
      const std::size_t count = Room(frames - done);
      FeedChannel(0, x + done, count);
      frames_ += static_cast<std::int64_t>(count);
      done += count;
      more = PassBoundaries();
    }
    return more;
  }

  // A line and its record for what is no event of the tone (an xrun), and
  // the loop's trouble so far.
  void Note(const std::string& line, const std::string& record, const Loss& loss) {
    out_.Record(record);
    out_.Line(line);
    loss_ = loss;
  }
  double Seconds() const { return static_cast<double>(frames_) / stream_.rate; }

  void Finish() {
    for (std::size_t c = 0; c < watchers_.size(); ++c) {
      events_.clear();
      watchers_[c]->Finish(events_);
      Report(static_cast<int>(c));
    }
  }

  // trouble: what kept the watch from its verdict (an input error), or
  // empty; note: a remark for the verdict's line (bytes left over).
  int Verdict(const std::string& stoppedBy, const std::string& note,
              const std::string& trouble = "") {
    const double seconds = static_cast<double>(frames_) / stream_.rate;
    WriteMetrics();
    std::int64_t total = 0, byClass[tonalign::watch::kEventClasses] = {};
    std::string notFound;
    for (std::size_t c = 0; c < watchers_.size(); ++c) {
      const auto s = watchers_[c]->CurrentStats();
      total += s.Events;
      for (int k = 0; k < tonalign::watch::kEventClasses; ++k) byClass[k] += s.EventsByClass[k];
      const std::string prefix = Channel(static_cast<int>(c)) > 0
                                     ? "channel " + std::to_string(c + 1) + ": "
                                     : std::string();
      out_.Line("watched " + Clock(seconds) + " (" + std::to_string(frames_) + " frames), " +
                prefix + StatsLine(s, stream_.rate));
      if (!s.EverLocked && notFound.empty()) {
        notFound = frames_ == 0 ? "the input held no samples"
                                : "no tone found" +
                                      (Channel(static_cast<int>(c)) > 0
                                           ? " on channel " + std::to_string(c + 1)
                                           : std::string()) +
                                      NotFoundWhy();
      }
    }
    std::string verdict = "passed", reason = note;
    int status = tonalign::tools::kExitPassed;
    const bool countGiven = options_.maxEvents.has_value() || !options_.maxRate;
    const std::int64_t maxEvents = options_.maxEvents.value_or(0);
    const double perHour = seconds > 0 ? static_cast<double>(total) * kSecondsAnHour / seconds : 0;
    if (!trouble.empty()) {
      verdict = "error";
      reason = trouble;
      status = tonalign::tools::kExitError;
    } else if (!notFound.empty()) {
      verdict = "error";
      reason = notFound;
      status = tonalign::tools::kExitError;
    } else if ((countGiven && total > maxEvents) ||
               (options_.maxRate && perHour > *options_.maxRate)) {
      verdict = "failed";
      status = tonalign::tools::kExitFailed;
      reason = std::to_string(total) + (total == 1 ? " event" : " events");
      if (options_.maxRate) reason += JsonNumberText(", %.1f an hour", perHour);
    } else if (const std::string off = ToneOutOfBounds(); !off.empty()) {
      verdict = "failed";
      status = tonalign::tools::kExitFailed;
      reason = off;
    }
    if (page_) page_->Finish(AllStats(), loss_, PageEnd{verdict, reason, stoppedBy, Criteria()});
    out_.Line(verdict + (reason.empty() ? std::string() : ": " + reason));
    if (status == tonalign::tools::kExitError) {
      std::fprintf(stderr, "tonalign-watch: %s\n", reason.c_str());
    }
    out_.Record("{\"type\":\"end\",\"verdict\":\"" + verdict +
                "\",\"reason\":" + JsonString(reason) + ",\"stopped_by\":\"" + stoppedBy +
                "\",\"frames\":" + std::to_string(frames_) +
                ",\"seconds\":" + JsonNumber(seconds, 6) + ",\"events\":" + std::to_string(total) +
                ",\"by_class\":" + ClassCounts(byClass) + "}");
    return status;
  }

  std::size_t FrameBytes() const { return frameBytes_; }

 private:
  static std::string JsonNumberText(const char* format, double value) {
    char text[256];
    std::snprintf(text, sizeof text, format, value);
    return text;
  }
  int Channel(int c) const { return stream_.channels > 1 ? c + 1 : 0; }

  std::vector<tonalign::watch::Stats> AllStats() const {
    std::vector<tonalign::watch::Stats> channels;
    for (const auto& w : watchers_) channels.push_back(w->CurrentStats());
    return channels;
  }

  // What the verdict holds the watch to, in words.
  std::vector<std::string> Criteria() const {
    std::vector<std::string> c;
    if (options_.maxEvents.has_value() || !options_.maxRate) {
      const std::int64_t most = options_.maxEvents.value_or(0);
      c.push_back("at most " + std::to_string(most) + (most == 1 ? " event" : " events"));
    }
    if (options_.maxRate) {
      c.push_back(JsonNumberText("at most %g events an hour", *options_.maxRate));
    }
    if (options_.minSnrDb) {
      c.push_back(JsonNumberText("an SNR of %.1f dB or more at the end", *options_.minSnrDb));
    }
    if (options_.maxOffsetPpm) {
      c.push_back(JsonNumberText("within %g ppm of the expected frequency at the end",
                                 *options_.maxOffsetPpm));
    }
    if (options_.maxLevelDb) {
      c.push_back(
          JsonNumberText("within %g dB of the expected level at the end", *options_.maxLevelDb));
    }
    c.push_back("a tone found on every channel");
    return c;
  }

  // The first channel whose tone ends outside the bounds given, in words;
  // "" when every one holds. A figure that could not be measured fails.
  std::string ToneOutOfBounds() const {
    for (std::size_t c = 0; c < watchers_.size(); ++c) {
      const auto s = watchers_[c]->CurrentStats();
      const std::string on =
          Channel(static_cast<int>(c)) > 0 ? " on channel " + std::to_string(c + 1) : std::string();
      if (options_.minSnrDb && !(s.SnrDb && *s.SnrDb >= *options_.minSnrDb)) {
        return JsonNumberText("the SNR is below %.1f dB", *options_.minSnrDb) + on;
      }
      if (options_.maxOffsetPpm &&
          !(s.DriftPpm && std::fabs(*s.DriftPpm) <= *options_.maxOffsetPpm)) {
        return JsonNumberText("the tone is more than %g ppm off the expected frequency",
                              *options_.maxOffsetPpm) +
               on;
      }
      if (options_.maxLevelDb &&
          !(s.LevelDbfs &&
            std::fabs(*s.LevelDbfs - 20 * std::log10(tone_.Amplitude)) <= *options_.maxLevelDb)) {
        return JsonNumberText("the level is more than %g dB off the expected one",
                              *options_.maxLevelDb) +
               on;
      }
    }
    return "";
  }

  // What the watch looked for, as a tone not found says it.
  std::string NotFoundWhy() const {
    char text[160];
    std::snprintf(text, sizeof text,
                  " at %.6g Hz and %.1f dBFS or louder: silence, noise, another frequency, "
                  "or not a sine",
                  tone_.CyclesPerSample * stream_.rate,
                  20 * std::log10(tone_.Amplitude * tonalign::watch::kQuietestShare));
    return text;
  }

  // Up to count frames, short of the next stats record and of --duration.
  std::size_t Room(std::size_t count) const {
    std::int64_t room = nextStats_ - frames_;
    if (limit_) room = std::min(room, *limit_ - frames_);
    return static_cast<std::size_t>(std::min<std::int64_t>(room, static_cast<std::int64_t>(count)));
  }

  // The stats record when it is due; false at --duration.
  bool PassBoundaries() {
    if (frames_ == nextStats_) {
      WriteStats();
      nextStats_ += statsEvery_;
    }
    return !(limit_ && frames_ >= *limit_);
  }

  void Feed(const unsigned char* bytes, std::size_t frames) {
    samples_.resize(frames);
    for (std::size_t c = 0; c < watchers_.size(); ++c) {
      tonalign::watch::DecodeChannel(bytes, frames, stream_.channels, static_cast<int>(c),
                                     stream_.format, samples_.data());
      FeedChannel(c, samples_.data(), frames);
    }
    frames_ += static_cast<std::int64_t>(frames);
  }

  void FeedChannel(std::size_t c, const float* x, std::size_t frames) {
    if (history_) history_->Keep(static_cast<int>(c), x, frames);
    events_.clear();
    watchers_[c]->Feed(x, frames, events_);
    Report(static_cast<int>(c));
  }

  void Report(int c) {
    for (const Event& e : events_) {
      // The record first: a reader that sees the line finds the record written.
      out_.Record(EventRecord(e, stream_.rate, Channel(c)));
      out_.Line(EventLine(e, stream_.rate, Channel(c)));
      const bool wanted = snippets_ || (page_ && page_->Draws());
      const auto window = wanted ? history_->Around(c, e) : std::nullopt;
      if (snippets_ && window) snippets_->Write(c, e, *window);
      if (page_) page_->Event(Channel(c), e, window);
    }
  }

  void WriteStats() {
    for (std::size_t c = 0; c < watchers_.size(); ++c) {
      out_.Record(
          StatsRecord(watchers_[c]->CurrentStats(), stream_.rate, Channel(static_cast<int>(c))));
    }
    WriteMetrics();
    if (page_) page_->Stats(AllStats(), loss_);
  }

  // The metrics file replaced whole, so that a collector never reads half
  // of it; one that cannot be written ends the watch as any output would.
  void WriteMetrics() {
    if (options_.metrics.empty()) return;
    tonalign::tools::AtomicFile file;
    std::string error;
    if (!file.Open(options_.metrics, error)) Fail(error);
    std::fputs(MetricsText(AllStats(), stream_.rate).c_str(), file.Stream());
    if (!file.Commit(error)) Fail(error);
  }

  const Options& options_;
  Stream stream_;
  Outputs& out_;
  ExpectedTone tone_;
  std::vector<std::unique_ptr<Watcher>> watchers_;
  std::vector<float> samples_;
  std::vector<Event> events_;
  std::size_t frameBytes_;
  std::int64_t frames_ = 0, statsEvery_, nextStats_;
  std::optional<std::int64_t> limit_;
  std::unique_ptr<History> history_;
  std::unique_ptr<Snippets> snippets_;
  std::unique_ptr<Page> page_;
  std::optional<Loss> loss_;  // a JACK loop's; none for a stream
};

}  // namespace watchtool
