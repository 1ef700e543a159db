/*
 * Times single calls, reduces the samples to a median and prints ratios for the benchmarks.
 */
#include "bench/bench_figures.h"

#include <algorithm>
#include <cstdio>

namespace tessel::bench {

double timeOnce(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> samples) {
  if (samples.empty()) return 0;
  // An even count yields the upper middle, not an average: 1, 2, 3, 4 gives index 2, so 3.
  const auto middle = samples.begin() + static_cast<std::ptrdiff_t>(samples.size() / 2);
  std::nth_element(samples.begin(), middle, samples.end());
  return *middle;
}

void printRatio(const std::string& label, double ratio, const std::string& unit) {
  std::printf("  %-40s %6.2f %s\n", label.c_str(), ratio, unit.c_str());
  std::fflush(stdout);
}

}  // namespace tessel::bench
