#pragma once
// What the simulated people send besides text: short voice notes in both
// voice codecs and as WAV, pictures, and a few files, as the Base64 text the
// link carries.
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
// A 2400 × 1800 JPEG photo, for zooming.
const std::string& photo();

// Files people send: a one-page PDF, a text file, a file named like a PDF
// whose content starts "MZ" (harmless bytes), and a WAV voice note.
const std::string& pdfFile();
const std::string& textFile();
const std::string& disguisedFile();
const std::string& wavNote();

} // namespace quarn::standin::mesh_media
