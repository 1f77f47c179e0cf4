/*
 * Builds a menu as a scrollable column of buttons and hands it to the navigator as a pop-up. The
 * returned completer finishes with the value of the clicked entry, or with an empty std::any when
 * the menu is dismissed. Typed callers erase their values in the header's templates, come through
 * openMenuUnder for the anchor rectangle, and get the result converted back by the navigator.
 */
#include "lib/widgets/menus.hpp"

#include "lib/theme/icons.hpp"
#include "lib/widgets/dialogs.hpp"
#include "lib/theme/logic/text_style.hpp"
#include "lib/theme/logic/theme_css.hpp"
#include "lib/theme/text_styling.hpp"
#include "lib/widgets/placement_box.hpp"

namespace quarn {
namespace {
constexpr double kMinWidth = 112;
constexpr double kMaxWidth = 280;
} // namespace

Completer<std::any> openMenu(const Gtk::Widget& context, Rect anchor, std::vector<MenuEntry> entries,
                             MenuOptions options) {
  auto* menu = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  setKey(*menu, options.key.empty() ? "quarn_menu" : options.key);
  menu->get_style_context()->add_class(css_class::menu);
  // The role goes on the menu box itself, because the pop-up layer gives its dialog role and title
  // only to kinds other than menu.
  atk_object_set_role(gtk_widget_get_accessible(GTK_WIDGET(menu->gobj())), ATK_ROLE_MENU);
  auto* list = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  list->set_margin_top(8);
  list->set_margin_bottom(8);
  for (auto& entry : entries) {
    if (entry.dividerBefore) {
      auto* divider = Gtk::make_managed<Gtk::Separator>(Gtk::ORIENTATION_HORIZONTAL);
      divider->set_name("quarn_menu_divider");
      divider->set_margin_top(4);
      divider->set_margin_bottom(4);
      list->pack_start(*divider, Gtk::PACK_SHRINK);
    }
    auto* item = Gtk::make_managed<Gtk::Button>();
    item->get_style_context()->add_class(css_class::menuItem);
    item->set_relief(Gtk::RELIEF_NONE);
    if (!entry.key.empty()) setKey(*item, entry.key);
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
    if (!entry.icon.empty()) row->pack_start(*Gtk::make_managed<QuarnIcon>(entry.icon, 18, entry.color), Gtk::PACK_SHRINK);
    TypeParams text{.fontSize = 13.5, .overflow = TextOverflow::ellipsis};
    // A coloured entry keeps its own alpha while enabled and takes 97 when disabled; without a
    // colour, text.color stays unset.
    if (entry.color) text.color = entry.color->withAlpha(entry.enabled ? entry.color->alpha() : 97);
    auto* label = makeLabel(entry.label, QuarnType::sans(text));
    row->pack_start(*label, Gtk::PACK_EXPAND_WIDGET);
    item->add(*row);
    // Named by its label: the button would take the icon's glyph for its name.
    AtkObject* accessible = gtk_widget_get_accessible(GTK_WIDGET(item->gobj()));
    atk_object_set_role(accessible, ATK_ROLE_MENU_ITEM);
    atk_object_set_name(accessible, entry.label.c_str());
    item->set_sensitive(entry.enabled);
    if (entry.enabled) {
      // Copied into the handler because entries is gone once this function returns, while the
      // button lives on with the menu.
      std::any value = entry.value;
      item->signal_clicked().connect([item, value]() { closePopup(*item, value); });
    }
    list->pack_start(*item, Gtk::PACK_SHRINK);
  }
  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  // A scrolled window does not ask for its content's natural size by default; passing it on lets
  // the menu be measured by its list, with vertical scrolling when the height falls short.
  scroller->set_propagate_natural_height(true);
  scroller->set_propagate_natural_width(true);
  scroller->add(*list);
  menu->pack_start(*scroller, Gtk::PACK_EXPAND_WIDGET);

  PopupRequest request;
  request.kind = RouteKind::menu;
  request.content = menu;
  request.dismissible = true;
  request.barrier = kTransparent;
  request.enterMs = 150;
  request.exitMs = 100;
  request.fade = true;
  request.name = "quarn_menu_barrier";
  const MenuAlign align = options.align;
  // Runs after this function has returned, so anchor and align are captured by value. The
  // rectangle is the one taken at opening; the menu does not follow an anchor that moves later.
  request.place = [anchor, align](Size window, Gtk::Widget& c, double) {
    const Size want = naturalSizeFor(c, kMaxWidth, kMinWidth);
    return placeMenu(anchor, want, window, align);
  };
  // Lets closeRoutesAbove spare this menu when asked to keep what this widget opened.
  request.opener = &context;
  return Navigator::of(context).pushPopup(std::move(request));
}

namespace detail {
// Already completed with the same empty value a dismissed menu gives, so callers need no separate
// case.
Completer<std::any> nothing() {
  Completer<std::any> c;
  c.complete(std::any{});
  return c;
}

Completer<std::any> openMenuUnder(const Gtk::Widget& anchor, std::vector<MenuEntry> entries, MenuOptions options) {
  Navigator& nav = Navigator::of(anchor);
  auto rect = widgetRectIn(anchor, nav);
  // Without a rectangle there is nowhere to place the menu, so it counts as dismissed. An anchor
  // outside a navigator has already thrown in Navigator::of.
  if (!rect) return nothing();
  return openMenu(anchor, *rect, std::move(entries), std::move(options));
}
} // namespace detail

} // namespace quarn
