// The diagnostics report for a large installation (2,000 interfaces, 1,000
// saved networks) against the floor of joining the same number of ready-made
// lines. Compare the two in the same run: the report should stay within 3x.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "lib/screens/settings/logic/diagnostics_report.hpp"

namespace {

quarn::DiagnosticsInputs bigInstallation() {
  quarn::DiagnosticsInputs in;
  in.appVersion = "1.4.0";
  in.appBuild = "27";
  in.platform = "linux 6.1.0";
  in.connected = true;
  in.versions = quarn::Json{{"rns", "0.9.2"}, {"lxmf", "0.6.1"}, {"app", "2.0"}, {"os", "linux"}, {"python", "3.11"}};
  in.deviceHash = std::string(32, 'd');
  for (int i = 0; i < 2000; ++i) {
    in.interfaces.push_back({quarn::Json{{"name", "Interface " + std::to_string(i)},
                                         {"type", "TCPClientInterface"},
                                         {"online", i % 3 == 0},
                                         {"peers", i % 17}},
                             i % 2 == 0});
  }
  for (int i = 0; i < 1000; ++i) {
    in.networks.push_back({"Network " + std::to_string(i), std::string(32, static_cast<char>('a' + i % 6)), i % 2 == 0,
                           i % 3 == 0, i == 7});
  }
  in.roster = quarn::Json{{"configured", true}, {"state", "ok"}, {"member_count", 40}, {"last_sync", 1'700'000'000}};
  in.nowMs = 1'700'000'000'000;
  in.siteHost = "example.org";
  return in;
}

void BM_DiagnosticsReport(benchmark::State& state) {
  const auto in = bigInstallation();
  for (auto _ : state) {
    std::string report = quarn::buildDiagnosticsReport(in);
    benchmark::DoNotOptimize(report);
  }
}

// The same amount of text, already formatted, joined with line feeds.
void BM_JoinReadyLines(benchmark::State& state) {
  const std::string report = quarn::buildDiagnosticsReport(bigInstallation());
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end = report.find('\n'); end != std::string::npos; end = report.find('\n', start)) {
    lines.push_back(report.substr(start, end - start));
    start = end + 1;
  }
  for (auto _ : state) {
    std::string joined;
    for (const std::string& line : lines) {
      joined += line;
      joined += '\n';
    }
    benchmark::DoNotOptimize(joined);
  }
}

} // namespace

BENCHMARK(BM_JoinReadyLines)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DiagnosticsReport)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
