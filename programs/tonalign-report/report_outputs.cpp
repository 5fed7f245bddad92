/*
 * Sends each case of a run to the summary on standard output and to the HTML, JSON and JUnit files
 * asked for, while counting passes, failures and errors. Open must come first. It opens every file
 * asked for, or abandons those already open and dies. Emit then hands each case to every writer.
 * Finish completes the writers, commits each file that has a stream and checks standard output;
 * any write failure replaces the verdict's status with the error status.
 */
#include "report_outputs.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/escape.h"
#include "common/exit_status.h"

namespace tonalign::report_program {

void ReportOutputs::Open(const std::string& title, bool array) {
  summary_ = c_.SummaryWanted();
  std::string error;
  // The chain stops at the first file that fails, so error holds that file's message and the files
  // after it are never opened.
  const bool opened = (c_.html.empty() || htmlFile_.Open(c_.html, error)) &&
                      (c_.json.empty() || jsonFile_.Open(c_.json, error)) &&
                      (c_.junit.empty() || junitFile_.Open(c_.junit, error));
  if (!opened) {
    // exit() would leave the temporary files of those already open.
    Abandon();
    Die(error);
  }
  if (!c_.html.empty()) html_.emplace(htmlFile_.Stream(), title, c_.output);
  if (!c_.json.empty()) json_.emplace(jsonFile_.Stream(), array, c_.output);
  if (!c_.junit.empty()) junit_.emplace(junitFile_.Stream());
}

void ReportOutputs::Abandon() {
  htmlFile_.Abandon();
  jsonFile_.Abandon();
  junitFile_.Abandon();
}

void ReportOutputs::Emit(const report::Case& one) {
  // A file the report cannot use is an error: said where errors go, whatever
  // the summary repeats.
  if (one.Problem) {
    const std::string where =
        one.Line > 0 ? "manifest line " + std::to_string(one.Line) + ": " : "";
    std::fprintf(stderr, "tonalign-report: %s%s\n", where.c_str(),
                 tools::DisplayText(*one.Problem).c_str());
  }
  if (summary_) {
    // A blank line goes between summaries, so the first summary has none before it.
    if (emitted_ > 0) std::fputs("\n", stdout);
    report::WriteSummary(stdout, one, c_.output);
  }
  if (html_) html_->Add(one);
  if (json_) json_->Add(one);
  if (junit_) junit_->Add(one);
  ++emitted_;
  // An error case counts only as an error, whatever its status; otherwise status 0 is a pass and
  // any other status is a failure.
  if (report::CaseIsError(one)) {
    ++errors_;
  } else if (report::CaseStatus(one) == 0) {
    ++passed_;
  } else {
    ++failed_;
  }
}

int ReportOutputs::Finish(int status) {
  std::string error;
  bool ok = true;
  if (html_) html_->Finish();
  if (json_) json_->Finish();
  if (junit_ && !junit_->Finish()) {
    ok = false;
    std::fprintf(stderr, "tonalign-report: cannot write the JUnit cases to a temporary file\n");
    // The JUnit file is abandoned rather than committed when its writer could not finish.
    junitFile_.Abandon();
  }
  // A file without a stream is skipped, and every file with one is committed even after an earlier
  // failure, so one bad file does not hold back the others.
  for (tools::AtomicFile* f : {&htmlFile_, &jsonFile_, &junitFile_}) {
    if (f->Stream() != nullptr && !f->Commit(error)) {
      ok = false;
      std::fprintf(stderr, "tonalign-report: %s\n", tools::DisplayText(error).c_str());
    }
  }
  // fflush reports a buffered write that fails now; ferror catches a failure already flagged on
  // the stream.
  if (summary_ && (std::fflush(stdout) != 0 || std::ferror(stdout) != 0)) {
    ok = false;
    std::fprintf(stderr, "tonalign-report: cannot write the summary to standard output: %s\n",
                 std::strerror(errno));
  }
  // Any write failure overrides the verdict with the error status.
  return ok ? status : tools::kExitError;
}

}  // namespace tonalign::report_program
