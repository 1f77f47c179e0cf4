// The page's keyboard: the focus ring over links, boxes, radio choices,
// partials and folding headings, the text fields between them, and the
// items as assistive technology reaches them.
#include <algorithm>

#include "lib/pages/micron_view.hpp"
#include "lib/widgets/kit_fields.hpp"

namespace quarn {

namespace {

bool isTab(guint key) { return key == GDK_KEY_Tab || key == GDK_KEY_ISO_Left_Tab || key == GDK_KEY_KP_Tab; }


} // namespace

MicronItem MicronView::itemOf(const HotRef& ref) const {
  const MicronHot& hot = painted_.at(ref.block)
                             .pieces.at(static_cast<std::size_t>(ref.piece))
                             .hot.at(static_cast<std::size_t>(ref.hot));
  return MicronItem{ref.block, hot.kind, hot.run};
}

std::optional<MicronView::HotRef> MicronView::refOf(const MicronItem& item, bool layOut) {
  if (layOut && !layOutThrough(item.block)) return std::nullopt;
  for (int i = 0; i < static_cast<int>(placed_.size()); ++i) {
    if (placed_[static_cast<std::size_t>(i)].block != item.block) continue;
    const MicronPainted& p = painted_.at(item.block);
    for (int k = 0; k < static_cast<int>(p.pieces.size()); ++k) {
      const auto& hots = p.pieces[static_cast<std::size_t>(k)].hot;
      for (int h = 0; h < static_cast<int>(hots.size()); ++h) {
        const MicronHot& hot = hots[static_cast<std::size_t>(h)];
        if (hot.kind == item.kind && hot.run == item.run) return HotRef{i, k, h, item.block};
      }
    }
  }
  return std::nullopt;
}

std::optional<MicronItem> MicronView::focusedItem() const {
  // The ring's block is laid out while the ring is there; a page drawn anew
  // (another theme) lays it out again before the ring is looked at.
  if (!focus_ || !painted_.contains(focus_->block)) return std::nullopt;
  return itemOf(*focus_);
}

std::optional<Gdk::Rectangle> MicronView::itemRect(const MicronItem& item) {
  const auto ref = refOf(item, false);
  if (!ref) return std::nullopt;
  return hotRect(*ref);
}

std::optional<Gdk::Rectangle> MicronView::cellRect(int block, int row, int column) const {
  const auto placed = std::find_if(placed_.begin(), placed_.end(), [&](const Placed& p) { return p.block == block; });
  if (placed == placed_.end()) return std::nullopt;
  const MicronBlock& b = state_.document().blocks.at(static_cast<std::size_t>(block));
  if (row < 0 || row >= static_cast<int>(b.rows.size()) || column < 0 ||
      column >= static_cast<int>(b.rows[static_cast<std::size_t>(row)].size()))
    return std::nullopt;
  // Only the cells a row has are drawn, row after row.
  std::size_t piece = 0;
  for (int r = 0; r < row; ++r) piece += b.rows[static_cast<std::size_t>(r)].size();
  piece += static_cast<std::size_t>(column);
  const MicronPainted& p = painted_.at(block);
  if (piece >= p.pieces.size()) return std::nullopt;
  const auto box = p.pieces[piece].box();
  if (!box) return std::nullopt;
  return Gdk::Rectangle(static_cast<int>(originX()) + box->get_x(), static_cast<int>(placed->y) + box->get_y(),
                        box->get_width(), box->get_height());
}

Gtk::Widget* MicronView::fieldEditable(int block, const MicronField& field) {
  layOutThrough(block);
  const auto it = fields_.find(field.id);
  if (it == fields_.end()) return nullptr;
  if (auto* kit = dynamic_cast<QuarnTextField*>(it->second)) return &kit->editable();
  return it->second;
}

void MicronView::activateItem(const MicronItem& item) {
  if (const auto ref = refOf(item, true)) activate(*ref);
}

void MicronView::focusItem(const MicronItem& item) {
  const auto ref = refOf(item, true);
  if (!ref) return;
  focusStop(Stop{ref, nullptr});
}

void MicronView::setFocus(std::optional<HotRef> ref) {
  focus_ = ref;
  pageFocusChanged();
}

void MicronView::pageFocusChanged() { access_.focusChanged(focusedItem(), surface().has_focus()); }

// Every stop of the blocks laid out so far, in reading order: within a
// line, a folding heading's row first, then its items and fields as they
// stand in the text.
bool MicronView::lastPlacedHasStop() const {
  if (placed_.empty()) return false;
  for (const MicronPiece& piece : painted_.at(placed_.back().block).pieces)
    if (!piece.hot.empty() || !piece.fields.empty()) return true;
  return false;
}

std::vector<MicronView::Stop> MicronView::stops() const {
  std::vector<Stop> out;
  for (int i = 0; i < static_cast<int>(placed_.size()); ++i) {
    const MicronPainted& p = painted_.at(placed_[static_cast<std::size_t>(i)].block);
    for (int k = 0; k < static_cast<int>(p.pieces.size()); ++k) {
      const MicronPiece& piece = p.pieces[static_cast<std::size_t>(k)];
      struct At {
        int index;
        Stop stop;
      };
      std::vector<At> line;
      for (int h = 0; h < static_cast<int>(piece.hot.size()); ++h) {
        const MicronHot& hot = piece.hot[static_cast<std::size_t>(h)];
        line.push_back({hot.kind == MicronHotKind::fold ? -1 : hot.start, Stop{HotRef{i, k, h, p.block}, nullptr}});
      }
      for (const MicronFieldSlot& slot : piece.fields) line.push_back({slot.index, Stop{std::nullopt, slot.field}});
      std::stable_sort(line.begin(), line.end(), [](const At& a, const At& b) { return a.index < b.index; });
      for (At& a : line) out.push_back(std::move(a.stop));
    }
  }
  return out;
}

Gtk::Widget* MicronView::focusedField() {
  auto* window = dynamic_cast<Gtk::Window*>(surface().get_toplevel());
  const Gtk::Widget* focus = window ? window->get_focus() : nullptr;
  if (!focus) return nullptr;
  for (const auto& [id, w] : fields_)
    if (focus == w || focus->is_ancestor(*w)) return w;
  return nullptr;
}

int MicronView::currentStop(const std::vector<Stop>& list) {
  Gtk::Widget* field = focusedField();
  for (int i = 0; i < static_cast<int>(list.size()); ++i) {
    const Stop& s = list[static_cast<std::size_t>(i)];
    if (field) {
      const auto it = s.field ? fields_.find(s.field->id) : fields_.end();
      if (it != fields_.end() && it->second == field) return i;
    } else if (s.hot && focus_ && s.hot->placed == focus_->placed &&
               s.hot->piece == focus_->piece && s.hot->hot == focus_->hot) {
      return i;
    }
  }
  return -1;
}

void MicronView::showInView(const Gdk::Rectangle& r) {
  auto v = get_vadjustment();
  if (r.get_y() < v->get_value() || r.get_y() + r.get_height() > v->get_value() + v->get_page_size())
    v->set_value(std::clamp<double>(r.get_y() - v->get_page_size() / 3, v->get_lower(), v->get_upper() - v->get_page_size()));
}

void MicronView::focusStop(const Stop& stop) {
  if (stop.field) {
    setFocus(std::nullopt);
    Gtk::Widget* w = fields_.at(stop.field->id);
    int x = 0, y = 0;
    gtk_container_child_get(GTK_CONTAINER(surface().gobj()), w->gobj(), "x", &x, "y", &y, nullptr);
    showInView(Gdk::Rectangle(x, y, std::max(w->get_allocated_width(), 1), std::max(w->get_allocated_height(), 1)));
    w->child_focus(Gtk::DIR_TAB_FORWARD);
  } else {
    if (!surface().has_focus()) surface().grab_focus();
    setFocus(stop.hot);
    showInView(hotRect(*stop.hot));
  }
  surface().queue_draw();
}

bool MicronView::focusInto(Gtk::DirectionType direction) {
  // A move from inside is the Tab handler's: reaching here, the focus leaves.
  if (surface().has_focus() || focusedField()) return false;
  // The window's first focus (nothing had it) lands on the page itself;
  // the ring waits for the person's first Tab.
  auto* window = dynamic_cast<Gtk::Window*>(surface().get_toplevel());
  if (!window || !window->get_focus()) {
    surface().grab_focus();
    return true;
  }
  const bool back = direction == Gtk::DIR_TAB_BACKWARD || direction == Gtk::DIR_UP || direction == Gtk::DIR_LEFT;
  if (back) {
    finishLayout();
  } else if (stops().empty()) {
    extendLayout([this] { return lastPlacedHasStop(); });
  }
  const std::vector<Stop> list = stops();
  if (list.empty()) {
    // Nothing to act on: the page itself holds the focus, to be read.
    surface().grab_focus();
    return true;
  }
  focusStop(back ? list.back() : list.front());
  return true;
}

bool MicronView::onKey(GdkEventKey* e) {
  const guint key = e->keyval;
  if (isTab(key)) {
    const bool back = key == GDK_KEY_ISO_Left_Tab || (e->state & GDK_SHIFT_MASK);
    std::vector<Stop> list = stops();
    int at = currentStop(list);
    if (layoutPending()) {
      // Backwards from the page itself reaches its last stop; forwards from
      // the last stop laid out, the next one further down.
      if (back && at < 0) {
        finishLayout();
      } else if (!back && at + 1 >= static_cast<int>(list.size())) {
        const std::size_t had = placed_.size();
        extendLayout([&] { return placed_.size() > had && lastPlacedHasStop(); });
      }
      list = stops();
      at = currentStop(list);
    }
    if (list.empty()) return false;
    const int next = at < 0 ? (back ? static_cast<int>(list.size()) - 1 : 0) : at + (back ? -1 : 1);
    if (next < 0 || next >= static_cast<int>(list.size())) {
      setFocus(std::nullopt);
      surface().queue_draw();
      return false; // the focus leaves the page
    }
    focusStop(list[static_cast<std::size_t>(next)]);
    return true;
  }
  if ((key == GDK_KEY_Return || key == GDK_KEY_KP_Enter || key == GDK_KEY_space) && focus_ && !focusedField()) {
    activate(*focus_);
    return true;
  }
  return false;
}

} // namespace quarn
