// A watched stream as tonalign-watch takes it: its WAV header read and held
// to the watch's bounds, then its samples fed to a whole watch (every
// channel's watcher, records, stats and verdict). Nothing may crash, hang
// or allocate beyond bounds, whatever the header claims.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "soak/session.h"
#include "watch/wav_header.h"

namespace {

// Enough for a header and a few of its frames: the watch's cost per byte
// is no fuzzing matter.
constexpr std::size_t kMostBytes = 1 << 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
  (void)quiet;
  if (size > kMostBytes) return 0;
  using tonalign::watch::HeaderStatus;
  std::vector<unsigned char> bytes(data, data + size);
  tonalign::soak::Settings settings;
  settings.frequency = 1000.0;
  settings.statsEvery = 0.05;
  settings.lockTimeout = 0.5;
  settings.quiet = true;
  const auto header = tonalign::watch::ParseWavHeader(bytes, true);
  std::optional<tonalign::soak::Stream> stream;
  std::string error;
  if (header.Status == HeaderStatus::NotWav) {
    stream = tonalign::soak::Stream{settings.rate, settings.channels, settings.format, false};
  } else if (header.Status == HeaderStatus::Parsed) {
    stream = tonalign::soak::StreamOfWav(header.Format, settings, error);
    bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(
                                                   std::min(header.Format.DataOffset, size)));
  }
  if (!stream) return 0;
  try {
    const auto tone = tonalign::soak::ExpectedFor(settings, std::nullopt, stream->rate);
    tonalign::soak::Outputs out(settings);
    tonalign::soak::Session session(settings, *stream, tone, out);
    session.Take(bytes);
    session.Finish();
    session.Verdict("end of input", "");
  } catch (const tonalign::soak::Error&) {
  }
  return 0;
}
