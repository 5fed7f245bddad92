// Process start: runs two programs in turn, RUNS times each, with their
// output sent to /dev/null, and prints each one's median wall time and the
// median of the per-pair ratios of the first to the second.
//
//   process_start RUNS NAME1 PROGRAM1 NAME2 PROGRAM2
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

extern char** environ;

namespace {

// One run's wall time in microseconds, from the spawn to the reaped exit.
double RunOnce(char* program, const posix_spawn_file_actions_t& actions) {
  char* arguments[] = {program, nullptr};
  const auto start = std::chrono::steady_clock::now();
  pid_t child = 0;
  if (posix_spawn(&child, program, &actions, nullptr, arguments, environ) != 0) {
    std::perror(program);
    std::exit(2);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
      .count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc == 6 ? std::atoi(argv[1]) : 0;
  if (runs < 1) {
    std::fprintf(stderr, "usage: process_start RUNS NAME1 PROGRAM1 NAME2 PROGRAM2\n");
    return 2;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  RunOnce(argv[3], actions);  // warm-up: both programs in the page cache
  RunOnce(argv[5], actions);
  std::vector<double> first, second, ratios;
  for (int i = 0; i < runs; ++i) {
    first.push_back(RunOnce(argv[3], actions));
    second.push_back(RunOnce(argv[5], actions));
    ratios.push_back(first.back() / second.back());
  }
  std::printf("  %-16s median %.2f ms\n", argv[2], Median(first) / 1000);
  std::printf("  %-16s median %.2f ms\n", argv[4], Median(second) / 1000);
  std::printf("  %s / %s = %.2f\n", argv[2], argv[4], Median(ratios));
  return 0;
}
