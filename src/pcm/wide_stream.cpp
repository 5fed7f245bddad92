/*
 * Buffers one channel of wide samples in a fixed store, kept packed or as doubles as the source
 * gives them, and decodes them only when asked. ReadSample, SkipSamples and Refill use the store
 * from front to back. Lookahead compacts the store and reads ahead without consuming anything, and
 * holds back a read error until the buffered samples have been used.
 */
#include "pcm/wide_stream.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "pcm/wide_conversion.h"

namespace tonalign {

long PackedSource::Read(double* into, std::size_t count) {
  const WideKind kind = Kind();
  // Each sample takes WidthOf(kind) bytes. Only the got samples are decoded, so a result of 0 or
  // -1 is passed back with nothing written to into.
  std::vector<unsigned char> packed(WidthOf(kind) * count);
  const long got = ReadPacked(packed.data(), count);
  if (got > 0) DecodePacked({packed.data(), kind}, static_cast<std::size_t>(got), into);
  return got;
}

// The spare doubles past kSamples give the vector decoders room to load beyond the last sample.
// The trailing () zeroes the whole store.
WideStream::WideStream() : store_(new double[kSamples + kSpareDoubles]()) {}

void WideStream::Open(std::unique_ptr<WideSource> source) {
  source_ = std::move(source);
  kind_ = source_ ? source_->Kind() : WideKind::Double;
  next_ = filled_ = 0;
  atEnd_ = failed_ = pendingError_ = false;
  samplesRead_ = 0;
}

long WideStream::ReadMore() {
  if (!source_) return -1;
  const long got =
      kind_ == WideKind::Double
          ? source_->Read(store_.get() + filled_, kSamples - filled_)
          : source_->ReadPacked(Bytes() + WidthOf(kind_) * filled_, kSamples - filled_);
  if (got > 0) {
    filled_ += static_cast<std::size_t>(got);
    samplesRead_ += got;
  }
  return got;
}

bool WideStream::Refill() {
  if (atEnd_ || failed_) return false;
  // Refill is only called once nothing is left unread, so the store can restart at its front.
  next_ = filled_ = 0;
  // A read error that Lookahead met was deferred until the buffered samples ran out. Only now does
  // it set Failed.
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
  count = std::min(count, kSamples / 2);
  if (filled_ - next_ < count && !atEnd_ && !failed_ && !pendingError_) {
    const std::size_t width = WidthOf(kind_);
    // Moving the unread bytes to the front makes room for the reads below. SamplesConsumed does
    // not change, since filled_ - next_ stays the same.
    std::memmove(Bytes(), Bytes() + width * next_, width * (filled_ - next_));
    filled_ -= next_;
    next_ = 0;
    while (filled_ < count) {
      const long got = ReadMore();
      if (got < 0) pendingError_ = true;
      if (got <= 0) break;
    }
  }
  count = std::min(count, filled_ - next_);
  decoded_.resize(count);
  DecodePacked(Buffered(), count, decoded_.data());
  return decoded_;
}

std::span<const double> WideStream::DecodeBuffered() {
  decoded_.resize(BufferedSamples());
  DecodePacked(Buffered(), decoded_.size(), decoded_.data());
  return decoded_;
}

}  // namespace tonalign
