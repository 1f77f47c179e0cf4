#pragma once
// What the simulated people send besides text: short voice notes in both
// voice codecs and small pictures, as the Base64 text the link carries.
#include <cstddef>
#include <string>

namespace quarn::standin::mesh_media {

// A second and a half of a synthesised voice, encoded once with the
// client's own codecs: Ogg Opus, and Codec2 3200 (".c2").
const std::string& opusNote();
const std::string& codec2Note();
double noteSeconds();
std::size_t decodedSize(const std::string& base64);

// A small landscape picture (PNG), a different one for each variant.
std::string picture(int variant);

} // namespace quarn::standin::mesh_media
