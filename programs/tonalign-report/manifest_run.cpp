/*
 * Runs a manifest of comparisons as one batch. Before any work, ManifestRun refuses outputs that
 * would overwrite the manifest or, when the manifest is a regular file, any row's files. It then
 * opens the outputs, feeds rows through BatchRunner with c.jobs workers and emits each row's
 * cases. A manifest from stdin or a non-regular path is read once instead, so each row's files are
 * checked as NextRow reads it, and a clash abandons the outputs. Finish turns a read error or an
 * empty manifest into an error status and prints the summary.
 */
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

// stat follows links, so a link to a regular file counts as one; a path that cannot be stat'ed
// does not.
bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The rows' files of a manifest that can be read twice, checked before any work.
void RefuseOutputOverRowFiles(const CommandLine& c) {
  std::FILE* f = std::fopen(c.manifest.c_str(), "rb");
  if (f == nullptr) return;  // reported by the real pass
  report::ManifestReader reader(f, report::ManifestFolder(c.manifest));
  // Rows with a problem are skipped. Any clash exits through RefuseOutputOverInputs before the
  // outputs are opened.
  while (const auto row = reader.Next()) {
    if (!row->Problem) RefuseOutputOverInputs(c, {row->Reference, row->Recording});
  }
  std::fclose(f);
}

std::vector<Case> RunRow(const ManifestRow& row, const CommandLine& c) {
  // A row with a problem becomes an error case with no criteria attached.
  if (row.Problem) {
    return {ErrorCase(row.Name, row.Line, row.Reference, row.Recording, *row.Problem)};
  }
  const char* texts[] = {row.ErrorLimit.c_str(), row.Gain.c_str(), row.Tolerance.c_str(),
                         row.SkipSamples.c_str()};
  const Criteria criteria = ConvertCriteria(texts);
  // Criteria that allow no verdict give an error case that still shows them, and neither file is
  // read.
  if (const auto problem = ArgumentProblem(criteria)) {
    return {ErrorCase(row.Name, row.Line, row.Reference, row.Recording, *problem, criteria)};
  }
  return CompareFiles({row.Name, row.Line, row.Reference, row.Recording, criteria,
                       CriteriaTextWarnings(texts), c.RowTimeout(), c.RowSamples()},
                      c.analysis);
}

class ManifestRun {
 public:
  ManifestRun(const CommandLine& c, ReportOutputs& outputs)
      : c_(c),
        outputs_(outputs),
        fromStdin_(c.manifest == "-"),
        // A manifest on a pipe or FIFO can be read only once: its rows'
        // files are then checked as each row comes, and a clash ends the
        // run before any output is renamed into place.
        checkEachRow_(fromStdin_ || !IsRegularFile(c.manifest)) {}

  int Run() {
    // These checks come before Open, so a refused run starts no output.
    RefuseOutputOverManifest();
    std::FILE* in = OpenManifest();
    outputs_.Open(c_.manifest, true);
    // Only a manifest that is a file has a folder of its own: /dev/fd/63 or
    // a pipe's rows name files from where the command runs.
    report::ManifestReader reader(
        in, checkEachRow_ ? std::string() : report::ManifestFolder(c_.manifest));
    RunRowsInOrder(reader);
    // stdin is left open; only a manifest this run opened is closed.
    if (in != stdin) std::fclose(in);
    return Finish(reader);
  }

 private:
  void RefuseOutputOverManifest() {
    if (!fromStdin_) RefuseOutputOverInputs(c_, {c_.manifest});
    if (!checkEachRow_) RefuseOutputOverRowFiles(c_);
  }

  std::FILE* OpenManifest() {
    std::FILE* in = fromStdin_ ? stdin : std::fopen(c_.manifest.c_str(), "rb");
    if (in == nullptr) {
      Die("cannot read the manifest '" + tools::DisplayText(c_.manifest) +
          "': " + std::strerror(errno));
    }
    return in;
  }

  // The next row, or std::nullopt at the end or once a row names an output.
  std::optional<ManifestRow> NextRow(report::ManifestReader& reader) {
    std::optional<ManifestRow> row = reader.Next();
    // Rows with a problem skip the clash check, since their files are not compared.
    if (!row || !checkEachRow_ || row->Problem) return row;
    if (const auto clash = OutputOverInput(c_, {row->Reference, row->Recording})) {
      std::fprintf(stderr, "tonalign-report: manifest line %lld: %s\n",
                   static_cast<long long>(row->Line), tools::DisplayText(*clash).c_str());
      // Returning nullopt ends the row feed, and Finish then abandons the outputs.
      refused_ = true;
      return std::nullopt;
    }
    return row;
  }

  void WriteRow(std::vector<Case>&& cases) {
    // status_ keeps the worst status of any row so far.
    status_ = std::max(status_, CasesStatus(cases));
    for (const Case& one : cases) outputs_.Emit(one);
  }

  void RunRowsInOrder(report::ManifestReader& reader) {
    // The three callbacks read a row, run it and write its cases. refused_ and status_ change only
    // through NextRow and WriteRow.
    report::BatchRunner<ManifestRow, std::vector<Case>>(
        static_cast<int>(c_.jobs), [&] { return NextRow(reader); },
        [&](const ManifestRow& row) { return RunRow(row, c_); },
        [&](std::vector<Case>&& cases) { WriteRow(std::move(cases)); })
        .Run();
  }

  void PrintBatchSummary(std::int64_t commentLines) const {
    // A blank line comes first only when cases were emitted, as in "manifest: 3 comparisons: 2
    // passed, 1 failed, 0 errors".
    std::printf("%smanifest: %lld comparisons: %lld passed, %lld failed, %lld errors",
                outputs_.Emitted() > 0 ? "\n" : "", static_cast<long long>(outputs_.Emitted()),
                static_cast<long long>(outputs_.Passed()),
                static_cast<long long>(outputs_.Failed()),
                static_cast<long long>(outputs_.Errors()));
    if (commentLines > 0) {
      std::printf("; %lld comment lines skipped", static_cast<long long>(commentLines));
    }
    std::printf("\n");
  }

  int Finish(const report::ManifestReader& reader) {
    // A refused run prints no summary and skips outputs_.Finish, so no output is put in place.
    if (refused_) {
      outputs_.Abandon();
      return tools::kExitError;
    }
    // A read error takes precedence over an empty manifest. Either one sets the error status, even
    // after rows passed.
    if (reader.Error()) {
      std::fprintf(stderr, "tonalign-report: cannot read the manifest '%s': %s\n",
                   tools::DisplayText(c_.manifest).c_str(), reader.Error()->c_str());
      status_ = tools::kExitError;
    } else if (outputs_.Emitted() == 0) {
      std::fprintf(stderr, "tonalign-report: the manifest '%s' holds no comparison\n",
                   tools::DisplayText(c_.manifest).c_str());
      status_ = tools::kExitError;
    }
    if (outputs_.Summary()) PrintBatchSummary(reader.CommentLines());
    return outputs_.Finish(status_);
  }

  const CommandLine& c_;
  ReportOutputs& outputs_;
  const bool fromStdin_, checkEachRow_;
  bool refused_ = false;
  int status_ = 0;
};

}  // namespace

int RunManifest(const CommandLine& c, ReportOutputs& outputs) {
  return ManifestRun(c, outputs).Run();
}

}  // namespace tonalign::report_program
