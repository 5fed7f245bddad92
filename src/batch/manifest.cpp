#include "batch/manifest.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

namespace tonalign::report {
namespace {

constexpr std::size_t kFieldsPerRow = 7;
constexpr const char* kColumnNames[kFieldsPerRow] = {
    "name", "reference", "recording", "ErrorLimit", "Gain", "Tolerance", "SkipSamples"};
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool IsBlank(const std::string& line) {
  return line.find_first_not_of(" \t\r") == std::string::npos;
}

bool IsComment(const std::string& line) {
  return line[0] == '#';
}

std::string_view TrimSpaces(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

void SetOnce(std::optional<std::string>& problem, const char* text) {
  if (!problem) problem = text;
}

// An unquoted field runs to the next comma, spaces and all.
std::size_t ReadUnquotedField(const std::string& line, std::size_t pos, std::string& field) {
  const std::size_t comma = std::min(line.find(',', pos), line.size());
  field.assign(line, pos, comma - pos);
  return comma;
}

// A quoted field, with "" for a quote inside. Returns the index of the comma
// that ends it, or line.size(). A quote left open or text after the closing
// quote makes the row bad, but the field keeps what was read so that the
// caller can still name the row.
std::size_t ReadQuotedField(const std::string& line, std::size_t pos, std::string& field,
                            std::optional<std::string>& problem) {
  std::size_t i = pos + 1;
  for (;; ++i) {
    if (i >= line.size()) {
      SetOnce(problem, "unclosed quote");
      return line.size();
    }
    if (line[i] == '"') {
      if (i + 1 >= line.size() || line[i + 1] != '"') break;
      ++i;
    }
    field += line[i];
  }
  ++i;  // past the closing quote
  if (i < line.size() && line[i] != ',') {
    SetOnce(problem, "text after a closing quote");
    const std::size_t comma = std::min(line.find(',', i), line.size());
    field.append(line, i, comma - i);
    return comma;
  }
  return i;
}

std::string TooLong() {
  return "longer than " + std::to_string(kMaxManifestLine) + " bytes";
}

std::string FieldCountProblem(std::size_t found) {
  return "want 7 fields (name, reference, recording, ErrorLimit, Gain, Tolerance, SkipSamples), "
         "found " +
         std::to_string(found);
}

}  // namespace

ManifestReader::ManifestReader(std::FILE* in, std::string base) : in_(in), base_(std::move(base)) {
  fields_.reserve(kFieldsPerRow);
}

std::optional<ManifestRow> ManifestReader::Next() {
  while (ReadLine()) {
    if (IsBlank(line_)) continue;
    if (IsComment(line_)) {
      ++commentLines_;
      continue;
    }
    SplitFields();
    const bool first = !sawFirstRow_;
    sawFirstRow_ = true;
    if (first && IsHeader()) continue;
    ++rows_;
    return MakeRow();
  }
  return std::nullopt;
}

// Reads the next line into line_ without its line end; false at the end of
// the input or when reading has to stop. The buffer never grows past the
// limit, so /dev/zero or one endless line cannot exhaust memory.
bool ManifestReader::ReadLine() {
  if (ended_) return false;
  line_.clear();
  ++lineNo_;
  // Room for the CR of a CRLF and, on line 1, a byte order mark: neither counts.
  const std::size_t cap = kMaxManifestLine + 1 + (lineNo_ == 1 ? kByteOrderMark.size() : 0);
  int ch;
  while ((ch = std::getc(in_)) != EOF && ch != '\n') {
    if (ch == '\0') return Fail("NUL byte (not a text file)");
    if (line_.size() == cap) return Fail(TooLong());
    line_ += static_cast<char>(ch);
  }
  if (ch == EOF) {
    const int readError = errno;
    if (std::ferror(in_)) return Fail(std::string("cannot read: ") + std::strerror(readError));
    ended_ = true;
    if (line_.empty()) return false;  // the last line had its newline
  }
  // A BOM would turn the header into a failing comparison.
  if (lineNo_ == 1 && line_.starts_with(kByteOrderMark)) line_.erase(0, kByteOrderMark.size());
  if (!line_.empty() && line_.back() == '\r') line_.pop_back();
  if (line_.size() > kMaxManifestLine) return Fail(TooLong());
  return true;
}

bool ManifestReader::Fail(const std::string& what) {
  error_ = "line " + std::to_string(lineNo_) + ": " + what;
  ended_ = true;
  return false;
}

// Splits line_ at commas outside quotes. Only the first 7 fields are kept,
// so a line of commas costs no more than any other line.
void ManifestReader::SplitFields() {
  fields_.clear();
  fieldCount_ = 0;
  fieldProblem_.reset();
  for (std::size_t pos = 0;; ++pos) {  // ++pos steps over the comma
    std::string field;
    pos = pos < line_.size() && line_[pos] == '"'
              ? ReadQuotedField(line_, pos, field, fieldProblem_)
              : ReadUnquotedField(line_, pos, field);
    ++fieldCount_;
    if (fields_.size() < kFieldsPerRow) fields_.push_back(std::move(field));
    if (pos >= line_.size()) break;
  }
  if (!fieldProblem_ && fieldCount_ != kFieldsPerRow)
    fieldProblem_ = FieldCountProblem(fieldCount_);
}

bool ManifestReader::IsHeader() const {
  if (fieldProblem_) return false;
  for (std::size_t i = 0; i < kFieldsPerRow; ++i) {
    if (!EqualIgnoringCase(TrimSpaces(fields_[i]), kColumnNames[i])) return false;
  }
  return true;
}

ManifestRow ManifestReader::MakeRow() const {
  ManifestRow row;
  row.Line = lineNo_;
  std::string* const targets[kFieldsPerRow] = {&row.Name,       &row.Reference, &row.Recording,
                                               &row.ErrorLimit, &row.Gain,      &row.Tolerance,
                                               &row.SkipSamples};
  for (std::size_t i = 0; i < fields_.size(); ++i) *targets[i] = fields_[i];
  row.Reference = Resolve(row.Reference);
  row.Recording = Resolve(row.Recording);
  row.Problem = fieldProblem_;
  return row;
}

// A manifest names its files relative to itself, wherever it is run from.
std::string ManifestReader::Resolve(const std::string& path) const {
  if (base_.empty() || path.empty() || path[0] == '/') return path;
  if (base_.back() == '/') return base_ + path;
  return base_ + "/" + path;
}

std::string ManifestFolder(const std::string& manifestPath) {
  if (manifestPath == "-") return "";
  const std::size_t slash = manifestPath.find_last_of('/');
  if (slash == std::string::npos) return "";
  const std::size_t end = manifestPath.find_last_not_of('/', slash);
  if (end == std::string::npos) return "/";
  return manifestPath.substr(0, end + 1);
}

}  // namespace tonalign::report
