// The diagnostics report for a large installation (2,000 interfaces, 1,000
// saved networks) against the floor of any report of the same inputs:
// reading each interface's fields from its map and each network's, writing
// one line for each and joining them. Compare the two in the same run: the
// report should stay within 3x.
#include <string>

#include <benchmark/benchmark.h>

#include "bench/kept_times.hpp"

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

// One plain line per interface and per network from the same inputs.
void BM_PlainLines(benchmark::State& state) {
  const auto in = bigInstallation();
  for (auto _ : state) {
    std::string out = "Quarn " + in.appVersion + " (" + in.appBuild + ") on " + in.platform + "\n";
    for (const quarn::DiagnosticsInterface& i : in.interfaces) {
      out += "- " + i.entry.at("name").get<std::string>() + " [" + i.entry.at("type").get<std::string>() + "] " +
             (i.entry.at("online").get<bool>() ? "online" : "offline") + ", " +
             std::to_string(i.entry.at("peers").get<int>()) + " peers" + (i.switchedOn ? "" : ", off") + "\n";
    }
    for (const quarn::DiagnosticsNetwork& n : in.networks) {
      out += "- " + n.displayName + " " + n.networkId.substr(0, 8) + (n.trusted ? " trusted" : "") +
             (n.keyset ? " keyset" : "") + (n.primaryPublisher ? " selected" : "") + "\n";
    }
    benchmark::DoNotOptimize(out);
  }
}

} // namespace

BENCHMARK(BM_PlainLines)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DiagnosticsReport)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  quarn::bench::KeptTimes kept;
  if (!quarn::bench::runKeeping(argc, argv, kept)) return 1;
  kept.ratio("diagnostics", "report of 2,000 interfaces and 1,000 networks, against plain lines",
             "BM_DiagnosticsReport", "BM_PlainLines", 3);
  return 0;
}
