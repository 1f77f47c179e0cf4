#include "lib/widgets/lazy_rows.hpp"

#include <algorithm>
#include <functional>
#include <utility>
#include <iterator>
#include <string_view>
#include <unordered_set>

#include "lib/widgets/focus_keeper.hpp"
#include "lib/widgets/keep_in_view.hpp"
#include "lib/widgets/life.hpp"
#include "lib/widgets/logic/focus_heir.hpp"
#include "lib/widgets/scroll_canvas.hpp"

namespace quarn {
namespace {

// Items are built this far beyond the view on either side (at most a
// quarter of the view), so a wheel notch finds its rows ready.
constexpr double kMargin = 160;

// What the scrolled window scrolls, in whose coordinates the view is
// [value, value + page]: the child of the viewport or canvas it scrolls.
Gtk::Widget* scrolledContent(Gtk::ScrolledWindow& scroll) {
  Gtk::Widget* child = scroll.get_child();
  if (auto* viewport = dynamic_cast<Gtk::Viewport*>(child)) return viewport->get_child();
  if (auto* canvas = dynamic_cast<ScrollCanvas*>(child)) return &canvas->content();
  return child;
}

bool holdsFocus(Gtk::Widget& widget) {
  auto* window = dynamic_cast<Gtk::Window*>(widget.get_toplevel());
  Gtk::Widget* focus = window ? window->get_focus() : nullptr;
  return focus && (focus == &widget || focus->is_ancestor(widget));
}

} // namespace

LazyRows::LazyRows(Gtk::ScrolledWindow& scroll, std::function<Gtk::Widget*(std::size_t)> make,
                   std::function<void(Gtk::Widget&, std::size_t)> update)
    : scroll_(scroll), make_(std::move(make)), update_(std::move(update)),
      fillSoon_("lazy rows", Glib::PRIORITY_HIGH_IDLE + 12, [this]() { fill(); }) {
  set_has_window(false);
  set_redraw_on_allocate(false);
  scrolled_ = scroll_.get_vadjustment()->signal_value_changed().connect([this]() { fillSoon_.schedule(); });
}

// Deleted from C++, the overrides no longer run when GTK tears the widget
// down: the children are let go here.
LazyRows::~LazyRows() {
  scrolled_.disconnect();
  std::vector<Gtk::Widget*> children = std::move(order_);
  children.insert(children.end(), spares_.begin(), spares_.end());
  spares_.clear();
  orderIndex_.clear();
  built_.clear();
  for (Gtk::Widget* child : children) child->unparent();
}

void LazyRows::setKeys(std::vector<std::string> keys) { setKeysFrom(0, std::move(keys)); }

void LazyRows::setKeysFrom(std::size_t keep, std::vector<std::string> tail) {
  keep = std::min(keep, keys_.size());
  const std::size_t oldCount = keys_.size();
  const std::size_t count = keep + tail.size();
  // Only the run between the items that stay where they were and those as
  // far from the end as they were is looked at item by item: a row that
  // moves to the top of a long list costs the rows it passed.
  const std::size_t common = std::min(tail.size(), oldCount - keep);
  std::size_t head = 0;
  while (head < common && tail[head] == keys_[keep + head]) ++head;
  if (head == tail.size() && count == oldCount) {
    updateBuilt();
    return;
  }
  std::size_t foot = 0;
  while (foot < common - head && tail[tail.size() - 1 - foot] == keys_[oldCount - 1 - foot]) ++foot;
  const std::size_t from = keep + head;
  const std::size_t oldTo = oldCount - foot;
  const std::size_t newTo = count - foot;

  // Where the built items of that run went: only their keys are looked
  // for, a screenful, not an index of the whole run (a search hands
  // thousands of keys anew at each keystroke).
  constexpr std::size_t kGone = static_cast<std::size_t>(-1);
  std::unordered_map<std::string_view, std::size_t> at;
  for (const auto& [key, item] : built_) {
    if (item.index >= from && item.index < oldTo) at.emplace(key, kGone);
  }
  std::size_t placed = 0;
  for (std::size_t i = from; i < newTo && placed < at.size(); ++i) {
    if (auto found = at.find(tail[i - keep]); found != at.end() && found->second == kGone) {
      found->second = i;
      ++placed;
    }
  }
  std::vector<Gtk::Widget*> gone;
  for (auto& [key, item] : built_) {
    if (item.index < from) continue;
    if (item.index >= oldTo) {
      item.index = item.index - oldTo + newTo;
      continue;
    }
    const std::size_t to = at.at(key);
    if (to == kGone) {
      gone.push_back(item.widget);
      if (holdsFocus(*item.widget)) focusGone(key, *item.widget, keep, tail);
    } else {
      item.index = to;
    }
  }
  // Heights measured for keys no longer listed are dropped once they
  // outnumber the list, so a list that turns over keeps a bounded map.
  if (measured_.size() > 2 * count + 64) {
    std::unordered_set<std::string_view> listed(keys_.begin(), keys_.begin() + static_cast<std::ptrdiff_t>(keep));
    listed.insert(tail.begin(), tail.end());
    for (auto it = measured_.begin(); it != measured_.end();) {
      it = listed.contains(it->first) ? std::next(it) : measured_.erase(it);
    }
  }
  std::vector<int> heights;
  heights.reserve(count);
  heights.assign(heights_.begin(), heights_.begin() + static_cast<std::ptrdiff_t>(from));
  if (measured_.empty()) {
    heights.resize(newTo, -1);
  } else {
    for (std::size_t i = from; i < newTo; ++i) {
      auto found = measured_.find(tail[i - keep]);
      heights.push_back(found == measured_.end() ? -1 : found->second);
    }
  }
  heights.insert(heights.end(), heights_.begin() + static_cast<std::ptrdiff_t>(oldTo), heights_.end());
  heights_ = std::move(heights);
  keys_.resize(keep);
  keys_.reserve(count);
  std::move(tail.begin(), tail.end(), std::back_inserter(keys_));
  for (Gtk::Widget* widget : gone) release(widget);
  reorder();
  updateBuilt();
  // A heir already built takes the focus now, not at the next fill: in
  // between, nothing would hold it and a test (or a key) would meet none.
  if (heir_ && built(heir_->key)) handFocusToHeir(false);
  queue_resize();
  fillSoon_.schedule();
}

void LazyRows::updateBuilt() {
  const int width = columnWidth(get_allocated_width());
  bool resized = false;
  for (std::size_t k = 0; k < order_.size(); ++k) resized = updateOne(*order_[k], orderIndex_[k], width) || resized;
  if (resized) queue_resize();
}

void LazyRows::updateBuilt(const std::vector<std::string>& keys) {
  const int width = columnWidth(get_allocated_width());
  bool resized = false;
  for (const std::string& key : keys) {
    if (auto it = built_.find(key); it != built_.end()) {
      resized = updateOne(*it->second.widget, it->second.index, width) || resized;
    }
  }
  if (resized) queue_resize();
}

bool LazyRows::updateOne(Gtk::Widget& widget, std::size_t index, int width) {
  update_(widget, index);
  if (width <= 1) return false;
  int minimum = 0, natural = 0;
  widget.get_preferred_height_for_width(width, minimum, natural);
  natural = std::max(1, natural);
  if (heights_[index] == natural) return false;
  heights_[index] = natural;
  measured_[keys_[index]] = natural;
  return true;
}

void LazyRows::setColumns(int columns, int columnSpacing, int rowSpacing) {
  columns = std::max(1, columns);
  if (columns == columns_ && columnSpacing == columnSpacing_ && rowSpacing == rowSpacing_) return;
  columns_ = columns;
  columnSpacing_ = columnSpacing;
  rowSpacing_ = rowSpacing;
  // Another width per item: what was measured no longer holds.
  measured_.clear();
  std::fill(heights_.begin(), heights_.end(), -1);
  queue_resize();
  fillSoon_.schedule();
}

void LazyRows::setEstimate(int height) {
  estimateSet_ = true;
  if (height == estimate_) return;
  estimate_ = std::max(1, height);
  queue_resize();
  fillSoon_.schedule();
}

void LazyRows::reveal(const std::string& key, std::function<void()> shown) {
  // Once the list is laid out with its new items: there by the heights
  // known, then to the widget itself, which may measure otherwise than its
  // estimate.
  afterFrame(*this, [this, key, shown]() {
    const auto at = std::find(keys_.begin(), keys_.end(), key);
    Gtk::Widget* content = scrolledContent(scroll_);
    int x = 0, top = 0;
    if (at == keys_.end() || !get_mapped() || !content || !translate_coordinates(*content, 0, 0, x, top)) {
      if (shown) shown();
      return;
    }
    const std::size_t line = static_cast<std::size_t>(at - keys_.begin()) / static_cast<std::size_t>(columns_);
    double y = top;
    for (std::size_t l = 0; l < line; ++l) y += lineHeight(l) + rowSpacing_;
    scroll_.get_vadjustment()->clamp_page(y, y + lineHeight(line));
    afterFrame(*this, [this, key, shown]() {
      if (Gtk::Widget* w = built(key)) scrollIntoView(*w);
      if (shown) shown();
    });
  });
}

Gtk::Widget* LazyRows::built(const std::string& key) const {
  auto it = built_.find(key);
  return it == built_.end() ? nullptr : it->second.widget;
}

std::size_t LazyRows::lines() const { return (keys_.size() + columns_ - 1) / columns_; }

int LazyRows::lineHeight(std::size_t line) const {
  int h = 0;
  const std::size_t end = std::min(keys_.size(), (line + 1) * columns_);
  for (std::size_t i = line * columns_; i < end; ++i) h = std::max(h, heights_[i] < 0 ? estimate_ : heights_[i]);
  return h;
}

int LazyRows::totalHeight() const {
  const std::size_t n = lines();
  long total = 0;
  for (std::size_t l = 0; l < n; ++l) total += lineHeight(l);
  if (n > 1) total += static_cast<long>(rowSpacing_) * static_cast<long>(n - 1);
  return static_cast<int>(std::min<long>(total, 1L << 30));
}

int LazyRows::columnWidth(int width) const {
  return std::max(1, (width - columnSpacing_ * (columns_ - 1)) / columns_);
}

void LazyRows::fill() {
  if (filling_) return;
  Gtk::Widget* content = scrolledContent(scroll_);
  const int width = get_allocated_width();
  int x = 0, top = 0;
  if (!get_mapped() || !content || width <= 1 || !translate_coordinates(*content, 0, 0, x, top)) {
    // Built once it has a place; what was released meanwhile goes, and a
    // focus it was to hand on is the window's.
    freeSpares();
    if (heir_) dropHeir();
    return;
  }
  filling_ = true;
  Glib::RefPtr<Gtk::Adjustment> adj = scroll_.get_vadjustment();
  const double page = std::max(1.0, adj->get_page_size());
  const double margin = std::min(kMargin, page / 4);
  const double from = adj->get_value() - top - margin;
  const double to = adj->get_value() - top + page + margin;
  const int itemWidth = columnWidth(width);
  const bool remeasure = width != width_;
  width_ = width;

  // The lines in view by the heights known now.
  auto inView = [&](const std::function<void(std::size_t)>& visit) {
    double y = 0;
    const std::size_t n = lines();
    for (std::size_t line = 0; line < n && y <= to; ++line) {
      if (y + lineHeight(line) >= from) {
        const std::size_t end = std::min(keys_.size(), (line + 1) * columns_);
        for (std::size_t i = line * columns_; i < end; ++i) visit(i);
      }
      y += lineHeight(line) + rowSpacing_;
    }
  };
  // Items that left the view are let go first, so that the widgets of
  // those that came in can be theirs; the one holding the focus stays
  // until the focus moves on.
  if (reusable_) {
    std::unordered_set<std::size_t> wanted;
    inView([&](std::size_t i) { wanted.insert(i); });
    std::vector<Gtk::Widget*> left;
    for (const auto& [key, item] : built_) {
      if (!wanted.contains(item.index) && !holdsFocus(*item.widget)) left.push_back(item.widget);
    }
    for (Gtk::Widget* widget : left) release(widget);
  }

  bool changed = false;
  std::unordered_set<Gtk::Widget*> kept;
  auto build = [&](std::size_t i) {
    const std::string& key = keys_[i];
    Gtk::Widget* widget = nullptr;
    if (auto it = built_.find(key); it != built_.end()) {
      widget = it->second.widget;
      if (!remeasure && heights_[i] > 0) {
        kept.insert(widget);
        return;
      }
    } else if (!spares_.empty()) {
      widget = spares_.back();
      spares_.pop_back();
      built_[key] = Built{widget, i};
      update_(*widget, i);
      widget->set_child_visible(true);
      changed = true;
    } else {
      widget = make_(i);
      built_[key] = Built{widget, i};
      add(*widget);
      update_(*widget, i);
      widget->show();
      changed = true;
    }
    kept.insert(widget);
    int minimum = 0, natural = 0;
    widget->get_preferred_height_for_width(itemWidth, minimum, natural);
    natural = std::max(1, natural);
    if (!estimateSet_) {
      // Rows of one list are much alike: the first measured stands for
      // the others until they are built.
      estimateSet_ = true;
      estimate_ = natural;
      changed = true;
    }
    if (heights_[i] != natural) {
      heights_[i] = natural;
      measured_[key] = natural;
      changed = true;
    }
  };
  inView(build);
  std::vector<Gtk::Widget*> gone;
  for (const auto& [key, item] : built_) {
    if (!kept.contains(item.widget) && !holdsFocus(*item.widget)) gone.push_back(item.widget);
  }
  for (Gtk::Widget* widget : gone) release(widget);
  if (!gone.empty() || !spares_.empty()) changed = true;
  freeSpares();
  reorder();
  filling_ = false;
  if (changed) queue_resize();
  if (heir_) handFocusToHeir(false);
}

void LazyRows::dropHeir() {
  heir_.reset();
  auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
  if (window && !window->get_focus()) window->child_focus(Gtk::DIR_TAB_FORWARD);
}

void LazyRows::focusGone(const std::string& key, Gtk::Widget& widget, std::size_t keep,
                         const std::vector<std::string>& tail) {
  std::optional<FocusSpot> spot = focusSpotIn(widget);
  if (!spot) spot = FocusSpot{};
  spot->item = key;
  std::vector<std::string> now(keys_.begin(), keys_.begin() + static_cast<std::ptrdiff_t>(keep));
  now.insert(now.end(), tail.begin(), tail.end());
  const std::vector<std::string> before = keys_;
  if (std::optional<std::string> heir = focusHeir(before, now, key)) {
    heir_.emplace();
    heir_->spot = std::move(*spot);
    heir_->key = std::move(*heir);
  }
}

// Once the heir is built, unless something else took the focus meanwhile.
// A heir out of view is scrolled to first (it is built when shown); the end
// of that scroll settles it either way.
void LazyRows::handFocusToHeir(bool scrolled) {
  auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
  const bool listed = std::find(keys_.begin(), keys_.end(), heir_->key) != keys_.end();
  if (!window || window->get_focus() || !listed) {
    heir_.reset();
    return;
  }
  Gtk::Widget* widget = built(heir_->key);
  if (!widget || !widget->get_mapped()) {
    if (scrolled) {
      // Scrolled to and still not built (the list moved on): a row in view.
      heir_.reset();
      focusFirstControl(*this);
    } else if (!heir_->scrolling) {
      heir_->scrolling = true;
      reveal(heir_->key, [this] {
        if (heir_) handFocusToHeir(true);
      });
    }
    return;
  }
  FocusSpot there;
  there.key = heirControlKey(heir_->spot.key, heir_->spot.item, heir_->key);
  heir_.reset();
  // The same control of the heir, else the heir's first.
  if (!returnFocus(*widget, there)) focusFirstControl(*widget);
}

void LazyRows::release(Gtk::Widget* widget) {
  // The focused row is never handed to another item: what holds the focus
  // would then be another contact without the person moving it.
  if (!reusable_ || holdsFocus(*widget)) {
    delete widget;
    return;
  }
  for (auto it = built_.begin(); it != built_.end(); ++it) {
    if (it->second.widget == widget) {
      built_.erase(it);
      break;
    }
  }
  if (auto at = std::find(order_.begin(), order_.end(), widget); at != order_.end()) {
    orderIndex_.erase(orderIndex_.begin() + (at - order_.begin()));
    order_.erase(at);
  }
  widget->set_child_visible(false);
  spares_.push_back(widget);
}

void LazyRows::freeSpares() {
  for (Gtk::Widget* widget : std::exchange(spares_, {})) delete widget;
}

void LazyRows::reorder() {
  std::vector<std::pair<std::size_t, Gtk::Widget*>> items;
  items.reserve(built_.size());
  for (const auto& [key, item] : built_) items.emplace_back(item.index, item.widget);
  std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  order_.clear();
  orderIndex_.clear();
  for (const auto& [index, widget] : items) {
    orderIndex_.push_back(index);
    order_.push_back(widget);
  }
}

void LazyRows::forall_vfunc(gboolean includeInternals, GtkCallback callback, gpointer data) {
  // The callback may remove the child it is given. Spares show nothing:
  // only the toolkit's own passes (mapping, styles, teardown) meet them.
  std::vector<Gtk::Widget*> children(order_);
  if (includeInternals) children.insert(children.end(), spares_.begin(), spares_.end());
  for (Gtk::Widget* child : children) callback(child->gobj(), data);
}

void LazyRows::on_add(Gtk::Widget* widget) {
  if (!widget) return;
  // Placed among the others by the next reorder.
  widget->set_parent(*this);
}

void LazyRows::on_remove(Gtk::Widget* widget) {
  if (!widget) return;
  const bool wasVisible = widget->get_visible();
  widget->unparent();
  std::erase(spares_, widget);
  if (auto at = std::find(order_.begin(), order_.end(), widget); at != order_.end()) {
    orderIndex_.erase(orderIndex_.begin() + (at - order_.begin()));
    order_.erase(at);
  }
  for (auto it = built_.begin(); it != built_.end(); ++it) {
    if (it->second.widget == widget) {
      built_.erase(it);
      break;
    }
  }
  if (wasVisible) queue_resize();
}

GType LazyRows::child_type_vfunc() const { return Gtk::Widget::get_type(); }

Gtk::SizeRequestMode LazyRows::get_request_mode_vfunc() const { return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH; }

void LazyRows::get_preferred_width_vfunc(int& minimum, int& natural) const {
  int childMin = 0, childNat = 0;
  for (Gtk::Widget* child : order_) {
    int m = 0, n = 0;
    child->get_preferred_width(m, n);
    childMin = std::max(childMin, m);
    childNat = std::max(childNat, n);
  }
  const int gaps = columnSpacing_ * (columns_ - 1);
  minimum = childMin * columns_ + gaps;
  natural = std::max(minimum, childNat * columns_ + gaps);
}

void LazyRows::get_preferred_height_vfunc(int& minimum, int& natural) const { minimum = natural = totalHeight(); }

void LazyRows::get_preferred_height_for_width_vfunc(int, int& minimum, int& natural) const {
  minimum = natural = totalHeight();
}

void LazyRows::get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const {
  get_preferred_width_vfunc(minimum, natural);
}

void LazyRows::on_size_allocate(Gtk::Allocation& allocation) {
  set_allocation(allocation);
  const int itemWidth = columnWidth(allocation.get_width());
  // The built items' lines, walked once from the top.
  std::size_t line = 0;
  int y = 0;
  for (std::size_t k = 0; k < order_.size(); ++k) {
    Gtk::Widget* child = order_[k];
    const std::size_t index = orderIndex_[k];
    const std::size_t target = index / columns_;
    for (; line < target; ++line) y += lineHeight(line) + rowSpacing_;
    const int column = static_cast<int>(index % columns_);
    Gtk::Allocation a(allocation.get_x() + column * (itemWidth + columnSpacing_), allocation.get_y() + y, itemWidth,
                      std::max(1, lineHeight(line)));
    child->size_allocate(a);
  }
  // The view or the width may have moved: look again once laid out.
  fillSoon_.schedule();
}

} // namespace quarn
