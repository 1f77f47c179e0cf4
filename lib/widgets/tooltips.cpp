/*
 * Keeps one tooltip record per widget as GObject data and has the Navigator show its text in a
 * bubble. The first call for a widget attaches the record and the signal handlers; a later call
 * only swaps the text, which is read when the wait ends. Pointer entry starts the wait, while
 * leaving, a button press or unmapping cancels it and hides the bubble.
 */
#include "lib/widgets/tooltips.hpp"

#include <atk/atk.h>

#include "lib/utils/clock.hpp"
#include "lib/widgets/kit_access.hpp"
#include "lib/widgets/navigator.hpp"

namespace quarn {
namespace {
constexpr std::int64_t kWaitMs = 500;

struct TooltipState {
  std::string text;
  Timer wait;
};

GQuark stateQuark() {
  static const GQuark q = g_quark_from_static_string("quarn-tooltip");
  return q;
}

TooltipState* stateOf(Gtk::Widget& w) {
  return static_cast<TooltipState*>(g_object_get_qdata(G_OBJECT(w.gobj()), stateQuark()));
}

void hide(Gtk::Widget& w) {
  if (auto* s = stateOf(w)) s->wait.cancel();
  if (auto* nav = Navigator::maybeOf(w)) nav->hideTooltip(&w);
}
} // namespace

void setQuarnTooltip(Gtk::Widget& widget, const std::string& text) {
  // A drawn control reads the tooltip when it is asked for its name.
  if (!accessibleControlOf(widget.gobj())) {
    if (AtkObject* acc = gtk_widget_get_accessible(widget.gobj())) {
      if (!holdsText(widget)) {
        atk_object_set_name(acc, text.c_str());
      } else {
        atk_object_set_description(acc, text.c_str());
      }
    }
  }
  if (TooltipState* existing = stateOf(widget)) {
    existing->text = text;
    return;
  }
  auto* state = new TooltipState{text, {}};
  // The destroy notify ties the record's life to the widget's: GObject runs it when the widget is
  // finalized.
  g_object_set_qdata_full(G_OBJECT(widget.gobj()), stateQuark(), state,
                          [](gpointer p) { delete static_cast<TooltipState*>(p); });
  widget.add_events(Gdk::ENTER_NOTIFY_MASK | Gdk::LEAVE_NOTIFY_MASK | Gdk::BUTTON_PRESS_MASK);
  Gtk::Widget* w = &widget;
  widget.signal_enter_notify_event().connect([w](GdkEventCrossing*) {
    if (TooltipState* s = stateOf(*w)) {
      s->wait = Timer::oneShot(kWaitMs, [w]() {
        TooltipState* st = stateOf(*w);
        Navigator* nav = Navigator::maybeOf(*w);
        // Checked after the wait, since the widget may have been unmapped in the meantime.
        if (st && nav && w->get_mapped()) nav->showTooltip(*w, st->text);
      });
    }
    return false;
  });
  widget.signal_leave_notify_event().connect([w](GdkEventCrossing*) {
    hide(*w);
    return false;
  });
  // The trailing false connects this handler ahead of the widget's default one, so a button that
  // consumes the press still hides its tooltip.
  widget.signal_button_press_event().connect(
      [w](GdkEventButton*) {
        hide(*w);
        return false;
      },
      false);
  widget.signal_unmap().connect([w]() { hide(*w); });
}

std::string quarnTooltipText(const Gtk::Widget& widget) {
  const TooltipState* s = stateOf(const_cast<Gtk::Widget&>(widget));
  return s ? s->text : std::string();
}

} // namespace quarn
