// tonegen: writes a sine tone, or a list of literal samples, as headerless
// 16-bit signed little-endian PCM or as an audio file, for fixtures,
// examples and benchmarks.
#include <unistd.h>

#include <string>

#include "audio/audio_writer.h"
#include "common/atomic_file.h"
#include "common/exit_status.h"
#include "options.h"
#include "shared/cleanup_on_signal.h"
#include "tone/fit.h"
#include "tone/tone_file.h"

int main(int argc, char** argv) {
  tonegen::Options o = tonegen::ParseOptions(argc, argv);
  tonalign::tools::RemoveUnfinishedFilesOnSignal();
  try {
    if (!o.fitFrom.empty()) tonegen::FitToRecording(o);
  } catch (const tonegen::ToneError& e) {
    tonegen::Fail(e.what());
  }
  const bool toStandardOutput = o.output == "-";
  if (toStandardOutput && isatty(STDOUT_FILENO)) {
    tonegen::Fail(
        "refusing to write binary samples to a terminal: give -o FILE or redirect the output");
  }
  if (o.container != tonegen::Container::Raw) {
    const std::string problem =
        tonalign::audio::WriteFormatProblem({o.container, o.depth, o.channels, o.rate});
    if (!problem.empty()) tonegen::Fail(problem);
  }
  // Until Commit, the samples go to a temporary file beside the old one,
  // which a failure or a signal leaves as it was.
  tonalign::tools::AtomicFile file;
  std::string error;
  if (!file.Open(o.output, error)) tonegen::Fail(error);
  if (!tonegen::WriteTone(o, file.Stream(), error)) {
    file.Abandon();
    if (o.container != tonegen::Container::Raw) {
      tonegen::Fail("cannot write '" + o.output + "': " + error);
    }
    tonegen::Fail("cannot write " +
                  (toStandardOutput ? std::string("to standard output") : "'" + o.output + "'") +
                  ": " + error);
  }
  if (!file.Commit(error)) tonegen::Fail(error);
  return tonalign::tools::kExitPassed;
}
