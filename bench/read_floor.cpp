// The read floor: reads two files side by side through read(2) in blocks of
// tonalign's size, the least any comparison of them must do. Bare, it
// touches nothing it reads; with --touch it also sums every 16-bit sample;
// with --largest GAIN_DB SKIP it also finds each block's largest difference
// as the report does (the second file SKIP samples on, to pair the tone's
// samples as the report's alignment does): the least a report must add.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "analysis/block_sums.h"
#include "compare/pair_arithmetic.h"
#include "pcm/sample_stream.h"

namespace {

constexpr std::size_t kBlockBytes = tonalign::kStreamBufferBytes;

// Reads the next block of fd; gives the number of bytes, 0 at the end.
std::size_t ReadBlock(int fd, unsigned char* block) {
  std::size_t filled = 0;
  while (filled < kBlockBytes) {
    ssize_t got = read(fd, block + filled, kBlockBytes - filled);
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
  }
  return filled;
}

std::int64_t SumSamples(const unsigned char* block, std::size_t bytes) {
  std::int64_t sum = 0;
  for (std::size_t i = 0; i + 1 < bytes; i += 2) {
    std::int16_t sample;
    std::memcpy(&sample, block + i, sizeof sample);
    sum += sample;
  }
  return sum;
}

struct alignas(64) Block {
  unsigned char bytes[kBlockBytes];
};

}  // namespace

int main(int argc, char** argv) {
  const bool touch = argc == 4 && std::strcmp(argv[1], "--touch") == 0;
  const bool largest = argc == 6 && std::strcmp(argv[1], "--largest") == 0;
  if (argc != 3 && !touch && !largest) {
    std::fprintf(stderr, "usage: read_floor [--touch | --largest GAIN_DB SKIP] FILE1 FILE2\n");
    return 2;
  }
  int first = open(argv[argc - 2], O_RDONLY);
  int second = open(argv[argc - 1], O_RDONLY);
  if (first < 0 || second < 0) {
    std::perror("read_floor");
    return 2;
  }
  const double gain = largest ? tonalign::LinearFromDb(std::atof(argv[2])) : 1.0;
  if (largest) lseek(second, 2 * std::atoll(argv[3]), SEEK_SET);
  // Aligned as tonalign's stream buffers are, so both see the same copy speed.
  auto a = std::make_unique<Block>(), b = std::make_unique<Block>();
  std::int64_t sum = 0;
  double most = 0.0;
  for (;;) {
    std::size_t gotA = ReadBlock(first, a->bytes);
    std::size_t gotB = ReadBlock(second, b->bytes);
    if (gotA == 0 && gotB == 0) break;
    if (touch) sum += SumSamples(a->bytes, gotA) - SumSamples(b->bytes, gotB);
    if (largest) {
      const std::size_t pairs = std::min(gotA, gotB) / 2;
      most = std::max(most, tonalign::LargestDifferenceAbove(a->bytes, b->bytes, pairs, gain, 0.0));
    }
  }
  // Printed so that the work cannot be optimised away.
  std::printf("%lld %g\n", static_cast<long long>(sum), most);
  return 0;
}
