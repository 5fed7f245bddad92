#include "manifest_run.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "batch/batch_runner.h"
#include "batch/manifest.h"
#include "common/escape.h"
#include "common/exit_status.h"
#include "comparison_cases.h"

namespace tonalign::report_program {
namespace {

using report::Case;
using report::ManifestRow;

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void RefuseOutputOverInputs(const CommandLine& c, const std::vector<std::string>& inputs) {
  if (const auto clash = OutputOverInput(c, inputs)) Die(*clash);
}

// The rows' files of a manifest that can be read twice, checked before any work.
void RefuseOutputOverRowFiles(const CommandLine& c) {
  std::FILE* f = std::fopen(c.manifest.c_str(), "rb");
  if (f == nullptr) return;  // reported by the real pass
  report::ManifestReader reader(f, report::ManifestFolder(c.manifest));
  while (const auto row = reader.Next()) {
    if (!row->Problem) RefuseOutputOverInputs(c, {row->Reference, row->Recording});
  }
  std::fclose(f);
}

std::vector<Case> RunRow(const ManifestRow& row, const CommandLine& c) {
  if (row.Problem)
    return {ErrorCase(row.Name, row.Line, row.Reference, row.Recording, *row.Problem)};
  const char* texts[] = {row.ErrorLimit.c_str(), row.Gain.c_str(), row.Tolerance.c_str(),
                         row.SkipSamples.c_str()};
  return CompareFiles({row.Name, row.Line, row.Reference, row.Recording,
                       tonalign::ConvertCriteria(texts), c.RowTimeout()},
                      c.analysis);
}

void PrintBatchSummary(const ReportOutputs& outputs, std::int64_t commentLines) {
  std::printf("%smanifest: %lld comparisons: %lld passed, %lld failed, %lld errors",
              outputs.Emitted() > 0 ? "\n" : "", static_cast<long long>(outputs.Emitted()),
              static_cast<long long>(outputs.Passed()), static_cast<long long>(outputs.Failed()),
              static_cast<long long>(outputs.Errors()));
  if (commentLines > 0) {
    std::printf("; %lld comment lines skipped", static_cast<long long>(commentLines));
  }
  std::printf("\n");
}

}  // namespace

int RunManifest(const CommandLine& c, ReportOutputs& outputs) {
  const bool fromStdin = c.manifest == "-";
  // A manifest on a pipe or FIFO can be read only once: its rows' files are
  // then checked as each row comes, and a clash ends the run before any
  // output is renamed into place.
  const bool checkEachRow = fromStdin || !IsRegularFile(c.manifest);
  if (!fromStdin) RefuseOutputOverInputs(c, {c.manifest});
  if (!checkEachRow) RefuseOutputOverRowFiles(c);
  std::FILE* in = fromStdin ? stdin : std::fopen(c.manifest.c_str(), "rb");
  if (in == nullptr) {
    Die("cannot read the manifest '" + tools::DisplayText(c.manifest) +
        "': " + std::strerror(errno));
  }
  outputs.Open(c.manifest, true);
  // Only a manifest that is a file has a folder of its own: /dev/fd/63 or
  // a pipe's rows name files from where the command runs.
  report::ManifestReader reader(in,
                                checkEachRow ? std::string() : report::ManifestFolder(c.manifest));

  bool refused = false;
  int status = 0;
  auto nextRow = [&]() -> std::optional<ManifestRow> {
    std::optional<ManifestRow> row = reader.Next();
    if (!row || !checkEachRow || row->Problem) return row;
    if (const auto clash = OutputOverInput(c, {row->Reference, row->Recording})) {
      std::fprintf(stderr, "tonalign-report: manifest line %lld: %s\n",
                   static_cast<long long>(row->Line), clash->c_str());
      refused = true;
      return std::nullopt;
    }
    return row;
  };
  auto writeRow = [&](std::vector<Case>&& cases) {
    status = std::max(status, CasesStatus(cases));
    for (const Case& one : cases) outputs.Emit(one);
  };
  report::BatchRunner<ManifestRow, std::vector<Case>>(
      static_cast<int>(c.jobs), nextRow, [&](const ManifestRow& row) { return RunRow(row, c); },
      writeRow)
      .Run();
  if (in != stdin) std::fclose(in);

  if (refused) {
    outputs.Abandon();
    return tools::kExitError;
  }
  if (reader.Error()) {
    std::fprintf(stderr, "tonalign-report: cannot read the manifest '%s': %s\n",
                 tools::DisplayText(c.manifest).c_str(), reader.Error()->c_str());
    status = tools::kExitError;
  } else if (outputs.Emitted() == 0) {
    std::fprintf(stderr, "tonalign-report: the manifest '%s' holds no comparison\n",
                 tools::DisplayText(c.manifest).c_str());
    status = tools::kExitError;
  }
  if (outputs.Summary()) PrintBatchSummary(outputs, reader.CommentLines());
  return outputs.Finish(status);
}

}  // namespace tonalign::report_program
