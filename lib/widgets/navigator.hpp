#pragma once
// The window layer: one navigator inside the main window holds the stack of
// routes, pages below and pop-up layers (dialogs, sheets, menus) above them,
// plus the snack bars and tooltips. Everything is drawn inside the window,
// so modality, tests and screenshots never depend on a window manager.
//
// A route resolves its completer when it goes: with the value it was closed
// with, or with nothing (an empty std::any) when dismissed or removed.
#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtkmm.h>

#include "lib/theme/logic/color.hpp"
#include "lib/utils/async.hpp"
#include "lib/utils/clock.hpp"
#include "lib/utils/log.hpp"
#include "lib/utils/notifier.hpp"
#include "lib/widgets/focus_keeper.hpp"
#include "lib/widgets/logic/geometry.hpp"
#include "lib/widgets/logic/snack_queue.hpp"

namespace quarn {

class Navigator;
class PlacementBox;
class PopupLayer;
class SnackBarView;

enum class RouteKind { page, dialog, sheet, menu };

// The application's one root navigator key: whoever holds it reaches the
// navigator (the root view, the prompt host, the invitation inbox).
class NavigatorKey {
public:
  Navigator* current() const { return nav_; }

private:
  friend class Navigator;
  Navigator* nav_ = nullptr;
};

// A pop-up layer as the dialog, sheet and menu helpers describe it.
struct PopupRequest {
  RouteKind kind = RouteKind::dialog;
  Gtk::Widget* content = nullptr; // a new widget; the navigator owns it
  bool dismissible = true;        // a barrier press and Escape close it with nothing
  // Not dismissible: what Escape does instead (nothing when unset).
  std::function<void()> onEscape{};
  // Escape closes a layer that is not dismissible with this answer.
  std::optional<std::any> escapeValue;
  Color barrier;                  // painted over the pages once the layer is in
  std::int64_t enterMs = 150;
  std::int64_t exitMs = 150;
  bool fade = true; // the content fades in and out (a sheet slides instead)
  // The content's rectangle in the navigator for its size and the entry
  // progress (0..1, eased).
  std::function<Rect(Size, Gtk::Widget&, double)> place;
  std::string name; // widget name of the layer (the barrier)
  // The context widget it was opened from (set by the opening helpers).
  const Gtk::Widget* opener = nullptr;
};

// The back gesture on the keyboard, one rule for every page: Escape or
// Alt+Left with no other modifier, or the Back key.
bool isBackKey(const GdkEventKey& event);

// The value a route was closed with, as T; nothing when it was dismissed or
// closed with a value of another type (logged: a programming error).
template <typename T>
std::optional<T> routeValue(const std::any& value) {
  if (!value.has_value()) return std::nullopt;
  if (const T* v = std::any_cast<T>(&value)) return *v;
  consoleLog(std::string("route closed with a value of another type: ") + value.type().name());
  return std::nullopt;
}

class Navigator : public Gtk::Overlay {
public:
  explicit Navigator(NavigatorKey* key = nullptr, Clock& clock = Clock::system());
  ~Navigator() override;

  // The navigator holding `context`; std::logic_error when there is none.
  static Navigator& of(const Gtk::Widget& context);
  static Navigator* maybeOf(const Gtk::Widget& context);

  // ---- pages. Pages and pop-up contents are shown with show_all(); a part
  // that must stay hidden sets no_show_all.

  // Pushes a page; the task gives the value the page is closed with.
  template <typename T = std::monostate>
  Task<std::optional<T>> push(Gtk::Widget* page) {
    return resultOf<T>(pushPage(page));
  }
  Completer<std::any> pushPage(Gtk::Widget* page);
  // Every route goes (each resolving with nothing) and `page` is the only one.
  void replaceAll(Gtk::Widget* page);

  // Closes the topmost route (page, dialog, sheet or menu) with `result`.
  // The first page is never closed: false then.
  bool pop(std::any result = {});
  // Closes the route that holds `inside`, wherever it is in the stack.
  bool closeRoute(const Gtk::Widget& inside, std::any result = {});
  bool canPop() const { return routes_.size() > 1; }
  // The screen in the page that holds `page` is being replaced: every route
  // above that page (pages pushed over it, every pop-up) closes with
  // nothing, but for the pop-ups opened with `keepOpenedBy` itself as their
  // context.
  void closeRoutesAbove(const Gtk::Widget& page, const Gtk::Widget* keepOpenedBy = nullptr);

  // A page that must not simply go (a form with unsaved work): its guard
  // runs on every back action and says whether the page may close now; a
  // guard that says no handles the action itself (asks, or ignores it).
  // False when `page` is not a page of this navigator.
  bool setBackGuard(const Gtk::Widget& page, std::function<bool()> guard);
  // The back action of the page holding `inside` (its back button, Escape,
  // Alt+Left): closes it with nothing unless its guard keeps it.
  bool requestBack(const Gtk::Widget& inside);

  // True when the route holding `inside` is the topmost one: a page is not
  // current while a dialog, sheet or menu is open over it.
  bool isCurrent(const Gtk::Widget& inside) const;
  bool hasPopup() const;
  // False while a pop-up layer is still coming in or going: until then its
  // controls are not where they will be drawn, so a press aimed at one can
  // miss it (tests wait for this before they move the pointer).
  bool settled() const;
  std::size_t depth() const { return routes_.size(); }
  Gtk::Widget* topPage() const;
  RouteKind topKind() const;

  // ---- pop-up layers (lib/widgets/dialogs.hpp, sheets.hpp, menus.hpp).
  Completer<std::any> pushPopup(PopupRequest request);

  // ---- snack bars (lib/widgets/snack_bars.hpp) and tooltips.
  SnackBarQueue& snackBars() { return snackQueue_; }
  // Lifts the snack bars above a bar along the page's bottom edge.
  void setSnackBarBottomInset(int px);
  void showTooltip(Gtk::Widget& target, const std::string& text);
  // Hides the tooltip (only when it belongs to `target`, if given).
  void hideTooltip(const Gtk::Widget* target = nullptr);
  bool tooltipShown() const;

  // Fires after every change of the route stack.
  Notifier& routesChanged() { return routesChanged_; }

  template <typename T>
  static Task<std::optional<T>> resultOf(Completer<std::any> done) {
    std::any value = co_await done;
    co_return routeValue<T>(value);
  }

protected:
  bool on_focus(Gtk::DirectionType direction) override;

private:
  struct Route {
    std::uint64_t id = 0;
    RouteKind kind = RouteKind::page;
    Gtk::Widget* root = nullptr; // the page, or the pop-up layer
    PopupLayer* layer = nullptr;
    Completer<std::any> done;
    bool dismissible = true;
    std::function<void()> onEscape;
    std::optional<std::any> escapeValue;
    std::function<bool()> backGuard;
    std::int64_t exitMs = 0;
    FocusOrigin focusBefore;
    const Gtk::Widget* opener = nullptr;
    WeakLife openerLife;
  };

  int indexOf(const Gtk::Widget& inside) const;
  int indexOfId(std::uint64_t id) const;
  void removeAt(int index, std::any result, bool animate);
  void updateVisibility();
  void releaseOutgoing(Gtk::Widget* outgoing);
  void connectToWindow();
  bool onKeyPress(GdkEventKey* event);
  void connectBackKeys();
  bool onBackKey(GdkEventKey* event);
  void focusInto(Route& route);
  PopupLayer* topVisibleLayer() const;

  NavigatorKey* key_;
  Clock& clock_;
  Gtk::Stack pages_;
  std::vector<std::unique_ptr<Route>> routes_;
  std::uint64_t nextId_ = 1;
  SnackBarQueue snackQueue_;
  SnackBarView* snackView_ = nullptr;
  PlacementBox* tooltipLayer_ = nullptr;
  Gtk::Label* tooltipLabel_ = nullptr;
  const Gtk::Widget* tooltipTarget_ = nullptr;
  sigc::connection keyConnection_;
  sigc::connection backKeyConnection_;
  sigc::connection outgoingDraw_;
  sigc::connection outgoingIdle_;
  Notifier routesChanged_;
  LifeToken life_;
};

} // namespace quarn
