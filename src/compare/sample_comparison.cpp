/*
 * Counts how many leading pairs of two encoded 16-bit sample blocks stay within the threshold, and
 * drives the comparison walk that uses that count. Each public CountMatchingPairs overload tests
 * pair zero exactly, skips whole chunks that a vector screen passes, and sends any rejected chunk,
 * and the tail after the last whole chunk, to the exact per-pair test, so every pair is decided as
 * EncodedPairDiffers decides it. BlockMatcher chooses the coarse, fine or wide screen, and
 * Walk::ReadPair calls it to consume a run of matching pairs in one step before reading the next
 * pair on its own.
 */
#include "compare/sample_comparison.h"

#include <algorithm>
#include <cmath>

#include "compare/pair_arithmetic.h"
#include "pcm/cpu_features.h"

namespace tonalign {
namespace {

// Pairs checked together before the vector loop looks for a differing one.
constexpr std::size_t kChunkPairs = 32;

// Decodes both 2-byte samples and applies the per-pair test; every path in this file ends its
// decisions here.
inline bool EncodedPairDiffers(const unsigned char* reference, const unsigned char* input,
                               double gainLinear, double threshold) {
  return PairDiffers(DecodeSample(reference), DecodeSample(input), gainLinear, threshold);
}

// Pairs screened together before an uncertain one sends the chunk to the exact test.
constexpr std::size_t kScreenChunkPairs = 64;

#if defined(__x86_64__)
// The number of leading whole chunks whose every pair passes the screen.
__attribute__((target("avx2"))) std::size_t ScreenedChunks(const unsigned char* reference,
                                                           const unsigned char* input,
                                                           std::size_t chunks,
                                                           const PairScreen& screen) {
  // A chunk is 64 pairs, 128 bytes per stream, screened sixteen pairs at a time; any reject stops
  // the scan at that chunk. For example, with 3 chunks and a reject in chunk 1, it gives 1.
  for (std::size_t c = 0; c < chunks; ++c) {
    const unsigned char* r = reference + 2 * kScreenChunkPairs * c;
    const unsigned char* x = input + 2 * kScreenChunkPairs * c;
    std::uint32_t rejects = 0;
    for (std::size_t i = 0; i < kScreenChunkPairs; i += 16) {
      rejects |= ScreenRejectsOfSixteen(screen, r + 2 * i, x + 2 * i);
    }
    if (rejects != 0) return c;
  }
  return chunks;
}
#else
// Without x86-64 no chunk passes the screen, so every pair reaches the exact test.
std::size_t ScreenedChunks(const unsigned char*, const unsigned char*, std::size_t,
                           const PairScreen&) {
  return 0;
}
#endif

#if defined(__x86_64__)
// The number of leading whole chunks whose every pair passes the fine
// screen, the bounds of each chunk's quarters written as they are made.
__attribute__((target("avx2"))) std::size_t FineScreenedChunks(const unsigned char* reference,
                                                               const unsigned char* input,
                                                               std::size_t chunks,
                                                               const FineScreen& screen,
                                                               std::int32_t* bounds) {
  const __m256i factors = FineFactors(screen.Split);
  const __m256i low = _mm256_set1_epi16(screen.Split.Low);
  const __m128i limit = _mm_set1_epi32(screen.Limit);
  // The quarter bounds of each chunk are stored before its limit test, so the chunk that stops the
  // scan also has its bounds written.
  constexpr std::size_t kPerChunk = kFineChunkPairs / kFineBoundPairs;
  for (std::size_t c = 0; c < chunks; ++c) {
    const std::size_t at = 2 * kFineChunkPairs * c;
    const __m128i quarters = FineChunkBounds(reference + at, input + at, factors, low);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bounds + kPerChunk * c), quarters);
    // Signed compare of each quarter's bound with Limit; any larger one stops the scan at this
    // chunk.
    if (_mm_movemask_epi8(_mm_cmpgt_epi32(quarters, limit)) != 0) return c;
  }
  return chunks;
}
#else
std::size_t FineScreenedChunks(const unsigned char*, const unsigned char*, std::size_t,
                               const FineScreen&, std::int32_t*) {
  return 0;
}
#endif

// The exact test over whole chunks, for a gain and threshold the screen cannot
// take. Compiled twice, below: the AVX2 version halves its time.
__attribute__((always_inline)) inline std::size_t CountMatchingPairsExactlyBody(
    const unsigned char* reference, const unsigned char* input, std::size_t count,
    double gainLinear, double threshold) {
  std::size_t done = 0;
  // Whole chunks without a branch per pair, so that the loop vectorises.
  while (count - done >= kChunkPairs) {
    const unsigned char* r = reference + 2 * done;
    const unsigned char* x = input + 2 * done;
    int differing = 0;
    for (std::size_t i = 0; i < kChunkPairs; ++i) {
      differing |= EncodedPairDiffers(r + 2 * i, x + 2 * i, gainLinear, threshold);
    }
    // A chunk with a differing pair is left to the loop below, which finds its exact position.
    if (differing != 0) break;
    done += kChunkPairs;
  }
  // Resumes at the start of the failed chunk, or at the tail. For example, with count 70 and no
  // differences, two chunks of 32 pass and the last 6 pairs are checked one by one.
  while (done < count &&
         !EncodedPairDiffers(reference + 2 * done, input + 2 * done, gainLinear, threshold)) {
    ++done;
  }
  return done;
}

std::size_t CountMatchingPairsExactlyPortable(const unsigned char* reference,
                                              const unsigned char* input, std::size_t count,
                                              double gainLinear, double threshold) {
  return CountMatchingPairsExactlyBody(reference, input, count, gainLinear, threshold);
}

#if defined(__x86_64__)
// The same body as the portable version, compiled for AVX2 and chosen at run time.
__attribute__((target("avx2"))) std::size_t CountMatchingPairsExactlyAvx2(
    const unsigned char* reference, const unsigned char* input, std::size_t count,
    double gainLinear, double threshold) {
  return CountMatchingPairsExactlyBody(reference, input, count, gainLinear, threshold);
}
#endif

std::size_t CountMatchingPairsExactly(const unsigned char* reference, const unsigned char* input,
                                      std::size_t count, double gainLinear, double threshold) {
#if defined(__x86_64__)
  if (CpuHasAvx2()) {
    return CountMatchingPairsExactlyAvx2(reference, input, count, gainLinear, threshold);
  }
#endif
  return CountMatchingPairsExactlyPortable(reference, input, count, gainLinear, threshold);
}

}  // namespace

std::size_t CountMatchingPairs(const unsigned char* reference, const unsigned char* input,
                               std::size_t count, const PairScreen& screen, double gainLinear,
                               double threshold) {
  // Where every pair differs, screening would be wasted work.
  if (count == 0 || EncodedPairDiffers(reference, input, gainLinear, threshold)) return 0;
  // Without a usable screen or AVX2, the whole block goes to the exact test.
  if (!screen.Usable || !CpuHasAvx2()) {
    return CountMatchingPairsExactly(reference, input, count, gainLinear, threshold);
  }
  std::size_t done = 0;
  while (count - done >= kScreenChunkPairs) {
    // Only whole chunks are offered; the passing ones are added to done.
    done += kScreenChunkPairs * ScreenedChunks(reference + 2 * done, input + 2 * done,
                                               (count - done) / kScreenChunkPairs, screen);
    // Fewer than a chunk left means every remaining whole chunk passed; the tail goes to the exact
    // test.
    if (count - done < kScreenChunkPairs) break;
    // A chunk with a pair the screen could not pass: the exact test decides.
    for (std::size_t end = done + kScreenChunkPairs; done < end; ++done) {
      // If no pair in the rejected chunk differs, the loop goes back to screening from the next
      // chunk.
      if (EncodedPairDiffers(reference + 2 * done, input + 2 * done, gainLinear, threshold)) {
        return done;
      }
    }
  }
  return done + CountMatchingPairsExactly(reference + 2 * done, input + 2 * done, count - done,
                                          gainLinear, threshold);
}

std::size_t CountMatchingPairs(const unsigned char* reference, const unsigned char* input,
                               std::size_t count, const FineScreen& screen, double gainLinear,
                               double threshold, std::int32_t* bounds) {
  if (count == 0 || EncodedPairDiffers(reference, input, gainLinear, threshold)) return 0;
  std::size_t done = 0;
  while (count - done >= kFineChunkPairs) {
    // The bounds pointer moves with done, so that each entry stays at the position of its
    // kFineBoundPairs pairs.
    done += kFineChunkPairs * FineScreenedChunks(reference + 2 * done, input + 2 * done,
                                                 (count - done) / kFineChunkPairs, screen,
                                                 bounds + done / kFineBoundPairs);
    // From here, the entries from done up to count / kFineBoundPairs are filled with INT32_MAX
    // before the tail is counted.
    if (count - done < kFineChunkPairs) break;
    // A chunk with a pair the screen could not pass: the exact test decides.
    for (std::size_t end = done + kFineChunkPairs; done < end; ++done) {
      if (EncodedPairDiffers(reference + 2 * done, input + 2 * done, gainLinear, threshold)) {
        return done;
      }
    }
  }
  // The pairs after the last whole chunk are not estimated.
  std::fill(bounds + done / kFineBoundPairs, bounds + count / kFineBoundPairs, INT32_MAX);
  return done + CountMatchingPairsExactly(reference + 2 * done, input + 2 * done, count - done,
                                          gainLinear, threshold);
}

std::size_t BlockMatcher<WideStream>::Matching(WideStream& reference, WideStream& input,
                                               std::size_t count) {
  const PackedRun ref = reference.Buffered(), in = input.Buffered();
  // The screen depends on both packed kinds, so it is rebuilt on the first call and whenever
  // either kind changes.
  if (!made_ || ref.kind != kinds_[0] || in.kind != kinds_[1]) {
    screen_ = MakeWideScreen(gainLinear_, threshold_, ref.kind, in.kind);
    kinds_[0] = ref.kind;
    kinds_[1] = in.kind;
    made_ = true;
  }
  // Bounds are made only when the listener wants them and the screen can run on this CPU.
  bounded_ = wantsBounds_ && WideScreenRuns(screen_);
  // One float per whole chunk; INFINITY stays in the entries of chunks that are not screened.
  if (bounded_) bounds_.assign(count / kWideChunkPairs, INFINITY);
  return CountMatchingWidePairs(ref, in, count, screen_, gainLinear_, threshold_,
                                bounded_ ? bounds_.data() : nullptr);
}

void BlockMatcher<WideStream>::Tell(WalkListener& listener, WideStream& reference,
                                    WideStream& input, std::size_t count,
                                    std::int64_t first) const {
  // Uses the bounds of the last Matching call. Tell has to run after Matching and before the
  // streams consume the run, because it reads their buffers again.
  const WideChunkBounds bounds{bounds_.data(), bounds_.size(), &screen_};
  listener.MatchingWideBlock(reference.Buffered(), input.Buffered(), count, first,
                             bounded_ ? &bounds : nullptr);
}

void BlockMatcher<SampleStream>::WantBounds(bool wanted) {
  // The fine overload needs AVX2, so bounds are asked for only where it can run.
  bounded_ = wanted && fine_.Usable && CpuHasAvx2();
}

// The first pair is the two StartSamples, already read; pairPending_ makes the first NextPair
// compare them without reading.
template <typename Stream>
Walk<Stream>::Walk(Stream& reference, Stream& input, double gainLinear, double threshold,
                   const BasicPeakResult<Sample>& referencePeak,
                   const BasicPeakResult<Sample>& inputPeak, std::int64_t nSampleCount)
    : reference_(reference),
      input_(input),
      gainLinear_(gainLinear),
      threshold_(threshold),
      matcher_(gainLinear, threshold),
      refSample_(referencePeak.StartSample),
      inSample_(inputPeak.StartSample),
      nSampleCount_(nSampleCount) {}

template <typename Stream>
bool Walk<Stream>::NextPair(PairsWanted wanted, ComparedPair& pair) {
  // With Differing, matching pairs are compared and counted but not returned, so the loop runs
  // until a differing pair or the end.
  for (;;) {
    if (!pairPending_ && !ReadPair(wanted)) return false;
    pairPending_ = false;
    // A 16-bit sample converts to double exactly: ScaledReference's product.
    const double ref = refSample_;
    FillComparedPair(pair, nSampleCount_, ref, ref * gainLinear_, inSample_, threshold_);
    // Counted here, before the listener sees the pair and before the wanted test, so a pair
    // returned under Every is counted too.
    if (pair.Differs) ++nErrorCount_;
    if (listener_ != nullptr) listener_->SinglePair(pair);
    if (pair.Differs || wanted == PairsWanted::Every) return true;
  }
}

template <typename Stream>
bool Walk<Stream>::ReadPair(PairsWanted wanted) {
  // An ended walk stays ended; later calls read nothing.
  if (end_ != WalkEnd::Running) return false;
  // The listener is asked once per block or per single pair, never in the middle of a block.
  if (listener_ != nullptr && !listener_->KeepGoing()) {
    end_ = WalkEnd::Stopped;
    return false;
  }
  if (wanted == PairsWanted::Differing) {
    // Pairs buffered in both streams would all be read successfully; the run
    // of matching ones among them needs no per-pair work, and goes to the
    // listener in one piece.
    const std::size_t buffered = std::min(reference_.BufferedSamples(), input_.BufferedSamples());
    const std::size_t matching = matcher_.Matching(reference_, input_, buffered);
    if (matching > 0 && listener_ != nullptr) {
      // nSampleCount_ is the position of the last pair, so the run starts one after it. For
      // example, after 100 pairs the block's first is 101.
      matcher_.Tell(*listener_, reference_, input_, matching, nSampleCount_ + 1);
    }
    // Both streams skip the same number of matching pairs, which keeps them in lockstep.
    reference_.ConsumeSamples(matching);
    input_.ConsumeSamples(matching);
    nSampleCount_ += static_cast<std::int64_t>(matching);
  }
  // Reads the pair that broke the run, or the first one past the buffers.
  if (!ReadNextPair(reference_, input_, refSample_, inSample_, end_)) return false;
  ++nSampleCount_;
  return true;
}

// Both instantiations are compiled here, matching the extern declarations that follow the class.
template class Walk<SampleStream>;
template class Walk<WideStream>;

}  // namespace tonalign
