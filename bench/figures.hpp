#pragma once
// The figures the README's table shows, printed by the benchmarks
// themselves in one form, so that bench/run_all.sh gathers the table from
// what the binaries print and nothing is copied by hand:
//   figure<TAB>benchmark<TAB>what<TAB>value<TAB>target<TAB>met|MISSED
// Every target is an upper bound ("at most").
#include <cstdio>
#include <string>

namespace quarn::bench {

// `value` (printed with `format`, then `unit`) against the bound `limit`.
inline void figure(const std::string& benchmark, const std::string& what, double value, double limit,
                   const char* format = "%.2f", const char* unit = "") {
  char shown[64];
  char bound[64];
  std::snprintf(shown, sizeof shown, format, value);
  std::snprintf(bound, sizeof bound, format, limit);
  std::printf("figure\t%s\t%s\t%s%s\t<= %s%s\t%s\n", benchmark.c_str(), what.c_str(), shown, unit, bound, unit,
              value <= limit ? "met" : "MISSED");
  std::fflush(stdout);
}

// A figure the run could not take (a side failed): a miss, never a blank.
inline void figureMissing(const std::string& benchmark, const std::string& what, const std::string& why) {
  std::printf("figure\t%s\t%s\t(%s)\t-\tMISSED\n", benchmark.c_str(), what.c_str(), why.c_str());
  std::fflush(stdout);
}

} // namespace quarn::bench
