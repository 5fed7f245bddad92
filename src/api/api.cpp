// The public interface over the floors below: <tonalign/tonalign.h>'s
// functions, each a thin translation into the report's analysis, the tone
// library and the watcher, whose own types stay out of the installed headers.
#include <tonalign/tonalign.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "analysis/analysis.h"
#include "analysis/events.h"
#include "tone/tone.h"
#include "tone/tone_description.h"
#include "watch/expected_tone.h"
#include "watch/watcher.h"
#include "writers/outputs.h"
#include "writers/texts.h"

namespace tonalign {
namespace {

// Its bytes (two a sample) must fit a 64-bit count.
constexpr std::int64_t kLargestStreamLimit = std::int64_t{1} << 62;

// Every argument fault in this file is thrown as InvalidArgument instead of being returned as an
// error Result.
[[noreturn]] void Refuse(const std::string& message) {
  throw InvalidArgument(message);
}

void CheckOptions(const Criteria& criteria, const CompareOptions& o) {
  // The criteria's own faults are checked first, so they are the ones reported when several are
  // wrong.
  if (auto fault = CheckCriteria(criteria)) Refuse(Describe(*fault));
  if (auto fault = CheckChannelCriteria(o.PerChannel)) Refuse(Describe(*fault));
  // Channel 0 means every channel of the recording, as CompareSamples reads it.
  if (o.Channel < 0 || o.Channel > kMostChannels) Refuse("Channel must be from 0 to 1024");
  if (o.ReferenceChannel < 0 || o.ReferenceChannel > kMostChannels) {
    Refuse("ReferenceChannel must be from 0 to 1024");
  }
  // Written negated so that a NaN rate is refused too.
  if (!(o.RateHz >= 0 && o.RateHz < 1e12)) Refuse("RateHz must be from 0 to 1e12");
  if (o.ReferenceStart < 0) Refuse("ReferenceStart must not be negative");
  if (o.InputTrimEnd < 0 || o.InputTrimEnd > report::kMostTrimEnd) {
    Refuse("InputTrimEnd must be from 0 to " + std::to_string(report::kMostTrimEnd));
  }
  for (const auto& [bound, name] :
       {std::pair{o.MaxOffsetPpm, "MaxOffsetPpm"}, std::pair{o.MaxLevelDb, "MaxLevelDb"}}) {
    // The negation also refuses NaN; an absent bound is left alone.
    if (bound && !(*bound > 0 && std::isfinite(*bound))) {
      Refuse(std::string(name) + " must be a finite number above 0");
    }
  }
  for (const auto& [bound, name] :
       {std::pair{o.MinSnrDb, "MinSnrDb"}, std::pair{o.MaxThdnDb, "MaxThdnDb"}}) {
    // An infinite bound is none, and a NaN fails every recording: neither
    // is what a harness meant.
    if (bound && !std::isfinite(*bound)) Refuse(std::string(name) + " must be a finite number");
  }
  // The limit counts samples; CompareFiles doubles it into bytes, two a sample.
  if (o.MostStreamSamples < 0 || o.MostStreamSamples > kLargestStreamLimit) {
    Refuse("MostStreamSamples must be from 0 to 2^62");
  }
  if (o.DetailedEvents < 0 || o.DetailedEvents > report::kMostDetailedEvents) {
    Refuse("DetailedEvents must be from 0 to " + std::to_string(report::kMostDetailedEvents));
  }
}

// Only copies the options; the read limits are not set here, because only CompareFiles adds them.
report::Options AnalysisOptions(const CompareOptions& o) {
  report::Options a;
  a.DetailedEvents = o.DetailedEvents;
  a.Channel = o.Channel;
  a.ReferenceChannel = o.ReferenceChannel;
  a.Rate = o.RateHz;
  a.ReferenceStart = o.ReferenceStart;
  a.InputTrimEnd = o.InputTrimEnd;
  a.PerChannel = o.PerChannel;
  a.Bounds = {o.MaxOffsetPpm, o.MaxLevelDb, o.SamePolarity, o.MinSnrDb, o.MaxThdnDb};
  a.FittedReference = o.FittedReference;
  return a;
}

// The summary text is written through a POSIX memory stream whose buffer and size are valid only
// after fclose, so the string is made after closing; the buffer is then the caller's to free. An
// empty string comes back when the stream cannot be opened.
std::string SummaryOf(const report::Case& c, double rate) {
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* f = open_memstream(&buffer, &size);
  if (f == nullptr) return "";
  report::WriteSummary(f, c, {rate});
  std::fclose(f);
  std::string text(buffer, size);
  std::free(buffer);
  return text;
}

Sine SineOf(const SineModel& m) {
  // The public Sine carries the SNR and THD+N figures, worked out from the model by the report's
  // functions.
  return {m.CyclesPerSample, m.Amplitude, m.Dc, report::SnrDb(m), report::ThdNDb(m)};
}

ChannelResult ChannelOf(const report::Case& c, double rate) {
  const report::Report& r = c.Result;
  ChannelResult out;
  out.Channel = r.Input.Channel;
  out.ReferenceChannel = r.Reference.Channel;
  // Only the two open failures are errors; every other ending is a pass or a fail by whether
  // report::Status gives 0.
  switch (r.Verdict.Ending) {
    case RunEnding::ReferenceOpenFailed:
      out.Outcome = Verdict::Error;
      out.Reason = "the reference cannot be opened: " + r.RefFile;
      break;
    case RunEnding::InputOpenFailed:
      out.Outcome = Verdict::Error;
      out.Reason = "the recording cannot be opened: " + r.InFile;
      break;
    default:
      out.Outcome = report::Status(r) == 0 ? Verdict::Pass : Verdict::Fail;
      out.Reason = report::VerdictLine(r);
      break;
  }
  out.ErrorPositions = r.FirstErrors;
  out.ErrorLines = r.ErrorLines;
  out.ComparedPairs = r.ComparedPairs;
  out.DifferingPairs = r.DifferingPairs;
  out.EventCount = r.EventCount;
  for (const report::Event& e : r.Events) {
    // The slip and gain step stay empty unless the event's class is the one they belong to.
    Event one{e.First, e.Last, e.Differing, e.LargestDiff, report::Info(e.Cause.Class).Key, {}, {}};
    if (e.Cause.Class == report::EventClass::Slip) one.SlipSamples = e.Cause.Slip;
    if (e.Cause.Class == report::EventClass::GainStep) one.GainStepDb = e.Cause.GainStepDb;
    out.Events.push_back(std::move(one));
  }
  if (r.Tone.Reference) out.ReferenceSine = SineOf(*r.Tone.Reference);
  if (r.Tone.Input) out.RecordingSine = SineOf(*r.Tone.Input);
  out.MeasuredGainDb = r.MeasuredGainDb;
  out.FrequencyOffsetPpm = r.FrequencyOffsetPpm;
  out.DelaySamples = r.Tone.Delay;
  if (r.Advised) {
    const report::Advice& a = *r.Advised;
    // The public error limit and skip are 32-bit, so larger counts are clamped: an ErrorLimit of
    // 5000000000 becomes 2147483647.
    out.Advised =
        Advice{{static_cast<std::int32_t>(std::min<std::int64_t>(a.ErrorLimit, INT32_MAX)),
                a.GainDb, a.ToleranceDb,
                static_cast<std::int32_t>(std::min<std::int64_t>(a.SkipSamples, INT32_MAX)), 0},
               a.ReferenceTrim,
               a.InputTrimEnd,
               a.HidesFaults,
               a.FittedReference,
               a.Checked};
  }
  out.NoAdvice = r.NoAdvice;
  out.Summary = SummaryOf(c, rate);
  return out;
}

// The whole comparison's verdict: an error before a failure before a pass.
Result Gather(std::vector<ChannelResult> channels) {
  // Verdicts are ranked by their values, Pass below Fail below Error, as std::max relies on.
  Result result;
  result.Outcome = Verdict::Pass;
  for (const ChannelResult& c : channels) {
    if (c.Outcome == Verdict::Pass) continue;
    // The reason comes from the first failing channel until an error appears, and from the first
    // error after that. For Pass, Fail A, Fail B, Error C, Error D it is C's reason: B is skipped
    // because the outcome is already Fail, and D is skipped because it is already Error.
    if (result.Outcome == Verdict::Pass || c.Outcome == Verdict::Error) {
      if (result.Outcome != Verdict::Error) result.Reason = c.Reason;
      result.Outcome = std::max(result.Outcome, c.Outcome);
    }
  }
  // A pass reports the first channel's reason; no channels gives a pass with an empty reason.
  if (result.Outcome == Verdict::Pass && !channels.empty()) result.Reason = channels[0].Reason;
  result.Channels = std::move(channels);
  return result;
}

// An error Result has no channels.
Result ErrorResult(std::string reason) {
  Result r;
  r.Outcome = Verdict::Error;
  r.Reason = std::move(reason);
  return r;
}

// One channel of interleaved samples in memory.
struct SpanChannel {
  // Not owned: the caller's Samples must outlive every stream made from this channel.
  const Samples* samples = nullptr;
  std::size_t channel = 0;

  // The frame count divides evenly because CheckSamples refuses sample counts that are not whole
  // frames.
  std::size_t Frames() const {
    return std::visit([&](auto s) { return s.size(); }, samples->Data) /
           static_cast<std::size_t>(samples->Channels);
  }
  double Wide(std::size_t frame) const {
    // Samples are interleaved, so frame 3 of channel index 1 in stereo is element 7.
    const std::size_t i = frame * static_cast<std::size_t>(samples->Channels) + channel;
    return std::visit(
        [&](auto s) -> double {
          using T = typename decltype(s)::value_type;
          if constexpr (std::is_same_v<T, const std::int16_t>) {
            // Every type is scaled to 16-bit steps, so a wide comparison measures in the same
            // units whatever its input.
            return s[i];
          } else if constexpr (std::is_same_v<T, const std::int32_t>) {
            // In units of a 16-bit step.
            return samples->Int32Bits == 24 ? s[i] / 256.0 : s[i] / 65536.0;
          } else {
            // The other sample types are taken as full scale at 1.0: 0.5 becomes 16384.
            return static_cast<double>(s[i]) * 32768.0;
          }
        },
        samples->Data);
  }
};

// 16-bit samples as the bytes of a headerless file.
class SpanBytes final : public ByteSource {
 public:
  // Only built when both sides hold 16-bit samples; any other variant would make std::get throw
  // bad_variant_access.
  explicit SpanBytes(SpanChannel c) : c_(c), frames_(c.Frames()) {}
  long Read(unsigned char* into, std::size_t size) override {
    const auto& s = std::get<std::span<const std::int16_t>>(c_.samples->Data);
    std::size_t n = 0;
    // Only whole samples are written, so an odd size leaves its last byte unused; once every frame
    // is read, 0 is returned.
    for (; n + 2 <= size && next_ < frames_; n += 2, ++next_) {
      const auto v = static_cast<std::uint16_t>(
          s[next_ * static_cast<std::size_t>(c_.samples->Channels) + c_.channel]);
      // Low byte first: -2 (0xfffe) becomes the bytes 0xfe, 0xff.
      into[n] = static_cast<unsigned char>(v & 0xff);
      into[n + 1] = static_cast<unsigned char>(v >> 8);
    }
    return static_cast<long>(n);
  }

 private:
  SpanChannel c_;
  std::size_t frames_, next_ = 0;
};

class SpanWide final : public WideSource {
 public:
  // Gives the same frames as SpanBytes, as scaled doubles, and returns 0 once they run out.
  explicit SpanWide(SpanChannel c) : c_(c), frames_(c.Frames()) {}
  long Read(double* into, std::size_t count) override {
    std::size_t n = 0;
    for (; n < count && next_ < frames_; ++n, ++next_) into[n] = c_.Wide(next_);
    return static_cast<long>(n);
  }

 private:
  SpanChannel c_;
  std::size_t frames_, next_ = 0;
};

void CheckSamples(const Samples& s, const char* name) {
  // Checked before the other tests because the size test divides by Channels.
  if (s.Channels < 1 || s.Channels > kMostChannels) {
    Refuse(std::string(name) + ": Channels must be from 1 to 1024");
  }
  if (s.Int32Bits != 32 && s.Int32Bits != 24) {
    Refuse(std::string(name) + ": Int32Bits must be 32 or 24");
  }
  const std::size_t size = std::visit([](auto d) { return d.size(); }, s.Data);
  // For example, 7 samples with 2 channels are refused.
  if (size % static_cast<std::size_t>(s.Channels) != 0) {
    Refuse(std::string(name) + ": " + std::to_string(size) + " samples are not whole frames of " +
           std::to_string(s.Channels) + " channels");
  }
}

}  // namespace

// Error is named after the switch, so a value outside the enumeration also reads as "error".
const char* VerdictName(Verdict verdict) {
  switch (verdict) {
    case Verdict::Pass:
      return "pass";
    case Verdict::Fail:
      return "fail";
    case Verdict::Error:
      break;
  }
  return "error";
}

int ExitStatus(Verdict verdict) {
  // The verdict's underlying value is the process exit status.
  return static_cast<int>(verdict);
}

Result CompareFiles(const std::string& reference, const std::string& recording,
                    const Criteria& criteria, const CompareOptions& options) {
  CheckOptions(criteria, options);
  report::Options analysis = AnalysisOptions(options);
  if (options.MostStreamSamples > 0) {
    // Set only for a positive count; 0 leaves reads unlimited.
    analysis.Limits = std::make_shared<ReadLimits>(std::nullopt, 2 * options.MostStreamSamples);
  }
  const report::Comparison c = report::AnalyseFiles(reference, recording, criteria, analysis);
  // Tested before the analysis's own problem, so a cut-short read reports the limit rather than
  // whatever it caused.
  if (analysis.Limits && analysis.Limits->Stopped() != ReadLimits::Stop::None) {
    // Whatever the reads cut short made of the files, it is no verdict.
    return ErrorResult("stopped after " + std::to_string(options.MostStreamSamples) +
                       " samples (MostStreamSamples): an input from a pipe or a device did "
                       "not end");
  }
  if (c.Problem) return ErrorResult(*c.Problem);
  std::vector<ChannelResult> channels;
  for (const report::Report& r : c.Channels) {
    // A single channel's case is unnamed, so its summary carries no channel label.
    report::Case one{c.Channels.size() > 1 ? "channel " + std::to_string(r.Input.Channel) : "", r,
                     0, std::nullopt};
    channels.push_back(ChannelOf(one, options.RateHz));
  }
  return Gather(std::move(channels));
}

Result CompareSamples(const Samples& reference, const Samples& recording, const Criteria& criteria,
                      const CompareOptions& options) {
  CheckOptions(criteria, options);
  CheckSamples(reference, "the reference");
  CheckSamples(recording, "the recording");
  const report::Options analysis = AnalysisOptions(options);
  // The analysis's own channel check comes before the plain count check below.
  if (auto missing = report::MissingChannel(analysis, recording.Channels)) {
    return ErrorResult(*missing);
  }
  if (options.Channel > recording.Channels) {
    return ErrorResult("Channel " + std::to_string(options.Channel) + ": the recording has " +
                       std::to_string(recording.Channels) + " channels");
  }
  // One side that is not 16-bit makes the whole comparison wide, and then both sides, 16-bit ones
  // too, are read through SpanWide.
  const bool wide = !std::holds_alternative<std::span<const std::int16_t>>(reference.Data) ||
                    !std::holds_alternative<std::span<const std::int16_t>>(recording.Data);
  // Channel 0 walks every channel; any other value compares only that one.
  const int first = options.Channel > 0 ? options.Channel : 1;
  const int last = options.Channel > 0 ? options.Channel : recording.Channels;
  std::vector<ChannelResult> channels;
  for (int k = first; k <= last; ++k) {
    // An explicit reference channel wins; a mono reference serves every channel; otherwise channel
    // k goes with reference channel k. A stereo recording against a mono reference pairs 1 with 1
    // and 2 with 1.
    const int j = options.ReferenceChannel > 0 ? options.ReferenceChannel
                  : reference.Channels == 1    ? 1
                                               : k;
    // Channels already compared are discarded: the whole comparison becomes an error.
    if (j > reference.Channels) {
      return ErrorResult("the reference has " + std::to_string(reference.Channels) +
                         " channels, none to compare with channel " + std::to_string(k) +
                         " of the recording");
    }
    const SpanChannel ref{&reference, static_cast<std::size_t>(j - 1)};
    const SpanChannel rec{&recording, static_cast<std::size_t>(k - 1)};
    const Criteria own = report::CriteriaForChannel(analysis, k, criteria);
    const report::Options ownOptions = report::OptionsForChannel(analysis, k);
    report::Case one;
    if (wide) {
      one.Result = report::AnalyseStreams(
          report::StreamOpener<WideStream>([&](WideStream& a, WideStream& b) {
            a.Open(std::make_unique<SpanWide>(ref));
            b.Open(std::make_unique<SpanWide>(rec));
          }),
          "<reference>", "<recording>", own, ownOptions);
    } else {
      one.Result = report::AnalyseStreams(
          report::StreamOpener<SampleStream>([&](SampleStream& a, SampleStream& b) {
            a.Open(std::make_unique<SpanBytes>(ref));
            b.Open(std::make_unique<SpanBytes>(rec));
          }),
          "<reference>", "<recording>", own, ownOptions);
    }
    // The streams hold one channel each, so the channel numbers and the files' channel counts are
    // put back afterwards for the report and summary.
    one.Result.Reference.Channel = j;
    one.Result.Input.Channel = k;
    one.Result.Reference.Format.Channels = reference.Channels;
    one.Result.Input.Format.Channels = recording.Channels;
    if (recording.Channels > 1) one.Name = "channel " + std::to_string(k);
    channels.push_back(ChannelOf(one, options.RateHz));
  }
  return Gather(std::move(channels));
}

namespace {

// The tone's description as tonegen's, checked by the tone library as for
// a WAV file, which takes every depth.
tonegen::Options ToneOptions(const ToneSpec& spec, tonegen::Depth depth) {
  tonegen::Options o;
  o.samples = spec.Samples;
  // WAV takes every depth, so the depth alone decides what the tone library accepts.
  o.container = tonegen::Container::Wav;
  o.depth = depth;
  o.rate = spec.RateHz;
  o.amplitudeDbfs = spec.LevelDbfs;
  o.phaseDegrees = spec.PhaseDegrees;
  o.lead = spec.Lead;
  o.noise = spec.NoiseDbfs.has_value();
  o.noiseDbfs = spec.NoiseDbfs.value_or(0.0);
  o.seed = spec.Seed;
  o.driftPpm = spec.DriftPpm;
  // The faults are added in the order given, to the list that holds their kind.
  for (const Fault& f : spec.Faults) {
    auto span = [&](tonegen::SpanKind kind, const char* option) {
      o.spans.push_back({kind, option, f.Position, f.Length, f.Db});
    };
    switch (f.What) {
      case Fault::Kind::Glitch:
        o.glitches.push_back({f.Position, f.Value.has_value(), f.Value.value_or(0)});
        break;
      case Fault::Kind::Dropout:
        span(tonegen::SpanKind::Dropout, "a dropout");
        break;
      case Fault::Kind::Drop:
        span(tonegen::SpanKind::Drop, "a drop");
        break;
      case Fault::Kind::Repeat:
        span(tonegen::SpanKind::Repeat, "a repeat");
        break;
      case Fault::Kind::Invert:
        span(tonegen::SpanKind::Invert, "an inversion");
        break;
      case Fault::Kind::Burst:
        span(tonegen::SpanKind::Burst, "a burst");
        break;
      case Fault::Kind::GainStep:
        // Thrown before the try below, already as the public ToneError.
        if (o.gainStep) throw ToneError("a tone takes one gain step");
        o.gainStep = true;
        o.gainStepPosition = f.Position;
        o.gainStepDb = f.Db;
        break;
    }
  }
  // The tone library's errors are rethrown as the public ToneError with the same message.
  try {
    tonegen::SetFrequency(o, spec.FrequencyHz);
    tonegen::CheckTone(o);
    tonegen::CheckContainer(o);
  } catch (const tonegen::ToneError& e) {
    throw ToneError(e.what());
  }
  return o;
}

template <typename D, typename Out>
std::vector<Out> Synthesise(const tonegen::Options& o, double scale) {
  std::vector<Out> out;
  out.reserve(static_cast<std::size_t>(o.length));
  tonegen::Tone tone(o);
  std::vector<typename D::Type> block(4096);
  // Filled 4096 frames at a time, the last block being only what is left: 10000 frames take blocks
  // of 4096, 4096 and 1808.
  for (std::int64_t done = 0; done < o.length;) {
    const std::int64_t frames = std::min<std::int64_t>(4096, o.length - done);
    tonegen::FillFrames<D>(o, tone, block.data(), frames);
    for (std::int64_t i = 0; i < frames; ++i) {
      out.push_back(static_cast<Out>(block[static_cast<std::size_t>(i)] / scale));
    }
    done += frames;
  }
  return out;
}

}  // namespace

std::vector<std::int16_t> Tone16(const ToneSpec& spec) {
  return Synthesise<tonegen::Pcm16, std::int16_t>(ToneOptions(spec, tonegen::Depth::Pcm16), 1.0);
}

std::vector<float> ToneFloat(const ToneSpec& spec) {
  return Synthesise<tonegen::Float32, float>(ToneOptions(spec, tonegen::Depth::Float), 1.0);
}

// Kept behind a pointer so the watcher's own types stay out of the public header.
struct Watcher::State {
  explicit State(const watch::ExpectedTone& tone) : watcher(tone) {}
  watch::Watcher watcher;
  bool finished = false;  // the stream ended: samples after it would be another's
};

namespace {

std::vector<WatchEvent> EventsOf(const std::vector<watch::Event>& events) {
  std::vector<WatchEvent> out;
  for (const watch::Event& e : events) {
    out.push_back({watch::EventKey(e.Class), e.First, e.Last, e.LargestDifference, e.Db,
                   e.SlipSamples, e.Back});
  }
  return out;
}

}  // namespace

Watcher::Watcher(const ExpectedTone& tone) {
  // Negated, so a NaN level is refused too.
  if (!(tone.LevelDbfs >= watch::kLowestLevelDbfs && tone.LevelDbfs <= watch::kHighestLevelDbfs)) {
    Refuse("LevelDbfs must be from -200 to +24 dBFS");
  }
  watch::ExpectedTone expected;
  expected.Rate = tone.RateHz;
  // For 1000 Hz at 48000 Hz this is about 0.0208 cycles a sample; -6 dBFS makes an amplitude of
  // about 0.501.
  expected.CyclesPerSample = tone.FrequencyHz / tone.RateHz;
  expected.Amplitude = std::pow(10.0, tone.LevelDbfs / 20.0);
  // The rate and frequency are checked here, after the division; a fault is thrown as
  // InvalidArgument.
  if (auto problem = watch::ToneProblem(expected)) Refuse(*problem);
  state_ = std::make_unique<State>(expected);
}

Watcher::~Watcher() = default;
// A moved-from Watcher has no state, which Feed, Finish and Stats refuse.
Watcher::Watcher(Watcher&&) noexcept = default;
Watcher& Watcher::operator=(Watcher&&) noexcept = default;

std::vector<WatchEvent> Watcher::Feed(std::span<const float> samples) {
  if (!state_) Refuse("a Watcher moved from cannot be fed");
  // After Finish the stream has ended, so more samples are refused rather than taken as part of
  // it.
  if (state_->finished) Refuse("a Watcher finished cannot be fed");
  std::vector<watch::Event> events;
  state_->watcher.Feed(samples.data(), samples.size(), events);
  return EventsOf(events);
}

std::vector<WatchEvent> Watcher::Finish() {
  if (!state_) Refuse("a Watcher moved from cannot be finished");
  if (state_->finished) Refuse("a Watcher is finished once");
  // Marked finished before the watcher is flushed, so a second call is refused even if this one
  // throws.
  state_->finished = true;
  std::vector<watch::Event> events;
  state_->watcher.Finish(events);
  return EventsOf(events);
}

WatchStats Watcher::Stats() const {
  if (!state_) Refuse("a Watcher moved from has no stats");
  // A snapshot so far; it can be read before and after Finish.
  const watch::Stats s = state_->watcher.CurrentStats();
  return {s.Frames,   s.Events,    s.LongestClean,      s.Locked, s.LevelDbfs, s.SnrDb,
          s.DriftPpm, s.SettledAt, s.SamplesWithoutTone};
}

}  // namespace tonalign
