// tonalign-watch: a tone watched live from a file, a FIFO or standard input,
// each event printed as it ends, and a verdict when the watch stops.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/exit_status.h"
#include "input.h"
#include "options.h"
#include "records.h"
#include "stop_signal.h"
#include "watch/expected_tone.h"
#include "watch/sample_format.h"
#include "watch/watcher.h"
#include "watch/wav_header.h"

namespace watchtool {
namespace {

using tonalign::watch::Event;
using tonalign::watch::ExpectedTone;
using tonalign::watch::Watcher;

// Without --level any tone above -80 dBFS is taken (the watcher refuses one
// 20 dB below the expected level): the quietest a converter's tone is used.
constexpr double kAnyLevelDbfs = -60.0;
// A read takes what the pipe holds, up to this: a live stream's events
// come out as its bytes do, a file's in few calls.
constexpr std::size_t kReadBytes = 262144;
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

// The stream's layout: a WAV header if it starts with one (the bytes read
// to tell stay in head), else the options'.
std::optional<Stream> Sniff(Input& in, const Options& o, std::vector<unsigned char>& head,
                            std::string& error) {
  using tonalign::watch::HeaderStatus;
  bool atEnd = false;
  for (;;) {
    const auto header = tonalign::watch::ParseWavHeader(head, atEnd);
    if (header.Status == HeaderStatus::NotWav) {
      return Stream{o.rate, o.channels, o.format, false};
    }
    if (header.Status == HeaderStatus::Bad) {
      error = "a bad WAV header: " + header.Error;
      return std::nullopt;
    }
    if (header.Status == HeaderStatus::Parsed) {
      const auto& f = header.Format;
      head.erase(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(f.DataOffset));
      const auto contradicts = [&](bool given, bool same, const char* option) {
        if (given && !same) error = std::string(option) + " contradicts the WAV header";
      };
      contradicts(o.rateGiven, o.rate == f.Rate, "--rate");
      contradicts(o.channelsGiven, o.channels == f.Channels, "--channels");
      contradicts(o.formatGiven, o.format == f.Format, "--format");
      if (!error.empty()) return std::nullopt;
      return Stream{static_cast<double>(f.Rate), f.Channels, f.Format, true};
    }
    unsigned char buffer[4096];
    std::size_t got = 0;
    switch (in.Read(buffer, sizeof buffer, got)) {
      case Input::Status::Data:
        head.insert(head.end(), buffer, buffer + got);
        break;
      case Input::Status::End:
      case Input::Status::Stopped:
        atEnd = true;
        break;
      case Input::Status::Failed:
        error = std::string("cannot read the input: ") + std::strerror(errno);
        return std::nullopt;
    }
  }
}

ExpectedTone ExpectedFor(const Options& o, const std::optional<ExpectedTone>& reference,
                         double rate) {
  if (reference) {
    // The reference's frequency in Hz, at the stream's own rate.
    const double hz = reference->CyclesPerSample * reference->Rate;
    return ExpectedTone{rate, hz / rate, reference->Amplitude};
  }
  if (*o.frequency >= rate / 2) Fail("--frequency must be below half the stream's rate");
  return tonalign::watch::ToneOfLevel(rate, *o.frequency, o.level.value_or(kAnyLevelDbfs));
}

class Session {
 public:
  Session(const Options& o, const Stream& s, const ExpectedTone& tone, Outputs& out)
      : options_(o), stream_(s), out_(out) {
    for (int c = 0; c < s.channels; ++c) watchers_.push_back(std::make_unique<Watcher>(tone));
    frameBytes_ = static_cast<std::size_t>(tonalign::watch::BytesPerSample(s.format)) * s.channels;
    if (o.duration) limit_ = static_cast<std::int64_t>(std::llround(*o.duration * s.rate));
    statsEvery_ = std::max<std::int64_t>(1, std::llround(o.statsEvery * s.rate));
    nextStats_ = statsEvery_;
  }

  // Whole frames of bytes; false once --duration is reached.
  bool Take(std::vector<unsigned char>& pending) {
    std::size_t frames = pending.size() / frameBytes_;
    std::size_t done = 0;
    while (done < frames) {
      std::int64_t room = nextStats_ - frames_;
      if (limit_) room = std::min(room, *limit_ - frames_);
      const auto count = static_cast<std::size_t>(
          std::min<std::int64_t>(room, static_cast<std::int64_t>(frames - done)));
      Feed(pending.data() + done * frameBytes_, count);
      done += count;
      if (frames_ == nextStats_) {
        WriteStats();
        nextStats_ += statsEvery_;
      }
      if (limit_ && frames_ >= *limit_) {
        pending.clear();
        return false;
      }
    }
    pending.erase(pending.begin(),
                  pending.begin() + static_cast<std::ptrdiff_t>(done * frameBytes_));
    return true;
  }

  void Finish() {
    for (std::size_t c = 0; c < watchers_.size(); ++c) {
      events_.clear();
      watchers_[c]->Finish(events_);
      Report(static_cast<int>(c));
    }
  }

  int Verdict(const std::string& stoppedBy, std::string leftover) {
    const double seconds = static_cast<double>(frames_) / stream_.rate;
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
                                      ": silence, noise, another frequency or not a sine";
      }
    }
    std::string verdict = "passed", reason = leftover;
    int status = tonalign::tools::kExitPassed;
    const bool countGiven = options_.maxEvents.has_value() || !options_.maxRate;
    const std::int64_t maxEvents = options_.maxEvents.value_or(0);
    const double perHour = seconds > 0 ? static_cast<double>(total) * kSecondsAnHour / seconds : 0;
    if (!notFound.empty()) {
      verdict = "error";
      reason = notFound;
      status = tonalign::tools::kExitError;
    } else if ((countGiven && total > maxEvents) ||
               (options_.maxRate && perHour > *options_.maxRate)) {
      verdict = "failed";
      status = tonalign::tools::kExitFailed;
      reason = std::to_string(total) + (total == 1 ? " event" : " events");
      if (options_.maxRate) reason += JsonNumberText(", %.1f an hour", perHour);
    }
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
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
  }
  int Channel(int c) const { return stream_.channels > 1 ? c + 1 : 0; }

  void Feed(const unsigned char* bytes, std::size_t frames) {
    samples_.resize(frames);
    for (std::size_t c = 0; c < watchers_.size(); ++c) {
      tonalign::watch::DecodeChannel(bytes, frames, stream_.channels, static_cast<int>(c),
                                     stream_.format, samples_.data());
      events_.clear();
      watchers_[c]->Feed(samples_.data(), frames, events_);
      Report(static_cast<int>(c));
    }
    frames_ += static_cast<std::int64_t>(frames);
  }

  void Report(int c) {
    for (const Event& e : events_) {
      // The record first: a reader that sees the line finds the record written.
      out_.Record(EventRecord(e, stream_.rate, Channel(c)));
      out_.Line(EventLine(e, stream_.rate, Channel(c)));
    }
  }

  void WriteStats() {
    for (std::size_t c = 0; c < watchers_.size(); ++c) {
      out_.Record(
          StatsRecord(watchers_[c]->CurrentStats(), stream_.rate, Channel(static_cast<int>(c))));
    }
  }

  const Options& options_;
  Stream stream_;
  Outputs& out_;
  std::vector<std::unique_ptr<Watcher>> watchers_;
  std::vector<float> samples_;
  std::vector<Event> events_;
  std::size_t frameBytes_;
  std::int64_t frames_ = 0, statsEvery_, nextStats_;
  std::optional<std::int64_t> limit_;
};

int Run(const Options& o) {
  std::optional<ExpectedTone> reference;
  if (!o.reference.empty()) {
    std::string error;
    reference = tonalign::watch::ToneOfReference(o.reference, 0, o.rate, error);
    if (!reference) Fail(error);
  }
  InstallStopSignals();
  Outputs out(o);
  Input in;
  std::string error;
  if (!in.Open(o.input, error)) Fail(error);
  std::vector<unsigned char> pending;
  const auto stream = Sniff(in, o, pending, error);
  if (!stream) Fail(error);
  const ExpectedTone tone = ExpectedFor(o, reference, stream->rate);
  out.Record("{\"type\":\"start\",\"input\":" + JsonString(o.input) + ",\"container\":\"" +
             (stream->wav ? "wav" : "raw") + "\",\"rate\":" + JsonNumber(stream->rate) +
             ",\"channels\":" + std::to_string(stream->channels) + ",\"format\":\"" +
             tonalign::watch::SampleFormatName(stream->format) +
             "\",\"frequency\":" + JsonNumber(tone.CyclesPerSample * stream->rate) +
             ",\"level_dbfs\":" + JsonNumber(20 * std::log10(tone.Amplitude)) + "}");
  Session session(o, *stream, tone, out);
  std::string stoppedBy = "end of input";
  std::vector<unsigned char> buffer(kReadBytes);
  bool more = session.Take(pending);
  if (!more) stoppedBy = "duration";
  while (more) {
    std::size_t got = 0;
    const Input::Status status = in.Read(buffer.data(), buffer.size(), got);
    if (status == Input::Status::End) break;
    if (status == Input::Status::Stopped) {
      stoppedBy = "signal";
      break;
    }
    if (status == Input::Status::Failed) {
      // What was watched so far still gets its summary; the verdict is an error.
      const std::string why = std::string("cannot read the input: ") + std::strerror(errno);
      session.Finish();
      session.Verdict("input error", why);
      std::fprintf(stderr, "tonalign-watch: %s\n", why.c_str());
      return tonalign::tools::kExitError;
    }
    pending.insert(pending.end(), buffer.begin(),
                   buffer.begin() + static_cast<std::ptrdiff_t>(got));
    if (!session.Take(pending)) stoppedBy = "duration", more = false;
  }
  session.Finish();
  std::string leftover;
  if (!pending.empty() && stoppedBy != "duration") {
    leftover =
        "the input ended inside a frame (" + std::to_string(pending.size()) + " bytes left over)";
  }
  return session.Verdict(stoppedBy, leftover);
}

}  // namespace
}  // namespace watchtool

int main(int argc, char** argv) {
  const watchtool::Options options = watchtool::ParseOptions(argc, argv);
  return watchtool::Run(options);
}
