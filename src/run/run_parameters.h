// A comparison's criteria by value, and their record of run parameters with
// the derived linear values; and tonalign's conversion of its argument
// texts into criteria, for every front end that takes the same arguments.
// Prints nothing; the lines that show the record are in app/messages.h.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include <tonalign/criteria.h>

namespace tonalign {

struct RunParameters {
  std::string RefFile;
  std::string InFile;
  std::int32_t ErrorLimit = 0;
  double Gain = 0.0;       // dB, of InFile relative to RefFile
  double Tolerance = 0.0;  // dB relative to full scale
  std::int32_t SkipSamples = 0;
  std::int32_t VerboseLevel = 0;
  double GainLinear = 1.0;
  double ToleranceLinear = 1.0;
  double Threshold = 0.0;  // largest accepted difference, in sample units
};

// A whole number as C's strtol reads it with base 0 (leading white space, a
// sign, 0x for hexadecimal, a leading 0 for octal, digits up to the first
// that does not belong), saturated to the 32-bit range. Text without digits
// gives 0. Scanned here rather than by strtol, whose accepted prefixes vary
// with the C library's version (newer ones read 0b101 as binary 5; here it
// is 0, the digits ending at the b).
std::int32_t ConvertInteger(const char* text);

// Decimal text with an optional exponent marked e, E, d or D. Magnitudes
// beyond a double give an infinity; those below the smallest normal double
// give +0. Text that does not begin with a number gives 0.
double ConvertFloat(const char* text);

enum class ArgumentKind { Integer, Float };

// How the conversions above read an argument text: whether it starts with
// a number at all ("abc" reads as 0), and what they leave unread, white
// space around it aside ("dB" of "6dB"; "" when the whole text is one).
struct TextReading {
  bool Number = false;
  std::string Unread;
};
TextReading ReadingOf(const char* text, ArgumentKind kind);

// True for the argument counts tonalign takes, its own name included.
bool CheckArgumentCount(int count);

// The criteria among tonalign's argument texts, each converted as tonalign
// converts it: ErrorLimit, Gain, Tolerance, SkipSamples and, where given,
// VerboseLevel (texts holds 4 or 5).
Criteria ConvertCriteria(std::span<const char* const> texts);

// The record of a run over the two named files with these criteria. Values
// below the smallest normal double count as 0, as in a converted text.
RunParameters MakeParameters(std::string refFile, std::string inFile, const Criteria& criteria);

}  // namespace tonalign
