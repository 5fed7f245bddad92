// A single-producer, single-consumer ring of samples: JACK's process
// callback pushes, the watch pops. Neither side waits or locks; what does
// not fit is left out, for the producer to count.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tonalign::watch {

class SampleRing {
 public:
  // capacity: a power of two.
  explicit SampleRing(std::size_t capacity) : buffer_(capacity), mask_(capacity - 1) {}

  // As many of x as fit; the count pushed.
  std::size_t Push(const float* x, std::size_t count) {
    const std::uint64_t head = head_.load(std::memory_order_relaxed);
    const std::uint64_t tail = tail_.load(std::memory_order_acquire);
    const auto n =
        static_cast<std::size_t>(std::min<std::uint64_t>(count, buffer_.size() - (head - tail)));
    for (std::size_t k = 0; k < n; ++k) buffer_[(head + k) & mask_] = x[k];
    head_.store(head + n, std::memory_order_release);
    return n;
  }

  // Up to most samples; the count popped.
  std::size_t Pop(float* into, std::size_t most) {
    const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
    const std::uint64_t head = head_.load(std::memory_order_acquire);
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(most, head - tail));
    for (std::size_t k = 0; k < n; ++k) into[k] = buffer_[(tail + k) & mask_];
    tail_.store(tail + n, std::memory_order_release);
    return n;
  }

 private:
  std::vector<float> buffer_;
  std::size_t mask_;
  // Samples ever pushed and popped: their difference is the fill.
  std::atomic<std::uint64_t> head_{0}, tail_{0};
};

}  // namespace tonalign::watch
