#include "pcm/sample_stream.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

namespace tonalign {

SampleStream::SampleStream() : block_(new Block), buffer_(block_->bytes) {}

SampleStream::~SampleStream() {
  Close();
}

bool SampleStream::Open(const char* path) {
  Close();
  // Like fopen(path, "rb"): a directory opens too, and every read of it fails.
  do {
    fd_ = open(path, O_RDONLY | O_CLOEXEC);
  } while (fd_ < 0 && errno == EINTR);
  atEnd_ = false;
  failed_ = false;
  next_ = 0;
  filled_ = 0;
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
    const ssize_t got = read(fd_, buffer_ + filled_, kStreamBufferBytes - filled_);
    if (got < 0) {
      if (errno == EINTR) continue;
      failed_ = true;
      return false;
    }
    if (got == 0) {
      atEnd_ = true;
      next_ = filled_;  // the failed read takes a lone trailing byte with it
      return false;
    }
    filled_ += static_cast<std::size_t>(got);
  }
  return true;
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
}

void SampleStream::PreloadForTesting(const unsigned char* bytes, std::size_t size) {
  std::memcpy(buffer_, bytes, size);
  next_ = 0;
  filled_ = size;
}

}  // namespace tonalign
