// The manifest of a batch: a CSV file of comparisons, one a row (name,
// reference, recording, ErrorLimit, Gain, Tolerance, SkipSamples). Read a
// row at a time in bounded memory, so that any file, however large or
// strange, ends the batch with a message instead of exhausting memory; a
// malformed row becomes an error row of its own and the others still run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace tonalign::report {

inline constexpr std::size_t kMaxManifestLine = 65536;

struct ManifestRow {
  std::int64_t Line = 0;             // 1-based line number where the row starts
  std::string Name;                  // may be empty
  std::string Reference, Recording;  // relative paths resolved against the manifest's folder
  std::string ErrorLimit, Gain, Tolerance, SkipSamples;  // the texts as written
  std::optional<std::string> Problem;  // set for a bad row: it becomes an error row
};

class ManifestReader {
 public:
  // in: an open stream (not owned); base: the folder that relative paths
  // resolve against ("" = as written).
  ManifestReader(std::FILE* in, std::string base);

  // The next data row or bad row, in order; std::nullopt at the end of the
  // input or once Error() is set.
  std::optional<ManifestRow> Next();

  // Set when reading had to stop: a read error, a line longer than
  // kMaxManifestLine bytes or a NUL byte, e.g. "line 3: longer than 65536 bytes".
  const std::optional<std::string>& Error() const { return error_; }
  std::int64_t CommentLines() const { return commentLines_; }
  std::int64_t Rows() const { return rows_; }

 private:
  bool ReadLine();
  bool Fail(const std::string& what);
  void SplitFields();
  bool IsHeader() const;
  ManifestRow MakeRow() const;
  std::string Resolve(const std::string& path) const;

  std::FILE* in_;
  std::string base_;
  std::string line_;                 // the current line, without its line end
  std::vector<std::string> fields_;  // its first 7 fields: more are only counted
  std::size_t fieldCount_ = 0;
  std::optional<std::string> fieldProblem_;
  std::int64_t lineNo_ = 0;
  bool ended_ = false;
  bool sawFirstRow_ = false;  // the header may only be the first non-blank, non-comment line
  std::int64_t commentLines_ = 0;
  std::int64_t rows_ = 0;
  std::optional<std::string> error_;
};

// Folder of a manifest path for ManifestReader's base: "dir/m.csv" -> "dir",
// "m.csv" -> "", "/m.csv" -> "/", "-" (standard input) -> "".
std::string ManifestFolder(const std::string& manifestPath);

}  // namespace tonalign::report
