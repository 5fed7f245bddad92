// Times the two-decimal formatting of the comparison's printed values with
// FormatFixed2 against std::to_chars(fixed, 2), side by side in one run, and
// prints the ratio: the reason FormatFixed2 exists.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "output/output.h"

namespace {

template <typename Format>
double MillisecondsFor(const std::vector<double>& values, Format format, std::size_t& bytes) {
  char text[tonalign::kMaxFixed2Chars];
  const auto start = std::chrono::steady_clock::now();
  for (double v : values) bytes += static_cast<std::size_t>(format(text, v) - text);
  const auto end = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::milli>(end - start).count();
}

}  // namespace

int main() {
  // Scaled samples and their differences, as the error lines print them.
  std::mt19937_64 random(1);
  std::uniform_int_distribution<int> sample(-32768, 32767);
  std::vector<double> values(2000000);
  for (double& v : values) v = sample(random) * 0.5011872336272722 - sample(random);
  std::vector<double> own, library;
  std::size_t bytes = 0;
  for (int round = 0; round < 5; ++round) {
    own.push_back(MillisecondsFor(values, tonalign::FormatFixed2, bytes));
    library.push_back(MillisecondsFor(
        values,
        [](char* first, double v) {
          return std::to_chars(first, first + tonalign::kMaxFixed2Chars, v,
                               std::chars_format::fixed, 2)
              .ptr;
        },
        bytes));
  }
  std::vector<double> ratios;
  for (std::size_t i = 0; i < own.size(); ++i) ratios.push_back(own[i] / library[i]);
  std::sort(ratios.begin(), ratios.end());
  std::printf("  FormatFixed2 / to_chars(fixed, 2) = %.2f  (%zu values a round, %zu bytes)\n",
              ratios[ratios.size() / 2], values.size(), bytes);
  return 0;
}
