// The read floor: reads two files side by side through read(2) in blocks of
// tonalign's size, the least any comparison of them must do. Bare, it
// touches nothing it reads; with --touch it also sums every 16-bit sample.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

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
  if (argc != 3 && !touch) {
    std::fprintf(stderr, "usage: read_floor [--touch] FILE1 FILE2\n");
    return 2;
  }
  int first = open(argv[argc - 2], O_RDONLY);
  int second = open(argv[argc - 1], O_RDONLY);
  if (first < 0 || second < 0) {
    std::perror("read_floor");
    return 2;
  }
  // Aligned as tonalign's stream buffers are, so both see the same copy speed.
  auto a = std::make_unique<Block>(), b = std::make_unique<Block>();
  std::int64_t sum = 0;
  for (;;) {
    std::size_t gotA = ReadBlock(first, a->bytes);
    std::size_t gotB = ReadBlock(second, b->bytes);
    if (gotA == 0 && gotB == 0) break;
    if (touch) sum += SumSamples(a->bytes, gotA) - SumSamples(b->bytes, gotB);
  }
  // Printed so that the sums cannot be optimised away.
  std::printf("%lld\n", static_cast<long long>(sum));
  return 0;
}
