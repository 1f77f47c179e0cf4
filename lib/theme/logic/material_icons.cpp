/*
 * Reads icon names and code points out of a stylesheet, looks names up and encodes the results.
 * The parser fills the map that a MaterialIconTable then owns; lookup applies the aliases before
 * it searches that map, and utf8 turns the code point found into text for a label.
 * containsPrivateUse works the other way, decoding text to find such glyphs.
 */
#include "lib/theme/logic/material_icons.hpp"

#include <array>
#include <utility>

namespace quarn {
namespace {

constexpr std::string_view kSuffix = "_outlined";

// Outlined names the screens use, mapped to the glyph the font has.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kAliases{{
    {"campaign_outlined", "campaign"},
    {"cloud_outlined", "cloud"},
    {"edit_outlined", "edit"},
    {"inbox_outlined", "inbox"},
    {"mark_email_read_outlined", "mark_email_read"},
    {"mark_email_unread_outlined", "mark_email_unread"},
    {"person_off_outlined", "person_off"},
}};

bool isNameChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }
bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

} // namespace

std::unordered_map<std::string, char32_t> parseMaterialIconCodepoints(std::string_view css) {
  std::unordered_map<std::string, char32_t> out;
  constexpr std::string_view kLead = ".material-icons.";
  std::size_t pos = 0;
  while ((pos = css.find(kLead, pos)) != std::string_view::npos) {
    // Stepping past the match before any check means that every continue below resumes further on,
    // so the loop always ends.
    pos += kLead.size();
    std::size_t end = pos;
    while (end < css.size() && isNameChar(css[end])) ++end;
    std::string name(css.substr(pos, end - pos));
    if (name.empty() || css.substr(end, 7) != ":before") continue;
    const std::size_t block = css.find('}', end);
    const std::size_t content = css.find("content:", end);
    // A "content:" after the closing brace belongs to a later rule. When the brace is missing,
    // block is npos and the rule is still read.
    if (content == std::string_view::npos || content > block) continue;
    const std::size_t slash = css.find('\\', content);
    if (slash == std::string_view::npos || slash > block) continue;
    std::size_t hexEnd = slash + 1;
    char32_t cp = 0;
    // Reads at most six hex digits, the limit of a CSS escape.
    while (hexEnd < css.size() && isHex(css[hexEnd]) && hexEnd - slash <= 6) {
      const char h = css[hexEnd];
      // Setting bit 0x20 lowers a capital letter, so 'B' counts as 11. The digits e5ca build up
      // 14, 229, 3676 and 58826, which is 0xE5CA.
      cp = cp * 16 + static_cast<char32_t>(h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
      ++hexEnd;
    }
    if (hexEnd == slash + 1) continue;
    if (name.size() > 1 && name[0] == '_' && name[1] >= '0' && name[1] <= '9') name.erase(0, 1);
    // emplace keeps the first code point when a name occurs twice.
    out.emplace(std::move(name), cp);
    pos = hexEnd;
  }
  return out;
}

std::string_view materialIconAlias(std::string_view name) {
  for (const auto& [from, to] : kAliases) {
    if (from == name) return to;
  }
  // This view refers to the caller's text, so it lives only as long as that text.
  return name;
}

bool containsPrivateUse(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    // The lead byte's high bits give the sequence length; 0 marks a byte that cannot start one.
    const int length = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + static_cast<std::size_t>(length) > text.size()) return false;
    // The shift keeps just the payload bits of the lead byte. For EE 80 80 the mask is 0x0F, which
    // leaves 0xE, and two steps of six bits make 0xE000.
    char32_t cp = length == 1 ? b : b & (0x7F >> length);
    for (int k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    if ((cp >= 0xE000 && cp <= 0xF8FF) || (cp >= 0xF0000 && cp <= 0xFFFFD) || (cp >= 0x100000 && cp <= 0x10FFFD)) {
      return true;
    }
    i += static_cast<std::size_t>(length);
  }
  return false;
}

std::string utf8(char32_t cp) {
  std::string s;
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // 0xE5CA splits into 4, 6 and 6 bits and becomes EE 97 8A.
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (cp >> 18));
    s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return s;
}

std::optional<char32_t> MaterialIconTable::lookup(std::string_view name) const {
  const std::string_view resolved = materialIconAlias(name);
  // The full name is tried before the suffix is cut, so a glyph the table lists under an
  // "_outlined" name is preferred to its base.
  if (auto it = codepoints_.find(std::string(resolved)); it != codepoints_.end()) return it->second;
  if (resolved.size() > kSuffix.size() && resolved.substr(resolved.size() - kSuffix.size()) == kSuffix) {
    auto base = resolved.substr(0, resolved.size() - kSuffix.size());
    if (auto it = codepoints_.find(std::string(base)); it != codepoints_.end()) return it->second;
  }
  return std::nullopt;
}

} // namespace quarn
