// The Python module's compiled core: tonalign's run and the report's
// analysis over files or arrays in memory, with no second implementation.
// Arrays are read in place through the stream's buffer; the interpreter's
// lock is released while a comparison runs, and taken back now and then to
// let Ctrl-C stop it.
#include <fcntl.h>
#include <unistd.h>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "analysis/analysis.h"
#include "run/run_parameters.h"
#include "soak/outputs.h"
#include "soak/settings.h"
#include "soak/stream_watch.h"
#include "tone/fit.h"
#include "tone/tone.h"
#include "tone/tone_description.h"
#include "watch/expected_tone.h"
#include "watch/sample_format.h"
#include "watch/watcher.h"
#include "writers/outputs.h"
#include "writers/texts.h"

namespace py = pybind11;

namespace {

using tonalign::report::Case;
using tonalign::report::Report;

// What the run needs of an array: where its samples are and how to step.
struct ArrayView {
  const unsigned char* data = nullptr;
  char kind = 'h';  // h int16, i int32 (24 bits in 32), f float32, d float64
  std::int64_t frames = 0;
  std::int64_t channels = 1;
  std::int64_t frameStride = 0;    // bytes
  std::int64_t channelStride = 0;  // bytes
  py::buffer_info info;            // keeps the array's memory alive
};

ArrayView ViewOf(const py::buffer& buffer) {
  ArrayView v;
  v.info = buffer.request();
  const std::string& f = v.info.format;
  const char code = f.empty() ? '?' : f.back();
  const bool sized = (code == 'h' && v.info.itemsize == 2) ||
                     (code == 'i' && v.info.itemsize == 4) ||
                     (code == 'l' && v.info.itemsize == 4) ||
                     (code == 'f' && v.info.itemsize == 4) || (code == 'd' && v.info.itemsize == 8);
  if (!sized || (f.size() > 1 && f[0] != '<' && f[0] != '=' && f[0] != '@')) {
    throw py::type_error("unsupported sample type '" + f +
                         "': give int16, int32 (24 bits in 32), float32 or float64 samples");
  }
  if (v.info.ndim != 1 && v.info.ndim != 2) {
    throw py::type_error(
        "an array of samples has 1 dimension, or 2 (frames x channels); this one has " +
        std::to_string(v.info.ndim));
  }
  v.kind = code == 'l' ? 'i' : code;
  v.data = static_cast<const unsigned char*>(v.info.ptr);
  v.frames = v.info.shape[0];
  v.frameStride = v.info.strides[0];
  if (v.info.ndim == 2) {
    v.channels = v.info.shape[1];
    v.channelStride = v.info.strides[1];
  }
  if (v.channels < 1) throw py::type_error("an array of samples needs at least one channel");
  return v;
}

// One channel of an int16 array as the bytes of a headerless file.
class ArrayBytes final : public tonalign::ByteSource {
 public:
  ArrayBytes(const ArrayView& v, std::int64_t channel) : v_(v), channel_(channel) {}
  long Read(unsigned char* into, std::size_t size) override {
    const auto count = static_cast<std::int64_t>(size / 2);
    std::int64_t n = 0;
    if (v_.frameStride == 2) {
      // The channel's samples side by side (a mono array, or a channel of
      // one laid out channel by channel): the bytes as they stand.
      n = std::min(count, v_.frames - next_);
      std::memcpy(into, v_.data + channel_ * v_.channelStride + next_ * 2,
                  static_cast<std::size_t>(2 * n));
      next_ += n;
      return static_cast<long>(2 * n);
    }
    for (; n < count && next_ < v_.frames; ++n, ++next_) {
      std::memcpy(into + 2 * n, v_.data + next_ * v_.frameStride + channel_ * v_.channelStride, 2);
    }
    return static_cast<long>(2 * n);
  }

 private:
  const ArrayView& v_;
  std::int64_t channel_;
  std::int64_t next_ = 0;
};

// One channel of any array as wide samples in units of 16-bit full scale.
class ArrayWide final : public tonalign::WideSource {
 public:
  // beyond: set once a float sample beyond full scale is read.
  ArrayWide(const ArrayView& v, std::int64_t channel, bool& beyond)
      : v_(v), channel_(channel), beyond_(beyond) {}
  long Read(double* into, std::size_t count) override {
    std::int64_t n = 0;
    for (; n < static_cast<std::int64_t>(count) && next_ < v_.frames; ++n, ++next_) {
      const unsigned char* p = v_.data + next_ * v_.frameStride + channel_ * v_.channelStride;
      into[n] = Value(p);
      beyond_ |= (v_.kind == 'f' || v_.kind == 'd') && !(std::fabs(into[n]) <= 32768.0);
    }
    return static_cast<long>(n);
  }

 private:
  double Value(const unsigned char* p) const {
    switch (v_.kind) {
      case 'h': {
        std::int16_t s;
        std::memcpy(&s, p, 2);
        return s;
      }
      case 'i': {
        std::int32_t s;
        std::memcpy(&s, p, 4);
        return s / 256.0;  // 24 bits in 32: a step is 1/256 of a 16-bit one
      }
      case 'f': {
        float s;
        std::memcpy(&s, p, 4);
        return static_cast<double>(s) * 32768.0;
      }
      default: {
        double s;
        std::memcpy(&s, p, 8);
        return s * 32768.0;
      }
    }
  }
  const ArrayView& v_;
  std::int64_t channel_;
  std::int64_t next_ = 0;
  bool& beyond_;
};

// The trims and tone bounds of a comparison, checked for the command
// line's ranges.
tonalign::report::Options TrimmedOptions(std::int64_t referenceStart, std::int64_t trimEnd,
                                         std::optional<double> maxOffsetPpm,
                                         std::optional<double> maxLevelDb, bool fittedReference) {
  if (trimEnd > tonalign::report::kMostTrimEnd) {
    throw py::value_error("trim_end must be from 0 to " +
                          std::to_string(tonalign::report::kMostTrimEnd));
  }
  tonalign::report::Options options;
  options.ReferenceStart = referenceStart;
  options.InputTrimEnd = trimEnd;
  for (const auto& [bound, name] :
       {std::pair{maxOffsetPpm, "max_offset_ppm"}, std::pair{maxLevelDb, "max_level_db"}}) {
    if (bound && !(*bound > 0 && std::isfinite(*bound))) {
      throw py::value_error(std::string(name) + " must be a finite number above 0");
    }
  }
  options.Bounds.MaxOffsetPpm = maxOffsetPpm;
  options.Bounds.MaxLevelDb = maxLevelDb;
  options.FittedReference = fittedReference;
  return options;
}

// The bounds on the tone's worst period (--min-snr, --max-thdn): any
// finite number of dB.
void SetFigureBounds(tonalign::report::ToneBounds& bounds, std::optional<double> minSnr,
                     std::optional<double> maxThdn) {
  for (const auto& [bound, name] : {std::pair{minSnr, "min_snr"}, std::pair{maxThdn, "max_thdn"}}) {
    if (bound && !std::isfinite(*bound)) {
      throw py::value_error(std::string(name) + " must be a finite number");
    }
  }
  bounds.MinSnrDb = minSnr;
  bounds.MaxThdnDb = maxThdn;
}

// The stop check of a comparison that runs without the interpreter's lock.
// The run asks between blocks; every few asks this looks at the clock, and
// at most every 50 ms it takes the lock to run the signal handlers. One that
// raised (Ctrl-C's KeyboardInterrupt) leaves its exception pending and stops
// the run; Raise throws it once the lock is back.
class SignalCheck {
 public:
  bool KeepGoing() {
    if (stopped_) return false;
    if (++asks_ % kAsksPerClock != 0) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < kInterval) return true;
    last_ = now;
    py::gil_scoped_acquire locked;
    stopped_ = PyErr_CheckSignals() != 0;
    return !stopped_;
  }
  std::function<bool()> Function() {
    return [this] { return KeepGoing(); };
  }
  // With the lock held, after the run.
  void RaiseIfStopped() const {
    if (stopped_) throw py::error_already_set();
  }

 private:
  // A block of the walk, or a slice of waiting for a pipe's writer (20 ms):
  // the clock is read on every eighth.
  static constexpr unsigned kAsksPerClock = 8;
  static constexpr std::chrono::milliseconds kInterval{50};
  unsigned asks_ = 0;
  bool stopped_ = false;
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

// A criterion as Python's compare() names it.
const char* PythonName(tonalign::Criterion field) {
  switch (field) {
    case tonalign::Criterion::ErrorLimit:
      return "error_limit";
    case tonalign::Criterion::GainDb:
      return "gain_db";
    case tonalign::Criterion::ToleranceDb:
      return "tolerance_db";
    case tonalign::Criterion::SkipSamples:
      return "skip";
    case tonalign::Criterion::Channel:
      return "channel";
    case tonalign::Criterion::ReferenceStart:
      return "reference_start";
  }
  return "a criterion";
}

// The library's check of criteria, in Python's words.
[[noreturn]] void RefuseCriteria(const tonalign::CriteriaFault& fault) {
  if (fault.Channel == 0) {
    throw py::value_error(std::string(PythonName(fault.Field)) + " " + fault.Reason);
  }
  const std::string row = "channel_criteria[" + std::to_string(fault.Channel) + "]";
  if (fault.Field == tonalign::Criterion::Channel) throw py::value_error(row + " " + fault.Reason);
  throw py::value_error(row + "'s " + PythonName(fault.Field) + " " + fault.Reason);
}

// The criteria as tonalign takes them, checked for its ranges: compare()'s
// own are tonalign's arguments, a negative error_limit or skip read as
// tonalign reads it.
tonalign::Criteria CriteriaOf(long long errorLimit, double gainDb, double toleranceDb,
                              long long skip) {
  auto range = [](long long v, const char* name) {
    if (v < std::numeric_limits<std::int32_t>::min() ||
        v > std::numeric_limits<std::int32_t>::max()) {
      throw py::value_error(std::string(name) + " must fit in 32 bits");
    }
    return static_cast<std::int32_t>(v);
  };
  if (!std::isfinite(gainDb)) throw py::value_error("gain_db must be a finite number of dB");
  if (!std::isfinite(toleranceDb))
    throw py::value_error("tolerance_db must be a finite number of dB");
  const tonalign::Criteria c{range(errorLimit, "error_limit"), gainDb, toleranceDb,
                             range(skip, "skip"), 0};
  if (auto fault = tonalign::CheckCriteria(c, tonalign::CriteriaForm::ArgumentTexts)) {
    RefuseCriteria(*fault);
  }
  return c;
}

// The cases of a comparison of two arrays, channel by channel.
// {channel: (error_limit, gain_db, tolerance_db, skip, reference_start)},
// as Python gives it: each channel's own criteria, typed, so checked as the
// command line's --channel-criteria.
using PerChannel =
    std::vector<std::tuple<long long, long long, double, double, long long, std::int64_t>>;

std::vector<tonalign::report::ChannelCriteria> ChannelCriteriaOf(const PerChannel& given) {
  std::vector<tonalign::report::ChannelCriteria> all;
  auto clamp = [](long long v) {
    return static_cast<std::int32_t>(std::clamp<long long>(
        v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
  };
  for (const auto& [channel, errorLimit, gainDb, toleranceDb, skip, referenceStart] : given) {
    tonalign::report::ChannelCriteria c;
    c.Channel = static_cast<int>(std::clamp<long long>(channel, 0, tonalign::kMostChannels + 1));
    c.Given = {clamp(errorLimit), gainDb, toleranceDb, clamp(skip), 0};
    if (referenceStart != 0) c.ReferenceStart = referenceStart;
    all.push_back(c);
  }
  if (auto fault = tonalign::CheckChannelCriteria(all)) RefuseCriteria(*fault);
  return all;
}

// {recording channel: reference channel}, as Python gives it.
using ChannelMap = std::vector<std::pair<int, int>>;

std::vector<tonalign::report::ChannelPair> ChannelMapOf(const ChannelMap& given) {
  std::vector<tonalign::report::ChannelPair> map;
  for (const auto& [k, j] : given) {
    if (k < 1 || k > 1024 || j < 1 || j > 1024) {
      throw py::value_error("channel_map: " + std::to_string(k) + ": " + std::to_string(j) +
                            " is not a pair of channels from 1 to 1024");
    }
    map.push_back({k, j});
  }
  return map;
}

// The reference's channel a recording channel k is compared with.
std::int64_t ReferenceChannelOf(const ArrayView& ref, const tonalign::report::Options& options,
                                std::int64_t k) {
  if (options.ReferenceChannel > 0) return options.ReferenceChannel;
  for (const tonalign::report::ChannelPair& p : options.ChannelMap) {
    if (p.Recording == k) return p.Reference;
  }
  return ref.channels == 1 ? 1 : k;
}

std::vector<Case> CompareArrays(const ArrayView& ref, const ArrayView& rec,
                                const tonalign::Criteria& criteria,
                                const tonalign::report::Options& options) {
  const std::string refName = "<reference array>", recName = "<recording array>";
  const bool wide = ref.kind != 'h' || rec.kind != 'h';
  if (auto missing = tonalign::report::MissingChannel(options, static_cast<int>(rec.channels))) {
    throw py::value_error(*missing);
  }
  std::vector<Case> cases;
  const std::int64_t first = options.Channel > 0 ? options.Channel : 1;
  const std::int64_t last = options.Channel > 0 ? options.Channel : rec.channels;
  for (std::int64_t k = first; k <= last; ++k) {
    const std::int64_t j = ReferenceChannelOf(ref, options, k);
    if (j > ref.channels) {
      throw py::value_error("no such channel: the reference has " + std::to_string(ref.channels) +
                            ", none to compare with the recording's channel " + std::to_string(k));
    }
    Case one;
    if (wide) {
      bool refBeyond = false, recBeyond = false;
      const tonalign::report::StreamOpener<tonalign::WideStream> open =
          [&](tonalign::WideStream& a, tonalign::WideStream& b) {
            a.Open(std::make_unique<ArrayWide>(ref, j - 1, refBeyond));
            b.Open(std::make_unique<ArrayWide>(rec, k - 1, recBeyond));
          };
      one.Result = tonalign::report::AnalyseStreams(
          open, refName, recName,
          tonalign::report::CriteriaForChannel(options, static_cast<int>(k), criteria),
          tonalign::report::OptionsForChannel(options, static_cast<int>(k)));
      one.Result.Reference.BeyondFullScale = refBeyond;
      one.Result.Input.BeyondFullScale = recBeyond;
    } else {
      const tonalign::report::StreamOpener<tonalign::SampleStream> open =
          [&](tonalign::SampleStream& a, tonalign::SampleStream& b) {
            a.Open(std::make_unique<ArrayBytes>(ref, j - 1));
            b.Open(std::make_unique<ArrayBytes>(rec, k - 1));
          };
      one.Result = tonalign::report::AnalyseStreams(
          open, refName, recName,
          tonalign::report::CriteriaForChannel(options, static_cast<int>(k), criteria),
          tonalign::report::OptionsForChannel(options, static_cast<int>(k)));
    }
    one.Result.Reference.Channel = static_cast<int>(j);
    one.Result.Input.Channel = static_cast<int>(k);
    one.Result.Input.Format.Channels = static_cast<int>(rec.channels);
    one.Result.Reference.Format.Channels = static_cast<int>(ref.channels);
    if (rec.channels > 1) one.Name = "channel " + std::to_string(k);
    const bool stopped = one.Result.Verdict.Ending == tonalign::RunEnding::Stopped;
    cases.push_back(std::move(one));
    if (stopped) break;
  }
  return cases;
}

std::string Summary(const Case& c) {
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* f = open_memstream(&buffer, &size);
  if (f == nullptr) return "";
  tonalign::report::WriteSummary(f, c, {});
  std::fclose(f);
  std::string text(buffer, size);
  std::free(buffer);
  return text;
}

std::string Html(const Case& c, const std::string& title) {
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* f = open_memstream(&buffer, &size);
  if (f == nullptr) return "";
  tonalign::report::HtmlWriter writer(f, title, {});
  writer.Add(c);
  writer.Finish();
  std::fclose(f);
  std::string text(buffer, size);
  std::free(buffer);
  return text;
}

// tonegen's samples for its command line, frames x channels, at depth D
// (24 bits as int32 values of 24 bits, not left-justified).
template <typename D, typename Out>
py::array ToneArray(const tonegen::Options& o, double scale) {
  const std::vector<py::ssize_t> shape = o.channels == 1
                                             ? std::vector<py::ssize_t>{o.length}
                                             : std::vector<py::ssize_t>{o.length, o.channels};
  py::array_t<Out> samples(shape);
  Out* out = samples.mutable_data();
  {
    py::gil_scoped_release unlocked;
    tonegen::Tone tone(o);
    std::vector<typename D::Type> block(static_cast<std::size_t>(4096 * o.channels));
    for (std::int64_t done = 0; done < o.length;) {
      const std::int64_t frames = std::min<std::int64_t>(4096, o.length - done);
      tonegen::FillFrames<D>(o, tone, block.data(), frames);
      for (std::size_t i = 0; i < static_cast<std::size_t>(frames * o.channels); ++i) {
        *out++ = static_cast<Out>(block[i] / scale);
      }
      done += frames;
    }
  }
  return samples;
}

tonegen::Depth DepthOf(const py::object& bits) {
  if (py::isinstance<py::str>(bits) && bits.cast<std::string>() == "float") {
    return tonegen::Depth::Float;
  }
  if (py::isinstance<py::int_>(bits) && !py::isinstance<py::bool_>(bits)) {
    switch (bits.cast<long long>()) {
      case 16:
        return tonegen::Depth::Pcm16;
      case 24:
        return tonegen::Depth::Pcm24;
      case 32:
        return tonegen::Depth::Pcm32;
      default:
        break;
    }
  }
  throw py::value_error("bits must be 16, 24, 32 or 'float'");
}

// The tone as an array of its depth; 32-bit integers have no array form
// that compare() reads.
py::array ToneArrayOf(const tonegen::Options& o) {
  switch (o.depth) {
    case tonegen::Depth::Pcm16:
      return ToneArray<tonegen::Pcm16, std::int16_t>(o, 1.0);
    case tonegen::Depth::Pcm24:
      return ToneArray<tonegen::Pcm24, std::int32_t>(o, 256.0);
    case tonegen::Depth::Float:
      return ToneArray<tonegen::Float32, float>(o, 1.0);
    case tonegen::Depth::Pcm32:
      break;
  }
  throw py::value_error("bits=32 has no array form that compare() reads: give 16, 24 or 'float'");
}

// A fault tuple's whole number or level, checked for its type.
template <typename T>
T Field(const py::tuple& fault, std::size_t i, const std::string& name) {
  if (i >= fault.size()) throw py::value_error("fault '" + name + "' needs more fields");
  const py::handle field = fault[i];
  if constexpr (std::is_integral_v<T>) {
    if (!py::isinstance<py::int_>(field) || py::isinstance<py::bool_>(field)) {
      throw py::type_error("fault '" + name + "': positions and lengths are whole numbers");
    }
  } else if (!py::isinstance<py::int_>(field) && !py::isinstance<py::float_>(field)) {
    throw py::type_error("fault '" + name + "': levels are numbers");
  }
  return field.cast<T>();
}

struct SpanFault {
  const char* name;
  const char* option;  // as tonegen names it in messages
  tonegen::SpanKind kind;
};
constexpr SpanFault kSpanFaults[] = {
    {"dropout", "--dropout", tonegen::SpanKind::Dropout},
    {"drop", "--drop", tonegen::SpanKind::Drop},
    {"repeat", "--repeat", tonegen::SpanKind::Repeat},
    {"invert", "--invert", tonegen::SpanKind::Invert},
    {"burst", "--burst", tonegen::SpanKind::Burst},
};

void AddFault(tonegen::Options& o, const py::tuple& fault) {
  if (fault.empty()) throw py::value_error("a fault is a tuple of its name and its fields");
  const std::string name = py::str(fault[0]);
  for (const SpanFault& f : kSpanFaults) {
    if (name != f.name) continue;
    tonegen::Span span{f.kind, f.option, Field<std::int64_t>(fault, 1, name),
                       Field<std::int64_t>(fault, 2, name)};
    if (f.kind == tonegen::SpanKind::Burst) span.level = Field<double>(fault, 3, name);
    o.spans.push_back(span);
    return;
  }
  if (name == "glitch") {
    const bool valued = fault.size() > 2;
    o.glitches.push_back({Field<std::int64_t>(fault, 1, name), valued,
                          valued ? Field<long long>(fault, 2, name) : 0});
  } else if (name == "gain_step") {
    o.gainStep = true;
    o.gainStepPosition = Field<std::int64_t>(fault, 1, name);
    o.gainStepDb = Field<double>(fault, 2, name);
  } else if (name == "dc") {
    o.dc = true;
    o.dcDbfs = Field<double>(fault, 1, name);
  } else if (name == "drift") {
    o.driftPpm = Field<double>(fault, 1, name);
  } else {
    throw py::value_error("unknown fault '" + name + "'");
  }
}

// The tone's description from tone()'s keyword arguments, checked by the
// tone library as for a WAV file, which takes every depth and channel count.
// A keyword's value as T, or a ToneError naming it: pybind's own cast
// error names neither the argument nor what it takes.
template <class T>
T ValueOf(const py::handle& value, const std::string& name, const char* what) {
  try {
    return value.cast<T>();
  } catch (const py::cast_error&) {
    throw tonegen::ToneError(name + " must be " + what);
  }
}

tonegen::Options ToneOf(std::int64_t samples, const py::dict& options, const py::list& faults) {
  tonegen::Options o;
  o.samples = samples;
  o.container = tonegen::Container::Wav;
  std::optional<double> frequency;
  for (const auto& [key, value] : options) {
    const std::string name = py::str(key);
    if (name == "period") {
      o.period = value.cast<double>();
    } else if (name == "frequency") {
      frequency = value.cast<double>();
    } else if (name == "rate") {
      o.rate = value.cast<double>();
    } else if (name == "amplitude") {
      o.amplitudeDbfs = value.cast<double>();
    } else if (name == "phase") {
      o.phaseDegrees = value.cast<double>();
    } else if (name == "gain") {
      o.gainDb = value.cast<double>();
    } else if (name == "noise") {
      o.noise = true;
      o.noiseDbfs = value.cast<double>();
    } else if (name == "seed") {
      o.seed = ValueOf<std::uint64_t>(value, name, "a whole number from 0 to 2^64-1");
    } else if (name == "lead") {
      o.lead = ValueOf<std::int64_t>(value, name, "a whole number within 64 bits");
    } else if (name == "channels") {
      o.channels = ValueOf<int>(value, name, "a whole number within 32 bits");
    } else if (name == "fault_channel") {
      o.faultChannel = ValueOf<int>(value, name, "a whole number within 32 bits");
    } else if (name == "bits") {
      o.depth = DepthOf(py::reinterpret_borrow<py::object>(value));
    } else if (name == "values") {
      o.literal = true;
      o.values =
          ValueOf<std::vector<long long>>(value, name, "a list of whole numbers within 64 bits");
    } else {
      throw py::type_error("tone() got an unexpected keyword argument '" + name + "'");
    }
  }
  // An array has no header, but its rate still sets the tone's frequency
  // and drift: a rate that is not a number above 0 is the caller's.
  if (!(o.rate > 0) || !std::isfinite(o.rate)) {
    throw tonegen::ToneError("rate must be a finite number above 0");
  }
  if (frequency) {
    if (options.contains("period")) throw py::value_error("give period or frequency, not both");
    tonegen::SetFrequency(o, *frequency);
  }
  for (const py::handle fault : faults) {
    // A bare name would be taken apart letter by letter.
    if (!py::isinstance<py::tuple>(fault) && !py::isinstance<py::list>(fault)) {
      throw tonegen::ToneError(
          "each fault is a tuple of its name and fields, as (\"dropout\", "
          "3000, 48), not " +
          std::string(py::str(py::type::of(fault).attr("__name__"))));
    }
    AddFault(o, py::tuple(py::reinterpret_borrow<py::object>(fault)));
  }
  tonegen::CheckTone(o);
  tonegen::CheckContainer(o);
  return o;
}

// tonegen's message in tone()'s words: its options are tone()'s arguments
// ("--samples" is samples, "--gain-step" a gain_step fault).
std::string PythonWords(const std::string& message) {
  std::string out;
  for (std::size_t i = 0; i < message.size();) {
    if (message.compare(i, 2, "--") == 0 && i + 2 < message.size() &&
        std::isalpha(static_cast<unsigned char>(message[i + 2]))) {
      i += 2;
      while (i < message.size() &&
             (std::isalnum(static_cast<unsigned char>(message[i])) || message[i] == '-')) {
        out += message[i] == '-' ? '_' : message[i];
        ++i;
      }
    } else {
      out += message[i++];
    }
  }
  return out;
}

// A watched event as Python sees it: the watcher's figures under the JSON
// keys of tonalign-watch's records.
py::dict EventDict(const tonalign::watch::Event& e, double rate) {
  py::dict d;
  d["class"] = tonalign::watch::EventKey(e.Class);
  d["first"] = e.First;
  d["last"] = e.Last;
  d["index"] = e.First - 1;  // 0-based, for slicing the samples fed
  d["time"] = static_cast<double>(e.First - 1) / rate;
  d["largest_difference"] = e.LargestDifference;
  if (e.SamplesLost > 0) d["samples_lost"] = e.SamplesLost;
  if (e.Db) d["db"] = *e.Db;
  if (e.SlipSamples) d["slip_samples"] = *e.SlipSamples;
  if (e.Class == tonalign::watch::EventClass::ToneLost) d["back"] = e.Back;
  d["period"] = e.Period;
  return d;
}

py::dict StatsDict(const tonalign::watch::Stats& s) {
  py::dict d;
  d["frames"] = s.Frames;
  d["events"] = s.Events;
  py::dict byClass;
  for (int k = 0; k < tonalign::watch::kEventClasses; ++k) {
    byClass[tonalign::watch::EventKey(static_cast<tonalign::watch::EventClass>(k))] =
        s.EventsByClass[static_cast<std::size_t>(k)];
  }
  d["events_by_class"] = byClass;
  d["longest_clean"] = s.LongestClean;
  d["locked"] = s.Locked;
  d["level_dbfs"] = s.LevelDbfs ? py::cast(*s.LevelDbfs) : py::none();
  d["snr_db"] = s.SnrDb ? py::cast(*s.SnrDb) : py::none();
  d["drift_ppm"] = s.DriftPpm ? py::cast(*s.DriftPpm) : py::none();
  d["samples_without_tone"] = s.SamplesWithoutTone;
  d["settled_at"] = s.SettledAt ? py::cast(*s.SettledAt) : py::none();
  return d;
}

// Samples a watcher is fed at a time from one block: the block's decoded
// copies stay this small however long it is.
constexpr std::size_t kFeedPiece = 65536;

// One channel's tone watched in process: the watcher tonalign-watch runs.
// Feeds from several threads are taken one at a time (the watcher is one
// stream: each block follows the last), and nothing is taken after close.
class PyWatcher {
 public:
  explicit PyWatcher(const tonalign::watch::ExpectedTone& tone)
      : tone_(tone), watcher_(std::make_unique<tonalign::watch::Watcher>(tone)) {}
  py::list Feed(const py::buffer& block) {
    const ArrayView v = ViewOf(block);
    if (v.channels != 1) throw py::type_error("feed() takes one channel: a 1-D array");
    std::vector<tonalign::watch::Event> events;
    bool closed = false;
    {
      // The array's memory is held by its view: it is read without the
      // interpreter, a piece at a time, so that a long block costs no copy
      // of its own size (two, once: its doubles and its floats).
      py::gil_scoped_release unlocked;
      const std::lock_guard<std::mutex> one(*mutex_);
      closed = closed_;
      bool beyond = false;
      ArrayWide wide(v, 0, beyond);
      std::vector<double> values(kFeedPiece);
      std::vector<float> samples(kFeedPiece);
      for (long got = 0; !closed && (got = wide.Read(values.data(), kFeedPiece)) > 0;) {
        const auto count = static_cast<std::size_t>(got);
        for (std::size_t i = 0; i < count; ++i) {
          samples[i] = static_cast<float>(values[i] / 32768.0);
        }
        watcher_->Feed(samples.data(), count, events);
      }
    }
    if (closed) throw py::value_error("feed() after close(): the watch is over");
    return EventList(events);
  }
  py::dict Close() {
    std::vector<tonalign::watch::Event> events;
    tonalign::watch::Stats stats;
    {
      py::gil_scoped_release unlocked;
      const std::lock_guard<std::mutex> one(*mutex_);
      if (!closed_) watcher_->Finish(events);
      closed_ = true;
      stats = watcher_->CurrentStats();
    }
    py::dict totals = StatsDict(stats);
    totals["last_events"] = EventList(events);
    return totals;
  }
  py::dict Stats() const {
    tonalign::watch::Stats stats;
    {
      py::gil_scoped_release unlocked;
      const std::lock_guard<std::mutex> one(*mutex_);
      stats = watcher_->CurrentStats();
    }
    return StatsDict(stats);
  }

 private:
  py::list EventList(const std::vector<tonalign::watch::Event>& events) const {
    py::list out;
    for (const auto& e : events) out.append(EventDict(e, tone_.Rate));
    return out;
  }
  tonalign::watch::ExpectedTone tone_;
  std::unique_ptr<tonalign::watch::Watcher> watcher_;
  std::unique_ptr<std::mutex> mutex_ = std::make_unique<std::mutex>();
  bool closed_ = false;
};

// What Python sees of one compared channel.
struct Channel {
  Case c;
  std::string Summary() const { return ::Summary(c); }
};

}  // namespace

PYBIND11_MODULE(_core, m) {
  m.doc() = "tonalign's compiled core: the run and the report's analysis.";

  py::class_<Channel>(m, "_Channel")
      .def_property_readonly("status",
                             [](const Channel& ch) { return tonalign::report::CaseStatus(ch.c); })
      .def_property_readonly(
          "verdict", [](const Channel& ch) { return tonalign::report::VerdictLine(ch.c.Result); })
      .def_property_readonly(
          "ending",
          [](const Channel& ch) {
            return std::string(tonalign::report::EndingName(ch.c.Result.Verdict.Ending));
          })
      .def_property_readonly("name", [](const Channel& ch) { return ch.c.Name; })
      .def("json", [](const Channel& ch) { return tonalign::report::CaseJsonText(ch.c, {}); })
      .def("summary", &Channel::Summary)
      .def("html", [](const Channel& ch, const std::string& title) { return Html(ch.c, title); });

  // tonalign's own conversions of argument texts, for harnesses that hold
  // criteria as tonalign's command line spells them.
  m.def("convert_integer",
        [](const std::string& text) { return tonalign::ConvertInteger(text.c_str()); });
  m.def("convert_float",
        [](const std::string& text) { return tonalign::ConvertFloat(text.c_str()); });

  py::register_exception<tonegen::ToneError>(m, "ToneError", PyExc_ValueError);

  // tonegen --fit, from a file (recording None) or an array's channel.
  m.def(
      "fit",
      [](const std::optional<std::string>& path, const py::object& recording, std::int64_t skip,
         int channel, const py::object& bits) {
        tonegen::Options o;
        o.fitFrom = path.value_or("<array>");
        o.fitSkip = skip;
        o.fitChannel = channel;
        o.depth = DepthOf(bits);
        // tonegen's messages name its options ("--skip"): here, fit()'s arguments.
        try {
          tonegen::CheckTone(o);
          if (!path) {
            const ArrayView v = ViewOf(recording.cast<py::buffer>());
            if (o.fitChannel > v.channels) {
              throw py::value_error("no such channel: the recording has " +
                                    std::to_string(v.channels));
            }
            bool beyond = false;
            tonalign::WideStream stream;
            stream.Open(std::make_unique<ArrayWide>(v, o.fitChannel - 1, beyond));
            tonegen::FitToStream(stream, "the recording", o);
          } else {
            tonegen::FitToRecording(o);
          }
        } catch (const tonegen::ToneError& e) {
          throw tonegen::ToneError(PythonWords(e.what()));
        }
        return ToneArrayOf(o);
      },
      py::arg("path"), py::arg("recording"), py::arg("skip"), py::arg("channel"), py::arg("bits"));

  // tonegen's tone from typed values: every field as tonegen's option of
  // the same name sets it, faults as (name, fields...) tuples.
  m.def(
      "tone",
      [](std::int64_t samples, const py::dict& options, const py::list& faults) {
        try {
          tonegen::Options o = ToneOf(samples, options, faults);
          return ToneArrayOf(o);
        } catch (const tonegen::ToneError& e) {
          throw tonegen::ToneError(PythonWords(e.what()));
        }
      },
      py::arg("samples"), py::arg("options"), py::arg("faults"));

  m.def(
      "compare_files",
      [](const std::string& ref, const std::string& rec, long long errorLimit, double gainDb,
         double toleranceDb, long long skip, int channel, int refChannel, double rate,
         std::int64_t referenceStart, std::int64_t trimEnd, std::optional<double> maxOffsetPpm,
         std::optional<double> maxLevelDb, bool fittedReference, const PerChannel& perChannel,
         bool samePolarity, const ChannelMap& channelMap, std::optional<double> minSnr,
         std::optional<double> maxThdn) {
        const tonalign::Criteria criteria = CriteriaOf(errorLimit, gainDb, toleranceDb, skip);
        tonalign::report::Options options =
            TrimmedOptions(referenceStart, trimEnd, maxOffsetPpm, maxLevelDb, fittedReference);
        options.PerChannel = ChannelCriteriaOf(perChannel);
        options.Bounds.SamePolarity = samePolarity;
        SetFigureBounds(options.Bounds, minSnr, maxThdn);
        options.ChannelMap = ChannelMapOf(channelMap);
        options.Channel = channel;
        options.ReferenceChannel = refChannel;
        options.Rate = rate;
        SignalCheck check;
        options.KeepGoing = check.Function();
        // An input that never ends (/dev/zero) would fill the disk.
        options.Limits =
            std::make_shared<tonalign::ReadLimits>(std::nullopt, 2 * tonalign::kMostStreamSamples);
        tonalign::report::Comparison comparison;
        {
          py::gil_scoped_release unlocked;
          comparison = tonalign::report::AnalyseFiles(ref, rec, criteria, options);
        }
        check.RaiseIfStopped();
        if (options.Limits->Stopped() != tonalign::ReadLimits::Stop::None) {
          throw py::value_error("stopped after " + std::to_string(tonalign::kMostStreamSamples) +
                                " samples: an input from a pipe or a device did not end");
        }
        if (comparison.Problem) throw py::value_error(*comparison.Problem);
        std::vector<Channel> channels;
        for (Report& r : comparison.Channels) {
          Channel ch;
          if (r.Input.Format.Channels > 1) ch.c.Name = "channel " + std::to_string(r.Input.Channel);
          ch.c.Result = std::move(r);
          channels.push_back(std::move(ch));
        }
        return channels;
      },
      py::arg("reference"), py::arg("recording"), py::arg("error_limit"), py::arg("gain_db"),
      py::arg("tolerance_db"), py::arg("skip"), py::arg("channel"), py::arg("ref_channel"),
      py::arg("rate"), py::arg("reference_start"), py::arg("trim_end"), py::arg("max_offset_ppm"),
      py::arg("max_level_db"), py::arg("fitted_reference"), py::arg("channel_criteria"),
      py::arg("same_polarity"), py::arg("channel_map"), py::arg("min_snr"), py::arg("max_thdn"));

  m.def(
      "compare_arrays",
      [](const py::buffer& ref, const py::buffer& rec, long long errorLimit, double gainDb,
         double toleranceDb, long long skip, int channel, int refChannel, double rate,
         std::int64_t referenceStart, std::int64_t trimEnd, std::optional<double> maxOffsetPpm,
         std::optional<double> maxLevelDb, bool fittedReference, const PerChannel& perChannel,
         bool samePolarity, const ChannelMap& channelMap, std::optional<double> minSnr,
         std::optional<double> maxThdn) {
        const ArrayView a = ViewOf(ref);
        const ArrayView b = ViewOf(rec);
        if (channel > b.channels ||
            (refChannel > 0
                 ? refChannel
                 : (a.channels == 1 ? 1 : (channel > 0 ? channel : b.channels))) > a.channels) {
          throw py::value_error("no such channel: the recording has " + std::to_string(b.channels) +
                                ", the reference " + std::to_string(a.channels));
        }
        const tonalign::Criteria criteria = CriteriaOf(errorLimit, gainDb, toleranceDb, skip);
        tonalign::report::Options options =
            TrimmedOptions(referenceStart, trimEnd, maxOffsetPpm, maxLevelDb, fittedReference);
        options.PerChannel = ChannelCriteriaOf(perChannel);
        options.Bounds.SamePolarity = samePolarity;
        SetFigureBounds(options.Bounds, minSnr, maxThdn);
        options.ChannelMap = ChannelMapOf(channelMap);
        options.Channel = channel;
        options.ReferenceChannel = refChannel;
        SignalCheck check;
        options.KeepGoing = check.Function();
        std::vector<Case> cases;
        {
          py::gil_scoped_release unlocked;
          cases = CompareArrays(a, b, criteria, options);
        }
        check.RaiseIfStopped();
        std::vector<Channel> channels;
        for (Case& c : cases) {
          if (rate > 0) c.Result.RateHz = rate;
          channels.push_back(Channel{std::move(c)});
        }
        return channels;
      },
      py::arg("reference"), py::arg("recording"), py::arg("error_limit"), py::arg("gain_db"),
      py::arg("tolerance_db"), py::arg("skip"), py::arg("channel"), py::arg("ref_channel"),
      py::arg("rate"), py::arg("reference_start"), py::arg("trim_end"), py::arg("max_offset_ppm"),
      py::arg("max_level_db"), py::arg("fitted_reference"), py::arg("channel_criteria"),
      py::arg("same_polarity"), py::arg("channel_map"), py::arg("min_snr"), py::arg("max_thdn"));

  py::class_<PyWatcher>(m, "_Watcher")
      .def("feed", &PyWatcher::Feed)
      .def("close", &PyWatcher::Close)
      .def("stats", &PyWatcher::Stats);
  m.def("watcher_of_level", [](double rate, double hz, double dbfs) {
    if (!(rate > 0) || !(hz > 0) || !(hz < rate / 2) || !std::isfinite(dbfs)) {
      throw py::value_error("give a rate above 0 and a frequency below half of it");
    }
    return PyWatcher(tonalign::watch::ToneOfLevel(rate, hz, dbfs));
  });
  // A whole watch of a file, as tonalign-watch runs it: its lines and
  // records kept, its status returned. The settings come as keywords.
  m.def("watch_file", [](const std::string& path, const py::dict& options) {
    tonalign::soak::Settings s;
    s.input = path;
    const auto number = [&options](const char* key) -> std::optional<double> {
      if (!options.contains(key) || options[key].is_none()) return std::nullopt;
      return options[key].cast<double>();
    };
    s.frequency = number("frequency");
    s.level = number("level");
    if (options.contains("reference") && !options["reference"].is_none()) {
      s.reference = options["reference"].cast<std::string>();
    }
    s.rate = number("rate").value_or(48000.0);
    s.channels = options.contains("channels") ? options["channels"].cast<int>() : 1;
    if (options.contains("format")) {
      const auto format = tonalign::watch::ParseSampleFormat(options["format"].cast<std::string>());
      if (!format) throw py::value_error("format must be s16, s24, s32 or f32");
      s.format = *format;
    }
    if (const auto n = number("max_events")) {
      // Checked before the conversion, which is undefined beyond 64 bits.
      if (!(*n >= 0 && *n <= 1e12 && *n == std::floor(*n))) {
        throw py::value_error("max_events must be a whole number from 0 to 10^12");
      }
      s.maxEvents = static_cast<std::int64_t>(*n);
    }
    s.maxRate = number("max_rate");
    s.maxSilence = number("max_silence").value_or(0.0);
    // None for these is "never"; left out, the watch's defaults hold.
    if (options.contains("lock_timeout")) s.lockTimeout = number("lock_timeout");
    if (options.contains("stats_every")) s.statsEvery = number("stats_every");
    s.duration = number("duration");
    s.minSnrDb = number("min_snr");
    s.maxOffsetPpm = number("max_offset_ppm");
    s.maxLevelDb = number("max_level_db");
    std::optional<tonalign::watch::ExpectedTone> reference;
    if (!s.reference.empty()) {
      std::string error;
      reference = tonalign::watch::ToneOfReference(s.reference, 0, s.rate, error);
      if (!reference) throw py::value_error(error);
    }
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
      throw py::error_already_set();
    }
    std::vector<std::string> lines, records;
    int status = 0;
    std::string error;
    {
      py::gil_scoped_release unlocked;
      const tonalign::soak::Reader read = [fd](unsigned char* into, std::size_t size,
                                               std::size_t& count) {
        const ssize_t got = ::read(fd, into, size);
        if (got < 0) return tonalign::soak::ReadStatus::Failed;
        count = static_cast<std::size_t>(got);
        return got == 0 ? tonalign::soak::ReadStatus::End : tonalign::soak::ReadStatus::Data;
      };
      try {
        tonalign::soak::Outputs out(
            s, tonalign::soak::Sinks{[&lines](const std::string& l) { lines.push_back(l); },
                                     [&records](const std::string& r) { records.push_back(r); }});
        status = tonalign::soak::WatchStream(s, reference, read, out);
      } catch (const tonalign::soak::Error& e) {
        error = e.what();
      }
      close(fd);
    }
    if (!error.empty()) throw py::value_error(error);
    py::list recordList, lineList;
    const py::object loads = py::module_::import("json").attr("loads");
    for (const auto& r : records) recordList.append(loads(r));
    for (const auto& l : lines) lineList.append(l);
    py::dict result;
    result["status"] = status;
    result["records"] = recordList;
    result["lines"] = lineList;
    return result;
  });
  m.def("watcher_of_reference", [](const std::string& path, int channel, double rate) {
    std::string error;
    const auto tone = tonalign::watch::ToneOfReference(path, channel, rate, error);
    if (!tone) throw py::value_error(error);
    return PyWatcher(*tone);
  });
}
