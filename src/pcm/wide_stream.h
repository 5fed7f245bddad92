// Samples beyond 16 bits (24- and 32-bit integers, floats), read one at a
// time as doubles in units of 16-bit full scale: a 24-bit step is 1/256 of
// a 16-bit one, and a float of 1.0 is 32768. Every such value is exact in a
// double. The stream keeps them as its source gives them (packed, or as
// doubles), so that the block paths read them as the file holds them. The
// indicators behave as the raw stream's: the end-of-file indicator is set
// only by a read that finds no sample.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "pcm/packed_samples.h"

namespace tonalign {

// Where a wide stream's samples come from: a decoder of one channel.
class WideSource {
 public:
  virtual ~WideSource() = default;
  // How the source hands out its samples: as doubles (Read), or packed
  // (ReadPacked).
  virtual WideKind Kind() const { return WideKind::Double; }
  // Fills up to count samples; gives the count, 0 at the end, -1 on an error.
  virtual long Read(double* into, std::size_t count) = 0;
  // The same packed as Kind() says, for a source of another kind.
  virtual long ReadPacked(unsigned char* /*into*/, std::size_t /*count*/) { return -1; }
};

// A source that packs its samples: Read decodes them, for a caller that
// reads it directly.
class PackedSource : public WideSource {
 public:
  long Read(double* into, std::size_t count) final;
};

class WideStream {
 public:
  using Sample = double;

  WideStream();
  WideStream(const WideStream&) = delete;
  WideStream& operator=(const WideStream&) = delete;

  void Open(std::unique_ptr<WideSource> source);

  bool ReadSample(double& sample) {
    if (next_ == filled_ && !Refill()) return false;
    sample = DecodeWide(kind_, Bytes(), next_++);
    return true;
  }
  void SkipSamples(std::int64_t count);
  bool AtEnd() const { return atEnd_; }
  bool Failed() const { return failed_; }
  // Up to count samples from the next unread one on, not consumed; valid
  // until the next call that reads or decodes.
  std::span<const double> Lookahead(std::size_t count);
  std::int64_t SamplesConsumed() const {
    return samplesRead_ - static_cast<std::int64_t>(filled_ - next_);
  }
  void Close() { source_.reset(); }

  // The block view for the comparison's run of matching pairs, as the raw
  // stream's: samples held without another read, and a way to take them.
  std::size_t BufferedSamples() const { return filled_ - next_; }
  PackedRun Buffered() const { return PackedRun{Bytes(), kind_}.From(next_); }
  // The samples held, decoded, not consumed; valid as Lookahead's.
  std::span<const double> DecodeBuffered();
  void ConsumeSamples(std::size_t count) { next_ += count; }

 private:
  bool Refill();
  long ReadMore();
  const unsigned char* Bytes() const {
    return reinterpret_cast<const unsigned char*>(store_.get());
  }
  unsigned char* Bytes() { return reinterpret_cast<unsigned char*>(store_.get()); }

  // Samples a read asks for, of any kind. The vector paths may load a few
  // bytes past the last sample: the store has room for them.
  static constexpr std::size_t kSamples = std::size_t{1} << 15;
  static constexpr std::size_t kSpareDoubles = 8;
  std::unique_ptr<WideSource> source_;
  std::unique_ptr<double[]> store_;
  WideKind kind_ = WideKind::Double;
  std::size_t next_ = 0, filled_ = 0;
  bool atEnd_ = false, failed_ = false, pendingError_ = false;
  std::int64_t samplesRead_ = 0;
  std::vector<double> decoded_;  // Lookahead's and DecodeBuffered's
};

}  // namespace tonalign
