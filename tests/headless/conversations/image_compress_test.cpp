// Outgoing image compression on generated pictures: the longest side, the
// quality and size ladder, the shapes that could go wrong (a sliver, a
// transparent picture, a header promising too many pixels) and the texts
// that describe the result.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <random>

#include <gtest/gtest.h>

#include "lib/screens/conversations/logic/composer_state.hpp"
#include "lib/screens/conversations/logic/image_compress.hpp"
#include "lib/utils/file_size.hpp"

namespace quarn {
namespace {

// Gradient and noise are opaque and differ in how well they compress. Transparent uses the
// gradient's red and green with an alpha of zero, so a converter that merely dropped the alpha
// channel would bring those colours to light.
enum class Fill { gradient, noise, transparent };

// Draws a picture in memory and returns it as a file in the given format. The quality has an
// effect on JPEG alone.
ImageBytesPtr encoded(int w, int h, const char* type, Fill fill, int quality = 92) {
  const bool alpha = fill == Fill::transparent;
  GdkPixbuf* pix = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, w, h);
  // Rows can be padded, so a row may take more than w * channels bytes; pixels have to be
  // addressed through the stride.
  const int stride = gdk_pixbuf_get_rowstride(pix);
  const int channels = gdk_pixbuf_get_n_channels(pix);
  guchar* px = gdk_pixbuf_get_pixels(pix);
  // The fixed seed gives the same noise on every run, which keeps the encoded sizes and the
  // budgets derived from them repeatable.
  std::mt19937 random(7);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      guchar* p = px + y * stride + x * channels;
      if (fill == Fill::noise) {
        const auto v = random();
        p[0] = static_cast<guchar>(v);
        p[1] = static_cast<guchar>(v >> 8);
        p[2] = static_cast<guchar>(v >> 16);
      } else {
        // Runs from 0 at the left edge to 255 at the right: a width of 3 gives 0, 127 and 255. The
        // lower bound of 1 avoids dividing by zero for a picture one pixel wide.
        p[0] = static_cast<guchar>(x * 255 / std::max(1, w - 1));
        p[1] = static_cast<guchar>(y * 255 / std::max(1, h - 1));
        p[2] = alpha ? 0 : 128;
      }
      if (alpha) p[3] = 0;
    }
  }
  gchar* buf = nullptr;
  gsize len = 0;
  const std::string q = std::to_string(quality);
  // The option list is made of text pairs closed by a null pointer, and the quality pair is passed
  // only to the JPEG writer.
  const bool ok = std::string(type) == "jpeg"
                      ? gdk_pixbuf_save_to_buffer(pix, &buf, &len, type, nullptr, "quality", q.c_str(), nullptr)
                      : gdk_pixbuf_save_to_buffer(pix, &buf, &len, type, nullptr, nullptr);
  g_object_unref(pix);
  EXPECT_TRUE(ok);
  // Copies the bytes, because the buffer belongs to GLib and has to be released with g_free.
  auto out = std::make_shared<const ImageBytes>(reinterpret_cast<std::uint8_t*>(buf),
                                                reinterpret_cast<std::uint8_t*>(buf) + len);
  g_free(buf);
  return out;
}

CompressOutcome compress(ImageTier tier, ImageBytesPtr source) {
  const ImageTierSpec& spec = tierSpec(tier);
  // Passes the tier's limits in the order the request expects: longest side, byte budget, picture,
  // first quality to try.
  return compressImage({spec.maxDim, spec.maxSize, std::move(source), spec.quality});
}

// The JPEG's size and its quality estimated from nothing: only the size is
// observable, so the ladder is checked through sizes and budgets.
ImageSize sizeOf(const CompressOutcome& out) {
  EXPECT_TRUE(out.bytes.has_value());
  if (!out.bytes) return {};
  // FF D8 opens a JPEG file. The result has to be one whatever format went in, PNG and BMP
  // included.
  EXPECT_EQ((*out.bytes)[0], 0xFF);
  EXPECT_EQ((*out.bytes)[1], 0xD8);
  // A size that can't be read becomes an empty one, which then fails the caller's comparison.
  return probeImageSize(*out.bytes).value_or(ImageSize{});
}

TEST(ImageCompress, FitsTheTiersLongestSideAndKeepsSmallPictures) {
  struct Case {
    int w, h;
    const char* type;
    ImageTier tier;
    int wantW, wantH;
  };
  // The shorter side follows the longer: 400 * 320 / 600 is 213.3, so 213. For the slivers the
  // result falls below one pixel, 0.576 and 0.096, and the second would round to nothing without a
  // minimum of 1.
  const Case cases[] = {
      {100, 100, "png", ImageTier::high, 100, 100},    // small enough: not scaled
      {4000, 3000, "jpeg", ImageTier::high, 1920, 1440}, // wide: to the width
      {3000, 4000, "jpeg", ImageTier::lora, 120, 160},   // tall: to the height
      {600, 400, "bmp", ImageTier::medium, 320, 213},
      {10000, 3, "png", ImageTier::high, 1920, 1},       // a sliver keeps a pixel
      {3, 10000, "png", ImageTier::medium, 1, 320},
  };
  for (const Case& c : cases) {
    const CompressOutcome out = compress(c.tier, encoded(c.w, c.h, c.type, Fill::gradient));
    const ImageSize got = sizeOf(out);
    EXPECT_EQ(got.width, c.wantW) << c.w << "x" << c.h;
    EXPECT_EQ(got.height, c.wantH) << c.w << "x" << c.h;
    ASSERT_TRUE(out.bytes);
    EXPECT_LE(static_cast<std::int64_t>(out.bytes->size()), tierSpec(c.tier).maxSize);
  }
}

TEST(ImageCompress, NoiseWalksDownTheQualitiesThenShrinksByFifths) {
  // Noise barely compresses. Its JPEG sizes at quality 40 for the first
  // two rungs of the size ladder set a budget between them: every quality
  // at 1,920 × 1,440 is over it, so the picture shrinks to 1,536 × 1,152.
  const ImageBytesPtr noise = encoded(4000, 3000, "jpeg", Fill::noise, 95);
  // A budget of 1 << 30 bytes is far beyond these files, so the first attempt is accepted and
  // shows the plain size at that side and quality 40.
  const CompressOutcome at1920 = compressImage({1920, 1 << 30, noise, 40});
  const CompressOutcome at1536 = compressImage({1536, 1 << 30, noise, 40});
  ASSERT_TRUE(at1920.bytes && at1536.bytes);
  ASSERT_LT(at1536.bytes->size(), at1920.bytes->size());
  // Halfway between the two sizes: quality 40 is too big at 1,920 and fits at 1,536. The assertion
  // above is needed because without a gap between them there would be no such budget.
  const auto budget = static_cast<std::int64_t>((at1536.bytes->size() + at1920.bytes->size()) / 2);
  const CompressOutcome out = compressImage({1920, budget, noise, 80});
  const ImageSize got = sizeOf(out);
  // One step down the size ladder keeps four fifths: 1,920 becomes 1,536 and 1,440 becomes 1,152.
  EXPECT_EQ(got.width, 1536);
  EXPECT_EQ(got.height, 1152);
  ASSERT_TRUE(out.bytes);
  EXPECT_LE(static_cast<std::int64_t>(out.bytes->size()), budget);
}

TEST(ImageCompress, GivesUpOverBudgetAtTheSmallestSize) {
  const ImageBytesPtr noise = encoded(400, 300, "png", Fill::noise);
  // Noise can't be brought down to 200 bytes, so both ladders run out. That is reported without
  // bytes but not as tooLarge, which stands for a refusal by pixel count.
  const CompressOutcome out = compressImage({160, 200, noise, 15});
  EXPECT_FALSE(out.bytes);
  EXPECT_FALSE(out.tooLarge);
  // Unknown and undecodable bytes give nothing as well.
  EXPECT_FALSE(compress(ImageTier::high, std::make_shared<const ImageBytes>(ImageBytes{'h', 'e', 'l', 'l', 'o'})).bytes);
  ImageBytes junk(*encoded(50, 50, "png", Fill::gradient));
  // The first 33 bytes of a PNG are the 8-byte signature and the 25-byte IHDR chunk. They stay
  // intact, so the picture is recognised and has a size, and the failure comes from decoding.
  std::fill(junk.begin() + 33, junk.end(), 0x5A);
  EXPECT_FALSE(compress(ImageTier::high, std::make_shared<const ImageBytes>(junk)).bytes);
}

TEST(ImageCompress, TransparencyBecomesWhite) {
  // At 40 × 30 the picture is below the tier's limit and isn't scaled, so the pixel checked below
  // is where it was drawn.
  const CompressOutcome out = compress(ImageTier::high, encoded(40, 30, "png", Fill::transparent));
  ASSERT_TRUE(out.bytes);
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  ASSERT_TRUE(gdk_pixbuf_loader_write(loader, out.bytes->data(), out.bytes->size(), nullptr));
  ASSERT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
  GdkPixbuf* pix = gdk_pixbuf_loader_get_pixbuf(loader);
  // Row 15, column 20, with three bytes per pixel as JPEG has no alpha. The colour drawn there was
  // 130, 131, 0, far from white; the limit of 245 leaves room for JPEG losses.
  const guchar* p = gdk_pixbuf_get_pixels(pix) + 15 * gdk_pixbuf_get_rowstride(pix) + 20 * 3;
  EXPECT_GT(p[0], 245);
  EXPECT_GT(p[1], 245);
  EXPECT_GT(p[2], 245);
  // The pixbuf belongs to the loader, so its pixels are read before this and it gets no unref of
  // its own.
  g_object_unref(loader);
}

TEST(ImageCompress, AHeaderOverSixtyFourMegapixelsIsRefusedBeforeDecoding) {
  // Only a PNG signature and header: 8,125 × 8,000 is 65 megapixels. No
  // pixel data follows, so anything that tried to decode would fail
  // differently.
  ImageBytes header = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  // PNG stores numbers with the highest byte first: 8,125 is 0x1FBD and goes in as 00 00 1F BD.
  for (std::uint32_t v : {8125u, 8000u}) {
    for (int shift : {24, 16, 8, 0}) header.push_back(static_cast<std::uint8_t>(v >> shift));
  }
  // Completes the 13 bytes of IHDR data with bit depth 8, colour type 2 (RGB) and three zero
  // settings; the last four zeros fill the checksum's place.
  header.insert(header.end(), {8, 2, 0, 0, 0, 0, 0, 0, 0});
  const auto bytes = std::make_shared<const ImageBytes>(header);
  ASSERT_TRUE(probeImageSize(*bytes));
  EXPECT_EQ(probeImageSize(*bytes)->width, 8125);
  const CompressOutcome out = compress(ImageTier::high, bytes);
  // 65,000,000 pixels are fewer than 64 × 1,048,576, so this also fixes that the limit counts in
  // millions.
  EXPECT_TRUE(out.tooLarge);
  EXPECT_FALSE(out.bytes);
}

TEST(ImageCompress, SignaturesOfTheFiveFormats) {
  for (const char* type : {"jpeg", "png", "bmp"}) {
    const auto size = probeImageSize(*encoded(30, 20, type, Fill::gradient));
    ASSERT_TRUE(size) << type;
    EXPECT_EQ(size->width, 30) << type;
    EXPECT_EQ(size->height, 20) << type;
  }
  // Headers written by hand: a GIF screen and a lossless WebP.
  const ImageBytes gif = {'G', 'I', 'F', '8', '9', 'a', 30, 0, 20, 0};
  ImageBytes webp = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'L', 0, 0, 0, 0, 0x2F};
  // Lossless WebP stores each side less one in 14 bits, width lowest. 29 and 19 give 0x4C01D,
  // written lowest byte first as 1D C0 04 00.
  const std::uint32_t bits = (30 - 1) | ((20 - 1) << 14);
  for (int i = 0; i < 4; ++i) webp.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
  webp.resize(30, 0);
  for (const ImageBytes& header : {gif, webp}) {
    const auto size = probeImageSize(header);
    ASSERT_TRUE(size);
    EXPECT_EQ(size->width, 30);
    EXPECT_EQ(size->height, 20);
  }
  // A bare signature is too short to hold a size and must give no result.
  EXPECT_FALSE(probeImageSize(ImageBytes{'B', 'M'}));
}

TEST(ComposerTexts, SizesAirtimesAndSubtitles) {
  // The airtimes match one second per 600 bytes, rounded to the nearest: 299 bytes give 0 and 300
  // give 1. The unit is chosen before rounding, which is why 1,048,575 bytes read as 1024.0 KB.
  const struct {
    std::int64_t bytes;
    std::int64_t airtime;
    const char* image;
  } cases[] = {
      {0, 0, "0 B (High) \u2022 ~0s over LoRa"},
      {299, 0, "299 B (High) \u2022 ~0s over LoRa"},
      {300, 1, "300 B (High) \u2022 ~1s over LoRa"},
      {1023, 2, "1023 B (High) \u2022 ~2s over LoRa"},
      {1024, 2, "1.0 KB (High) \u2022 ~2s over LoRa"},
      {32768, 55, "32.0 KB (High) \u2022 ~55s over LoRa"},
      {1048575, 1748, "1024.0 KB (High) \u2022 ~1748s over LoRa"},
      {1048576, 1748, "1.0 MB (High) \u2022 ~1748s over LoRa"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(loraAirtimeSeconds(c.bytes), c.airtime) << c.bytes;
    EXPECT_EQ(imageSubtitle(c.bytes, "High"), c.image) << c.bytes;
  }
  EXPECT_EQ(imageSubtitle(32768, tierSpec(ImageTier::lora).tierName), "32.0 KB (LoRa) \u2022 ~55s over LoRa");
  EXPECT_EQ(fileSubtitle(200000, ImageTier::high), "195.3 KB \u2022 ~333s over LoRa");
  EXPECT_EQ(fileSubtitle(32768, ImageTier::lora),
            "32.0 KB \u2022 ~55s over LoRa \u2022 may exceed what this link can carry");
  // One byte over 32 KB changes neither rounded figure in the text.
  EXPECT_EQ(largeFileWarningText(32769, ImageTier::lora),
            "This file is 32.0 KB. The path to this peer is over LoRa. Estimated airtime over LoRa: ~55s. Large "
            "files may fail or congest the channel. Attach anyway?");
  // Recording times are cut to whole seconds, not rounded: 59,999 ms still shows 0:59.
  for (const auto& [ms, label] : std::vector<std::pair<std::int64_t, std::string>>{
           {0, "0:00"}, {7400, "0:07"}, {59999, "0:59"}, {60000, "1:00"}, {65000, "1:05"}, {720000, "12:00"}}) {
    EXPECT_EQ(recordingLabel(ms), label);
  }
  // A name without a dot, or with nothing after it, falls back to m4a; a real extension is
  // returned in lower case.
  for (const auto& [name, ext] : std::vector<std::pair<std::string, std::string>>{
           {"voice_1700000000000.wav", "wav"}, {"note.", "m4a"}, {"note", "m4a"}, {"A.WAV", "wav"}}) {
    EXPECT_EQ(voiceExtension(name), ext) << name;
  }
}

} // namespace
} // namespace quarn
