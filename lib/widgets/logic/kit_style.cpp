/*
 * Turns a control's state into the colours, sizes and texts it is drawn with. The colour functions
 * pick from the token set passed in and keep nothing between calls, so a theme change means asking
 * again with the new tokens. The text helpers work on code points or whole grapheme clusters, so
 * that no character is cut in the middle; initialsFor builds on graphemeClusters for this and
 * finishes with upperCase.
 */
#include "lib/widgets/logic/kit_style.hpp"

#include <glib.h>

#include <algorithm>

#include "lib/utils/unicode_text.hpp"
#include "lib/widgets/logic/graphemes.hpp"

namespace quarn {

// What a disabled button dims depends on the variant: primary fades both fill and label, danger
// only its fill, and the other three only the label. Secondary keeps its border in both states.
ButtonColors buttonColors(const QuarnTokens& t, QuarnButtonVariant variant, bool enabled) {
  switch (variant) {
  case QuarnButtonVariant::primary:
    return enabled ? ButtonColors{t.accentStrong, t.onAccent, std::nullopt}
                   : ButtonColors{t.accentStrong.withAlpha(t.isDark() ? 70 : 60), t.onAccent.withAlpha(200), std::nullopt};
  case QuarnButtonVariant::secondary:
    return ButtonColors{t.surfaceAlt, enabled ? t.ink : t.inkFaint, t.border};
  case QuarnButtonVariant::ghost:
    return ButtonColors{kTransparent, enabled ? t.accent : t.inkFaint, std::nullopt};
  case QuarnButtonVariant::danger:
    return ButtonColors{enabled ? t.danger : t.danger.withAlpha(90), t.onAccent, std::nullopt};
  case QuarnButtonVariant::dangerSoft:
    return ButtonColors{t.dangerSoft, enabled ? t.danger : t.danger.withAlpha(120), std::nullopt};
  }
  // Reached only by a value outside the enumerators; it gets the look of an enabled primary
  // button.
  return ButtonColors{t.accentStrong, t.onAccent, std::nullopt};
}

ButtonMetrics buttonMetrics(QuarnButtonSize size, QuarnButtonVariant variant) {
  // A ghost button has a transparent background and takes narrower side padding; the variant
  // changes nothing else here.
  const bool ghost = variant == QuarnButtonVariant::ghost;
  if (size == QuarnButtonSize::small) {
    return ButtonMetrics{.height = 32, .radius = 8, .labelSize = 12.5, .iconSize = 14, .spinnerSize = 12,
                         .spinnerStroke = 2, .gap = 6, .paddingX = ghost ? 8.0 : 12.0};
  }
  return ButtonMetrics{.height = 44, .radius = 10, .labelSize = 14, .iconSize = 17, .spinnerSize = 15,
                       .spinnerStroke = 2, .gap = 8, .paddingX = ghost ? 12.0 : 18.0};
}

SegmentColors segmentColors(const QuarnTokens& t, bool selected) {
  if (selected) return {t.accentStrong, t.onAccent};
  return {kTransparent, t.inkMuted};
}

// Info and danger have no ink of their own and use the plain text colour in callouts.
ToneColors toneColors(const QuarnTokens& t, QuarnBannerTone tone) {
  switch (tone) {
  case QuarnBannerTone::info: return {t.info, t.infoSoft, t.ink};
  case QuarnBannerTone::warn: return {t.warn, t.warnSoft, t.warnInk};
  case QuarnBannerTone::danger: return {t.danger, t.dangerSoft, t.ink};
  case QuarnBannerTone::accent: return {t.accent, t.accentSoft, t.accentInk};
  case QuarnBannerTone::success: return {t.ok, t.okSoft, t.okInk};
  }
  return {t.info, t.infoSoft, t.ink};
}

Color iconTileFill(const QuarnTokens& t, Color iconColor) { return iconColor.withOpacity(t.isDark() ? 0.16 : 0.10); }

HeaderActionColors headerActionColors(const QuarnTokens& t, bool filled, bool enabled) {
  // Only the unfilled form has a border, and it keeps the same fill and border when disabled; the
  // filled form fades both fill and icon.
  if (filled) {
    return enabled ? HeaderActionColors{t.accent, kWhite, std::nullopt}
                   : HeaderActionColors{t.accent.withAlpha(80), kWhite.withAlpha(150), std::nullopt};
  }
  return HeaderActionColors{t.surfaceAlt, enabled ? t.inkMuted : t.inkFaint, t.border};
}

int segmentFlex(std::string_view label, bool hasIcon) {
  int units = 0;
  std::size_t i = 0;
  while (i < label.size()) units += nextCodePoint(label, i) > 0xFFFF ? 2 : 1;
  // Code points above 0xFFFF counted as 2 because UTF-16 stores them as a surrogate pair. The
  // icon's 4 is added before the minimum is applied: "All" gives 4 without an icon and 7 with one.
  return std::max(4, units + (hasIcon ? 4 : 0));
}

AvatarColors avatarColors(const QuarnTokens& t, std::optional<Color> color) {
  if (color) return AvatarColors{color->withAlpha(t.isDark() ? 38 : 46), *color};
  return AvatarColors{t.accentSoft, t.accent};
}

std::string upperCase(std::string_view text) {
  // The length is passed because a string_view need not end in a NUL. GLib allocates the result,
  // which is copied and then released with g_free.
  gchar* up = g_utf8_strup(text.data(), static_cast<gssize>(text.size()));
  std::string out = up ? up : "";
  g_free(up);
  return out;
}

namespace {

bool isPunctuation(char32_t cp) {
  switch (g_unichar_type(static_cast<gunichar>(cp))) {
  case G_UNICODE_CONNECT_PUNCTUATION:
  case G_UNICODE_DASH_PUNCTUATION:
  case G_UNICODE_CLOSE_PUNCTUATION:
  case G_UNICODE_FINAL_PUNCTUATION:
  case G_UNICODE_INITIAL_PUNCTUATION:
  case G_UNICODE_OTHER_PUNCTUATION:
  case G_UNICODE_OPEN_PUNCTUATION:
    return true;
  default:
    return false;
  }
}

// True for an empty part as well; endPart filters those out before it asks.
bool onlyPunctuation(std::string_view part) {
  std::size_t i = 0;
  while (i < part.size()) {
    if (!isPunctuation(nextCodePoint(part, i))) return false;
  }
  return true;
}

} // namespace

std::string initialsFor(std::string_view name) {
  // A name shown apart from a namesake carries " · " and the start of its
  // hash; its initials are those of the name itself, wherever it is shown.
  if (const std::size_t mark = name.find(" \u00b7 "); mark != std::string_view::npos) name = name.substr(0, mark);
  // Trimmed after the suffix is cut, so a name that consists of nothing but the suffix also ends
  // as "?".
  const std::string trimmed = trimWhiteSpace(name);
  if (trimmed.empty()) return "?";
  // Split at runs of white space; a dash or a dot standing between words
  // is not a word.
  std::vector<std::string> parts;
  // Kept aside rather than dropped, as they stand in when the name has no other words: "!?" gives
  // "!?".
  std::vector<std::string> marks; // the parts of punctuation alone
  std::string current;
  auto endPart = [&] {
    // Skipping empty parts means a run of white space adds no words, and that each part has a
    // first cluster to take below.
    if (!current.empty()) (onlyPunctuation(current) ? marks : parts).push_back(current);
    current.clear();
  };
  std::size_t i = 0;
  while (i < trimmed.size()) {
    const std::size_t at = i;
    const char32_t cp = nextCodePoint(trimmed, i);
    if (isWhiteSpace(cp)) {
      endPart();
    } else {
      // Copies the bytes of the code point just read, from `at` up to the advanced `i`.
      current.append(trimmed, at, i - at);
    }
  }
  // The last word has no white space after it to close it.
  endPart();
  if (parts.empty()) parts = std::move(marks);

  // The first two words count, not the first and last: "red green blue" gives "RG", and "red -
  // blue" gives "RB" because the dash went to marks.
  if (parts.size() >= 2) {
    const auto a = graphemeClusters(parts[0]);
    const auto b = graphemeClusters(parts[1]);
    return upperCase(std::string(a.front()) + std::string(b.front()));
  }
  const auto clusters = graphemeClusters(parts.front());
  std::string out(clusters.front());
  // A single word gives its first two clusters, or one if it has no more.
  if (clusters.size() > 1) out += clusters[1];
  // Upper case comes after the cut, since it can lengthen the text: "ß" becomes "SS".
  return upperCase(out);
}

Color statusDotColor(const QuarnTokens& t, std::optional<std::string_view> presence) {
  if (!presence) return t.inkFaint;
  const std::string_view p = *presence;
  if (p == "online") return t.ok;
  if (p == "idle" || p == "away" || p == "quiet") return t.warn;
  if (p == "enroute") return t.info;
  if (p == "available") return t.violet;
  // An unknown word looks the same as no presence at all.
  return t.inkFaint;
}

std::optional<std::string> unreadLabel(std::int64_t count) {
  if (count <= 0) return std::nullopt;
  // 99 is still written out; 100 is the first count to be shortened.
  if (count >= 100) return "99+";
  return std::to_string(count);
}

VendorBadgeLook vendorBadgeLook(const QuarnTokens& t, VendorTier tier, bool compact, bool showUnknown) {
  // Starts from the struct's defaults, so each tier sets only what differs: just the verified tier
  // has a seal and a fill, and the unknown tier has no border.
  VendorBadgeLook look;
  look.fontSize = compact ? 8 : 9;
  look.paddingX = compact ? 5 : 6;
  look.paddingY = compact ? 1.5 : 2;
  switch (tier) {
  case VendorTier::verified:
    look.visible = true;
    look.sealIcon = true;
    look.text = "QUARN · VERIFIED";
    look.tooltip = "Quarn-provisioned app — vendor certificate verified. Not a statement about the operator.";
    look.weight = 600;
    look.textColor = t.accent;
    look.fill = t.accent.withAlpha(30);
    look.border = t.accent.withAlpha(70);
    break;
  case VendorTier::quarn:
    look.visible = true;
    look.text = "QUARN";
    look.tooltip = "Announces a Quarn protocol tag — vendor certificate not verified.";
    look.weight = 600;
    look.textColor = t.inkMuted;
    look.border = t.border;
    break;
  case VendorTier::unknown:
    // The text and tooltip are filled in even when the badge is hidden, so callers must check
    // `visible` and not whether the text is empty.
    look.visible = showUnknown;
    look.text = "UNKNOWN NODE";
    look.tooltip = "No Quarn mark seen — foreign or older RNS node.";
    look.weight = 500;
    look.textColor = t.inkFaint;
    break;
  }
  return look;
}

std::string heldOnMeshText(std::string_view name, const std::optional<std::string>& text) {
  // A replacement that is present but empty still counts, and gives an empty note.
  if (text) return *text;
  return "Held safe on the mesh — delivers the moment " + std::string(name) + "'s back online.";
}

} // namespace quarn
