// The bottom floor: a headerless 16-bit signed little-endian PCM file, read
// one sample at a time through a buffer, with the end-of-file and error
// indicators of a C stream: the end-of-file indicator is set only by a read
// that finds fewer than two bytes, and a lone trailing byte is consumed by
// that read. Includes nothing of the project; never prints, never exits.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

namespace tonalign {

// Bytes fetched from the operating system per read request.
inline constexpr std::size_t kStreamBufferBytes = std::size_t{1} << 17;

// Decodes the sample whose low byte is at bytes[0] and high byte at bytes[1].
inline std::int16_t DecodeSample(const unsigned char* bytes) {
  if constexpr (std::endian::native == std::endian::little) {
    // One plain 16-bit load, which the comparison's vector loop relies on.
    std::int16_t sample;
    std::memcpy(&sample, bytes, sizeof sample);
    return sample;
  } else {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8)));
  }
}

// Where a stream's bytes come from when they are not read from a file as
// they stand: a decoder handing out one channel of an audio file as 16-bit
// little-endian samples.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Fills up to size bytes; gives the count, 0 at the end, -1 on an error.
  virtual long Read(unsigned char* into, std::size_t size) = 0;
};

class SampleStream {
 public:
  using Sample = std::int16_t;

  SampleStream();
  ~SampleStream();
  SampleStream(const SampleStream&) = delete;
  SampleStream& operator=(const SampleStream&) = delete;

  // Opens path for reading (closing any file open before); nothing is read
  // yet. Gives false if it cannot.
  bool Open(const char* path);
  // Reads its bytes from source instead of a file.
  void Open(std::unique_ptr<ByteSource> source);

  // Gives the next sample, or false at the end of the file or on a read error.
  bool ReadSample(std::int16_t& sample) {
    if (filled_ - next_ < 2 && !Refill()) return false;
    sample = DecodeSample(buffer_ + next_);
    next_ += 2;
    return true;
  }

  // Discards up to count samples as count calls of ReadSample would, but stops
  // early once a read has failed, since no later read can succeed.
  void SkipSamples(std::int64_t count);

  // The end-of-file indicator: set only by a read that found too few bytes.
  bool AtEnd() const { return atEnd_; }
  // The error indicator: a read failed for a reason other than the end of the file.
  bool Failed() const { return failed_; }

  // The block view for the comparison's fast path: whole samples that
  // ReadSample can hand out without another read request, their bytes, and
  // a way to take them as read.
  std::size_t BufferedSamples() const { return (filled_ - next_) / 2; }
  const unsigned char* BufferedBytes() const { return buffer_ + next_; }
  void ConsumeSamples(std::size_t count) { next_ += 2 * count; }

  void Close();

  // Up to `bytes` bytes from the next unread one on, read into the buffer if
  // need be but not consumed: a front end can look at a file's head (its
  // tone, a header) without opening it twice, which a pipe would not allow.
  // Fewer at the end of the file or on a read error, which the reads that
  // reach that point then report as usual. At most kStreamBufferBytes / 2.
  std::span<const unsigned char> Lookahead(std::size_t bytes);

  // Bytes handed out (or skipped) so far, a lone trailing byte taken by the
  // end-of-file read included.
  std::int64_t BytesConsumed() const {
    return bytesRead_ - static_cast<std::int64_t>(filled_ - next_);
  }

  std::int64_t SamplesConsumed() const { return BytesConsumed() / 2; }

  // Test seam: puts bytes in the buffer as if the file had given them before
  // its first read. A stream over a directory then hands these out and fails
  // with a read error after them, which no ordinary file can be made to do.
  void PreloadForTesting(const unsigned char* bytes, std::size_t size);

 private:
  // Makes at least two bytes available. Gives false, with the indicator set,
  // when the file ends first (taking a lone byte with it) or a read fails.
  bool Refill();
  // Clears the indicators and the buffer, for a newly opened file.
  void StartAfresh();
  // One read request into the buffer's free space; gives the bytes read, 0
  // at the end of the file, or -1 with errno on an error.
  long ReadMore();

  // On the heap, so that a stream can be a local of the run. Aligned to a
  // cache line: the kernel copies into it faster, and the comparison's vector
  // loads then split fewer lines (a plain allocation of this size sits 16
  // bytes past a page boundary, and a passing run was 10 % slower so).
  struct alignas(64) Block {
    unsigned char bytes[kStreamBufferBytes];
  };
  std::unique_ptr<Block> block_;
  std::unique_ptr<ByteSource> source_;  // null: the file descriptor
  unsigned char* buffer_;               // block_->bytes
  int fd_ = -1;
  bool atEnd_ = false;
  bool failed_ = false;
  // A read error met by Lookahead, reported once the bytes before it are used.
  bool pendingError_ = false;
  std::int64_t bytesRead_ = 0;  // from the file since it was opened
  std::size_t next_ = 0;        // offset of the next unread byte in buffer_
  std::size_t filled_ = 0;      // bytes of buffer_ holding file data
};

}  // namespace tonalign
