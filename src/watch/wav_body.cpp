#include "watch/wav_body.h"

#include <algorithm>
#include <cstring>

namespace tonalign::watch {
namespace {

// The bytes real chunk names are made of (LIST, id3 , cue , bext, iXML,
// _PMX): samples rarely look like four of them, so a stale size is told
// from a chunk that follows.
bool IsChunkName(const unsigned char* id) {
  return std::all_of(id, id + 4, [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' ||
           c == '_';
  });
}

std::uint32_t Le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

WavBody::WavBody(const WavFormat& format) : format_(format), left_(format.DataBytes) {
  if (left_) pad_ = (*left_ & 1) != 0;
}

std::size_t WavBody::Keep(unsigned char* bytes, std::size_t n) {
  carried_.clear();  // the caller put them back at the front
  std::size_t kept = 0, at = 0;
  while (at < n && state_ != State::Stop) {
    switch (state_) {
      case State::Samples: {
        std::size_t count = n - at;
        if (left_ && *left_ < count) count = static_cast<std::size_t>(*left_);
        if (kept != at) std::memmove(bytes + kept, bytes + at, count);
        kept += count;
        at += count;
        if (left_ && (*left_ -= count) == 0) state_ = State::Between;
        break;
      }
      case State::Skip: {
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(n - at, skip_));
        at += count;
        if ((skip_ -= count) == 0) state_ = State::Between;
        break;
      }
      case State::Between: {
        const std::size_t took = TellBetween(bytes + at, n - at);
        if (state_ == State::Between) {
          carried_.assign(bytes + at, bytes + n);
          at = n;
        }
        at += took;
        break;
      }
      case State::Header:
        at += TakeHeader(bytes + at, n - at);
        break;
      case State::Stop:
        break;
    }
  }
  return kept;
}

std::size_t WavBody::TellBetween(const unsigned char* p, std::size_t n) {
  const std::size_t pad = pad_ ? 1 : 0;
  if (n < pad + 8) return 0;
  const unsigned char* id = p + pad;
  if (StartsWav(id)) {
    state_ = State::Header;
    header_.clear();
    pad_ = false;
    return pad;
  }
  if (!IsChunkName(id)) {
    // The size was stale: these bytes, the pad byte too, are samples.
    state_ = State::Samples;
    left_.reset();
    return 0;
  }
  const std::uint32_t size = Le32(id + 4);
  pad_ = (size & 1) != 0;
  skip_ = size;
  state_ = skip_ > 0 ? State::Skip : State::Between;
  return pad + 8;
}

std::size_t WavBody::TakeHeader(const unsigned char* p, std::size_t n) {
  header_.insert(header_.end(), p, p + n);
  const WavHeader h = ParseWavHeader(header_, false);
  if (h.Status == HeaderStatus::NeedMore) return n;
  state_ = State::Stop;
  if (h.Status == HeaderStatus::NotWav) {
    error_ = "a RIFF file that is not WAV follows the samples";
  } else if (h.Status == HeaderStatus::Bad) {
    error_ = "a bad WAV header follows the samples: " + h.Error;
  } else if (h.Format.Channels != format_.Channels || h.Format.Rate != format_.Rate ||
             h.Format.Format != format_.Format) {
    error_ = "a WAV file of another layout (" + std::to_string(h.Format.Channels) + " channels, " +
             std::to_string(h.Format.Rate) + " Hz, " + SampleFormatName(h.Format.Format) +
             ") follows the samples";
  } else {
    // Its data start inside these bytes: earlier calls had not reached them.
    const std::size_t beyond = header_.size() - h.Format.DataOffset;
    left_ = h.Format.DataBytes;
    pad_ = left_ && (*left_ & 1) != 0;
    state_ = State::Samples;
    header_.clear();
    return n - beyond;
  }
  return n;
}

}  // namespace tonalign::watch
