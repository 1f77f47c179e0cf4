/*
 * Lays out child widgets by hand for GTK. KitContainer owns the child list and the add, remove and
 * iterate hooks; WrapBox breaks visible children into runs, and FlexRow shares out one row by
 * weight or by natural width. GTK first asks for preferred sizes and then allocates, so both steps
 * must follow the same rules: WrapBox sends both through layoutFor(), while FlexRow consults its
 * flex mode in both. QuarnExpander stands apart and ties its child's visibility to the expanded
 * state.
 */
#include "lib/widgets/kit_base.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace quarn {

// ---------------------------------------------------------------- KitContainer

KitContainer::KitContainer() {
  // Without a window of its own the container shares its parent's, so children are allocated in
  // that window's coordinates; hence the allocation's x and y are added in the layouts below.
  set_has_window(false);
  set_redraw_on_allocate(false);
}

KitContainer::~KitContainer() {
  // Deleted from C++ (not destroyed by a parent): let the children go while
  // this class's overrides still run.
  const auto kids = children_;
  for (Gtk::Widget* c : kids) c->unparent();
  children_.clear();
}

void KitContainer::append(Gtk::Widget* child) {
  if (!child) return;
  add(*Gtk::manage(child));
}

// GTK reaches the children through this hook, for instance to draw or to show_all(), so a child
// absent from children_ would be passed over.
void KitContainer::forall_vfunc(gboolean, GtkCallback callback, gpointer data) {
  const auto kids = children_; // the callback may remove a child
  for (Gtk::Widget* c : kids) callback(c->gobj(), data);
}

// Expects a widget without a parent, as set_parent() refuses one that has one. A null is ignored.
void KitContainer::on_add(Gtk::Widget* widget) {
  if (!widget) return;
  children_.push_back(widget);
  widget->set_parent(*this);
  queue_resize();
}

// Visibility and index are read before the erase and unparent(), since unparent() may drop the
// last reference to the widget. The index tells onChildRemoved() which per-child data to discard.
// A hidden child took no room, so its removal needs no resize.
void KitContainer::on_remove(Gtk::Widget* widget) {
  auto it = std::find(children_.begin(), children_.end(), widget);
  if (it == children_.end()) return;
  const bool visible = widget->get_visible();
  const auto index = it - children_.begin();
  children_.erase(it);
  widget->unparent();
  onChildRemoved(static_cast<std::size_t>(index));
  if (visible) queue_resize();
}

GType KitContainer::child_type_vfunc() const { return Gtk::Widget::get_type(); }

std::vector<Gtk::Widget*> KitContainer::visibleChildren() const {
  std::vector<Gtk::Widget*> out;
  for (Gtk::Widget* c : children_) {
    if (c->get_visible()) out.push_back(c);
  }
  return out;
}

// ---------------------------------------------------------------- WrapBox

WrapBox::WrapBox(double spacing, double runSpacing, WrapAlign align, CrossAlign cross)
    : spacing_(spacing), runSpacing_(runSpacing), align_(align), cross_(cross) {}

namespace {
struct Measured {
  Gtk::Widget* child;
  int w, h;
};

// Takes the natural width, capped at maxWidth but not below the minimum: with minimum 80 and
// natural 200, a limit of 150 gives 150 and a limit of 50 gives 80. The height is the natural one
// for that width.
Measured measure(Gtk::Widget* c, int maxWidth) {
  int minW = 0, natW = 0;
  c->get_preferred_width(minW, natW);
  int w = std::max(minW, std::min(natW, std::max(maxWidth, 0)));
  int minH = 0, natH = 0;
  c->get_preferred_height_for_width(w, minH, natH);
  return Measured{c, w, natH};
}
} // namespace

// Returns indices into visibleChildren(), not children_. With width 300, spacing 12 and children
// of 150, 100 and 60, the first two reach 262; the third would reach 334 and starts a new run.
std::vector<std::vector<int>> WrapBox::runsFor(int width) const {
  std::vector<std::vector<int>> runs;
  const auto kids = visibleChildren();
  double x = 0;
  for (std::size_t i = 0; i < kids.size(); ++i) {
    const Measured m = measure(kids[i], width);
    // The half pixel absorbs rounding in fractional spacing. Requiring x > 0 keeps a child wider
    // than the box from being pushed off a run that is still at zero width.
    if (runs.empty() || (x > 0 && x + spacing_ + m.w > width + 0.5)) {
      runs.emplace_back();
      x = 0;
    } else if (!runs.back().empty()) {
      x += spacing_;
    }
    runs.back().push_back(static_cast<int>(i));
    x += m.w;
  }
  return runs;
}

// Positions are relative to the box's own corner, and height receives the total of the runs and
// the spacing between them.
std::vector<WrapBox::Placed> WrapBox::layoutFor(int width, int& height) const {
  std::vector<Placed> out;
  const auto kids = visibleChildren();
  double y = 0;
  bool firstRun = true;
  for (const auto& run : runsFor(width)) {
    std::vector<Measured> ms;
    double runWidth = 0;
    int runHeight = 0;
    for (int i : run) {
      ms.push_back(measure(kids[static_cast<std::size_t>(i)], width));
      runWidth += ms.back().w;
      runHeight = std::max(runHeight, ms.back().h);
    }
    // A run holds at least one child, so the unsigned size() - 1 cannot wrap.
    runWidth += spacing_ * static_cast<double>(ms.size() - 1);
    // Held at 0 when a child's minimum is wider than the box, so that end and centre alignment do
    // not shift it to a negative x.
    const double free = std::max(0.0, width - runWidth);
    double x = 0;
    double gap = spacing_;
    switch (align_) {
    case WrapAlign::start: break;
    case WrapAlign::end: x = free; break;
    case WrapAlign::center: x = free / 2; break;
    case WrapAlign::spaceBetween:
      // Width 300 with children of 120 and 80 and spacing 12 leaves 88 free, so the gap becomes
      // 100 and the second child spans 220 to 300. A lone child stays at the start.
      if (ms.size() > 1) gap = spacing_ + free / static_cast<double>(ms.size() - 1);
      break;
    }
    if (!firstRun) y += runSpacing_;
    firstRun = false;
    for (const Measured& m : ms) {
      double cy = 0;
      if (cross_ == CrossAlign::center) cy = (runHeight - m.h) / 2.0;
      if (cross_ == CrossAlign::end) cy = runHeight - m.h;
      out.push_back(Placed{m.child, static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y + cy)), m.w, m.h});
      x += m.w + gap;
    }
    y += runHeight;
  }
  height = static_cast<int>(std::ceil(y));
  return out;
}

Gtk::SizeRequestMode WrapBox::get_request_mode_vfunc() const { return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH; }

// The minimum is the widest single minimum, as children can each take their own run; the natural
// width puts them all on one. Minimums 40 and 60, naturals 100 and 80 and spacing 6 give 60 and
// 186.
void WrapBox::get_preferred_width_vfunc(int& minimum, int& natural) const {
  minimum = 0;
  double sum = 0;
  const auto kids = visibleChildren();
  for (std::size_t i = 0; i < kids.size(); ++i) {
    int minW = 0, natW = 0;
    kids[i]->get_preferred_width(minW, natW);
    minimum = std::max(minimum, minW);
    sum += natW + (i > 0 ? spacing_ : 0);
  }
  natural = std::max(minimum, static_cast<int>(std::ceil(sum)));
}

// With no width given, the height is that of the layout at natural width.
void WrapBox::get_preferred_height_vfunc(int& minimum, int& natural) const {
  int minW = 0, natW = 0;
  get_preferred_width_vfunc(minW, natW);
  get_preferred_height_for_width_vfunc(natW, minimum, natural);
}

void WrapBox::get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const {
  get_preferred_width_vfunc(minimum, natural);
}

void WrapBox::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
  int h = 0;
  layoutFor(width, h);
  minimum = natural = h;
}

void WrapBox::on_size_allocate(Gtk::Allocation& allocation) {
  set_allocation(allocation);
  int h = 0;
  for (const Placed& p : layoutFor(allocation.get_width(), h)) {
    Gtk::Allocation a(allocation.get_x() + p.x, allocation.get_y() + p.y, std::max(1, p.w), std::max(1, p.h));
    p.child->size_allocate(a);
  }
}

// ---------------------------------------------------------------- FlexRow

FlexRow::FlexRow(double spacing) : spacing_(spacing) {}

// flex_ runs parallel to children_, so a null must return before a weight is pushed. Weights below
// 1 count as 1, which also keeps the divisions by weight and total valid.
void FlexRow::append(Gtk::Widget* child, int flex) {
  if (!child) return;
  flex_.push_back(std::max(1, flex));
  KitContainer::append(child);
}

void FlexRow::setEqualFlex() {
  std::fill(flex_.begin(), flex_.end(), 1);
  queue_resize();
}

// Without this the weights after a removed child would slide onto the wrong neighbours.
void FlexRow::onChildRemoved(std::size_t index) {
  if (index < flex_.size()) flex_.erase(flex_.begin() + static_cast<std::ptrdiff_t>(index));
}

// The function is asked anew at each width request and allocation, but a change in what it returns
// does not queue a resize by itself. An empty function means natural widths.
void FlexRow::setFlexMode(std::function<bool()> flexMode) {
  flexMode_ = std::move(flexMode);
  queue_resize();
}

Gtk::SizeRequestMode FlexRow::get_request_mode_vfunc() const { return Gtk::SIZE_REQUEST_CONSTANT_SIZE; }

// In flex mode the natural width is the least at which no child's share falls below its natural
// width. Naturals 50 and 60 with weights 1 and 2 need 150 and 90, so the answer is 150 plus gaps;
// otherwise it is 110 plus gaps.
void FlexRow::get_preferred_width_vfunc(int& minimum, int& natural) const {
  const bool flex = flexMode_ && flexMode_();
  double minSum = 0, natSum = 0, natFlex = 0;
  int total = 0;
  for (std::size_t i = 0; i < children_.size(); ++i) {
    if (children_[i]->get_visible()) total += flexOf(i);
  }
  int n = 0;
  for (std::size_t i = 0; i < children_.size(); ++i) {
    Gtk::Widget* c = children_[i];
    if (!c->get_visible()) continue;
    int minW = 0, natW = 0;
    c->get_preferred_width(minW, natW);
    minSum += minW;
    natSum += natW;
    // The width at which this child's share reaches its natural width.
    if (total > 0) natFlex = std::max(natFlex, static_cast<double>(natW) * total / flexOf(i));
    ++n;
  }
  const double gaps = n > 1 ? spacing_ * (n - 1) : 0;
  minimum = static_cast<int>(std::ceil(minSum + gaps));
  natural = std::max(minimum, static_cast<int>(std::ceil((flex ? natFlex : natSum) + gaps)));
}

void FlexRow::get_preferred_height_vfunc(int& minimum, int& natural) const {
  minimum = natural = 0;
  for (Gtk::Widget* c : children_) {
    if (!c->get_visible()) continue;
    int minH = 0, natH = 0;
    c->get_preferred_height(minH, natH);
    minimum = std::max(minimum, minH);
    natural = std::max(natural, natH);
  }
}

void FlexRow::get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const {
  get_preferred_width_vfunc(minimum, natural);
}

void FlexRow::get_preferred_height_for_width_vfunc(int, int& minimum, int& natural) const {
  get_preferred_height_vfunc(minimum, natural);
}

void FlexRow::on_size_allocate(Gtk::Allocation& allocation) {
  set_allocation(allocation);
  const bool flex = flexMode_ && flexMode_();
  std::vector<std::size_t> idx;
  int total = 0;
  for (std::size_t i = 0; i < children_.size(); ++i) {
    if (!children_[i]->get_visible()) continue;
    idx.push_back(i);
    total += flexOf(i);
  }
  // Past this point there is a visible child, so idx.size() - 1 cannot wrap and total is not zero.
  if (idx.empty()) return;
  const double avail = std::max(0.0, allocation.get_width() - spacing_ * static_cast<double>(idx.size() - 1));
  std::vector<double> widths;
  std::vector<int> mins;
  double natSum = 0, minSum = 0;
  for (std::size_t i : idx) {
    int minW = 0, natW = 0;
    children_[i]->get_preferred_width(minW, natW);
    mins.push_back(minW);
    widths.push_back(natW);
    natSum += natW;
    minSum += minW;
  }
  for (std::size_t k = 0; k < idx.size(); ++k) {
    if (flex) {
      // Weights 1 and 2 in 300 give 100 and 200; a minimum of 120 lifts the first to 120 without
      // narrowing the second.
      widths[k] = std::max<double>(mins[k], avail * flexOf(idx[k]) / total);
    } else if (natSum > avail && natSum > minSum) {
      // Not enough room: every child gives up the same share of its slack.
      const double f = std::max(0.0, (avail - minSum) / (natSum - minSum));
      // Minimums 40 and 80 with naturals 100 and 200 in 210 give f = 0.5, hence 70 and 140. Below
      // the sum of the minimums f is 0 and they stay at their minimums. The natSum > minSum test
      // above avoids a division by zero.
      widths[k] = mins[k] + (widths[k] - mins[k]) * f;
    }
  }
  double x = allocation.get_x();
  for (std::size_t k = 0; k < idx.size(); ++k) {
    // Edges are rounded rather than widths, so errors do not add up: three widths of 33.33 without
    // spacing get edges 0, 33, 67 and 100.
    const int left = static_cast<int>(std::lround(x));
    const int right = static_cast<int>(std::lround(x + widths[k]));
    Gtk::Allocation a(left, allocation.get_y(), std::max(1, right - left), allocation.get_height());
    children_[idx[k]]->size_allocate(a);
    x += widths[k] + spacing_;
  }
}

// ---------------------------------------------------------------- QuarnExpander

QuarnExpander::QuarnExpander(const Glib::ustring& label) : Gtk::Expander(label) {
  // Watching the property catches a change from code as well as a click.
  property_expanded().signal_changed().connect(sigc::mem_fun(*this, &QuarnExpander::followExpanded));
}

// The base class must take the child first, or get_child() in followExpanded() would not find it.
void QuarnExpander::on_add(Gtk::Widget* child) {
  Gtk::Expander::on_add(child);
  // Added open, it is shown with the rest of the window.
  childShown_ = get_expanded();
  followExpanded();
}

void QuarnExpander::followExpanded() {
  Gtk::Widget* child = get_child();
  if (!child) return;
  // Kept out of a show_all from above while closed.
  child->set_no_show_all(!get_expanded());
  // The no-show-all flag is settled before this branch because show_all() does nothing on a widget
  // that still carries it.
  if (!get_expanded()) {
    child->hide();
  } else if (!std::exchange(childShown_, true)) {
    // What it holds was never shown: shown whole, bar the parts that stay hidden.
    child->show_all();
  } else {
    // From the second opening on, just the child itself is shown, so parts of it hidden in the
    // meantime stay hidden.
    child->show();
  }
}

} // namespace quarn
