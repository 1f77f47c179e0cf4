#pragma once
// The theme as one GTK 3 stylesheet generated from a token set. Nothing here
// is a hand-written colour: every colour is a token, a token whose alpha is
// replaced in C++ (GTK's alpha() multiplies, the design replaces), or one of
// the few literals below.
#include <functional>
#include <string>

#include "lib/theme/logic/tokens.hpp"

namespace quarn {

// The only colours of a theme that are not tokens.
inline constexpr Color kScrollThumbDark{0x20FFFFFFu};
inline constexpr Color kScrollThumbLight{0x20000000u};
inline constexpr Color kLightSnackBackground{0xFF23272Fu}; // snack bars and tooltips, light theme
// Barriers behind modal layers (painted by the window layer, not by CSS).
inline constexpr Color kDialogBarrier{0x8A000000u};
inline constexpr Color kKitSheetBarrier{0x570B0E13u};

// Colours the theme derives from a set, shared by the stylesheet and the
// widgets that paint themselves.
struct ThemeColors {
  static Color snackBackground(const QuarnTokens& t) { return t.isDark() ? t.surfaceAlt : kLightSnackBackground; }
  static Color tooltipBackground(const QuarnTokens& t) { return snackBackground(t); }
  static Color scrollThumb(const QuarnTokens& t) { return t.isDark() ? kScrollThumbDark : kScrollThumbLight; }
  static Color filledDisabledBackground(const QuarnTokens& t) { return t.accentStrong.withAlpha(t.isDark() ? 70 : 60); }
  static Color filledDisabledForeground(const QuarnTokens& t) { return t.onAccent.withAlpha(200); }
};

// The style classes the stylesheet gives meaning to, for the window layer
// and the screens.
namespace css_class {
inline constexpr const char* page = "quarn-page";
inline constexpr const char* appBar = "quarn-app-bar";
inline constexpr const char* appBarTitle = "quarn-app-bar-title";
inline constexpr const char* card = "card";
inline constexpr const char* dialog = "quarn-dialog";
inline constexpr const char* dialogTitle = "quarn-dialog-title";
inline constexpr const char* dialogBody = "quarn-dialog-body";
inline constexpr const char* bottomSheet = "quarn-bottom-sheet";
inline constexpr const char* kitSheet = "quarn-kit-sheet";
inline constexpr const char* snackBar = "quarn-snack-bar";
inline constexpr const char* snackBarAction = "quarn-snack-bar-action";
inline constexpr const char* menu = "quarn-menu";
inline constexpr const char* menuItem = "quarn-menu-item";
inline constexpr const char* listTile = "quarn-list-tile";
inline constexpr const char* listTileTitle = "quarn-list-tile-title";
inline constexpr const char* listTileSubtitle = "quarn-list-tile-subtitle";
inline constexpr const char* filledButton = "quarn-filled";
inline constexpr const char* outlinedButton = "quarn-outlined";
inline constexpr const char* textButton = "quarn-text-button";
inline constexpr const char* iconButton = "quarn-icon-button";
inline constexpr const char* tooltip = "quarn-tooltip";
inline constexpr const char* icon = "quarn-icon";
inline constexpr const char* mono = "quarn-mono";
inline constexpr const char* textArea = "quarn-text-area";
inline constexpr const char* dense = "quarn-dense";
} // namespace css_class

// The stylesheet of a token set: the stock widgets styled as the design
// says, plus every part added with addThemeCssPart.
std::string themeCss(const QuarnTokens& tokens);

// Further rules that depend on the tokens (the design kit adds its own), so
// a theme switch regenerates them too. Parts are appended in the order added.
using ThemeCssPart = std::function<std::string(const QuarnTokens&)>;
void addThemeCssPart(ThemeCssPart part);

// Helpers for parts: a declaration block and a px length.
std::string cssPx(double px);

} // namespace quarn
