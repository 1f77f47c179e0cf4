/*
 * Turns an icon name into a glyph string and draws that string as text. A name passes through the
 * parsed name table to a code point and then to UTF-8; iconLayout puts the result in a Pango
 * layout, while QuarnIcon shows it as its own label text. Each QuarnIcon setter stores one value
 * and calls restyle, which rebuilds text, style and box from the stored fields. The table and the
 * set of reported names are shared without a lock, so these calls belong on one thread.
 */
#include "lib/theme/icons.hpp"

#include <gtk/gtk-a11y.h>

#include <mutex>
#include <set>

#include "lib/theme/accessible.hpp"
#include "lib/theme/icon_layout.hpp"
#include "lib/theme/logic/assets.hpp"
#include "lib/theme/logic/text_style.hpp"
#include "lib/theme/logic/theme_css.hpp"
#include "lib/theme/text_styling.hpp"
#include "lib/utils/log.hpp"

namespace quarn {
namespace {
std::optional<MaterialIconTable>& table() {
  static std::optional<MaterialIconTable> t;
  return t;
}
} // namespace

// The reference points into the static optional, so it must not be kept across
// reloadMaterialIcons, which destroys the table.
const MaterialIconTable& materialIcons() {
  auto& t = table();
  if (!t) {
    const std::string path = assets::materialIconsFiles().names;
    std::string css;
    try {
      css = Glib::file_get_contents(path);
    } catch (const Glib::Error& e) {
      consoleLog("icon names not available: " + path + ": " + std::string(e.what()));
    }
    // After a failed read css is empty and an empty table is stored, which stops further read
    // attempts until a reset.
    t.emplace(parseMaterialIconCodepoints(css));
  }
  return *t;
}

void reloadMaterialIcons() { table().reset(); }

std::string iconGlyph(std::string_view name) {
  if (name.empty()) return {};
  if (auto cp = materialIcons().lookup(name)) return utf8(*cp);
  static std::set<std::string, std::less<>> reported;
  if (reported.insert(std::string(name)).second) consoleLog("no icon named " + std::string(name));
  return {};
}

TextStyle iconTextStyle(double size) {
  TextStyle style;
  style.fontFamily = kIconFamily;
  style.fontSize = size;
  style.fontWeight = 400;
  style.height = 1.0;
  return style;
}

// Rounds a positive size to the nearest pixel: 12.4 gives 12 and 12.5 gives 13.
int iconEdge(double size) { return static_cast<int>(size + 0.5); }

Glib::RefPtr<Pango::Layout> iconLayout(Gtk::Widget& widget, std::string_view name, double size) {
  const TextStyle style = iconTextStyle(size);
  loadFaceWhenIdle(style);
  return styledLayout(widget, iconGlyph(name), style);
}

QuarnIcon::QuarnIcon(std::string_view name, double size, std::optional<Color> color)
    : name_(name), size_(size), color_(color) {
  get_style_context()->add_class(css_class::icon);
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_CENTER);
  restyle();
}

void QuarnIcon::setIcon(std::string_view name) {
  name_ = std::string(name);
  restyle();
}

void QuarnIcon::setSize(double size) {
  size_ = size;
  restyle();
}

void QuarnIcon::setColor(std::optional<Color> color) {
  color_ = color;
  restyle();
}

void QuarnIcon::restyle() {
  set_text(iconGlyph(name_));
  TextStyle style = iconTextStyle(size_);
  style.color = color_;
  applyTextStyle(*this, style);
  // One glyph: the box is the icon's square, whatever the font's line gap.
  const int edge = iconEdge(size_);
  set_size_request(edge, edge);
}

Glib::RefPtr<Atk::Object> QuarnIcon::get_accessible_vfunc() {
  // A plain widget object: no text interface that would hand out the glyph.
  AtkObject* accessible = ownedAccessible(GTK_WIDGET(gobj()), GTK_TYPE_WIDGET_ACCESSIBLE);
  // The role doubles as a marker that the object is already set up, so later calls leave it alone.
  if (atk_object_get_role(accessible) != ATK_ROLE_REDUNDANT_OBJECT) {
    atk_object_set_role(accessible, ATK_ROLE_REDUNDANT_OBJECT);
    atk_object_set_name(accessible, "");
  }
  // The second argument takes an extra reference, which the returned RefPtr releases.
  return Glib::wrap(accessible, true);
}

} // namespace quarn
