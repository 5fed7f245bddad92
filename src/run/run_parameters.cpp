#include "run/run_parameters.h"

#include <utility>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <string>

#include "compare/pair_arithmetic.h"

namespace tonalign {
namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// The white space that strtol and strtod skip in the C locale.
bool IsSpace(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

const char* SkipDigits(const char* p) {
  while (IsDigit(*p)) ++p;
  return p;
}

// The value of c as a digit of any base up to 36; 36 for anything else.
int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 36;
}

}  // namespace

namespace {

// Where ConvertInteger's digits end in text, and their value.
std::int32_t ScanInteger(const char* text, const char** end) {
  const char* p = text;
  while (IsSpace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  int base = 10;
  if (p[0] == '0') {
    // "0x" without a hexadecimal digit after it is the number 0 followed by text.
    const bool hexadecimal = (p[1] == 'x' || p[1] == 'X') && DigitValue(p[2]) < 16;
    base = hexadecimal ? 16 : 8;
    if (hexadecimal) p += 2;
  }
  // The magnitude stops growing just past the 32-bit range, so it cannot
  // overflow however many digits follow.
  constexpr std::uint64_t kSaturated = std::uint64_t{1} << 32;
  std::uint64_t magnitude = 0;
  const char* digitsStart = p;
  for (int digit = DigitValue(*p); digit < base; digit = DigitValue(*++p)) {
    magnitude = std::min(magnitude * static_cast<unsigned>(base) + static_cast<unsigned>(digit),
                         kSaturated);
  }
  // Text without digits is read as nothing at all.
  *end = p == digitsStart ? text : p;
  if (negative) {
    return magnitude >= std::uint64_t{1} << 31 ? INT32_MIN : -static_cast<std::int32_t>(magnitude);
  }
  return magnitude > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(magnitude);
}

// Where ConvertFloat's number ends in text, and its value.
double ScanFloat(const char* text, const char** numberEnd) {
  *numberEnd = text;
  const char* p = text;
  while (IsSpace(*p)) ++p;
  const char* start = p;
  if (*p == '+' || *p == '-') ++p;
  const char* integerEnd = SkipDigits(p);
  bool hasDigits = integerEnd != p;
  const char* end = integerEnd;
  if (*end == '.') {
    const char* fractionEnd = SkipDigits(end + 1);
    hasDigits = hasDigits || fractionEnd != end + 1;
    end = fractionEnd;
  }
  if (!hasDigits) return 0.0;
  std::string number(start, end);
  if (*end == 'e' || *end == 'E' || *end == 'd' || *end == 'D') {
    const char* exponent = end + 1;
    if (*exponent == '+' || *exponent == '-') ++exponent;
    const char* exponentEnd = SkipDigits(exponent);
    // A marker without digits is not part of the number.
    if (exponentEnd != exponent) {
      number += 'e';
      number.append(end + 1, exponentEnd);
      end = exponentEnd;
    }
  }
  *numberEnd = end;
  // The text is now plain decimal, which strtod rounds correctly; its
  // overflow gives an infinity of the right sign.
  double value = std::strtod(number.c_str(), nullptr);
  if (std::fabs(value) < DBL_MIN) return 0.0;
  return value;
}

}  // namespace

std::int32_t ConvertInteger(const char* text) {
  const char* end = nullptr;
  return ScanInteger(text, &end);
}

double ConvertFloat(const char* text) {
  const char* end = nullptr;
  return ScanFloat(text, &end);
}

TextReading ReadingOf(const char* text, ArgumentKind kind) {
  const char* end = nullptr;
  if (kind == ArgumentKind::Integer) {
    ScanInteger(text, &end);
  } else {
    ScanFloat(text, &end);
  }
  TextReading reading{end != text, end};
  std::string& rest = reading.Unread;
  while (!rest.empty() && IsSpace(rest.back())) rest.pop_back();
  std::size_t lead = 0;
  while (lead < rest.size() && IsSpace(rest[lead])) ++lead;
  rest.erase(0, lead);
  return reading;
}

bool CheckArgumentCount(int count) {
  return count == 7 || count == 8;
}

Criteria ConvertCriteria(std::span<const char* const> texts) {
  Criteria c;
  c.ErrorLimit = ConvertInteger(texts[0]);
  c.GainDb = ConvertFloat(texts[1]);
  c.ToleranceDb = ConvertFloat(texts[2]);
  c.SkipSamples = ConvertInteger(texts[3]);
  if (texts.size() > 4) c.VerboseLevel = ConvertInteger(texts[4]);
  return c;
}

RunParameters MakeParameters(std::string refFile, std::string inFile, const Criteria& criteria) {
  auto normal = [](double value) { return std::fabs(value) < DBL_MIN ? 0.0 : value; };
  RunParameters p;
  p.RefFile = std::move(refFile);
  p.InFile = std::move(inFile);
  p.ErrorLimit = criteria.ErrorLimit;
  p.Gain = normal(criteria.GainDb);
  p.Tolerance = normal(criteria.ToleranceDb);
  p.SkipSamples = criteria.SkipSamples;
  p.VerboseLevel = criteria.VerboseLevel;
  p.GainLinear = LinearFromDb(p.Gain);
  p.ToleranceLinear = LinearFromDb(p.Tolerance);
  p.Threshold = ThresholdFor(p.ToleranceLinear, p.GainLinear);
  return p;
}

}  // namespace tonalign
