// Names and paths are bytes chosen by whoever named the files; every output
// shows them through one of these, so that no name can break a format, forge
// a line or run a command.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tonalign::tools {

// Valid UTF-8 without control characters: each byte that is not part of a
// valid sequence, and each C0 or C1 control character and DEL, becomes the
// four characters \xHH (a control character of two bytes gives two). Safe
// on a terminal and on one line.
std::string DisplayText(std::string_view bytes);

// DisplayText with the markup characters of XML and HTML escaped, and the
// characters XML 1.0 does not allow (U+FFFE, U+FFFF) shown as \xHH too.
std::string MarkupText(std::string_view bytes);

// A command line that a POSIX shell (sh -c) runs with exactly these words,
// each byte for byte, and that holds only printable text: words of printable
// UTF-8 are single-quoted; a word with any other byte is made by printf
// from octal escapes into a variable first.
std::string ShellCommand(const std::vector<std::string>& words);

}  // namespace tonalign::tools
