// The reading of a recording over arbitrary bytes: opened through
// Recording as the report opens a file, then every channel decoded to its
// end. No crash and no read beyond the data; a headerless file hands out
// its bytes as samples exactly; every channel of an audio file gives as
// many frames as the decoder counted, the same for each channel, and a
// file is called truncated exactly when it held fewer than its header said.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "audio/recording.h"
#include "pcm/sample_stream.h"
#include "pcm/wide_stream.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// Reads the stream to its end: the samples read, each given to look.
template <typename Stream, typename Look>
std::int64_t ReadToEnd(Stream& stream, Look&& look) {
  std::int64_t count = 0;
  for (typename Stream::Sample sample{}; stream.ReadSample(sample); ++count) look(count, sample);
  return count;
}

void CheckHeaderless(tonalign::Recording& recording, const std::uint8_t* data, std::size_t size) {
  Check(recording.Format().Channels == 1);
  tonalign::SampleStream stream;
  recording.OpenChannel(0, stream);
  const std::int64_t read = ReadToEnd(stream, [&](std::int64_t i, std::int16_t sample) {
    Check(sample == tonalign::DecodeSample(data + 2 * i));
  });
  Check(read == static_cast<std::int64_t>(size / 2) && stream.AtEnd() && !stream.Failed());
}

// One channel to its end: the frames it gave.
template <typename Stream>
std::int64_t DecodeChannel(tonalign::Recording& recording, int channel) {
  const tonalign::AudioFormat& format = recording.Format();
  auto problems = std::make_shared<tonalign::DecodeProblems>();
  Stream stream;
  recording.OpenChannel(channel, stream, problems);
  const std::int64_t read = ReadToEnd(stream, [](std::int64_t, auto) {});
  Check(read == problems->FramesRead);
  if (stream.AtEnd() && !stream.Failed()) Check(problems->Truncated == (read < format.Frames));
  return read;
}

void CheckAudio(tonalign::Recording& recording) {
  const tonalign::AudioFormat& format = recording.Format();
  Check(format.Channels >= 1 && format.Frames > 0 && format.Rate.value_or(0) >= 1);
  std::int64_t first = -1;
  for (int channel = 0; channel < format.Channels; ++channel) {
    const std::int64_t read = format.Wide
                                  ? DecodeChannel<tonalign::WideStream>(recording, channel)
                                  : DecodeChannel<tonalign::SampleStream>(recording, channel);
    if (channel == 0) first = read;
    Check(read == first);
  }
}

// Opens path as the report opens a file and checks what it reads; a
// headerless file read from a pipe is kept for rereading first, as the
// report does with several channels or an advice to check.
void CheckOpened(const std::string& path, const std::uint8_t* data, std::size_t size,
                 bool fromPipe) {
  tonalign::Recording recording;
  std::string error;
  switch (recording.Open(path, error)) {
    case tonalign::OpenResult::CannotOpen:
    case tonalign::OpenResult::Stopped:
      std::abort();  // the file is there, and nothing stops the open
    case tonalign::OpenResult::BadFile:
      Check(!error.empty());
      return;
    case tonalign::OpenResult::Opened:
      break;
  }
  if (recording.Format().Headerless) {
    if (fromPipe) Check(recording.KeepForRereading(error));
    CheckHeaderless(recording, data, size);
  } else {
    CheckAudio(recording);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const int fd = memfd_create("fuzz-audio", 0);
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);
  if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) {
    std::abort();
  }
  CheckOpened(path, data, size, false);
  // The same bytes on a pipe: an audio file is spooled to a temporary file
  // for its decoder, a headerless one for rereading. A pipe holds 64 KiB
  // before its writer waits, so the bytes go in whole before the open.
  int ends[2];
  if (size > 65536 || pipe(ends) != 0) return 0;
  const bool written = write(ends[1], data, size) == static_cast<ssize_t>(size);
  close(ends[1]);
  if (written) CheckOpened("/proc/self/fd/" + std::to_string(ends[0]), data, size, true);
  close(ends[0]);
  return 0;
}
