// tonalign-report: where and why a recording differs from its reference.
// Takes tonalign's own arguments, so that inserting "-report" into a failing
// command line explains it, and exits as tonalign would (0 pass, 1 fail);
// 2 for its own trouble: a usage error, a manifest it cannot read or a row
// it cannot run, an output it cannot write or that would overwrite an input.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <vector>

#include "command_line.h"
#include "comparison_cases.h"
#include "manifest_run.h"
#include "report_outputs.h"
#include "shared/cleanup_on_signal.h"

namespace {

using namespace tonalign::report_program;

// A closed standard descriptor would be handed to the next file opened, and
// the summary would land in a report file: hold each with /dev/null.
bool HoldStandardDescriptors() {
  bool stdoutOpen = true;
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) continue;
    if (fd == STDOUT_FILENO) stdoutOpen = false;
    const int held = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (held != fd && held >= 0) close(held);
  }
  return stdoutOpen;
}

int RunSingle(const CommandLine& c, ReportOutputs& outputs) {
  RefuseOutputOverInputs(c, {c.positional[0], c.positional[1]});
  outputs.Open(c.name.empty() ? c.positional[1] : c.name, false);
  // A VerboseLevel is accepted and ignored.
  const std::span<const char* const> texts{c.positional.data() + 2, std::size_t{4}};
  const std::vector<tonalign::report::Case> cases =
      CompareFiles({c.name, 0, c.positional[0], c.positional[1], tonalign::ConvertCriteria(texts),
                    CriteriaTextWarnings(texts), c.RowTimeout(), c.RowSamples()},
                   c.analysis);
  for (const tonalign::report::Case& one : cases) outputs.Emit(one);
  return outputs.Finish(CasesStatus(cases));
}

}  // namespace

int main(int argc, char** argv) {
  const bool stdoutOpen = HoldStandardDescriptors();
  const CommandLine c = ParseCommandLine(argc, argv);
  tonalign::tools::RemoveUnfinishedFilesOnSignal();
  if (!stdoutOpen && (c.SummaryWanted() || c.AnyOutputToStdout())) Die("standard output is closed");
  ReportOutputs outputs(c);
  return c.manifest.empty() ? RunSingle(c, outputs) : RunManifest(c, outputs);
}
