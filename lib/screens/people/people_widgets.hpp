#pragma once
// Small pieces the people screens build their views from.
#include <functional>
#include <string>

#include <gtkmm.h>

#include "lib/utils/notifier.hpp"
#include "lib/widgets/kit_base.hpp"

namespace quarn {

// Keeps a subscription exactly as long as the widget lives.
void keepWhileAlive(Gtk::Widget& widget, Subscription subscription);

// Runs `refresh` once per idle however many times `request` is called: store
// notifications arrive in bursts, the view redraws once.
class IdleCoalescer {
public:
  explicit IdleCoalescer(std::function<void()> refresh) : refresh_(std::move(refresh)) {}
  ~IdleCoalescer() { pending_.disconnect(); }
  void request();

private:
  std::function<void()> refresh_;
  sigc::connection pending_;
};

// A one-line label cut with an ellipsis.
KitLabel* ellipsized(const std::string& text, TextStyle style, Paint color);

// A pushed page: `body` under a back header titled `title`; the back button
// calls `onBack`.
Gtk::Widget* underBackHeader(const std::string& title, Gtk::Widget* body, std::function<void()> onBack);

// The grab handle at the top of a sheet, centred, 10 px down.
Gtk::Widget* sheetGrab();

// Calls `handler` with the key presses of the window holding `screen`
// while it is shown (keys that belong to the page wherever the focus is).
void listenToWindowKeys(Gtk::Widget& screen, sigc::connection& slot, std::function<bool(GdkEventKey*)> handler);

// A vertical box with the given margins.
Gtk::Box* paddedColumn(int spacing, int horizontal, int vertical);

} // namespace quarn
