/*
 * Builds popups over a page and hands them to the navigator. openDialog wraps any content in one
 * keyed surface and describes it in a request: how it is dismissed, its timing and how it is
 * placed. alertDialog builds its content as a DialogLayout, the type openDialog looks for to
 * decide whether the content still needs a scroller. closePopup goes the other way, from a widget
 * inside to the route holding it.
 */
#include "lib/widgets/dialogs.hpp"

#include <algorithm>

#include "lib/theme/logic/text_style.hpp"
#include "lib/theme/logic/theme_css.hpp"
#include "lib/theme/text_styling.hpp"
#include "lib/widgets/keep_in_view.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/placement_box.hpp"

namespace quarn {
namespace {

Gtk::ScrolledWindow* dialogScroller(Gtk::Widget* content) {
  auto* scroller = Gtk::make_managed<ContentScroller>();
  setKey(*scroller, "quarn_dialog_scroller");
  scroller->add(*Gtk::manage(content));
  return scroller;
}

// An alert dialog's two halves: the title, body and content, which scroll
// once the dialog meets the window's height less its margins, and the
// action row below them, always in view.
class DialogLayout : public Gtk::Box {
public:
  // The body expands and the row shrinks, so a change in height falls on the scroller while the
  // buttons keep theirs.
  DialogLayout(Gtk::Widget* body, Gtk::Widget* actions) : Gtk::Box(Gtk::ORIENTATION_VERTICAL) {
    pack_start(*dialogScroller(body), Gtk::PACK_EXPAND_WIDGET);
    if (actions) pack_start(*Gtk::manage(actions), Gtk::PACK_SHRINK);
  }
};

// Whether `content` is an alert dialog, or a box that only wraps one (a
// dialog class built around alertDialog).
bool scrollsItself(Gtk::Widget* content) {
  for (Gtk::Widget* w = content; w;) {
    // Tested before the box cast below, because a DialogLayout is itself a box: one without
    // actions has a single child, and the walk would step past it.
    if (dynamic_cast<DialogLayout*>(w)) return true;
    auto* box = dynamic_cast<Gtk::Box*>(w);
    if (!box) return false;
    const std::vector<Gtk::Widget*> children = box->get_children();
    // An empty box stops here too, so front() always has a child. A box holding a layout and a
    // label also gives false and gets the outer scroller.
    if (children.size() != 1) return false;
    w = children.front();
  }
  return false;
}

} // namespace

Completer<std::any> openDialog(const Gtk::Widget& context, Gtk::Widget* content, DialogOptions options) {
  auto* surface = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  setKey(*surface, options.key.empty() ? "quarn_dialog" : options.key);
  surface->get_style_context()->add_class(css_class::dialog);
  // An alert dialog scrolls its own body above its actions.
  if (scrollsItself(content)) {
    surface->pack_start(*Gtk::manage(content), Gtk::PACK_EXPAND_WIDGET);
  } else {
    surface->pack_start(*dialogScroller(content), Gtk::PACK_EXPAND_WIDGET);
  }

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
    // Both width limits give way to a narrow window: with an inset of 40, say, 300 px leaves 300 -
    // 2 * 40 = 220, and neither limit passes 220. The floor of 1 keeps the width positive when the
    // insets take everything.
    const double room = std::max(1.0, window.width - 2 * p.insetX);
    const Size want = naturalSizeFor(c, std::min(p.maxWidth, room), std::min(p.minWidth, room));
    return placeDialog(want.width, want.height, window, p);
  };
  request.opener = &context;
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
    // Caps the label's natural width, so a long text wraps instead of asking for one wide line.
    body->set_max_width_chars(60);
    body->set_name("quarn_dialog_body");
    box->pack_start(*body, Gtk::PACK_SHRINK);
  }
  if (parts.content) {
    // With no body above, the title's own bottom margin is the gap.
    if (!parts.body.empty()) parts.content->set_margin_top(12);
    box->pack_start(*Gtk::manage(parts.content), Gtk::PACK_SHRINK);
  }
  if (parts.actions.empty()) return Gtk::make_managed<DialogLayout>(box, nullptr);
  // The row brings its own 24 above and below; keeping the box's as well would put 48 between
  // content and buttons.
  box->set_margin_bottom(0);
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  setKey(*row, "quarn_dialog_actions");
  row->set_halign(Gtk::ALIGN_END);
  row->set_margin_start(24);
  row->set_margin_end(24);
  row->set_margin_top(24);
  row->set_margin_bottom(24);
  for (Gtk::Widget* action : parts.actions) row->pack_start(*Gtk::manage(action), Gtk::PACK_SHRINK);
  return Gtk::make_managed<DialogLayout>(box, row);
}

// False when no navigator holds the widget; the result is then dropped.
bool closePopup(const Gtk::Widget& inside, std::any result) {
  Navigator* nav = Navigator::maybeOf(inside);
  return nav && nav->closeRoute(inside, std::move(result));
}

} // namespace quarn
