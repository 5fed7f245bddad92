// The sample stream and the peak search over arbitrary bytes: no crash, no
// read beyond the data, and the StartSample is the sample at which the
// search says it stopped.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "compare/peak_alignment.h"
#include "pcm/sample_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const int fd = memfd_create("fuzz-stream", 0);
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);
  static tonalign::SampleStream stream;
  if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) {
    std::abort();
  }
  if (!stream.Open(path.c_str())) std::abort();

  const std::int64_t wholeSamples = static_cast<std::int64_t>(size / 2);
  std::int64_t seen = 0;
  const tonalign::PeakResult result = tonalign::FindFirstPeak(stream, [&](std::int16_t sample) {
    if (sample != tonalign::DecodeSample(data + 2 * seen)) std::abort();
    ++seen;
  });
  if (seen != result.SamplesRead) std::abort();
  if (result.Found) {
    // The search stops inside the data, at a sample not above the peak.
    const std::int64_t read = result.SamplesRead;
    if (read < 3 || read > wholeSamples || stream.AtEnd()) std::abort();
    const std::uint8_t* last = data + 2 * (read - 1);
    if (result.StartSample != tonalign::DecodeSample(last)) std::abort();
    if (result.StartSample > result.Peak || result.Peak < 0) std::abort();
    std::int16_t next;
    const bool more = stream.ReadSample(next);
    if (more != (read < wholeSamples)) std::abort();
    if (more && next != tonalign::DecodeSample(last + 2)) std::abort();
  } else {
    // Only the end of the data stops a search without a peak.
    if (result.SamplesRead != wholeSamples || !stream.AtEnd()) std::abort();
  }
  stream.Close();
  return 0;
}
