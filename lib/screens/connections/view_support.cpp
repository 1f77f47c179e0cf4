/*
 * Builds a chooser row from left to right, its text column taking the spare width so that the mark
 * sits at the far end.
 */
#include "lib/screens/connections/view_support.hpp"

namespace quarn {

Gtk::Widget* optionRow(const std::string& icon, const std::string& title, const std::string& text,
                       const std::string& mark, Paint markColor) {
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  // With no icon nothing is packed, so the texts start at the row's edge without a gap.
  if (!icon.empty()) row->pack_start(*Gtk::make_managed<KitIcon>(icon, 22, Paint(&QuarnTokens::accent)), Gtk::PACK_SHRINK);
  auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  auto* head = Gtk::make_managed<KitLabel>(title, sansStyle(14, 600), &QuarnTokens::ink);
  head->set_xalign(0);
  texts->pack_start(*head, Gtk::PACK_SHRINK);
  auto* body = Gtk::make_managed<KitLabel>(text, sansStyle(12.5, std::nullopt, 1.4), &QuarnTokens::inkMuted);
  body->set_xalign(0);
  // Lets a long text grow downwards; unwrapped, its full length would become the row's minimum
  // width.
  body->set_line_wrap(true);
  texts->pack_start(*body, Gtk::PACK_SHRINK);
  row->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
  row->pack_start(*Gtk::make_managed<KitIcon>(mark, 22, markColor), Gtk::PACK_SHRINK);
  return row;
}

} // namespace quarn
