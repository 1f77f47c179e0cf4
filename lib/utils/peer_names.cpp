#include "lib/utils/peer_names.hpp"

#include <algorithm>

#include "lib/utils/unicode_text.hpp"

namespace quarn {

namespace {

bool isBidiControl(char32_t cp) { return (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069); }

bool isHiddenControl(char32_t cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F) || isBidiControl(cp); }

constexpr std::string_view kEllipsis = "\u2026";

// Copies the code point at `at` (ending before `end`) as it was written; a
// malformed byte becomes U+FFFD.
void appendOriginal(std::string& out, std::string_view name, std::size_t at, std::size_t end, char32_t cp) {
  if (end - at == 1 && static_cast<unsigned char>(name[at]) >= 0x80) {
    appendUtf8(out, cp);
  } else {
    out.append(name.substr(at, end - at));
  }
}

// A name the back end or older clients use when nobody chose one.
bool isPlaceholderName(std::string_view name) { return name == "Unknown" || name == "Brelm User"; }

} // namespace

std::string boundRemoteName(std::string_view name) {
  std::string out;
  out.reserve(std::min(name.size(), kMaxNameChars * 4 + kEllipsis.size()));
  std::size_t kept = 0;
  for (std::size_t i = 0; i < name.size();) {
    const std::size_t at = i;
    const char32_t cp = nextCodePoint(name, i);
    if (kept == kMaxNameChars) {
      out += kEllipsis;
      break;
    }
    if (isBidiControl(cp)) {
      out += ' ';
    } else {
      appendOriginal(out, name, at, i, cp);
    }
    ++kept;
  }
  return out;
}

std::string withoutBidiControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    const char32_t cp = nextCodePoint(text, i);
    if (!isBidiControl(cp)) appendOriginal(out, text, at, i, cp);
  }
  return out;
}

namespace {

// Printable ASCII with single inner spaces, short enough to keep whole:
// what normalizing would give back unchanged. Most names are; a long list
// normalizes thousands of them at once.
bool alreadyNormal(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameChars || name.front() == ' ' || name.back() == ' ') return false;
  char before = 0;
  for (char c : name) {
    if (c < ' ' || c > '~' || (c == ' ' && before == ' ')) return false;
    before = c;
  }
  return true;
}

bool isAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char foldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `name` is `hash` (or, with `prefix`, its start) in any case.
// ASCII on both sides is compared in place; otherwise in Unicode lower case.
bool sameFolded(std::string_view name, std::string_view hash, bool prefix) {
  if (isAscii(name) && isAscii(hash)) {
    if (prefix ? name.size() > hash.size() : name.size() != hash.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
      if (foldAscii(name[i]) != foldAscii(hash[i])) return false;
    }
    return true;
  }
  const std::string lowerName = lowerCase(name);
  const std::string lowerHash = lowerCase(hash);
  return prefix ? lowerHash.starts_with(lowerName) : lowerName == lowerHash;
}

} // namespace

std::string normalizeDisplayName(std::string_view name) {
  if (alreadyNormal(name)) return std::string(name);
  std::string out;
  out.reserve(std::min(name.size(), kMaxNameChars * 4 + kEllipsis.size()));
  std::size_t kept = 0;
  bool pendingSpace = false;
  for (std::size_t i = 0; i < name.size();) {
    const std::size_t at = i;
    const char32_t cp = nextCodePoint(name, i);
    if (isHiddenControl(cp) || isWhiteSpace(cp)) {
      pendingSpace = !out.empty();
      continue;
    }
    // Whatever follows the last kept character, it is cut: nothing of a
    // megabyte-long name is walked past this point.
    if (kept + (pendingSpace ? 1 : 0) >= kMaxNameChars) {
      out += kEllipsis;
      break;
    }
    if (pendingSpace) {
      out += ' ';
      ++kept;
    }
    pendingSpace = false;
    appendOriginal(out, name, at, i, cp);
    ++kept;
  }
  return out;
}

std::optional<std::string> usablePeerName(std::string_view name, std::string_view hash) {
  std::string normalized = normalizeDisplayName(name);
  if (normalized.empty() || isPlaceholderName(normalized)) return std::nullopt;
  if (sameFolded(normalized, hash, false)) return std::nullopt;
  // Some clients announce a shortened hash as their name; that says nothing
  // the fallback label does not already say.
  const bool hexLike = normalized.size() >= 6 && normalized.size() <= 32 &&
                       normalized.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
  if (hexLike && sameFolded(normalized, hash, true)) return std::nullopt;
  return normalized;
}

std::optional<std::string> usablePeerName(const std::optional<std::string>& name, std::string_view hash) {
  if (!name) return std::nullopt;
  return usablePeerName(std::string_view(*name), hash);
}

std::optional<std::string> usablePeerName(const Json& name, std::string_view hash) {
  if (!name.is_string()) return std::nullopt;
  return usablePeerName(std::string_view(name.get_ref<const std::string&>()), hash);
}

std::string fallbackPeerName(std::string_view hash) {
  return "Quarn user · " + firstChars(lowerCase(hash), 6);
}

std::optional<std::string> displayNameError(std::string_view name) {
  const std::string normalized = normalizeDisplayName(name);
  if (normalized.empty()) return std::string("Enter a display name — it cannot be empty.");
  if (normalized == "Brelm User") return std::string("Choose a personal display name.");
  if (normalized.size() > kMaxDisplayNameBytes)
    return std::string("Name is too long. Use fewer letters or emoji.");
  return std::nullopt;
}

} // namespace quarn
