// Samples beyond 16 bits (24- and 32-bit integers, floats), read one at a
// time as doubles in units of 16-bit full scale: a 24-bit step is 1/256 of
// a 16-bit one, and a float of 1.0 is 32768. Every such value is exact in a
// double. The indicators behave as the raw stream's: the end-of-file
// indicator is set only by a read that finds no sample.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace tonalign {

// Where a wide stream's samples come from: a decoder of one channel.
class WideSource {
 public:
  virtual ~WideSource() = default;
  // Fills up to count samples; gives the count, 0 at the end, -1 on an error.
  virtual long Read(double* into, std::size_t count) = 0;
};

class WideStream {
 public:
  using Sample = double;

  WideStream() = default;
  WideStream(const WideStream&) = delete;
  WideStream& operator=(const WideStream&) = delete;

  void Open(std::unique_ptr<WideSource> source);

  bool ReadSample(double& sample) {
    if (next_ == filled_ && !Refill()) return false;
    sample = buffer_[next_++];
    return true;
  }
  void SkipSamples(std::int64_t count);
  bool AtEnd() const { return atEnd_; }
  bool Failed() const { return failed_; }
  // Up to count samples from the next unread one on, not consumed.
  std::span<const double> Lookahead(std::size_t count);
  std::int64_t SamplesConsumed() const {
    return samplesRead_ - static_cast<std::int64_t>(filled_ - next_);
  }
  void Close() { source_.reset(); }

  // The block view for the comparison's run of matching pairs, as the raw
  // stream's: samples held without another read, and a way to take them.
  std::size_t BufferedSamples() const { return filled_ - next_; }
  const double* BufferedData() const { return buffer_.data() + next_; }
  void ConsumeSamples(std::size_t count) { next_ += count; }

 private:
  bool Refill();
  long ReadMore();

  static constexpr std::size_t kBufferSamples = std::size_t{1} << 15;
  std::unique_ptr<WideSource> source_;
  std::vector<double> buffer_ = std::vector<double>(kBufferSamples);
  std::size_t next_ = 0, filled_ = 0;
  bool atEnd_ = false, failed_ = false, pendingError_ = false;
  std::int64_t samplesRead_ = 0;
};

}  // namespace tonalign
