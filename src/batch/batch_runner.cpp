#include "batch/batch_runner.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace tonalign::report {
namespace {

// What the threads of one Run share, under its mutex.
class Schedule {
 public:
  Schedule(const OrderedJobs::NextJob& next, std::int64_t window) : next_(next), window_(window) {}

  // Each thread's loop: take a row, run it unlocked, write what is due.
  void Work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      const std::optional<Taken> taken = TakeWhenRoom(lock);
      if (!taken) return;
      lock.unlock();
      OrderedJobs::Writer writer = taken->job();
      lock.lock();
      finished_.emplace(taken->index, std::move(writer));
      WriteRowsDue();
      changed_.notify_all();
    }
  }

 private:
  struct Taken {
    std::int64_t index;
    OrderedJobs::Job job;
  };

  // Waits until the window has room, then takes the next row's job;
  // std::nullopt once the rows have ended.
  std::optional<Taken> TakeWhenRoom(std::unique_lock<std::mutex>& lock) {
    changed_.wait(lock, [&] { return ended_ || taken_ - written_ < window_; });
    if (ended_) return std::nullopt;
    std::optional<OrderedJobs::Job> job = next_();
    if (!job) {
      ended_ = true;
      changed_.notify_all();
      return std::nullopt;
    }
    return Taken{taken_++, std::move(*job)};
  }

  // Writes the finished rows whose turn has come, in order.
  void WriteRowsDue() {
    for (auto due = finished_.find(written_); due != finished_.end();
         due = finished_.find(written_)) {
      if (due->second) due->second();
      finished_.erase(due);
      ++written_;
    }
  }

  const OrderedJobs::NextJob& next_;
  const std::int64_t window_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::int64_t, OrderedJobs::Writer> finished_;  // waiting for the rows before them
  std::int64_t taken_ = 0, written_ = 0;
  bool ended_ = false;
};

}  // namespace

OrderedJobs::OrderedJobs(int jobs) : jobs_(std::max(jobs, 1)) {}

void OrderedJobs::Run(const NextJob& next) {
  Schedule schedule(next, Window());
  std::vector<std::thread> threads;
  for (int j = 1; j < jobs_; ++j) threads.emplace_back([&] { schedule.Work(); });
  schedule.Work();
  for (std::thread& t : threads) t.join();
}

}  // namespace tonalign::report
