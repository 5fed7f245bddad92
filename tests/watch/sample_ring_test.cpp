// The ring between JACK's process callback and the watch: every sample
// comes out once and in order, across the wrap and across threads, and
// what does not fit is refused, never overwritten.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "watch/sample_ring.h"

namespace tonalign::watch {
namespace {

TEST(SampleRing, RefusesWhatDoesNotFitAndKeepsOrderAcrossTheWrap) {
  SampleRing ring(8);
  const float a[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(ring.Push(a, 6), 6u);
  float out[8];
  ASSERT_EQ(ring.Pop(out, 4), 4u);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[3], 4);
  const float b[7] = {7, 8, 9, 10, 11, 12, 13};
  EXPECT_EQ(ring.Push(b, 7), 6u);  // 2 held, room for 6
  ASSERT_EQ(ring.Pop(out, 8), 8u);
  const float want[8] = {5, 6, 7, 8, 9, 10, 11, 12};
  for (int k = 0; k < 8; ++k) EXPECT_EQ(out[k], want[k]) << k;
  EXPECT_EQ(ring.Pop(out, 8), 0u);
}

TEST(SampleRing, ASecondThreadGetsEverySampleOnceInOrder) {
  SampleRing ring(256);
  constexpr std::int64_t kSamples = 1 << 20;
  std::thread producer([&ring] {
    float block[64];
    std::int64_t next = 0;
    while (next < kSamples) {
      for (int k = 0; k < 64; ++k) block[k] = static_cast<float>((next + k) % 65536);
      std::size_t sent = 0;
      // A full ring refuses; this producer, unlike JACK's, tries again.
      while (sent < 64) sent += ring.Push(block + sent, 64 - sent);
      next += 64;
    }
  });
  std::vector<float> got;
  got.reserve(kSamples);
  float buffer[100];
  while (static_cast<std::int64_t>(got.size()) < kSamples) {
    const std::size_t n = ring.Pop(buffer, 100);
    got.insert(got.end(), buffer, buffer + n);
  }
  producer.join();
  for (std::int64_t k = 0; k < kSamples; ++k) {
    ASSERT_EQ(got[static_cast<std::size_t>(k)], static_cast<float>(k % 65536)) << k;
  }
}

}  // namespace
}  // namespace tonalign::watch
