// Two ways of doing the same work, timed in turns within every iteration so
// that both meet the same machine: each one's time per run and their ratio.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>

namespace bench {

struct TurnCounters {
  const char *first;   // time per run of the first way
  const char *second;  // time per run of the second way
  const char *ratio;   // second over first
};

// Runs First and Second Batch times each per iteration; either returning
// false ends the benchmark with Failure. Times are counted in Unit.
template <typename Unit = std::nano, typename First, typename Second>
void TimeInTurns(benchmark::State &state, int batch, First first, Second second,
                 const TurnCounters &names, const char *failure) {
  using Clock = std::chrono::steady_clock;
  Clock::duration firstTime{}, secondTime{};
  for (auto _ : state) {
    bool good = true;
    const auto start = Clock::now();
    for (int i = 0; i < batch; i++) good &= first();
    const auto middle = Clock::now();
    for (int i = 0; i < batch; i++) good &= second();
    const auto end = Clock::now();
    firstTime += middle - start;
    secondTime += end - middle;
    if (!good) {
      state.SkipWithError(failure);
      return;
    }
  }
  const double runs = static_cast<double>(state.iterations()) * batch;
  const auto perRun = [&](Clock::duration time) {
    return std::chrono::duration<double, Unit>(time).count() / runs;
  };
  state.counters[names.first] = perRun(firstTime);
  state.counters[names.second] = perRun(secondTime);
  state.counters[names.ratio] =
      static_cast<double>(secondTime.count()) / static_cast<double>(firstTime.count());
}

}  // namespace bench
