#pragma once
// The design tokens: every colour the application draws comes from one of the
// two constant sets below. Controls read the set of the theme they are drawn
// in through `t` (lib/theme/theme_host.hpp).
#include <array>
#include <string_view>

#include "lib/theme/logic/color.hpp"

namespace quarn {

enum class Brightness { dark, light };

struct QuarnTokens {
  Color bg;           // page background, screen headers
  Color surface;      // cards, sheets, dialogs, menus, app bar, the other party's bubble
  Color surfaceAlt;   // input fill, secondary button, segmented track; dark snack bars
  Color border;       // borders, dividers, switch track when off
  Color ink;          // main text
  Color inkMuted;     // secondary text and icons, hints, section captions
  Color inkFaint;     // faint and disabled text, input hints, chevrons, field labels
  Color accent;       // primary colour, focus, selection, switch on, links
  Color accentSoft;   // accent tint
  Color accentStrong; // background of filled buttons
  Color onAccent;     // text and icons on filled buttons
  Color bubbleOwn;    // default colour of the user's own chat bubbles
  Color brand;        // logo gradient end; radar sweep, map pins, progress bars
  Color ok;
  Color okSoft;
  Color warn;
  Color warnSoft;
  Color danger;
  Color dangerSoft;
  Color info;
  Color infoSoft;
  Color violet;
  Color violetSoft;
  Color mapCanvas;
  Color mapCanvas2;
  Color mapCanvas3;
  Color panelCanvas;
  Color radar;
  Color borderStrong;
  Color accentInk; // text on accent callouts
  Color okInk;     // text on success callouts
  Color warnInk;   // text on warning callouts and the held-on-mesh note
  Brightness brightness = Brightness::dark;

  bool isDark() const { return brightness == Brightness::dark; }

  // The set `t` of the way from this set to `other`; this set unchanged when
  // there is no other set. Brightness flips at t >= 0.5 (and when t is not a
  // number).
  QuarnTokens lerp(const QuarnTokens* other, double t) const;

  friend bool operator==(const QuarnTokens&, const QuarnTokens&) = default;
};

inline constexpr QuarnTokens kDarkTokens{
    .bg = Color(0xFF0E1116),
    .surface = Color(0xFF161A21),
    .surfaceAlt = Color(0xFF1E232B),
    .border = Color(0xFF272D36),
    .ink = Color(0xFFE7EAEF),
    .inkMuted = Color(0xFF9AA3B0),
    .inkFaint = Color(0xFF808997),
    .accent = Color(0xFF19BBD9),
    .accentSoft = Color(0x2619BBD9),
    .accentStrong = Color(0xFF0C7892),
    .onAccent = Color(0xFFFFFFFF),
    .bubbleOwn = Color(0xFF1391AE),
    .brand = Color(0xFF19BBD9),
    .ok = Color(0xFF36C98A),
    .okSoft = Color(0x2636C98A),
    .warn = Color(0xFFE0A23C),
    .warnSoft = Color(0x26E0A23C),
    .danger = Color(0xFFFF4D5E),
    .dangerSoft = Color(0x26FF4D5E),
    .info = Color(0xFF6C9BF2),
    .infoSoft = Color(0x266C9BF2),
    .violet = Color(0xFFA78BFA),
    .violetSoft = Color(0x26A78BFA),
    .mapCanvas = Color(0xFF0B0E13),
    .mapCanvas2 = Color(0xFF141821),
    .mapCanvas3 = Color(0xFF1B212B),
    .panelCanvas = Color(0xFF0B0E13),
    .radar = Color(0xFF151A22),
    .borderStrong = Color(0xFF3A424D),
    .accentInk = Color(0xFFE7EAEF),
    .okInk = Color(0xFFE7EAEF),
    .warnInk = Color(0xFFE7EAEF),
    .brightness = Brightness::dark,
};

inline constexpr QuarnTokens kLightTokens{
    .bg = Color(0xFFF6F7F9),
    .surface = Color(0xFFFFFFFF),
    .surfaceAlt = Color(0xFFF1F3F6),
    .border = Color(0xFFE6E8EC),
    .ink = Color(0xFF131720),
    .inkMuted = Color(0xFF5B616E),
    .inkFaint = Color(0xFF697180),
    .accent = Color(0xFF0699B8),
    .accentSoft = Color(0xFFD4EDF2),
    .accentStrong = Color(0xFF087F98),
    .onAccent = Color(0xFFFFFFFF),
    .bubbleOwn = Color(0xFF0699B8),
    .brand = Color(0xFF19BBD9),
    .ok = Color(0xFF18935A),
    .okSoft = Color(0xFFE7F4ED),
    .warn = Color(0xFFD99A16),
    .warnSoft = Color(0xFFFAF1DC),
    .danger = Color(0xFFD7263D),
    .dangerSoft = Color(0xFFFBE5E8),
    .info = Color(0xFF2563EB),
    .infoSoft = Color(0xFFE4ECFC),
    .violet = Color(0xFF7C3AED),
    .violetSoft = Color(0xFFEFE8FC),
    .mapCanvas = Color(0xFFE7EDF1),
    .mapCanvas2 = Color(0xFFDDE5EA),
    .mapCanvas3 = Color(0xFFCFD9E0),
    .panelCanvas = Color(0xFFFBFCFD),
    .radar = Color(0xFFEEF1F5),
    .borderStrong = Color(0xFFCFD3DA),
    .accentInk = Color(0xFF0A5768),
    .okInk = Color(0xFF0F5C3A),
    .warnInk = Color(0xFF7A5200),
    .brightness = Brightness::light,
};

// The keyboard focus ring at the edge of a control filled with `fill`
// (translucent or none: what shows of the surface behind): it stands out
// 3:1 from the fill and from the pages and cards around the control.
Color focusRingColor(const QuarnTokens& t, Color fill);

inline const QuarnTokens& tokensFor(Brightness b) { return b == Brightness::dark ? kDarkTokens : kLightTokens; }

// The 32 colour slots in declaration order, with their names: for lerp, the
// generated stylesheet's colour names and the tests.
struct TokenSlot {
  std::string_view name;
  Color QuarnTokens::*field;
};
extern const std::array<TokenSlot, 32> kTokenSlots;

} // namespace quarn
