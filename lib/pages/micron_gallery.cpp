/*
 * Builds a gallery row that shows one built-in Micron page twice, side by side: first laid out on
 * the character grid, then in the app style. Both columns read the same source text, so a
 * difference between them comes from the layout alone. The widgets are managed, so the container
 * each one is packed into owns it, and the caller has to place the returned row.
 */
#include "lib/pages/micron_gallery.hpp"

#include "lib/pages/micron_view.hpp"
#include "lib/theme/logic/text_style.hpp"
#include "lib/theme/text_styling.hpp"
#include "lib/theme/theme_host.hpp"
#include "lib/widgets/keys.hpp"

namespace quarn {

const std::string& micronSamplePage() {
  // Kept static because callers get a reference; the text is built once, on the first call, and
  // lives until the program ends.
  static const std::string page =
      ">Relay Node Alder`:top\n"
      "`c`!Welcome to the relay`!\n"
      "`a\n"
      "This node keeps messages for `_offline peers`_ and serves a few pages.\n"
      "-\n"
      ">>Pages\n"
      "`[Directory`:/page/directory.mu]  `[About`:/page/about.mu]  `[Sign in below`#form]\n"
      "`Ff80Notice:`f quiet hours after 22:00.\n"
      "`->>Rules\n"
      "Be kind. Keep it short.\n"
      ">>Sign in`:form\n"
      "Name:     `<16|name`Ann>\n"
      "Password: `<!16|pass`>\n"
      "`<?|remember|yes|*`> Remember me   `<^|tier|free|*`> Free   `<^|tier|plus`> Plus\n"
      "`[Send`:/page/login.mu`name|pass|remember|tier|mode=fast]\n"
      "-=\n"
      "`t\n"
      "| Peer | Hops | Seen |\n"
      "|:--|:-:|--:|\n"
      "| birch | 2 | 5 min |\n"
      "| cedar | 1 | now |\n"
      "`t\n"
      "`{/page/status.mu`30`name}\n"
      "`=\n"
      "  +------+\n"
      "  |  ok  |\n"
      "  +------+\n"
      "`=\n"
      "`r`*Served by a mesh node`*\n";
  return page;
}

Gtk::Widget* micronGallerySection() {
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 16);
  for (const bool grid : {true, false}) {
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
    // Without a theme host the light tokens stand in, so the caption still has a colour.
    const QuarnTokens& tk = ThemeHost::instance() ? ThemeHost::instance()->tokens() : kLightTokens;
    column->pack_start(*makeLabel(grid ? "Character grid" : "App style", QuarnType::sans({.color = tk.inkMuted, .fontSize = 12})),
                       Gtk::PACK_SHRINK);
    auto* view = Gtk::make_managed<MicronView>(MicronView::Options{micronSamplePage(), true, grid, {}});
    // The two views need distinct keys, as they sit in the same row.
    setKey(*view, grid ? "micron_gallery_grid" : "micron_gallery_app");
    view->set_size_request(560, 620);
    column->pack_start(*view, Gtk::PACK_EXPAND_WIDGET);
    row->pack_start(*column, Gtk::PACK_EXPAND_WIDGET);
  }
  return row;
}

} // namespace quarn
