// The integer conversion against strtol with base 0, clamped to 32 bits.
// strtol's accepted prefixes depend on the C library's version (newer ones
// read 0b as binary), so texts with that prefix must give 0, and strtol is
// the reference only for the others.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "run/run_parameters.h"

namespace {

bool HasBinaryPrefix(const char* p) {
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  if (*p == '+' || *p == '-') ++p;
  return p[0] == '0' && (p[1] == 'b' || p[1] == 'B');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);  // NUL-terminated copy
  long expected = 0;
  if (!HasBinaryPrefix(text.c_str())) {
    expected = std::strtol(text.c_str(), nullptr, 0);
    if (expected > INT32_MAX) expected = INT32_MAX;
    if (expected < INT32_MIN) expected = INT32_MIN;
  }
  if (tonalign::ConvertInteger(text.c_str()) != expected) std::abort();
  return 0;
}
