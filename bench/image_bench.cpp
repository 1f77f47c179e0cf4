// Outgoing image compression against the plain toolkit path, in the same
// run: a synthetic 12-megapixel photo (4000 × 3000 JPEG) decoded whole,
// scaled to 1,920 × 1,440 with scale_simple and saved at quality 80 is the
// baseline. Prints ours/baseline for the high tier (target 1.2 at most) and
// the low tier (target 1.0 at most), then the event loop's longest stall
// while a compression runs on its thread against its longest stall idle
// (target 2 at most). Medians of several rounds; no timed assertions.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

#include "bench/figures.hpp"
#include "lib/screens/conversations/logic/image_compress.hpp"
#include "lib/utils/log.hpp"

namespace {

using Clock = std::chrono::steady_clock;

quarn::ImageBytesPtr syntheticPhoto() {
  const int w = 4000, h = 3000;
  GdkPixbuf* pix = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h);
  const int stride = gdk_pixbuf_get_rowstride(pix);
  guchar* px = gdk_pixbuf_get_pixels(pix);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      guchar* p = px + y * stride + x * 3;
      // Sky, hills and some texture, so the encoder has real work.
      const double t = std::sin(x * 0.013) * 40 + std::sin(y * 0.021 + x * 0.002) * 30;
      const bool ground = y > h / 2 + 300 * std::sin(x * 0.0015);
      p[0] = static_cast<guchar>(std::clamp(ground ? 70 + t : 120 + y * 0.03, 0.0, 255.0));
      p[1] = static_cast<guchar>(std::clamp(ground ? 110 + t + ((x * 7 + y * 13) % 23) : 160 + y * 0.02, 0.0, 255.0));
      p[2] = static_cast<guchar>(std::clamp(ground ? 50 + t * 0.5 : 220 - y * 0.01, 0.0, 255.0));
    }
  }
  gchar* buf = nullptr;
  gsize len = 0;
  gdk_pixbuf_save_to_buffer(pix, &buf, &len, "jpeg", nullptr, "quality", "90", nullptr);
  g_object_unref(pix);
  auto out = std::make_shared<const quarn::ImageBytes>(reinterpret_cast<std::uint8_t*>(buf),
                                                       reinterpret_cast<std::uint8_t*>(buf) + len);
  g_free(buf);
  return out;
}

void baseline(const quarn::ImageBytes& bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), nullptr);
  gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* scaled = gdk_pixbuf_scale_simple(gdk_pixbuf_loader_get_pixbuf(loader), 1920, 1440, GDK_INTERP_BILINEAR);
  gchar* buf = nullptr;
  gsize len = 0;
  gdk_pixbuf_save_to_buffer(scaled, &buf, &len, "jpeg", nullptr, "quality", "80", nullptr);
  g_free(buf);
  g_object_unref(scaled);
  g_object_unref(loader);
}

double medianMs(int rounds, const std::function<void()>& fn) {
  std::vector<double> ms;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    fn();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

// The longest gap between ticks of a 2 ms timer on the main loop, for as
// long as `busy` says work is under way (or for `idleMs` when it is empty).
double longestStallMs(const std::function<bool()>& busy, int idleMs) {
  GMainContext* ctx = g_main_context_default();
  auto last = Clock::now();
  double worst = 0;
  auto tick = +[](gpointer data) -> gboolean {
    auto* state = static_cast<std::pair<Clock::time_point*, double*>*>(data);
    const auto now = Clock::now();
    *state->second = std::max(*state->second, std::chrono::duration<double, std::milli>(now - *state->first).count());
    *state->first = now;
    return G_SOURCE_CONTINUE;
  };
  std::pair<Clock::time_point*, double*> state{&last, &worst};
  const guint id = g_timeout_add(2, tick, &state);
  const auto end = Clock::now() + std::chrono::milliseconds(idleMs);
  while (busy ? busy() : Clock::now() < end) g_main_context_iteration(ctx, TRUE);
  g_source_remove(id);
  return worst;
}

} // namespace

int main() {
  quarn::setConsoleSink([](std::string_view) {});
  const quarn::ImageBytesPtr photo = syntheticPhoto();
  const int rounds = 7;
  const double base = medianMs(rounds, [&] { baseline(*photo); });
  auto tier = [&](quarn::ImageTier t) {
    const quarn::ImageTierSpec& s = quarn::tierSpec(t);
    return medianMs(rounds, [&] { (void)quarn::compressImage({s.maxDim, s.maxSize, photo, s.quality}); });
  };
  const double high = tier(quarn::ImageTier::high);
  const double low = tier(quarn::ImageTier::lora);

  double busyStall = 0;
  for (int i = 0; i < 3; ++i) {
    auto done = quarn::startShared(quarn::compressForTier(photo, quarn::ImageTier::high));
    busyStall = std::max(busyStall, longestStallMs([&] { return !done.isCompleted(); }, 0));
  }
  const double idleStall = longestStallMs(nullptr, 1000);

  std::printf("baseline decode+scale_simple+save q80: %.1f ms\n", base);
  std::printf("high tier: %.1f ms  ratio %.2f (target <= 1.2)\n", high, high / base);
  std::printf("low tier:  %.1f ms  ratio %.2f (target <= 1.0)\n", low, low / base);
  std::printf("event loop longest stall: %.2f ms compressing, %.2f ms idle, ratio %.2f (target <= 2)\n", busyStall,
              idleStall, idleStall > 0 ? busyStall / idleStall : 0.0);
  quarn::bench::figure("image", "high tier compressed, against decode, scale and save", high / base, 1.2);
  quarn::bench::figure("image", "low tier compressed, against decode, scale and save", low / base, 1.0);
  if (idleStall > 0) {
    quarn::bench::figure("image", "longest main-loop stall compressing, against idle", busyStall / idleStall, 2);
  } else {
    quarn::bench::figureMissing("image", "longest main-loop stall compressing, against idle", "no idle stall measured");
  }
  quarn::setConsoleSink(nullptr);
  return 0;
}
