#include "lib/screens/conversations/thread_list_view.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "lib/widgets/kit_base.hpp"

namespace quarn {
namespace {

constexpr double kPadBottom = 12;
// Rows are built this far beyond the view on either side: a wheel step
// finds its rows ready, and a fast scroll builds only what it shows.
constexpr double kMargin = 160;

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
  auto* bg = Gtk::make_managed<KitFrame>([](const QuarnTokens& t) { return FrameLook{.fill = t.bg}; },
                                         Insets{16, 8, 16, kPadBottom});
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  column->set_valign(Gtk::ALIGN_END); // the newest message sits at the bottom
  topSlot_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  column->pack_start(*topSlot_, Gtk::PACK_SHRINK);
  topSpacer_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  column->pack_start(*topSpacer_, Gtk::PACK_SHRINK);
  rows_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  column->pack_start(*rows_, Gtk::PACK_SHRINK);
  bottomSpacer_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  column->pack_start(*bottomSpacer_, Gtk::PACK_SHRINK);
  stack_ = Gtk::make_managed<Gtk::Overlay>();
  stack_->add(*column);
  bg->setContent(stack_);
  add(*bg);
  bg->show_all();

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

Gtk::Widget* ThreadListView::rowOf(const std::string& id) const {
  auto found = built_.find(id);
  return found == built_.end() ? nullptr : found->second;
}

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

void ThreadListView::setEntries(std::vector<MessagePtr> next) {
  const std::optional<std::pair<std::string, double>> held = anchor();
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
  if (held) {
    // The message that was at the view's bottom edge stays there.
    double acc = 0;
    for (std::size_t i = entries_.size(); i-- > 0;) {
      if (entries_[i]->id == held->first) {
        fromBottom_ = acc + held->second + kPadBottom;
        break;
      }
      acc += heightOf(i);
    }
  }
  fill();
}

void ThreadListView::updateBuiltRows() { fill(); }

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

int ThreadListView::rowWidth() const {
  const int w = rows_->get_allocated_width();
  return w > 1 ? w : std::max(100, get_allocated_width() - 32);
}

ThreadListView::Window ThreadListView::windowFor(double bottom, double top) const {
  const std::size_t n = entries_.size();
  Window w{n, n};
  double acc = 0;
  for (std::size_t i = n; i-- > 0;) {
    const int h = heightOf(i);
    if (acc + h > bottom && acc < top) {
      if (w.last == n && w.first == n) w.last = i + 1;
      w.first = i;
    }
    acc += h;
    if (acc >= top) break;
  }
  if (w.first == n && n > 0) w = Window{0, 1}; // beyond the content: the oldest row
  return w;
}

void ThreadListView::fill() {
  if (filling_) return;
  filling_ = true;
  Glib::RefPtr<Gtk::Adjustment> adj = get_vadjustment();
  double page = adj->get_page_size();
  if (page <= 1) page = std::max(get_allocated_height(), 400);
  const std::size_t n = entries_.size();
  const int width = rowWidth();
  Window w;
  for (int pass = 0; pass < 4; ++pass) {
    double total = 0;
    for (std::size_t i = 0; i < n; ++i) total += heightOf(i);
    // The view never lies beyond the content.
    fromBottom_ = std::clamp(fromBottom_, 0.0, std::max(0.0, total + kPadBottom - page));
    const double edge = fromBottom_ - kPadBottom;
    w = windowFor(edge - kMargin, edge + page + kMargin);

    std::unordered_map<std::string, Gtk::Widget*> kept;
    kept.reserve(w.last - w.first);
    std::vector<Gtk::Widget*> order;
    order.reserve(w.last - w.first);
    for (std::size_t i = w.first; i < w.last; ++i) {
      const std::string& id = entries_[i]->id;
      if (kept.contains(id)) continue;
      Gtk::Widget* row = nullptr;
      auto found = built_.find(id);
      if (found != built_.end()) {
        row = found->second;
        built_.erase(found);
      } else {
        row = makeRow(i);
        rows_->pack_start(*row, Gtk::PACK_SHRINK);
        row->show();
      }
      updateRow(*row, i);
      kept.emplace(id, row);
      order.push_back(row);
    }
    for (auto& [id, row] : built_) delete row;
    built_ = std::move(kept);
    if (order != order_) {
      for (std::size_t k = 0; k < order.size(); ++k) rows_->reorder_child(*order[k], static_cast<int>(k));
      order_ = std::move(order);
    }

    // Measure what was built; a row below the view that turned out taller
    // or shorter moves the view by as much, so what shows stays still.
    double below = 0;
    for (std::size_t i = w.last; i < n; ++i) below += heightOf(i);
    bool changed = false;
    for (std::size_t i = w.last; i-- > w.first;) {
      const int assumed = heightOf(i);
      Gtk::Widget* row = rowOf(entries_[i]->id);
      int measured = assumed;
      if (row) {
        int minimum = 0, natural = 0;
        row->get_preferred_height_for_width(width, minimum, natural);
        measured = std::max(1, natural);
      }
      if (measured != assumed) {
        if (below + assumed <= edge) fromBottom_ += measured - assumed;
        changed = true;
      }
      heights_[i] = measured;
      below += measured;
    }
    if (!changed) break;
    refreshEstimate();
  }
  double above = 0, under = 0;
  for (std::size_t i = 0; i < w.first && i < n; ++i) above += heightOf(i);
  for (std::size_t i = w.last; i < n; ++i) under += heightOf(i);
  topSpacer_->set_size_request(-1, static_cast<int>(above));
  bottomSpacer_->set_size_request(-1, static_cast<int>(under));
  filling_ = false;
  place();
  if (n == 0 || (w.first == 0 && w.last > 0)) oldestBuilt();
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

void ThreadListView::on_size_allocate(Gtk::Allocation& allocation) {
  allocating_ = true;
  Gtk::ScrolledWindow::on_size_allocate(allocation);
  allocating_ = false;
  place();
  const int limit = std::max(120, static_cast<int>((allocation.get_width() - 32) * 0.8));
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
