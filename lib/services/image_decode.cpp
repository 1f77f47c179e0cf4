#include "lib/services/image_decode.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <tuple>

namespace quarn {
namespace {

bool startsWith(std::span<const std::uint8_t> bytes, std::size_t at, const char* pattern, std::size_t length) {
  return bytes.size() >= at + length && std::memcmp(bytes.data() + at, pattern, length) == 0;
}

const char* loaderType(ImageFormat format) {
  switch (format) {
  case ImageFormat::jpeg: return "jpeg";
  case ImageFormat::png: return "png";
  case ImageFormat::gif: return "gif";
  case ImageFormat::webp: return "webp";
  case ImageFormat::bmp: return "bmp";
  }
  return "png";
}

// The size that fits within the box with the aspect kept, never larger
// than the picture itself.
std::pair<int, int> fitted(int width, int height, int fitWidth, int fitHeight) {
  if (fitWidth <= 0 || fitHeight <= 0 || (width <= fitWidth && height <= fitHeight)) return {width, height};
  const double scale = std::min(static_cast<double>(fitWidth) / width, static_cast<double>(fitHeight) / height);
  return {std::max(1, static_cast<int>(std::lround(width * scale))),
          std::max(1, static_cast<int>(std::lround(height * scale)))};
}

struct LoaderWatch {
  ImageDecodeResult* result;
  int fitWidth;
  int fitHeight;
  ImageFormat format;
  std::int64_t maxPixels;
};

// JPEG decodes natively at 1/2, 1/4 and 1/8 of its size: the largest of
// those that fits is taken as it comes out of the decoder, which saves both
// the larger decode and a resampling pass.
std::optional<std::pair<int, int>> jpegNativeFit(int width, int height, int fitWidth, int fitHeight) {
  for (int d : {1, 2, 4, 8}) {
    const int w = (width + d - 1) / d, h = (height + d - 1) / d;
    if (w <= fitWidth && h <= fitHeight) return std::make_pair(w, h);
  }
  return std::nullopt;
}

// The size the decoder itself makes: JPEG scales while decoding (to an
// eighth at most, the rest is scaled afterwards), the other formats decode
// whole and are scaled afterwards.
std::pair<int, int> decoderSize(ImageFormat format, int width, int height, int fitWidth, int fitHeight) {
  const auto [w, h] = fitted(width, height, fitWidth, fitHeight);
  if (format != ImageFormat::jpeg) return {width, height};
  if (w == width && h == height) return {w, h};
  return jpegNativeFit(width, height, fitWidth, fitHeight).value_or(std::make_pair((width + 7) / 8, (height + 7) / 8));
}

std::int64_t area(std::pair<int, int> size) {
  return static_cast<std::int64_t>(size.first) * static_cast<std::int64_t>(size.second);
}

void onSizePrepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  auto* watch = static_cast<LoaderWatch*>(data);
  watch->result->declaredWidth = width;
  watch->result->declaredHeight = height;
  const bool sized = width > 0 && height > 0;
  if (!sized || area({width, height}) > kMaxDecodedImagePixels ||
      area(decoderSize(watch->format, width, height, watch->fitWidth, watch->fitHeight)) > watch->maxPixels) {
    watch->result->overCap = sized;
    // A zero size tells the decoder to stop before it allocates anything.
    gdk_pixbuf_loader_set_size(loader, 0, 0);
    return;
  }
  auto [w, h] = fitted(width, height, watch->fitWidth, watch->fitHeight);
  if (watch->format == ImageFormat::jpeg && (w != width || h != height)) {
    if (auto native = jpegNativeFit(width, height, watch->fitWidth, watch->fitHeight)) std::tie(w, h) = *native;
  }
  if (w != width || h != height) gdk_pixbuf_loader_set_size(loader, w, h);
}

// Which decodes may run: each holds its pixels of the budget from before it
// starts until it ends, and asks wait in turn (a large one is not passed
// over for ever by small ones). Main loop only.
class PixelBudget {
public:
  explicit PixelBudget(std::int64_t total) : free_(total), total_(total) {}

  // A share larger than the whole budget waits for the whole of it.
  std::int64_t shareOf(std::int64_t pixels) const { return std::clamp<std::int64_t>(pixels, 1, total_); }

  Task<void> take(std::int64_t share) {
    if (waiting_.empty() && share <= free_) {
      hold(share);
      co_return;
    }
    Completer<void> turn;
    waiting_.push_back({share, turn});
    co_await turn;
  }

  void give(std::int64_t share) {
    free_ += share;
    while (!waiting_.empty() && waiting_.front().share <= free_) {
      Waiter next = std::move(waiting_.front());
      waiting_.pop_front();
      hold(next.share);
      next.turn.complete();
    }
  }

  DecodeBudgetUse use() const { return {total_ - free_, peak_}; }
  void resetPeak() { peak_ = total_ - free_; }

private:
  struct Waiter {
    std::int64_t share;
    Completer<void> turn;
  };
  void hold(std::int64_t share) {
    free_ -= share;
    peak_ = std::max(peak_, total_ - free_);
  }
  std::int64_t free_;
  std::int64_t total_;
  std::int64_t peak_ = 0;
  std::deque<Waiter> waiting_;
};

PixelBudget& budget() {
  static PixelBudget* b = new PixelBudget(kDecodePixelBudget); // outlives every decode
  return *b;
}

void onProbeSize(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  auto* size = static_cast<std::pair<int, int>*>(data);
  *size = {width, height};
  gdk_pixbuf_loader_set_size(loader, 0, 0);
}

void onAreaPrepared(GdkPixbufLoader*, gpointer data) { static_cast<LoaderWatch*>(data)->result->pixelsMade = true; }

ImageHandle adopt(GdkPixbuf* pixbuf) {
  return ImageHandle(pixbuf, [](GdkPixbuf* p) { g_object_unref(p); });
}

} // namespace

std::optional<ImageFormat> sniffImageFormat(std::span<const std::uint8_t> bytes) noexcept {
  if (startsWith(bytes, 0, "\xFF\xD8\xFF", 3)) return ImageFormat::jpeg;
  if (startsWith(bytes, 0, "\x89PNG\r\n\x1A\n", 8)) return ImageFormat::png;
  if (startsWith(bytes, 0, "GIF87a", 6) || startsWith(bytes, 0, "GIF89a", 6)) return ImageFormat::gif;
  if (startsWith(bytes, 0, "RIFF", 4) && startsWith(bytes, 8, "WEBP", 4)) return ImageFormat::webp;
  if (startsWith(bytes, 0, "BM", 2)) return ImageFormat::bmp;
  return std::nullopt;
}

ImageProbe probeImage(std::span<const std::uint8_t> bytes, int fitWidth, int fitHeight) {
  ImageProbe probe;
  probe.format = sniffImageFormat(bytes);
  if (!probe.format) return probe;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(loaderType(*probe.format), nullptr);
  if (!loader) return probe;
  std::pair<int, int> size{0, 0};
  g_signal_connect(loader, "size-prepared", G_CALLBACK(onProbeSize), &size);
  // The header comes first; the decoder stops at the zero size it is given.
  GError* error = nullptr;
  const bool ok = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &error);
  g_clear_error(&error);
  gdk_pixbuf_loader_close(loader, nullptr);
  (void)ok;
  g_signal_handlers_disconnect_by_data(loader, &size);
  g_object_unref(loader);
  if (size.first > 0 && size.second > 0) {
    probe.declaredWidth = size.first;
    probe.declaredHeight = size.second;
    probe.decodedPixels = area(decoderSize(*probe.format, size.first, size.second, fitWidth, fitHeight));
  }
  return probe;
}

ImageDecodeResult decodeImageNow(std::span<const std::uint8_t> bytes, int fitWidth, int fitHeight,
                                 std::int64_t maxPixels) {
  ImageDecodeResult result;
  const std::optional<ImageFormat> format = sniffImageFormat(bytes);
  if (!format) return result;
  GError* error = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(loaderType(*format), &error);
  if (!loader) {
    g_clear_error(&error);
    return result;
  }
  LoaderWatch watch{&result, fitWidth, fitHeight, *format, maxPixels};
  g_signal_connect(loader, "size-prepared", G_CALLBACK(onSizePrepared), &watch);
  g_signal_connect(loader, "area-prepared", G_CALLBACK(onAreaPrepared), &watch);
  bool ok = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &error);
  g_clear_error(&error);
  // Closing also flushes a decoder that waits for more; its error after a
  // failed write is expected and dropped.
  const bool closed = gdk_pixbuf_loader_close(loader, ok ? &error : nullptr);
  g_clear_error(&error);
  ok = ok && closed && !result.overCap;
  if (ok) {
    if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) {
      result.image = adopt(GDK_PIXBUF(g_object_ref(pixbuf)));
      // Decoders that cannot scale while decoding leave it to us.
      result.image = fitImageNow(result.image, fitWidth, fitHeight);
    }
  }
  g_signal_handlers_disconnect_by_data(loader, &watch);
  g_object_unref(loader);
  return result;
}

Task<ImageDecodeResult> decodeImage(std::shared_ptr<const std::vector<std::uint8_t>> bytes, int fitWidth,
                                    int fitHeight, std::int64_t maxPixels) {
  ImageDecodeResult result;
  if (!bytes) co_return result;
  auto probing = runOnWorker([bytes, fitWidth, fitHeight]() { return probeImage(*bytes, fitWidth, fitHeight); });
  const ImageProbe probe = co_await std::move(probing);
  result.declaredWidth = probe.declaredWidth;
  result.declaredHeight = probe.declaredHeight;
  if (probe.decodedPixels <= 0) co_return result;
  if (probe.decodedPixels > maxPixels ||
      static_cast<std::int64_t>(probe.declaredWidth) * probe.declaredHeight > kMaxDecodedImagePixels) {
    result.overCap = true;
    co_return result;
  }
  PixelBudget& pixels = budget();
  const std::int64_t share = pixels.shareOf(probe.decodedPixels);
  auto turn = pixels.take(share);
  co_await std::move(turn);
  try {
    auto work = runOnWorker(
        [bytes, fitWidth, fitHeight, maxPixels]() { return decodeImageNow(*bytes, fitWidth, fitHeight, maxPixels); });
    result = co_await std::move(work);
  } catch (...) {
    pixels.give(share);
    throw;
  }
  pixels.give(share);
  co_return result;
}

DecodeBudgetUse decodeBudgetUse() { return budget().use(); }

void resetDecodeBudgetPeak() { budget().resetPeak(); }

ImageHandle fitImageNow(const ImageHandle& image, int fitWidth, int fitHeight) {
  if (!image) return image;
  const int width = gdk_pixbuf_get_width(image.get()), height = gdk_pixbuf_get_height(image.get());
  const auto [w, h] = fitted(width, height, fitWidth, fitHeight);
  if (w == width && h == height) return image;
  GdkPixbuf* scaled = gdk_pixbuf_scale_simple(image.get(), w, h, GDK_INTERP_BILINEAR);
  return scaled ? adopt(scaled) : image;
}

} // namespace quarn
