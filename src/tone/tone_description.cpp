/*
 * Checks a tone description before anything is written and throws ToneError with a message naming
 * the option at fault. CheckTone checks each value alone, then, unless the tone comes from a
 * recording, sets o.length, checks that every fault lies inside the file and that no two spans
 * overlap (sorting them), and checks that the last sample's phase is finite. CheckContainer checks
 * the output format's depth, channels, rate and byte size. CheckSize reads o.length, so
 * CheckContainer needs CheckTone to have run first. SetFrequency turns a frequency into o.period.
 */
#include "tone/tone_description.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <numbers>

namespace tonegen {
namespace {

// Every refusal throws rather than returns, so a check that calls this never goes on with the bad
// value.
[[noreturn]] void Refuse(const std::string& message) {
  throw ToneError(message);
}

// The word --bits takes for each depth, used in messages; Pcm16 and any value outside the listed
// cases give "16".
const char* BitsWord(Depth depth) {
  switch (depth) {
    case Depth::Pcm24:
      return "24";
    case Depth::Pcm32:
      return "32";
    case Depth::Float:
      return "float";
    case Depth::Pcm16:
      break;
  }
  return "16";
}

// Only an upper bound: any finite negative level passes. A NaN or infinity is refused first,
// because a NaN would fail the comparison with kMaxDb and slip through.
void CheckDecibels(const char* option, double value, const char* unit) {
  if (!std::isfinite(value)) Refuse(std::string("bad number for ") + option);
  if (value > kMaxDb) Refuse(std::string(option) + " must be at most 1000 " + unit);
}

void CheckChannel(const char* option, int value) {
  if (value < 1 || value > kMaxChannels) {
    Refuse(std::string(option) + " must be from 1 to " + std::to_string(kMaxChannels));
  }
}

// Each value on its own, as the option that gives it would be refused.
void CheckValues(const Options& o) {
  // The comparison is negated, so a NaN period fails it and is refused along with zero and
  // negative periods.
  if (!(o.period > 0.0) || !std::isfinite(o.period)) Refuse("--period must be above 0");
  if (!std::isfinite(o.rate)) Refuse("bad number for --rate");
  if (!std::isfinite(o.phaseDegrees)) Refuse("--phase is too large to compute");
  CheckDecibels("--amplitude", o.amplitudeDbfs, "dBFS");
  CheckDecibels("--gain", o.gainDb, "dB");
  if (o.noise) CheckDecibels("--noise", o.noiseDbfs, "dBFS");
  if (o.dc) CheckDecibels("--dc", o.dcDbfs, "dBFS");
  if (o.gainStep) CheckDecibels("--gain-step", o.gainStepDb, "dB");
  // Keeps the rate factor 1 + driftPpm·1e-6 above zero, since -1000000 ppm would make it exactly
  // 0.
  if (!(o.driftPpm > -1e6) || !std::isfinite(o.driftPpm)) Refuse("--drift must be above -1000000");
  if (o.samples < 0) Refuse("--samples must not be negative");
  if (o.lead < 0) Refuse("--lead must not be negative");
  if (o.fitSkip < 0) Refuse("--skip must not be negative");
  for (const Glitch& glitch : o.glitches) {
    if (glitch.position < 0) Refuse("--glitch position must not be negative");
  }
  for (const Span& span : o.spans) {
    if (span.position < 0) Refuse(std::string(span.option) + " position must not be negative");
    if (span.length < 1) Refuse(std::string(span.option) + " length must be at least 1");
    if (span.kind == SpanKind::Burst) CheckDecibels(span.option, span.level, "dBFS");
  }
  if (o.gainStep && o.gainStepPosition < 0) Refuse("--gain-step position must not be negative");
  CheckChannel("--channels", o.channels);
  if (o.faultChannel != 0) CheckChannel("--fault-channel", o.faultChannel);
  // Checked even without --fit; CheckTone then refuses any channel other than 1 unless --fit is
  // given.
  CheckChannel("--channel", o.fitChannel);
  // A faultChannel of 0 means every channel. For example, --fault-channel 3 with --channels 2 is
  // refused as "past the 2 channels written".
  if (o.faultChannel > o.channels) {
    Refuse("--fault-channel " + std::to_string(o.faultChannel) + " is past the " +
           std::to_string(o.channels) + " channel" + (o.channels > 1 ? "s" : "") +
           " written (--channels)");
  }
}

// Every fault lies inside the file, its end found without overflow, and no
// two spans overlap: the order in which they would apply would be a guess.
void CheckEdits(Options& o) {
  // o.length is set by CheckTone before this runs.
  const std::int64_t total = o.length;
  for (const Span& span : o.spans) {
    std::int64_t end = 0;
    // A span ends at position + length, which may be at most total. In a 100-sample file, 90:10
    // ends at 100 and passes, while 91:10 is refused. The overflow test catches lengths whose end
    // would wrap.
    if (__builtin_add_overflow(span.position, span.length, &end) || end > total) {
      Refuse(std::string(span.option) + " " + std::to_string(span.position) + ":" +
             std::to_string(span.length) + " goes past the end of the file (" +
             std::to_string(total) + " samples)");
    }
  }
  for (const Glitch& glitch : o.glitches) {
    // A glitch covers one sample, so its position must be below total.
    if (glitch.position >= total) {
      Refuse("--glitch " + std::to_string(glitch.position) + " is past the end of the file (" +
             std::to_string(total) + " samples)");
    }
  }
  if (o.gainStep && o.gainStepPosition >= total) Refuse("--gain-step position is past the end");
  // After sorting by position, an overlap can only occur between neighbours, so one pass over
  // adjacent pairs finds every overlap.
  std::sort(o.spans.begin(), o.spans.end(),
            [](const Span& a, const Span& b) { return a.position < b.position; });
  for (std::size_t i = 1; i < o.spans.size(); ++i) {
    const Span& a = o.spans[i - 1];
    const Span& b = o.spans[i];
    // The sum cannot overflow, because every end was already checked against total. For example,
    // 10:5 then 15:3 passes (15 < 15 is false), while 10:5 then 14:3 is refused. Two spans at the
    // same position always overlap, since each length is at least 1.
    if (b.position < a.position + a.length) {
      Refuse(std::string(a.option) + " and " + b.option + " overlap at position " +
             std::to_string(b.position) + ": give spans that do not overlap");
    }
  }
}

// The phase of the last tone sample written must be a finite number, or
// sin() gives NaN. The spans are inside the file, so the drops add at most
// the file's length to a position: no overflow below 2^63.
void CheckPhase(const Options& o) {
  // Literal values are written as given, with no sine to compute.
  if (o.literal) return;
  const double phase = o.phaseDegrees * std::numbers::pi / 180.0;
  if (!std::isfinite(phase)) Refuse("--phase is too large to compute");
  // The file is all lead, so no tone sample is written.
  if (o.length <= o.lead) return;
  std::int64_t last = o.length - 1 - o.lead;
  for (const Span& span : o.spans) {
    // Each drop's length is added to the index, so the check covers the tone position that the
    // last written sample reaches.
    if (span.kind == SpanKind::Drop) last += span.length;
  }
  // The index times the drift factor, divided by the period. For example, index 47999 with no
  // drift and period 48 gives about 999.98 cycles.
  const double cycles = static_cast<double>(last) * (1.0 + o.driftPpm * 1e-6) / o.period;
  if (!std::isfinite(2.0 * std::numbers::pi * cycles + phase)) {
    Refuse(
        "the tone's phase would overflow: give a longer period, a smaller --drift or fewer "
        "samples");
  }
}

// The bytes of samples an audio file's size fields can count, less room for
// its header: WAV's are unsigned 32-bit, AIFF's signed, CAF's 64-bit; FLAC
// counts frames, in 36 bits.
void CheckSize(const Options& o) {
  const char* name = ContainerName(o.container);
  if (o.container == Container::Flac) {
    // 2^36 − 1 frames, that is 68719476735.
    constexpr std::int64_t kMostFlacFrames = (std::int64_t{1} << 36) - 1;
    if (o.length > kMostFlacFrames) {
      Refuse("a FLAC file holds at most " + std::to_string(kMostFlacFrames) +
             " frames: give fewer --samples");
    }
    return;
  }
  // Bytes per sample: 2 for 16-bit, 3 for 24-bit, 4 for 32-bit and float.
  const std::int64_t width = o.depth == Depth::Pcm16 ? 2 : o.depth == Depth::Pcm24 ? 3 : 4;
  // Raw returns earlier in CheckContainer, so any container that is neither WAV nor AIFF gets the
  // 2^62 limit here.
  const std::int64_t most = o.container == Container::Wav    ? (std::int64_t{1} << 32) - 65536
                            : o.container == Container::Aiff ? (std::int64_t{1} << 31) - 65536
                                                             : std::int64_t{1} << 62;
  std::int64_t bytes = 0;
  // For example, 48000 frames × 3 bytes × 2 channels is 288000 bytes. The overflow test catches a
  // product beyond int64 before it is compared with most.
  if (__builtin_mul_overflow(o.length, width * o.channels, &bytes) || bytes > most) {
    Refuse(std::string("a ") + name + " file holds at most " + std::to_string(most) +
           " bytes of samples: give fewer --samples or --channels" +
           (o.container == Container::Caf ? "" : ", or write a CAF file"));
  }
}

}  // namespace

void SetFrequency(Options& o, double hz) {
  // The comparisons are negated, so a NaN frequency or rate is refused too.
  if (!(hz > 0.0) || !(o.rate > 0.0)) Refuse("--frequency and --rate must be above 0");
  if (!(hz < o.rate / 2))
    Refuse("--frequency must be below half the --rate (the Nyquist frequency)");
  // For example, 1000 Hz at 48000 Hz gives a period of 48 samples. A tiny positive frequency can
  // make this infinite, which the next line refuses.
  o.period = o.rate / hz;
  if (!std::isfinite(o.period)) Refuse("--frequency is too low: its period in samples overflows");
}

void CheckTone(Options& o) {
  CheckValues(o);
  // With --fit, the length, faults and phase are not checked here.
  if (!o.fitFrom.empty()) return;  // the tone is the recording's, measured later
  if (o.fitSkip > 0 || o.fitChannel != 1) Refuse("--skip and --channel go with --fit");
  if (o.literal) {
    // Literal output is as long as its value list, and lead and samples play no part.
    o.length = static_cast<std::int64_t>(o.values.size());
  } else if (__builtin_add_overflow(o.lead, o.samples, &o.length) || o.length > kMaxSamples) {
    Refuse("the file would be longer than " + std::to_string(kMaxSamples) +
           " samples: give a shorter --lead or --samples");
  }
  // This order is needed: CheckEdits needs o.length, and CheckPhase relies on the spans already
  // being inside the file to bound the drop total.
  CheckEdits(o);
  CheckPhase(o);
}

void CheckContainer(const Options& o) {
  // Headerless output is fixed at 16-bit mono, so none of the audio-file checks below apply to it.
  if (o.container == Container::Raw) {
    const char* audio = "needs an audio file (-o NAME.wav, .flac, .aiff or .caf, or --format)";
    if (o.depth != Depth::Pcm16) {
      Refuse(std::string("--bits ") + BitsWord(o.depth) + " " + audio +
             ": headerless output is 16-bit");
    }
    if (o.channels != 1) {
      Refuse("--channels " + std::to_string(o.channels) + " " + audio +
             ": headerless output has one channel");
    }
    return;
  }
  const char* name = ContainerName(o.container);
  if (!tonalign::audio::AudioFilesSupported()) {
    Refuse(std::string("cannot write a ") + name +
           " file: this build writes headerless PCM only (built without libsndfile: apt-get "
           "install libsndfile1-dev)");
  }
  if (o.oddByte) Refuse("--odd-byte is for headerless output: an audio file has no lone bytes");
  // This test also fails for a NaN rate. A rate such as 44100.5 is refused because the header
  // holds only whole numbers.
  if (!(o.rate >= 1.0 && o.rate <= INT_MAX && o.rate == std::floor(o.rate))) {
    Refuse("an audio file's header holds a whole --rate from 1 to " + std::to_string(INT_MAX) +
           " Hz");
  }
  // FLAC takes only 16- or 24-bit samples; 32-bit and float are refused.
  if (o.container == Container::Flac && o.depth != Depth::Pcm16 && o.depth != Depth::Pcm24) {
    Refuse(std::string("a FLAC file holds 16- or 24-bit samples, not --bits ") + BitsWord(o.depth) +
           ": give --bits 16 or 24, or another format");
  }
  CheckSize(o);
}

}  // namespace tonegen
