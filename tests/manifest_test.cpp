/*
 * Tests for the manifest reader. Each table case turns its text into a stream with fmemopen, reads
 * it with ReadAll, and compares three things: every row rendered by Show, the comment count, and
 * the error text. ScriptedStream builds stdio streams through fopencookie that either fail or
 * never end. These show where reading stops and how far into the input the reader got.
 * ManifestFolder is checked separately against pairs of path and expected folder. ReadAll is the
 * one path every reading test takes, so its checks on Rows() and on staying ended apply to every
 * case.
 */
#include <sys/types.h>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "batch/manifest.h"

namespace tonalign::report {
namespace {

using namespace std::string_literals;

// One row as a line of text: its line number, [its problem], then the 7
// fields joined by '|'.
std::string Show(const ManifestRow& row) {
  // The line number and a space come first, then the problem in brackets if there is one. A good
  // row renders as "2 t1|dir/r.pcm|dir/i.pcm|1|-6|-40|480". The expected strings in the table
  // depend on this exact layout.
  std::string shown = std::to_string(row.Line) + " ";
  if (row.Problem) shown += "[" + *row.Problem + "] ";
  // The fields go in a fixed order, with '|' before every field except Name. So there are always
  // six bars, even when fields are empty: a one-field line shows as "t1||||||".
  for (const std::string* field : {&row.Name, &row.Reference, &row.Recording, &row.ErrorLimit,
                                   &row.Gain, &row.Tolerance, &row.SkipSamples}) {
    if (field != &row.Name) shown += '|';
    shown += *field;
  }
  return shown;
}

// What one reading gave: the rendered rows in order, the CommentLines() count, and the error text.
struct ReadResult {
  std::vector<std::string> rows;
  std::int64_t comments = 0;
  std::string error;  // empty: none
};

// Reads every row, checking on the way that Rows() counts what was given and
// that the reader stays ended.
ReadResult ReadAll(std::FILE* in, const std::string& base) {
  // The base is handed to the reader, which puts it in front of relative paths. The expected rows
  // therefore depend on each case's base.
  ManifestReader reader(in, base);
  ReadResult result;
  while (const std::optional<ManifestRow> row = reader.Next()) {
    result.rows.push_back(Show(*row));
    // Rows() must equal the number of rows handed out so far, checked after each one, not just at
    // the end.
    EXPECT_EQ(reader.Rows(), static_cast<std::int64_t>(result.rows.size()));
  }
  // Once Next() has returned nothing, a further call must also return nothing. Callers may poll
  // again after the end.
  EXPECT_FALSE(reader.Next().has_value());
  result.comments = reader.CommentLines();
  // An absent error is stored as empty text. This is why the table's error column is "" for cases
  // that read to the end.
  result.error = reader.Error().value_or("");
  return result;
}

ReadResult ReadText(const std::string& text, const std::string& base) {
  // fmemopen needs a writable buffer, and text is const, so a copy is made. The buffer is declared
  // before the stream, so it is destroyed after the stream is closed and stays valid for the whole
  // read.
  std::string buffer = text;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(fmemopen(buffer.data(), buffer.size(), "r"),
                                                     &std::fclose);
  // If the memory stream cannot be created, the test has nothing to read, so it aborts.
  if (!in) std::abort();
  return ReadAll(in.get(), base);
}

const std::string kHeader = "name,reference,recording,ErrorLimit,Gain,Tolerance,SkipSamples";
// The six fields after a row's name. With base "dir", each relative path gets "dir/" in front,
// which gives kShown.
const std::string kRow = "r.pcm,i.pcm,1,-6,-40,480";  // a row after its name
const std::string kShown = "dir/r.pcm|dir/i.pcm|1|-6|-40|480";
const std::string kBom = "\xEF\xBB\xBF";
// The text ends in "found " so each case can append the field count it expects, such as 6 or 8.
const std::string kWant7 =
    "want 7 fields (name, reference, recording, ErrorLimit, Gain, Tolerance, SkipSamples), found ";
const std::string kTooLong = "longer than 65536 bytes";
const std::string kNul = "NUL byte (not a text file)";

// A comment line of exactly n bytes, for the line length limit.
std::string CommentOf(std::size_t n) {
  // The '#' at the start makes this a comment line. Cases can then reach or pass the length limit
  // without producing rows, and n counts the '#' itself.
  std::string line(n, 'x');
  line[0] = '#';
  return line;
}

// One table entry. Name becomes the test's name, text is the input, base is the folder given to
// the reader, and the other fields are the expected ReadResult.
struct ManifestCase {
  const char* name;
  std::string text;
  std::vector<std::string> rows;
  std::int64_t comments;
  std::string error;
  std::string base;
};

class ManifestReading : public ::testing::TestWithParam<ManifestCase> {};

// Every row, the comment count and the error must all match together. A case passes only if
// reading gave exactly its expected rows and no others.
TEST_P(ManifestReading, GivesEachRowOrProblemAtItsLine) {
  const ManifestCase& c = GetParam();
  const ReadResult result = ReadText(c.text, c.base);
  EXPECT_EQ(result.rows, c.rows);
  EXPECT_EQ(result.comments, c.comments);
  EXPECT_EQ(result.error, c.error);
}

// The table. The longest-line cases check that a BOM and a CR are not counted toward
// kMaxManifestLine. The lines one byte over the limit, or containing a NUL byte, check that the
// rows before the bad line are still given and that the error names the bad line.
INSTANTIATE_TEST_SUITE_P(
    Table, ManifestReading,
    ::testing::Values(
        ManifestCase{"HeaderThenRows",
                     kHeader + "\nt1," + kRow + "\nt2," + kRow + "\n",
                     {"2 t1|" + kShown, "3 t2|" + kShown},
                     0,
                     "",
                     "dir"},
        ManifestCase{"EmptyInput", "", {}, 0, "", "dir"},
        ManifestCase{"HeaderOnly", kHeader, {}, 0, "", "dir"},
        // A BOM once turned the header into a failing comparison.
        ManifestCase{"BomBeforeHeader",
                     kBom + kHeader + "\r\nt1," + kRow + "\r\n",
                     {"2 t1|" + kShown},
                     0,
                     "",
                     "dir"},
        ManifestCase{"BomBeforeFirstRow", kBom + "t1," + kRow, {"1 t1|" + kShown}, 0, "", "dir"},
        ManifestCase{"BomOnlyAtTheStart",
                     "t1," + kRow + "\n" + kBom + "t2," + kRow,
                     {"1 t1|" + kShown, "2 " + kBom + "t2|" + kShown},
                     0,
                     "",
                     "dir"},
        ManifestCase{"HeaderInAnyCaseWithSpaces",
                     " NAME ,Reference,\tRECORDING ,errorlimit,gain,TOLERANCE,SkipSamples  \n"
                     "t1," +
                         kRow,
                     {"2 t1|" + kShown},
                     0,
                     "",
                     "dir"},
        ManifestCase{"HeaderQuoted",
                     "\"name\",reference,recording,ErrorLimit,Gain,Tolerance,\"SkipSamples\"\n",
                     {},
                     0,
                     "",
                     "dir"},
        ManifestCase{"HeaderAfterCommentsAndBlankLines",
                     "# nightly batch\n\n" + kHeader + "\nt1," + kRow + "\n",
                     {"4 t1|" + kShown},
                     1,
                     "",
                     "dir"},
        // A first row named "name" was once dropped as a header.
        ManifestCase{
            "FirstRowNamedName", "name," + kRow + "\n", {"1 name|" + kShown}, 0, "", "dir"},
        ManifestCase{"HeaderTextAfterFirstRowIsARow",
                     "t1," + kRow + "\n" + kHeader + "\n",
                     {"1 t1|" + kShown,
                      "2 name|dir/reference|dir/recording|ErrorLimit|Gain|Tolerance|SkipSamples"},
                     0,
                     "",
                     "dir"},
        ManifestCase{
            "HeaderWithSixColumnsIsABadRow",
            "name,reference,recording,ErrorLimit,Gain,Tolerance\n",
            {"1 [" + kWant7 + "6] name|dir/reference|dir/recording|ErrorLimit|Gain|Tolerance|"},
            0,
            "",
            "dir"},
        ManifestCase{"CommentsCountedAndQuotedHashIsARow",
                     "# first\n\"#1\"," + kRow + "\n#," + kRow + "\n#\n",
                     {"2 #1|" + kShown},
                     3,
                     "",
                     "dir"},
        ManifestCase{
            "HashAfterASpaceIsNoComment", " #1," + kRow + "\n", {"1  #1|" + kShown}, 0, "", "dir"},
        ManifestCase{"BlankLinesSkippedButCounted",
                     "\n  \t\r\n\r\n\nt1," + kRow + "\n\n \n",
                     {"5 t1|" + kShown},
                     0,
                     "",
                     "dir"},
        ManifestCase{"CrlfAndNoFinalNewline",
                     "t1," + kRow + "\r\nt2," + kRow,
                     {"1 t1|" + kShown, "2 t2|" + kShown},
                     0,
                     "",
                     "dir"},
        ManifestCase{"QuotedFieldsWithCommasAndQuotes",
                     "\"a, \"\"b\"\"\",\"r,1.pcm\",\"\",1,-6,-40,\"480\"\r\n",
                     {"1 a, \"b\"|dir/r,1.pcm||1|-6|-40|480"},
                     0,
                     "",
                     "dir"},
        ManifestCase{"SpacesAroundUnquotedFieldsKept",
                     " t1 , r.pcm,i.pcm ,1 ,-6,-40, 480 \r\n",
                     {"1  t1 |dir/ r.pcm|dir/i.pcm |1 |-6|-40| 480 "},
                     0,
                     "",
                     "dir"},
        // Quotes do not span lines: the next line is a row of its own.
        ManifestCase{"UnclosedQuote",
                     "\"t1," + kRow + "\nt2," + kRow + "\n",
                     {"1 [unclosed quote] t1," + kRow + "||||||", "2 t2|" + kShown},
                     0,
                     "",
                     "dir"},
        ManifestCase{"TextAfterClosingQuote",
                     "\"t1\"x," + kRow + "\n",
                     {"1 [text after a closing quote] t1x|" + kShown},
                     0,
                     "",
                     "dir"},
        ManifestCase{"SpaceAfterClosingQuote",
                     "\"t1\" ," + kRow + "\n",
                     {"1 [text after a closing quote] t1 |" + kShown},
                     0,
                     "",
                     "dir"},
        // One such row once aborted the whole batch.
        ManifestCase{"SixFieldsThenAGoodRow",
                     "t1,r.pcm,i.pcm,1,-6,-40\nt2," + kRow + "\n",
                     {"1 [" + kWant7 + "6] t1|dir/r.pcm|dir/i.pcm|1|-6|-40|", "2 t2|" + kShown},
                     0,
                     "",
                     "dir"},
        ManifestCase{"EightFields",
                     "t1," + kRow + ",extra\n",
                     {"1 [" + kWant7 + "8] t1|" + kShown},
                     0,
                     "",
                     "dir"},
        ManifestCase{"OneField", "t1\n", {"1 [" + kWant7 + "1] t1||||||"}, 0, "", "dir"},
        ManifestCase{"LineOfCommas",
                     "t1" + std::string(kMaxManifestLine - 2, ','),
                     {"1 [" + kWant7 + "65535] t1||||||"},
                     0,
                     "",
                     "dir"},
        ManifestCase{"AbsolutePathsUnchanged",
                     "t1,/data/r.pcm,/i.pcm,1,-6,-40,480",
                     {"1 t1|/data/r.pcm|/i.pcm|1|-6|-40|480"},
                     0,
                     "",
                     "dir"},
        ManifestCase{
            "PathsUnderRootFolder", "t1," + kRow, {"1 t1|/r.pcm|/i.pcm|1|-6|-40|480"}, 0, "", "/"},
        ManifestCase{"PathsAsWrittenWithoutFolder",
                     "t1,sub/r.pcm,i.pcm,1,-6,-40,480",
                     {"1 t1|sub/r.pcm|i.pcm|1|-6|-40|480"},
                     0,
                     "",
                     ""},
        ManifestCase{"LongestLine",
                     CommentOf(kMaxManifestLine) + "\nt1," + kRow,
                     {"2 t1|" + kShown},
                     1,
                     "",
                     "dir"},
        ManifestCase{"LongestLineWithCrlfAndBom",
                     kBom + CommentOf(kMaxManifestLine) + "\r\n" + CommentOf(kMaxManifestLine) +
                         "\r\nt1," + kRow,
                     {"3 t1|" + kShown},
                     2,
                     "",
                     "dir"},
        ManifestCase{"LineTooLongStopsAfterTheRowsBefore",
                     "t1," + kRow + "\n"s + CommentOf(kMaxManifestLine + 1) + "\nt2," + kRow,
                     {"1 t1|" + kShown},
                     0,
                     "line 2: " + kTooLong,
                     "dir"},
        ManifestCase{"LastLineTooLong",
                     "\n"s + CommentOf(kMaxManifestLine + 1),
                     {},
                     0,
                     "line 2: " + kTooLong,
                     "dir"},
        ManifestCase{"NulByteStopsAfterTheRowsBefore",
                     "t1," + kRow + "\nt2,r\0.pcm,i.pcm,1,-6,-40,480\nt3,"s + kRow + "\n",
                     {"1 t1|" + kShown},
                     0,
                     "line 2: " + kNul,
                     "dir"}),
    [](const ::testing::TestParamInfo<ManifestCase>& info) {
      // The case name becomes the test's suffix, so names must be unique and made only of
      // characters gtest accepts in names.
      return std::string(info.param.name);
    });

// A stream that gives text, then fails or repeats 'x' for ever; it
// counts the bytes it gave, to show how far the reader went.
class ScriptedStream {
 public:
  // Fail makes reads after the text fail with EIO. Endless keeps handing out 'x' bytes without
  // end.
  enum class Tail { Fail, Endless };
  ScriptedStream(std::string text, Tail tail) : text_(std::move(text)), tail_(tail) {
    // Only a read function is given. The object itself is the cookie, so it must outlive the
    // stream, which is why copying is deleted.
    file_ = fopencookie(this, "r", cookie_io_functions_t{&Read, nullptr, nullptr, nullptr});
    if (file_ == nullptr) std::abort();
  }
  // The stream is closed before the members it reads from are destroyed.
  ~ScriptedStream() { std::fclose(file_); }
  ScriptedStream(const ScriptedStream&) = delete;
  ScriptedStream& operator=(const ScriptedStream&) = delete;

  std::FILE* file() const { return file_; }
  std::size_t given() const { return given_; }

 private:
  // Hands out text_ from position given_ until it is used up, then follows the tail. A call may
  // return fewer bytes than stdio asked for.
  static ssize_t Read(void* cookie, char* buffer, std::size_t size) {
    auto* self = static_cast<ScriptedStream*>(cookie);
    if (self->given_ < self->text_.size()) {
      const std::size_t n = std::min(size, self->text_.size() - self->given_);
      self->text_.copy(buffer, n, self->given_);
      self->given_ += n;
      return static_cast<ssize_t>(n);
    }
    if (self->tail_ == Tail::Fail) {
      errno = EIO;
      return -1;
    }
    // The endless tail fills every byte requested. The reader only ever sees one line that never
    // ends.
    std::fill_n(buffer, size, 'x');
    // Tail bytes are counted too, so given() measures everything the reader pulled in, including
    // what stdio buffered.
    self->given_ += size;
    return static_cast<ssize_t>(size);
  }

  std::string text_;
  Tail tail_;
  std::size_t given_ = 0;
  std::FILE* file_ = nullptr;
};

TEST(ManifestReadingStops, EndlessLineAfterReadingLittleMoreThanTheLimit) {
  ScriptedStream stream("t1," + kRow + "\n", ScriptedStream::Tail::Endless);
  const ReadResult result = ReadAll(stream.file(), "dir");
  EXPECT_EQ(result.rows, std::vector<std::string>{"1 t1|" + kShown});
  EXPECT_EQ(result.error, "line 2: " + kTooLong);
  // The reader may pull at most a little past the limit. Twice the limit leaves room for stdio's
  // buffering.
  EXPECT_LT(stream.given(), 2 * kMaxManifestLine);
}

TEST(ManifestReadingStops, DevZeroAtOnce) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen("/dev/zero", "rb"), &std::fclose);
  ASSERT_TRUE(in);
  const ReadResult result = ReadAll(in.get(), "");
  EXPECT_TRUE(result.rows.empty());
  EXPECT_EQ(result.error, "line 1: " + kNul);
}

TEST(ManifestReadingStops, ReadErrorNamedAfterTheRowsBefore) {
  ScriptedStream stream("# batch\nt1," + kRow + "\nt2,r", ScriptedStream::Tail::Fail);
  const ReadResult result = ReadAll(stream.file(), "dir");
  EXPECT_EQ(result.rows, std::vector<std::string>{"2 t1|" + kShown});
  EXPECT_EQ(result.error, "line 3: cannot read: " + std::string(std::strerror(EIO)));
}

TEST(ManifestReadingStops, FolderGivenAsManifest) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(".", "rb"), &std::fclose);
  ASSERT_TRUE(in);
  EXPECT_EQ(ReadAll(in.get(), "").error,
            "line 1: cannot read: " + std::string(std::strerror(EISDIR)));
}

// Pairs of path and expected folder. A path with no folder, or "-", gives an empty folder.
// Repeated slashes collapse, as in "a//m.csv" giving "a", and a path directly under the root keeps
// "/".
TEST(ManifestFolder, IsTheFolderPartOfThePath) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"dir/m.csv", "dir"}, {"m.csv", ""},      {"/m.csv", "/"},  {"-", ""},
      {"a/b/m.csv", "a/b"}, {"a//m.csv", "a"},  {"//m.csv", "/"}, {"./m.csv", "."},
      {"../m.csv", ".."},   {"/a/m.csv", "/a"}, {"dir/-", "dir"},
  };
  // The path is added to each failure message so the failing pair can be identified.
  for (const auto& [path, folder] : rows) EXPECT_EQ(ManifestFolder(path), folder) << path;
}

}  // namespace
}  // namespace tonalign::report
