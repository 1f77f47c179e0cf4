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
// The most pixels a decoder may make for a picture previewed in a message
// bubble, which shows it a few hundred points wide: a 187 KB file can
// declare 8000 × 8000, and a thread of those would be gigabytes. The
// viewer, which shows one picture, keeps the cap above. A JPEG decoded at a
// fraction of its size makes only that fraction of the pixels.
inline constexpr std::int64_t kMaxPreviewPixels = 16'000'000;
// How many pixels the decodes running at once may make together. Each
// decode waits for its share before it starts, so pictures are decoded a
// few at a time rather than as many as there are workers.
inline constexpr std::int64_t kDecodePixelBudget = 32'000'000;

std::optional<ImageFormat> sniffImageFormat(std::span<const std::uint8_t> bytes) noexcept;

struct ImageDecodeResult {
  ImageHandle image; // null when refused or broken
  int declaredWidth = 0;
  int declaredHeight = 0;
  bool overCap = false;     // refused for its declared size
  bool pixelsMade = false;  // the decoder made a pixel buffer
};

// Decodes on the calling thread to fit within fitWidth × fitHeight (aspect
// kept, never enlarged); 0 × 0 keeps the full size. A picture whose decoder
// would make more than maxPixels pixels (or that declares more than
// kMaxDecodedImagePixels) is refused before its buffer exists.
ImageDecodeResult decodeImageNow(std::span<const std::uint8_t> bytes, int fitWidth, int fitHeight,
                                 std::int64_t maxPixels = kMaxDecodedImagePixels);

// What the header alone tells: the format, the declared size and how many
// pixels a decode to fitWidth × fitHeight makes (0 when it is no picture).
struct ImageProbe {
  std::optional<ImageFormat> format;
  int declaredWidth = 0;
  int declaredHeight = 0;
  std::int64_t decodedPixels = 0;
};
ImageProbe probeImage(std::span<const std::uint8_t> bytes, int fitWidth, int fitHeight);

// The same as decodeImageNow on a worker, once the pixel budget has room
// for it.
Task<ImageDecodeResult> decodeImage(std::shared_ptr<const std::vector<std::uint8_t>> bytes, int fitWidth,
                                    int fitHeight, std::int64_t maxPixels = kMaxDecodedImagePixels);

// The pixels that decodes hold of the budget now, and the most they held
// at once since the last reset (main loop only).
struct DecodeBudgetUse {
  std::int64_t inUse = 0;
  std::int64_t peak = 0;
};
DecodeBudgetUse decodeBudgetUse();
void resetDecodeBudgetPeak();
// A decoded picture scaled down to fit (the same one when it fits already).
ImageHandle fitImageNow(const ImageHandle& image, int fitWidth, int fitHeight);

} // namespace quarn
