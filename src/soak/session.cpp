/*
 * Runs a watch. Take or TakeSamples feeds in bytes or floats in pieces that Room cuts at the next
 * stats boundary, the duration limit and the lock deadline, so that PassBoundaries, run after each
 * piece, meets each boundary exactly. Feed decodes the channels for one Watcher each and keeps
 * their floats in the history when snippets or a page want waveforms. Report writes each event as
 * a record, then a line, then a snippet and a page entry. Finish reports what each watcher still
 * holds; Verdict then picks the outcome, ends the page, writes the end record and returns the exit
 * status.
 */
#include "soak/session.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "common/atomic_file.h"
#include "common/escape.h"
#include "common/exit_status.h"
#include "soak/records.h"

namespace tonalign::soak {
namespace {

// Without --level any tone above -80 dBFS is taken (the watcher refuses one
// 20 dB below the expected level): the quietest a converter's tone is used.
constexpr double kAnyLevelDbfs = -60.0;
// A watch that never writes a stats record still refreshes its page daily.
constexpr double kNeverStatsPageSeconds = 86400.0;
constexpr double kSecondsAnHour = 3600.0;

}  // namespace

// Only the first contradicting option is reported, and only options that were given are checked
// against the header.
std::optional<Stream> StreamOfWav(const watch::WavFormat& f, const Settings& o,
                                  std::string& error) {
  const auto contradicts = [&](bool given, bool same, const char* option) {
    if (given && !same && error.empty())
      error = std::string(option) + " contradicts the WAV header";
  };
  contradicts(o.rateGiven, o.rate == f.Rate, "--rate");
  contradicts(o.channelsGiven, o.channels == f.Channels, "--channels");
  contradicts(o.formatGiven, o.format == f.Format, "--format");
  if (!error.empty()) return std::nullopt;
  if (f.Channels < 1 || f.Channels > kMostChannels) {
    error = "a WAV header of " + std::to_string(f.Channels) + " channels: at most " +
            std::to_string(kMostChannels) + " are watched";
    return std::nullopt;
  }
  if (f.Rate < watch::kLowestRate || f.Rate > watch::kHighestRate) {
    error = "a WAV header's rate of " + std::to_string(f.Rate) + " Hz: want 1000 to 1000000";
    return std::nullopt;
  }
  // The last field marks a WAV container, which the page's header shows as "wav".
  return Stream{static_cast<double>(f.Rate), f.Channels, f.Format, true};
}

ExpectedTone ExpectedFor(const Settings& o, const std::optional<ExpectedTone>& reference,
                         double rate) {
  if (reference) {
    // The reference's frequency in Hz, at the stream's own rate.
    const double hz = reference->CyclesPerSample * reference->Rate;
    // For example, a reference at 0.02 cycles a sample and 48000 Hz is a 960 Hz tone; on a 44100
    // Hz stream that becomes 960/44100 cycles a sample, at the reference's amplitude.
    const ExpectedTone tone{rate, hz / rate, reference->Amplitude};
    if (const auto problem = tonalign::watch::ToneProblem(tone)) throw Error(*problem);
    return tone;
  }
  if (!o.frequency) throw Error("give the expected tone: a frequency, or a reference");
  // Without a level, the amplitude is that of -60 dBFS: 10 to the power -3, or 0.001.
  const ExpectedTone tone{rate, *o.frequency / rate,
                          std::pow(10.0, o.level.value_or(kAnyLevelDbfs) / 20.0)};
  if (const auto problem = tonalign::watch::ToneProblem(tone)) throw Error(*problem);
  return tone;
}

std::optional<double> ExpectedLevel(const Settings& o, const ExpectedTone& tone) {
  // There is no expected level when neither a reference nor a level set one, since the amplitude
  // is then only the default floor. Otherwise, for example, an amplitude of 0.5 gives about -6.02
  // dB.
  if (o.reference.empty() && !o.level) return std::nullopt;
  return 20 * std::log10(tone.Amplitude);
}

PageStart PageStartOf(const Settings& o, const Stream& s, const ExpectedTone& tone) {
  PageStart p{o.input,
              s.wav ? "wav" : "raw",
              tonalign::watch::SampleFormatName(s.format),
              s.rate,
              s.channels,
              tone.CyclesPerSample * s.rate,
              ExpectedLevel(o, tone),
              o.statsEvery.value_or(kNeverStatsPageSeconds)};
  // Display names for the header: "standard input" for "-", and jack as both the input and the
  // container for a JACK loop.
  if (o.input == "-") p.input = "standard input";
  if (o.jack) p.input = p.container = "jack";
  return p;
}

namespace {
// A harness's stream is held to the bounds a header is: a session never
// takes what would exhaust memory or divide by zero.
const Settings& Checked(const Settings& o) {
  // The test is written as "not in range" so that NaN, which fails every comparison, is rejected
  // too; the upper bound is kLongestSeconds for every interval.
  const auto within = [](const std::optional<double>& v, double least, const char* what) {
    if (v && !(*v >= least && *v <= kLongestSeconds)) {
      throw Error(std::string(what) + " is out of bounds");
    }
  };
  within(o.statsEvery, kShortestStatsEvery, "the stats interval");
  within(o.duration, 0.0, "the duration");
  within(o.lockTimeout, 0.0, "the lock timeout");
  within(o.maxSilence, 0.0, "the most silence allowed");
  // A NaN rate fails the test for >= 0 and is rejected as negative.
  if (o.maxRate && !(*o.maxRate >= 0)) throw Error("the most events an hour is negative");
  if (o.maxEvents && *o.maxEvents < 0) throw Error("the most events is negative");
  // A bound that is not a number fails every tone, an infinite one none:
  // neither is what a harness meant.
  if (o.minSnrDb && !std::isfinite(*o.minSnrDb)) throw Error("the least SNR is not a number");
  for (const auto& [bound, what] : {std::pair{o.maxOffsetPpm, "the most frequency offset"},
                                    std::pair{o.maxLevelDb, "the most level difference"}}) {
    // Zero, negative, NaN and infinite bounds are all refused.
    if (bound && !(*bound > 0 && std::isfinite(*bound))) {
      throw Error(std::string(what) + " must be a number above 0");
    }
  }
  return o;
}

const Stream& Checked(const Stream& s, const ExpectedTone& tone) {
  if (s.channels < 1 || s.channels > kMostChannels) {
    throw Error("a stream of " + std::to_string(s.channels) + " channels: 1 to " +
                std::to_string(kMostChannels) + " are watched");
  }
  if (const auto problem = watch::ToneProblem(tone)) throw Error(*problem);
  // The rate must equal the tone's rate exactly, and the negated equality also refuses a NaN.
  if (!(s.rate == tone.Rate)) throw Error("the stream's rate is not the expected tone's");
  return s;
}
}  // namespace

// The checks run in the initializers, so a session with bad settings or a bad stream throws before
// any watcher, history or page exists.
Session::Session(const Settings& o, const Stream& s, const ExpectedTone& tone, Outputs& out)
    : options_(Checked(o)), stream_(Checked(s, tone)), out_(out), tone_(tone) {
  // One watcher per channel, each with the same expected tone.
  for (int c = 0; c < s.channels; ++c) watchers_.push_back(std::make_unique<Watcher>(tone));
  // The history exists exactly when snippets or a page do, which Report relies on when it asks for
  // a window.
  if (!o.snippets.empty() || !o.html.empty()) {
    history_ = std::make_unique<History>(s.rate, s.channels);
  }
  if (!o.snippets.empty()) {
    std::vector<std::string> kept;  // the inputs ("-": standard input), then the outputs
    for (const std::string& path : {o.input, o.reference}) {
      if (!path.empty()) kept.push_back(path);
    }
    for (const std::string& path : {o.jsonl, o.metrics, o.html}) {
      // "-" (standard output) is not a path and is left out.
      if (!path.empty() && path != "-") kept.push_back(path);
    }
    snippets_ = std::make_unique<Snippets>(o.snippets, o.snippetsMax, s.rate, std::move(kept));
  }
  // A JACK loop's loss starts at zero, so the page shows its xruns and drops from the start.
  if (o.jack) loss_ = Loss{};
  // OpenPage throws when the page cannot be written at once, or in a build without the writers.
  if (!o.html.empty()) page_ = OpenPage(o.html, PageStartOf(o, s, tone));
  // For example, 3 bytes a sample and 2 channels make 6 bytes a frame.
  frameBytes_ = static_cast<std::size_t>(tonalign::watch::BytesPerSample(s.format)) * s.channels;
  // The options' bounds keep every count of samples far inside 64 bits.
  if (o.duration) limit_ = std::max<std::int64_t>(1, std::llround(*o.duration * s.rate));
  if (o.statsEvery) {
    // The first stats fall one interval in: with stats every 10 s at 48000 Hz, they come at frame
    // 480000, then at 960000.
    statsEvery_ = std::max<std::int64_t>(1, std::llround(*o.statsEvery * s.rate));
    nextStats_ = statsEvery_;
  }
  if (o.lockTimeout) {
    lockDeadline_ = std::max<std::int64_t>(1, std::llround(*o.lockTimeout * s.rate));
  }
  lostSaid_.assign(static_cast<std::size_t>(s.channels), false);
}

// Only whole frames are taken, and a trailing partial frame stays for the next read: 20 bytes at 6
// a frame give 3 frames and leave 2 bytes. Once the watch stops, everything pending is dropped.
bool Session::Take(std::vector<unsigned char>& pending) {
  const std::size_t frames = pending.size() / frameBytes_;
  const bool more = Take(pending.data(), frames);
  pending.erase(
      pending.begin(),
      more ? pending.begin() + static_cast<std::ptrdiff_t>(frames * frameBytes_) : pending.end());
  return more;
}

bool Session::Take(const unsigned char* bytes, std::size_t frames) {
  std::size_t done = 0;
  bool more = true;
  // Each piece ends on the next boundary that Room finds, so PassBoundaries sees frames_ land
  // exactly on it.
  while (more && done < frames) {
    const std::size_t count = Room(frames - done);
    Feed(bytes + done * frameBytes_, count);
    done += count;
    more = PassBoundaries();
  }
  return more;
}

// The floats go straight to channel 0's watcher, and frames_ is advanced here because FeedChannel
// does not advance it.
bool Session::TakeSamples(const float* x, std::size_t frames) {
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

// The record comes before the line, as in Report; the given loss then replaces the held one but
// keeps any latency already measured.
void Session::Note(const std::string& line, const std::string& record, const Loss& loss) {
  out_.Record(record);
  out_.Line(line);
  const auto latency = loss_ ? loss_->latencyFrames : std::nullopt;
  loss_ = loss;
  loss_->latencyFrames = latency;
}

void Session::Finish() {
  out_.ClearStatus();
  for (std::size_t c = 0; c < watchers_.size(); ++c) {
    // events_ is cleared for each channel because Report writes whatever it holds.
    events_.clear();
    watchers_[c]->Finish(events_);
    Report(static_cast<int>(c));
  }
}

int Session::Verdict(const std::string& stoppedBy, const std::string& note,
                     const std::string& trouble) {
  const double seconds = static_cast<double>(frames_) / stream_.rate;
  // The metrics are written once more, with the final figures.
  WriteMetrics();
  std::int64_t total = 0, byClass[tonalign::watch::kEventClasses] = {};
  std::string notFound;
  for (std::size_t c = 0; c < watchers_.size(); ++c) {
    const auto s = watchers_[c]->CurrentStats();
    total += s.Events;
    for (int k = 0; k < tonalign::watch::kEventClasses; ++k) byClass[k] += s.EventsByClass[k];
    // A channel prefix is added only when Channel gives a number above 0.
    const std::string prefix = Channel(static_cast<int>(c)) > 0
                                   ? "channel " + std::to_string(c + 1) + ": "
                                   : std::string();
    out_.Line("watched " + Clock(seconds) + " (" + std::to_string(frames_) + " frames), " + prefix +
              StatsLine(s, stream_.rate));
    // A tone locked on but never held as predicted long enough to be judged
    // (a slip every tenth of a second) was no more found than none: as the
    // lock timeout says too, it is no verdict, never a pass.
    if (!s.SettledAt && notFound.empty()) {
      // Only the first unsettled channel is named, and an input with no frames says so instead.
      notFound = frames_ == 0 ? "the input held no samples"
                              : "no tone found" +
                                    (Channel(static_cast<int>(c)) > 0
                                         ? " on channel " + std::to_string(c + 1)
                                         : std::string()) +
                                    NotFoundWhy();
    }
  }
  // The lock timeout's message in stopped_ takes the place of the general one, unless there was
  // trouble.
  if (trouble.empty() && !stopped_.empty()) notFound = stopped_;
  std::string verdict = "passed", reason = note;
  int status = tonalign::tools::kExitPassed;
  const std::string silence = SilenceTooLong();
  // An event count applies when maxEvents is set or maxRate is not; with neither set, a single
  // event fails the watch.
  const bool countGiven = options_.maxEvents.has_value() || !options_.maxRate;
  const std::int64_t maxEvents = options_.maxEvents.value_or(0);
  // For example, 3 events in 1800 s make 6 an hour, and a watch of no seconds gives 0.
  const double perHour = seconds > 0 ? static_cast<double>(total) * kSecondsAnHour / seconds : 0;
  // The first case that holds decides, in this order: trouble, no tone found, too much silence,
  // the event count or rate, then the tone's figures.
  if (!trouble.empty()) {
    verdict = "error";
    reason = trouble;
    status = tonalign::tools::kExitError;
  } else if (!notFound.empty()) {
    verdict = "error";
    reason = notFound;
    status = tonalign::tools::kExitError;
  } else if (!silence.empty()) {
    verdict = "failed";
    status = tonalign::tools::kExitFailed;
    reason = silence;
  } else if ((countGiven && total > maxEvents) ||
             (options_.maxRate && perHour > *options_.maxRate)) {
    verdict = "failed";
    status = tonalign::tools::kExitFailed;
    reason = std::to_string(total) + (total == 1 ? " event" : " events");
    // The rate is given only when a rate bound was set.
    if (options_.maxRate) reason += JsonNumberText(", %.1f an hour", perHour);
  } else if (const std::string off = ToneOutOfBounds(); !off.empty()) {
    verdict = "failed";
    status = tonalign::tools::kExitFailed;
    reason = off;
  }
  if (page_) {
    page_->Finish(AllStats(), loss_, PageEnd{verdict, reason, stoppedBy, Criteria()});
    // Trouble records a failed final page as a write error, so the returned status becomes an
    // error.
    if (const std::string e = page_->TakeError(); !e.empty()) out_.Trouble(e);
  }
  out_.Line(verdict + (reason.empty() ? std::string() : ": " + reason));
  // An error's reason also goes to standard error, besides the line.
  if (status == tonalign::tools::kExitError) {
    std::fprintf(stderr, "tonalign-watch: %s\n", tonalign::tools::DisplayText(reason).c_str());
  }
  out_.Record("{\"type\":\"end\",\"verdict\":\"" + verdict + "\",\"reason\":" + JsonString(reason) +
              ",\"stopped_by\":\"" + stoppedBy + "\",\"frames\":" + std::to_string(frames_) +
              ",\"seconds\":" + JsonNumber(seconds, 6) + ",\"events\":" + std::to_string(total) +
              ",\"by_class\":" + ClassCounts(byClass) + ",\"seconds_without_tone\":" +
              JsonNumber(MostSecondsWithoutTone(), 6) + LatencyFields() + "}");
  // A verdict reached on outputs that were not all written is no verdict
  // anyone saw whole: the watch ends as an error.
  if (out_.WriteError() && status != tonalign::tools::kExitError) {
    std::fprintf(stderr, "tonalign-watch: %s, but not every output was written\n", verdict.c_str());
  }
  return out_.WriteError() ? tonalign::tools::kExitError : status;
}

void Session::SetLoopLatency(double frames) {
  // The latency may be measured before any loss was noted.
  if (!loss_) loss_ = Loss{};
  loss_->latencyFrames = frames;
}

// ",\"latency_frames\":...,\"latency_ms\":..." once a loop's latency is known.
std::string Session::LatencyFields() const {
  if (!loss_ || !loss_->latencyFrames) return "";
  // For example, 480 frames at 48000 Hz give 10 ms.
  return ",\"latency_frames\":" + JsonNumber(*loss_->latencyFrames, 1) +
         ",\"latency_ms\":" + JsonNumber(*loss_->latencyFrames * 1000.0 / stream_.rate, 3);
}

std::string Session::JsonNumberText(const char* format, double value) {
  char text[256];
  // format takes a single double, and the text is cut to 255 characters.
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::vector<tonalign::watch::Stats> Session::AllStats() const {
  std::vector<tonalign::watch::Stats> channels;
  for (const auto& w : watchers_) channels.push_back(w->CurrentStats());
  return channels;
}

double Session::MostSecondsWithoutTone() const {
  std::int64_t most = 0;
  // The most for any one channel, not the sum over channels.
  for (const auto& w : watchers_) most = std::max(most, w->CurrentStats().SamplesWithoutTone);
  return static_cast<double>(most) / stream_.rate;
}

std::string Session::SilenceTooLong() const {
  for (std::size_t c = 0; c < watchers_.size(); ++c) {
    const double away =
        static_cast<double>(watchers_[c]->CurrentStats().SamplesWithoutTone) / stream_.rate;
    // The test is strictly above the bound, so with a bound of 2 s a tone away for exactly 2 s
    // passes. The first channel over the bound is the one named.
    if (away > options_.maxSilence) {
      return "the tone was lost for " + Clock(away) + " in all" +
             (Channel(static_cast<int>(c)) > 0 ? " on channel " + std::to_string(c + 1)
                                               : std::string()) +
             JsonNumberText(" (--max-silence %g)", options_.maxSilence);
    }
  }
  return "";
}

std::vector<std::string> Session::Criteria() const {
  std::vector<std::string> c;
  // The same condition as Verdict's count test, so the page states the criteria that Verdict
  // applied.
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
  c.push_back(JsonNumberText("the tone lost for at most %g s in all", options_.maxSilence));
  return c;
}

std::string Session::ToneOutOfBounds() const {
  for (std::size_t c = 0; c < watchers_.size(); ++c) {
    const auto s = watchers_[c]->CurrentStats();
    const std::string on =
        Channel(static_cast<int>(c)) > 0 ? " on channel " + std::to_string(c + 1) : std::string();
    // A figure the watcher does not have counts as out of bounds, since the test fails when the
    // figure is missing or when it is outside the bound. Channels are checked in order, with SNR,
    // then offset, then level in each; the first failure is returned.
    if (options_.minSnrDb && !(s.SnrDb && *s.SnrDb >= *options_.minSnrDb)) {
      return JsonNumberText("the SNR is below %.1f dB", *options_.minSnrDb) + on;
    }
    if (options_.maxOffsetPpm &&
        !(s.DriftPpm && std::fabs(*s.DriftPpm) <= *options_.maxOffsetPpm)) {
      return JsonNumberText("the tone is more than %g ppm off the expected frequency",
                            *options_.maxOffsetPpm) +
             on;
    }
    // The level is compared with the expected amplitude in dB; for example, an amplitude of 0.5 is
    // about -6.02 dBFS.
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

std::string Session::NotFoundWhy() const {
  char text[160];
  // The quietest level accepted is the expected amplitude times kQuietestShare, given in dB.
  std::snprintf(text, sizeof text,
                " at %.6g Hz and %.1f dBFS or louder: silence, noise, another frequency, "
                "or not a sine",
                tone_.CyclesPerSample * stream_.rate,
                20 * std::log10(tone_.Amplitude * tonalign::watch::kQuietestShare));
  return text;
}

std::size_t Session::Room(std::size_t count) const {
  std::int64_t room = static_cast<std::int64_t>(count);
  // The room is the smallest of the count and the frames left to the next stats, to the limit and,
  // until it has passed, to the lock deadline. For example, 4096 frames with frames_ at 478000 and
  // stats due at 480000 leave room for 2000.
  if (statsEvery_ > 0) room = std::min(room, nextStats_ - frames_);
  if (limit_) room = std::min(room, *limit_ - frames_);
  if (lockDeadline_ && frames_ < *lockDeadline_) room = std::min(room, *lockDeadline_ - frames_);
  return static_cast<std::size_t>(std::min<std::int64_t>(room, static_cast<std::int64_t>(count)));
}

bool Session::PassBoundaries() {
  // Room ended the piece on the boundary, so the equality test finds it.
  if (statsEvery_ > 0 && frames_ == nextStats_) {
    WriteStats();
    nextStats_ += statsEvery_;
  }
  // This is tested only at the deadline's exact frame; a watch where every channel has settled by
  // then goes on.
  if (lockDeadline_ && frames_ == *lockDeadline_ && !AllSettled()) {
    stopped_ = "no tone found within " + JsonNumberText("%g s", *options_.lockTimeout) +
               UnsettledChannel() + NotFoundWhy();
    return false;
  }
  ShowStatus();
  // Returning false stops the watch once the duration's frames are in.
  return !(limit_ && frames_ >= *limit_);
}

bool Session::AllSettled() const {
  return std::all_of(watchers_.begin(), watchers_.end(),
                     [](const auto& w) { return w->CurrentStats().SettledAt.has_value(); });
}

std::string Session::UnsettledChannel() const {
  // A single channel needs no name.
  if (watchers_.size() < 2) return "";
  for (std::size_t c = 0; c < watchers_.size(); ++c) {
    if (!watchers_[c]->CurrentStats().SettledAt) return " on channel " + std::to_string(c + 1);
  }
  return "";
}

void Session::ShowStatus() {
  if (!out_.StatusWanted()) return;
  // The figures come from channel 0 alone; only the event count is summed over every channel.
  const auto s = watchers_[0]->CurrentStats();
  std::int64_t events = 0;
  for (const auto& w : watchers_) events += w->CurrentStats().Events;
  std::string text = "watching " + Clock(Seconds()) + ", " + std::to_string(events) +
                     (events == 1 ? " event" : " events");
  if (watchers_.size() > 1) text += " on " + std::to_string(watchers_.size()) + " channels";
  if (!s.Locked) text += "; no tone";
  if (s.LevelDbfs) text += JsonNumberText("; level %.2f dBFS", *s.LevelDbfs);
  if (s.SnrDb) text += JsonNumberText(", SNR %.1f dB", *s.SnrDb);
  if (s.DriftPpm) text += JsonNumberText(", drift %+.1f ppm", *s.DriftPpm);
  out_.Status(text);
}

void Session::Feed(const unsigned char* bytes, std::size_t frames) {
  // There are three paths: several channels decoded together, one channel decoded to floats for
  // the history, or one channel that the watcher decodes itself.
  if (watchers_.size() > 1) {
    // Every channel decoded in one pass over the frames, then watched.
    // Grown, never shrunk: a resize that grows again would clear memory.
    if (samples_.size() < frames * watchers_.size()) samples_.resize(frames * watchers_.size());
    std::vector<float*> outs;
    // Channel c's floats start c times frames into the one buffer.
    for (std::size_t c = 0; c < watchers_.size(); ++c) outs.push_back(samples_.data() + c * frames);
    tonalign::watch::DecodeFrames(bytes, frames, stream_.channels, stream_.format, outs.data());
    for (std::size_t c = 0; c < watchers_.size(); ++c) FeedChannel(c, outs[c], frames);
  } else if (history_) {
    // The history keeps floats: the channel decoded whole, once.
    if (samples_.size() < frames) samples_.resize(frames);
    tonalign::watch::DecodeChannel(bytes, frames, 1, 0, stream_.format, samples_.data());
    FeedChannel(0, samples_.data(), frames);
  } else {
    // Else the watcher decodes a block at a time as it goes.
    events_.clear();
    watchers_[0]->Feed(tonalign::watch::ChannelBytes{bytes, 1, 0, stream_.format}, frames, events_);
    Reported(0);
  }
  // frames_ counts frames, once for all channels together.
  frames_ += static_cast<std::int64_t>(frames);
}

void Session::FeedChannel(std::size_t c, const float* x, std::size_t frames) {
  // The samples are kept before the watcher sees them, so an event that ends in this piece finds
  // its samples in the history.
  if (history_) history_->Keep(static_cast<int>(c), x, frames);
  events_.clear();
  watchers_[c]->Feed(x, frames, events_);
  Reported(static_cast<int>(c));
}

void Session::Reported(int c) {
  // The piece's events go first, so a lost-tone event clears lostSaid_ before SayLost looks for a
  // new loss.
  Report(c);
  SayLost(c);
}

void Session::SayLost(int c) {
  const auto since = watchers_[static_cast<std::size_t>(c)]->CurrentStats().LostSince;
  // Said once per loss: lostSaid_ stays set until Report sees the ToneLost event.
  if (!since || lostSaid_[static_cast<std::size_t>(c)]) return;
  lostSaid_[static_cast<std::size_t>(c)] = true;
  out_.Record(LostRecord(*since, stream_.rate, Channel(c)));
  out_.Line(LostLine(*since, stream_.rate, Channel(c)));
}

void Session::Report(int c) {
  for (const Event& e : events_) {
    // The record first: a reader that sees the line finds the record written.
    out_.Record(EventRecord(e, stream_.rate, Channel(c)));
    out_.Line(EventLine(e, stream_.rate, Channel(c)));
    if (e.Class == tonalign::watch::EventClass::ToneLost) {
      lostSaid_[static_cast<std::size_t>(c)] = false;
      if (e.Back) {
        out_.Record(BackRecord(e, stream_.rate, Channel(c)));
        out_.Line(BackLine(e, stream_.rate, Channel(c)));
      }
    }
    // history_ exists whenever snippets_ or page_ does, so it is there whenever a window is
    // wanted.
    const bool wanted = snippets_ || (page_ && page_->Draws());
    const auto window = wanted ? history_->Around(c, e) : std::nullopt;
    std::string error;
    // A snippet that cannot be written is reported, and the watch goes on.
    if (snippets_ && window && !snippets_->Write(c, e, *window, error)) out_.Trouble(error);
    // The page gets every event, with no window when none was wanted or the history held none.
    if (page_) page_->Event(Channel(c), e, window);
  }
}

void Session::WriteStats() {
  for (std::size_t c = 0; c < watchers_.size(); ++c) {
    std::string record =
        StatsRecord(watchers_[c]->CurrentStats(), stream_.rate, Channel(static_cast<int>(c)));
    // The latency fields go in just before the record's closing brace.
    record.insert(record.size() - 1, LatencyFields());
    out_.Record(record);
  }
  WriteMetrics();
  if (page_) {
    page_->Stats(AllStats(), loss_);
    if (const std::string e = page_->TakeError(); !e.empty()) out_.Trouble(e);
  }
}

void Session::WriteMetrics() {
  if (options_.metrics.empty()) return;
  // The file is replaced whole through AtomicFile; a failure is reported through Trouble, and the
  // watch goes on.
  tonalign::tools::AtomicFile file;
  std::string error;
  if (!file.Open(options_.metrics, error)) {
    out_.Trouble(error);
    return;
  }
  std::string text = MetricsText(AllStats(), stream_.rate);
  // The latency family is written only once a loop's latency is known.
  if (loss_ && loss_->latencyFrames) {
    text +=
        "# HELP tonalign_watch_loop_latency_seconds The loop's round trip.\n"
        "# TYPE tonalign_watch_loop_latency_seconds gauge\n"
        "tonalign_watch_loop_latency_seconds " +
        JsonNumberText("%.9g", *loss_->latencyFrames / stream_.rate) + "\n";
  }
  std::fputs(text.c_str(), file.Stream());
  if (!file.Commit(error)) out_.Trouble(error);
}
}  // namespace tonalign::soak
