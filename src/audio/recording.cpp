#include "audio/recording.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#if TONALIGN_HAVE_SNDFILE
#include <sndfile.h>
#endif

#include "audio/audio_writer.h"
#include "pcm/wide_conversion.h"

namespace tonalign {
namespace {

// Enough for a few MPEG audio frames: the longest, layer II at 160 kbit/s
// and 8 kHz, is 2881 bytes; at 320 kbit/s and 44.1 kHz they are 1045.
constexpr std::size_t kSniffBytes = 16384;

// The first bytes of the containers the decoder reads; anything else is a
// headerless file, as tonalign reads it.
// The length of the MPEG audio frame whose 4-byte header is at h, or 0
// when those bytes are no valid header.
std::size_t MpegFrameLength(const unsigned char* h) {
  if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return 0;
  const int version = (h[1] >> 3) & 3;      // 0: 2.5, 1: reserved, 2: 2, 3: 1
  const int layer = 3 - ((h[1] >> 1) & 3);  // 0: I, 1: II, 2: III, 3: reserved
  const int bitrate = h[2] >> 4, rate = (h[2] >> 2) & 3, padding = (h[2] >> 1) & 1;
  if (version == 1 || layer == 3 || bitrate == 0 || bitrate == 15 || rate == 3) return 0;
  // kbit/s by MPEG-1 or not, layer and index.
  static constexpr int kKbps[2][3][15] = {
      {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
      {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
       {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
       {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}}};
  static constexpr int kRates[3] = {44100, 48000, 32000};
  const bool mpeg1 = version == 3;
  const int hz = kRates[rate] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
  const int bps = 1000 * kKbps[mpeg1][layer][bitrate];
  if (layer == 0) return static_cast<std::size_t>((12 * bps / hz + padding) * 4);
  const int perFrame = layer == 2 && !mpeg1 ? 72 : 144;
  return static_cast<std::size_t>(perFrame * bps / hz + padding);
}

// Whether the first Layer III frame's side information at p (after its
// header, and its CRC where there is one) starts a stream: its main data
// cannot begin in a frame before it.
bool FirstLayer3Frame(const unsigned char* h) {
  const unsigned char* side = h + 4 + ((h[1] & 1) == 0 ? 2 : 0);
  const bool mpeg1 = ((h[1] >> 3) & 3) == 3;
  // main_data_begin: 9 bits in MPEG-1, 8 in MPEG-2 and 2.5.
  return side[0] == 0 && (!mpeg1 || (side[1] & 0x80) == 0);
}

// An MPEG audio stream without a tag before it (an MP3 as an encoder
// writes it to a pipe): frame headers of one kind, each where the last
// frame ends, through the bytes sniffed. Raw samples pass for one by
// chance now and then (a small negative sample starts like a header), and
// a periodic tone whose period divides a frame's length repeats them
// frame after frame; but its frames are the same bytes throughout, where
// an encoder's differ, and a Layer III stream's first frame says it is one.
bool StartsMpegAudio(const std::string& head) {
  // Frames before something else, at least: two in a row happen by chance
  // more often than three.
  constexpr std::size_t kLeastFramesBeforeOther = 3;
  const auto* p = reinterpret_cast<const unsigned char*>(head.data());
  const std::size_t size = head.size();
  if (size < 8) return false;
  const std::size_t first = MpegFrameLength(p);
  const bool layer3 = ((p[1] >> 1) & 3) == 1;
  if (first == 0 || (layer3 && !FirstLayer3Frame(p))) return false;
  std::size_t at = 0, length = first, frames = 1;
  bool differ = false;
  while (at + length + 4 <= size) {
    const unsigned char* next = p + at + length;
    const std::size_t nextLength = MpegFrameLength(next);
    // The same version, layer and rate; else the frames end (a tag, the
    // file's end), after a few.
    if (nextLength == 0 || (next[1] & 0xFE) != (p[1] & 0xFE) || (next[2] & 0x0C) != (p[2] & 0x0C)) {
      return frames >= kLeastFramesBeforeOther && differ;
    }
    const std::size_t compared = std::min({length, nextLength, size - (at + length)});
    differ = differ || std::memcmp(p + at, next, compared) != 0;
    at += length;
    length = nextLength;
    ++frames;
  }
  return frames >= 2 && differ;
}

bool LooksLikeAudio(const std::string& head) {
  auto starts = [&](const char* magic, std::size_t at = 0) {
    const std::size_t n = std::strlen(magic);
    return head.size() >= at + n && head.compare(at, n, magic) == 0;
  };
  return ((starts("RIFF") || starts("RIFX") || starts("RF64") || starts("BW64")) &&
          starts("WAVE", 8)) ||
         (starts("FORM") && (starts("AIFF", 8) || starts("AIFC", 8))) || starts("fLaC") ||
         starts("caff") || starts(".snd") || starts("OggS") || starts("riff\x2e\x91\xcf\x11") ||
         starts("NIST_1A") || starts("ID3") || StartsMpegAudio(head);
}

// Waits until fd has data or its end to give, or a limit is reached:
// false then, with errno ETIMEDOUT. A regular file or a device is ready at
// once; a pipe or a FIFO may never be.
bool AwaitData(int fd, ReadLimits* limits) {
  if (limits == nullptr) return true;
  for (;;) {
    if (limits->Passed()) {
      errno = ETIMEDOUT;
      return false;
    }
    if (!limits->Timed()) return true;
    pollfd wanted{fd, POLLIN, 0};
    const int ready = poll(&wanted, 1, limits->MillisecondsLeft());
    // A poll that fails leaves the read to say why.
    if (ready > 0 || (ready < 0 && errno != EINTR)) return true;
  }
}

// counted: fd is a pipe, a FIFO or a device, whose bytes count against
// the limits.
long ReadRetrying(int fd, void* into, std::size_t size, ReadLimits* limits = nullptr,
                  bool counted = false) {
  if (!AwaitData(fd, limits)) return -1;
  for (;;) {
    const ssize_t got = read(fd, into, size);
    if (got < 0 && errno == EINTR) continue;
    if (got > 0 && counted && limits != nullptr && !limits->Count(got)) {
      errno = EFBIG;
      return -1;
    }
    return static_cast<long>(got);
  }
}

// Reads up to size bytes, fewer only at the end of the file or on an error.
long ReadFully(int fd, char* into, std::size_t size, ReadLimits* limits, bool counted) {
  std::size_t done = 0;
  while (done < size) {
    const long got = ReadRetrying(fd, into + done, size - done, limits, counted);
    if (got < 0) return done > 0 ? static_cast<long>(done) : -1;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<long>(done);
}

}  // namespace

void ReadLimits::StopFor(Stop why) {
  int none = static_cast<int>(Stop::None);
  stop_.compare_exchange_strong(none, static_cast<int>(why), std::memory_order_relaxed);
}

bool ReadLimits::Passed() {
  if (Stopped() != Stop::None) return true;
  if (!until_ || Clock::now() < *until_) return false;
  StopFor(Stop::Time);
  return true;
}

bool ReadLimits::Count(std::int64_t bytes) {
  if (mostBytes_ <= 0) return true;
  if (bytes_.fetch_add(bytes, std::memory_order_relaxed) + bytes <= mostBytes_) return true;
  StopFor(Stop::Size);
  return false;
}

int ReadLimits::MillisecondsLeft() const {
  if (!until_) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until_ - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 1, 1 << 30));
}

// A headerless file: the bytes read to tell its kind, then the rest.
class RawSource final : public ByteSource {
 public:
  // counted: fd is a pipe, a FIFO or a device.
  RawSource(int fd, std::string prefix, std::shared_ptr<ReadLimits> limits, bool counted)
      : fd_(fd), prefix_(std::move(prefix)), limits_(std::move(limits)), counted_(counted) {}
  ~RawSource() override {
    if (fd_ >= 0) close(fd_);
  }
  long Read(unsigned char* into, std::size_t size) override {
    if (taken_ < prefix_.size()) {
      const std::size_t n = std::min(size, prefix_.size() - taken_);
      std::memcpy(into, prefix_.data() + taken_, n);
      taken_ += n;
      return static_cast<long>(n);
    }
    return ReadRetrying(fd_, into, size, limits_.get(), counted_);
  }

 private:
  int fd_;
  std::string prefix_;
  std::size_t taken_ = 0;
  std::shared_ptr<ReadLimits> limits_;
  bool counted_;
};

namespace {

// A headerless file as wide samples, for a comparison with a wide one:
// its 16-bit samples as they stand.
class RawWideSource final : public PackedSource {
 public:
  explicit RawWideSource(std::unique_ptr<RawSource> bytes) : bytes_(std::move(bytes)) {}
  WideKind Kind() const override { return WideKind::Int16; }
  long ReadPacked(unsigned char* into, std::size_t count) override {
    count = std::min(count, buffer_.size() / 2);
    // Whole samples only: a lone trailing byte is no sample.
    while (filled_ < 2 * count) {
      const long got = bytes_->Read(buffer_.data() + filled_, 2 * count - filled_);
      if (got < 0) return -1;
      if (got == 0) break;
      filled_ += static_cast<std::size_t>(got);
    }
    const std::size_t samples = filled_ / 2;
    std::memcpy(into, buffer_.data(), 2 * samples);
    std::memmove(buffer_.data(), buffer_.data() + 2 * samples, filled_ - 2 * samples);
    filled_ -= 2 * samples;
    return static_cast<long>(samples);
  }

 private:
  std::unique_ptr<RawSource> bytes_;
  std::vector<unsigned char> buffer_ = std::vector<unsigned char>(1 << 16);
  std::size_t filled_ = 0;
};

// An unnamed temporary file in TMPDIR (or /tmp), as the user's
// environment places temporary files. -1 with errno set.
int OpenTemporaryFile() {
  const char* dir = std::getenv("TMPDIR");
  std::string name = (dir != nullptr && *dir != '\0') ? dir : "/tmp";
  name += "/tonalign-spool-XXXXXX";
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return -1;
  unlink(name.c_str());
  return fd;
}

// Copies what is left of a pipe into an unnamed temporary file, after the
// bytes already read, so the decoder can seek in it. -1 on an error, with
// errno the real reason: a spool cut short would lose samples unseen.
int SpoolToTemporaryFile(int fd, const std::string& prefix, ReadLimits* limits) {
  const int copy = OpenTemporaryFile();
  if (copy < 0) return -1;
  bool ok = audio::WriteFully(copy, prefix.data(), prefix.size());
  std::vector<char> block(1 << 16);
  for (long got; ok && (got = ReadRetrying(fd, block.data(), block.size(), limits, true)) != 0;) {
    ok = got > 0 && audio::WriteFully(copy, block.data(), static_cast<std::size_t>(got));
  }
  if (!ok) {
    const int reason = errno != 0 ? errno : EIO;
    close(copy);
    errno = reason;
    return -1;
  }
  return copy;
}

}  // namespace

#if TONALIGN_HAVE_SNDFILE

namespace {

// A writer on a pipe cannot go back to patch its header, so it leaves a
// size that says "unknown": ffmpeg 0xFFFFFFFF, sox 0x7FFFF000 (the largest
// it would write), some writers 0. Data that ends before such a size is the
// whole stream, not a cut.
bool SizeLeftUnknown(const std::string& log) {
  constexpr std::uint64_t kUnknownSizes[] = {0xFFFFFFFFu, 0x7FFFF000u, 0u};
  const std::size_t at = log.find("data : ");
  if (at == std::string::npos) return false;
  char* end = nullptr;
  const std::uint64_t size = std::strtoull(log.c_str() + at + 7, &end, 10);
  if (end == log.c_str() + at + 7) return false;
  for (const std::uint64_t unknown : kUnknownSizes) {
    if (size == unknown) return true;
  }
  return false;
}

// One channel of an audio file, decoded frame by frame.
struct ChannelDecoder {
  SNDFILE* file = nullptr;
  int channels = 1;
  int channel = 0;
  std::int64_t expected = 0;
  std::shared_ptr<DecodeProblems> problems;
  std::shared_ptr<ReadLimits> limits;

  ChannelDecoder(int fd, int channels, int channel, std::int64_t expected,
                 std::shared_ptr<DecodeProblems> problems, std::shared_ptr<ReadLimits> limits)
      : channels(channels),
        channel(channel),
        expected(expected),
        problems(std::move(problems)),
        limits(std::move(limits)) {
    // A descriptor of its own, with its own offset: each channel's decoder
    // reads the file from its start.
    const int own = open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC);
    // Read front to back, as a headerless file's stream is.
    if (own >= 0) posix_fadvise(own, 0, 0, POSIX_FADV_SEQUENTIAL);
    SF_INFO info{};
    if (own >= 0) file = sf_open_fd(own, SFM_READ, &info, 1);
    if (file == nullptr && own >= 0) close(own);
  }
  ~ChannelDecoder() {
    if (file != nullptr) sf_close(file);
  }
  // At the end: fewer frames than the header says is a truncated file.
  void Ended() {
    if (problems && problems->FramesRead < expected) problems->Truncated = true;
  }
  // The file is a regular one, but may be long enough to outlast the time.
  bool Usable() {
    if (limits && limits->Passed()) {
      errno = ETIMEDOUT;
      return false;
    }
    return file != nullptr;
  }
};

// Up to count frames into `into`, with the decoder's count and end kept:
// the frames read, or -1 on an error.
template <typename Value, typename Reader>
long ReadFrames(ChannelDecoder& d, Value* into, std::size_t count, Reader&& readFrames) {
  if (!d.Usable()) return -1;
  const sf_count_t got = readFrames(d.file, into, static_cast<sf_count_t>(count));
  if (got < 0 || (got == 0 && sf_error(d.file) != SF_ERR_NO_ERROR)) return -1;
  if (d.problems) d.problems->FramesRead += got;
  if (got == 0) d.Ended();
  return static_cast<long>(got);
}

// One channel of up to count frames: into `into` as they stand for a mono
// file, through the frames buffer otherwise.
template <typename Value, typename Reader>
long ReadChannel(ChannelDecoder& d, std::vector<Value>& frames, Value* into, std::size_t count,
                 Reader&& readFrames) {
  if (d.channels == 1) return ReadFrames(d, into, count, readFrames);
  const std::size_t want = std::min(count, frames.size() / static_cast<std::size_t>(d.channels));
  const long got = ReadFrames(d, frames.data(), want, readFrames);
  for (long i = 0; i < got; ++i) {
    into[i] = frames[static_cast<std::size_t>(i) * static_cast<std::size_t>(d.channels) +
                     static_cast<std::size_t>(d.channel)];
  }
  return got;
}

// Whether the data chunk holds the samples as they stand, little-endian as
// the machine's: not FLAC, whose data is coded, nor AIFF, whose bytes are
// swapped.
bool HoldsPlainData(ChannelDecoder& d, int format) {
  const int major = format & SF_FORMAT_TYPEMASK;
  const bool plain = major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX ||
                     major == SF_FORMAT_RF64 || major == SF_FORMAT_W64;
  return plain && d.file != nullptr && std::endian::native == std::endian::little &&
         sf_command(d.file, SFC_RAW_DATA_NEEDS_ENDSWAP, nullptr, 0) == SF_FALSE;
}

// Up to `size` bytes of whole frames of the data chunk as it stands: the
// bytes read, or -1 on an error.
long ReadRawFrames(ChannelDecoder& d, unsigned char* into, std::size_t size) {
  if (!d.Usable()) return -1;
  const sf_count_t got = sf_read_raw(d.file, into, static_cast<sf_count_t>(size));
  if (got < 0 || (got == 0 && sf_error(d.file) != SF_ERR_NO_ERROR)) return -1;
  return static_cast<long>(got);
}

// A mono 16-bit file whose data is little-endian, as the stream's: its
// data chunk is handed out as it stands, with no per-sample work.
class RawDataSource final : public ByteSource {
 public:
  explicit RawDataSource(std::unique_ptr<ChannelDecoder> d) : d_(std::move(d)) {}
  long Read(unsigned char* into, std::size_t size) override {
    const long got = ReadRawFrames(*d_, into, size & ~std::size_t{1});
    if (got > 0 && d_->problems) d_->problems->FramesRead += got / 2;
    if (got == 0) d_->Ended();
    return got;
  }

  static bool Suits(ChannelDecoder& d, int format) {
    return d.channels == 1 && (format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16 &&
           HoldsPlainData(d, format);
  }

 private:
  std::unique_ptr<ChannelDecoder> d_;
};

class ShortChannelSource final : public ByteSource {
 public:
  explicit ShortChannelSource(std::unique_ptr<ChannelDecoder> d) : d_(std::move(d)) {}
  long Read(unsigned char* into, std::size_t size) override {
    const long got =
        ReadChannel(*d_, frames_, samples_.data(), std::min(size / 2, samples_.size()),
                    [](SNDFILE* f, short* p, sf_count_t n) { return sf_readf_short(f, p, n); });
    for (long i = 0; i < got; ++i) {
      const auto bits = static_cast<std::uint16_t>(samples_[static_cast<std::size_t>(i)]);
      into[2 * i] = static_cast<unsigned char>(bits & 0xFF);
      into[2 * i + 1] = static_cast<unsigned char>(bits >> 8);
    }
    return got < 0 ? -1 : 2 * got;
  }

 private:
  std::unique_ptr<ChannelDecoder> d_;
  std::vector<short> frames_ = std::vector<short>(1 << 16);
  std::vector<short> samples_ = std::vector<short>(1 << 16);
};

class DoubleChannelSource final : public WideSource {
 public:
  explicit DoubleChannelSource(std::unique_ptr<ChannelDecoder> d) : d_(std::move(d)) {}
  long Read(double* into, std::size_t count) override {
    const long got =
        ReadChannel(*d_, frames_, into, count,
                    [](SNDFILE* f, double* p, sf_count_t n) { return sf_readf_double(f, p, n); });
    // Normalised to full scale 1.0; times 32768 (exact) for 16-bit units.
    bool beyond = false;
    for (long i = 0; i < got; ++i) {
      beyond |= !(std::fabs(into[i]) <= 1.0);
      into[i] *= 32768.0;
    }
    if (beyond && d_->problems) d_->problems->BeyondFullScale = true;
    return got;
  }

 private:
  std::unique_ptr<ChannelDecoder> d_;
  std::vector<double> frames_ = std::vector<double>(1 << 15);
};

// 24- and 32-bit integers, as libsndfile hands them out left-justified in
// 32 bits: one integer conversion instead of its normalised doubles, then
// a division by 65536 (exact) to 16-bit units.
class IntChannelSource final : public WideSource {
 public:
  explicit IntChannelSource(std::unique_ptr<ChannelDecoder> d) : d_(std::move(d)) {}
  long Read(double* into, std::size_t count) override {
    const long got =
        ReadChannel(*d_, frames_, samples_.data(), std::min(count, samples_.size()),
                    [](SNDFILE* f, int* p, sf_count_t n) { return sf_readf_int(f, p, n); });
    if (got > 0) {
      WidenInt32(reinterpret_cast<const unsigned char*>(samples_.data()), into,
                 static_cast<std::size_t>(got));
    }
    return got;
  }

  static bool Suits(int format) {
    const int subtype = format & SF_FORMAT_SUBMASK;
    return subtype == SF_FORMAT_PCM_24 || subtype == SF_FORMAT_PCM_32;
  }

 private:
  std::unique_ptr<ChannelDecoder> d_;
  std::vector<int> frames_ = std::vector<int>(1 << 15);
  std::vector<int> samples_ = std::vector<int>(1 << 15);
};

// 32-bit float data, read as floats (libsndfile copies them) and widened
// here, times 32768 (exact) to 16-bit units; samples beyond full scale are
// noted.
class FloatChannelSource final : public WideSource {
 public:
  explicit FloatChannelSource(std::unique_ptr<ChannelDecoder> d) : d_(std::move(d)) {}
  long Read(double* into, std::size_t count) override {
    const long got =
        ReadChannel(*d_, frames_, samples_.data(), std::min(count, samples_.size()),
                    [](SNDFILE* f, float* p, sf_count_t n) { return sf_readf_float(f, p, n); });
    if (got > 0 &&
        WidenFloat(reinterpret_cast<const unsigned char*>(samples_.data()), into,
                   static_cast<std::size_t>(got)) &&
        d_->problems) {
      d_->problems->BeyondFullScale = true;
    }
    return got;
  }

  static bool Suits(int format) { return (format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT; }

 private:
  std::unique_ptr<ChannelDecoder> d_;
  std::vector<float> frames_ = std::vector<float>(1 << 15);
  std::vector<float> samples_ = std::vector<float>(1 << 15);
};

// Wide data in a plain data chunk (24- and 32-bit integers, floats), read
// as it stands: 24-bit samples and floats handed out packed, 32-bit
// integers widened here in one vector pass (a float cannot hold them).
// libsndfile's own conversion, one sample at a time through a buffer of
// integers, cost more than the rest of the report together.
class PackedWideSource final : public WideSource {
 public:
  PackedWideSource(std::unique_ptr<ChannelDecoder> d, int subtype)
      : d_(std::move(d)), subtype_(subtype), width_(subtype == SF_FORMAT_PCM_24 ? 3 : 4) {}

  WideKind Kind() const override {
    if (subtype_ == SF_FORMAT_PCM_24) return WideKind::Int24;
    return subtype_ == SF_FORMAT_FLOAT ? WideKind::Float : WideKind::Double;
  }

  long ReadPacked(unsigned char* into, std::size_t count) override {
    const long frames = ReadChannelBytes(into, count);
    if (frames > 0 && subtype_ == SF_FORMAT_FLOAT && d_->problems &&
        !d_->problems->BeyondFullScale &&
        AnyBeyondFullScale(into, static_cast<std::size_t>(frames))) {
      d_->problems->BeyondFullScale = true;
    }
    return frames;
  }

  long Read(double* into, std::size_t count) override {
    bytes_.resize(kBytes);
    count = std::min(count, bytes_.size() / width_);
    const long frames = ReadChannelBytes(bytes_.data(), count);
    if (frames <= 0) return frames;
    const auto n = static_cast<std::size_t>(frames);
    if (subtype_ == SF_FORMAT_PCM_24) {
      WidenInt24(bytes_.data(), into, n);
    } else if (subtype_ == SF_FORMAT_PCM_32) {
      WidenInt32(bytes_.data(), into, n);
    } else if (WidenFloat(bytes_.data(), into, n) && d_->problems) {
      d_->problems->BeyondFullScale = true;
    }
    return frames;
  }

  static bool Suits(ChannelDecoder& d, int format) {
    const int subtype = format & SF_FORMAT_SUBMASK;
    return (subtype == SF_FORMAT_PCM_24 || subtype == SF_FORMAT_PCM_32 ||
            subtype == SF_FORMAT_FLOAT) &&
           HoldsPlainData(d, format);
  }

 private:
  // Up to count samples of the channel, packed side by side into `into`:
  // the frames read, 0 at the end, -1 on an error.
  long ReadChannelBytes(unsigned char* into, std::size_t count) {
    const std::size_t frameBytes = width_ * static_cast<std::size_t>(d_->channels);
    // One channel's data goes straight where it is wanted.
    if (d_->channels > 1) bytes_.resize(kBytes);
    unsigned char* frames = d_->channels == 1 ? into : bytes_.data();
    if (d_->channels > 1) count = std::min(count, bytes_.size() / frameBytes);
    const long got = ReadRawFrames(*d_, frames, count * frameBytes);
    if (got < 0) return -1;
    // A frame cut short at the end of the file is no frame, as libsndfile
    // counts them.
    const std::size_t n = static_cast<std::size_t>(got) / frameBytes;
    if (d_->problems) d_->problems->FramesRead += static_cast<std::int64_t>(n);
    if (n == 0) {
      d_->Ended();
      return 0;
    }
    if (d_->channels > 1) {
      // The channel's samples side by side; into may be the frames' own
      // buffer, and each sample moves down only.
      const std::size_t offset = width_ * static_cast<std::size_t>(d_->channel);
      for (std::size_t i = 0; i < n; ++i) {
        std::memmove(into + width_ * i, frames + frameBytes * i + offset, width_);
      }
    }
    return static_cast<long>(n);
  }

  std::unique_ptr<ChannelDecoder> d_;
  int subtype_;
  std::size_t width_;  // bytes a sample
  // Frames of several channels, or samples to widen; made when first needed.
  static constexpr std::size_t kBytes = std::size_t{1} << 18;
  std::vector<unsigned char> bytes_;
};

// libsndfile's name of a container or an encoding.
std::string FormatName(int format) {
  SF_FORMAT_INFO info{};
  info.format = format;
  if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) != 0 || info.name == nullptr) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%X", static_cast<unsigned>(format));
    return std::string("format ") + hex;
  }
  return info.name;
}

// 16-bit data, or data that decodes to 16-bit values exactly.
bool IsSixteenBitOrLess(int subtype) {
  return subtype == SF_FORMAT_PCM_16 || subtype == SF_FORMAT_PCM_S8 ||
         subtype == SF_FORMAT_PCM_U8 || subtype == SF_FORMAT_ULAW || subtype == SF_FORMAT_ALAW;
}

}  // namespace

#endif

Recording::Recording() = default;

OpenResult Recording::OpenWaiting(const std::string& path, const std::function<bool()>& keepGoing) {
  // A FIFO opened without O_NONBLOCK waits inside open() for a writer, out
  // of anyone's reach; opened with it, the wait moves to poll(), which
  // gives up the floor every slice. Readiness comes with the first bytes
  // or with the writer closing, when a blocking read would return anyway.
  constexpr int kSliceMs = 20;
  do {
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) return OpenResult::CannotOpen;
  struct stat st {};
  if (fstat(fd_, &st) == 0 && S_ISFIFO(st.st_mode)) {
    pollfd waiting{fd_, POLLIN, 0};
    for (;;) {
      // Bytes, a hang-up, or an error that the reads will meet in place.
      const int ready = poll(&waiting, 1, kSliceMs);
      if (ready > 0 || (ready < 0 && errno != EINTR)) break;
      if (!keepGoing()) {
        close(fd_);
        fd_ = -1;
        return OpenResult::Stopped;
      }
    }
  }
  // Read as tonalign reads: blocking.
  const int flags = fcntl(fd_, F_GETFL);
  if (flags >= 0) fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
  return OpenResult::Opened;
}

Recording::~Recording() {
  if (fd_ >= 0) close(fd_);
}

// The file opened, as tonalign opens it; with a time limit, once data came.
OpenResult Recording::OpenDescriptor(const std::string& path, std::string& error,
                                     const std::function<bool()>& keepGoing) {
  // With a time limit, a FIFO with no writer must not block open() itself:
  // its wait for data is then a poll, which the time limit ends.
  const int nonBlocking = limits_ && limits_->Timed() ? O_NONBLOCK : 0;
  if (keepGoing) {
    switch (OpenWaiting(path, keepGoing)) {
      case OpenResult::Opened:
        break;
      case OpenResult::Stopped:
        return OpenResult::Stopped;
      default:
        return OpenResult::CannotOpen;
    }
  } else {
    do {
      fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC | nonBlocking);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) return OpenResult::CannotOpen;
  }
  if (nonBlocking != 0) {
    if (!AwaitData(fd_, limits_.get())) {
      error = "no data came in the time allowed";
      return OpenResult::BadFile;
    }
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
  }
  return OpenResult::Opened;
}

OpenResult Recording::Open(const std::string& path, std::string& error,
                           const std::function<bool()>& keepGoing) {
  if (const OpenResult opened = OpenDescriptor(path, error, keepGoing);
      opened != OpenResult::Opened) {
    return opened;
  }
  posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
  struct stat st {};
  regular_ = fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
  prefix_.assign(kSniffBytes, '\0');
  const long got = ReadFully(fd_, prefix_.data(), kSniffBytes, limits_.get(), !regular_);
  // A read error is the headerless stream's to report, at its place.
  prefix_.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  if (!LooksLikeAudio(prefix_)) return OpenResult::Opened;
  return ReadAudioHeader(error);
}

// An audio file's header, read by libsndfile from a regular file (one read
// from a pipe kept in a temporary file first): its format, and whether it
// holds samples to compare.
OpenResult Recording::ReadAudioHeader(std::string& error) {
#if TONALIGN_HAVE_SNDFILE
  if (!regular_) {
    const int spooled = SpoolToTemporaryFile(fd_, prefix_, limits_.get());
    if (spooled < 0) {
      error = "cannot keep the audio file read from a pipe in a temporary file: " +
              std::string(std::strerror(errno));
      return OpenResult::BadFile;
    }
    close(fd_);
    fd_ = spooled;
    regular_ = true;
  }
  prefix_.clear();
  const int own = open(("/proc/self/fd/" + std::to_string(fd_)).c_str(), O_RDONLY | O_CLOEXEC);
  SF_INFO info{};
  SNDFILE* file = own >= 0 ? sf_open_fd(own, SFM_READ, &info, 1) : nullptr;
  if (file == nullptr) {
    if (own >= 0) close(own);
    error = "not a readable audio file: " + std::string(sf_strerror(nullptr));
    return OpenResult::BadFile;
  }
  format_.Headerless = false;
  format_.Container = FormatName(info.format & SF_FORMAT_TYPEMASK);
  format_.Encoding = FormatName(info.format & SF_FORMAT_SUBMASK);
  format_.Channels = info.channels;
  format_.Rate = info.samplerate;
  format_.Frames = info.frames;
  format_.Wide = !IsSixteenBitOrLess(info.format & SF_FORMAT_SUBMASK);
  sndfileFormat_ = info.format;
  // libsndfile reads a data chunk cut short as far as it goes, and notes
  // the header's larger size in its log as "(should be ...)".
  std::string log(8192, '\0');
  sf_command(file, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()));
  format_.Truncated = log.find("should be") != std::string::npos && !SizeLeftUnknown(log);
  sf_close(file);
  if (info.channels < 1 || info.samplerate < 1) {
    error = "the header gives no channel or no sample rate";
    return OpenResult::BadFile;
  }
  if (info.frames <= 0) {
    error = "the file holds no samples (" + format_.Container + ", " + format_.Encoding + ")";
    return OpenResult::BadFile;
  }
  return OpenResult::Opened;
#else
  error =
      "an audio file, which this build cannot decode (it was built without libsndfile: "
      "apt-get install libsndfile1-dev, then build again), or convert it to raw PCM first";
  return OpenResult::BadFile;
#endif
}

bool Recording::KeepForRereading(std::string& error) {
  if (regular_ || fd_ < 0) return true;
  // A directory fails every read the same way, at its place: nothing to keep.
  struct stat st {};
  if (fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) return true;
  const int spooled = SpoolToTemporaryFile(fd_, prefix_, limits_.get());
  if (spooled < 0) {
    error = "cannot keep a file read from a pipe in a temporary file: " +
            std::string(std::strerror(errno));
    return false;
  }
  close(fd_);
  fd_ = spooled;
  regular_ = true;
  prefix_.clear();
  return true;
}

std::unique_ptr<RawSource> Recording::RawFromStart() {
  if (!regular_) {
    // A pipe, a device or a folder: what is left of it, once.
    return std::make_unique<RawSource>(std::exchange(fd_, -1), std::move(prefix_), limits_, true);
  }
  // A descriptor of its own, at the file's start.
  const int own = open(("/proc/self/fd/" + std::to_string(fd_)).c_str(), O_RDONLY | O_CLOEXEC);
  if (own >= 0) posix_fadvise(own, 0, 0, POSIX_FADV_SEQUENTIAL);
  return std::make_unique<RawSource>(own, std::string(), limits_, false);
}

void Recording::OpenChannel(int channel, SampleStream& stream,
                            std::shared_ptr<DecodeProblems> problems) {
  if (format_.Headerless) {
    stream.Open(RawFromStart());
    return;
  }
#if TONALIGN_HAVE_SNDFILE
  auto decoder = std::make_unique<ChannelDecoder>(fd_, format_.Channels, channel, format_.Frames,
                                                  std::move(problems), limits_);
  if (RawDataSource::Suits(*decoder, sndfileFormat_)) {
    stream.Open(std::make_unique<RawDataSource>(std::move(decoder)));
  } else {
    stream.Open(std::make_unique<ShortChannelSource>(std::move(decoder)));
  }
#else
  (void)channel;
  (void)problems;
#endif
}

void Recording::OpenChannel(int channel, WideStream& stream,
                            std::shared_ptr<DecodeProblems> problems) {
  if (format_.Headerless) {
    stream.Open(std::make_unique<RawWideSource>(RawFromStart()));
    return;
  }
#if TONALIGN_HAVE_SNDFILE
  auto decoder = std::make_unique<ChannelDecoder>(fd_, format_.Channels, channel, format_.Frames,
                                                  std::move(problems), limits_);
  if (PackedWideSource::Suits(*decoder, sndfileFormat_)) {
    const int subtype = sndfileFormat_ & SF_FORMAT_SUBMASK;
    stream.Open(std::make_unique<PackedWideSource>(std::move(decoder), subtype));
  } else if (IntChannelSource::Suits(sndfileFormat_)) {
    stream.Open(std::make_unique<IntChannelSource>(std::move(decoder)));
  } else if (FloatChannelSource::Suits(sndfileFormat_)) {
    stream.Open(std::make_unique<FloatChannelSource>(std::move(decoder)));
  } else {
    stream.Open(std::make_unique<DoubleChannelSource>(std::move(decoder)));
  }
#else
  (void)channel;
  (void)problems;
#endif
}

}  // namespace tonalign
