#pragma once
// The common start of the store benchmarks' main: a private data folder,
// a silenced console (the link's refused connection attempts would print on
// every run), then Google Benchmark; the folder is removed afterwards. False
// when the arguments were wrong.
#include <filesystem>
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>
#include <glib.h>

#include "lib/providers/quarn_provider.hpp"
#include "lib/utils/clock.hpp"
#include "lib/utils/log.hpp"
#include "lib/utils/paths.hpp"
#include "lib/utils/preferences.hpp"

namespace quarn::bench {

inline bool runQuietly(int& argc, char** argv, const char* dataFolderTemplate) {
  gchar* made = g_dir_make_tmp(dataFolderTemplate, nullptr);
  const std::string support = made ? made : "";
  g_free(made);
  if (!support.empty()) quarn::paths::setAppSupportOverride(support);
  quarn::setConsoleSink([](std::string_view) {});
  benchmark::Initialize(&argc, argv);
  const bool argumentsOk = !benchmark::ReportUnrecognizedArguments(argc, argv);
  if (argumentsOk) benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  quarn::setConsoleSink(nullptr);
  if (!support.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(support, ignored);
  }
  return argumentsOk;
}

// A store with no back end: its link never connects, so nothing but the
// measured work runs.
struct OfflineStore {
  quarn::FakeClock clock;
  quarn::MemoryPreferences prefs;
  std::unique_ptr<quarn::QuarnProvider> store;

  static void drain() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }

  OfflineStore() {
    quarn::QuarnProviderDeps d;
    d.link.port = 1;
    d.link.tokenPath = []() -> std::optional<std::string> { return std::nullopt; };
    d.clock = &clock;
    d.preferences = &prefs;
    d.host.hasBundledBackend = [] { return false; };
    store = std::make_unique<quarn::QuarnProvider>(std::move(d));
    drain();
  }
  ~OfflineStore() {
    store.reset();
    drain();
  }
};

} // namespace quarn::bench
