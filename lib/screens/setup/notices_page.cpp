/*
 * Builds the notice pages out of GTK widgets and pushes them on the navigator. The entries are
 * collected once when the list opens, a row is made for each, and the rows go into a scrolling
 * page of limited width. A tap on a row pushes a second page that shows that entry's text. Both
 * pages close themselves through their back header, so they share no state beyond the copied
 * entry.
 */
#include "lib/screens/setup/notices_page.hpp"

#include "lib/services/license_registry.hpp"
#include "lib/theme/logic/theme_css.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_headers.hpp"
#include "lib/widgets/kit_rows.hpp"
#include "lib/widgets/max_width_box.hpp"
#include "lib/widgets/navigator.hpp"

namespace quarn {

namespace {

// The separator goes in front of a label once something has been written: {"a", "b"} gives "a, b",
// a single label stays bare and an empty list gives an empty string.
std::string joined(const std::vector<std::string>& labels) {
  std::string out;
  for (const auto& l : labels) out += (out.empty() ? "" : ", ") + l;
  return out;
}

Gtk::Box* page(const std::string& key, const std::string& title, Gtk::Widget* body) {
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  setKey(*box, key);
  box->get_style_context()->add_class(css_class::page);
  // The handler captures the page box because closeRoute must name the widget that was pushed, and
  // the returned box is what the caller hands to pushPage.
  box->pack_start(*Gtk::make_managed<BzBackHeader>(title, [box] { Navigator::of(*box).closeRoute(*box); }),
                  Gtk::PACK_SHRINK);
  auto* limit = Gtk::make_managed<MaxWidthBox>(720, body);
  limit->set_margin_start(16);
  limit->set_margin_end(16);
  limit->set_margin_top(12);
  limit->set_margin_bottom(24);
  auto* scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroll->add(*limit);
  box->pack_start(*scroll, Gtk::PACK_EXPAND_WIDGET);
  return box;
}

// A package's whole published notice: copyright files and licence texts run
// to a few hundred kilobytes, which a text view lays out as it scrolls.
void openNotice(Gtk::Widget& context, const LicenseEntry& e) {
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  setKey(*box, "notice_page");
  box->get_style_context()->add_class(css_class::page);
  box->pack_start(*Gtk::make_managed<BzBackHeader>(joined(e.packages),
                                                   [box] { Navigator::of(*box).closeRoute(*box); }),
                  Gtk::PACK_SHRINK);
  auto* text = Gtk::make_managed<Gtk::TextView>();
  setKey(*text, "notice_text");
  text->set_editable(false);
  text->set_cursor_visible(false);
  text->set_monospace(true);
  text->set_wrap_mode(Gtk::WRAP_WORD_CHAR);
  text->set_left_margin(16);
  text->set_right_margin(16);
  text->set_top_margin(12);
  text->set_bottom_margin(24);
  text->get_style_context()->add_class(css_class::page);
  // Files read from the system need not be UTF-8; the view takes nothing else.
  gchar* valid = g_utf8_make_valid(e.text.c_str(), static_cast<gssize>(e.text.size()));
  text->get_buffer()->set_text(valid);
  // The buffer holds its own copy by now, and the string from g_utf8_make_valid belongs to the
  // caller, so it has to be freed here.
  g_free(valid);
  auto* scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroll->add(*text);
  box->pack_start(*scroll, Gtk::PACK_EXPAND_WIDGET);
  Navigator::of(context).pushPage(box);
}

} // namespace

void openOpenSourceNotices(Gtk::Widget& context, const std::string& applicationVersion) {
  auto* list = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
  if (!applicationVersion.empty()) {
    auto* version = Gtk::make_managed<KitLabel>("Quarn " + applicationVersion, monoStyle(12, std::nullopt),
                                                &QuarnTokens::inkMuted);
    setKey(*version, "notices_app_version");
    version->set_xalign(0);
    list->pack_start(*version, Gtk::PACK_SHRINK);
  }
  std::vector<Gtk::Widget*> rows;
  const auto entries = collectLicenses();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // A copy for the row's handler to capture: a tap comes long after this function has returned
    // and its vector is gone, so a reference to the element would dangle.
    const LicenseEntry e = entries[i];
    auto* row = Gtk::make_managed<QuarnRow>(
        QuarnRowParams{.icon = "article", .title = joined(e.packages), .onTap = [list, e] { openNotice(*list, e); }, .showChevron = true});
    setKey(*row, "notice_row_" + std::to_string(i));
    rows.push_back(row);
  }
  auto* card = Gtk::make_managed<QuarnRowCard>(rows);
  list->pack_start(*card, Gtk::PACK_SHRINK);
  Navigator::of(context).pushPage(page("notices_page", "Open-source licenses", list));
}

} // namespace quarn
