// The manifest reader over arbitrary bytes: rows in order at lines that
// exist, no field beyond the line limit, counts that match what was given,
// a plain row that is its line split at commas, and a stop exactly at the
// first line with a NUL byte or too long (a memory stream cannot fail to read).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "batch/manifest.h"

namespace {

using tonalign::report::kMaxManifestLine;
using tonalign::report::ManifestReader;
using tonalign::report::ManifestRow;

const std::string kBase = "dir";

void Check(bool ok) {
  if (!ok) std::abort();
}

// The text of each line, without its LF.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  lines.push_back(text.substr(start));
  return lines;
}

// The line at which reading must stop (0: none): the first with a NUL byte
// or longer than the limit, where a BOM and a CR line end do not count.
std::int64_t FirstUnreadableLine(const std::vector<std::string>& lines) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::size_t length = lines[i].size();
    if (i == 0 && lines[i].starts_with("\xEF\xBB\xBF")) length -= 3;
    if (lines[i].ends_with('\r') && length > 0) --length;
    if (lines[i].find('\0') != std::string::npos || length > kMaxManifestLine) {
      return static_cast<std::int64_t>(i) + 1;
    }
  }
  return 0;
}

// A path as written: the reader puts the base in front of every relative one.
std::string Unresolved(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  Check(path.compare(0, kBase.size() + 1, kBase + "/") == 0);
  return path.substr(kBase.size() + 1);
}

void CheckFields(const ManifestRow& row) {
  for (const std::string* field : {&row.Name, &row.Reference, &row.Recording, &row.ErrorLimit,
                                   &row.Gain, &row.Tolerance, &row.SkipSamples}) {
    const std::size_t limit =
        kMaxManifestLine +
        (field == &row.Reference || field == &row.Recording ? kBase.size() + 1 : 0);
    Check(field->size() <= limit);
    Check(field->find('\n') == std::string::npos && field->find('\0') == std::string::npos);
  }
}

// Without quotes, a good row is its line split at the 6 commas.
void CheckPlainRow(const ManifestRow& row, std::string line) {
  if (row.Line == 1 && line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (row.Problem || line.find('"') != std::string::npos) return;
  const std::string joined = row.Name + "," + Unresolved(row.Reference) + "," +
                             Unresolved(row.Recording) + "," + row.ErrorLimit + "," + row.Gain +
                             "," + row.Tolerance + "," + row.SkipSamples;
  Check(joined == line);
}

void CheckReading(std::string text) {
  const std::vector<std::string> lines = SplitLines(text);
  std::FILE* in = fmemopen(text.data(), text.size(), "r");
  Check(in != nullptr);
  ManifestReader reader(in, kBase);
  std::int64_t given = 0;
  std::int64_t lastLine = 0;
  while (const std::optional<ManifestRow> row = reader.Next()) {
    ++given;
    Check(reader.Rows() == given);
    Check(row->Line > lastLine && row->Line <= static_cast<std::int64_t>(lines.size()));
    lastLine = row->Line;
    Check(!row->Problem || !row->Problem->empty());
    CheckFields(*row);
    CheckPlainRow(*row, lines[row->Line - 1]);
  }
  Check(!reader.Next());  // it stays ended
  Check(reader.Rows() == given);
  Check(reader.CommentLines() + given <= static_cast<std::int64_t>(lines.size()));

  const std::int64_t stop = FirstUnreadableLine(lines);
  if (stop == 0) {
    Check(!reader.Error());
  } else {
    Check(reader.Error() && reader.Error()->starts_with("line " + std::to_string(stop) + ": "));
    Check(lastLine < stop);
  }
  std::fclose(in);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CheckReading(std::string(data, data + size));
  // Short inputs never reach the line limit. For some, a second reading puts
  // a run of 'x' into the rest of the bytes that brings one line near it: the
  // first byte sets how near, the second where. Only some, as a reading of
  // 64 KiB costs a hundred short ones.
  if (size >= 2 && data[0] >= 0xF8) {
    std::string padded(data + 2, data + size);
    padded.insert(std::min<std::size_t>(data[1], padded.size()), kMaxManifestLine - 4 + data[0] % 8,
                  'x');
    CheckReading(padded);
  }
  return 0;
}
