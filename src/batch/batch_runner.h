// The scheduling of a batch: its rows run a few at a time on threads of
// their own and are written in the rows' order as they finish, with at
// most a window of rows taken but not yet written, so that memory stays
// bounded however long the batch. A row's outcome, good or bad, is the
// per-row function's to give: one row's error never stops the others.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace tonalign::report {

// The type-erased core: a job runs one row on any thread and gives back
// what writes its result, which is called in the rows' order.
class OrderedJobs {
 public:
  using Writer = std::function<void()>;
  using Job = std::function<Writer()>;
  // The next row's job, in order; std::nullopt at the end of the rows (or
  // to take no more). Called on one thread at a time.
  using NextJob = std::function<std::optional<Job>()>;

  // jobs: rows run at a time, at least 1; the calling thread is one of them.
  explicit OrderedJobs(int jobs);

  // Runs every job next gives, and returns once each has been written.
  void Run(const NextJob& next);

  // Rows taken but not yet written, at most: twice the jobs, so that a
  // thread finding its row's turn not yet come can start another.
  std::int64_t Window() const { return 2 * static_cast<std::int64_t>(jobs_); }

 private:
  int jobs_;
};

// A batch of Rows, each made a Result by work and handed to the sink in
// order. A Row is copied into its job, so it must be copyable; a row's
// failure is its Result's to tell, since work runs on threads that cannot
// pass an exception on.
template <typename Row, typename Result>
class BatchRunner {
 public:
  using Source = std::function<std::optional<Row>()>;  // one thread at a time
  using Work = std::function<Result(const Row&)>;      // on any thread, several at once
  using Sink = std::function<void(Result&&)>;          // in the rows' order, one at a time

  BatchRunner(int jobs, Source source, Work work, Sink sink)
      : jobs_(jobs), source_(std::move(source)), work_(std::move(work)), sink_(std::move(sink)) {}

  // Every row of the source, run and written.
  void Run() {
    jobs_.Run([this]() -> std::optional<OrderedJobs::Job> {
      std::optional<Row> row = source_();
      if (!row) return std::nullopt;
      return [this, row = std::move(*row)]() -> OrderedJobs::Writer {
        // Held by a shared box: std::function must be copyable, a Result
        // need not be.
        auto result = std::make_shared<Result>(work_(row));
        return [this, result] { sink_(std::move(*result)); };
      };
    });
  }

 private:
  OrderedJobs jobs_;
  Source source_;
  Work work_;
  Sink sink_;
};

}  // namespace tonalign::report
