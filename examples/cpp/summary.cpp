// The report's summary of one recording, as tonalign-report prints it, and
// the verdict as an exit status (0 pass, 1 fail, 2 error):
// summary REFERENCE RECORDING
#include <tonalign/tonalign.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: summary REFERENCE RECORDING\n");
    return 2;
  }
  const tonalign::Result r = tonalign::CompareFiles(
      argv[1], argv[2], {.ErrorLimit = 1, .GainDb = -6, .ToleranceDb = -40, .SkipSamples = 480});
  if (r.Outcome == tonalign::Verdict::Error) {
    std::fprintf(stderr, "summary: %s\n", r.Reason.c_str());
    return 2;
  }
  std::fputs(r.Channels.at(0).Summary.c_str(), stdout);
  return tonalign::ExitStatus(r.Outcome);
}
