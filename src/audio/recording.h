// A recording as the companions open it: a headerless 16-bit file, read as
// tonalign reads it, or an audio file (WAV, FLAC, AIFF, CAF, ... through
// libsndfile), told apart by its first bytes, never by its name. Each of
// its channels can then be read as a stream: 16-bit data through the same
// SampleStream as a headerless file, wider data (24- and 32-bit integers,
// floats) as a WideStream in units of 16-bit full scale. A pipe holding an
// audio file is kept in a temporary file first, as the decoder needs to seek.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "pcm/sample_stream.h"
#include "pcm/wide_stream.h"

namespace tonalign {

struct AudioFormat {
  bool Headerless = true;
  std::string Container;  // "WAV (Microsoft)", "FLAC (Free Lossless Audio Codec)", ...
  std::string Encoding;   // "Signed 16 bit PCM", "32 bit float", ...
  int Channels = 1;
  std::optional<int> Rate;  // from the header
  bool Wide = false;        // beyond 16 bits: compared as doubles
  std::int64_t Frames = 0;  // that the file holds
  // The header claims more data than the file holds: the decoder reads
  // what is there.
  bool Truncated = false;
};

// What reading a channel found wrong, once it ended.
struct DecodeProblems {
  std::int64_t FramesRead = 0;
  bool Truncated = false;        // fewer frames than the header says
  bool BeyondFullScale = false;  // float samples above 1.0 in magnitude
};

// Stopped: keepGoing said no while the open waited.
enum class OpenResult { Opened, CannotOpen, BadFile, Stopped };

// Samples a comparison reads from a pipe, a FIFO or a device, which must
// be kept in a temporary file for rereading, unless told otherwise: over
// 12 hours at 48 kHz, and a bound (4 GiB) on the disk an endless input
// (/dev/zero) takes, where there would be none.
inline constexpr std::int64_t kMostStreamSamples = std::int64_t{1} << 31;

// Limits on a comparison's reading, so that a batch is not held for ever
// by an input that never ends (/dev/zero) or never comes (a FIFO nobody
// writes), nor fills the disk keeping an endless pipe for rereading: a time
// after which every wait and read fails, and the most bytes read from
// pipes, FIFOs and devices (a regular file ends on its own). Shared by the
// readers of one comparison, on any thread.
class ReadLimits {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Stop { None, Time, Size };

  // until: no time limit when empty; mostStreamBytes: 0 for no limit.
  ReadLimits(std::optional<Clock::time_point> until, std::int64_t mostStreamBytes)
      : until_(until), mostBytes_(mostStreamBytes) {}

  // True once the time has come or the bytes are spent, and remembered:
  // Stopped() then tells a read stopped for a limit from one that failed
  // on its own.
  bool Passed();
  // Counts bytes read from a pipe, a FIFO or a device: false once beyond
  // the most.
  bool Count(std::int64_t bytes);
  Stop Stopped() const { return static_cast<Stop>(stop_.load(std::memory_order_relaxed)); }
  bool Timed() const { return until_.has_value(); }
  // What is left of the time, for poll(): at least 1 ms while it has not
  // come; -1 (no end) without a time limit.
  int MillisecondsLeft() const;

 private:
  void StopFor(Stop why);

  std::optional<Clock::time_point> until_;
  std::int64_t mostBytes_;
  std::atomic<std::int64_t> bytes_{0};
  std::atomic<int> stop_{0};
};

class RawSource;

class Recording {
 public:
  Recording();
  ~Recording();
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;

  // Before Open: every wait and read of the file fails (errno ETIMEDOUT)
  // once a limit is reached. Without limits they wait as long as the file
  // takes, as tonalign's do.
  void LimitReads(std::shared_ptr<ReadLimits> limits) { limits_ = std::move(limits); }

  // Opens path and tells what it holds. CannotOpen: as tonalign's open
  // fails; BadFile: an audio file that cannot be decoded, with error set to
  // one line saying why. With keepGoing, a pipe that has no writer yet is
  // waited for in short slices, asking keepGoing between them; without it
  // the open blocks as tonalign's does.
  OpenResult Open(const std::string& path, std::string& error,
                  const std::function<bool()>& keepGoing = {});

  const AudioFormat& Format() const { return format_; }

  // A headerless file read from a pipe can be read once; this keeps it in a
  // temporary file so that its channel can be opened again. False on an
  // error, with error set.
  bool KeepForRereading(std::string& error);

  // One channel (0-based) from its first frame; a headerless file has one.
  // The problems are filled as the stream reads.
  void OpenChannel(int channel, SampleStream& stream,
                   std::shared_ptr<DecodeProblems> problems = nullptr);
  void OpenChannel(int channel, WideStream& stream,
                   std::shared_ptr<DecodeProblems> problems = nullptr);

 private:
  // Opens path into fd_, for Open with a keepGoing.
  OpenResult OpenWaiting(const std::string& path, const std::function<bool()>& keepGoing);
  OpenResult OpenDescriptor(const std::string& path, std::string& error,
                            const std::function<bool()>& keepGoing);
  OpenResult ReadAudioHeader(std::string& error);
  // A stream over a headerless file from its first byte.
  std::unique_ptr<RawSource> RawFromStart();

  int fd_ = -1;
  bool regular_ = false;  // a regular file: read again from its start as often as needed
  std::string prefix_;    // bytes read to tell the kind, not yet handed out
  AudioFormat format_;
  int sndfileFormat_ = 0;
  std::shared_ptr<ReadLimits> limits_;
};

}  // namespace tonalign
