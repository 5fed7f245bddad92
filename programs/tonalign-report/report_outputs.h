// Where a run's cases go: the summary on standard output and the files
// asked for, each written under a temporary name and renamed into place
// only when complete.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "command_line.h"
#include "common/atomic_file.h"
#include "writers/outputs.h"

namespace tonalign::report_program {

class ReportOutputs {
 public:
  explicit ReportOutputs(const CommandLine& c) : c_(c) {}

  // Opens every output asked for; exits with a message, leaving no
  // temporary file, when one cannot be. array: the JSON is an array.
  void Open(const std::string& title, bool array);
  // Removes the temporary files: nothing is renamed into place.
  void Abandon();
  // One case to every output, and its problem to standard error.
  void Emit(const report::Case& one);
  // Completes every output: status, or 2 when a file or the summary could
  // not be written, whatever the verdict.
  int Finish(int status);

  bool Summary() const { return summary_; }
  std::int64_t Emitted() const { return emitted_; }
  std::int64_t Passed() const { return passed_; }
  std::int64_t Failed() const { return failed_; }
  std::int64_t Errors() const { return errors_; }

 private:
  const CommandLine& c_;
  bool summary_ = false;
  tools::AtomicFile htmlFile_, jsonFile_, junitFile_;
  std::optional<report::HtmlWriter> html_;
  std::optional<report::JsonWriter> json_;
  std::optional<report::JunitWriter> junit_;
  std::int64_t emitted_ = 0, passed_ = 0, failed_ = 0, errors_ = 0;
};

}  // namespace tonalign::report_program
