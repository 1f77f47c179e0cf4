/*
 * Shrinks a picture to a JPEG within a side limit and a byte limit. Format and size are read from
 * the header bytes first, so a picture with too many pixels is turned away before it is decoded.
 * The rest is decoded near its target size, turned upright, laid on white and encoded again and
 * again, with lower quality first and then smaller sides, until it fits or the ladder ends.
 * compressForTier does this on a separate thread, and a std::exception there becomes an outcome
 * without bytes.
 */
#include "lib/screens/conversations/logic/image_compress.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

#include "lib/utils/file_size.hpp"
#include "lib/utils/log.hpp"

namespace quarn {
namespace {

// tierSpec indexes this table with the ImageTier value, so the rows must keep the order of that
// enum.
constexpr ImageTierSpec kTiers[] = {
    {160, 15, 32768, "LoRa", "Low"},
    {320, 40, 262144, "Medium", "Medium"},
    {1920, 80, 950000, "High", "High"},
};

// Fewer than this many pixels a side and the picture is not worth shrinking
// further: the ladder gives up instead.
constexpr int kSmallestSide = 160;
// Quality drops by 10 only while it is above this, so 80 ends at 40 and 45 at 35. A quality that
// starts lower is used unchanged.
constexpr int kLowestLadderQuality = 40;

enum class Format { jpeg, png, gif, webp, bmp };

// Judges by the leading bytes alone. Each comparison checks the length first, so short or empty
// input simply matches nothing.
std::optional<Format> sniff(const ImageBytes& b) {
  auto at = [&](std::size_t i, const char* s) {
    const std::size_t n = std::strlen(s);
    return b.size() >= i + n && std::memcmp(b.data() + i, s, n) == 0;
  };
  if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return Format::jpeg;
  if (at(0, "\x89PNG\r\n\x1a\n")) return Format::png;
  if (at(0, "GIF87a") || at(0, "GIF89a")) return Format::gif;
  // RIFF is a container for other kinds of data too, so the second tag is needed.
  if (at(0, "RIFF") && at(8, "WEBP")) return Format::webp;
  if (at(0, "BM")) return Format::bmp;
  return std::nullopt;
}

// These are the names gdk_pixbuf_loader_new_with_type knows the formats by.
const char* loaderName(Format f) {
  switch (f) {
  case Format::jpeg: return "jpeg";
  case Format::png: return "png";
  case Format::gif: return "gif";
  case Format::webp: return "webp";
  case Format::bmp: return "bmp";
  }
  return "";
}

// These readers check no bounds; the caller makes sure the bytes exist. The bytes 0x01 0x40 read
// as 320 here and as 16385 with le16.
std::uint32_t be16(const ImageBytes& b, std::size_t i) { return (std::uint32_t(b[i]) << 8) | b[i + 1]; }
std::uint32_t be32(const ImageBytes& b, std::size_t i) { return (be16(b, i) << 16) | be16(b, i + 2); }
std::uint32_t le16(const ImageBytes& b, std::size_t i) { return (std::uint32_t(b[i + 1]) << 8) | b[i]; }
std::uint32_t le24(const ImageBytes& b, std::size_t i) { return le16(b, i) | (std::uint32_t(b[i + 2]) << 16); }
std::uint32_t le32(const ImageBytes& b, std::size_t i) { return le16(b, i) | (le16(b, i + 2) << 16); }

// Walks from segment to segment, starting after the two-byte start marker, until a frame header
// gives the size. Anything that breaks the chain ends in no size.
std::optional<ImageSize> jpegSize(const ImageBytes& b) {
  std::size_t i = 2;
  while (i + 4 <= b.size()) {
    if (b[i] != 0xFF) return std::nullopt;
    const std::uint8_t marker = b[i + 1];
    // A marker may be preceded by extra 0xFF fill bytes; step over one and look again.
    if (marker == 0xFF) {
      ++i;
      continue;
    }
    // These markers stand alone without a length, so reading one would take unrelated bytes for
    // it.
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      i += 2;
      continue;
    }
    const std::uint32_t len = be16(b, i + 2);
    // 0xC4, 0xC8 and 0xCC lie in the same range but are not frame headers.
    const bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (sof) {
      if (i + 9 > b.size()) return std::nullopt;
      // The frame header stores the height before the width.
      return ImageSize{static_cast<int>(be16(b, i + 7)), static_cast<int>(be16(b, i + 5))};
    }
    if (len < 2) return std::nullopt;
    // The length counts its own two bytes but not the marker's: a segment at 2 with length 16
    // leads to the next marker at 20.
    i += 2 + len;
  }
  return std::nullopt;
}

std::optional<ImageSize> webpSize(const ImageBytes& b) {
  // Enough for the furthest byte read below, whichever chunk comes first.
  if (b.size() < 30) return std::nullopt;
  const auto chunk = [&](const char* s) { return std::memcmp(b.data() + 12, s, 4) == 0; };
  // The extended header stores each side less one, in 24 bits.
  if (chunk("VP8X")) return ImageSize{static_cast<int>(le24(b, 24) + 1), static_cast<int>(le24(b, 27) + 1)};
  if (chunk("VP8L")) {
    // Two 14-bit fields, width in the lowest bits, each again stored less one.
    const std::uint32_t bits = le32(b, 21);
    return ImageSize{static_cast<int>((bits & 0x3FFF) + 1), static_cast<int>(((bits >> 14) & 0x3FFF) + 1)};
  }
  if (chunk("VP8 ")) {
    // The upper two bits of each field are a scaling hint, not part of the size.
    return ImageSize{static_cast<int>(le16(b, 26) & 0x3FFF), static_cast<int>(le16(b, 28) & 0x3FFF)};
  }
  return std::nullopt;
}

std::optional<ImageSize> sizeOf(Format f, const ImageBytes& b) {
  switch (f) {
  case Format::jpeg: return jpegSize(b);
  case Format::png:
    if (b.size() < 24) return std::nullopt;
    // A side too large for int turns negative here, and probeImageSize then refuses it.
    return ImageSize{static_cast<int>(be32(b, 16)), static_cast<int>(be32(b, 20))};
  case Format::gif:
    if (b.size() < 10) return std::nullopt;
    return ImageSize{static_cast<int>(le16(b, 6)), static_cast<int>(le16(b, 8))};
  case Format::webp: return webpSize(b);
  case Format::bmp: {
    if (b.size() < 26) return std::nullopt;
    // The oldest header is 12 bytes long and has 16-bit sides; later ones use 32 bits.
    if (le32(b, 14) == 12) return ImageSize{static_cast<int>(le16(b, 18)), static_cast<int>(le16(b, 20))};
    const auto w = static_cast<std::int32_t>(le32(b, 18));
    const auto h = static_cast<std::int32_t>(le32(b, 22));
    // A negative height means the rows are stored from the top down. The smallest 32-bit value has
    // no positive counterpart, so it is mapped to the largest one.
    return ImageSize{std::abs(w), h == INT32_MIN ? INT32_MAX : std::abs(h)};
  }
  }
  return std::nullopt;
}

// Owns one reference.
struct Pix {
  // Null when there is no picture. w() and h() need a picture, so callers test p first.
  GdkPixbuf* p = nullptr;
  Pix() = default;
  explicit Pix(GdkPixbuf* raw) : p(raw) {}
  Pix(const Pix&) = delete;
  Pix& operator=(const Pix&) = delete;
  // The source is left null, so the reference is released once only.
  Pix(Pix&& o) noexcept : p(std::exchange(o.p, nullptr)) {}
  Pix& operator=(Pix&& o) noexcept {
    if (this != &o) {
      reset();
      p = std::exchange(o.p, nullptr);
    }
    return *this;
  }
  ~Pix() { reset(); }
  void reset() {
    if (p) g_object_unref(p);
    p = nullptr;
  }
  int w() const { return gdk_pixbuf_get_width(p); }
  int h() const { return gdk_pixbuf_get_height(p); }
};

// The size that fits `limit` on the longest side, the other side in
// proportion and never below one pixel.
ImageSize fitted(int w, int h, int limit) {
  // 4000 by 3000 with limit 1920 gives 1920 by 1440. A very thin picture would round to 0, hence
  // the floor of 1. A limit above the longest side would enlarge, so the caller checks that first.
  if (h > w) return {std::max(1, static_cast<int>(std::lround(double(w) * limit / h))), limit};
  return {limit, std::max(1, static_cast<int>(std::lround(double(h) * limit / w)))};
}

// A width of 0 asks for the picture's own size.
struct Wanted {
  int w;
  int h;
};

// Called while the loader is being fed, once the header is known and before the pixels are
// allocated, which is when a size can still be set.
void onSizePrepared(GdkPixbufLoader* loader, int, int, gpointer data) {
  const auto* want = static_cast<const Wanted*>(data);
  if (want->w > 0) gdk_pixbuf_loader_set_size(loader, want->w, want->h);
}

// Decodes at the wanted size where the format can (JPEG scales while it
// decodes), the first frame of an animation, upright.
Pix decode(Format f, const ImageBytes& bytes, Wanted want, bool swapped) {
  GError* error = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(loaderName(f), &error);
  if (!loader) {
    const std::string why = error ? error->message : "no loader";
    if (error) g_error_free(error);
    throw std::runtime_error("no decoder for " + std::string(loaderName(f)) + ": " + why);
  }
  // The wanted size is for the upright picture, but the loader scales the stored one. For a
  // quarter turn, 1440 by 1920 has to be asked for as 1920 by 1440.
  Wanted raw = swapped ? Wanted{want.h, want.w} : want;
  g_signal_connect(loader, "size-prepared", G_CALLBACK(onSizePrepared), &raw);
  bool ok = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &error);
  if (ok) {
    ok = gdk_pixbuf_loader_close(loader, &error);
  } else {
    // A loader must be closed before its last reference goes, even after a failed write; this
    // second result adds nothing.
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  if (error) g_error_free(error);
  Pix out;
  if (GdkPixbuf* got = gdk_pixbuf_loader_get_pixbuf(loader)) {
    // The loader owns its pixbuf, while the oriented one is a new reference that outlives it. A
    // picture that arrived only in part is dropped, and the caller gets an empty Pix.
    if (ok) out = Pix(gdk_pixbuf_apply_embedded_orientation(got));
  }
  g_object_unref(loader);
  return out;
}

// EXIF orientations 5 to 8 turn the picture a quarter.
bool quarterTurned(const ImageBytes& b) {
  // Cheap look for the tag in the APP1 segment; a wrong guess only costs
  // a scale step after decoding.
  const std::size_t limit = std::min<std::size_t>(b.size(), 65536);
  for (std::size_t i = 0; i + 12 <= limit; ++i) {
    // The orientation tag 0x0112 followed by type 3, a 16-bit number, in either byte order. A
    // four-byte count follows, which puts the value 8 bytes after the tag.
    const bool le = b[i] == 0x12 && b[i + 1] == 0x01 && b[i + 2] == 0x03 && b[i + 3] == 0x00;
    const bool be = b[i] == 0x01 && b[i + 1] == 0x12 && b[i + 2] == 0x00 && b[i + 3] == 0x03;
    if (le || be) {
      const std::uint32_t v = le ? le16(b, i + 8) : be16(b, i + 8);
      // The first match decides, even if its value is not a quarter turn.
      return v >= 5 && v <= 8;
    }
  }
  return false;
}

Pix scaled(const Pix& src, int w, int h) {
  // At the same size the pixels are shared, not copied; each Pix holds its own reference.
  if (src.w() == w && src.h() == h) return Pix(GDK_PIXBUF(g_object_ref(src.p)));
  return Pix(gdk_pixbuf_scale_simple(src.p, w, h, GDK_INTERP_BILINEAR));
}

// JPEG has no transparency, so see-through parts need a definite colour before encoding. An opaque
// picture is passed on as it is.
Pix onWhite(const Pix& src) {
  if (!gdk_pixbuf_get_has_alpha(src.p)) return Pix(GDK_PIXBUF(g_object_ref(src.p)));
  Pix dest(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, src.w(), src.h()));
  if (!dest.p) return {};
  gdk_pixbuf_fill(dest.p, 0xFFFFFFFFu);
  gdk_pixbuf_composite(src.p, dest.p, 0, 0, src.w(), src.h(), 0, 0, 1, 1, GDK_INTERP_NEAREST, 255);
  return dest;
}

std::optional<ImageBytes> jpeg(const Pix& pix, int quality) {
  gchar* buf = nullptr;
  gsize len = 0;
  GError* error = nullptr;
  const std::string q = std::to_string(quality);
  if (!gdk_pixbuf_save_to_buffer(pix.p, &buf, &len, "jpeg", &error, "quality", q.c_str(), nullptr)) {
    const std::string why = error ? error->message : "unknown";
    if (error) g_error_free(error);
    // The message is copied out before the error is freed, as the text belongs to it.
    throw std::runtime_error("JPEG encoding failed: " + why);
  }
  // The bytes are copied, so the buffer the library allocated can be freed at once.
  ImageBytes out(reinterpret_cast<const std::uint8_t*>(buf), reinterpret_cast<const std::uint8_t*>(buf) + len);
  g_free(buf);
  return out;
}

} // namespace

const ImageTierSpec& tierSpec(ImageTier tier) { return kTiers[static_cast<int>(tier)]; }

std::optional<ImageSize> probeImageSize(const ImageBytes& bytes) {
  const std::optional<Format> f = sniff(bytes);
  if (!f) return std::nullopt;
  std::optional<ImageSize> s = sizeOf(*f, bytes);
  // Callers divide and scale by these sides, so zero and negative ones are refused here.
  if (s && (s->width <= 0 || s->height <= 0)) return std::nullopt;
  return s;
}

CompressOutcome compressImage(const CompressInput& input) {
  CompressOutcome out;
  if (!input.original || input.maxDim <= 0) return out;
  const ImageBytes& src = *input.original;
  const std::optional<Format> format = sniff(src);
  const std::optional<ImageSize> size = probeImageSize(src);
  if (!format || !size) return out;
  // Widened before multiplying: 50000 by 50000 is 2.5 billion, which does not fit a 32-bit int.
  if (static_cast<std::int64_t>(size->width) * size->height > kMaxDecodedPixels) {
    out.tooLarge = true;
    return out;
  }
  const bool turned = quarterTurned(src);
  // From here on sizes are those of the upright picture, so the limit applies to what will be
  // seen.
  const int w = turned ? size->height : size->width;
  const int h = turned ? size->width : size->height;
  Wanted want{0, 0};
  // A picture already within the limit keeps its size; nothing is enlarged here.
  if (w > input.maxDim || h > input.maxDim) {
    const ImageSize f = fitted(w, h, input.maxDim);
    want = {f.width, f.height};
  }
  Pix decoded = decode(*format, src, want, turned);
  if (!decoded.p) return out;
  // A loader that ignores the wanted size (animations, odd headers).
  Pix base = want.w > 0 ? scaled(decoded, want.w, want.h) : std::move(decoded);
  if (!base.p) return out;
  base = onWhite(base);
  if (!base.p) return out;

  int quality = input.quality;
  // Shares the pixels of base, which stays untouched as the source for every later step.
  Pix pix = scaled(base, base.w(), base.h());
  // Ends because quality falls first and then the sides shrink by a fifth each time. Starting at
  // 1920 and quality 80, it tries 80, 70, 60, 50 and 40, then 1536, 1229 and so on, still at 40.
  for (;;) {
    std::optional<ImageBytes> encoded = jpeg(pix, quality);
    if (encoded && static_cast<std::int64_t>(encoded->size()) <= input.maxSize) {
      out.bytes = std::move(encoded);
      return out;
    }
    if (quality > kLowestLadderQuality) {
      quality -= 10;
      continue;
    }
    // Tested before shrinking, so the last try can be smaller than the limit: 165 still goes to
    // 132. With a longest side of 160 and quality 15 there is a single try.
    if (pix.w() <= kSmallestSide && pix.h() <= kSmallestSide) return out;
    const ImageSize next = pix.h() > pix.w()
                               ? fitted(pix.w(), pix.h(), static_cast<int>(std::lround(pix.h() * 0.8)))
                               : fitted(pix.w(), pix.h(), static_cast<int>(std::lround(pix.w() * 0.8)));
    // From the first decoded picture each time: one resampling, not a
    // chain of ever blurrier ones.
    pix = scaled(base, next.width, next.height);
    if (!pix.p) return out;
  }
}

Task<CompressOutcome> compressForTier(ImageBytesPtr source, ImageTier tier) {
  const ImageTierSpec& spec = tierSpec(tier);
  // The input carries the source pointer with it, so the detached thread does not depend on this
  // coroutine's parameters.
  CompressInput input{spec.maxDim, spec.maxSize, source, spec.quality};
  Completer<CompressOutcome> done;
  // A thread for this one image: a large photo must not hold up the shared
  // worker pool's other jobs.
  std::thread([input, done]() mutable {
    // An exception leaving a thread function would end the program, so each kind is caught and
    // carried to the waiting coroutine.
    try {
      auto result = std::make_shared<CompressOutcome>(compressImage(input));
      // The result is posted as a microtask rather than completed from the worker thread itself.
      postMicrotask([done, result]() mutable { done.complete(std::move(*result)); });
    } catch (...) {
      auto e = std::current_exception();
      postMicrotask([done, e]() mutable { done.completeError(e); });
    }
  }).detach();
  try {
    CompressOutcome outcome = co_await done;
    // An outcome without bytes is not logged but still returned, so tooLarge reaches the caller.
    if (outcome.bytes) {
      consoleLog(std::string("Image compressed (") + spec.tierName +
                 "): " + formatFileSize(static_cast<std::int64_t>(source ? source->size() : 0)) + " \u2192 " +
                 formatFileSize(static_cast<std::int64_t>(outcome.bytes->size())) +
                 " (q=" + std::to_string(spec.quality) + ")");
    }
    co_return outcome;
  } catch (const std::exception& e) {
    consoleLog(std::string("Image compression failed: ") + e.what());
  }
  co_return CompressOutcome{};
}

// Counts 600 bytes a second and rounds to the nearest second: 32768 bytes give 55, and fewer than
// 300 give 0.
std::int64_t loraAirtimeSeconds(std::int64_t bytes) { return std::llround(static_cast<double>(bytes) / 600.0); }

std::string imageSubtitle(std::int64_t bytes, const std::string& tierName) {
  return formatFileSize(bytes) + " (" + tierName + ") \u2022 ~" + std::to_string(loraAirtimeSeconds(bytes)) +
         "s over LoRa";
}

} // namespace quarn
