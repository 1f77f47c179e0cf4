#include "lib/theme/text_styling.hpp"

#include <cmath>
#include <string>

namespace quarn {
namespace {
void insert(Pango::AttrList& list, PangoAttribute* attr) {
  pango_attr_list_insert(list.gobj(), attr); // takes ownership; covers the whole text
}
guint16 channel16(int c8) { return static_cast<guint16>(c8 * 257); }
} // namespace

Pango::AttrList textAttributes(const TextStyle& s) {
  Pango::AttrList list;
  if (s.fontFamily) insert(list, pango_attr_family_new(std::string(*s.fontFamily).c_str()));
  if (s.fontSize) insert(list, pango_attr_size_new_absolute(static_cast<int>(std::lround(*s.fontSize * PANGO_SCALE))));
  if (s.fontWeight) insert(list, pango_attr_weight_new(static_cast<PangoWeight>(*s.fontWeight)));
  if (s.fontStyle) {
    insert(list, pango_attr_style_new(*s.fontStyle == FontStyle::italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL));
  }
  if (s.color) {
    insert(list, pango_attr_foreground_new(channel16(s.color->red()), channel16(s.color->green()),
                                           channel16(s.color->blue())));
    insert(list, pango_attr_foreground_alpha_new(channel16(s.color->alpha())));
  }
  if (s.decoration) {
    insert(list, pango_attr_underline_new(*s.decoration == TextDecoration::underline ? PANGO_UNDERLINE_SINGLE
                                                                                       : PANGO_UNDERLINE_NONE));
    insert(list, pango_attr_strikethrough_new(*s.decoration == TextDecoration::lineThrough));
  }
  if (s.letterSpacing) {
    insert(list, pango_attr_letter_spacing_new(static_cast<int>(std::lround(*s.letterSpacing * PANGO_SCALE))));
  }
  if (s.height) insert(list, pango_attr_line_height_new(*s.height));
  return list;
}

void applyTextStyle(Gtk::Label& label, const TextStyle& style) {
  Pango::AttrList attrs = textAttributes(style);
  label.set_attributes(attrs);
  if (style.overflow) {
    label.set_ellipsize(*style.overflow == TextOverflow::ellipsis ? Pango::ELLIPSIZE_END : Pango::ELLIPSIZE_NONE);
  }
}

Gtk::Label* makeLabel(const std::string& text, const TextStyle& style) {
  auto* label = Gtk::make_managed<Gtk::Label>(text);
  label->set_xalign(0);
  applyTextStyle(*label, style);
  return label;
}

double screenTextScale() {
  auto settings = Gtk::Settings::get_default();
  if (!settings) return 1;
  const int dpi = settings->property_gtk_xft_dpi().get_value(); // 1024 × dots per inch, -1 when unset
  return dpi > 0 ? dpi / (96.0 * 1024.0) : 1;
}

} // namespace quarn
