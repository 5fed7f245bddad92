// tonalign-watch: a tone watched live from a file, a FIFO or standard input,
// each event printed as it ends, and a verdict when the watch stops.
#include <poll.h>
#include <time.h>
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
#if TONALIGN_HAVE_JACK
#include "jack/jack_loop.h"
#endif
#include "options.h"
#include "soak/records.h"
#include "soak/session.h"
#include "soak/snippets.h"
#include "stop_signal.h"
#include "watch/expected_tone.h"
#include "watch/sample_format.h"
#include "watch/watcher.h"
#include "watch/wav_header.h"

namespace watchtool {
namespace {

using tonalign::soak::ExpectedFor;
using tonalign::soak::JsonNumber;
using tonalign::soak::JsonString;
using tonalign::soak::Outputs;
using tonalign::soak::Session;
using tonalign::soak::Snippets;
using tonalign::soak::Stream;
using tonalign::watch::ExpectedTone;

// The watch waits this long for a JACK period's samples when it found none.
constexpr long kIdleNanoseconds = 2'000'000;

// A read takes what the pipe holds, up to this: a live stream's events
// come out as its bytes do, a file's in few calls.
constexpr std::size_t kReadBytes = 262144;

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
      head.erase(head.begin(),
                 head.begin() + static_cast<std::ptrdiff_t>(header.Format.DataOffset));
      return tonalign::soak::StreamOfWav(header.Format, o, error);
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

int Run(const Options& o) {
  std::optional<ExpectedTone> reference;
  if (!o.reference.empty()) {
    std::string error;
    reference = tonalign::watch::ToneOfReference(o.reference, 0, o.rate, error);
    if (!reference) Fail(error);
  }
  if (!o.snippets.empty()) {
    if (const std::string problem = Snippets::FolderProblem(o.snippets); !problem.empty()) {
      Fail(problem);
    }
  }
  InstallStopSignals();
  if (o.jack) {
#if TONALIGN_HAVE_JACK
    const tonalign::jackloop::Control control{StopRequested, [] {
                                                const timespec wait{0, kIdleNanoseconds};
                                                ppoll(nullptr, 0, &wait, &WaitingMask());
                                              }};
    return tonalign::jackloop::RunJack(o, reference, control);
#else
    Fail("this tonalign-watch was built without JACK (install libjack-jackd2-dev and build again)");
#endif
  }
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
  const auto stoppedEarly = [&session] {
    return session.Stopped().empty() ? "duration" : "lock timeout";
  };
  bool more = session.Take(pending);
  if (!more) stoppedBy = stoppedEarly();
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
      return session.Verdict("input error", "", why);
    }
    pending.insert(pending.end(), buffer.begin(),
                   buffer.begin() + static_cast<std::ptrdiff_t>(got));
    if (!session.Take(pending)) stoppedBy = stoppedEarly(), more = false;
  }
  session.Finish();
  std::string leftover;
  if (!pending.empty() && stoppedBy == "end of input") {
    leftover =
        "the input ended inside a frame (" + std::to_string(pending.size()) + " bytes left over)";
  }
  return session.Verdict(stoppedBy, leftover);
}

}  // namespace
}  // namespace watchtool

int main(int argc, char** argv) {
  const watchtool::Options options = watchtool::ParseOptions(argc, argv);
  try {
    return watchtool::Run(options);
  } catch (const tonalign::soak::Error& e) {
    watchtool::Fail(e.what());
  }
}
