#pragma once
// Decoding received pictures, which are untrusted: only bytes whose
// signature is JPEG, PNG, GIF, WebP or BMP reach a decoder, and only that
// format's decoder; the declared size is read before any pixel is, and a
// picture over the pixel cap is refused before its buffer exists. Pictures
// are decoded straight to the size they are shown at (the first frame of an
// animation).
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "lib/utils/async.hpp"

namespace quarn {

using ImageHandle = std::shared_ptr<GdkPixbuf>;

enum class ImageFormat { jpeg, png, gif, webp, bmp };

// The same cap as the composer's: 64 megapixels.
inline constexpr std::int64_t kMaxDecodedImagePixels = 64'000'000;

std::optional<ImageFormat> sniffImageFormat(std::span<const std::uint8_t> bytes) noexcept;

struct ImageDecodeResult {
  ImageHandle image; // null when refused or broken
  int declaredWidth = 0;
  int declaredHeight = 0;
  bool overCap = false;     // refused for its declared size
  bool pixelsMade = false;  // the decoder made a pixel buffer
};

// Decodes on the calling thread to fit within fitWidth × fitHeight (aspect
// kept, never enlarged); 0 × 0 keeps the full size.
ImageDecodeResult decodeImageNow(std::span<const std::uint8_t> bytes, int fitWidth, int fitHeight);
// The same on a worker; null when refused or broken.
Task<ImageHandle> decodeImage(std::shared_ptr<const std::vector<std::uint8_t>> bytes, int fitWidth, int fitHeight);
// A decoded picture scaled down to fit (the same one when it fits already).
ImageHandle fitImageNow(const ImageHandle& image, int fitWidth, int fitHeight);

} // namespace quarn
