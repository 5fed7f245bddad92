// A watched stream as tonalign-watch takes it: its WAV header read and held
// to the watch's bounds, the chunks and headers after its samples, and its
// samples fed to a whole watch (every channel's watcher, records, stats and
// verdict), in reads whose sizes the input's first byte sets so that every
// header is also cut. Nothing may crash, hang or allocate beyond bounds,
// whatever the headers claim.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>

#include "soak/stream_watch.h"

namespace {

// Enough for a header and a few of its frames: the watch's cost per byte
// is no fuzzing matter.
constexpr std::size_t kMostBytes = 1 << 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
  (void)quiet;
  if (size < 1 || size > kMostBytes) return 0;
  const std::size_t piece = 1 + data[0] % 97;
  const std::uint8_t* at = data + 1;
  const std::uint8_t* end = data + size;
  tonalign::soak::Settings settings;
  settings.frequency = 1000.0;
  settings.statsEvery = 0.05;
  settings.lockTimeout = 0.5;
  settings.quiet = true;
  const tonalign::soak::Reader read = [&](unsigned char* into, std::size_t room,
                                          std::size_t& count) {
    if (at == end) return tonalign::soak::ReadStatus::End;
    count = std::min({room, piece, static_cast<std::size_t>(end - at)});
    std::memcpy(into, at, count);
    at += count;
    return tonalign::soak::ReadStatus::Data;
  };
  try {
    tonalign::soak::Outputs out(settings);
    tonalign::soak::WatchStream(settings, std::nullopt, read, out);
  } catch (const tonalign::soak::Error&) {
  }
  return 0;
}
