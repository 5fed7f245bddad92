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
#include "soak/snippets.h"
#include "soak/stream_watch.h"
#include "stop_signal.h"
#include "watch/expected_tone.h"

namespace watchtool {
namespace {

using tonalign::soak::Outputs;
using tonalign::soak::Snippets;
using tonalign::watch::ExpectedTone;

// The watch waits this long for a JACK period's samples when it found none.
constexpr long kIdleNanoseconds = 2'000'000;

// Checks the reference and the snippet folder first, then runs either the JACK loop or the stream
// watch and returns its exit status.
int Run(const Options& o) {
  std::optional<ExpectedTone> reference;
  if (!o.reference.empty()) {
    std::string error;
    reference = tonalign::watch::ToneOfReference(o.reference, 0, o.rate, error);
    // Fail exits with status 2, so a reference that cannot be read ends the run here.
    if (!reference) Fail(error);
  }
  if (!o.snippets.empty()) {
    if (const std::string problem = Snippets::FolderProblem(o.snippets); !problem.empty()) {
      Fail(problem);
    }
  }
  // Installed before the input is opened, because Input::Open depends on a stop signal to end a
  // FIFO's wait for its writer.
  InstallStopSignals();
  if (o.jack) {
#if TONALIGN_HAVE_JACK
    // The idle callback sleeps kIdleNanoseconds (2 ms) in ppoll under WaitingMask, so a stop
    // signal cuts the sleep short.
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
  // Maps each Input status to the soak reader's status; Failed falls out of the switch to the
  // final return, which also covers any value outside the enum.
  const tonalign::soak::Reader read = [&in](unsigned char* into, std::size_t size,
                                            std::size_t& count) {
    switch (in.Read(into, size, count)) {
      case Input::Status::Data:
        return tonalign::soak::ReadStatus::Data;
      case Input::Status::End:
        return tonalign::soak::ReadStatus::End;
      case Input::Status::Stopped:
        return tonalign::soak::ReadStatus::Stopped;
      case Input::Status::Failed:
        break;
    }
    return tonalign::soak::ReadStatus::Failed;
  };
  return tonalign::soak::WatchStream(o, reference, read, out);
}

}  // namespace
}  // namespace watchtool

// Options are parsed outside the try because a bad command line already exits through Fail; an
// Error thrown by the watch becomes a status 2 message.
int main(int argc, char** argv) {
  const watchtool::Options options = watchtool::ParseOptions(argc, argv);
  try {
    return watchtool::Run(options);
  } catch (const tonalign::soak::Error& e) {
    watchtool::Fail(e.what());
  }
}
