/*
 * Builds a bottom sheet and hands it to the navigator around the context. The content goes into a
 * scroller inside a styled surface, and the popup request carries that surface with its timings
 * and its placement rule. The completer from the push is passed back to the caller.
 */
#include "lib/widgets/sheets.hpp"

#include <algorithm>

#include "lib/theme/logic/theme_css.hpp"
#include "lib/widgets/keep_in_view.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/placement_box.hpp"

namespace quarn {

Completer<std::any> openSheet(const Gtk::Widget& context, Gtk::Widget* content, SheetOptions options) {
  auto* surface = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  setKey(*surface, options.key.empty() ? "quarn_sheet" : options.key);
  surface->get_style_context()->add_class(css_class::bottomSheet);
  surface->get_style_context()->add_class(css_class::kitSheet);
  auto* scroller = Gtk::make_managed<ContentScroller>();
  scroller->set_propagate_natural_width(false);
  scroller->add(*Gtk::manage(content));
  surface->pack_start(*scroller, Gtk::PACK_EXPAND_WIDGET);

  PopupRequest request;
  request.kind = RouteKind::sheet;
  request.content = surface;
  request.dismissible = options.dismissible;
  request.barrier = kKitSheetBarrier;
  request.enterMs = 250;
  request.exitMs = 200;
  request.fade = false;
  request.place = [](Size window, Gtk::Widget& c, double progress) {
    const double width = std::min(window.width, 640.0);
    int minH = 0, natH = 0;
    int minW = 0, natW = 0;
    c.get_preferred_width(minW, natW);
    // GTK should not be asked for a height at less than the minimum width: in a window 300 wide,
    // content that needs 340 is measured at 340.
    c.get_preferred_height_for_width(static_cast<int>(std::max(width, double(minW))), minH, natH);
    return placeSheet(natH, window, progress);
  };
  request.opener = &context;
  return Navigator::of(context).pushPopup(std::move(request));
}

} // namespace quarn
