#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace tessel::bench {

// Wall time of one call of `work`, in seconds.
double timeOnce(const std::function<void()>& work);

// The median of `samples` (0 when there are none).
double median(std::vector<double> samples);

// Prints "<label>  <ratio> <unit>" on one line, the ratio with two decimals; a benchmark reports
// every figure this way, against a baseline measured in the same run.
void printRatio(const std::string& label, double ratio, const std::string& unit);

}  // namespace tessel::bench
