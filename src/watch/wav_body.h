// Which bytes of a WAV stream after its header are samples. A file's
// samples end where its data chunk says; chunks after them (tags, cues)
// are skipped by their sizes, and a WAV file written on after the first (a
// recorder restarted on the same pipe) goes on from its own data. A size a
// writer on a pipe could not fill in (0 or all ones) is no end, and neither
// is one followed by bytes that cannot start a chunk: a header rewritten
// while recording may state less than was written, and those bytes are
// samples still.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "watch/wav_header.h"

namespace tonalign::watch {

// At most this many bytes are carried from one call to the next: a chunk's
// start, its pad byte and its eight-byte header, until they can be told.
inline constexpr std::size_t kMostCarried = 9;

class WavBody {
 public:
  // format: the first file's, whose data start the bytes.
  explicit WavBody(const WavFormat& format);

  // Bytes held back by the last call, not yet told samples or not; the
  // next call's bytes must begin with them.
  std::span<const unsigned char> Carried() const { return carried_; }

  // Moves the sample bytes of bytes[0, n) to its start, in order, and
  // returns their count. The bytes that cannot yet be told are held back.
  std::size_t Keep(unsigned char* bytes, std::size_t n);

  // Why what follows cannot be watched (another file of another layout, a
  // bad header), or ""; nothing more is kept once set.
  const std::string& Error() const { return error_; }

 private:
  enum class State { Samples, Skip, Between, Header, Stop };
  // How many bytes at p (of n) the chunk's start takes; 0 with state_
  // unchanged when more are needed.
  std::size_t TellBetween(const unsigned char* p, std::size_t n);
  std::size_t TakeHeader(const unsigned char* p, std::size_t n);

  WavFormat format_;
  State state_ = State::Samples;
  std::optional<std::uint64_t> left_;  // sample bytes to the data's end
  std::uint64_t skip_ = 0;
  bool pad_ = false;  // a pad byte before the next chunk
  std::vector<unsigned char> carried_, header_;
  std::string error_;
};

}  // namespace tonalign::watch
