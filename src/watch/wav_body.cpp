#include "watch/wav_body.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace tonalign::watch {
namespace {

// The chunks a WAV file carries after its samples: tags, cue points and
// their labels, markers, broadcast and loudness metadata, padding. Only
// these are skipped: four given bytes are far likelier samples otherwise.
constexpr const char* kTrailingChunks[] = {
    "LIST", "id3 ", "ID3 ", "cue ", "smpl", "bext", "iXML", "JUNK", "junk", "PAD ",
    "FLLR", "fact", "inst", "acid", "_PMX", "axml", "umid", "plst", "labl", "note",
    "ltxt", "PEAK", "cart", "levl", "DISP", "afsp", "minf", "elm1", "regn", "ovwf",
    "SyLp", "r64m", "LGWV", "adtl", "chna", "dbmd", "ResU", "slnt"};

bool IsTrailingChunk(const unsigned char* id) {
  return std::any_of(std::begin(kTrailingChunks), std::end(kTrailingChunks),
                     [id](const char* name) { return std::memcmp(id, name, 4) == 0; });
}

constexpr std::size_t kId3v1Bytes = 128;

// The length of an ID3v2 tag that starts at p (10 bytes there), header and
// footer included; 0 when none does.
std::uint32_t Id3Length(const unsigned char* p) {
  if (std::memcmp(p, "ID3", 3) != 0 || p[3] < 2 || p[3] > 4 || p[4] == 0xFF) return 0;
  std::uint32_t size = 0;
  for (int i = 6; i < 10; ++i) {
    if (p[i] & 0x80) return 0;  // its size is written seven bits a byte
    size = size << 7 | p[i];
  }
  constexpr unsigned char kFooter = 0x10;
  return 10 + size + ((p[5] & kFooter) != 0 ? 10 : 0);
}

}  // namespace

WavBody::WavBody(const WavFormat& format) : format_(format) {
  StartData(format.DataBytes);
}

void WavBody::StartData(std::optional<std::uint64_t> size) {
  state_ = State::Samples;
  left_ = size;
  partFrame_ = 0;
  pad_ = false;
  if (!size) return;
  const auto frame = static_cast<std::uint64_t>(format_.Channels) *
                     static_cast<std::uint64_t>(BytesPerSample(format_.Format));
  partFrame_ = *size % frame;
  left_ = *size - partFrame_;
  pad_ = (*size & 1) != 0;
  // Nothing but a part frame: straight to what follows it.
  if (*left_ == 0) EndSamples();
}

void WavBody::EndSamples() {
  partFrames_ += partFrame_;
  skip_ = partFrame_;
  state_ = skip_ > 0 ? State::Skip : State::Between;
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
        if (left_ && (*left_ -= count) == 0) EndSamples();
        break;
      }
      case State::Skip: {
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(n - at, skip_));
        at += count;
        if ((skip_ -= count) == 0) state_ = State::Between;
        break;
      }
      case State::Between: {
        const std::optional<std::size_t> took = TellBetween(bytes + at, n - at);
        if (!took) {
          // Too few bytes to tell: kept for the next call.
          carried_.assign(bytes + at, bytes + n);
          at = n;
        } else {
          at += *took;
        }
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

std::optional<std::size_t> WavBody::TellBetween(const unsigned char* p, std::size_t n) {
  // The next chunk after its pad byte, or where the pad byte would be: a
  // writer that leaves it out is common.
  const std::size_t pad = pad_ ? 1 : 0;
  for (const std::size_t at : {pad, std::size_t{0}}) {
    if (n < at + 10) return std::nullopt;
    if (StartsWav(p + at)) {
      state_ = State::Header;
      header_.clear();
      pad_ = false;
      return at;
    }
    if (IsTrailingChunk(p + at) && Le32(p + at + 4) <= kLargestTrailingChunk) {
      skip_ = Le32(p + at + 4);
      pad_ = (skip_ & 1) != 0;
      state_ = skip_ > 0 ? State::Skip : State::Between;
      return at + 8;
    }
    // An ID3v1 tag, 128 bytes, is known by what follows: another file.
    if (std::memcmp(p + at, "TAG", 3) == 0 && n >= at + kId3v1Bytes + 4 &&
        StartsWav(p + at + kId3v1Bytes)) {
      skip_ = kId3v1Bytes;
      pad_ = false;
      state_ = State::Skip;
      return at;
    }
    if (const std::uint32_t length = Id3Length(p + at);
        length > 0 && length <= kLargestTrailingChunk) {
      skip_ = length;
      pad_ = false;
      state_ = State::Skip;
      return at;
    }
  }
  if (n < kTrailingJunk) return std::nullopt;
  // The stream went on: the stated size was stale, and these bytes, from
  // where the samples were to end, are samples.
  state_ = State::Samples;
  left_.reset();
  return 0;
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
    header_.clear();
    StartData(h.Format.DataBytes);
    return n - beyond;
  }
  return n;
}

}  // namespace tonalign::watch
