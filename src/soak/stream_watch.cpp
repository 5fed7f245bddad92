#include "soak/stream_watch.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "soak/records.h"
#include "soak/session.h"
#include "watch/wav_body.h"
#include "watch/wav_header.h"

namespace tonalign::soak {
namespace {

// A read takes what the pipe holds, up to this: a live stream's events
// come out as its bytes do, a file's in few calls.
constexpr std::size_t kReadBytes = 262144;

// The stream's layout: a WAV header if it starts with one (the bytes read
// to tell stay in head, from its first sample on, and wav is set), else the
// options'.
std::optional<Stream> Sniff(const Reader& read, const Settings& o, std::vector<unsigned char>& head,
                            std::optional<tonalign::watch::WavFormat>& wav, std::string& error) {
  using tonalign::watch::HeaderStatus;
  bool atEnd = false;
  for (;;) {
    const auto header = tonalign::watch::ParseWavHeader(head, atEnd);
    if (header.Status == HeaderStatus::NotWav) {
      return Stream{o.rate, o.channels, o.format, false};
    }
    if (header.Status == HeaderStatus::Bad) {
      error = "a bad WAV header: " + header.Error;
      return std::nullopt;
    }
    if (header.Status == HeaderStatus::Parsed) {
      head.erase(head.begin(),
                 head.begin() + static_cast<std::ptrdiff_t>(header.Format.DataOffset));
      wav = header.Format;
      return StreamOfWav(header.Format, o, error);
    }
    unsigned char buffer[4096];
    std::size_t got = 0;
    switch (read(buffer, sizeof buffer, got)) {
      case ReadStatus::Data:
        head.insert(head.end(), buffer, buffer + got);
        break;
      case ReadStatus::End:
      case ReadStatus::Stopped:
        atEnd = true;
        break;
      case ReadStatus::Failed:
        error = std::string("cannot read the input: ") + std::strerror(errno);
        return std::nullopt;
    }
  }
}

std::string StartRecord(const Settings& o, const Stream& stream, const ExpectedTone& tone) {
  return "{\"type\":\"start\",\"input\":" + JsonString(o.input) + ",\"container\":\"" +
         (stream.wav ? "wav" : "raw") + "\",\"rate\":" + JsonNumber(stream.rate) +
         ",\"channels\":" + std::to_string(stream.channels) + ",\"format\":\"" +
         tonalign::watch::SampleFormatName(stream.format) +
         "\",\"frequency\":" + JsonNumber(tone.CyclesPerSample * stream.rate) +
         ",\"level_dbfs\":" + JsonNumber(20 * std::log10(tone.Amplitude)) + "}";
}

// The notes for the verdict's line: a part frame held at the input's end,
// a WAV file cut short or ended inside a header, and part frames a WAV
// body left out (whatever stopped the watch).
std::string VerdictNotes(bool ended, std::size_t held,
                         const std::optional<tonalign::watch::WavBody>& body) {
  std::vector<std::string> notes;
  if (ended && held > 0) {
    notes.push_back("the input ended inside a frame (" + std::to_string(held) +
                    " bytes left over)");
  }
  if (ended && body && body->Missing() > 0) {
    notes.push_back("the input ended " + std::to_string(body->Missing()) +
                    " bytes before its WAV header's data size");
  }
  if (ended && body && body->InHeader()) {
    notes.push_back("the input ended inside a WAV header that followed the samples");
  }
  if (body && body->PartFrames() > 0) {
    notes.push_back("a WAV data chunk ended inside a frame (" + std::to_string(body->PartFrames()) +
                    " bytes left out)");
  }
  std::string joined;
  for (const std::string& n : notes) joined += (joined.empty() ? "" : "; ") + n;
  return joined;
}

}  // namespace

int WatchStream(const Settings& o, const std::optional<watch::ExpectedTone>& reference,
                const Reader& read, Outputs& out) {
  std::string error;
  std::vector<unsigned char> pending;
  std::optional<tonalign::watch::WavFormat> wav;
  const auto stream = Sniff(read, o, pending, wav, error);
  if (!stream) throw Error(error);
  // A WAV file's tags and the headers of files written on after it are no
  // samples.
  std::optional<tonalign::watch::WavBody> body;
  if (wav) {
    body.emplace(*wav);
    pending.resize(body->Keep(pending.data(), pending.size()));
  }
  const ExpectedTone tone = ExpectedFor(o, reference, stream->rate);
  out.Record(StartRecord(o, *stream, tone));
  Session session(o, *stream, tone, out);
  std::string stoppedBy = "end of input";
  const auto stoppedEarly = [&session] {
    return session.Stopped().empty() ? "duration" : "lock timeout";
  };
  const auto inputError = [&session](const std::string& why) {
    // What was watched so far still gets its summary; the verdict is an error.
    session.Finish();
    return session.Verdict("input error", "", why);
  };
  bool more = session.Take(pending);
  if (!more) stoppedBy = stoppedEarly();
  if (more && body && !body->Error().empty()) return inputError(body->Error());
  // Reads land after the part frame left over, and whole frames are fed
  // from where they landed: no copy of the stream, no clearing of memory.
  const std::size_t frame = session.FrameBytes();
  std::vector<unsigned char> buffer(kReadBytes + frame + tonalign::watch::kMostCarried);
  std::size_t held = pending.size();
  std::copy(pending.begin(), pending.end(), buffer.begin());
  while (more) {
    // Bytes the body could not yet tell go before the new ones.
    std::size_t carried = 0;
    if (body) {
      const auto c = body->Carried();
      std::copy(c.begin(), c.end(), buffer.begin() + static_cast<std::ptrdiff_t>(held));
      carried = c.size();
    }
    std::size_t got = 0;
    const ReadStatus status = read(buffer.data() + held + carried, kReadBytes, got);
    if (status == ReadStatus::End) break;
    if (status == ReadStatus::Stopped) {
      stoppedBy = "signal";
      break;
    }
    if (status == ReadStatus::Failed) {
      return inputError(std::string("cannot read the input: ") + std::strerror(errno));
    }
    got += carried;
    if (body) got = body->Keep(buffer.data() + held, got);
    held += got;
    const std::size_t frames = held / frame;
    if (!session.Take(buffer.data(), frames)) stoppedBy = stoppedEarly(), more = false;
    if (more && body && !body->Error().empty()) return inputError(body->Error());
    std::copy(buffer.begin() + static_cast<std::ptrdiff_t>(frames * frame),
              buffer.begin() + static_cast<std::ptrdiff_t>(held), buffer.begin());
    held -= frames * frame;
  }
  session.Finish();
  return session.Verdict(stoppedBy, VerdictNotes(stoppedBy == "end of input", held, body));
}

}  // namespace tonalign::soak
