// Received pictures are untrusted: only known signatures reach a decoder,
// the declared size is checked before pixels exist, and the viewer's drag
// and zoom rules decide when it closes.
#include <gtest/gtest.h>

#include <zlib.h>

#include <string>
#include <vector>

#include "lib/screens/conversations/logic/image_viewer_state.hpp"
#include "lib/services/image_decode.hpp"
#include "tests/support/test_support.hpp"

namespace quarn::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes encode(int width, int height, const char* type) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  gdk_pixbuf_fill(pixbuf, 0x3080c0ff);
  gchar* buffer = nullptr;
  gsize size = 0;
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, type, nullptr, nullptr));
  g_object_unref(pixbuf);
  Bytes out(buffer, buffer + size);
  g_free(buffer);
  return out;
}

void chunk(Bytes& png, const char* type, const Bytes& data) {
  const auto len = static_cast<std::uint32_t>(data.size());
  for (int i = 3; i >= 0; --i) png.push_back(static_cast<std::uint8_t>(len >> (8 * i)));
  Bytes body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  png.insert(png.end(), body.begin(), body.end());
  const auto crc = static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size())));
  for (int i = 3; i >= 0; --i) png.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
}

// A small file whose header declares a huge picture, with real compressed
// rows behind it, as a decompression bomb would be.
Bytes bombPng(std::uint32_t side) {
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes ihdr;
  for (std::uint32_t v : {side, side}) {
    for (int i = 3; i >= 0; --i) ihdr.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0}); // 8-bit RGB
  chunk(png, "IHDR", ihdr);
  Bytes raw(static_cast<std::size_t>(side * 3 + 1) * 64, 0);
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  Bytes packed(packedSize);
  EXPECT_EQ(compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 9), Z_OK);
  packed.resize(packedSize);
  chunk(png, "IDAT", packed);
  return png;
}

TEST(ReceivedImages, OnlyKnownSignaturesAreDecodedAndToTheAskedSize) {
  const Bytes png = encode(300, 200, "png");
  ImageDecodeResult fitted = decodeImageNow(png, 100, 100);
  ASSERT_TRUE(fitted.image);
  EXPECT_EQ(gdk_pixbuf_get_width(fitted.image.get()), 100);
  EXPECT_EQ(gdk_pixbuf_get_height(fitted.image.get()), 67);
  EXPECT_EQ(fitted.declaredWidth, 300);

  // Never enlarged; 0 × 0 keeps the full size.
  for (auto [fit, width] : std::vector<std::pair<int, int>>{{1024, 300}, {0, 300}}) {
    ImageDecodeResult r = decodeImageNow(png, fit, fit);
    ASSERT_TRUE(r.image);
    EXPECT_EQ(gdk_pixbuf_get_width(r.image.get()), width);
  }

  const Bytes jpeg = encode(640, 480, "jpeg");
  ImageDecodeResult photo = decodeImageNow(jpeg, 320, 320);
  ASSERT_TRUE(photo.image);
  EXPECT_EQ(gdk_pixbuf_get_width(photo.image.get()), 320);
  EXPECT_EQ(gdk_pixbuf_get_height(photo.image.get()), 240);

  // Formats gdk-pixbuf would also read (icons, vector pictures, text) and
  // broken content behind a known signature decode to nothing.
  const std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'/>";
  Bytes ico = {0, 0, 1, 0, 1, 0};
  ico.resize(46, 0);
  Bytes brokenJpeg = {0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3, 4};
  for (const Bytes& bytes : {Bytes(svg.begin(), svg.end()), ico, brokenJpeg, Bytes{}}) {
    ImageDecodeResult r = decodeImageNow(bytes, 1024, 1024);
    EXPECT_FALSE(r.image);
    EXPECT_FALSE(r.pixelsMade);
  }
  EXPECT_EQ(sniffImageFormat(Bytes(svg.begin(), svg.end())), std::nullopt);
}

TEST(ReceivedImages, ASmallFileDeclaringAHugePictureIsRefusedBeforeAnyPixelBuffer) {
  const Bytes bomb = bombPng(20000);
  ASSERT_LT(bomb.size(), 950u * 1024);
  for (int fit : {1024, 2048, 0}) {
    ImageDecodeResult r = decodeImageNow(bomb, fit, fit);
    EXPECT_FALSE(r.image);
    EXPECT_TRUE(r.overCap);
    EXPECT_FALSE(r.pixelsMade);
    EXPECT_EQ(r.declaredWidth, 20000);
    EXPECT_EQ(r.declaredHeight, 20000);
  }
  // An ordinary size of the same shape goes on to the pixels.
  ImageDecodeResult under = decodeImageNow(bombPng(2000), 64, 64);
  EXPECT_FALSE(under.overCap);
  EXPECT_TRUE(under.pixelsMade);
}

// A small JPEG whose header claims side × side.
Bytes jpegClaiming(int side) {
  Bytes jpeg = encode(16, 16, "jpeg");
  for (std::size_t i = 0; i + 8 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      for (std::size_t at : {i + 5, i + 7}) {
        jpeg[at] = static_cast<std::uint8_t>(side >> 8);
        jpeg[at + 1] = static_cast<std::uint8_t>(side & 0xFF);
      }
      return jpeg;
    }
  }
  ADD_FAILURE() << "no SOF0 marker";
  return jpeg;
}

TEST(ReceivedImages, ABubblePreviewMakesFewerPixelsThanTheViewerMay) {
  // 25 megapixels: too many for a preview, not for the viewer.
  const Bytes png = bombPng(5000);
  ImageDecodeResult preview = decodeImageNow(png, 500, 600, kMaxPreviewPixels);
  EXPECT_TRUE(preview.overCap);
  EXPECT_FALSE(preview.pixelsMade);
  EXPECT_EQ(probeImage(png, 500, 600).decodedPixels, 25'000'000);
  ImageDecodeResult viewer = decodeImageNow(png, 2048, 2048);
  EXPECT_FALSE(viewer.overCap);
  EXPECT_TRUE(viewer.pixelsMade);

  // A JPEG decodes at an eighth of its size: a large photo is previewed.
  const Bytes photo = jpegClaiming(6000);
  const ImageProbe probe = probeImage(photo, 500, 600);
  EXPECT_EQ(probe.format, ImageFormat::jpeg);
  EXPECT_EQ(probe.declaredWidth, 6000);
  EXPECT_EQ(probe.decodedPixels, 750 * 750);
  ImageDecodeResult photoPreview = decodeImageNow(photo, 500, 600, kMaxPreviewPixels);
  EXPECT_FALSE(photoPreview.overCap);
  EXPECT_TRUE(photoPreview.pixelsMade);

  // Asked on a worker, the preview is refused before it waits for pixels.
  auto decoded = std::make_shared<std::optional<ImageDecodeResult>>();
  spawn([](std::shared_ptr<const Bytes> bytes, std::shared_ptr<std::optional<ImageDecodeResult>> out) -> Task<void> {
    auto decoding = decodeImage(bytes, 500, 600, kMaxPreviewPixels);
    *out = co_await std::move(decoding);
  }(std::make_shared<const Bytes>(png), decoded), "preview");
  ASSERT_TRUE(runUntil([&] { return decoded->has_value(); }));
  EXPECT_TRUE((*decoded)->overCap);
  EXPECT_FALSE((*decoded)->image);
}

TEST(ReceivedImages, DecodesAtOnceStayWithinThePixelBudget) {
  // Twelve pictures of 6.25 megapixels each asked for at once: the budget
  // lets five decode together, and every one of them still gets its turn.
  const auto png = std::make_shared<const Bytes>(bombPng(2500));
  resetDecodeBudgetPeak();
  auto finished = std::make_shared<int>(0);
  for (int i = 0; i < 12; ++i) {
    spawn([](std::shared_ptr<const Bytes> bytes, std::shared_ptr<int> done) -> Task<void> {
      auto decoding = decodeImage(bytes, 500, 600, kMaxPreviewPixels);
      ImageDecodeResult r = co_await std::move(decoding);
      EXPECT_TRUE(r.pixelsMade);
      ++*done;
    }(png, finished), "decode");
  }
  ASSERT_TRUE(runUntil([&] { return *finished == 12; }, 60'000));
  const DecodeBudgetUse use = decodeBudgetUse();
  EXPECT_EQ(use.inUse, 0);
  EXPECT_LE(use.peak, kDecodePixelBudget);
  EXPECT_GE(use.peak, 2 * 6'250'000);
}

TEST(ImageViewer, DragsDismissOnlyUnzoomedAndBeyondTheDistance) {
  struct Case {
    double drag;
    bool closes;
  };
  for (const Case& c : std::vector<Case>{{100, false}, {-100, false}, {120, false}, {121, true}, {-121, true}}) {
    SCOPED_TRACE(c.drag);
    ImageViewerState s;
    s.setGeometry({800, 600}, {800, 450});
    s.dragBy(0, c.drag / 2);
    s.dragBy(0, c.drag / 2);
    EXPECT_DOUBLE_EQ(s.dragOffset(), c.drag);
    EXPECT_EQ(s.endDrag(), c.closes);
    if (!c.closes) {
      EXPECT_EQ(s.dragOffset(), 0);
    }
  }
  for (auto [offset, opacity] : std::vector<std::pair<double, double>>{{0, 1}, {100, 0.75}, {-200, 0.5}, {260, 0.35},
                                                                      {280, 0.35}, {1000, 0.35}}) {
    EXPECT_DOUBLE_EQ(viewerOpacity(offset), opacity) << offset;
  }
}

TEST(ImageViewer, ZoomStaysWithinItsRangeAndPansInsteadOfDismissing) {
  ImageViewerState s;
  s.setGeometry({800, 600}, {800, 450});
  s.zoomBy(100, {400, 300});
  EXPECT_EQ(s.scale(), 5);
  s.zoomBy(0.001, {400, 300});
  EXPECT_EQ(s.scale(), 1);
  EXPECT_FALSE(s.zoomed());

  // Just above 1.01 counts as zoomed: vertical drags pan and never close.
  s.zoomTo(1.02, {400, 300});
  EXPECT_TRUE(s.zoomed());
  s.zoomTo(2, {400, 300});
  s.dragBy(0, 300);
  EXPECT_EQ(s.dragOffset(), 0);
  EXPECT_FALSE(s.endDrag());
  // The picture's edge stops at the page's edge: 2 × 450 tall in 600 leaves
  // 150 px of travel each way.
  EXPECT_EQ(s.pan().y, 150);
  s.dragBy(-5000, 0);
  EXPECT_EQ(s.pan().x, -400);

  // Zooming about a point keeps that point of the picture under it.
  ImageViewerState f;
  f.setGeometry({800, 600}, {800, 600});
  f.zoomTo(2, {600, 300});
  EXPECT_EQ(f.pan().x, -200);
  // Back at scale 1 the picture is centred again.
  f.zoomTo(1, {0, 0});
  EXPECT_EQ(f.pan(), (ViewerPoint{0, 0}));
}

} // namespace
} // namespace quarn::test
