/*
 * Reads values out of replies, folds and compares text, and sums up skipped rows. The readers
 * answer a missing key with an empty result, so callers test what they get back. Case folding
 * works byte by byte on A to Z alone, whatever the locale, which leaves multi-byte UTF-8 intact.
 * SkippedRows gathers through add and writes nothing until log.
 */
#include "lib/providers/provider_support.hpp"

#include <algorithm>

#include <glib.h>

#include "lib/utils/log.hpp"

namespace quarn::provider {

// The view points into the reply's own string, so it must not outlive or survive a change to the
// reply.
std::string_view eventOf(const Json& reply) {
  if (!reply.is_object()) return {};
  auto it = reply.find("event");
  if (it == reply.end() || !it->is_string()) return {};
  return it->get_ref<const std::string&>();
}

std::optional<std::string> textOrNone(const Json& obj, std::string_view key) {
  const Json* v = json::find(obj, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<std::string> anyText(const Json& obj, std::string_view key) {
  const Json* v = json::find(obj, key);
  if (!v) return std::nullopt;
  if (v->is_string()) return v->get<std::string>();
  return v->dump();
}

std::string lowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool sameHash(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string truncateUtf8(const std::string& text, std::size_t maxChars) {
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    // Not UTF-8: count bytes.
    return text.size() <= maxChars ? text : text.substr(0, maxChars);
  }
  const glong chars = g_utf8_strlen(text.data(), static_cast<gssize>(text.size()));
  if (chars <= static_cast<glong>(maxChars)) return text;
  // The offset counts characters, not bytes: "añb" with a limit of 2 ends at byte 3 and gives
  // "añ".
  const char* end = g_utf8_offset_to_pointer(text.data(), static_cast<glong>(maxChars));
  return std::string(text.data(), static_cast<std::size_t>(end - text.data()));
}

void SkippedRows::add(std::string_view why) {
  ++count_;
  if (examples_.size() >= kExamples) return;
  // Shortened before the comparison, so reasons that differ only past the limit count as one
  // example; the row itself is counted either way.
  std::string example = truncateUtf8(std::string(why), kExampleChars);
  if (std::find(examples_.begin(), examples_.end(), example) == examples_.end()) examples_.push_back(std::move(example));
}

void SkippedRows::log(std::string_view what) const {
  if (count_ == 0) return;
  std::string line = std::string(what) + ": skipped " + std::to_string(count_) + (count_ == 1 ? " malformed row" : " malformed rows");
  if (!examples_.empty()) {
    line += " (e.g. ";
    for (std::size_t i = 0; i < examples_.size(); ++i) line += (i ? "; " : "") + examples_[i];
    line += ")";
  }
  consoleLog(line);
}

} // namespace quarn::provider
