// The report's summary of one recording, as tonalign-report prints it, and
// tonalign's exit status: summary REFERENCE RECORDING
#include <cstdio>

#include "writers/outputs.h"

int main(int argc, char** argv) {
  using namespace tonalign::report;
  if (argc != 3) {
    std::fprintf(stderr, "usage: summary REFERENCE RECORDING\n");
    return 2;
  }
  Comparison c = AnalyseFiles(argv[1], argv[2], tonalign::Criteria{1, -6, -40, 480}, {});
  if (c.Problem) {
    std::fprintf(stderr, "summary: %s\n", c.Problem->c_str());
    return 2;
  }
  Case one{"recording", c.Channels.at(0)};
  WriteSummary(stdout, one, {});
  return Status(one.Result);
}
