#include "pcm/wide_stream.h"

#include <algorithm>
#include <utility>

namespace tonalign {

void WideStream::Open(std::unique_ptr<WideSource> source) {
  source_ = std::move(source);
  next_ = filled_ = 0;
  atEnd_ = failed_ = pendingError_ = false;
  samplesRead_ = 0;
}

long WideStream::ReadMore() {
  if (!source_) return -1;
  const long got = source_->Read(buffer_.data() + filled_, kBufferSamples - filled_);
  if (got > 0) {
    filled_ += static_cast<std::size_t>(got);
    samplesRead_ += got;
  }
  return got;
}

bool WideStream::Refill() {
  if (atEnd_ || failed_) return false;
  next_ = filled_ = 0;
  const long got = pendingError_ ? -1 : ReadMore();
  if (got < 0) failed_ = true;
  if (got == 0) atEnd_ = true;
  return got > 0;
}

void WideStream::SkipSamples(std::int64_t count) {
  while (count > 0) {
    if (next_ == filled_ && !Refill()) return;
    const auto taken = static_cast<std::size_t>(
        std::min<std::int64_t>(count, static_cast<std::int64_t>(filled_ - next_)));
    next_ += taken;
    count -= static_cast<std::int64_t>(taken);
  }
}

std::span<const double> WideStream::Lookahead(std::size_t count) {
  count = std::min(count, kBufferSamples / 2);
  if (filled_ - next_ < count && !atEnd_ && !failed_ && !pendingError_) {
    std::move(buffer_.begin() + static_cast<std::ptrdiff_t>(next_),
              buffer_.begin() + static_cast<std::ptrdiff_t>(filled_), buffer_.begin());
    filled_ -= next_;
    next_ = 0;
    while (filled_ < count) {
      const long got = ReadMore();
      if (got < 0) pendingError_ = true;
      if (got <= 0) break;
    }
  }
  return {buffer_.data() + next_, std::min(count, filled_ - next_)};
}

}  // namespace tonalign
