/*
 * Turns typed or followed text into a node hash and a path, or into nothing. The text is eaten
 * from the front: 32 hex digits, an optional colon, then a path under one of three prefixes. What
 * is missing is filled in at the end, and only then is the finished path tested for dot segments
 * and backslashes.
 */
#include "lib/pages/logic/nomad_address.hpp"

#include "lib/pages/logic/micron_text.hpp"
#include "lib/utils/unicode_text.hpp"

namespace quarn {

namespace {

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Compares whole segments between slashes, so "/page/../x" is caught while "/page/a..b" passes.
bool hasDotSegment(std::string_view path) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    const std::string_view seg = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (seg == "." || seg == "..") return true;
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

} // namespace

std::optional<NomadAddress> NomadAddress::parse(std::string_view text, std::optional<std::string> currentNode) {
  const std::string trimmed = trimWhiteSpace(text);
  if (trimmed.empty() || micronUtf16(trimmed, 2101).size() > 2100) return std::nullopt;
  std::string_view s = trimmed;

  std::optional<std::string> hash;
  if (s.size() >= 32) {
    std::size_t k = 0;
    while (k < 32 && isHexDigit(s[k])) ++k;
    // A 33rd hex digit can belong to nothing that may follow the hash.
    if (k == 32) {
      hash = std::string(s.substr(0, 32));
      for (char& c : *hash)
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
      s.remove_prefix(32);
    }
  }
  // The colon is optional with or without a hash; ":" alone leaves no path and so means the node's
  // index page.
  if (!s.empty() && s[0] == ':') s.remove_prefix(1);
  std::optional<std::string> path;
  if (!s.empty()) {
    if (!(s.rfind("/page/", 0) == 0 || s.rfind("/file/", 0) == 0 || s.rfind("/media/", 0) == 0)) return std::nullopt;
    path = micronUtf8(micronUtf16(s)); // malformed bytes never reach a request
    // No control character of any range reaches the back end (C0, DEL, C1).
    for (std::size_t i = 0; i < path->size();) {
      const char32_t cp = nextCodePoint(*path, i);
      if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return std::nullopt;
    }
  }
  std::string node;
  // A hash in the text wins over currentNode; with neither there is no node to ask.
  if (hash) {
    node = *hash;
  } else if (currentNode) {
    node = *currentNode;
  } else {
    return std::nullopt;
  }
  const std::string p = path.value_or("/page/index.mu");
  if (p.find('\\') != std::string::npos || hasDotSegment(p)) return std::nullopt;
  return NomadAddress(std::move(node), p);
}

} // namespace quarn
