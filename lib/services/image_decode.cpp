#include "lib/services/image_decode.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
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

void onSizePrepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  auto* watch = static_cast<LoaderWatch*>(data);
  watch->result->declaredWidth = width;
  watch->result->declaredHeight = height;
  if (width <= 0 || height <= 0 ||
      static_cast<std::int64_t>(width) * static_cast<std::int64_t>(height) > kMaxDecodedImagePixels) {
    watch->result->overCap = width > 0 && height > 0;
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

ImageDecodeResult decodeImageNow(std::span<const std::uint8_t> bytes, int fitWidth, int fitHeight) {
  ImageDecodeResult result;
  const std::optional<ImageFormat> format = sniffImageFormat(bytes);
  if (!format) return result;
  GError* error = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(loaderType(*format), &error);
  if (!loader) {
    g_clear_error(&error);
    return result;
  }
  LoaderWatch watch{&result, fitWidth, fitHeight, *format};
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

Task<ImageHandle> decodeImage(std::shared_ptr<const std::vector<std::uint8_t>> bytes, int fitWidth, int fitHeight) {
  if (!bytes) co_return nullptr;
  auto work = runOnWorker([bytes, fitWidth, fitHeight]() { return decodeImageNow(*bytes, fitWidth, fitHeight).image; });
  co_return co_await std::move(work);
}

ImageHandle fitImageNow(const ImageHandle& image, int fitWidth, int fitHeight) {
  if (!image) return image;
  const int width = gdk_pixbuf_get_width(image.get()), height = gdk_pixbuf_get_height(image.get());
  const auto [w, h] = fitted(width, height, fitWidth, fitHeight);
  if (w == width && h == height) return image;
  GdkPixbuf* scaled = gdk_pixbuf_scale_simple(image.get(), w, h, GDK_INTERP_BILINEAR);
  return scaled ? adopt(scaled) : image;
}

} // namespace quarn
