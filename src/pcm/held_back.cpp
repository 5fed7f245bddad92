/*
 * Drops a stream's last count samples by passing each sample through a ring of count slots: a
 * sample is handed out only after count newer ones have arrived, so those still in the ring when
 * the stream ends never are. The two sources share this ring and differ in what they hand out:
 * byte pairs or doubles.
 */
#include "pcm/held_back.h"

#include <vector>

namespace tonalign {
namespace {

// The last count values pushed, handing out each value as it leaves.
template <typename T>
class Ring {
 public:
  explicit Ring(std::int64_t count) : values_(static_cast<std::size_t>(count)) {}
  // Takes value; gives true with the value that leaves once the ring is full.
  bool Push(T value, T& leaving) {
    // A count of zero holds nothing back: each value leaves as it arrives.
    if (values_.empty()) {
      leaving = value;
      return true;
    }
    // Still filling: next_ stays 0, so slots fill in order and nothing leaves.
    if (held_ < values_.size()) {
      values_[(next_ + held_++) % values_.size()] = value;
      return false;
    }
    // Full: the oldest value, at next_, leaves and its slot takes the new one; with count 2,
    // pushing a and b gives nothing, and c gives a.
    leaving = values_[next_];
    values_[next_] = value;
    next_ = (next_ + 1) % values_.size();
    return true;
  }

 private:
  std::vector<T> values_;
  std::size_t next_ = 0, held_ = 0;
};

class HeldBackBytes final : public ByteSource {
 public:
  HeldBackBytes(std::unique_ptr<SampleStream> stream, std::int64_t count)
      : stream_(std::move(stream)), ring_(count) {}
  long Read(unsigned char* into, std::size_t size) override {
    std::size_t n = 0;
    std::int16_t sample, leaving;
    // Stops before a half pair, so each sample written fits whole.
    while (n + 2 <= size && stream_->ReadSample(sample)) {
      if (!ring_.Push(sample, leaving)) continue;
      const auto bits = static_cast<std::uint16_t>(leaving);
      into[n++] = static_cast<unsigned char>(bits & 0xFF);
      into[n++] = static_cast<unsigned char>(bits >> 8);
    }
    // An error is given only when nothing was written; bytes already written are returned first.
    return n == 0 && stream_->Failed() ? -1 : static_cast<long>(n);
  }

 private:
  std::unique_ptr<SampleStream> stream_;
  Ring<std::int16_t> ring_;
};

class HeldBackWide final : public WideSource {
 public:
  HeldBackWide(std::unique_ptr<WideStream> stream, std::int64_t count)
      : stream_(std::move(stream)), ring_(count) {}
  long Read(double* into, std::size_t count) override {
    std::size_t n = 0;
    double sample, leaving;
    while (n < count && stream_->ReadSample(sample)) {
      if (ring_.Push(sample, leaving)) into[n++] = leaving;
    }
    return n == 0 && stream_->Failed() ? -1 : static_cast<long>(n);
  }

 private:
  std::unique_ptr<WideStream> stream_;
  Ring<double> ring_;
};

}  // namespace

std::unique_ptr<ByteSource> HoldingBack(std::unique_ptr<SampleStream> stream, std::int64_t count) {
  return std::make_unique<HeldBackBytes>(std::move(stream), count);
}

std::unique_ptr<WideSource> HoldingBack(std::unique_ptr<WideStream> stream, std::int64_t count) {
  return std::make_unique<HeldBackWide>(std::move(stream), count);
}

}  // namespace tonalign
