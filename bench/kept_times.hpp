#pragma once
// Google Benchmark's console table as usual, with each benchmark's time per
// iteration kept by name, so that a benchmark's own main prints its ratios
// as figures (bench/figures.hpp) instead of leaving them to be worked out
// from the table by hand.
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/figures.hpp"

namespace quarn::bench {

class KeptTimes : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.iterations <= 0) continue;
      // Seconds, whatever unit the table shows it in.
      seconds_[r.benchmark_name()] = r.real_accumulated_time / static_cast<double>(r.iterations);
      for (const auto& [name, counter] : r.counters) counters_[r.benchmark_name() + ":" + name] = counter.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // 0 when the benchmark did not run.
  double seconds(const std::string& name) const {
    auto it = seconds_.find(name);
    return it == seconds_.end() ? 0 : it->second;
  }
  double counter(const std::string& name, const std::string& counter) const {
    auto it = counters_.find(name + ":" + counter);
    return it == counters_.end() ? 0 : it->second;
  }
  // The figure `measured` against `baseline`, at most `limit`.
  void ratio(const std::string& benchmark, const std::string& what, const std::string& measured,
             const std::string& baseline, double limit) const {
    const double m = seconds(measured), b = seconds(baseline);
    if (m <= 0 || b <= 0) {
      figureMissing(benchmark, what, "not run");
      return;
    }
    figure(benchmark, what, m / b, limit);
  }

private:
  std::map<std::string, double> seconds_;
  std::map<std::string, double> counters_;
};

// What BENCHMARK_MAIN does, with the times kept; false when the arguments
// were wrong.
inline bool runKeeping(int& argc, char** argv, KeptTimes& kept) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return false;
  benchmark::RunSpecifiedBenchmarks(&kept);
  benchmark::Shutdown();
  return true;
}

} // namespace quarn::bench
