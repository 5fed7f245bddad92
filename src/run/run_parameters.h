// The command line of tonalign (and of every front end that takes the same
// arguments): the argument count and the conversion of the arguments into
// one record of run parameters with the derived linear values. Prints
// nothing; the lines that show the record are in app/messages.h.
#pragma once

#include <cstdint>

namespace tonalign {

struct RunParameters {
  const char* RefFile = "";
  const char* InFile = "";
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

bool CheckArgumentCount(int count);

// argv as main receives it; the count must have passed CheckArgumentCount.
RunParameters ParseParameters(int count, char* const* arguments);

}  // namespace tonalign
