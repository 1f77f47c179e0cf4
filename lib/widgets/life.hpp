#pragma once
// Liveness and frame timing for screens.
//
// A screen's asynchronous step keeps a WeakLife and checks it after every
// wait: `WeakLife life = widgetLife(*this); co_await ...; if (!life.alive())
// co_return;`. The life ends when the widget is destroyed.
#include <functional>

#include <gtkmm.h>

#include "lib/utils/async.hpp"

namespace quarn {

// The liveness of a widget: alive until the widget is destroyed.
WeakLife widgetLife(Gtk::Widget& widget);

// Runs fn once after the next frame of the widget's window has been drawn
// (asking for that frame). Before the widget has a window, fn runs once the
// main loop is idle, after pending drawing. Skipped when the widget is gone
// by then; an exception from fn is logged.
void afterFrame(Gtk::Widget& widget, std::function<void()> fn);

// Makes every exception that escapes a gtkmm signal handler a logged line
// instead of a critical warning (and the loop goes on). Idempotent.
void installCallbackGuard();

} // namespace quarn
