// Which bytes after a WAV header are samples, fed as a pipe hands them over:
// a byte at a time up to all at once, each cut through every chunk header.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "watch/wav_body.h"
#include "watch/wav_header.h"

namespace {

using Bytes = std::vector<unsigned char>;
using tonalign::watch::HeaderStatus;

// Written as both the RIFF size and a data size that gives no length; in the RF64 header the
// 32-bit sizes are set to it as well, and the real lengths are in ds64.
constexpr std::uint32_t kUnknown = 0xFFFFFFFF;

void Put(Bytes& b, const std::string& s) {
  b.insert(b.end(), s.begin(), s.end());
}

// Writes the low `width` bytes of v, low byte first (little-endian): Put(b, 16, 4) appends 10 00
// 00 00.
void Put(Bytes& b, std::uint64_t v, int width) {
  for (int i = 0; i < width; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// A 16-byte fmt chunk with format tag 1 (integer PCM).
Bytes Fmt(int channels, int rate, int bits) {
  Bytes b;
  Put(b, "fmt ");
  Put(b, 16, 4);
  Put(b, 1, 2);
  Put(b, static_cast<std::uint64_t>(channels), 2);
  Put(b, static_cast<std::uint64_t>(rate), 4);
  // Byte rate, then block align: 48000 Hz, one channel, 16 bits gives 96000 bytes a second and 2
  // bytes a frame.
  Put(b, static_cast<std::uint64_t>(rate * channels * bits / 8), 4);
  Put(b, static_cast<std::uint64_t>(channels * bits / 8), 2);
  Put(b, static_cast<std::uint64_t>(bits), 2);
  return b;
}

// A header up to its first sample.
Bytes Header(std::uint32_t dataBytes, int rate = 48000, int bits = 16) {
  Bytes b;
  Put(b, "RIFF");
  Put(b, kUnknown, 4);
  Put(b, "WAVE");
  const Bytes fmt = Fmt(1, rate, bits);
  b.insert(b.end(), fmt.begin(), fmt.end());
  Put(b, "data");
  Put(b, dataBytes, 4);
  return b;
}

// An RF64 header whose lengths come only from its ds64 chunk, since the RIFF and data sizes are
// both kUnknown.
Bytes Rf64Header(std::uint64_t dataBytes) {
  Bytes b;
  Put(b, "RF64");
  Put(b, kUnknown, 4);
  Put(b, "WAVE");
  Put(b, "ds64");
  // Three 8-byte fields and a 4-byte table count: 8 + 8 + 8 + 4 = 28.
  Put(b, 28, 4);
  Put(b, dataBytes + 100, 8);
  Put(b, dataBytes, 8);
  // The frame count, at 2 bytes a frame for mono 16-bit.
  Put(b, dataBytes / 2, 8);
  Put(b, 0, 4);
  const Bytes fmt = Fmt(1, 48000, 16);
  b.insert(b.end(), fmt.begin(), fmt.end());
  Put(b, "data");
  Put(b, kUnknown, 4);
  return b;
}

// A chunk of the given id and size; an odd size gets one pad byte, so Chunk("LIST", 5) is 8 + 6
// bytes.
Bytes Chunk(const std::string& id, std::uint32_t size) {
  Bytes b;
  Put(b, id);
  Put(b, size, 4);
  b.insert(b.end(), size + (size & 1), 'x');  // body and pad: all chunk-name bytes
  return b;
}

// Samples numbered from first, their top bit set: never a chunk's name.
Bytes Samples(std::size_t n, int first = 0) {
  // Each byte is 0x80 | ((first + i) & 0x7F), so the count wraps every 128; Samples(40) joined to
  // Samples(60, 40) equals Samples(100), which lets a second file's samples read as the first
  // file's going on.
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i)
    b[i] = static_cast<unsigned char>(0x80 | ((first + i) & 0x7F));
  return b;
}

// Overwrites the first four bytes, turning RIFF into RIFX or a block of 'x' into a 128-byte block
// starting "TAG ".
Bytes Renamed(Bytes header, const char* magic) {
  std::copy_n(magic, 4, header.begin());
  return header;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// stream runs from the header on; samples are the bytes Keep must pass through; error is a
// substring the body's error must contain, empty for none.
struct Case {
  const char* name;
  Bytes stream;
  Bytes samples;
  std::string error;
};

// "ID3", version bytes 4 and 0, flags 0, then the body size in four 7-bit bytes, most significant
// first: 300 becomes 0, 0, 2, 44.
Bytes Id3Tag(std::uint32_t body) {
  Bytes b;
  Put(b, "ID3");
  b.insert(b.end(), {4, 0, 0});
  for (int shift = 21; shift >= 0; shift -= 7) b.push_back((body >> shift) & 0x7F);
  b.insert(b.end(), body, 0xFF);  // no help for a search that ignored the size
  return b;
}

// Enough bytes after the samples that they cannot be junk.
constexpr std::size_t kGoesOn = tonalign::watch::kTrailingJunk + 100;

std::vector<Case> Cases() {
  Bytes hugeList = Chunk("LIST", 0);
  // Bytes 4 and 7 are the size's lowest and highest, so the size becomes 0x7F0000F0, more than the
  // stream holds, while the chunk stays 8 bytes long.
  hugeList[4] = 0xF0, hugeList[7] = 0x7F;
  return {
      {"size_unknown_runs_to_the_end", Join({Header(kUnknown), Samples(100), Chunk("LIST", 8)}),
       Join({Samples(100), Chunk("LIST", 8)}), ""},
      {"size_of_a_recorder_that_runs_on",
       Join({Header(0x80000000), Samples(100), Chunk("LIST", 8)}),
       Join({Samples(100), Chunk("LIST", 8)}), ""},
      {"tags_after_the_data",
       Join({Header(100), Samples(100), Chunk("LIST", 26), Chunk("id3 ", 0)}), Samples(100), ""},
      {"odd_data_padded", Join({Header(9, 48000, 24), Samples(9), Bytes{0}, Chunk("id3 ", 5)}),
       Samples(9), ""},
      {"odd_data_pad_byte_left_out", Join({Header(9, 48000, 24), Samples(9), Chunk("LIST", 5)}),
       Samples(9), ""},
      {"junk_at_the_end", Join({Header(100), Samples(100), Bytes(100, 0)}), Samples(100), ""},
      {"stale_size_more_samples", Join({Header(40), Samples(40 + kGoesOn)}), Samples(40 + kGoesOn),
       ""},
      {"stale_odd_size_keeps_the_pad_byte", Join({Header(39, 48000, 24), Samples(39 + kGoesOn)}),
       Samples(39 + kGoesOn), ""},
      {"an_empty_chunk_then_a_second_file",
       Join({Header(40), Samples(40), Chunk("LIST", 0), Header(kUnknown), Samples(60, 40)}),
       Samples(100), ""},
      {"a_part_frame_left_out_before_a_second_file",
       Join({Header(41), Samples(41), Bytes{0}, Header(kUnknown), Samples(60, 41)}),
       Join({Samples(40), Samples(60, 41)}), ""},
      {"a_chunk_too_large_is_samples", Join({Header(40), Samples(40), hugeList, Samples(kGoesOn)}),
       Join({Samples(40), hugeList, Samples(kGoesOn)}), ""},
      {"a_second_file_goes_on",
       Join({Header(40), Samples(40), Chunk("LIST", 4), Header(kUnknown), Samples(60, 40)}),
       Samples(100), ""},
      {"an_id3_tag_then_a_second_file",
       Join({Header(40), Samples(40), Id3Tag(300), Header(kUnknown), Samples(60, 40)}),
       Samples(100), ""},
      {"an_id3v1_tag_then_a_second_file",
       Join({Header(40), Samples(40), Renamed(Bytes(128, 'x'), "TAG "), Header(kUnknown),
             Samples(60, 40)}),
       Samples(100), ""},
      {"a_second_file_of_another_rate",
       Join({Header(40), Samples(40), Header(kUnknown, 44100), Samples(60, 40)}), Samples(40),
       "another layout (1 channels, 44100 Hz, s16)"},
      {"a_second_file_big_endian",
       Join({Header(40), Samples(40), Renamed(Header(kUnknown), "RIFX"), Samples(8)}), Samples(40),
       "big-endian"},
      {"rf64_length_from_ds64", Join({Rf64Header(50), Samples(50), Chunk("JUNK", 12)}), Samples(50),
       ""},
  };
}

// The stream as tonalign-watch reads it: its header parsed, then reads of
// at most `piece` bytes, the carried bytes put back before each.
std::pair<Bytes, std::string> Watch(const Bytes& stream, std::size_t piece) {
  // The loop starts at the parsed Format.DataOffset, the first sample byte.
  const auto header = tonalign::watch::ParseWavHeader(stream, false);
  EXPECT_EQ(header.Status, HeaderStatus::Parsed);
  tonalign::watch::WavBody body(header.Format);
  Bytes kept;
  // Stops once the body reports an error, so nothing after it is kept.
  for (std::size_t at = header.Format.DataOffset; at < stream.size() && body.Error().empty();) {
    const std::size_t got = std::min(piece, stream.size() - at);
    // Each read begins with what Keep held back last time, so a chunk header cut between pieces is
    // seen whole on the next call.
    Bytes buffer(body.Carried().begin(), body.Carried().end());
    EXPECT_LE(buffer.size(), tonalign::watch::kMostCarried);
    buffer.insert(buffer.end(), stream.begin() + static_cast<std::ptrdiff_t>(at),
                  stream.begin() + static_cast<std::ptrdiff_t>(at + got));
    // n is how many leading bytes of the buffer are samples; only those are kept.
    const std::size_t n = body.Keep(buffer.data(), buffer.size());
    kept.insert(kept.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
    at += got;
  }
  return {kept, body.Error()};
}

// Every case runs at every piece size, from one byte a read to the whole stream at once.
class Body : public testing::TestWithParam<std::tuple<Case, std::size_t>> {};

TEST_P(Body, KeepsTheSamplesAndNothingElse) {
  const auto& [c, piece] = GetParam();
  const auto [kept, error] = Watch(c.stream, piece);
  EXPECT_EQ(kept, c.samples);
  if (c.error.empty()) {
    EXPECT_EQ(error, "");
  } else {
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

// Names read like "tags_after_the_data_by_8".
INSTANTIATE_TEST_SUITE_P(Streams, Body,
                         testing::Combine(testing::ValuesIn(Cases()),
                                          testing::Values(1, 3, 8, 4096, 1 << 20)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_by_" +
                                  std::to_string(std::get<1>(info.param));
                         });

// A 101-byte first file at 2 bytes a frame gives 50 frames (100 bytes) and one part frame; the
// second claims 100 bytes but brings 60.
TEST(WavBody, SaysWhatItLeftOutAndWhatNeverCame) {
  const Bytes stream = Join({Header(101), Samples(101), Header(100), Samples(60)});
  const auto header = tonalign::watch::ParseWavHeader(stream, false);
  tonalign::watch::WavBody body(header.Format);
  Bytes bytes(stream.begin() + static_cast<std::ptrdiff_t>(header.Format.DataOffset), stream.end());
  // 100 bytes from the first file plus 60 from the second.
  EXPECT_EQ(body.Keep(bytes.data(), bytes.size()), 160u);
  EXPECT_EQ(body.PartFrames(), 1u);
  // 100 bytes claimed less 60 that came.
  EXPECT_EQ(body.Missing(), 40u);
}

// A RIFX header on its own is refused at parse time as Bad, naming big-endian.
TEST(WavHeader, BigEndianIsRefusedNotTakenForRawSamples) {
  const auto h = tonalign::watch::ParseWavHeader(Renamed(Header(40), "RIFX"), false);
  EXPECT_EQ(h.Status, HeaderStatus::Bad);
  EXPECT_NE(h.Error.find("big-endian"), std::string::npos);
}

}  // namespace
