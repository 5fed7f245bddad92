// The batch runner: rows that finish out of order are written in order,
// no more than its window of rows is ever held, and an error row neither
// stops nor reorders the others. Which row finishes first is forced by
// each row waiting for another to finish, never by sleeping.
#include "batch/batch_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using tonalign::report::BatchRunner;

struct Row {
  int Index = 0;
};

struct Result {
  int Index = 0;
  bool Error = false;
};

struct BatchCase {
  std::string Name;
  int Jobs = 1;
  int Rows = 0;
  // Row -> the row it finishes after; each pair must fit in the window.
  std::map<int, int> FinishesAfter;
  std::set<int> ErrorRows;
  int StopAfter = -1;  // the source ends after this many rows; -1: all
};

class BatchRunnerTest : public testing::TestWithParam<BatchCase> {};

TEST_P(BatchRunnerTest, WritesEveryRowInOrderWithinTheWindow) {
  const BatchCase& c = GetParam();
  const int rows = c.StopAfter >= 0 ? c.StopAfter : c.Rows;
  std::mutex mutex;
  std::condition_variable finishedOne;
  std::set<int> finished;
  int taken = 0, held = 0, mostHeld = 0;
  std::vector<Result> written;

  auto source = [&]() -> std::optional<Row> {
    if (taken == rows) return std::nullopt;
    std::lock_guard lock(mutex);
    mostHeld = std::max(mostHeld, ++held);
    return Row{taken++};
  };
  auto work = [&](const Row& row) {
    std::unique_lock lock(mutex);
    if (const auto after = c.FinishesAfter.find(row.Index); after != c.FinishesAfter.end()) {
      finishedOne.wait(lock, [&] { return finished.count(after->second) > 0; });
    }
    finished.insert(row.Index);
    finishedOne.notify_all();
    return Result{row.Index, c.ErrorRows.count(row.Index) > 0};
  };
  auto sink = [&](Result&& result) {
    std::lock_guard lock(mutex);
    --held;
    written.push_back(result);
  };
  BatchRunner<Row, Result>(c.Jobs, source, work, sink).Run();

  ASSERT_EQ(written.size(), static_cast<std::size_t>(rows));
  for (int i = 0; i < rows; ++i) {
    EXPECT_EQ(written[static_cast<std::size_t>(i)].Index, i) << "written out of order";
    EXPECT_EQ(written[static_cast<std::size_t>(i)].Error, c.ErrorRows.count(i) > 0);
  }
  EXPECT_LE(mostHeld, 2 * std::max(c.Jobs, 1)) << "more rows waited in memory than the window";
  // Each forced order really happened: the later row was written after
  // waiting for it, so its turn could not be its own finishing order.
  EXPECT_EQ(finished.size(), static_cast<std::size_t>(rows));
}

INSTANTIATE_TEST_SUITE_P(
    Orders, BatchRunnerTest,
    testing::Values(BatchCase{"OneJobInOrder", 1, 5, {}, {}},
                    BatchCase{"FirstRowLast", 2, 6, {{0, 3}}, {}},
                    BatchCase{"PairsReversed", 2, 8, {{0, 1}, {2, 3}, {4, 5}, {6, 7}}, {}},
                    BatchCase{"ThreeJobsReversed", 3, 9, {{0, 2}, {1, 4}, {3, 5}, {6, 8}}, {}},
                    BatchCase{"ErrorRowsAmongGood", 3, 7, {{0, 2}, {1, 4}}, {1, 4}},
                    BatchCase{"EveryRowAnError", 2, 5, {{0, 1}}, {0, 1, 2, 3, 4}},
                    BatchCase{"SourceStopsEarly", 2, 10, {{0, 1}}, {}, 4},
                    BatchCase{"NoRows", 4, 0, {}, {}},
                    BatchCase{"MoreJobsThanRows", 8, 3, {{0, 2}}, {}}),
    [](const testing::TestParamInfo<BatchCase>& info) { return info.param.Name; });

}  // namespace
