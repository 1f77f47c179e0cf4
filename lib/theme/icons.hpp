#pragma once
// Material Icons by glyph name, drawn as text in the icon font.
#include <optional>
#include <string>
#include <string_view>

#include <gtkmm.h>

#include "lib/theme/logic/color.hpp"
#include "lib/theme/logic/material_icons.hpp"

namespace quarn {

// The name table, read once from the icon package's stylesheet. Empty (and
// logged once) when the package is missing.
const MaterialIconTable& materialIcons();
// For tests that point the files elsewhere: the next materialIcons() reads again.
void reloadMaterialIcons();

// The text that draws `name` in the icon font; empty for a name the font
// lacks (logged once per name).
std::string iconGlyph(std::string_view name);

// An icon: a label in the icon font. Its colour is the given one, else the
// theme's icon colour (`inkMuted`, via the style class); its size 18 unless
// given. Assistive technology meets it as a nameless redundant object, not
// as text: its glyph is a private-use character that reads as nothing. The
// control that shows it carries the meaning (a tooltip or a label).
class QuarnIcon : public Gtk::Label {
public:
  explicit QuarnIcon(std::string_view name = {}, double size = 18, std::optional<Color> color = std::nullopt);

  void setIcon(std::string_view name);
  void setSize(double size);
  void setColor(std::optional<Color> color);
  const std::string& iconName() const { return name_; }

protected:
  Glib::RefPtr<Atk::Object> get_accessible_vfunc() override;

private:
  void restyle();
  std::string name_;
  double size_;
  std::optional<Color> color_;
};

} // namespace quarn
