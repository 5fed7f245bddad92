#include "pcm/sample_stream.h"

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <utility>

namespace tonalign {

SampleStream::SampleStream() : block_(new Block), buffer_(block_->bytes) {}

SampleStream::~SampleStream() {
  Close();
}

void SampleStream::StartAfresh() {
  atEnd_ = false;
  failed_ = false;
  pendingError_ = false;
  bytesRead_ = 0;
  next_ = 0;
  filled_ = 0;
}

void SampleStream::Open(std::unique_ptr<ByteSource> source) {
  Close();
  source_ = std::move(source);
  StartAfresh();
}

bool SampleStream::Open(const char* path) {
  Close();
  // Like fopen(path, "rb"): a directory opens too, and every read of it fails.
  do {
    fd_ = open(path, O_RDONLY | O_CLOEXEC);
  } while (fd_ < 0 && errno == EINTR);
  StartAfresh();
  if (fd_ < 0) return false;
  // Read front to back: a file not yet in the page cache is read ahead in
  // larger steps. Only a hint; a file that cannot take it reads the same.
  posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
  return true;
}

bool SampleStream::Refill() {
  // Both indicators stick: after the end of the file nothing more is handed
  // out, and after a read error the byte position is no longer trustworthy.
  if (atEnd_ || failed_) return false;
  const std::size_t left = filled_ - next_;
  std::memmove(buffer_, buffer_ + next_, left);
  next_ = 0;
  filled_ = left;
  while (filled_ < 2) {
    const long got = pendingError_ ? -1 : ReadMore();
    if (got < 0) {
      failed_ = true;
      return false;
    }
    if (got == 0) {
      atEnd_ = true;
      next_ = filled_;  // the failed read takes a lone trailing byte with it
      return false;
    }
  }
  return true;
}

long SampleStream::ReadMore() {
  for (;;) {
    const ssize_t got = source_ ? source_->Read(buffer_ + filled_, kStreamBufferBytes - filled_)
                                : read(fd_, buffer_ + filled_, kStreamBufferBytes - filled_);
    if (got < 0 && errno == EINTR) continue;
    if (got > 0) {
      filled_ += static_cast<std::size_t>(got);
      bytesRead_ += got;
    }
    return static_cast<long>(got);
  }
}

std::span<const unsigned char> SampleStream::Lookahead(std::size_t bytes) {
  bytes = std::min(bytes, kStreamBufferBytes / 2);
  if (filled_ - next_ < bytes && !atEnd_ && !failed_ && !pendingError_) {
    // Room at the end of the buffer for what is asked.
    std::memmove(buffer_, buffer_ + next_, filled_ - next_);
    filled_ -= next_;
    next_ = 0;
    while (filled_ < bytes) {
      const long got = ReadMore();
      if (got < 0) pendingError_ = true;
      if (got <= 0) break;  // the end: the read that reaches it sets the indicator
    }
  }
  return {buffer_ + next_, std::min(bytes, filled_ - next_)};
}

void SampleStream::SkipSamples(std::int64_t count) {
  while (count > 0) {
    const std::size_t buffered = BufferedSamples();
    if (buffered == 0) {
      std::int16_t discarded;
      if (!ReadSample(discarded)) return;
      --count;
      continue;
    }
    const std::size_t taken =
        static_cast<std::uint64_t>(count) < buffered ? static_cast<std::size_t>(count) : buffered;
    ConsumeSamples(taken);
    count -= static_cast<std::int64_t>(taken);
  }
}

void SampleStream::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  source_.reset();
}

void SampleStream::PreloadForTesting(const unsigned char* bytes, std::size_t size) {
  std::memcpy(buffer_, bytes, size);
  next_ = 0;
  filled_ = size;
  bytesRead_ = static_cast<std::int64_t>(size);
}

}  // namespace tonalign
