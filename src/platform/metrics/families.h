#pragma once

#include <prometheus/metric_family.h>

#include <array>
#include <string>
#include <vector>

// What the metrics module's parts hand to the exposition; prometheus-cpp stays inside it.
namespace zorvane::platform::metrics {

// Upper bounds, in seconds, of the duration histograms: from 1 ms to 5 min.
inline constexpr std::array<double, 17> durationBuckets = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5,
                                                          1,     2.5,    5,     10,   30,    60,   120,  300};

// The request counts, their durations and the held levels, summed over every thread.
std::vector<prometheus::MetricFamily> requestFamilies();

// process_* from /proc/self: CPU time, memory, descriptors, threads, start time.
std::vector<prometheus::MetricFamily> processFamilies();

// A family of one sample without labels.
prometheus::MetricFamily gaugeOf(std::string name, std::string help, double value);
prometheus::MetricFamily counterOf(std::string name, std::string help, double value);

}  // namespace zorvane::platform::metrics
