#include "lib/widgets/dialogs.hpp"

#include <algorithm>

#include "lib/theme/logic/text_style.hpp"
#include "lib/theme/logic/theme_css.hpp"
#include "lib/theme/text_styling.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/placement_box.hpp"

namespace quarn {

Completer<std::any> openDialog(const Gtk::Widget& context, Gtk::Widget* content, DialogOptions options) {
  auto* surface = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  setKey(*surface, options.key.empty() ? "quarn_dialog" : options.key);
  surface->get_style_context()->add_class(css_class::dialog);
  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller->set_propagate_natural_width(true);
  scroller->set_propagate_natural_height(true);
  scroller->add(*Gtk::manage(content));
  surface->pack_start(*scroller, Gtk::PACK_EXPAND_WIDGET);

  PopupRequest request;
  request.kind = RouteKind::dialog;
  request.content = surface;
  request.dismissible = options.barrierDismissible;
  request.onEscape = std::move(options.onEscape);
  request.escapeValue = options.escapeValue;
  request.barrier = kDialogBarrier;
  request.enterMs = 150;
  request.exitMs = 100;
  request.fade = true;
  request.place = [](Size window, Gtk::Widget& c, double) {
    const DialogPlacement p;
    const double room = std::max(1.0, window.width - 2 * p.insetX);
    const Size want = naturalSizeFor(c, std::min(p.maxWidth, room), std::min(p.minWidth, room));
    return placeDialog(want.width, want.height, window, p);
  };
  return Navigator::of(context).pushPopup(std::move(request));
}

Gtk::Widget* alertDialog(const AlertDialogParts& parts) {
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  box->set_margin_start(24);
  box->set_margin_end(24);
  box->set_margin_top(24);
  box->set_margin_bottom(24);
  if (!parts.title.empty()) {
    auto* title = makeLabel(parts.title, QuarnType::sans({.fontSize = 17, .fontWeight = 700}));
    title->get_style_context()->add_class(css_class::dialogTitle);
    title->set_line_wrap(true);
    title->set_name("quarn_dialog_title");
    title->set_margin_bottom(16);
    box->pack_start(*title, Gtk::PACK_SHRINK);
  }
  if (!parts.body.empty()) {
    auto* body = makeLabel(parts.body, QuarnType::sans({.fontSize = 13.5, .height = 1.45}));
    body->get_style_context()->add_class(css_class::dialogBody);
    body->set_line_wrap(true);
    body->set_max_width_chars(60);
    body->set_name("quarn_dialog_body");
    box->pack_start(*body, Gtk::PACK_SHRINK);
  }
  if (parts.content) {
    if (!parts.body.empty()) parts.content->set_margin_top(12);
    box->pack_start(*Gtk::manage(parts.content), Gtk::PACK_SHRINK);
  }
  if (!parts.actions.empty()) {
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    row->set_halign(Gtk::ALIGN_END);
    row->set_margin_top(24);
    for (Gtk::Widget* action : parts.actions) row->pack_start(*Gtk::manage(action), Gtk::PACK_SHRINK);
    box->pack_start(*row, Gtk::PACK_SHRINK);
  }
  return box;
}

bool closePopup(const Gtk::Widget& inside, std::any result) {
  Navigator* nav = Navigator::maybeOf(inside);
  return nav && nav->closeRoute(inside, std::move(result));
}

} // namespace quarn
