#include "lib/widgets/navigator.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <string_view>

#include "lib/theme/logic/material_icons.hpp"
#include "lib/theme/logic/theme_css.hpp"
#include "lib/widgets/focus_keeper.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_access.hpp"
#include "lib/widgets/life.hpp"
#include "lib/widgets/logic/geometry.hpp"
#include "lib/widgets/placement_box.hpp"
#include "lib/widgets/snack_bars.hpp"
#include "lib/widgets/widget_key.hpp"

namespace quarn {

namespace {
bool animationsEnabled() {
  auto settings = Gtk::Settings::get_default();
  return settings && settings->property_gtk_enable_animations().get_value();
}

// What a dialog or sheet is called: its kit title, else the first text it shows.
std::string popupTitle(Gtk::Widget& content) {
  // Walked through GTK itself: a child that is being torn down may have no
  // C++ wrapper left.
  auto childrenOf = [](GtkWidget* w) {
    std::vector<GtkWidget*> children;
    if (GTK_IS_CONTAINER(w)) {
      gtk_container_foreach(
          GTK_CONTAINER(w),
          [](GtkWidget* c, gpointer out) { static_cast<std::vector<GtkWidget*>*>(out)->push_back(c); }, &children);
    }
    return children;
  };
  for (const char* part : {"quarn_dialog_title", "quarn_sheet_title", "bz_back_title"}) {
    std::vector<GtkWidget*> stack{content.gobj()};
    while (!stack.empty()) {
      GtkWidget* w = stack.back();
      stack.pop_back();
      if (!w) continue;
      if (GTK_IS_LABEL(w) && widgetKey(w) == part) return gtk_label_get_text(GTK_LABEL(w));
      for (GtkWidget* child : childrenOf(w)) stack.push_back(child);
    }
  }
  // Else its first line: the first text shown outside a control, looking
  // into the scroller a sheet keeps its content in.
  std::string first;
  std::function<void(GtkWidget*)> look = [&](GtkWidget* w) {
    if (!first.empty() || !gtk_widget_get_visible(w) || !gtk_widget_get_child_visible(w)) return;
    const bool passOn = GTK_IS_SCROLLED_WINDOW(w) || GTK_IS_VIEWPORT(w);
    if (w != content.gobj() && !passOn && isInteractiveWidget(w)) return;
    auto* drawn = dynamic_cast<DrawnText*>(Glib::ObjectBase::_get_current_wrapper(G_OBJECT(w)));
    if (GTK_IS_LABEL(w) || drawn) {
      const std::string text = drawn ? drawn->drawnText() : std::string(gtk_label_get_text(GTK_LABEL(w)));
      if (!text.empty() && !containsPrivateUse(text)) first = text;
      return;
    }
    if (!GTK_IS_CONTAINER(w)) return;
    std::vector<GtkWidget*> children;
    gtk_container_foreach(
        GTK_CONTAINER(w), [](GtkWidget* c, gpointer out) { static_cast<std::vector<GtkWidget*>*>(out)->push_back(c); },
        &children);
    for (GtkWidget* c : children) look(c);
  };
  look(content.gobj());
  return first;
}

// Tab into a list that scrolls moves it so that the focused control shows.
// Only for the keyboard: a press must not move what is under the pointer.
void scrollFocusIntoView(GtkWindow*, GtkWidget* focus, gpointer) {
  if (!focus) return;
  GdkEvent* event = gtk_get_current_event();
  const bool fromKeys = event && event->type == GDK_KEY_PRESS;
  if (event) gdk_event_free(event);
  if (!fromKeys) return;
  for (GtkWidget* w = gtk_widget_get_parent(focus); w; w = gtk_widget_get_parent(w)) {
    if (!GTK_IS_SCROLLED_WINDOW(w)) continue;
    // Where the control stands in the visible part of the scroller.
    int x = 0, y = 0;
    if (!gtk_widget_translate_coordinates(focus, w, 0, 0, &x, &y)) return;
    GtkAdjustment* adj = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(w));
    const double page = gtk_widget_get_allocated_height(w);
    const double height = gtk_widget_get_allocated_height(focus);
    double shift = 0;
    if (y < 0) {
      shift = y;
    } else if (y + height > page) {
      shift = std::min<double>(y, y + height - page);
    }
    if (shift != 0) gtk_adjustment_set_value(adj, gtk_adjustment_get_value(adj) + shift);
    return;
  }
}
} // namespace

// One pop-up layer: the barrier over the pages, which catches presses
// outside the content, and the content placed by its request.
class PopupLayer : public Gtk::EventBox {
public:
  PopupLayer(const PopupRequest& request, std::function<void()> onBarrierTap)
      : kind_(request.kind), barrier_(request.barrier), fade_(request.fade), onBarrierTap_(std::move(onBarrierTap)) {
    set_visible_window(false);
    set_above_child(false);
    add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK);
    // A layer a screen names carries its key as any keyed widget does.
    if (request.name.empty()) set_name("quarn_barrier");
    else setKey(*this, request.name);
    box_ = Gtk::make_managed<PlacementBox>(request.place);
    box_->setProgress(0);
    add(*box_);
    content_ = request.content;
    box_->setChild(content_);
    applyProgress();
  }

  Gtk::Widget* content() const { return content_; }
  PlacementBox& box() { return *box_; }

  void animateTo(double target, std::int64_t ms, std::function<void()> done) {
    if (tickId_) {
      remove_tick_callback(tickId_);
      tickId_ = 0;
    }
    if (ms <= 0 || !animationsEnabled() || !get_mapped()) {
      progress_ = target;
      applyProgress();
      if (done) guarded("pop-up transition", done);
      return;
    }
    from_ = progress_;
    target_ = target;
    durationUs_ = ms * 1000;
    startUs_ = -1;
    done_ = std::move(done);
    tickId_ = add_tick_callback(sigc::mem_fun(*this, &PopupLayer::onTick));
  }

  void setClosing() { closing_ = true; }
  bool moving() const { return tickId_ != 0; }

protected:
  // A dialog or a sheet is met as a dialog named by its title. The
  // accessible object may be made before the content shows (when the layer
  // joins a tree that assistive technology already reads), so the title is
  // read again when the layer shows and whenever the content is laid out
  // anew (a sheet that loads, a dialog that moves to its next step).
  Glib::RefPtr<Atk::Object> get_accessible_vfunc() override {
    Glib::RefPtr<Atk::Object> accessible = Gtk::EventBox::get_accessible_vfunc();
    if (accessible && kind_ != RouteKind::menu && content_) {
      atk_object_set_role(accessible->gobj(), ATK_ROLE_DIALOG);
      nameByTitle(accessible->gobj());
    }
    return accessible;
  }

  void on_map() override {
    Gtk::EventBox::on_map();
    if (kind_ != RouteKind::menu && content_) nameByTitle(gtk_widget_get_accessible(GTK_WIDGET(gobj())));
  }

  void on_size_allocate(Gtk::Allocation& allocation) override {
    Gtk::EventBox::on_size_allocate(allocation);
    if (kind_ == RouteKind::menu || !content_ || !get_mapped()) return;
    const std::pair<int, int> size{content_->get_allocated_width(), content_->get_allocated_height()};
    if (size == contentSize_) return;
    contentSize_ = size;
    nameByTitle(gtk_widget_get_accessible(GTK_WIDGET(gobj())));
  }

  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    if (barrier_.alpha() > 0 && progress_ > 0) {
      cr->save();
      cr->set_source_rgba(barrier_.redF(), barrier_.greenF(), barrier_.blueF(), barrier_.alphaF() * progress_);
      cr->paint();
      cr->restore();
    }
    return Gtk::EventBox::on_draw(cr);
  }

  // A layer on its way out is no stop for Tab: the focus would go into
  // controls that are about to be destroyed and then fall to nothing.
  bool on_focus(Gtk::DirectionType direction) override {
    return !closing_ && Gtk::EventBox::on_focus(direction);
  }

  bool on_button_press_event(GdkEventButton* event) override {
    pressedOutside_ = !closing_ && event->button == 1 && outsideContent(event->x_root, event->y_root);
    return true; // nothing below the barrier sees a press
  }

  bool on_button_release_event(GdkEventButton* event) override {
    const bool tap = pressedOutside_ && event->button == 1 && outsideContent(event->x_root, event->y_root);
    pressedOutside_ = false;
    if (tap && !closing_ && onBarrierTap_) onBarrierTap_();
    return true;
  }

private:
  void nameByTitle(AtkObject* accessible) {
    if (!accessible || !content_) return;
    const std::string title = popupTitle(*content_);
    if (title.empty()) return; // not shown yet: read again when it is
    const char* now = atk_object_get_name(accessible);
    if (!now || title != now) atk_object_set_name(accessible, title.c_str());
  }

  bool outsideContent(double xRoot, double yRoot) {
    if (!content_ || !content_->get_mapped()) return true;
    int cx = 0, cy = 0;
    if (!content_->translate_coordinates(*this, 0, 0, cx, cy)) return true;
    const Gtk::Allocation own = get_allocation();
    int rx = 0, ry = 0;
    get_window()->get_root_coords(own.get_x() + cx, own.get_y() + cy, rx, ry);
    const Rect r{static_cast<double>(rx), static_cast<double>(ry), static_cast<double>(content_->get_allocated_width()),
                 static_cast<double>(content_->get_allocated_height())};
    return !r.contains(xRoot, yRoot);
  }

  bool onTick(const Glib::RefPtr<Gdk::FrameClock>& clock) {
    const std::int64_t now = clock->get_frame_time();
    if (startUs_ < 0) startUs_ = now;
    const double f = std::min(1.0, static_cast<double>(now - startUs_) / static_cast<double>(durationUs_));
    const double eased = 1 - std::pow(1 - f, 3);
    progress_ = from_ + (target_ - from_) * eased;
    applyProgress();
    if (f < 1) return true;
    tickId_ = 0;
    if (auto done = std::move(done_)) guarded("pop-up transition", done);
    return false;
  }

  void applyProgress() {
    box_->setProgress(progress_);
    if (fade_ && content_) content_->set_opacity(std::clamp(progress_, 0.0, 1.0));
    queue_draw();
  }

  PlacementBox* box_ = nullptr;
  Gtk::Widget* content_ = nullptr;
  RouteKind kind_;
  std::pair<int, int> contentSize_{-1, -1};
  Color barrier_;
  bool fade_;
  std::function<void()> onBarrierTap_;
  bool pressedOutside_ = false;
  bool closing_ = false;
  double progress_ = 0, from_ = 0, target_ = 1;
  std::int64_t startUs_ = -1, durationUs_ = 1;
  std::function<void()> done_;
  guint tickId_ = 0;
};

// ------------------------------------------------------------------ Navigator

Navigator::Navigator(NavigatorKey* key, Clock& clock) : key_(key), clock_(clock), snackQueue_(clock) {
  set_name("quarn_navigator");
  pages_.set_hhomogeneous(false);
  pages_.set_vhomogeneous(false);
  pages_.set_transition_type(Gtk::STACK_TRANSITION_TYPE_CROSSFADE);
  pages_.set_transition_duration(150);
  pages_.show();
  add(pages_);

  snackView_ = Gtk::make_managed<SnackBarView>(snackQueue_);
  add_overlay(*snackView_);

  tooltipLayer_ = Gtk::make_managed<PlacementBox>(nullptr);
  tooltipLayer_->set_name("quarn_tooltip_layer");
  auto* bubble = Gtk::make_managed<Gtk::Box>();
  bubble->set_name("quarn_tooltip");
  bubble->get_style_context()->add_class(css_class::tooltip);
  tooltipLabel_ = Gtk::make_managed<Gtk::Label>();
  tooltipLabel_->set_margin_start(8);
  tooltipLabel_->set_margin_end(8);
  tooltipLabel_->set_margin_top(4);
  tooltipLabel_->set_margin_bottom(4);
  tooltipLabel_->set_line_wrap(true);
  tooltipLabel_->set_max_width_chars(48);
  bubble->pack_start(*tooltipLabel_);
  bubble->show_all();
  tooltipLayer_->setChild(bubble);
  add_overlay(*tooltipLayer_);
  set_overlay_pass_through(*tooltipLayer_, true);
  tooltipLayer_->set_no_show_all(true);

  signal_hierarchy_changed().connect([this](Gtk::Widget*) { connectToWindow(); });
  if (key_) key_->nav_ = this;
}

Navigator::~Navigator() {
  life_.kill();
  keyConnection_.disconnect();
  backKeyConnection_.disconnect();
  outgoingDraw_.disconnect();
  outgoingIdle_.disconnect();
  if (key_ && key_->nav_ == this) key_->nav_ = nullptr;
  auto routes = std::move(routes_);
  routes_.clear();
  for (auto& r : routes) r->done.complete(std::any{});
}

Navigator* Navigator::maybeOf(const Gtk::Widget& context) {
  for (const Gtk::Widget* w = &context; w; w = w->get_parent()) {
    if (auto* nav = dynamic_cast<const Navigator*>(w)) return const_cast<Navigator*>(nav);
  }
  return nullptr;
}

Navigator& Navigator::of(const Gtk::Widget& context) {
  if (auto* nav = maybeOf(context)) return *nav;
  throw std::logic_error("Navigator::of(): the widget is not inside a navigator");
}

void Navigator::connectToWindow() {
  keyConnection_.disconnect();
  if (auto* window = dynamic_cast<Gtk::Window*>(get_toplevel())) {
    // Before the window's own handling, so Escape reaches the pop-up on top
    // even while a text field has the focus.
    keyConnection_ = window->signal_key_press_event().connect(sigc::mem_fun(*this, &Navigator::onKeyPress), false);
    connectBackKeys();
    keepFocusInWindow(*window);
    if (!g_signal_handler_find(window->gobj(), G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                               reinterpret_cast<gpointer>(&scrollFocusIntoView), nullptr)) {
      g_signal_connect(window->gobj(), "set-focus", G_CALLBACK(&scrollFocusIntoView), nullptr);
    }
  }
}

// Connected after the window's other handlers, and connected again after
// every page is pushed so that it stays after the page's own: a page that
// gives Escape or Alt+Left a meaning of its own (a browser's history) keeps
// it, and every other pushed page is left with them.
void Navigator::connectBackKeys() {
  backKeyConnection_.disconnect();
  if (auto* window = dynamic_cast<Gtk::Window*>(get_toplevel())) {
    backKeyConnection_ = window->signal_key_press_event().connect(sigc::mem_fun(*this, &Navigator::onBackKey), true);
  }
}

bool isBackKey(const GdkEventKey& event) {
  const auto mods = event.state & gtk_accelerator_get_default_mod_mask();
  return (event.keyval == GDK_KEY_Escape && mods == 0) || (event.keyval == GDK_KEY_Left && mods == GDK_MOD1_MASK) ||
         event.keyval == GDK_KEY_Back;
}

bool Navigator::onBackKey(GdkEventKey* event) {
  if (!isBackKey(*event) || routes_.empty() || routes_.back()->kind != RouteKind::page) return false;
  const auto pages = std::count_if(routes_.begin(), routes_.end(), [](const auto& r) { return r->kind == RouteKind::page; });
  Gtk::Widget* page = routes_.back()->root;
  if (pages <= 1 || !page->get_mapped()) return false;
  requestBack(*page);
  return true;
}

bool Navigator::onKeyPress(GdkEventKey* event) {
  if (event->keyval != GDK_KEY_Escape || routes_.empty()) return false;
  Route& top = *routes_.back();
  if (top.kind == RouteKind::page) return false;
  if (top.dismissible) {
    removeAt(static_cast<int>(routes_.size()) - 1, std::any{}, true);
  } else if (top.onEscape) {
    auto onEscape = top.onEscape; // it may close the route
    onEscape();
  } else if (top.escapeValue) {
    removeAt(static_cast<int>(routes_.size()) - 1, *top.escapeValue, true);
  }
  return true;
}

bool Navigator::on_focus(Gtk::DirectionType direction) {
  PopupLayer* top = topVisibleLayer();
  if (!top) return Gtk::Overlay::on_focus(direction);
  // Focus stays inside the pop-up on top, wrapping around at its ends.
  if (top->child_focus(direction)) return true;
  if (auto* window = dynamic_cast<Gtk::Window*>(get_toplevel())) window->unset_focus();
  top->child_focus(direction);
  return true;
}

Completer<std::any> Navigator::pushPage(Gtk::Widget* page) {
  if (!page) throw std::invalid_argument("Navigator::pushPage(): no page");
  Gtk::manage(page);
  auto route = std::make_unique<Route>();
  route->id = nextId_++;
  route->kind = RouteKind::page;
  route->root = page;
  if (auto* window = dynamic_cast<Gtk::Window*>(get_toplevel())) route->focusBefore = FocusOrigin(window->get_focus());
  page->get_style_context()->add_class(css_class::page);
  page->show_all();
  pages_.add(*page);
  Completer<std::any> done = route->done;
  routes_.push_back(std::move(route));
  hideTooltip();
  updateVisibility();
  connectBackKeys();
  routesChanged_.notifyListeners();
  return done;
}

void Navigator::replaceAll(Gtk::Widget* page) {
  auto old = std::move(routes_);
  routes_.clear();
  pushPage(page); // the new page shows before the old ones go
  for (auto it = old.rbegin(); it != old.rend(); ++it) {
    Route& r = **it;
    // gtkmm keeps a removed widget alive: the navigator owns its routes'
    // widgets and deletes them (which takes them out of their parent).
    delete r.root;
    r.done.complete(std::any{});
  }
  updateVisibility();
  routesChanged_.notifyListeners();
}

bool Navigator::pop(std::any result) {
  if (routes_.size() <= 1) return false;
  removeAt(static_cast<int>(routes_.size()) - 1, std::move(result), true);
  return true;
}

void Navigator::closeRoutesAbove(const Gtk::Widget& page, const Gtk::Widget* keepOpenedBy) {
  const int base = indexOf(page);
  if (base < 0) return;
  for (int i = static_cast<int>(routes_.size()) - 1; i > base; --i) {
    if (i >= static_cast<int>(routes_.size())) continue; // a closing route's answer took others with it
    const Route& r = *routes_[std::size_t(i)];
    if (keepOpenedBy && r.layer && r.opener == keepOpenedBy && r.openerLife.alive()) continue;
    removeAt(i, std::any{}, false);
  }
}

bool Navigator::closeRoute(const Gtk::Widget& inside, std::any result) {
  const int i = indexOf(inside);
  if (i < 0) return false;
  if (routes_[std::size_t(i)]->kind == RouteKind::page &&
      std::count_if(routes_.begin(), routes_.end(), [](const auto& r) { return r->kind == RouteKind::page; }) == 1) {
    return false; // the only page stays
  }
  removeAt(i, std::move(result), true);
  return true;
}

bool Navigator::setBackGuard(const Gtk::Widget& page, std::function<bool()> guard) {
  const int i = indexOf(page);
  if (i < 0 || routes_[std::size_t(i)]->kind != RouteKind::page) return false;
  routes_[std::size_t(i)]->backGuard = std::move(guard);
  return true;
}

bool Navigator::requestBack(const Gtk::Widget& inside) {
  const int i = indexOf(inside);
  if (i < 0) return false;
  if (auto guard = routes_[std::size_t(i)]->backGuard) {
    // The guard may open a dialog or close the page itself.
    WeakLife life = life_.weak();
    const std::uint64_t id = routes_[std::size_t(i)]->id;
    if (!guard()) return false;
    if (!life.alive() || indexOfId(id) < 0) return false;
  }
  return closeRoute(inside);
}

bool Navigator::isCurrent(const Gtk::Widget& inside) const {
  const int i = indexOf(inside);
  return i >= 0 && i == static_cast<int>(routes_.size()) - 1;
}

bool Navigator::hasPopup() const { return !routes_.empty() && routes_.back()->kind != RouteKind::page; }

bool Navigator::settled() const {
  // Layers on their way out are no longer routes, so ask the overlay.
  for (const Gtk::Widget* child : get_children()) {
    if (const auto* layer = dynamic_cast<const PopupLayer*>(child); layer && layer->moving()) return false;
  }
  return true;
}

RouteKind Navigator::topKind() const { return routes_.empty() ? RouteKind::page : routes_.back()->kind; }

Gtk::Widget* Navigator::topPage() const {
  for (auto it = routes_.rbegin(); it != routes_.rend(); ++it) {
    if ((*it)->kind == RouteKind::page) return (*it)->root;
  }
  return nullptr;
}

int Navigator::indexOf(const Gtk::Widget& inside) const {
  for (const Gtk::Widget* w = &inside; w; w = w->get_parent()) {
    for (std::size_t i = 0; i < routes_.size(); ++i) {
      if (routes_[i]->root == w) return static_cast<int>(i);
    }
    if (w == this) break;
  }
  return -1;
}

int Navigator::indexOfId(std::uint64_t id) const {
  for (std::size_t i = 0; i < routes_.size(); ++i) {
    if (routes_[i]->id == id) return static_cast<int>(i);
  }
  return -1;
}

Completer<std::any> Navigator::pushPopup(PopupRequest request) {
  if (!request.content) throw std::invalid_argument("Navigator::pushPopup(): no content");
  if (routes_.empty()) throw std::logic_error("Navigator::pushPopup(): no page to open it over");
  Gtk::manage(request.content);
  auto route = std::make_unique<Route>();
  route->id = nextId_++;
  route->kind = request.kind;
  route->dismissible = request.dismissible;
  route->onEscape = request.onEscape;
  route->escapeValue = request.escapeValue;
  route->exitMs = request.exitMs;
  if (request.opener) {
    route->opener = request.opener;
    route->openerLife = widgetLife(const_cast<Gtk::Widget&>(*request.opener));
  }
  const std::uint64_t id = route->id;
  auto* layer = Gtk::make_managed<PopupLayer>(request, [this, id]() {
    const int i = indexOfId(id);
    if (i >= 0 && routes_[std::size_t(i)]->dismissible) removeAt(i, std::any{}, true);
  });
  route->layer = layer;
  route->root = layer;
  if (auto* window = dynamic_cast<Gtk::Window*>(get_toplevel())) route->focusBefore = FocusOrigin(window->get_focus());
  request.content->show_all();
  layer->show_all();
  add_overlay(*layer);
  reorder_overlay(*tooltipLayer_, -1);
  hideTooltip();
  Completer<std::any> done = route->done;
  routes_.push_back(std::move(route));
  updateVisibility();
  focusInto(*routes_.back());
  layer->animateTo(1, request.enterMs, nullptr);
  routesChanged_.notifyListeners();
  return done;
}

void Navigator::focusInto(Route& route) {
  if (!route.layer) return;
  auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
  if (window) {
    // Content that chose its own first control as it showed keeps it.
    Gtk::Widget* focus = window->get_focus();
    if (focus && focus->is_ancestor(*route.layer)) return;
    window->unset_focus();
  }
  if (!route.layer->child_focus(Gtk::DIR_TAB_FORWARD)) {
    // Nothing to focus inside: the layer itself takes the focus, so typing
    // never reaches the page below.
    route.layer->set_can_focus(true);
    route.layer->grab_focus();
  }
}

void Navigator::removeAt(int index, std::any result, bool animate) {
  if (index < 0 || index >= static_cast<int>(routes_.size())) return;
  const bool wasTop = index == static_cast<int>(routes_.size()) - 1;
  std::unique_ptr<Route> route = std::move(routes_[std::size_t(index)]);
  routes_.erase(routes_.begin() + index);
  hideTooltip();
  if (route->layer) {
    PopupLayer* layer = route->layer;
    layer->setClosing();
    set_overlay_pass_through(*layer, true);
    WeakLife self = life_.weak();
    WeakLife layerLife = widgetLife(*layer);
    layer->animateTo(0, animate ? route->exitMs : 0, [this, self, layerLife, layer]() {
      // Removed outside the layer's own callback: removing destroys it.
      Glib::signal_idle().connect_once(
          [this, self, layerLife, layer]() {
            if (self.alive() && layerLife.alive()) delete layer;
          },
          Glib::PRIORITY_HIGH_IDLE);
    });
  } else if (route->root) {
    updateVisibility(); // the page below shows before this one goes
    delete route->root;
  }
  updateVisibility();
  if (wasTop) {
    if (route->focusBefore.giveBack()) {
      // Back where it was, or as near as what is left of it allows.
    } else if (!routes_.empty()) {
      // Nothing of the opener is left (or there was none): the first
      // control of what is on top now.
      Route& now = *routes_.back();
      if (now.layer) {
        focusInto(now);
      } else if (now.root) {
        focusFirstControl(*now.root);
      }
    }
  }
  route->done.complete(std::move(result));
  routesChanged_.notifyListeners();
}

void Navigator::updateVisibility() {
  int topPageIndex = -1;
  for (std::size_t i = 0; i < routes_.size(); ++i) {
    if (routes_[i]->kind == RouteKind::page) topPageIndex = static_cast<int>(i);
  }
  for (std::size_t i = 0; i < routes_.size(); ++i) {
    Route& r = *routes_[i];
    if (!r.layer) continue;
    // A page pushed over a pop-up covers it until that page goes.
    const bool visible = static_cast<int>(i) > topPageIndex;
    if (r.layer->get_visible() != visible) r.layer->set_visible(visible);
  }
  if (topPageIndex >= 0) {
    Gtk::Widget* page = routes_[std::size_t(topPageIndex)]->root;
    if (pages_.get_visible_child() != page) {
      Gtk::Widget* outgoing = pages_.get_visible_child();
      pages_.set_visible_child(*page);
      releaseOutgoing(outgoing);
    }
  }
}

// The stack fades out the page it leaves from a picture taken at the first
// frame, but keeps the page itself mapped over the new one until the fade
// ends: for 150 ms a press meant for the new page went to the old one. Once
// the picture is taken the old page leaves (the stack shows it again when it
// comes back).
void Navigator::releaseOutgoing(Gtk::Widget* outgoing) {
  outgoingDraw_.disconnect();
  outgoingIdle_.disconnect();
  if (!outgoing || !pages_.get_mapped()) return;
  outgoingDraw_ = pages_.signal_draw().connect(
      [this, outgoing](const Cairo::RefPtr<Cairo::Context>&) {
        outgoingDraw_.disconnect();
        outgoingIdle_ = Glib::signal_idle().connect([this, outgoing]() {
          const auto children = pages_.get_children();
          if (pages_.get_visible_child() != outgoing &&
              std::find(children.begin(), children.end(), outgoing) != children.end()) {
            gtk_widget_set_child_visible(outgoing->gobj(), FALSE);
          }
          return false;
        });
        return false;
      },
      true);
}

PopupLayer* Navigator::topVisibleLayer() const {
  if (routes_.empty() || !routes_.back()->layer) return nullptr;
  return routes_.back()->layer;
}

void Navigator::setSnackBarBottomInset(int px) { snackView_->setBottomInset(px); }

void Navigator::showTooltip(Gtk::Widget& target, const std::string& text) {
  auto rect = widgetRectIn(target, *this);
  if (!rect || text.empty()) return;
  tooltipTarget_ = &target;
  tooltipLabel_->set_text(text);
  const Rect targetRect = *rect;
  tooltipLayer_->setPlace([targetRect](Size window, Gtk::Widget& tip, double) {
    const Size want = naturalSizeFor(tip, std::min(window.width - 16, 360.0));
    return placeTooltip(targetRect, want, window);
  });
  tooltipLayer_->show();
}

void Navigator::hideTooltip(const Gtk::Widget* target) {
  if (target && target != tooltipTarget_) return;
  tooltipTarget_ = nullptr;
  tooltipLayer_->hide();
}

bool Navigator::tooltipShown() const { return tooltipLayer_->get_visible(); }

} // namespace quarn
