#include "snippets.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "audio/audio_writer.h"
#include "common/atomic_file.h"

namespace watchtool {
namespace {

// Two seconds a channel: the watcher gives an event out once it has seen
// the tone again for a while, about a second later at most. Only with
// --snippets: 12 MiB for 8 channels at 192 kHz.
constexpr double kHistorySeconds = 2.0;
// Samples shown before and after an event, for its context: 10 ms.
constexpr double kMarginSeconds = 0.01;

// The snippet's samples for the audio writer, mono floats.
class Samples final : public tonalign::audio::FrameSource {
 public:
  explicit Samples(const std::vector<float>& x) : x_(x) {}
  void Fill(std::int16_t*, std::int64_t) override { std::abort(); }
  void Fill(std::int32_t*, std::int64_t) override { std::abort(); }
  void Fill(float* out, std::int64_t frames) override {
    std::copy_n(x_.begin() + static_cast<std::ptrdiff_t>(next_), frames, out);
    next_ += static_cast<std::size_t>(frames);
  }

 private:
  const std::vector<float>& x_;
  std::size_t next_ = 0;
};

}  // namespace

Snippets::Snippets(const std::string& folder, std::int64_t most, double rate, int channels)
    : folder_(folder),
      left_(most),
      rate_(rate),
      capacity_(static_cast<std::size_t>(std::ceil(kHistorySeconds * rate))),
      history_(folder.empty() ? 0 : static_cast<std::size_t>(channels),
               std::vector<float>(capacity_)),
      kept_(static_cast<std::size_t>(channels), 0) {}

void Snippets::Keep(int channel, const float* x, std::size_t count) {
  if (folder_.empty()) return;
  std::vector<float>& ring = history_[static_cast<std::size_t>(channel)];
  std::int64_t& kept = kept_[static_cast<std::size_t>(channel)];
  for (std::size_t i = 0; i < count; ++i) {
    ring[static_cast<std::size_t>(kept % static_cast<std::int64_t>(capacity_))] = x[i];
    ++kept;
  }
}

std::string Snippets::Write(int channel, const tonalign::watch::Event& e) {
  if (folder_.empty() || left_ <= 0) return "";
  const std::vector<float>& ring = history_[static_cast<std::size_t>(channel)];
  const std::int64_t kept = kept_[static_cast<std::size_t>(channel)];
  const auto margin = static_cast<std::int64_t>(std::llround(kMarginSeconds * rate_));
  // 0-based, within what the ring still holds.
  const std::int64_t oldest =
      std::max<std::int64_t>(0, kept - static_cast<std::int64_t>(capacity_));
  const std::int64_t from = std::max(oldest, e.First - 1 - margin);
  const std::int64_t to = std::min(kept, e.Last + margin);
  if (to <= from) return "";
  std::vector<float> x;
  for (std::int64_t i = from; i < to; ++i) {
    x.push_back(ring[static_cast<std::size_t>(i % static_cast<std::int64_t>(capacity_))]);
  }
  const std::string path = folder_ + "/event-" + std::to_string(channel + 1) + "-" +
                           std::to_string(e.First) + "-" + tonalign::watch::EventKey(e.Class) +
                           ".wav";
  tonalign::tools::AtomicFile file;
  std::string error;
  if (!file.Open(path, error)) return "";
  Samples samples(x);
  const tonalign::audio::WriteFormat format{tonalign::audio::Container::Wav,
                                            tonalign::audio::Depth::Float, 1, std::round(rate_)};
  if (!tonalign::audio::WriteAudio(file.Stream(), format, static_cast<std::int64_t>(x.size()),
                                   samples, error) ||
      !file.Commit(error)) {
    file.Abandon();
    return "";
  }
  --left_;
  return path;
}

}  // namespace watchtool
