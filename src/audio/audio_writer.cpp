/*
 * Writes frames pulled from a FrameSource into an open stdio stream as an audio file through
 * libsndfile, with libsndfile's I/O routed to POSIX calls on the stream's descriptor so that any
 * failed call is recorded. WriteAudio flushes the stream, opens a virtual SNDFILE, writes blocks
 * at the sample type its depth selects, closes, and prefers the first recorded errno over
 * libsndfile's own message. WriteFormatProblem lets a format be checked before writing. Without
 * libsndfile, both functions report that and AudioFilesSupported is false; WriteFully is a plain
 * write loop for bytes outside libsndfile.
 */
#include "audio/audio_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#if TONALIGN_HAVE_SNDFILE
#include <sndfile.h>
#endif

namespace tonalign::audio {

#if TONALIGN_HAVE_SNDFILE
namespace {

SF_INFO Info(const WriteFormat& o) {
  SF_INFO info{};
  info.samplerate = static_cast<int>(o.rate);  // a whole number in range: checked with the options
  info.channels = o.channels;
  // Wav, and anything else not listed, including Raw, gets the WAV container.
  const int major = o.container == Container::Flac   ? SF_FORMAT_FLAC
                    : o.container == Container::Aiff ? SF_FORMAT_AIFF
                    : o.container == Container::Caf  ? SF_FORMAT_CAF
                                                     : SF_FORMAT_WAV;
  const int sub = o.depth == Depth::Pcm24   ? SF_FORMAT_PCM_24
                  : o.depth == Depth::Pcm32 ? SF_FORMAT_PCM_32
                  : o.depth == Depth::Float ? SF_FORMAT_FLOAT
                                            : SF_FORMAT_PCM_16;
  // libsndfile's format is the container bits joined with the sample subtype bits.
  info.format = major | sub;
  return info;
}

// libsndfile writes through these calls on the descriptor, so that every
// failed write is seen: sf_close reports none, and FLAC's last frames and
// the header's final sizes are written there.
struct Descriptor {
  int fd;
  int error = 0;  // the first errno of a failed call
  sf_count_t Failed(sf_count_t result) {
    // Only the first failure is kept; EIO stands in when errno is zero, so any failed call leaves
    // a nonzero error for WriteAudio to test.
    if (error == 0) error = errno != 0 ? errno : EIO;
    return result;
  }
};

Descriptor& Of(void* user) {
  return *static_cast<Descriptor*>(user);
}

sf_count_t Length(void* user) {
  struct stat st {};
  if (fstat(Of(user).fd, &st) != 0) return Of(user).Failed(-1);
  return st.st_size;
}

sf_count_t Seek(sf_count_t offset, int whence, void* user) {
  const off_t at = lseek(Of(user).fd, offset, whence);
  return at < 0 ? Of(user).Failed(-1) : at;
}

sf_count_t Tell(void* user) {
  // The current position is a seek of zero from where the descriptor stands.
  return Seek(0, SEEK_CUR, user);
}

sf_count_t Read(void* into, sf_count_t count, void* user) {
  sf_count_t done = 0;
  while (done < count) {
    const ssize_t got =
        read(Of(user).fd, static_cast<char*>(into) + done, static_cast<std::size_t>(count - done));
    if (got < 0 && errno == EINTR) continue;
    // A read that fails after some bytes returns those bytes; the error is recorded only when
    // nothing was read.
    if (got < 0) return done > 0 ? done : Of(user).Failed(-1);
    // End of file ends the loop and returns the short count.
    if (got == 0) break;
    done += got;
  }
  return done;
}

sf_count_t Write(const void* from, sf_count_t count, void* user) {
  sf_count_t done = 0;
  while (done < count) {
    const ssize_t put = write(Of(user).fd, static_cast<const char*>(from) + done,
                              static_cast<std::size_t>(count - done));
    if (put < 0 && errno == EINTR) continue;
    // A write that makes no progress gives no errno, so EIO is supplied for Failed to record.
    if (put == 0) errno = EIO;
    // Returns the bytes written before the failure.
    if (put <= 0) return Of(user).Failed(done);
    done += put;
  }
  return done;
}

std::string Reason(int error) {
  std::string reason = std::strerror(error);
  // Seeking a pipe fails with ESPIPE, and a bare strerror would not explain why seeking was
  // needed.
  if (error == ESPIPE) {
    reason +=
        ": an audio file's header is completed after the samples, which needs a file that can be "
        "rewound";
  }
  return reason;
}

// Samples a block, whatever the channel count: one libsndfile call each.
constexpr std::int64_t kBlockSamples = 1 << 16;

// Every frame from source at the sample type Sample; false as soon as
// libsndfile takes fewer frames than given.
template <typename Sample, typename WriteFrames>
bool WriteSamples(const WriteFormat& o, std::int64_t total, FrameSource& source, SNDFILE* file,
                  WriteFrames writeFrames) {
  const std::int64_t channels = o.channels;
  // Frames per block keep about kBlockSamples samples and never fall below one: 2 channels give
  // 32768 frames, 3 give 21845 frames of 65535 samples.
  const std::int64_t perBlock = std::max<std::int64_t>(1, kBlockSamples / channels);
  std::vector<Sample> block(static_cast<std::size_t>(perBlock * channels));
  for (std::int64_t done = 0; done < total;) {
    // The last block is shorter: 100000 stereo frames go as 32768, 32768, 32768 and 1696.
    const std::int64_t frames = std::min(perBlock, total - done);
    source.Fill(block.data(), frames);
    if (writeFrames(file, block.data(), frames) != frames) return false;
    done += frames;
  }
  return true;
}

}  // namespace

std::string WriteFormatProblem(const WriteFormat& o) {
  SF_INFO info = Info(o);
  // A nonzero check means libsndfile can write this format; the empty string means no problem.
  if (sf_format_check(&info)) return "";
  const char* depth = o.depth == Depth::Pcm16   ? "16-bit"
                      : o.depth == Depth::Pcm24 ? "24-bit"
                      : o.depth == Depth::Pcm32 ? "32-bit"
                                                : "floating-point";
  return std::string("libsndfile cannot write a ") + ContainerName(o.container) + " file of " +
         std::to_string(o.channels) + " channel" + (o.channels > 1 ? "s" : "") + " of " + depth +
         " samples at " + std::to_string(info.samplerate) + " Hz";
}

bool WriteAudio(std::FILE* stream, const WriteFormat& o, std::int64_t frames, FrameSource& source,
                std::string& error) {
  // Bytes still in the stdio buffer must reach the descriptor before libsndfile writes to it
  // directly, or they would land after the audio data.
  if (std::fflush(stream) != 0) {
    error = std::strerror(errno);
    return false;
  }
  Descriptor descriptor{fileno(stream)};
  SF_VIRTUAL_IO io{Length, Seek, Read, Write, Tell};
  SF_INFO info = Info(o);
  SNDFILE* file = sf_open_virtual(&io, SFM_WRITE, &info, &descriptor);
  if (file == nullptr) {
    // A recorded errno says more than libsndfile's generic open error.
    error = descriptor.error != 0 ? Reason(descriptor.error) : sf_strerror(nullptr);
    return false;
  }
  bool ok = false;
  switch (o.depth) {
    case Depth::Pcm16:
      ok = WriteSamples<std::int16_t>(o, frames, source, file, sf_writef_short);
      break;
    case Depth::Pcm24:
      // Both 24-bit and 32-bit hand libsndfile 32-bit integers; the subtype set in Info decides
      // what is stored.
      ok = WriteSamples<std::int32_t>(o, frames, source, file, sf_writef_int);
      break;
    case Depth::Pcm32:
      ok = WriteSamples<std::int32_t>(o, frames, source, file, sf_writef_int);
      break;
    case Depth::Float:
      ok = WriteSamples<float>(o, frames, source, file, sf_writef_float);
      break;
  }
  // The message is taken before sf_close, after which the handle is no longer valid.
  error = ok ? "" : sf_strerror(file);
  const int closed = sf_close(file);
  // Closing can write the last frames and the header's final sizes, so a descriptor error is
  // checked after it and overrides every other message.
  if (descriptor.error != 0) {
    error = Reason(descriptor.error);
    return false;
  }
  // A close error is reported only when the samples themselves were written.
  if (ok && closed != 0) error = sf_error_number(closed);
  return ok && closed == 0;
}

#else

std::string WriteFormatProblem(const WriteFormat&) {
  return "built without libsndfile";
}

bool WriteAudio(std::FILE*, const WriteFormat&, std::int64_t, FrameSource&, std::string& error) {
  error = "built without libsndfile";
  return false;
}

#endif

bool AudioFilesSupported() {
  return TONALIGN_HAVE_SNDFILE != 0;
}

const char* ContainerName(Container container) {
  switch (container) {
    case Container::Wav:
      return "WAV";
    case Container::Flac:
      return "FLAC";
    case Container::Aiff:
      return "AIFF";
    case Container::Caf:
      return "CAF";
    case Container::Raw:
      break;
  }
  return "headerless";
}

bool WriteFully(int fd, const char* from, std::size_t size) {
  while (size > 0) {
    const ssize_t put = write(fd, from, size);
    if (put < 0 && errno == EINTR) continue;
    // errno from write is left for the caller to read.
    if (put < 0) return false;
    if (put == 0) {
      errno = ENOSPC;  // no progress and no reason given: the usual one
      return false;
    }
    // A partial write advances past the bytes taken and retries the rest.
    from += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

}  // namespace tonalign::audio
