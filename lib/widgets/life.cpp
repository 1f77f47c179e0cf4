/*
 * Ties one LifeToken to a GTK widget as qdata and hands out weak references to it, so delayed work
 * can tell whether its widget still lives. The "destroy" signal kills the token; its memory goes
 * later, with the GObject. afterFrame takes that life first, waits for a painted frame or for
 * idle, and checks it before calling the function.
 */
#include "lib/widgets/life.hpp"

#include <exception>
#include <string>

#include "lib/utils/log.hpp"

namespace quarn {
namespace {
GQuark lifeQuark() {
  static const GQuark q = g_quark_from_static_string("quarn-widget-life");
  return q;
}

void onDestroy(GtkWidget* w, gpointer) {
  if (auto* token = static_cast<LifeToken*>(g_object_get_qdata(G_OBJECT(w), lifeQuark()))) token->kill();
}

struct AfterFrame {
  WeakLife life;
  std::function<void()> fn;
  gulong handler = 0;
};

void runAfterFrame(GdkFrameClock* clock, gpointer data) {
  auto* job = static_cast<AfterFrame*>(data);
  // Both values leave job before the disconnect, which gives job up for deletion. Disconnecting
  // before the call keeps fn to one run even if it spins the main loop.
  auto fn = std::move(job->fn);
  const WeakLife life = job->life;
  g_signal_handler_disconnect(clock, job->handler); // frees job
  if (life.alive() && fn) guarded("after-frame callback", fn);
}

void exceptionHandler() {
  try {
    throw;
  } catch (const std::exception& e) {
    consoleLog(std::string("uncaught error in UI callback: ") + e.what());
  } catch (...) {
    consoleLog("uncaught error in UI callback");
  }
}
} // namespace

WeakLife widgetLife(Gtk::Widget& widget) {
  GObject* obj = G_OBJECT(widget.gobj());
  auto* token = static_cast<LifeToken*>(g_object_get_qdata(obj, lifeQuark()));
  if (!token) {
    token = new LifeToken();
    g_object_set_qdata_full(obj, lifeQuark(), token, [](gpointer p) { delete static_cast<LifeToken*>(p); });
    g_signal_connect(obj, "destroy", G_CALLBACK(onDestroy), nullptr);
    // Such a widget may have emitted "destroy" already, so the new handler could not be relied on
    // to end this life.
    if (gtk_widget_in_destruction(widget.gobj())) token->kill();
  }
  return token->weak();
}

void afterFrame(Gtk::Widget& widget, std::function<void()> fn) {
  WeakLife life = widgetLife(widget);
  // A widget cut from its window while a page is replaced can still read as
  // realized; asking it for the frame clock then aborts inside the toolkit.
  GtkWidget* top = gtk_widget_get_toplevel(widget.gobj());
  const bool drawn = gtk_widget_get_realized(widget.gobj()) && gtk_widget_is_toplevel(top) &&
                     gtk_widget_get_window(top) != nullptr;
  GdkFrameClock* clock = drawn ? gtk_widget_get_frame_clock(widget.gobj()) : nullptr;
  if (!clock) {
    Glib::signal_idle().connect_once(
        [life, fn = std::move(fn)]() {
          if (life.alive() && fn) guarded("after-frame callback", fn);
        },
        Glib::PRIORITY_DEFAULT_IDLE);
    return;
  }
  auto* job = new AfterFrame{life, std::move(fn), 0};
  // The destroy notify owns job, so it is also deleted when the clock goes away before painting.
  job->handler = g_signal_connect_data(clock, "after-paint", G_CALLBACK(runAfterFrame), job,
                                       +[](gpointer p, GClosure*) { delete static_cast<AfterFrame*>(p); },
                                       GConnectFlags(0));
  // Without this request an idle window might paint no frame and fn would wait.
  gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_AFTER_PAINT);
}

void installCallbackGuard() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  Glib::add_exception_handler(sigc::ptr_fun(&exceptionHandler));
}

} // namespace quarn
