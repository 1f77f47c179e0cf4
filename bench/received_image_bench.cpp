// A received photo decoded for its bubble (fit 1024 × 1024, the decoder
// scaling while it decodes) against gdk-pixbuf's plain full-size decode of
// the same bytes, in the same run. Prints bubble/full at the end; the target
// is 0.6 at most.
#include <benchmark/benchmark.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/figures.hpp"
#include "lib/services/image_decode.hpp"

namespace {

// A 4000 × 3000 JPEG of about 950 KB: a landscape with fine texture, the
// quality searched so the file lands near the size a mesh photo may have.
const std::vector<std::uint8_t>& photo() {
  // Built once, on the first call, and kept for the whole process, so both benchmarks decode the
  // very same bytes.
  static const std::vector<std::uint8_t> bytes = [] {
    constexpr int kWidth = 4000, kHeight = 3000;
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, kWidth, kHeight);
    // Rows may be padded, so a row starts at y * stride, not at y * kWidth * 3.
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        guchar* px = pixels + y * stride + x * 3;
        // The skyline stays within 254 rows of row 1800; the small product of sines roughens its
        // edge from pixel to pixel.
        const double ridge = 1800 + 250 * std::sin(x / 300.0) + 4 * std::sin(x * 0.7) * std::sin(y * 0.9);
        const double grain = 12 * std::sin(x * 0.31 + y * 0.17) * std::cos(y * 0.23 - x * 0.05);
        const bool sky = y < ridge;
        px[0] = static_cast<guchar>(std::clamp((sky ? 60 + y / 25.0 : 50.0) + grain, 0.0, 255.0));
        // Below the skyline green darkens with depth: in column 0 the ridge is at 1800, so row
        // 2400 gets 90 - 600 / 30 = 70 before the grain of up to 12 either way.
        px[1] = static_cast<guchar>(std::clamp((sky ? 120 + y / 30.0 : 90 - (y - ridge) / 30) + grain, 0.0, 255.0));
        px[2] = static_cast<guchar>(std::clamp((sky ? 200.0 : 50.0) + grain, 0.0, 255.0));
      }
    }
    std::vector<std::uint8_t> best;
    // Goes from the best quality down and stops at the first file of at most 972,800 bytes. If
    // none fits, the one made at quality 40 is kept.
    for (int quality = 95; quality >= 40; quality -= 5) {
      gchar* buffer = nullptr;
      gsize size = 0;
      const std::string q = std::to_string(quality);
      gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "jpeg", nullptr, "quality", q.c_str(), nullptr);
      best.assign(buffer, buffer + size);
      g_free(buffer);
      if (size <= 950 * 1024) break;
    }
    g_object_unref(pixbuf);
    return best;
  }();
  return bytes;
}

// Filled by RatioReporter while the benchmarks run and read by main afterwards; zero means that no
// such run was reported.
double gBubbleNs = 0, gFullNs = 0;

void BM_BubbleDecode(benchmark::State& state) {
  const auto& bytes = photo();
  for (auto _ : state) {
    auto result = quarn::decodeImageNow(bytes, 1024, 1024);
    benchmark::DoNotOptimize(result.image.get());
  }
}

void BM_FullDecode(benchmark::State& state) {
  const auto& bytes = photo();
  for (auto _ : state) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), nullptr);
    // The loader has to be closed before its last reference goes. The pixbuf asked for next is
    // borrowed from it, so the one unref releases both.
    gdk_pixbuf_loader_close(loader, nullptr);
    benchmark::DoNotOptimize(gdk_pixbuf_loader_get_pixbuf(loader));
    g_object_unref(loader);
  }
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
  // The times are per iteration, in the unit the benchmark was registered with. A later matching
  // run replaces an earlier one.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.benchmark_name().starts_with("BM_BubbleDecode")) gBubbleNs = r.GetAdjustedRealTime();
      if (r.benchmark_name().starts_with("BM_FullDecode")) gFullNs = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

} // namespace

// Both need the same unit, since main divides one reported time by the other.
BENCHMARK(BM_BubbleDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullDecode)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // This first call also makes the photo, which keeps the slow encoding out of the timed loops.
  std::printf("photo: %zu bytes\n", photo().size());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // A benchmark filter can leave the full decode out, and then there is nothing to divide by.
  if (gFullNs > 0) {
    std::printf("bubble/full: %.2f (target <= 0.60)\n", gBubbleNs / gFullNs);
    quarn::bench::figure("received_image", "4000 x 3000 JPEG decoded for its bubble, against a full decode",
                         gBubbleNs / gFullNs, 0.6);
  }
  benchmark::Shutdown();
  return 0;
}
