/*
 * Writes each event's waveform as a mono float WAV file in the snippets folder, named from its
 * channel, first frame and class. A name that matches a kept file is refused. The file goes
 * through an AtomicFile that is committed on success or abandoned on failure. The budget in left_
 * drops only after a file is committed.
 */
#include "soak/snippets.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "audio/audio_writer.h"
#include "common/atomic_file.h"
#include "common/escape.h"
#include "common/same_file.h"

namespace tonalign::soak {
namespace {

// The snippet's samples for the audio writer, mono floats.
class Samples final : public tonalign::audio::FrameSource {
 public:
  explicit Samples(const std::vector<float>& x) : x_(x) {}
  // Write asks only for Depth::Float, so the integer Fills are not expected; they abort.
  void Fill(std::int16_t*, std::int64_t) override { std::abort(); }
  void Fill(std::int32_t*, std::int64_t) override { std::abort(); }
  // Each call continues where the last one stopped; Write asks for exactly x.size() frames in all.
  void Fill(float* out, std::int64_t frames) override {
    std::copy_n(x_.begin() + static_cast<std::ptrdiff_t>(next_), frames, out);
    next_ += static_cast<std::size_t>(frames);
  }

 private:
  // A reference, so the window's samples must outlive this object.
  const std::vector<float>& x_;
  std::size_t next_ = 0;
};

}  // namespace

Snippets::Snippets(const std::string& folder, std::int64_t most, double rate,
                   std::vector<std::string> kept)
    : folder_(folder), left_(most), rate_(rate), kept_(std::move(kept)) {}

std::string Snippets::FolderProblem(const std::string& folder) {
  struct stat st {};
  const std::string shown = "--snippets '" + tonalign::tools::DisplayText(folder) + "': ";
  if (stat(folder.c_str(), &st) != 0) return shown + std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return shown + std::strerror(ENOTDIR);
  // Write and search rights are both needed to create files inside the folder.
  if (access(folder.c_str(), W_OK | X_OK) != 0) return shown + std::strerror(errno);
  return "";
}

bool Snippets::Write(int channel, const tonalign::watch::Event& e, const Window& w,
                     std::string& error) {
  // Once the budget is spent, later events are skipped and still count as success.
  if (left_ <= 0) return true;
  const std::vector<float>& x = w.Samples;
  // Channels are numbered from 1 in the name: channel 0 with First 48000 gives
  // event-1-48000-<key>.wav.
  const std::string path = folder_ + "/event-" + std::to_string(channel + 1) + "-" +
                           std::to_string(e.First) + "-" + tonalign::watch::EventKey(e.Class) +
                           ".wav";
  for (const std::string& kept : kept_) {
    if (tonalign::tools::NamesInput(path, kept)) {
      error = "snippet '" + tonalign::tools::DisplayText(path) + "' names '" +
              tonalign::tools::DisplayText(kept) + "': not written over it";
      return false;
    }
  }
  tonalign::tools::AtomicFile file;
  if (!file.Open(path, error)) return false;
  Samples samples(x);
  const tonalign::audio::WriteFormat format{tonalign::audio::Container::Wav,
                                            tonalign::audio::Depth::Float, 1, std::round(rate_)};
  if (!tonalign::audio::WriteAudio(file.Stream(), format, static_cast<std::int64_t>(x.size()),
                                   samples, error) ||
      !file.Commit(error)) {
    // A failed write or commit leaves no partial file, and left_ is unchanged.
    file.Abandon();
    return false;
  }
  --left_;
  return true;
}

}  // namespace tonalign::soak
