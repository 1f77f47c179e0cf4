#pragma once
// The design kit's looks as plain data: which token colours, alphas and
// measures each control takes in each state. The GTK controls
// (lib/widgets/kit_*.hpp) draw from these, and the tests check them without
// a display.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/theme/logic/tokens.hpp"

namespace quarn {

// A colour given as a slot of the token set (it follows theme changes) or as
// a fixed value (a bubble or avatar colour chosen by the user).
class Paint {
public:
  constexpr Paint(Color color) : color_(color) {}               // NOLINT: implicit on purpose
  constexpr Paint(Color QuarnTokens::*slot) : slot_(slot) {}    // NOLINT: implicit on purpose
  Color resolve(const QuarnTokens& tokens) const { return slot_ ? tokens.*slot_ : color_; }
  bool isSlot() const { return slot_ != nullptr; }

private:
  Color color_{};
  Color QuarnTokens::*slot_ = nullptr;
};

// ---------------------------------------------------------------- buttons

enum class QuarnButtonVariant { primary, secondary, ghost, danger, dangerSoft };
enum class QuarnButtonSize { regular, small };

struct ButtonColors {
  Color background;
  Color foreground; // label, icons and the busy spinner
  std::optional<Color> border; // 1 px when present
  friend bool operator==(const ButtonColors&, const ButtonColors&) = default;
};

struct ButtonMetrics {
  double height;
  double radius;
  double labelSize; // sans, weight 600
  double iconSize;
  double spinnerSize;
  double spinnerStroke;
  double gap; // between the leading element and the label (and the label and the trailing icon)
  double paddingX;
  friend bool operator==(const ButtonMetrics&, const ButtonMetrics&) = default;
};

// A button is enabled when it has a press callback and is not busy.
constexpr bool buttonEnabled(bool hasCallback, bool busy) { return hasCallback && !busy; }
ButtonColors buttonColors(const QuarnTokens& t, QuarnButtonVariant variant, bool enabled);
ButtonMetrics buttonMetrics(QuarnButtonSize size, QuarnButtonVariant variant);

// A segmented control's segment: the chosen one filled, its text reading
// 4.5:1 on the fill; the others on the track.
struct SegmentColors {
  Color fill;
  Color foreground;
  friend bool operator==(const SegmentColors&, const SegmentColors&) = default;
};
SegmentColors segmentColors(const QuarnTokens& t, bool selected);

// ---------------------------------------------------------------- banners and callouts

enum class QuarnBannerTone { info, warn, danger, accent, success };

struct ToneColors {
  Color tone;        // icons (and the banner's border at alpha 70)
  Color tint;        // the background
  Color calloutText; // both texts of a callout
  friend bool operator==(const ToneColors&, const ToneColors&) = default;
};
ToneColors toneColors(const QuarnTokens& t, QuarnBannerTone tone);
inline Color bannerBorder(const QuarnTokens& t, QuarnBannerTone tone) { return toneColors(t, tone).tone.withAlpha(70); }

// ---------------------------------------------------------------- rows, switches, headers

// The square tile behind a row's icon: the icon colour at 0.16 in the dark
// theme, 0.10 in the light theme.
Color iconTileFill(const QuarnTokens& t, Color iconColor);

// The switch track: accent when on, border when off (the knob is white).
inline Color switchTrack(const QuarnTokens& t, bool value) { return value ? t.accent : t.border; }
inline constexpr Color kSwitchKnobShadow{0x59000000u};

struct HeaderActionColors {
  Color background;
  Color icon;
  std::optional<Color> border;
  friend bool operator==(const HeaderActionColors&, const HeaderActionColors&) = default;
};
HeaderActionColors headerActionColors(const QuarnTokens& t, bool filled, bool enabled);

// The flex factor of a segment in a bounded width: the larger of 4 and the
// label's length in UTF-16 code units, plus 4 when the segment has an icon.
int segmentFlex(std::string_view label, bool hasIcon);

// ---------------------------------------------------------------- marks and badges

struct AvatarColors {
  Color tile;
  Color initials;
  friend bool operator==(const AvatarColors&, const AvatarColors&) = default;
};
// With a colour: that colour at alpha 38 (dark) or 46 (light), initials in
// it. Without: accentSoft with accent initials.
AvatarColors avatarColors(const QuarnTokens& t, std::optional<Color> color);

// Up to two upper-case initials of a name; "?" for a blank name. Characters
// are user-perceived ones: an emoji or a letter with its marks is one. The
// one rule for every avatar: a namesake's " · " suffix and words of
// punctuation alone do not count.
std::string initialsFor(std::string_view name);

// The presence colour of a presence word (compared exactly).
Color statusDotColor(const QuarnTokens& t, std::optional<std::string_view> presence);

// The unread counter's text: nothing at 0 or less, "99+" from 100 on.
std::optional<std::string> unreadLabel(std::int64_t count);

enum class VendorTier { verified, quarn, unknown };

struct VendorBadgeLook {
  bool visible = false; // false: the badge takes no space
  bool sealIcon = false;
  std::string text;
  std::string tooltip;
  double fontSize = 9;
  int weight = 600;
  Color textColor;
  Color fill = kTransparent;
  std::optional<Color> border;
  double paddingX = 0, paddingY = 0;
};
VendorBadgeLook vendorBadgeLook(const QuarnTokens& t, VendorTier tier, bool compact, bool showUnknown);

// The held-on-mesh note: the replacement text, else the sentence with the name.
std::string heldOnMeshText(std::string_view name, const std::optional<std::string>& text);

// Upper case (Unicode) for captions, labels and badges.
std::string upperCase(std::string_view text);

} // namespace quarn
