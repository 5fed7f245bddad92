// Which bytes of a WAV stream after its header are samples. A file's
// samples end where its data chunk says. What follows them is told apart:
// a chunk of metadata (tags, cues) is skipped by its size, an ID3 tag by
// its own, and a WAV file written on after the first (a recorder restarted
// on the same pipe) goes on from its own data. Other bytes are held back:
// if the stream ends within kTrailingJunk of them they were junk (padding,
// a bare tag), and if it goes on they were samples after all, for a header
// rewritten while recording may state less than was written. Nothing that
// may be samples is dropped, and nothing but a known chunk is skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "watch/wav_header.h"

namespace tonalign::watch {

// Bytes after the samples that are no chunk, at most, for junk: more are
// samples. Padding and tags are far shorter; a stream that goes on past
// this is a recording, and its samples come this much late.
inline constexpr std::size_t kTrailingJunk = 65536;

// A chunk after the samples is skipped only up to this size: tags, cues
// and markers are far smaller, and a larger size is more likely samples
// that happen to look like a chunk's start.
inline constexpr std::uint32_t kLargestTrailingChunk = 16u << 20;

// At most this many bytes are carried from one call to the next, until
// they can be told.
inline constexpr std::size_t kMostCarried = kTrailingJunk + 16;

class WavBody {
 public:
  // format: the first file's, whose data start the bytes.
  explicit WavBody(const WavFormat& format);

  // Bytes held back by the last call, not yet told samples or not; the
  // next call's bytes must begin with them. At the end of the stream they
  // were junk.
  std::span<const unsigned char> Carried() const { return carried_; }

  // Moves the sample bytes of bytes[0, n) to its start, in order, and
  // returns their count. The bytes that cannot yet be told are held back.
  std::size_t Keep(unsigned char* bytes, std::size_t n);

  // Why what follows cannot be watched (another file of another layout, a
  // bad header), or ""; nothing more is kept once set.
  const std::string& Error() const { return error_; }

  // The samples the current file's header states and the stream has not
  // brought, so far: at its end, how much it was cut short.
  std::uint64_t Missing() const {
    return state_ == State::Samples && left_ ? *left_ + partFrame_ : 0;
  }
  // The bytes of part frames left out at files' stated ends.
  std::uint64_t PartFrames() const { return partFrames_; }
  // Whether the stream ended inside a following file's header.
  bool InHeader() const { return state_ == State::Header; }

 private:
  enum class State { Samples, Skip, Between, Header, Stop };
  // How many bytes at p (of n) what follows the samples takes, or none
  // when more are needed to tell.
  std::optional<std::size_t> TellBetween(const unsigned char* p, std::size_t n);
  std::size_t TakeHeader(const unsigned char* p, std::size_t n);
  // The samples of a file whose data chunk holds size bytes: whole frames
  // only, a part frame at its end (a writer's mistake) left out, so that
  // the next file's frames start where they should.
  void StartData(std::optional<std::uint64_t> size);
  // Past the last whole frame: its part frame skipped, then what follows.
  void EndSamples();

  WavFormat format_;
  State state_ = State::Samples;
  std::optional<std::uint64_t> left_;  // sample bytes to the data's end
  std::uint64_t skip_ = 0;
  std::uint64_t partFrame_ = 0;   // after the current file's whole frames
  std::uint64_t partFrames_ = 0;  // left out so far
  bool pad_ = false;              // a pad byte before the next chunk, if its writer wrote it
  std::vector<unsigned char> carried_, header_;
  std::string error_;
};

}  // namespace tonalign::watch
