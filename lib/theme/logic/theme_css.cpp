/*
 * Writes the GTK 3 stylesheet for one token set as a string. themeCss passes a single Sheet
 * through the section functions, each of which turns tokens into rules, and then appends the text
 * of the registered parts for the same tokens. Order matters: between selectors of equal weight
 * CSS lets the later rule win, so sections and parts can override what precedes them. The list of
 * parts is the state that outlives a call, and a mutex guards it.
 */
#include "lib/theme/logic/theme_css.hpp"

#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

#include "lib/theme/logic/text_style.hpp"

namespace quarn {
namespace {

struct Decl {
  const char* property;
  std::string value;
};

// Collects rules as plain text. Selectors and values are written exactly as given, without
// escaping or checking, so callers must pass valid CSS.
class Sheet {
public:
  // Declarations keep the order of the list, which matters where a shorthand such as "border" is
  // followed by one of its sides.
  void rule(const std::string& selector, std::initializer_list<Decl> decls) {
    out_ += selector;
    out_ += " {\n";
    for (const auto& d : decls) {
      out_ += "  ";
      out_ += d.property;
      out_ += ": ";
      out_ += d.value;
      out_ += ";\n";
    }
    out_ += "}\n";
  }
  void raw(const std::string& text) { out_ += text; }
  // Moves the text out, so this is the last call on a Sheet.
  std::string take() { return std::move(out_); }

private:
  std::string out_;
};

std::string c(Color color) { return color.css(); }

// A flat colour as a background image, so a state layer can sit on top of a
// background colour (GTK 3 draws the image over the colour).
std::string layer(Color color) { return "linear-gradient(" + color.css() + ", " + color.css() + ")"; }

std::string border(Color color, double width = 1) { return cssPx(width) + " solid " + color.css(); }

std::vector<ThemeCssPart>& parts() {
  // A function-local static is built on first use, so a part can be registered even while another
  // file's static objects are being initialised.
  static std::vector<ThemeCssPart> p;
  return p;
}
std::mutex& partsMutex() {
  static std::mutex m;
  return m;
}

void tokens(Sheet& s, const QuarnTokens& t) {
  // Names for hand-written rules elsewhere; alpha() must not be used on them
  // (it multiplies where the design replaces).
  std::string defs;
  // Walks the slot table through member pointers, so a slot added there gets its named colour
  // without a change here. A slot named x becomes @define-color quarn_x.
  for (const auto& slot : kTokenSlots) {
    defs += "@define-color quarn_" + std::string(slot.name) + " " + c(t.*slot.field) + ";\n";
  }
  s.raw(defs);
}

void general(Sheet& s, const QuarnTokens& t) {
  // The universal selector has the lowest weight, yet it matches each node directly and so beats
  // an inherited family. A label inside a monospace container therefore needs the class itself.
  s.rule("*", {{"font-family", std::string(kSansFamily)}});
  s.rule("window, .background, ." + std::string(css_class::page),
         {{"background-color", c(t.bg)}, {"color", c(t.ink)}});
  // Set on the window alone, the size reaches other widgets by inheritance until a rule gives them
  // their own.
  s.rule("window", {{"font-size", cssPx(14)}});
  s.rule(".monospace, ." + std::string(css_class::mono), {{"font-family", std::string(kMonoFamily)}});
  s.rule("*:link, *:visited", {{"color", c(t.accent)}});
  s.rule("selection, *:selected", {{"background-color", c(t.accent.withOpacity(0.4))}, {"color", c(t.ink)}});
  s.rule("*:focus", {{"outline-color", c(focusRingColor(t, kTransparent))}});
  s.rule("spinner", {{"color", c(t.accent)}});
  // GTK paints the background image over the background colour, so an image left by the underlying
  // theme would hide the colour. The same reset recurs in many rules below.
  s.rule("progressbar trough", {{"background-color", c(t.border)}, {"background-image", "none"}, {"border", "none"}});
  s.rule("progressbar progress", {{"background-color", c(t.brand)}, {"background-image", "none"}, {"border", "none"}});
}

void appBar(Sheet& s, const QuarnTokens& t) {
  // "border" has to come before "border-bottom": the shorthand resets all four sides and would
  // erase the line if it came last.
  s.rule("headerbar, ." + std::string(css_class::appBar),
         {{"background-color", c(t.surface)},
          {"background-image", "none"},
          {"color", c(t.ink)},
          {"border", "none"},
          {"border-bottom", border(t.border)},
          {"box-shadow", "none"}});
  s.rule("." + std::string(css_class::appBarTitle) + ", headerbar .title",
         {{"font-size", cssPx(22)}, {"font-weight", "600"}, {"color", c(t.ink)}});
}

void cards(Sheet& s, const QuarnTokens& t) {
  s.rule("." + std::string(css_class::card),
         {{"background-color", c(t.surface)}, {"border", border(t.border)}, {"border-radius", cssPx(16)}, {"margin", "0"}});
  // Both minimum sizes are 1 px, so one rule serves horizontal and vertical separators.
  s.rule("separator",
         {{"background-color", c(t.border)}, {"background-image", "none"}, {"min-width", cssPx(1)},
          {"min-height", cssPx(1)}, {"margin", "0"}});
}

void scrollBars(Sheet& s, const QuarnTokens& t) {
  const Color thumb = ThemeColors::scrollThumb(t);
  s.rule("scrollbar, scrollbar trough",
         {{"background-color", "transparent"}, {"background-image", "none"}, {"border", "none"}, {"box-shadow", "none"}});
  // The long second selector repeats the idle state of an overlay scroll bar. A theme rule for
  // that state would outweigh the plain "scrollbar slider" and bring back its own size. The 3 px
  // radius is half the thickness, which gives round ends.
  s.rule("scrollbar slider, scrollbar.overlay-indicator:not(.dragging):not(.hovering) slider",
         {{"min-width", cssPx(6)},
          {"min-height", cssPx(6)},
          {"border-radius", cssPx(3)},
          {"border", "none"},
          {"margin", "0"},
          {"background-color", c(thumb)}});
}

void inputs(Sheet& s, const QuarnTokens& t) {
  // With the minimum height at 0, the text and padding set the height: the text's line plus 20 px
  // of padding and 2 px of border.
  s.rule("entry",
         {{"background-color", c(t.surfaceAlt)},
          {"background-image", "none"},
          {"color", c(t.ink)},
          {"caret-color", c(t.accent)},
          {"border", border(t.border)},
          {"border-radius", cssPx(10)},
          {"padding", cssPx(10) + " " + cssPx(14)},
          {"box-shadow", "none"},
          {"min-height", "0"}});
  // 1.5 px in all: the 1 px border and half a pixel of ring inside it, so
  // the field keeps its size when it takes the focus.
  s.rule("entry:focus",
         {{"border-color", c(t.accent)}, {"box-shadow", "inset 0 0 0 " + cssPx(0.5) + " " + c(t.accent)}});
  s.rule("entry:disabled", {{"color", c(t.inkFaint)}, {"background-color", c(t.surfaceAlt)}});
  s.rule("entry image", {{"color", c(t.inkMuted)}});
  // A field whose value was refused keeps its size and shows the refusal in its border.
  s.rule("entry.error, ." + std::string(css_class::textArea) + ".error", {{"border-color", c(t.danger)}});
  // "entry.error" and "entry:focus" weigh the same, so the rule above settles the border colour by
  // coming later. The inner ring would still be the accent colour, so the combined state sets it
  // too.
  s.rule("entry.error:focus", {{"border-color", c(t.danger)}, {"box-shadow", "inset 0 0 0 " + cssPx(0.5) + " " + c(t.danger)}});
  // Multi-line fields and drop-downs read as the same kind of field as an entry.
  s.rule("." + std::string(css_class::textArea),
         {{"background-color", c(t.surfaceAlt)},
          {"border", border(t.border)},
          {"border-radius", cssPx(10)},
          {"padding", cssPx(8) + " " + cssPx(10)}});
  // GTK gives the text view and its inner text area separate style nodes, so both are named to
  // keep one background throughout.
  s.rule("." + std::string(css_class::textArea) + " textview, ." + std::string(css_class::textArea) + " textview text",
         {{"background-color", c(t.surfaceAlt)}, {"color", c(t.ink)}, {"caret-color", c(t.accent)}});
  s.rule("combobox button, combobox button.combo",
         {{"background-color", c(t.surfaceAlt)},
          {"background-image", "none"},
          {"color", c(t.ink)},
          {"border", border(t.border)},
          {"border-radius", cssPx(10)},
          {"padding", cssPx(8) + " " + cssPx(12)},
          {"box-shadow", "none"},
          {"min-height", "0"}});
  // The button counts as checked while its list is open, which keeps the accent border even if the
  // focus moves into the list.
  s.rule("combobox button:focus, combobox button:checked", {{"border-color", c(t.accent)}});
  // Dense fields: forms of many short values (radio parameters) keep their
  // rows compact; their numbers read at 12.5 in the main ink.
  const std::string dense = "." + std::string(css_class::dense);
  // Here the class sits on the entry itself, and its extra weight beats the plain entry padding of
  // 10 and 14 px.
  s.rule("entry" + dense, {{"padding", cssPx(7) + " " + cssPx(10)}, {"border-radius", cssPx(8)}});
  s.rule("entry" + dense + "." + std::string(css_class::mono), {{"font-size", cssPx(12.5)}, {"color", c(t.ink)}});
  // For drop-downs the class sits on a container around them. Each selector in the list needs the
  // prefix, because a comma starts a new selector.
  s.rule(dense + " combobox button, " + dense + " combobox button.combo",
         {{"padding", cssPx(6) + " " + cssPx(10)}, {"border-radius", cssPx(8)}});
  s.rule("combobox button:disabled", {{"color", c(t.inkFaint)}});
}

void switches(Sheet& s, const QuarnTokens& t) {
  // The transparent text colour hides the on and off marks that GTK draws in the track.
  s.rule("switch",
         {{"background-color", c(t.border)}, {"background-image", "none"}, {"border-color", "transparent"},
          {"box-shadow", "none"}, {"color", "transparent"}});
  s.rule("switch:checked", {{"background-color", c(t.accent)}});
  // The states are listed one by one so that a theme rule for a checked, disabled or hovered
  // slider does not outweigh this one and tint the knob.
  s.rule("switch slider, switch:checked slider, switch:disabled slider, switch:hover slider",
         {{"background-color", c(kWhite)}, {"background-image", "none"}, {"border-color", "transparent"}});
}

void dialogs(Sheet& s, const QuarnTokens& t) {
  s.rule("." + std::string(css_class::dialog),
         {{"background-color", c(t.surface)}, {"border", border(t.border)}, {"border-radius", cssPx(14)}});
  s.rule("." + std::string(css_class::dialogTitle),
         {{"font-size", cssPx(17)}, {"font-weight", "700"}, {"color", c(t.ink)}});
  s.rule("." + std::string(css_class::dialogBody), {{"font-size", cssPx(13.5)}, {"color", c(t.inkMuted)}});
  // The radii run clockwise from the top left, so only the upper corners are rounded and the lower
  // edge stays square.
  s.rule("." + std::string(css_class::bottomSheet),
         {{"background-color", c(t.surface)},
          {"border", "none"},
          {"border-radius", cssPx(16) + " " + cssPx(16) + " 0 0"}});
  // Two classes on the same element outweigh the single-class rule above, and just the radius
  // changes, from 16 to 22 px.
  s.rule("." + std::string(css_class::bottomSheet) + "." + css_class::kitSheet,
         {{"border-radius", cssPx(22) + " " + cssPx(22) + " 0 0"}});
}

void snackBars(Sheet& s, const QuarnTokens& t) {
  const std::string sb = "." + std::string(css_class::snackBar);
  s.rule(sb, {{"background-color", c(ThemeColors::snackBackground(t))}, {"border-radius", cssPx(10)}});
  s.rule(sb + " label", {{"color", c(kWhite)}, {"font-size", cssPx(13.5)}});
  // The action's label also matches the white label rule above. The longer selector outweighs it,
  // so the action keeps the accent colour.
  s.rule(sb + " button." + css_class::snackBarAction + ", " + sb + " button." + css_class::snackBarAction + " label",
         {{"color", c(t.accent)}});
  // Covers the application's own tooltip class together with GTK's tooltip nodes, so both look
  // alike.
  s.rule("." + std::string(css_class::tooltip) + ", tooltip.background, tooltip",
         {{"background-color", c(ThemeColors::tooltipBackground(t))},
          {"border-radius", cssPx(8)},
          {"border", "none"},
          {"box-shadow", "none"}});
  s.rule("." + std::string(css_class::tooltip) + " label, tooltip label", {{"color", c(kWhite)}, {"font-size", cssPx(12)}});
}

void menus(Sheet& s, const QuarnTokens& t) {
  s.rule("." + std::string(css_class::menu) + ", menu, .menu, popover, popover.background",
         {{"background-color", c(t.surface)},
          {"background-image", "none"},
          {"border", border(t.border)},
          {"border-radius", cssPx(10)},
          {"box-shadow", "none"}});
  const std::string item = "." + std::string(css_class::menuItem);
  s.rule(item + ", " + item + " label, menuitem, menuitem label",
         {{"font-size", cssPx(13.5)}, {"color", c(t.ink)}});
  // Without vertical padding the minimum height alone sets the row: 48 px unless the content is
  // taller.
  s.rule(item,
         {{"background-color", "transparent"}, {"background-image", "none"}, {"border", "none"}, {"border-radius", "0"},
          {"box-shadow", "none"}, {"padding", "0 " + cssPx(12)}, {"min-height", cssPx(48)}});
  // The item has no background of its own, so the tint can be the background colour itself instead
  // of an image layer. An opacity of 0.08 gives alpha 20 of 255.
  s.rule(item + ":hover, " + item + ":focus, menuitem:hover",
         {{"background-color", c(t.ink.withOpacity(0.08))}});
  // A pressed item is usually hovered as well. Both selectors weigh the same, so this rule must
  // follow the hover rule to show.
  s.rule(item + ":active", {{"background-color", c(t.ink.withOpacity(0.1))}});
  s.rule(item + ":disabled, " + item + ":disabled label, menuitem:disabled label",
         {{"color", c(t.ink.withOpacity(0.38))}});
}

void listTiles(Sheet& s, const QuarnTokens& t) {
  s.rule("." + std::string(css_class::listTile) + " ." + css_class::icon, {{"color", c(t.inkMuted)}});
  s.rule("." + std::string(css_class::listTileTitle), {{"font-size", cssPx(15)}, {"font-weight", "600"}, {"color", c(t.ink)}});
  s.rule("." + std::string(css_class::listTileSubtitle), {{"font-size", cssPx(13)}, {"color", c(t.inkMuted)}});
}

// Hover and press layers in the foreground colour over the background.
void stateLayers(Sheet& s, const std::string& selector, Color foreground) {
  // Takes one selector, not a comma list: the state is appended to the end, so "a, b" would become
  // "a, b:hover" and style every a at all times. Callers therefore call it once per selector.
  s.rule(selector + ":hover", {{"background-image", layer(foreground.withOpacity(0.08))}});
  // Follows the hover rule so that the stronger tint wins when both states apply.
  s.rule(selector + ":active, " + selector + ":checked", {{"background-image", layer(foreground.withOpacity(0.1))}});
  // Comes last so that a disabled button loses its tint even while hovered or checked.
  s.rule(selector + ":disabled", {{"background-image", "none"}});
}

void buttons(Sheet& s, const QuarnTokens& t) {
  // Outlined: GTK's stock text buttons.
  const std::string outlined = "button.text-button, button." + std::string(css_class::outlinedButton);
  // The plain "button.text-button" selector also matches filled and flat buttons that carry a text
  // label. The blocks below rely on coming later or weighing more to replace these values.
  s.rule(outlined,
         {{"color", c(t.ink)},
          {"background-color", c(t.surfaceAlt)},
          {"background-image", "none"},
          {"border", border(t.border)},
          {"border-radius", cssPx(10)},
          {"min-height", cssPx(44)},
          {"padding", "0 " + cssPx(18)},
          {"box-shadow", "none"},
          {"text-shadow", "none"},
          {"-gtk-icon-shadow", "none"},
          {"font-size", cssPx(14)},
          {"font-weight", "600"}});
  stateLayers(s, "button.text-button", t.ink);
  stateLayers(s, "button." + std::string(css_class::outlinedButton), t.ink);
  s.rule("button.text-button:disabled, button." + std::string(css_class::outlinedButton) + ":disabled",
         {{"color", c(t.inkFaint)}, {"background-color", c(t.surfaceAlt)}});
  // The label is a node of its own, so it is named as well; a rule that matches it directly would
  // beat the colour inherited from the button.
  s.rule("button.text-button:disabled label, button." + std::string(css_class::outlinedButton) + ":disabled label",
         {{"color", c(t.inkFaint)}});

  // Filled (elevated and filled buttons alike).
  const std::string filled = "button.suggested-action, button." + std::string(css_class::filledButton);
  // A suggested-action button with a text label usually has the text-button class too. Both
  // selectors weigh the same, so this block must stay after the outlined one.
  s.rule(filled,
         {{"color", c(t.onAccent)},
          {"background-color", c(t.accentStrong)},
          {"background-image", "none"},
          {"border", "none"},
          {"border-radius", cssPx(10)},
          {"min-height", cssPx(44)},
          {"padding", "0 " + cssPx(18)},
          {"box-shadow", "none"},
          {"text-shadow", "none"},
          {"-gtk-icon-shadow", "none"},
          {"font-size", cssPx(14)},
          {"font-weight", "600"}});
  s.rule("button.suggested-action label, button." + std::string(css_class::filledButton) + " label",
         {{"color", c(t.onAccent)}});
  // The tint is the text colour over accentStrong, so the fill shifts towards its label on hover
  // and press.
  stateLayers(s, "button.suggested-action", t.onAccent);
  stateLayers(s, "button." + std::string(css_class::filledButton), t.onAccent);
  // The disabled state changes the fill as well as the text, and the state in the selector
  // outweighs the base rule for filled buttons.
  s.rule("button.suggested-action:disabled, button." + std::string(css_class::filledButton) + ":disabled",
         {{"background-color", c(ThemeColors::filledDisabledBackground(t))}, {"color", c(ThemeColors::filledDisabledForeground(t))}});
  s.rule("button.suggested-action:disabled label, button." + std::string(css_class::filledButton) + ":disabled label",
         {{"color", c(ThemeColors::filledDisabledForeground(t))}});

  // Text buttons.
  const std::string text = "button.flat.text-button, button." + std::string(css_class::textButton);
  // With two classes, "button.flat.text-button" outweighs the outlined rule wherever it stands,
  // which removes the border and fill from flat buttons.
  s.rule(text,
         {{"color", c(t.accent)},
          {"background-color", "transparent"},
          {"background-image", "none"},
          {"border", "none"},
          {"border-radius", cssPx(10)},
          {"min-height", cssPx(40)},
          {"padding", "0 " + cssPx(12)},
          {"box-shadow", "none"},
          {"font-size", cssPx(14)},
          {"font-weight", "600"}});
  s.rule("button.flat.text-button label, button." + std::string(css_class::textButton) + " label", {{"color", c(t.accent)}});
  stateLayers(s, "button.flat.text-button", t.accent);
  stateLayers(s, "button." + std::string(css_class::textButton), t.accent);
  // The disabled labels are listed here because the accent label rule above would otherwise keep
  // them coloured.
  s.rule("button.flat.text-button:disabled, button." + std::string(css_class::textButton) + ":disabled, " +
             "button.flat.text-button:disabled label, button." + css_class::textButton + ":disabled label",
         {{"color", c(t.inkFaint)}});

  // Icon buttons.
  const std::string icon = "button.image-button, button." + std::string(css_class::iconButton);
  // Zero padding with equal minimum sizes gives a square of 40 px around a smaller icon.
  s.rule(icon,
         {{"color", c(t.inkMuted)},
          {"background-color", "transparent"},
          {"background-image", "none"},
          {"border", "none"},
          {"border-radius", cssPx(10)},
          {"min-width", cssPx(40)},
          {"min-height", cssPx(40)},
          {"padding", "0"},
          {"box-shadow", "none"}});
  // An icon in a button matches this two-class selector before the general icon rule, so a
  // different button icon colour would have to be set here.
  s.rule("button." + std::string(css_class::iconButton) + " ." + css_class::icon, {{"color", c(t.inkMuted)}});
  stateLayers(s, "button.image-button", t.inkMuted);
  stateLayers(s, "button." + std::string(css_class::iconButton), t.inkMuted);
}

void icons(Sheet& s, const QuarnTokens& t) {
  // The class outweighs the universal font rule, without which the glyph would be looked up in the
  // text font. The family must stay equal to kIconFamily, and 18 matches the default size of
  // QuarnIcon.
  s.rule("." + std::string(css_class::icon),
         {{"font-family", "\"Material Icons\""}, {"font-size", cssPx(18)}, {"font-weight", "400"}, {"color", c(t.inkMuted)}});
}

} // namespace

std::string cssPx(double px) {
  char buf[32];
  // %g drops trailing zeros, so 14 gives "14px" and 12.5 gives "12.5px"; at most six significant
  // digits are kept.
  std::snprintf(buf, sizeof buf, "%gpx", px);
  return buf;
}

std::string themeCss(const QuarnTokens& t) {
  Sheet s;
  s.raw(std::string("/* Generated from the ") + (t.isDark() ? "dark" : "light") + " token set. */\n");
  tokens(s, t);
  general(s, t);
  appBar(s, t);
  cards(s, t);
  scrollBars(s, t);
  inputs(s, t);
  switches(s, t);
  dialogs(s, t);
  snackBars(s, t);
  menus(s, t);
  listTiles(s, t);
  // Icons follow buttons, but the order is harmless to button icons because their selectors carry
  // more weight.
  buttons(s, t);
  icons(s, t);
  std::string out = s.take();
  std::vector<ThemeCssPart> extra;
  {
    std::lock_guard lock(partsMutex());
    // The list is copied under the lock and the parts run after it is released. A part may then
    // register another one without blocking on the same mutex; the new part first takes effect in
    // the next call.
    extra = parts();
  }
  // Parts are appended in the order of registration, so between equal selectors the one registered
  // last wins.
  for (const auto& part : extra) out += part(t);
  return out;
}

void addThemeCssPart(ThemeCssPart part) {
  std::lock_guard lock(partsMutex());
  // Nothing is compared or removed: registering the same part twice writes its rules twice, and a
  // stylesheet already generated does not change.
  parts().push_back(std::move(part));
}

} // namespace quarn
