// The watch page's bounds: its stats rows thinned evenly whatever the
// watch's length, its events capped with the rest counted, and each
// waveform reduced without losing a click.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "writers/watch_page.h"

namespace tonalign::report {
namespace {

struct Thinning {
  std::string name;
  std::size_t cap;
  std::int64_t added;
};

class ThinningTest : public testing::TestWithParam<Thinning> {};

// The rows kept are the series' every stride-th from its first, never more
// than the cap, never fewer than half of it once it was reached, and the
// last of them within a stride of the series' end.
TEST_P(ThinningTest, KeepsAnEvenSpreadWithinTheCap) {
  const Thinning& t = GetParam();
  ThinnedRows<std::int64_t> rows(t.cap);
  for (std::int64_t i = 0; i < t.added; ++i) {
    rows.Add(i);
    ASSERT_LT(rows.Rows().size(), t.cap) << "after " << i + 1;
  }
  const std::vector<std::int64_t>& kept = rows.Rows();
  ASSERT_FALSE(kept.empty());
  for (std::size_t i = 0; i < kept.size(); ++i) {
    ASSERT_EQ(kept[i], static_cast<std::int64_t>(i) * rows.Stride()) << "row " << i;
  }
  EXPECT_GT(kept.back(), t.added - 1 - rows.Stride());
  EXPECT_EQ(rows.Seen(), t.added);
  if (t.added >= static_cast<std::int64_t>(t.cap)) {
    EXPECT_GE(kept.size(), t.cap / 2);
  } else {
    EXPECT_EQ(kept.size(), static_cast<std::size_t>(t.added));
  }
}

INSTANTIATE_TEST_SUITE_P(
    WatchPage, ThinningTest,
    testing::Values(Thinning{"below_the_cap", 8, 7}, Thinning{"at_the_cap", 8, 8},
                    Thinning{"past_it_by_one", 8, 9}, Thinning{"many_halvings", 8, 1000},
                    // A week of records a minute at the page's own cap.
                    Thinning{"a_week_a_minute", kMostStatsRows, 7 * 24 * 60}),
    [](const testing::TestParamInfo<Thinning>& info) { return info.param.name; });

std::vector<WavePoint> Sine(std::int64_t first, std::size_t count) {
  std::vector<WavePoint> wave;
  for (std::size_t i = 0; i < count; ++i) {
    const auto v = static_cast<float>(0.5 * std::cos(0.13 * static_cast<double>(i)));
    wave.push_back({first + static_cast<std::int64_t>(i), v, v});
  }
  return wave;
}

TEST(WatchPageWave, ShortWavesStayWholeLongOnesKeepTheirClick) {
  const auto shortWave = Sine(1, 2 * kWaveColumns);
  EXPECT_EQ(ReduceWave(shortWave).size(), shortWave.size());

  auto wave = Sine(1001, 96000);  // two seconds at 48 kHz
  wave[50017].In = 0.9f;
  const auto reduced = ReduceWave(wave);
  ASSERT_LE(reduced.size(), 2 * kWaveColumns);
  EXPECT_TRUE(
      std::is_sorted(reduced.begin(), reduced.end(),
                     [](const WavePoint& a, const WavePoint& b) { return a.Sample < b.Sample; }));
  EXPECT_EQ(reduced.front().Sample, 1001);
  const auto peak =
      std::max_element(reduced.begin(), reduced.end(),
                       [](const WavePoint& a, const WavePoint& b) { return a.In < b.In; });
  EXPECT_EQ(peak->Sample, 1001 + 50017);
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(WatchPageEvents, TheFirstAreDrawnAndTheRestCounted) {
  WatchPage page(WatchStart{"in.pcm", "raw", "s16", 48000, 1, 1000, -6, "now", 60, {"impulse"}});
  const std::int64_t events = static_cast<std::int64_t>(kMostEventsShown) + 10;
  for (std::int64_t i = 0; i < events; ++i) {
    EXPECT_EQ(page.Draws(), i < static_cast<std::int64_t>(kMostEventsShown));
    page.AddEvent(
        WatchEvent{0, "impulse", 48000 * i + 1, 48000 * i + 1, "", Sine(48000 * i - 479, 961)});
  }
  const std::string html = page.Html("later", std::nullopt);
  EXPECT_EQ(Count(html, "<svg class=\"event-plot\""), kMostEventsShown);
  EXPECT_EQ(Count(html, "<td>impulse</td>"), kMostEventsShown);
  EXPECT_NE(html.find("... and 10 more events, not listed or drawn"), std::string::npos);
}

}  // namespace
}  // namespace tonalign::report
