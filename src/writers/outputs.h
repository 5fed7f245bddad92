// The report's outputs: a summary for a person on standard output, and the
// JSON, JUnit and HTML files for people and CI, one file each. Each writer
// takes the cases one at a time, as they finish, so a manifest of any
// length is written in constant memory. Every path and name goes through the
// escaping of its format.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "analysis/analysis.h"

namespace tonalign::report {

struct Case {
  std::string Name;
  Report Result;
  std::int64_t Line = 0;               // the manifest line of the row; 0 outside a manifest
  std::optional<std::string> Problem;  // a manifest row that could not be run
};

// The case's exit status: tonalign's, or 2 for a row that could not be run.
int CaseStatus(const Case& c);
// An error rather than a failure, for JUnit: the comparison could not be
// made (a missing file, a bad row).
bool CaseIsError(const Case& c);

struct OutputOptions {
  double Rate = 0.0;  // Hz; 0: positions only
};

void WriteSummary(std::FILE* out, const Case& c, const OutputOptions& options);

// One case as the JSON object the --json output holds, as text.
std::string CaseJsonText(const Case& c, const OutputOptions& options);

// The JSON: one object, or an array of them for a manifest or a comparison
// of several channels.
class JsonWriter {
 public:
  JsonWriter(std::FILE* out, bool array, const OutputOptions& options);
  void Add(const Case& c);
  void Finish();

 private:
  std::FILE* out_;
  bool array_;
  OutputOptions options_;
  std::int64_t count_ = 0;
  std::string pending_;  // the first case, until it is known to be alone
};

// JUnit XML. The suite's counts come first in the file, so the test cases
// wait in a temporary file until the last one is in.
class JunitWriter {
 public:
  explicit JunitWriter(std::FILE* out);
  ~JunitWriter();
  JunitWriter(const JunitWriter&) = delete;
  JunitWriter& operator=(const JunitWriter&) = delete;
  void Add(const Case& c);
  // False when the temporary file failed.
  bool Finish();

 private:
  std::FILE* out_;
  std::FILE* body_;
  std::int64_t tests_ = 0, failures_ = 0, errors_ = 0;
};

// One self-contained HTML page for the whole run: a manifest's page lists
// every case.
class HtmlWriter {
 public:
  HtmlWriter(std::FILE* out, const std::string& title, const OutputOptions& options);
  void Add(const Case& c);
  void Finish();

 private:
  std::FILE* out_;
  OutputOptions options_;
  std::int64_t count_ = 0;
};

}  // namespace tonalign::report
