#include "lib/screens/conversations/thread_list_view.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <unordered_set>

#include "lib/screens/conversations/logic/thread_plan.hpp"
#include "lib/theme/theme_host.hpp"
#include "lib/widgets/kit_base.hpp"
#include "lib/widgets/scroll_canvas.hpp"

namespace quarn {
namespace {

constexpr double kPadTop = 8;
constexpr double kPadBottom = 12;
// While the view scrolls on, rows are built this far beyond it on either
// side, so a wheel step finds its rows ready.
constexpr double kMargin = 160;
// Emptied rows kept for reuse: a page's worth, so a jump reuses them all.
constexpr std::size_t kPool = 24;

// Each list's distance from its bottom, per key, for as long as the
// program runs: reopening a conversation comes back to the same place.
std::unordered_map<std::string, double>& savedOffsets() {
  static std::unordered_map<std::string, double> offsets;
  return offsets;
}

} // namespace

ThreadListView::ThreadListView(std::string savedKey)
    : savedKey_(std::move(savedKey)),
      fillSoon_("thread list", Glib::PRIORITY_HIGH_IDLE + 12, [this]() { fill(); }) {
  set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  auto* column = Gtk::make_managed<PlainBox>(Gtk::ORIENTATION_VERTICAL, 0);
  column->set_valign(Gtk::ALIGN_END); // the newest message sits at the bottom
  topSlot_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  column->pack_start(*topSlot_, Gtk::PACK_SHRINK);
  topSpacer_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  column->pack_start(*topSpacer_, Gtk::PACK_SHRINK);
  rows_ = Gtk::make_managed<PlainBox>(Gtk::ORIENTATION_VERTICAL, 0);
  column->pack_start(*rows_, Gtk::PACK_SHRINK);
  bottomSpacer_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  column->pack_start(*bottomSpacer_, Gtk::PACK_SHRINK);
  stack_ = Gtk::make_managed<Gtk::Overlay>();
  stack_->add(*column);
  stack_->set_margin_start(16);
  stack_->set_margin_end(16);
  stack_->set_margin_top(static_cast<int>(kPadTop));
  stack_->set_margin_bottom(static_cast<int>(kPadBottom));
  // The list's background is painted under the rows rather than by a frame
  // around them: a repaint of one line walks down every level above it.
  ScrollCanvas::addTo(*this, *stack_, &QuarnTokens::bg).show_all();

  if (!savedKey_.empty()) {
    auto found = savedOffsets().find(savedKey_);
    if (found != savedOffsets().end()) fromBottom_ = found->second;
  }
  Glib::RefPtr<Gtk::Adjustment> adj = get_vadjustment();
  adj->signal_changed().connect([this]() {
    if (!allocating_) place();
  });
  adj->signal_value_changed().connect([this]() { onScrolled(); });
}

ThreadListView::~ThreadListView() = default;

void ThreadListView::setOverlay(Gtk::Widget& widget) { stack_->add_overlay(widget); }

std::optional<std::pair<std::string, double>> ThreadListView::anchor() const {
  if (entries_.empty() || fromBottom_ <= 1) return std::nullopt;
  const double edge = fromBottom_ - kPadBottom;
  double acc = 0;
  for (std::size_t i = entries_.size(); i-- > 0;) {
    const int h = heightOf(i);
    if (acc + h > edge) return std::make_pair(entries_[i]->id, edge - acc);
    acc += h;
  }
  return std::nullopt;
}

double ThreadListView::viewHeight() const {
  const double page = get_vadjustment()->get_page_size();
  if (page > 1) return page;
  return width_ == 0 && expectedHeight_ > 0 ? expectedHeight_ : std::max(get_allocated_height(), 400);
}

std::optional<std::pair<std::string, double>> ThreadListView::placeFor(const NewestArrivals& arrivals) {
  if (!followsNewest(arrivals, fromBottom_, viewHeight())) return anchor();
  fromBottom_ = 0;
  if (!savedKey_.empty()) savedOffsets()[savedKey_] = 0;
  return std::nullopt;
}

void ThreadListView::setEntries(std::vector<MessagePtr> next) {
  const std::optional<std::pair<std::string, double>> held = placeFor(newestArrivals(entries_, next));
  // Heights follow their ids: the same list, a page in front, or messages
  // behind move them by position; anything else looks them up.
  std::vector<int> heights(next.size(), -estimate_);
  const std::size_t n = entries_.size(), m = next.size();
  auto same = [&](std::size_t a, std::size_t b) {
    return entries_[a] == next[b] || entries_[a]->id == next[b]->id;
  };
  bool mapped = false;
  if (m >= n) {
    bool front = true; // the old list starts the new one
    for (std::size_t i = 0; i < n && front; ++i) front = same(i, i);
    if (front) {
      std::copy(heights_.begin(), heights_.end(), heights.begin());
      mapped = true;
    } else {
      bool back = true; // the old list ends the new one
      const std::size_t shift = m - n;
      for (std::size_t i = 0; i < n && back; ++i) back = same(i, i + shift);
      if (back) {
        std::copy(heights_.begin(), heights_.end(), heights.begin() + static_cast<std::ptrdiff_t>(shift));
        mapped = true;
      }
    }
  }
  if (!mapped) {
    std::unordered_map<std::string, int> known;
    for (std::size_t i = 0; i < n; ++i) {
      known.emplace(entries_[i]->id, heights_[i]);
    }
    for (std::size_t i = 0; i < m; ++i) {
      auto found = known.find(next[i]->id);
      if (found != known.end()) heights[i] = found->second;
    }
  }
  entries_ = std::move(next);
  heights_ = std::move(heights);
  if (held) holdAt(*held);
  fill();
}

void ThreadListView::holdAt(const std::pair<std::string, double>& held) {
  // The message that was at the view's bottom edge stays there.
  double acc = 0;
  for (std::size_t i = entries_.size(); i-- > 0;) {
    if (entries_[i]->id == held.first) {
      fromBottom_ = acc + held.second + kPadBottom;
      break;
    }
    acc += heightOf(i);
  }
}

void ThreadListView::appendEntries(const std::vector<std::pair<std::size_t, MessagePtr>>& replacements,
                                   std::vector<MessagePtr> added) {
  const std::optional<std::pair<std::string, double>> held = placeFor(arrivalsOf(added));
  for (const auto& [index, message] : replacements) {
    if (index < entries_.size() && entries_[index]->id == message->id) entries_[index] = message;
  }
  heights_.insert(heights_.end(), added.size(), -estimate_);
  entries_.insert(entries_.end(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
  if (held) holdAt(*held);
  fill();
}

void ThreadListView::replaceEntries(const std::vector<std::pair<std::size_t, MessagePtr>>& replacements,
                                    bool allInView) {
  for (const auto& [index, message] : replacements) {
    if (index < entries_.size() && entries_[index]->id == message->id) entries_[index] = message;
  }
  // Nothing moved: the rows that show a replaced entry (or all in view)
  // take their entries again, and the list is measured and placed again
  // only when one of them changed height.
  if (filling_ || built_.empty() || last_ > entries_.size()) {
    fill();
    return;
  }
  const int width = rowWidth();
  // False when a row is missing or changed height.
  auto update = [&](std::size_t i) {
    auto found = built_.find(entries_[i]->id);
    if (found == built_.end()) return false;
    updateRow(*found->second, i);
    int minimum = 0, natural = 0;
    found->second->get_preferred_height_for_width(width, minimum, natural);
    return std::max(1, natural) == heights_[i];
  };
  if (allInView) {
    std::size_t updated = 0;
    for (std::size_t i = first_; i < last_ && update(i); ++i) ++updated;
    if (updated != built_.size() || updated != last_ - first_) {
      fill();
      return;
    }
  } else {
    // Replacements come oldest first; `done` keeps a row in two ranges
    // from being updated twice.
    std::size_t done = first_;
    for (const auto& replacement : replacements) {
      const std::size_t from = std::max(replacement.first, done);
      const std::size_t to = std::min(lastAffectedBy(replacement.first) + 1, last_);
      for (std::size_t i = from; i < to; ++i) {
        if (!update(i)) {
          fill();
          return;
        }
      }
      done = std::max(done, to);
    }
  }
  place();
  // Asked again on every change while the oldest row shows (say, the link
  // is back after a page could not be asked for).
  if (first_ == 0) oldestBuilt();
}

void ThreadListView::refreshEstimate() {
  long sum = 0, count = 0;
  for (int h : heights_) {
    if (h > 0) {
      sum += h;
      ++count;
    }
  }
  if (count > 0) estimate_ = static_cast<int>(sum / count);
}

int ThreadListView::widthLimitFor(int width) { return std::max(120, static_cast<int>((width - 32) * 0.8)); }

void ThreadListView::expectSize(int width, int height) {
  if (width_ > 0 || width <= 32 || height <= 1) return;
  expectedWidth_ = width;
  expectedHeight_ = height;
  limit_ = widthLimitFor(width);
}

int ThreadListView::rowWidth() const {
  const int w = rows_->get_allocated_width();
  if (w > 1) return w;
  return std::max(100, (width_ == 0 && expectedWidth_ > 0 ? expectedWidth_ : get_allocated_width()) - 32);
}

void ThreadListView::fill() {
  if (filling_) return;
  // Rows measured before the list is in a window are styled without the
  // window's style, and styled again from scratch once it is: the rows are
  // built when it gets there.
  if (!get_toplevel()->get_is_toplevel()) {
    fillWhenAnchored_ = true;
    return;
  }
  filling_ = true;
  Glib::RefPtr<Gtk::Adjustment> adj = get_vadjustment();
  const double page = viewHeight();
  const std::size_t n = entries_.size();
  const int width = rowWidth();
  double total = 0;
  for (std::size_t i = 0; i < n; ++i) total += heightOf(i);
  fromBottom_ = std::clamp(fromBottom_, 0.0, std::max(0.0, total + kPadTop + kPadBottom - page));
  const bool atBottom = fromBottom_ <= 1;

  // The row at the view's bottom edge and how far above its bottom the
  // edge is: the view is held there while rows are built and measured.
  std::size_t b = 0;
  double o = 0;
  const double edge = std::max(0.0, fromBottom_ - kPadBottom);
  double under = 0;
  for (std::size_t i = n; i-- > 0;) {
    const int h = heightOf(i);
    b = i;
    if (under + h > edge || i == 0) {
      o = std::min<double>(edge - under, h);
      break;
    }
    under += h;
  }
  // A jump builds only what shows; scrolling on builds a margin as well.
  const double margin = n > 0 && built_.contains(entries_[b]->id) ? kMargin : 0;

  std::unordered_map<std::string, Gtk::Widget*> kept;
  // Each row goes into its place among the rows built so far before it is
  // shown and measured. A row put in before a styled sibling restyles that
  // sibling and everything in it (selectors look back along siblings), and
  // a styled row that moves is restyled whole: the rows around it would be
  // styled twice in a turn. Parked rows are hidden and may sit anywhere.
  Gtk::Widget* topRow = nullptr;
  Gtk::Widget* bottomRow = nullptr;
  auto position = [&](Gtk::Widget& row, bool above) {
    if (!topRow) {
      topRow = bottomRow = &row;
      return;
    }
    Gtk::Widget* neighbour = above ? topRow : bottomRow;
    (above ? topRow : bottomRow) = &row;
    const std::vector<Gtk::Widget*> children = rows_->get_children();
    const auto at = [&](const Gtk::Widget* w) { return std::find(children.begin(), children.end(), w) - children.begin(); };
    const auto rowAt = at(&row), neighbourAt = at(neighbour);
    if (above ? rowAt < neighbourAt : rowAt > neighbourAt) return;
    // Positions count without the moved row.
    const auto base = neighbourAt > rowAt ? neighbourAt - 1 : neighbourAt;
    rows_->reorder_child(row, static_cast<int>(above ? base : base + 1));
  };
  auto build = [&](std::size_t i, bool above) -> int {
    const std::string& id = entries_[i]->id;
    if (kept.contains(id)) return heightOf(i); // the same id twice: one row
    Gtk::Widget* row = nullptr;
    auto found = built_.find(id);
    if (found != built_.end()) {
      row = found->second;
      built_.erase(found);
    } else if (!pool_.empty()) {
      row = pool_.back();
      pool_.pop_back();
    } else {
      row = makeRow(i);
      rows_->pack_start(*row, Gtk::PACK_SHRINK);
    }
    position(*row, above);
    row->show();
    updateRow(*row, i);
    kept.emplace(id, row);
    int minimum = 0, natural = 0;
    row->get_preferred_height_for_width(width, minimum, natural);
    heights_[i] = std::max(1, natural);
    return heights_[i];
  };
  std::size_t first = 0, last = 0;
  if (n > 0) {
    // A jump (or the first fill) builds from where the heights known so far
    // put the view's top edge downwards, so that new rows follow the ones
    // already measured; rows still missing above are added after.
    std::size_t top = b;
    if (!built_.contains(entries_[b]->id)) {
      double guess = heightOf(b) - std::min<double>(o, heightOf(b));
      while (top > 0 && guess < page + margin) guess += heightOf(--top);
    }
    double above = 0;
    for (std::size_t i = top; i < b; ++i) above += build(i, false);
    const int hb = build(b, false);
    o = std::min<double>(o, hb);
    first = top;
    last = b + 1;
    above += hb - o;
    while (first > 0 && above < page + margin) above += build(--first, true);
    double below = o;
    while (last < n && below < margin) below += build(last++, false);
  }
  // Rows that left the view wait, emptied and hidden, for the next ones.
  for (auto& [id, row] : built_) {
    if (pool_.size() < kPool) {
      row->hide();
      parkRow(*row);
      pool_.push_back(row);
    } else {
      delete row;
    }
  }
  built_ = std::move(kept);
  first_ = first;
  last_ = last;
  refreshEstimate();

  double top = 0, bottom = 0, between = 0;
  for (std::size_t i = 0; i < first; ++i) top += heightOf(i);
  for (std::size_t i = last; i < n; ++i) bottom += heightOf(i);
  for (std::size_t i = b + 1; i < last; ++i) between += heightOf(i);
  // A box gives a shown child at least a pixel: an empty spacer would keep
  // the first or the last row a pixel from the end.
  topSpacer_->set_visible(top >= 1);
  bottomSpacer_->set_visible(bottom >= 1);
  topSpacer_->set_size_request(-1, static_cast<int>(top));
  bottomSpacer_->set_size_request(-1, static_cast<int>(bottom));
  fromBottom_ = atBottom || n == 0 ? 0 : bottom + between + o + kPadBottom;
  filling_ = false;
  place();
  if (n == 0 || first == 0) oldestBuilt();
}

void ThreadListView::place() {
  Glib::RefPtr<Gtk::Adjustment> adj = get_vadjustment();
  if (adj->get_page_size() <= 0) return;
  adjusting_ = true;
  adj->set_value(std::max(0.0, adj->get_upper() - adj->get_page_size() - fromBottom_));
  adjusting_ = false;
}

void ThreadListView::onScrolled() {
  if (adjusting_ || allocating_) return;
  Glib::RefPtr<Gtk::Adjustment> adj = get_vadjustment();
  fromBottom_ = std::max(0.0, adj->get_upper() - adj->get_page_size() - adj->get_value());
  if (!savedKey_.empty()) savedOffsets()[savedKey_] = fromBottom_;
  fillSoon_.schedule();
}

void ThreadListView::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  Gtk::ScrolledWindow::on_hierarchy_changed(previousToplevel);
  if (fillWhenAnchored_ && get_toplevel()->get_is_toplevel()) {
    fillWhenAnchored_ = false;
    fill();
  }
}

void ThreadListView::on_size_allocate(Gtk::Allocation& allocation) {
  allocating_ = true;
  Gtk::ScrolledWindow::on_size_allocate(allocation);
  allocating_ = false;
  place();
  const int limit = widthLimitFor(allocation.get_width());
  const bool resized = allocation.get_width() != width_ || allocation.get_height() != height_;
  width_ = allocation.get_width();
  height_ = allocation.get_height();
  // Rows are rebuilt and measured again outside the layout pass.
  if (limit != limit_ || resized) {
    limit_ = limit;
    fillSoon_.schedule();
  }
}

} // namespace quarn
