/*
 * Shows a Micron page inside a scrolled window by drawing cached blocks on one surface and placing
 * real entries over the gaps reserved for text fields. A relayout takes the list of visible blocks
 * from the state, then lays them out from the top: what the view needs at once, the rest in idle
 * slices. Drawing, hit-testing and scrolling all read the resulting positions and the painted
 * block cache. A click or key leads to a hot range, and activating it changes the state, after
 * which the affected blocks are dropped and laid out again. Dropping blocks must be followed by a
 * relayout, because placed positions look up their painted block.
 */
#include "lib/pages/micron_view.hpp"

#include <algorithm>
#include <cmath>

#include "lib/pages/logic/micron_access.hpp"
#include "lib/theme/logic/text_style.hpp"
#include "lib/theme/text_styling.hpp"
#include "lib/theme/theme_host.hpp"
#include "lib/utils/unicode_text.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_fields.hpp"
#include "lib/widgets/life.hpp"

namespace quarn {

// The scrolled child that the page is drawn on. It has no page data: it passes drawing, focus and
// accessibility to the view, and checks the pointer first because it can outlive the view's own
// destructor body.
class MicronView::Surface : public Gtk::Layout {
public:
  explicit Surface(MicronView& view) : view_(&view) {
    set_can_focus(true);
    set_has_tooltip(true);
    add_events(Gdk::BUTTON_PRESS_MASK | Gdk::POINTER_MOTION_MASK | Gdk::KEY_PRESS_MASK | Gdk::LEAVE_NOTIFY_MASK);
  }

  // Content coordinates of an event of this widget's windows.
  void content(GdkWindow* window, double& x, double& y) {
    // Events from the scrolled inner window are already in content coordinates. Those from another
    // window are relative to the visible part, so the scroll offset is added: y 30 at a scroll of
    // 500 means 530.
    if (!get_bin_window() || window != get_bin_window()->gobj()) {
      x += get_hadjustment()->get_value();
      y += get_vadjustment()->get_value();
    }
  }

protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    auto bin = get_bin_window();
    // The draw handler can run for more than one window of the widget; the page belongs to the
    // scrolled one only.
    if (bin && gtk_cairo_should_draw_window(cr->cobj(), bin->gobj())) {
      cr->save();
      gtk_cairo_transform_to_window(cr->cobj(), GTK_WIDGET(gobj()), bin->gobj());
      double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
      // After the transform the clip is in content coordinates, so only the blocks in the strip
      // that needs drawing are visited.
      cr->get_clip_extents(x1, y1, x2, y2);
      if (view_) view_->draw(cr, y1, y2);
      cr->restore();
    }
    // The parent draws the child widgets, so it runs after the page and the fields end up on top.
    return Gtk::Layout::on_draw(cr);
  }
  bool on_focus_in_event(GdkEventFocus* e) override {
    // The focus ring shows only while the surface has the focus, so gaining or losing it needs a
    // redraw.
    queue_draw();
    if (view_) view_->pageFocusChanged();
    return Gtk::Layout::on_focus_in_event(e);
  }
  bool on_focus_out_event(GdkEventFocus* e) override {
    queue_draw();
    if (view_) view_->pageFocusChanged();
    return Gtk::Layout::on_focus_out_event(e);
  }
  // A focusable container keeps the focus to itself: the page leads it
  // through its items and fields instead.
  bool on_focus(Gtk::DirectionType direction) override {
    return view_ ? view_->focusInto(direction) : Gtk::Layout::on_focus(direction);
  }
  Glib::RefPtr<Atk::Object> get_accessible_vfunc() override {
    if (!view_) return Gtk::Layout::get_accessible_vfunc();
    // The true makes the wrapper take a reference of its own, leaving the one held by access_
    // alone.
    return Glib::wrap(view_->access_.page(GTK_WIDGET(gobj())), true);
  }

public:
  // The view is going: what is left of the surface no longer asks it.
  void detach() { view_ = nullptr; }

private:
  MicronView* view_;
};

MicronView::MicronView(Options options)
    : options_(std::move(options)), layoutSoon_("micron layout", Glib::PRIORITY_DEFAULT_IDLE, [this] { layoutSlice(); }) {
  set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_AUTOMATIC);
  surface_ = Gtk::make_managed<Surface>(*this);
  setKey(*surface_, "micron_surface");
  // The page is drawn, not built from labels: the surface is what the
  // keyboard reaches, so it carries the name.
  setAccessibleName(*surface_, "Page");
  add(*surface_);
  state_.setSource(options_.micron);
  // Remembers which look the field widgets are built for, so that relayout can tell when they need
  // replacing.
  fieldsGrid_ = gridLayout();
  signal_size_allocate().connect(
      [this](Gtk::Allocation& a) {
        // The width decides where lines wrap; a change of height alone keeps the present layout.
        if (a.get_width() != laidOutWidth_) relayout();
      },
      true);
  // False connects ahead of the default handlers, so a return of true keeps an event from them.
  surface_->signal_button_press_event().connect(sigc::mem_fun(*this, &MicronView::onPress), false);
  surface_->signal_motion_notify_event().connect(sigc::mem_fun(*this, &MicronView::onMotion), false);
  surface_->signal_key_press_event().connect(sigc::mem_fun(*this, &MicronView::onKey), false);
  surface_->signal_query_tooltip().connect(sigc::mem_fun(*this, &MicronView::onTooltip), false);
  // Scrolling ahead of the slices lays out what comes into view at once.
  get_vadjustment()->signal_value_changed().connect([this] {
    if (!layoutPending()) return;
    auto v = get_vadjustment();
    // Keeps a page ahead of the view: at a scroll of 1000 with a 600 px page, blocks are laid out
    // down to 2200.
    const double need = v->get_value() + 2 * v->get_page_size();
    extendLayout([&] { return layoutY_ >= need; });
  });
  // The End key goes to the page's real end, not the end laid out so far.
  g_signal_connect(gobj(), "scroll-child", G_CALLBACK(+[](GtkScrolledWindow*, GtkScrollType scroll, gboolean horizontal, gpointer self) {
                     auto* view = static_cast<MicronView*>(self);
                     // Finishing first gives the vertical range its full size before GTK scrolls
                     // to the end of it. Returning FALSE leaves that scrolling to GTK's own
                     // handler.
                     if (!horizontal && scroll == GTK_SCROLL_END && view->layoutPending()) view->finishLayout();
                     return FALSE;
                   }),
                   this);
  if (ThemeHost* host = ThemeHost::instance()) {
    themeSub_ = host->changed().addListener([this] {
      // Theme colours are fixed in the Pango attributes and in the built fields, so both are
      // thrown away, along with the measured field height. What was typed is kept in the state,
      // and new fields are filled from there.
      invalidate();
      appFieldHeight_ = 0;
      for (auto& [id, w] : fields_) delete w;
      fields_.clear();
      relayout();
    });
  }
}

MicronView::~MicronView() {
  // The surface is a managed child and is destroyed later, by the base class, when this object's
  // members are already gone. Detaching it now keeps its handlers from calling back into them.
  surface_->detach();
  // A running scroll animation holds a pointer to this view.
  if (tick_) remove_tick_callback(tick_);
}

Gtk::Layout& MicronView::surface() { return *surface_; }

void MicronView::update(Options options) {
  // Both old values have to be read before the options are replaced, to be compared afterwards.
  const bool gridBefore = gridLayout();
  const bool interactiveBefore = options_.interactive;
  options_ = std::move(options);
  // A new source replaces the document that painted blocks, fields and the focus refer to, so
  // nothing of them is kept. Raising the generation also ends a scroll still looking for a block
  // of the old page.
  if (state_.setSource(options_.micron)) {
    access_.blocksChanged(true);
    invalidate();
    for (auto& [id, w] : fields_) delete w;
    fields_.clear();
    focus_.reset();
    ++scrollGeneration_;
  } else if (interactiveBefore != options_.interactive || gridBefore != gridLayout()) {
    invalidate();
    // Existing fields keep their text and are only switched on or off. If the look changed too,
    // relayout replaces them.
    for (auto& [id, w] : fields_) w->set_sensitive(options_.interactive);
  }
  relayout();
}

// Gives the average advance of one character in the grid font. Twenty copies are measured together
// so that rounding is spread out: 153600 Pango units are 150 px, or 7.5 px a cell.
double MicronView::cell(const std::string& sample, double px, int weight) {
  // The text scale is part of the key, in hundredths, so a changed scale is measured afresh and
  // does not return an old width.
  const std::string key = sample + " " + std::to_string(px) + " " + std::to_string(weight) + " " +
                          std::to_string(std::lround(screenTextScale() * 100));
  if (const auto it = cellWidths_.find(key); it != cellWidths_.end()) return it->second;
  std::string repeated;
  for (int i = 0; i < 20; ++i) repeated += sample;
  auto layout = Pango::Layout::create(surface_->get_pango_context());
  layout->set_text(repeated);
  Pango::FontDescription font;
  font.set_family(std::string(kMicronGridFamilies));
  font.set_absolute_size(px * PANGO_SCALE);
  font.set_weight(static_cast<Pango::Weight>(weight));
  layout->set_font_description(font);
  int w = 0, h = 0;
  layout->get_size(w, h);
  const double width = w / double(PANGO_SCALE) / 20.0;
  cellWidths_.emplace(key, width);
  return width;
}

// Gathers the measures for one layout pass. relayout stores the result, so that blocks painted in
// later slices agree with the first ones.
MicronPaintContext MicronView::paintContext() {
  MicronPaintContext ctx;
  ctx.state = &state_;
  ctx.pango = surface_->get_pango_context();
  ctx.tokens = ThemeHost::instance() ? ThemeHost::instance()->tokens() : kLightTokens;
  ctx.textScale = screenTextScale();
  ctx.interactive = options_.interactive;
  const double px = micronGridPixels(ctx.textScale);
  ctx.cell = cell("M", px, 400);
  ctx.cellOf = [this, px](const std::string& sample) { return cell(sample, px, 400); };
  // At least one pixel, so the column count is never asked for a zero width.
  const double available = std::max(get_allocated_width(), 1);
  ctx.visibleWidth = available - 2 * kMicronGridMargin;
  // The widest block of the page counts here as well as the view, so the grid can be wider than
  // what is visible and scroll sideways.
  ctx.gridWidth = micronGridWidth(micronGridColumns(available, ctx.cell), state_.widest(), ctx.cell);
  const auto& doc = state_.document();
  ctx.gridBase.colour = doc.fg ? micronOpaque(*doc.fg) : kMicronGridForeground;
  ctx.contentWidth = available - 2 * kMicronAppInset;
  // Only worked out for the app look, since it may have to build a widget to measure.
  if (!gridLayout()) ctx.appFieldHeight = appFieldHeight();
  return ctx;
}

Color MicronView::background() const {
  if (gridLayout()) {
    const auto& bg = state_.document().bg;
    return bg ? micronOpaque(*bg) : kMicronGridBackground;
  }
  return ThemeHost::instance() ? ThemeHost::instance()->tokens().surface : kLightTokens.surface;
}

double MicronView::originX() const { return gridLayout() ? kMicronGridMargin : kMicronAppInset; }
double MicronView::margin() const { return gridLayout() ? kMicronGridMargin : kMicronAppInset; }

// Drops one painted block, or all of them without an argument. Positions in placed_ still name the
// dropped blocks, and looking one up would throw, so relayout has to run before the next draw or
// hit test.
void MicronView::invalidate(std::optional<int> block) {
  if (block) {
    painted_.erase(*block);
  } else {
    painted_.clear();
  }
}

void MicronView::relayout() {
  // A widget that has no size yet reports a width of 1. Nothing is laid out then; the size signal
  // starts the first real pass.
  if (get_allocated_width() <= 1) {
    visible_.clear();
    placed_.clear();
    access_.blocksChanged(false);
    return;
  }
  const bool grid = gridLayout();
  // The two looks use different widgets for a field, so old ones cannot be moved over. Values live
  // in the state and survive.
  if (grid != fieldsGrid_) {
    for (auto& [id, w] : fields_) delete w;
    fields_.clear();
    fieldsGrid_ = grid;
  }
  layoutContext_ = paintContext();
  if (auto now = state_.visible(); now != visible_) {
    visible_ = std::move(now);
    access_.blocksChanged(false);
  }
  placed_.clear();
  layoutY_ = margin();
  layoutWidest_ = 0;
  // Starts with the fields shown now. Placing a field takes it off the set, so what remains once
  // the page is complete belongs to blocks that are no longer visible.
  staleFields_.clear();
  for (const auto& [id, w] : fields_)
    if (w->get_visible()) staleFields_.insert(id);
  laidOutWidth_ = get_allocated_width();
  // The view and a page below it now; the rest in idle slices. The scroll
  // position stays where it was, so what is above it is laid out too.
  auto v = get_vadjustment();
  const double need = v->get_value() + 2 * std::max(v->get_page_size(), double(get_allocated_height()));
  extendLayout([&] { return layoutY_ >= need; });
  // The focus stays on its item when folds move the blocks around it.
  if (focus_) {
    // Stored focus indexes may be out of date. The block number is the stable part: its block is
    // laid out if need be, and the piece and range are checked against the newly painted block
    // before use.
    const MicronPainted* p = layOutThrough(focus_->block) ? &painted_.at(focus_->block) : nullptr;
    if (!p || focus_->piece >= static_cast<int>(p->pieces.size()) ||
        focus_->hot >= static_cast<int>(p->pieces[static_cast<std::size_t>(focus_->piece)].hot.size())) {
      focus_.reset();
    } else {
      const auto at = std::find_if(placed_.begin(), placed_.end(), [&](const Placed& pl) { return pl.block == focus_->block; });
      // If three blocks unfold above the focused one, its place moves from 5 to 8 while the block
      // number stays the same.
      focus_->placed = static_cast<int>(at - placed_.begin());
    }
  }
  access_.statesChanged();
  pageFocusChanged();
  surface_->queue_draw();
}

// The one loop that advances the layout. It asks the condition before each block, reuses cached
// blocks, then grows the scroll area, places new fields and schedules the next slice if blocks
// remain. The condition only says when to stop, so the same loop serves time limits, scroll
// positions and single blocks.
void MicronView::extendLayout(const std::function<bool()>& enough) {
  if (!layoutContext_) return;
  const MicronPaintContext& ctx = *layoutContext_;
  const bool grid = gridLayout();
  const std::size_t from = placed_.size();
  while (layoutPending() && !enough()) {
    // placed_ always holds the first blocks of visible_ in the same order, so its size is the
    // index of the next one.
    const int i = visible_[placed_.size()];
    auto it = painted_.find(i);
    if (it == painted_.end()) it = painted_.emplace(i, grid ? paintGridBlock(ctx, i) : paintAppBlock(ctx, i)).first;
    placed_.push_back({i, layoutY_});
    layoutY_ += it->second.height;
    layoutWidest_ = std::max(layoutWidest_, it->second.width);
  }
  // Nothing new means nothing to update. At the very start it goes on regardless, so an empty page
  // still gets its size and has old fields hidden.
  if (placed_.size() == from && from > 0) return;
  const double width = grid ? ctx.gridWidth + 2 * kMicronGridMargin
                            : std::max<double>(get_allocated_width(), layoutWidest_ + 2 * kMicronAppInset);
  // layoutY_ began at the margin, so adding it once more leaves the same space at the bottom.
  surface_->set_size(static_cast<guint>(std::ceil(width)), static_cast<guint>(std::ceil(layoutY_ + margin())));
  placeFields(from, ctx);
  if (layoutPending()) {
    layoutSoon_.schedule();
  } else {
    // Hiding waits until the page is complete, because a field not yet placed may still turn up in
    // a later block. The widgets are hidden, not deleted, so they can come back when a fold opens.
    for (const std::string& id : staleFields_)
      if (const auto it = fields_.find(id); it != fields_.end()) it->second->hide();
    staleFields_.clear();
  }
  // Blocks that came below a short page's end show in the view.
  auto v = get_vadjustment();
  if (from > 0 && from < placed_.size() && placed_[from].y < v->get_value() + v->get_page_size()) surface_->queue_draw();
}

// Makes sure a block has a position, laying out all those before it as well. False means that it
// is not in the visible list, for example inside a closed fold.
bool MicronView::layOutThrough(int block) {
  const auto at = std::find(visible_.begin(), visible_.end(), block);
  if (at == visible_.end()) return false;
  const std::size_t index = static_cast<std::size_t>(at - visible_.begin());
  extendLayout([&] { return placed_.size() > index; });
  return true;
}

void MicronView::layoutSlice() {
  // At least one block a turn: a turn that began with its time already
  // spent (a loaded machine ran something else first) laid out nothing,
  // scheduled no next turn, and the page stayed half laid out for good.
  const gint64 end = g_get_monotonic_time() + options_.layoutSliceUs;
  const std::size_t from = placed_.size();
  // Stops at the time limit but only after one block. extendLayout schedules the following turn by
  // itself.
  extendLayout([this, end, from] { return placed_.size() > from && g_get_monotonic_time() >= end; });
}

// Puts real widgets over the boxes reserved in the blocks from the given index on; earlier ones
// are already in place. A widget is kept by field id and only moved on a later pass, so the one
// being typed in is not replaced.
void MicronView::placeFields(std::size_t from, const MicronPaintContext& ctx) {
  for (std::size_t k = from; k < placed_.size(); ++k) {
    const Placed& pl = placed_[k];
    const MicronPainted& p = painted_.at(pl.block);
    for (const MicronPiece& piece : p.pieces) {
      for (const MicronFieldSlot& slot : piece.fields) {
        // The layout answers in Pango units, 1024 to the pixel, relative to the piece.
        const Pango::Rectangle pos = piece.layout->index_to_pos(slot.index);
        const double lineTop = pl.y + piece.y + pos.get_y() / double(PANGO_SCALE);
        const double lineHeight = pos.get_height() / double(PANGO_SCALE);
        const int x = static_cast<int>(std::lround(originX() + piece.x + pos.get_x() / double(PANGO_SCALE)));
        // Centred on the reserved line: 96 px of control on a 104 px line starts 4 px below the
        // line's top.
        const int y = static_cast<int>(std::lround(lineTop + (lineHeight - slot.height) / 2));
        // A reference into the map: an id seen for the first time gets a null entry, which is
        // filled in below.
        Gtk::Widget*& w = fields_[slot.field->id];
        if (!w) {
          w = makeField(slot, ctx, micronFieldLabelIn(state_.document().blocks.at(static_cast<std::size_t>(pl.block)), *slot.field));
          surface_->put(*w, x, y);
        } else {
          surface_->move(*w, x, y);
        }
        w->set_size_request(static_cast<int>(slot.width), static_cast<int>(slot.height));
        w->show_all();
        staleFields_.erase(slot.field->id);
      }
    }
  }
}

// Builds the widget for one slot, in the kit's style or as a plain control in cell colours. In
// each case the text is set before the change signal is connected, so filling a field does not
// count as an edit.
Gtk::Widget* MicronView::makeField(const MicronFieldSlot& slot, const MicronPaintContext& ctx, const std::string& label) {
  const MicronField& f = *slot.field;
  const std::string id = f.id;
  if (!slot.cells) {
    // The app look is the kit's field, captioned with the field's name.
    const int rows = MicronViewState::rows(f);
    auto* field = Gtk::make_managed<QuarnTextField>(QuarnTextFieldOptions{.label = f.name,
                                                                          .masked = f.kind == MicronFieldKind::masked,
                                                                          .maxLength = kMicronMaxFieldChars,
                                                                          .multiline = rows > 1,
                                                                          .maxLines = rows,
                                                                          .submitOnEnter = false,
                                                                          .key = "micron_" + id});
    // The page's default is remote text, held to what the field takes typed.
    field->setText(firstChars(state_.valueOf(f), kMicronMaxFieldChars));
    if (Gtk::Entry* entry = field->entry()) {
      // Lowers the entry's own natural width to one character, so the size of the slot decides how
      // wide it is.
      entry->set_width_chars(1);
      entry->set_input_hints(f.kind == MicronFieldKind::masked ? Gtk::INPUT_HINT_NO_SPELLCHECK
                                                               : Gtk::INPUT_HINT_SPELLCHECK | Gtk::INPUT_HINT_WORD_COMPLETION);
    }
    // Each edit goes straight to the state, which is what lets the widget be deleted and rebuilt
    // without losing text.
    field->changed().connect([this, id, field] { state_.setValue(id, field->text()); });
    field->set_sensitive(options_.interactive);
    // Its caption is the field's name; a person knows it by the words beside it.
    setAccessibleName(field->editable(), label);
    return field;
  }
  Gtk::Widget* editable = nullptr;
  if (MicronViewState::rows(f) > 1) {
    auto* view = Gtk::make_managed<Gtk::TextView>();
    view->set_wrap_mode(Gtk::WRAP_WORD_CHAR);
    view->set_accepts_tab(false); // Tab goes on through the page
    auto buffer = view->get_buffer();
    buffer->set_text(state_.valueOf(f));
    buffer->signal_changed().connect([this, id, view] {
      auto b = view->get_buffer();
      // A text view has no length limit of its own, so the excess is cut here. Returning at once
      // means that the state only ever receives text within the limit, from the nested change
      // signal.
      if (b->get_char_count() > kMicronMaxFieldChars) {
        b->erase(b->get_iter_at_offset(kMicronMaxFieldChars), b->end());
        return; // the erase reports the change again
      }
      state_.setValue(id, b->get_text());
    });
    editable = view;
  } else {
    auto* entry = Gtk::make_managed<Gtk::Entry>();
    entry->set_text(state_.valueOf(f));
    entry->set_max_length(kMicronMaxFieldChars);
    // As in the app look, the slot sets the width; without this the entry's default width could
    // exceed a narrow field.
    entry->set_width_chars(1);
    entry->set_has_frame(false);
    if (f.kind == MicronFieldKind::masked) {
      entry->set_visibility(false);
      entry->set_input_purpose(Gtk::INPUT_PURPOSE_PASSWORD);
      entry->set_input_hints(Gtk::INPUT_HINT_NO_SPELLCHECK);
    } else {
      entry->set_input_hints(Gtk::INPUT_HINT_SPELLCHECK | Gtk::INPUT_HINT_WORD_COMPLETION);
    }
    entry->signal_changed().connect([this, id, entry] { state_.setValue(id, entry->get_text()); });
    editable = entry;
  }
  setKey(*editable, "micron_" + id);
  setAccessibleName(*editable, label);
  editable->set_sensitive(options_.interactive);

  // The grid look: the cell's own colours, no frame, as tall as the text.
  auto css = Gtk::CssProvider::create();
  const auto px = [](double v) { return std::to_string(static_cast<int>(std::lround(v))) + "px"; };
  // A background given by the page wins over the grid's usual field colour.
  const Color fill = slot.paint.background.value_or(kMicronGridFieldFill);
  css->load_from_data("entry, textview, textview text { background-color: " + fill.css() + "; color: " + slot.paint.colour.css() +
                      "; border: none; box-shadow: none; border-radius: 0; padding: 0 2px; min-height: 0; font-family: \"" +
                      std::string(kMonoFamily) + "\"; font-size: " + px(micronGridPixels(ctx.textScale)) + "; }");
  // One step above application priority, so these rules win over style sheets added at that level.
  editable->get_style_context()->add_provider(css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
  return editable;
}

double MicronView::appFieldHeight() {
  // Zero means not measured yet. The theme listener sets it back to zero, because another theme
  // may give the control another height.
  if (appFieldHeight_ <= 0) {
    // Measured once on a captioned one-line kit field.
    QuarnTextField probe(QuarnTextFieldOptions{.label = "M"});
    probe.show_all();
    int minimum = 0, natural = 0;
    probe.get_preferred_height(minimum, natural);
    appFieldHeight_ = natural > 0 ? natural : 56;
  }
  return appFieldHeight_;
}

// Draws the blocks between two content heights, from back to front: page colour, heading bar,
// divider, table lines, text, and the focus ring last.
void MicronView::draw(const Cairo::RefPtr<Cairo::Context>& cr, double top, double bottom) {
  const Color bg = background();
  cr->set_source_rgb(bg.redF(), bg.greenF(), bg.blueF());
  cr->paint();
  const bool grid = gridLayout();
  const QuarnTokens tk = ThemeHost::instance() ? ThemeHost::instance()->tokens() : kLightTokens;
  const Color ink = grid ? (state_.document().fg ? micronOpaque(*state_.document().fg) : kMicronGridForeground) : tk.ink;
  const double x0 = originX();
  // Finds the first block that starts below the top, then steps back to the one that reaches into
  // the strip. With blocks at 8, 40 and 90 and a top of 50, it starts at 40. This relies on
  // placed_ being sorted by height.
  auto first = std::upper_bound(placed_.begin(), placed_.end(), top, [](double v, const Placed& p) { return v < p.y; });
  if (first != placed_.begin()) --first;
  for (auto it = first; it != placed_.end() && it->y <= bottom; ++it) {
    const MicronPainted& p = painted_.at(it->block);
    const double y = it->y;
    if (p.fill) {
      cr->set_source_rgb(p.fill->redF(), p.fill->greenF(), p.fill->blueF());
      cr->rectangle(x0 + p.fillX, y, p.fillWidth, p.height);
      cr->fill();
    }
    if (p.rule) {
      cr->set_source_rgba(p.rule->redF(), p.rule->greenF(), p.rule->blueF(), p.rule->alphaF());
      cr->rectangle(x0, y + std::floor(p.height / 2), p.width, 1);
      cr->fill();
    }
    if (p.gridColour && !p.gridLinesX.empty()) {
      cr->set_source_rgba(p.gridColour->redF(), p.gridColour->greenF(), p.gridColour->blueF(), p.gridColour->alphaF());
      const double left = p.gridLinesX.front().first;
      // The extra pixel carries the vertical lines through the bottom line, so the corner there is
      // filled.
      for (const auto& [x, h] : p.gridLinesX) cr->rectangle(x0 + x, y, 1, h + 1);
      for (const auto& [ly, w] : p.gridLinesY) cr->rectangle(x0 + left, y + ly, w, 1);
      cr->fill();
    }
    for (const MicronPiece& piece : p.pieces) {
      // The colour for text without a foreground of its own; run attributes override it.
      cr->set_source_rgb(ink.redF(), ink.greenF(), ink.blueF());
      cr->move_to(x0 + piece.x, y + piece.y);
      pango_cairo_show_layout(cr->cobj(), piece.layout->gobj());
    }
  }
  if (focus_ && surface_->has_focus()) {
    const Gdk::Rectangle r = hotRect(*focus_);
    const Color ring = grid ? kMicronLinkColour : tk.accent;
    cr->set_source_rgb(ring.redF(), ring.greenF(), ring.blueF());
    cr->set_line_width(2);
    cr->rectangle(r.get_x() - 2, r.get_y() - 1, r.get_width() + 4, r.get_height() + 2);
    cr->stroke();
  }
}

// Finds what lies under a point in content coordinates, first the block by height, then the range
// by character. Only blocks laid out so far can be hit.
std::optional<MicronView::HotRef> MicronView::hotAt(double x, double y, bool* foldRow) const {
  auto it = std::upper_bound(placed_.begin(), placed_.end(), y, [](double v, const Placed& p) { return v < p.y; });
  // The point is above the first block, in the top margin.
  if (it == placed_.begin()) return std::nullopt;
  --it;
  const MicronPainted& p = painted_.at(it->block);
  if (y >= it->y + p.height) return std::nullopt;
  const int placed = static_cast<int>(it - placed_.begin());
  const double lx = x - originX(), ly = y - it->y;
  // Fold rows are tried first and match at any x, so the whole row folds, including where it holds
  // a link.
  for (int k = 0; k < static_cast<int>(p.pieces.size()); ++k) {
    const MicronPiece& piece = p.pieces[static_cast<std::size_t>(k)];
    for (int h = 0; h < static_cast<int>(piece.hot.size()); ++h) {
      if (piece.hot[static_cast<std::size_t>(h)].kind == MicronHotKind::fold) {
        if (foldRow) *foldRow = true;
        return HotRef{placed, k, h, it->block};
      }
    }
  }
  for (int k = 0; k < static_cast<int>(p.pieces.size()); ++k) {
    const MicronPiece& piece = p.pieces[static_cast<std::size_t>(k)];
    const auto box = piece.box();
    // Converting a point would otherwise also give the nearest character for clicks outside the
    // text, so the piece's box is checked first.
    if (!box || lx < box->get_x() || ly < box->get_y() || lx >= box->get_x() + box->get_width() ||
        ly >= box->get_y() + box->get_height())
      continue;
    int index = 0, trailing = 0;
    if (!piece.layout->xy_to_index(static_cast<int>((lx - piece.x) * PANGO_SCALE), static_cast<int>((ly - piece.y) * PANGO_SCALE),
                                   index, trailing))
      continue;
    for (int h = 0; h < static_cast<int>(piece.hot.size()); ++h) {
      const MicronHot& hot = piece.hot[static_cast<std::size_t>(h)];
      // The end is exclusive, so of two links that touch, only one can match a byte.
      if (index >= hot.start && index < hot.end) return HotRef{placed, k, h, it->block};
    }
  }
  return std::nullopt;
}

// The area of a hot range in content coordinates, used for the focus ring. The reference must
// belong to the present layout; out-of-range indexes throw.
Gdk::Rectangle MicronView::hotRect(const HotRef& ref) const {
  const Placed& pl = placed_.at(static_cast<std::size_t>(ref.placed));
  const MicronPainted& p = painted_.at(pl.block);
  const MicronPiece& piece = p.pieces.at(static_cast<std::size_t>(ref.piece));
  const MicronHot& hot = piece.hot.at(static_cast<std::size_t>(ref.hot));
  const double bx = originX(), by = pl.y;
  if (hot.kind == MicronHotKind::fold) {
    // A fold covers its row and not just its text, so the wider of text and bar is used.
    return Gdk::Rectangle(static_cast<int>(bx), static_cast<int>(by), static_cast<int>(std::max(p.width, p.fillWidth)),
                          static_cast<int>(p.height));
  }
  const Pango::Rectangle a = piece.layout->index_to_pos(hot.start);
  const Glib::ustring text = piece.layout->get_text();
  // The last character's box: step back from the end to its first byte.
  int lastStart = std::max(hot.end - 1, hot.start);
  while (lastStart > hot.start && (static_cast<unsigned char>(text.raw()[static_cast<std::size_t>(lastStart)]) & 0xC0) == 0x80)
    --lastStart;
  const Pango::Rectangle b = piece.layout->index_to_pos(lastStart);
  const double ax = a.get_x() / double(PANGO_SCALE), ay = a.get_y() / double(PANGO_SCALE);
  double right = (b.get_x() + b.get_width()) / double(PANGO_SCALE);
  // The range wraps to another line. The rectangle then covers its first line only, from the start
  // of the range to the width of the layout.
  if (b.get_y() != a.get_y()) {
    int w = 0, h = 0;
    piece.layout->get_pixel_size(w, h);
    right = w;
  }
  return Gdk::Rectangle(static_cast<int>(bx + piece.x + ax), static_cast<int>(by + piece.y + ay),
                        static_cast<int>(std::max(1.0, right - ax)), static_cast<int>(a.get_height() / double(PANGO_SCALE)));
}

// Lists the hot ranges in page order, top to bottom and piece by piece, for the blocks laid out so
// far.
std::vector<MicronView::HotRef> MicronView::allHot() const {
  std::vector<HotRef> out;
  for (int i = 0; i < static_cast<int>(placed_.size()); ++i) {
    const MicronPainted& p = painted_.at(placed_[static_cast<std::size_t>(i)].block);
    for (int k = 0; k < static_cast<int>(p.pieces.size()); ++k)
      for (int h = 0; h < static_cast<int>(p.pieces[static_cast<std::size_t>(k)].hot.size()); ++h) out.push_back({i, k, h, p.block});
  }
  return out;
}

// Empty when the block has no position, either because it is hidden or because its slice has not
// run; scrollTo tells the two apart.
std::optional<Gdk::Rectangle> MicronView::blockRect(int block) const {
  for (const Placed& pl : placed_) {
    if (pl.block != block) continue;
    const MicronPainted& p = painted_.at(block);
    return Gdk::Rectangle(static_cast<int>(originX()), static_cast<int>(pl.y), static_cast<int>(std::max(p.width, 1.0)),
                          static_cast<int>(p.height));
  }
  return std::nullopt;
}

std::vector<Gdk::Rectangle> MicronView::hotRects(int block) const {
  std::vector<Gdk::Rectangle> out;
  for (const HotRef& ref : allHot())
    if (placed_[static_cast<std::size_t>(ref.placed)].block == block) out.push_back(hotRect(ref));
  return out;
}

Gtk::Widget* MicronView::fieldControl(const std::string& fieldId) const {
  const auto it = fields_.find(fieldId);
  // A hidden field belongs to a block that is not shown, so it counts as absent even though its
  // widget is kept.
  if (it == fields_.end() || !it->second->get_visible()) return nullptr;
  return it->second;
}

// Only the heading changes its look, through its fold mark, so only that block is painted again.
// relayout then picks up the blocks that appeared or went, and reuses the rest.
void MicronView::toggleFoldOf(int block) {
  state_.toggleFold(block);
  invalidate(block);
  relayout();
}

void MicronView::activate(const HotRef& ref) {
  const int block = placed_.at(static_cast<std::size_t>(ref.placed)).block;
  const MicronPainted& p = painted_.at(block);
  // Copied, because the steps below drop the painted block that holds the original.
  const MicronHot hot = p.pieces.at(static_cast<std::size_t>(ref.piece)).hot.at(static_cast<std::size_t>(ref.hot));
  if (hot.kind == MicronHotKind::fold) {
    toggleFoldOf(block);
    return;
  }
  // Folding is handled above, so it also works on a page that is not interactive; checks, links
  // and partials stop here.
  if (!options_.interactive) return;
  switch (hot.kind) {
  case MicronHotKind::check:
    state_.toggle(*hot.field);
    // Choosing one radio button can clear another in a different block, so all blocks are
    // repainted. A checkbox affects its own block only.
    if (hot.field->kind == MicronFieldKind::radio) {
      invalidate();
    } else {
      invalidate(block);
    }
    relayout();
    return;
  case MicronHotKind::link: {
    const MicronViewState::Follow f = state_.follow(*hot.run, block);
    if (f.jumpTo) {
      // The new layout has to be in place before scrolling, as the target is looked up in it.
      invalidate();
      relayout();
      scrollTo(*f.jumpTo);
    } else if (f.call && options_.onLink) {
      // The owner may replace this view from the call: nothing of it is used after.
      const LinkHandler handler = options_.onLink;
      handler(f.call->target, f.call->fields);
    }
    return;
  }
  case MicronHotKind::partial: {
    const MicronLinkCall call = state_.openPartial(state_.document().blocks.at(static_cast<std::size_t>(block)));
    if (options_.onLink) {
      // Copied as for a link, so that the function being run survives if the call replaces this
      // view and its options.
      const LinkHandler handler = options_.onLink;
      handler(call.target, call.fields);
    }
    return;
  }
  default: return;
  }
}

// Handles a single press of the left button. The focus is taken even on blank page, so that the
// keyboard works from there.
bool MicronView::onPress(GdkEventButton* e) {
  if (e->button != 1 || e->type != GDK_BUTTON_PRESS) return false;
  surface_->grab_focus();
  double x = e->x, y = e->y;
  surface_->content(e->window, x, y);
  const auto ref = hotAt(x, y);
  if (!ref) return true;
  // Set before activating, since activating may lay the page out again, which makes these indexes
  // stale, or end the view. relayout carries the stored focus over to the new positions.
  setFocus(ref);
  activate(*ref);
  return true;
}

bool MicronView::onMotion(GdkEventMotion* e) {
  double x = e->x, y = e->y;
  surface_->content(e->window, x, y);
  const auto ref = hotAt(x, y);
  auto window = surface_->get_bin_window();
  if (window) {
    // An empty cursor goes back to the one inherited from the parent window.
    window->set_cursor(ref ? Gdk::Cursor::create(get_display(), "pointer") : Glib::RefPtr<Gdk::Cursor>());
  }
  return false;
}

bool MicronView::onTooltip(int x, int y, bool keyboard, const Glib::RefPtr<Gtk::Tooltip>& tip) {
  std::optional<HotRef> ref;
  if (keyboard) {
    // Asked for by keyboard, the tooltip is about the focused item, not what is under the pointer.
    ref = focus_;
  } else {
    // Tooltip coordinates are relative to the visible part, so the scroll offset is added before
    // looking up the point.
    ref = hotAt(x + surface_->get_hadjustment()->get_value(), y + surface_->get_vadjustment()->get_value());
  }
  if (!ref) return false;
  const MicronPainted& p = painted_.at(placed_.at(static_cast<std::size_t>(ref->placed)).block);
  const MicronHot& hot = p.pieces.at(static_cast<std::size_t>(ref->piece)).hot.at(static_cast<std::size_t>(ref->hot));
  if (hot.kind == MicronHotKind::link && hot.run && hot.run->link) {
    tip->set_text(std::string(hot.run->link->target)); // plain text, never markup
    return true;
  }
  if (hot.kind == MicronHotKind::check && hot.field) {
    tip->set_text(hot.field->name + ": " + hot.field->value);
    return true;
  }
  return false;
}

// Scrolls to a block that may not have a position yet, by trying again after each frame. The first
// try waits a frame too, so that the scroll range can take in a layout made just before.
void MicronView::scrollTo(int block) {
  const int generation = ++scrollGeneration_;
  struct Attempt {
    static void run(MicronView* view, int block, int generation, int n) {
      // A newer scroll or a new page source raises the generation and ends this one. The count
      // limits the tries that moved the view to 40.
      if (generation != view->scrollGeneration_ || n >= 40) return;
      if (const auto rect = view->blockRect(block); rect && view->surface_->get_allocated_height() > 1) {
        view->animateTo(rect->get_y() - view->margin());
        return;
      }
      // Still to be laid out: look again after the next slices, without moving meanwhile.
      if (view->layoutPending()) {
        // Waiting for slices does not use up a try, so a long page is not given up on early.
        afterFrame(*view, [view, block, generation, n] { run(view, block, generation, n); });
        return;
      }
      // Not drawn yet: jump near it from the blocks that are, and look again after the frame.
      const std::vector<int> visible = view->state_.visible();
      const auto at = std::find(visible.begin(), visible.end(), block);
      if (at == visible.end()) return;
      std::vector<MicronLaidOutBox> boxes;
      for (std::size_t k = 0; k < view->placed_.size(); ++k)
        boxes.push_back({static_cast<int>(k), view->placed_[k].y, view->painted_.at(view->placed_[k].block).height});
      auto v = view->get_vadjustment();
      const double estimate = micronScrollEstimate(static_cast<int>(at - visible.begin()), boxes,
                                                   v->get_upper() - v->get_page_size(), static_cast<int>(visible.size()));
      // On a page shorter than the view the upper limit would fall below the lower one, which
      // clamp does not allow, so the limit is raised to the lower bound.
      v->set_value(std::clamp(estimate, v->get_lower(), std::max(v->get_lower(), v->get_upper() - v->get_page_size())));
      afterFrame(*view, [view, block, generation, n] { run(view, block, generation, n + 1); });
    }
  };
  afterFrame(*this, [this, block, generation] { Attempt::run(this, block, generation, 0); });
}

// Glides to a position within the scroll range. If an animation is running, only its start, target
// and clock are replaced; the running callback reads these fields on each frame and turns to the
// new target.
void MicronView::animateTo(double target) {
  auto v = get_vadjustment();
  animFrom_ = v->get_value();
  animTo_ = std::clamp(target, v->get_lower(), std::max(v->get_lower(), v->get_upper() - v->get_page_size()));
  // Zero marks a start not yet taken: the first frame sets it, so time lost before that frame does
  // not skip part of the movement.
  animStart_ = 0;
  if (tick_) return;
  tick_ = add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>& clock) {
    const gint64 now = clock->get_frame_time();
    if (!animStart_) animStart_ = now;
    // Frame times are in microseconds, so the movement lasts 200 ms.
    const double t = std::min(1.0, (now - animStart_) / 200000.0);
    // Fast at first, then slowing: halfway in time gives 1 - 0.125 = 0.875, so a move from 0 to
    // 400 has reached 350 after 100 ms.
    const double eased = 1 - std::pow(1 - t, 3);
    get_vadjustment()->set_value(animFrom_ + (animTo_ - animFrom_) * eased);
    if (t >= 1) {
      // Returning false makes GTK remove the callback. The id is cleared first, so the destructor
      // does not remove it again and the next call adds a new one.
      tick_ = 0;
      return false;
    }
    return true;
  });
}

} // namespace quarn
