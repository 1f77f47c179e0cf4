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

inline bool runQuietly(int& argc, char** argv, const char* dataFolderTemplate,
                       benchmark::BenchmarkReporter* reporter = nullptr) {
  gchar* made = g_dir_make_tmp(dataFolderTemplate, nullptr);
  const std::string support = made ? made : "";
  g_free(made);
  if (!support.empty()) quarn::paths::setAppSupportOverride(support);
  quarn::setConsoleSink([](std::string_view) {});
  benchmark::Initialize(&argc, argv);
  const bool argumentsOk = !benchmark::ReportUnrecognizedArguments(argc, argv);
  if (argumentsOk) benchmark::RunSpecifiedBenchmarks(reporter);
  benchmark::Shutdown();
  quarn::setConsoleSink(nullptr);
  if (!support.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(support, ignored);
  }
  return argumentsOk;
}


} // namespace quarn::bench
