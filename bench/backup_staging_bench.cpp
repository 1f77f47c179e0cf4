// Staging a 128 MiB backup for the client's own back end (streamed chunk by
// chunk into a private file) against g_file_copy of the same file. Compare
// the two in the same run: staging should stay within 1.5x, and the
// process's peak resident memory should grow by less than 16 MiB (counter
// "rss_growth_mib").
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <gio/gio.h>
#include <glib/gstdio.h>

#include "bench/kept_times.hpp"
#include "lib/services/backup_staging.hpp"
#include "lib/utils/async.hpp"

namespace {

struct Folder {
  std::string path;
  std::string source;
  Folder() {
    gchar* made = g_dir_make_tmp("quarn-staging-bench-XXXXXX", nullptr);
    path = made ? made : "/tmp";
    g_free(made);
    source = path + "/big.quarnbk";
    FILE* f = std::fopen(source.c_str(), "wb");
    // The block is 1 MiB (1 << 20 bytes) and is written 128 times, which gives the 128 MiB. Making
    // the file therefore never holds more than one block in this string.
    std::string block(1 << 20, '\x5a');
    for (int i = 0; i < 128 && f; ++i) std::fwrite(block.data(), 1, block.size(), f);
    if (f) std::fclose(f);
  }
  ~Folder() {
    std::string cmd = "rm -rf '" + path + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", path.c_str());
  }
};

Folder& folder() {
  static Folder f;
  return f;
}

long peakRssKib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  // Linux gives this in KiB. It is the highest value the process has reached and does not fall
  // when memory is freed, so a difference of two readings shows only a new peak.
  return u.ru_maxrss;
}

// The strings are taken by value because a coroutine can suspend and go on after the caller's
// arguments are gone. `done` must stay valid until it is set, which the caller's wait ensures.
quarn::Task<void> stageOnce(std::string source, std::string home, bool* done) {
  GFile* file = g_file_new_for_path(source.c_str());
  GFileInputStream* in = g_file_read(file, nullptr, nullptr);
  g_object_unref(file);
  auto chunks = quarn::inputStreamChunkSource(G_INPUT_STREAM(in));
  g_object_unref(in);
  auto staging = quarn::stageBackupStream(chunks, home);
  std::string path = co_await std::move(staging);
  // Removing the result belongs to the timed work here as it does in BM_GFileCopy, so both sides
  // pay for it and no copies pile up.
  g_unlink(path.c_str());
  *done = true;
}

void BM_GFileCopy(benchmark::State& state) {
  const std::string dest = folder().path + "/copy.quarnbk";
  for (auto _ : state) {
    GFile* from = g_file_new_for_path(folder().source.c_str());
    GFile* to = g_file_new_for_path(dest.c_str());
    g_file_copy(from, to, G_FILE_COPY_OVERWRITE, nullptr, nullptr, nullptr, nullptr);
    g_object_unref(from);
    g_object_unref(to);
    g_unlink(dest.c_str());
  }
}

void BM_StageBackup(benchmark::State& state) {
  const long before = peakRssKib();
  for (auto _ : state) {
    bool done = false;
    // The task needs the main loop to progress, so the loop is turned, blocking between events,
    // until the flag is set.
    quarn::spawn(stageOnce(folder().source, folder().path, &done), "stage");
    while (!done) g_main_context_iteration(nullptr, TRUE);
  }
  state.counters["rss_growth_mib"] = static_cast<double>(peakRssKib() - before) / 1024.0;
}

} // namespace

// The fixed count becomes part of the reported name ("/iterations:5"), and main looks the results
// up by that name. Change both together.
BENCHMARK(BM_GFileCopy)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_StageBackup)->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char** argv) {
  quarn::bench::KeptTimes kept;
  if (!quarn::bench::runKeeping(argc, argv, kept)) return 1;
  kept.ratio("backup_staging", "128 MiB staged, against g_file_copy", "BM_StageBackup/iterations:5",
             "BM_GFileCopy/iterations:5", 1.5);
  quarn::bench::figure("backup_staging", "peak resident memory growth while staging",
                       kept.counter("BM_StageBackup/iterations:5", "rss_growth_mib"), 16, "%.1f", " MiB");
  return 0;
}
