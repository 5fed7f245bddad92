/*
 * Writes JUnit XML for the run's cases. The testsuite element's counts come before the test cases,
 * so Add renders each testcase into a temporary file from std::tmpfile while tallying tests,
 * failures and errors. Finish then writes the header with the totals, copies the temporary file to
 * the output and closes the elements. If the temporary file could not be made, Add does nothing
 * and Finish returns false.
 */
#include "common/escape.h"
#include "writers/outputs.h"
#include "writers/texts.h"

namespace tonalign::report {
namespace {

// Writes one line per detailed event: first..last, the number differing, the largest difference to
// two decimals, and the cause. These lines form the failure element's body.
std::string EventLines(const Report& r) {
  std::string text;
  for (const Event& e : r.Events) {
    text += std::to_string(e.First) + ".." + std::to_string(e.Last) + ": " +
            std::to_string(e.Differing) + " differing, largest " + Format("%.2f", e.LargestDiff) +
            ", " + EventCause(e) + "\n";
  }
  return text;
}

}  // namespace

JunitWriter::JunitWriter(std::FILE* out) : out_(out), body_(std::tmpfile()) {}

JunitWriter::~JunitWriter() {
  if (body_ != nullptr) std::fclose(body_);
}

void JunitWriter::Add(const Case& c) {
  // Without the temporary file the case is dropped and not counted.
  if (body_ == nullptr) return;
  const Report& r = c.Result;
  // A case without a name is shown by its input path.
  const std::string name = c.Name.empty() ? r.InFile : c.Name;
  std::string x = "  <testcase classname=\"tonalign\" name=\"" + tools::MarkupText(name) + "\">\n";
  ++tests_;
  // The three outcomes are checked in order. A bad manifest row is an error. An open failure
  // (CaseIsError) is an error too. Any other nonzero status is a failure. Status 0 adds no child,
  // which JUnit reads as a pass.
  if (c.Problem) {
    ++errors_;
    x += "    <error message=\"" +
         tools::MarkupText("manifest line " + std::to_string(c.Line) + ": " + *c.Problem) +
         "\"/>\n";
  } else if (CaseIsError(c)) {
    ++errors_;
    x += "    <error message=\"" + tools::MarkupText(VerdictLine(r)) + "\"/>\n";
  } else if (Status(r) != 0) {
    ++failures_;
    // The event lines are the report's own text, without names.
    x += "    <failure message=\"" + tools::MarkupText(VerdictLine(r)) + "\">" + EventLines(r) +
         "</failure>\n";
  }
  x += "    <system-out>" + tools::MarkupText("reference: " + r.RefFile) + "\n" +
       tools::MarkupText("input: " + r.InFile);
  if (const auto mapping = ChannelMappingText(r)) {
    x += '\n';
    x += tools::MarkupText("channels: " + *mapping);
  }
  x += "</system-out>\n";
  x += "  </testcase>\n";
  std::fwrite(x.data(), 1, x.size(), body_);
}

bool JunitWriter::Finish() {
  // The flush pushes buffered testcases into the file before it is read back. A write error seen
  // here aborts before any output.
  if (body_ == nullptr || std::fflush(body_) != 0 || std::ferror(body_) != 0) return false;
  std::fprintf(out_,
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites><testsuite "
               "name=\"tonalign\" tests=\"%lld\" failures=\"%lld\" errors=\"%lld\">\n",
               static_cast<long long>(tests_), static_cast<long long>(failures_),
               static_cast<long long>(errors_));
  // Rewinds to read the cases back from the start, in the order they were added.
  std::rewind(body_);
  char buffer[65536];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, body_)) > 0;) {
    std::fwrite(buffer, 1, got, out_);
  }
  // A read error returns false after the header and part of the body are already on out_, without
  // the closing tags.
  if (std::ferror(body_) != 0) return false;
  std::fputs("</testsuite></testsuites>\n", out_);
  return true;
}

}  // namespace tonalign::report
