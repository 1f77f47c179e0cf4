/*
 * Passes snack bar requests to the queue of the navigator around the context, and shows what that
 * queue holds as current. The view keeps one bar and refills it: a change of the queue runs
 * rebuild, which hides the layer when nothing is current. A press on the action goes back to the
 * queue, so the view itself neither times nor removes a notice.
 */
#include "lib/widgets/snack_bars.hpp"

#include "lib/theme/logic/theme_css.hpp"
#include "lib/theme/text_styling.hpp"
#include "lib/theme/theme_host.hpp"
#include "lib/utils/log.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/navigator.hpp"

namespace quarn {

std::uint64_t showSnackBar(const Gtk::Widget& context, SnackBarData data, SnackMode mode) {
  return Navigator::of(context).snackBars().show(std::move(data), mode);
}

void removeCurrentSnackBar(const Gtk::Widget& context) { Navigator::of(context).snackBars().removeCurrent(); }

SnackBarView::SnackBarView(SnackBarQueue& queue) : queue_(queue) {
  set_name("quarn_snack_layer");
  set_halign(Gtk::ALIGN_FILL);
  set_valign(Gtk::ALIGN_END);
  set_no_show_all(true);
  // Floating: inset from the page's edges.
  bar_.set_margin_start(15);
  bar_.set_margin_end(15);
  bar_.set_margin_top(5);
  bar_.set_margin_bottom(10);
  bar_.get_style_context()->add_class(css_class::snackBar);
  // One step above the application's priority, so this colour wins over a rule from a provider at
  // that priority. It is added to the bar's own context, so its * rule does not reach the text or
  // the button.
  bar_.get_style_context()->add_provider(fill_, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
  text_.set_xalign(0);
  text_.set_line_wrap(true);
  text_.set_hexpand(true);
  text_.set_margin_start(16);
  text_.set_margin_end(16);
  text_.set_margin_top(14);
  text_.set_margin_bottom(14);
  applyTextStyle(text_, QuarnType::sans({.fontSize = 13.5}));
  action_.get_style_context()->add_class(css_class::textButton);
  action_.get_style_context()->add_class(css_class::snackBarAction);
  action_.set_valign(Gtk::ALIGN_CENTER);
  action_.set_margin_end(8);
  action_.set_no_show_all(true);
  action_.set_name("quarn_snack_bar_action");
  action_.signal_clicked().connect([this]() { queue_.pressAction(); });
  bar_.pack_start(text_, Gtk::PACK_EXPAND_WIDGET);
  bar_.pack_end(action_, Gtk::PACK_SHRINK);
  // Shown by hand, since show() on the layer does not reach down to its children.
  text_.show();
  bar_.show();
  pack_start(bar_);
  changed_ = queue_.changed().addListener([this]() { rebuild(); });
  rebuild();
}

void SnackBarView::setBottomInset(int px) {
  if (px == bottomInset_) return;
  bottomInset_ = px;
  set_margin_bottom(px);
}

void SnackBarView::rebuild() {
  const SnackBarData* data = queue_.current();
  if (!data) {
    hide();
    return;
  }
  setKey(bar_, data->key.empty() ? "quarn_snack_bar" : data->key);
  text_.set_text(data->text);
  try {
    // Without a background the empty rule clears the colour left by the notice before.
    fill_->load_from_data(data->background ? "* { background-color: " + data->background->resolve(t(*this)).css() + "; }"
                                           : std::string("* {}"));
  } catch (const Glib::Error& e) {
    consoleLog("snack bar colour: " + std::string(e.what()));
  }
  if (data->actionLabel.empty()) {
    action_.hide();
  } else {
    action_.set_label(data->actionLabel);
    action_.show();
  }
  show();
}

} // namespace quarn
