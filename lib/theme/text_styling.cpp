#include "lib/theme/text_styling.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <set>
#include <string>
#include <tuple>

namespace quarn {
namespace {
void insert(Pango::AttrList& list, PangoAttribute* attr) {
  pango_attr_list_insert(list.gobj(), attr); // takes ownership; covers the whole text
}
guint16 channel16(int c8) { return static_cast<guint16>(c8 * 257); }

// A face is loaded, and its glyphs drawn, the first time text in it is laid
// out. For a label that starts hidden (a retry counter, an error line) that
// is the frame it appears in, which then takes milliseconds longer. Every
// face a style names is loaded and drawn once while the loop is idle
// instead, one a turn, through a label of its own so that the same font
// options and resolution apply as to the labels that will show it.
using FaceKey = std::tuple<std::string, int, int, bool>; // family, size, weight, italic

struct FaceWarmer {
  std::set<FaceKey> seen;
  std::deque<TextStyle> waiting;
  bool scheduled = false;
  GtkWidget* probe = nullptr;

  void add(const TextStyle& s) {
    if (!s.fontFamily || !s.fontSize) return; // the CSS font: loaded with the first window
    FaceKey key{std::string(*s.fontFamily), static_cast<int>(std::lround(*s.fontSize * PANGO_SCALE)),
                s.fontWeight.value_or(400), s.fontStyle == FontStyle::italic};
    if (!seen.insert(std::move(key)).second) return;
    TextStyle face;
    face.fontFamily = s.fontFamily;
    face.fontSize = s.fontSize;
    face.fontWeight = s.fontWeight;
    face.fontStyle = s.fontStyle;
    waiting.push_back(face);
    if (scheduled) return;
    scheduled = true;
    g_idle_add_full(G_PRIORITY_LOW, &FaceWarmer::step, this, nullptr);
  }

  static gboolean step(gpointer data) {
    auto* self = static_cast<FaceWarmer*>(data);
    if (self->waiting.empty()) {
      self->scheduled = false;
      return G_SOURCE_REMOVE;
    }
    const TextStyle face = self->waiting.front();
    self->waiting.pop_front();
    if (!self->probe) self->probe = GTK_WIDGET(g_object_ref_sink(gtk_label_new(nullptr)));
    PangoLayout* layout = gtk_widget_create_pango_layout(self->probe, "0123456789 #:.,\u2026 AaBbCcDdEeFfGgHhIiJjKkLlMmNnOo"
                                                                       "PpQqRrSsTtUuVvWwXxYyZz");
    Pango::AttrList attrs = textAttributes(face);
    pango_layout_set_attributes(layout, attrs.gobj());
    int width = 0, height = 0;
    pango_layout_get_pixel_size(layout, &width, &height);
    // Drawn as well: the glyphs are rasterised once per face and size.
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(1, width), std::max(1, height));
    cairo_t* cr = cairo_create(surface);
    pango_cairo_show_layout(cr, layout);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    g_object_unref(layout);
    return G_SOURCE_CONTINUE;
  }
};

} // namespace

void loadFaceWhenIdle(const TextStyle& style) {
  static FaceWarmer warmer; // lives as long as the process: the idle step holds it
  warmer.add(style);
}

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

Glib::RefPtr<Pango::Layout> styledLayout(Gtk::Widget& widget, const std::string& text, const TextStyle& style) {
  Glib::RefPtr<Pango::Layout> layout = widget.create_pango_layout(text);
  Pango::AttrList attrs = textAttributes(style);
  layout->set_attributes(attrs);
  return layout;
}

void applyTextStyle(Gtk::Label& label, const TextStyle& style) {
  loadFaceWhenIdle(style);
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
