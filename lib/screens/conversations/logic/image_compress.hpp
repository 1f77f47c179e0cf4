#pragma once
// Outgoing images are re-encoded as one JPEG that fits the byte budget of
// the route to the peer. The compression touches no screen state, so it can
// run on a thread of its own.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/utils/async.hpp"

namespace quarn {

using ImageBytes = std::vector<std::uint8_t>;
using ImageBytesPtr = std::shared_ptr<const ImageBytes>;

enum class ImageTier { lora, medium, high };

struct ImageTierSpec {
  int maxDim;
  int quality;
  std::int64_t maxSize;
  const char* tierName; // in texts: "LoRa", "Medium", "High"
  const char* label;    // on the quality control: "Low", "Medium", "High"
};
const ImageTierSpec& tierSpec(ImageTier tier);

struct CompressInput {
  int maxDim = 0;
  std::int64_t maxSize = 0;
  ImageBytesPtr original;
  int quality = 0;
};

struct CompressOutcome {
  std::optional<ImageBytes> bytes; // the JPEG; nothing: unsupported or over budget
  bool tooLarge = false;           // the header announced more pixels than we decode
};

inline constexpr std::int64_t kMaxDecodedPixels = 64'000'000;
inline constexpr const char* kImageTooLargeText = "This image is too large to send (over 64 megapixels).";

// Decodes (JPEG, PNG, GIF, WebP or BMP, told apart by their first bytes),
// fits the longest side, flattens transparency onto white and walks the
// quality and size ladder until the JPEG fits. Blocking.
CompressOutcome compressImage(const CompressInput& input);

// The picture's size as its header gives it, without decoding the pixels;
// nothing when the format is not one of the five.
struct ImageSize {
  int width = 0;
  int height = 0;
};
std::optional<ImageSize> probeImageSize(const ImageBytes& bytes);

struct CompressResult {
  ImageBytes bytes;
  std::int64_t maxSize = 0;
  std::string tierName;
};

// compressImage for a tier on a thread started for this call; logs the
// outcome. Throws nothing: a failure is an empty outcome.
Task<CompressOutcome> compressForTier(ImageBytesPtr source, ImageTier tier);

// Seconds the bytes take over LoRa at 600 B/s, rounded half away from zero.
std::int64_t loraAirtimeSeconds(std::int64_t bytes);
// "32.0 KB (LoRa) • ~55s over LoRa"
std::string imageSubtitle(std::int64_t bytes, const std::string& tierName);

} // namespace quarn
