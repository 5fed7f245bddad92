#include "jack/jack_loop.h"

#include <jack/jack.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "soak/records.h"
#include "soak/session.h"
#include "tone/phasor.h"
#include "watch/sample_ring.h"

namespace tonalign::jackloop {

using soak::Error;
using soak::JsonNumber;
using soak::Loss;
using soak::Outputs;
using soak::Session;
using soak::Stream;
using watch::ExpectedTone;
namespace {

// Four seconds at 48 kHz between the callback and the watch: far more
// than the watch, which never blocks on output, falls behind.
constexpr std::size_t kRingSamples = std::size_t{1} << 18;
// Played without --level: a tone well clear of the noise and of clipping.
constexpr double kPlayedDbfs = -6.0;
// A server whose process callback has not run for this long is frozen: a
// period is milliseconds, and no server stalls seconds and recovers.
constexpr double kFrozenSeconds = 3.0;
// Xruns come in bursts: one line a second at most, with their count.
constexpr double kXrunLineSeconds = 1.0;
// The tone is back from the loop at its first sample within 20 dB of what
// was played: the played tone starts at its peak, and any loop's noise is
// far below a tenth of it.
constexpr double kOnsetShare = 0.1;
// A latency is said again when it moved this much: the phase gives it to
// far better, and a slip of the loop is an event of its own as well.
constexpr double kLatencyMoveFrames = 0.1;

// The loop's round trip, from what was played and what came back. The
// played tone is cos(omega k) from the first period's first frame k = 0,
// and the capture of that period is frame 0 too, so a tone back L frames
// late has phase omega (n - L) at frame n: its phase gives L to a small
// part of a sample but only modulo the period, and the onset (the first
// frame back) tells which period.
class LoopLatency {
 public:
  explicit LoopLatency(double cyclesPerSample) : cycles_(cyclesPerSample) {}

  // Samples of the capture, starting at frame first; what came before the
  // tone was played (playedFrom, or -1 while not yet) is no onset.
  void See(const float* x, std::size_t count, std::int64_t first, double amplitude,
           std::int64_t playedFrom) {
    if (playedFrom < 0) return;
    for (std::size_t k = 0; k < count && onset_ < 0; ++k) {
      if (first + static_cast<std::int64_t>(k) < playedFrom) continue;
      if (std::fabs(x[k]) >= kOnsetShare * amplitude) {
        onset_ = first + static_cast<std::int64_t>(k);
      }
    }
  }

  // The latency in frames, given the captured tone's phase at frame n and
  // the frame the tone was first played at.
  std::optional<double> Measure(std::int64_t n, std::optional<double> phase,
                                std::int64_t playedFrom) const {
    if (onset_ < 0 || playedFrom < 0 || onset_ < playedFrom || !phase) return std::nullopt;
    n -= playedFrom;
    const double omega = 2 * std::numbers::pi * cycles_;
    const double period = 1.0 / cycles_;
    const double turns =
        std::remainder(std::fmod(omega * static_cast<double>(n), 2 * std::numbers::pi) - *phase,
                       2 * std::numbers::pi);
    const double byPhase = turns / omega;
    const auto coarse = static_cast<double>(onset_ - playedFrom);
    return coarse + std::remainder(byPhase - coarse, period);
  }

 private:
  double cycles_;
  // The first frame back, or -1 before it (a frame number is never
  // negative; GCC 12 misreads an optional's payload in this loop).
  std::int64_t onset_ = -1;
};

std::string LatencyLine(double seconds, double frames, double rate) {
  char text[160];
  std::snprintf(text, sizeof text, "  loop latency %.1f frames (%.3f ms)", frames,
                frames * 1000.0 / rate);
  return soak::Clock(seconds) + text;
}

std::string LatencyRecord(double seconds, double frames, double rate) {
  return "{\"type\":\"latency\",\"time\":" + JsonNumber(seconds, 6) +
         ",\"latency_frames\":" + JsonNumber(frames, 1) +
         ",\"latency_ms\":" + JsonNumber(frames * 1000.0 / rate, 3) + "}";
}

double MonotonicSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// What the process callback touches: nothing in it allocates, locks or
// waits.
struct Shared {
  explicit Shared(double omega, double amplitude)
      : ring(kRingSamples), phasor(omega), omega(omega), amplitude(amplitude) {}
  jack_port_t* in = nullptr;
  jack_port_t* out = nullptr;
  tonalign::watch::SampleRing ring;
  tonalign::Phasor phasor;
  double omega, amplitude, phase = 0.0;
  std::atomic<std::int64_t> dropped{0}, xruns{0}, cycles{0};
  std::atomic<bool> shutdown{false};
  // The tone is played once the ports are connected, from its peak at the
  // period's first frame: playedFrom is that frame, counted as the capture
  // counts its frames, for the loop's latency.
  std::atomic<bool> play{false};
  std::atomic<std::int64_t> playedFrom{-1};
  std::int64_t frames = 0;
};

int Process(jack_nframes_t frames, void* arg) {
  auto& s = *static_cast<Shared*>(arg);
  auto* out = static_cast<float*>(jack_port_get_buffer(s.out, frames));
  const auto* in = static_cast<const float*>(jack_port_get_buffer(s.in, frames));
  if (s.playedFrom.load(std::memory_order_relaxed) < 0 && s.play.load()) {
    s.playedFrom.store(s.frames);
  }
  if (s.playedFrom.load(std::memory_order_relaxed) < 0) {
    std::fill(out, out + frames, 0.0f);
  } else {
    // The phase set afresh each period, so the turns' rounding cannot add up.
    s.phasor.Set(s.phase);
    for (jack_nframes_t k = 0; k < frames; ++k) {
      out[k] = static_cast<float>(s.amplitude * s.phasor.Cos());
      s.phasor.Turn();
    }
    s.phase = std::remainder(s.phase + frames * s.omega, 2 * std::numbers::pi);
  }
  s.frames += frames;
  const std::size_t pushed = s.ring.Push(in, frames);
  if (pushed < frames) s.dropped.fetch_add(frames - pushed, std::memory_order_relaxed);
  s.cycles.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

int OnXrun(void* arg) {
  static_cast<Shared*>(arg)->xruns.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

void OnShutdown(void* arg) {
  static_cast<Shared*>(arg)->shutdown.store(true);
}

class Client {
 public:
  explicit Client(const soak::Settings& o) {
    // libjack's own messages would add lines to the one that says why.
    jack_set_error_function([](const char*) {});
    jack_set_info_function([](const char*) {});
    jack_status_t status{};
    const int flags = JackNoStartServer | (o.jackServer.empty() ? 0 : JackServerName);
    client_ = jack_client_open("tonalign-watch", static_cast<jack_options_t>(flags), &status,
                               o.jackServer.c_str());
    if (client_ == nullptr) {
      throw Error("cannot reach the JACK server" +
                  (o.jackServer.empty() ? std::string() : " '" + o.jackServer + "'") +
                  ": is it running?");
    }
  }
  ~Client() {
    if (abandoned_) return;
    Deactivate();
    jack_client_close(client_);
  }
  // A frozen server would never answer a deactivation or a close: the
  // client is left as it is, for the process's end to take.
  void Abandon() { abandoned_ = true; }
  // The process callback stops: what it touches may go.
  void Deactivate() {
    if (active_) jack_deactivate(client_);
    active_ = false;
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  jack_client_t* get() const { return client_; }
  void Activate(Shared& s) {
    jack_set_process_callback(client_, Process, &s);
    jack_set_xrun_callback(client_, OnXrun, &s);
    jack_on_shutdown(client_, OnShutdown, &s);
    if (jack_activate(client_) != 0) throw Error("cannot activate the JACK client");
    active_ = true;
  }
  void Connect(const char* from, const std::string& to) {
    if (jack_connect(client_, from, to.c_str()) != 0) {
      throw Error("cannot connect '" + std::string(from) + "' to '" + to + "'");
    }
  }
  // The first physical port of a direction: the system's playback port the
  // tone goes out of (JackPortIsInput), or its capture port (JackPortIsOutput).
  std::string FirstPhysical(unsigned long direction) const {
    const char** ports =
        jack_get_ports(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | direction);
    std::string first = ports != nullptr && ports[0] != nullptr ? ports[0] : "";
    jack_free(ports);
    return first;
  }

 private:
  jack_client_t* client_ = nullptr;
  bool active_ = false, abandoned_ = false;
};

std::string XrunRecord(double seconds, std::int64_t xruns, std::int64_t dropped) {
  return "{\"type\":\"xrun\",\"time\":" + JsonNumber(seconds, 6) +
         ",\"xruns\":" + std::to_string(xruns) + ",\"dropped\":" + std::to_string(dropped) + "}";
}

std::string XrunLine(double seconds, std::int64_t xruns, std::int64_t dropped) {
  return soak::Clock(seconds) + "  xrun (" + std::to_string(xruns) + " so far; " +
         std::to_string(dropped) + " samples dropped by the watch)";
}

// Without ports named, the system's first physical ones: the usual loop
// through an interface. Either way the connections are said.
void Wire(Client& client, const Shared& shared, const soak::Settings& o) {
  const std::string playInto =
      o.jackOut.empty() ? client.FirstPhysical(JackPortIsInput) : o.jackOut;
  const std::string watchFrom =
      o.jackIn.empty() ? client.FirstPhysical(JackPortIsOutput) : o.jackIn;
  if (!playInto.empty()) client.Connect(jack_port_name(shared.out), playInto);
  if (!watchFrom.empty()) client.Connect(watchFrom.c_str(), jack_port_name(shared.in));
  std::fprintf(stderr, "tonalign-watch: playing into %s, watching %s\n",
               playInto.empty() ? "nothing (no physical playback port; connect "
                                  "tonalign-watch:out yourself)"
                                : playInto.c_str(),
               watchFrom.empty() ? "nothing (no physical capture port; connect to "
                                   "tonalign-watch:in yourself)"
                                 : watchFrom.c_str());
}

std::string StartRecord(double rate, const ExpectedTone& tone) {
  return "{\"type\":\"start\",\"input\":\"jack\",\"container\":\"jack\",\"rate\":" +
         JsonNumber(rate) + ",\"channels\":1,\"format\":\"f32\",\"frequency\":" +
         JsonNumber(tone.CyclesPerSample * rate) +
         ",\"level_dbfs\":" + JsonNumber(20 * std::log10(tone.Amplitude)) + "}";
}

// The loop's latency into the session's figures, and said when first
// measured and whenever it moves by a tenth of a frame or more.
class LatencySaid {
 public:
  void Update(double latency, Session& session, Outputs& out, double rate) {
    session.SetLoopLatency(latency);
    if (said_ && std::fabs(latency - *said_) < kLatencyMoveFrames) return;
    said_ = latency;
    out.Record(LatencyRecord(session.Seconds(), latency, rate));
    out.Line(LatencyLine(session.Seconds(), latency, rate));
  }

 private:
  std::optional<double> said_;
};

// Xruns and dropped samples, reported apart (the loop's trouble, not the
// tone's), at most a line a second.
class XrunsSaid {
 public:
  explicit XrunsSaid(double now) : nextLine_(now) {}
  void Update(const Shared& shared, Session& session, double now) {
    const std::int64_t xruns = shared.xruns.load(), dropped = shared.dropped.load();
    if ((xruns == xruns_ && dropped == dropped_) || now < nextLine_) return;
    xruns_ = xruns;
    dropped_ = dropped;
    nextLine_ = now + kXrunLineSeconds;
    session.Note(XrunLine(session.Seconds(), xruns, dropped),
                 XrunRecord(session.Seconds(), xruns, dropped), Loss{xruns, dropped, std::nullopt});
  }

 private:
  std::int64_t xruns_ = 0, dropped_ = 0;
  double nextLine_;
};

// Whether the server stopped running the loop: no period for a while.
class Heartbeat {
 public:
  explicit Heartbeat(double now) : last_(now) {}
  bool Frozen(const Shared& shared, double now) {
    const std::int64_t cycles = shared.cycles.load();
    if (cycles != cycles_) {
      cycles_ = cycles;
      last_ = now;
    }
    return now - last_ >= kFrozenSeconds;
  }

 private:
  std::int64_t cycles_ = 0;
  double last_;
};

}  // namespace

int RunJack(const soak::Settings& o, const std::optional<ExpectedTone>& reference,
            const Control& control) {
  Client client(o);
  const double rate = jack_get_sample_rate(client.get());
  soak::Settings played = o;
  if (!reference && !played.level) played.level = kPlayedDbfs;
  const ExpectedTone tone = soak::ExpectedFor(played, reference, rate);
  // On the heap: left for the process's end when the server froze, since a
  // callback may yet run once it thaws.
  auto owned =
      std::make_unique<Shared>(2 * std::numbers::pi * tone.CyclesPerSample, tone.Amplitude);
  Shared& shared = *owned;
  shared.out =
      jack_port_register(client.get(), "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
  shared.in = jack_port_register(client.get(), "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
  if (shared.out == nullptr || shared.in == nullptr) throw Error("cannot register the JACK ports");
  Outputs out(o);
  client.Activate(shared);
  Wire(client, shared, o);
  shared.play.store(true);
  out.Record(StartRecord(rate, tone));
  Session session(o, Stream{rate, 1, tonalign::watch::SampleFormat::F32, false}, tone, out);
  std::vector<float> samples(kRingSamples);
  std::string stoppedBy = "signal";
  // --duration is wall time here: a loop's samples may stop coming.
  const double started = MonotonicSeconds();
  LoopLatency loop(tone.CyclesPerSample);
  LatencySaid latencySaid;
  XrunsSaid xrunsSaid(started);
  Heartbeat heartbeat(started);
  for (;;) {
    const std::size_t got = shared.ring.Pop(samples.data(), samples.size());
    loop.See(samples.data(), got, session.Frames(), tone.Amplitude, shared.playedFrom.load());
    if (got > 0 && !session.TakeSamples(samples.data(), got)) {
      stoppedBy = session.Stopped().empty() ? "duration" : "lock timeout";
      break;
    }
    if (const auto latency =
            loop.Measure(session.Frames(), session.PhaseOfNext(0), shared.playedFrom.load())) {
      latencySaid.Update(*latency, session, out, rate);
    }
    const double now = MonotonicSeconds();
    xrunsSaid.Update(shared, session, now);
    if (control.StopRequested()) break;
    if (o.duration && now - started >= *o.duration) {
      stoppedBy = "duration";
      break;
    }
    if (heartbeat.Frozen(shared, now)) {
      client.Abandon();
      // Still reachable, as the thawed server's callback may need it.
      static Shared* const keptForTheServer = owned.release();
      (void)keptForTheServer;
      session.Finish();
      return session.Verdict("server frozen", "",
                             "the JACK server stopped running the loop (no period for 3 s)");
    }
    if (shared.shutdown.load()) {
      client.Deactivate();
      session.Finish();
      return session.Verdict("server shutdown", "", "the JACK server shut down");
    }
    if (got == 0) control.Idle();
  }
  client.Deactivate();
  session.Finish();
  return session.Verdict(stoppedBy, "");
}

}  // namespace tonalign::jackloop
