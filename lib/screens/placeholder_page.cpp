/*
 * Builds a page with a heading, a text and an optional widget in one centred column, all in the
 * constructor, with no state kept for later changes.
 */
#include "lib/screens/placeholder_page.hpp"

#include "lib/theme/logic/theme_css.hpp"
#include "lib/widgets/kit_base.hpp"
#include "lib/widgets/keys.hpp"

namespace quarn {

PlaceholderPage::PlaceholderPage(const std::string& key, const std::string& title, const std::string& body,
                                 Gtk::Widget* action)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL) {
  setKey(*this, key);
  get_style_context()->add_class(css_class::page);
  set_hexpand(true);
  set_vexpand(true);

  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
  // The page expands to fill its parent, while the column keeps its own size in the middle.
  column->set_halign(Gtk::ALIGN_CENTER);
  column->set_valign(Gtk::ALIGN_CENTER);
  column->set_vexpand(true);
  column->set_margin_start(24);
  column->set_margin_end(24);
  column->set_size_request(-1, -1);

  auto* heading = Gtk::make_managed<KitLabel>(title, sansStyle(18, 600), &QuarnTokens::ink);
  setKey(*heading, "placeholder_title");
  heading->set_justify(Gtk::JUSTIFY_CENTER);
  heading->set_xalign(0.5);
  heading->set_line_wrap(true);
  column->pack_start(*heading, Gtk::PACK_SHRINK);

  auto* text = Gtk::make_managed<KitLabel>(body, sansStyle(13.5, std::nullopt, 1.45), &QuarnTokens::inkMuted);
  setKey(*text, "placeholder_body");
  text->set_justify(Gtk::JUSTIFY_CENTER);
  text->set_xalign(0.5);
  text->set_line_wrap(true);
  // Caps the natural width, so that long text wraps into a narrow column instead of running across
  // a wide page.
  text->set_max_width_chars(48);
  column->pack_start(*text, Gtk::PACK_SHRINK);

  if (action) {
    action->set_halign(Gtk::ALIGN_CENTER);
    action->set_margin_top(16);
    // Managed by the column from here on, so the caller must not delete it.
    column->pack_start(*Gtk::manage(action), Gtk::PACK_SHRINK);
  }
  pack_start(*column, Gtk::PACK_EXPAND_WIDGET);
}

} // namespace quarn
