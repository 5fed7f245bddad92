/*
 * Turns arbitrary bytes into text fit to show or to paste. DisplayText and MarkupText walk the
 * bytes through Transform, which decodes each valid UTF-8 character with SequenceLength and writes
 * each invalid byte or control character as \xHH. MarkupText also escapes the XML specials and
 * hides U+FFFE and U+FFFF. ShellCommand joins words into one command line: plain words stay bare
 * and printable ones are single-quoted. Any other word is rebuilt by printf into a numbered
 * variable assigned ahead of the command.
 */
#include "common/escape.h"

#include <cstdint>
#include <cstdio>

namespace tonalign::tools {
namespace {

// The length of the valid UTF-8 sequence at p[0..n), or 0 if none starts
// there: no overlong forms, surrogates or values beyond U+10FFFF.
std::size_t SequenceLength(const unsigned char* p, std::size_t n, std::uint32_t& code) {
  const unsigned char c = p[0];
  // The lead byte sets the length: 110xxxxx gives 2, 1110xxxx gives 3 and 11110xxx gives 4. A
  // continuation byte (10xxxxxx) or 0xF8 and above gives 0.
  const std::size_t length = c < 0x80           ? 1
                             : (c >> 5) == 0x6  ? 2
                             : (c >> 4) == 0xE  ? 3
                             : (c >> 3) == 0x1E ? 4
                                                : 0;
  if (length == 0 || length > n) return 0;
  // The mask keeps the lead byte's payload bits: 0x7F >> 2 = 0x1F (five bits) for length 2, 0x0F
  // for 3 and 0x07 for 4.
  code = length == 1 ? c : c & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    if ((p[k] & 0xC0) != 0x80) return 0;
    code = (code << 6) | (p[k] & 0x3F);
  }
  // This is the least code each length may carry. C0 80 decodes to 0, below 0x80, so it is
  // overlong and rejected.
  constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (length > 1 &&
      (code < kLeast[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)))
    return 0;
  return length;
}

void AppendHex(std::string& out, const unsigned char* p, std::size_t n) {
  for (std::size_t k = 0; k < n; ++k) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02X", p[k]);
    out += hex;
  }
}

bool IsControl(std::uint32_t code) {
  return code < 0x20 || code == 0x7F || (code >= 0x80 && code < 0xA0);
}

bool IsPrintableUtf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (std::size_t i = 0; i < bytes.size();) {
    std::uint32_t code = 0;
    const std::size_t length = SequenceLength(p + i, bytes.size() - i, code);
    // One bad or control character is enough: a word holding a tab or a stray byte then takes the
    // printf route.
    if (length == 0 || IsControl(code)) return false;
    i += length;
  }
  return true;
}

// Visits each character of bytes as shown: visit(code, p, length) for a
// valid one, or the \xHH text for bytes that are not.
template <typename Visit>
std::string Transform(std::string_view bytes, bool forXml, Visit&& visit) {
  std::string out;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (std::size_t i = 0; i < bytes.size();) {
    std::uint32_t code = 0;
    std::size_t length = SequenceLength(p + i, bytes.size() - i, code);
    // C1 controls (U+0080 to U+009F) are valid UTF-8 but are still hidden, as their two bytes:
    // U+0085 shows as \xC2\x85.
    const bool hidden =
        length == 0 || IsControl(code) || (forXml && (code == 0xFFFE || code == 0xFFFF));
    if (hidden) {
      // A bad sequence hides only its first byte, and the next byte starts a fresh try: E2 28
      // shows as \xE2 followed by "(".
      length = length == 0 ? 1 : length;
      AppendHex(out, p + i, length);
    } else {
      visit(out, code, bytes.substr(i, length));
    }
    i += length;
  }
  return out;
}

// Words a shell takes as they are: no quoting needed.
bool IsPlainWord(std::string_view word) {
  // An empty word is not plain. It falls through to SingleQuoted and comes out as '', so it still
  // counts as an argument.
  if (word.empty()) return false;
  for (char c : word) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '_' || c == '.' || c == '/' || c == '-' || c == '+' || c == ':' ||
                       c == ',';
    if (!plain) return false;
  }
  return true;
}

std::string SingleQuoted(std::string_view word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      // A quote inside single quotes closes them, adds an escaped quote and reopens: it's becomes
      // 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// A printf format giving word: printable ASCII as is, the rest as \ooo.
std::string PrintfFormat(std::string_view word) {
  std::string out;
  for (unsigned char c : word) {
    // A quote, a backslash and a percent sign also go as octal, since each would end the quoted
    // format or be read by printf.
    if (c >= 0x20 && c < 0x7F && c != '\'' && c != '\\' && c != '%') {
      out += static_cast<char>(c);
    } else {
      char octal[8];
      std::snprintf(octal, sizeof octal, "\\%03o", c);
      out += octal;
    }
  }
  return out;
}

}  // namespace

std::string DisplayText(std::string_view bytes) {
  return Transform(bytes, false,
                   [](std::string& out, std::uint32_t, std::string_view text) { out += text; });
}

std::string MarkupText(std::string_view bytes) {
  return Transform(bytes, true, [](std::string& out, std::uint32_t code, std::string_view text) {
    switch (code) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += text;
    }
  });
}

std::string ShellCommand(const std::vector<std::string>& words) {
  std::string assignments, command;
  int variables = 0;
  for (const std::string& word : words) {
    if (!command.empty()) command += ' ';
    if (IsPlainWord(word)) {
      command += word;
      continue;
    }
    if (IsPrintableUtf8(word)) {
      command += SingleQuoted(word);
      continue;
    }
    // $(...) drops trailing newlines, so the text ends in a _ that the
    // expansion then takes off again.
    const std::string name = "tonalign_word" + std::to_string(++variables);
    // Example: "a\n" gives tonalign_word1=$(printf 'a\012_'); and then "${tonalign_word1%_}",
    // which keeps the newline.
    assignments += name + "=$(printf '" + PrintfFormat(word) + "_'); ";
    command += "\"${" + name + "%_}\"";
  }
  return assignments + command;
}

}  // namespace tonalign::tools
