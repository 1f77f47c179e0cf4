/*
 * Turns a node's reply into file bytes, testing it in order of cost: estimated size, then alphabet
 * and padding, then the exact decoded size.
 */
#include "lib/pages/logic/page_download.hpp"

#include <glib.h>

#include <stdexcept>

#include "lib/pages/logic/nomad_text.hpp"

namespace quarn {
namespace {

// GLib's decoder skips characters outside the alphabet, so damage has to be caught here. "QQ=="
// passes; "Q=Q=" fails at the Q that follows padding.
bool strictBase64(const std::string& s) {
  if (s.size() % 4 != 0) return false;
  std::size_t pad = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    const bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (c == '=') {
      ++pad;
      continue;
    }
    if (!alpha || pad > 0) return false;
  }
  return pad <= 2;
}

} // namespace

NomadDownload decodeNomadDownload(const Json& reply) {
  const std::string tooLarge = "This file is larger than the 16 MB download limit.";
  const auto data = nomadText(reply, "data");
  if (!data) throw std::runtime_error("The node sent no file.");
  // Decoded size is three quarters of the text: refuse before decoding.
  if (data->size() / 4 * 3 > kNomadDownloadLimit + 2) throw std::runtime_error(tooLarge);
  if (!strictBase64(*data)) throw std::runtime_error("The node sent a damaged file.");
  NomadDownload out;
  if (!data->empty()) {
    gsize len = 0;
    guchar* raw = g_base64_decode(data->c_str(), &len);
    out.bytes.assign(reinterpret_cast<const char*>(raw), len);
    g_free(raw);
  }
  // The estimate above counts padding as data and so leaves two bytes of slack; this check holds
  // the decoded bytes to the exact limit.
  if (out.bytes.size() > kNomadDownloadLimit) throw std::runtime_error(tooLarge);
  out.offeredName = nomadText(reply, "name").value_or("");
  out.id = nomadText(reply, "id").value_or("download");
  return out;
}

} // namespace quarn
