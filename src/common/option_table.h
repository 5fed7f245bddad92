// A command line read from one table of options, a row an option: getopt's
// tables are built from the rows, and each option read calls its row's
// apply. A row has a name (the long name, without "--"), a letter (the
// short name, or 0) and apply(target, value).
#pragma once

#include <getopt.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace tonalign::tools {

// getopt's code for row i: above every letter.
inline constexpr int kFirstOptionCode = 256;

// The row of getopt's code, or nullptr for a letter no row has.
template <class Row, std::size_t N>
const Row* RowOfCode(const Row (&rows)[N], int code) {
  if (code >= kFirstOptionCode) return &rows[code - kFirstOptionCode];
  for (const Row& row : rows) {
    if (row.letter != 0 && row.letter == code) return &row;
  }
  return nullptr;
}

// The option as written, without an "=value".
inline std::string WrittenOption(const char* text) {
  return std::string(text, std::strcspn(text, "="));
}

// Reads the options of argv into target, from the first argument on however
// often a program parses, up to the first argument that is no option.
// takesValue(row) says whether a row's option takes a value. A bad option
// calls fail, which must not return. Returns the index of that first
// argument.
template <class Row, std::size_t N, class Target, class TakesValue>
int ReadOptionTable(int argc, char** argv, const Row (&rows)[N], TakesValue takesValue,
                    Target& target, void (*fail)(const std::string& message)) {
  std::vector<option> longOptions;
  std::string letters = "+:";  // stop at the first argument; ':' for a missing value
  for (const Row& row : rows) {
    const int code = kFirstOptionCode + static_cast<int>(&row - rows);
    longOptions.push_back({row.name, takesValue(row) ? required_argument : no_argument, nullptr,
                           row.letter != 0 ? row.letter : code});
    if (row.letter != 0) {
      letters += row.letter;
      if (takesValue(row)) letters += ':';
    }
  }
  longOptions.push_back({nullptr, 0, nullptr, 0});
  opterr = 0;
  optind = 1;
  for (;;) {
    // A long option is a whole argument, the one getopt reads next.
    const char* text = optind < argc ? argv[optind] : "";
    const int code = getopt_long(argc, argv, letters.c_str(), longOptions.data(), nullptr);
    if (code == -1) break;
    const Row* row = RowOfCode(rows, code == ':' || code == '?' ? optopt : code);
    const bool isLong = std::strncmp(text, "--", 2) == 0;
    const std::string spelled = row == nullptr ? ""
                                : isLong       ? std::string("--") + row->name
                                               : std::string("-") + row->letter;
    // getopt takes any unambiguous prefix of a long name; only the full name
    // is an option here, so that a name means one thing in every release.
    if (row == nullptr || (isLong && WrittenOption(text) != spelled)) {
      // optopt is 0 for an unknown long option, the letter for a short one.
      fail("unknown option '" +
           (row == nullptr && optopt != 0 ? std::string("-") + static_cast<char>(optopt)
                                          : WrittenOption(text)) +
           "'");
    } else if (code == ':') {
      fail("option '" + spelled + "' needs a value");
    } else if (code == '?') {
      fail("option '" + spelled + "' takes no value");
    } else {
      row->apply(target, optarg);
    }
  }
  return optind;
}

}  // namespace tonalign::tools
