/*
 * Shows one contact as a list row or grid tile that can be handed another contact later. apply
 * compares the new look and mode with those held: if nothing changed it stops, the same shape goes
 * to bind, which rewrites texts in place, and anything else goes to rebuild, which makes the
 * widgets and stores the pointers bind writes through. Clicks and keys read look_ when they run,
 * so they act on the contact shown at that moment.
 */
#include "lib/screens/people/peer_rows.hpp"

#include "lib/screens/people/people_widgets.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/replace_content.hpp"
#include "lib/widgets/kit_marks.hpp"
#include "lib/widgets/kit_messages.hpp"
#include "lib/widgets/tooltips.hpp"

namespace quarn {

PeerRowView::PeerRowView(std::function<void(const std::string&)> onOpen,
                         std::function<void(const std::string&, Gtk::Widget&)> onOptions)
    : AccessibleControl(static_cast<Gtk::Widget&>(*this)), onOpen_(std::move(onOpen)),
      onOptions_(std::move(onOptions)) {
  // The event box gets an input-only window: it receives events but paints no background of its
  // own.
  set_visible_window(false);
  set_can_focus(true);
  add_events(Gdk::BUTTON_PRESS_MASK | Gdk::KEY_PRESS_MASK);
  // With false the handlers run ahead of the default ones, and returning true ends the event
  // there.
  signal_button_press_event().connect(sigc::mem_fun(*this, &PeerRowView::onButton), false);
  signal_key_press_event().connect(sigc::mem_fun(*this, &PeerRowView::onKey), false);
}

PeerRowView::~PeerRowView() { releaseAccessible(); }

namespace {

// What decides which widgets a row holds; the texts and colours inside
// them can change in place.
bool sameShape(const people::RowLook& a, const people::RowLook& b) {
  // bind does not touch the chip, the tier badge or the blocked and trusted marks, so a difference
  // in any of them must lead to a rebuild. Whatever a new widget shows that bind does not rewrite
  // belongs in this comparison.
  return a.network == b.network && a.tier == b.tier && a.blocked == b.blocked && a.trusted == b.trusted &&
         a.chip == b.chip;
}

// A tile four to a row is narrow: its line goes on under itself ("added by
// hand ·" over "not seen yet") rather than being cut, and breaks between
// its parts, whose own spaces do not break.
std::string metaShown(const std::string& meta, bool grid) {
  if (!grid) return meta;
  const std::string nbsp = "\u00a0";
  const std::string dot = " \u00b7 ";
  std::string whole;
  std::size_t from = 0;
  while (true) {
    const std::size_t end = meta.find(dot, from);
    // "added by hand · not seen yet" gives two parts whose inner spaces become U+00A0, while those
    // around the dot stay breakable. Going byte by byte is sound in UTF-8, where no byte of a
    // longer character equals a space.
    for (char c : meta.substr(from, end == std::string::npos ? std::string::npos : end - from)) {
      whole += c == ' ' ? nbsp : std::string(1, c);
    }
    if (end == std::string::npos) break;
    whole += dot;
    from = end + dot.size();
  }
  return whole;
}

} // namespace

void PeerRowView::apply(const people::RowLook& look, const PeerRowMode& mode) {
  // built_ is tested too, since a first look equal to the default look_ would otherwise leave the
  // row without widgets.
  if (built_ && look == look_ && mode == mode_) return;
  // A row handed another contact of the same shape (a search, a scroll)
  // keeps its widgets: making and realizing them again cost most of a
  // keystroke.
  const bool inPlace = built_ && mode == mode_ && sameShape(look, look_);
  // This and inPlace must be worked out before look_ and mode_ are overwritten.
  const bool recolor = look.badge.color != look_.badge.color;
  look_ = look;
  mode_ = mode;
  if (inPlace) {
    // bind leaves the colour alone; a rebuild gives the new badge its colour when making it.
    if (recolor) statusBadge_->setColor(look_.badge.color);
    bind();
  } else {
    rebuild();
  }
}

Gtk::Widget* orgChipWidget(const people::OrgChip& chip) {
  const bool known = chip.known;
  auto* frame = Gtk::make_managed<KitFrame>(
      [known](const QuarnTokens& t) {
        return FrameLook{.fill = known ? t.accentSoft : t.surfaceAlt, .radius = 8};
      },
      Insets{8, 2, 8, 2});
  auto* text = ellipsized(chip.text(), monoStyle(10, 500), known ? Paint(&QuarnTokens::accent) : Paint(&QuarnTokens::inkMuted));
  frame->setContent(text);
  frame->set_halign(Gtk::ALIGN_START);
  setKey(*frame, "peer-org-chip");
  setQuarnTooltip(*frame, chip.tooltip());
  return frame;
}

// Builds the marks of a network contact, as a right-aligned column or a wrapping line, and leaves
// statusBadge_ pointing at the new status badge for apply and bind.
Gtk::Widget* PeerRowView::badges(bool compact, bool column) {
  Gtk::Container* box = nullptr;
  if (column) {
    auto* b = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 4);
    b->set_valign(Gtk::ALIGN_CENTER);
    box = b;
  } else {
    box = Gtk::make_managed<WrapBox>(6, 4);
  }
  auto add = [&](Gtk::Widget* w) {
    if (column) w->set_halign(Gtk::ALIGN_END);
    if (auto* b = dynamic_cast<Gtk::Box*>(box)) {
      b->pack_start(*w, Gtk::PACK_SHRINK);
    } else {
      static_cast<WrapBox*>(box)->append(w);
    }
  };
  statusBadge_ = Gtk::make_managed<OpsBadge>(look_.badge.text, look_.badge.color, 9);
  add(statusBadge_);
  add(Gtk::make_managed<VendorBadge>(look_.tier, compact, true));
  if (look_.blocked) add(Gtk::make_managed<OpsBadge>("BLOCKED", &QuarnTokens::danger, 9));
  // Blocked wins: a contact that is both blocked and trusted shows only BLOCKED.
  if (!look_.blocked && look_.trusted) add(Gtk::make_managed<TrustBadge>());
  return box;
}

// Makes every widget anew from look_ and mode_, which apply must have set first. The pointer
// members are all assigned again on the way, so one copied out before a rebuild no longer names
// the widget on show.
void PeerRowView::rebuild() {
  built_ = true;
  ++builds_;

  auto* outer = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 4);
  auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  avatar_ = Gtk::make_managed<QuarnAvatar>(look_.label, 44, look_.badge.statusWord);
  avatar_->set_valign(Gtk::ALIGN_CENTER);
  line->pack_start(*avatar_, Gtk::PACK_SHRINK);
  auto* text = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 3);
  text->set_valign(Gtk::ALIGN_CENTER);
  name_ = ellipsized(look_.name, sansStyle(14.5, 600), &QuarnTokens::ink);
  text->pack_start(*name_, Gtk::PACK_SHRINK);
  meta_ = ellipsized(metaShown(look_.meta, mode_.grid), monoStyle(10), &QuarnTokens::inkFaint);
  if (mode_.grid) {
    meta_->set_single_line_mode(false);
    meta_->set_line_wrap(true);
    // A part too wide for the tile can still break between characters, as its no-break spaces
    // offer no other place.
    meta_->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    meta_->set_lines(2);
  }
  text->pack_start(*meta_, Gtk::PACK_SHRINK);
  if (look_.network && look_.chip) text->pack_start(*orgChipWidget(*look_.chip), Gtk::PACK_SHRINK);
  line->pack_start(*text, Gtk::PACK_EXPAND_WIDGET);
  if (!look_.network) {
    // This is the only badge of a contact outside a network. The two network layouts get
    // statusBadge_ from badges instead, so bind finds it set whichever way the row was built.
    statusBadge_ = Gtk::make_managed<OpsBadge>(look_.badge.text, look_.badge.color, 9);
    statusBadge_->set_valign(Gtk::ALIGN_CENTER);
    line->pack_start(*statusBadge_, Gtk::PACK_SHRINK);
  } else if (mode_.badgesBeside) {
    line->pack_start(*badges(false, true), Gtk::PACK_SHRINK);
  }
  // The callbacks read the contact when they run: a row may show another
  // one by then.
  KitFrame* options = makeIconButton("more_vert", 18, &QuarnTokens::inkFaint, nullptr, 32, 8);
  // The handler is set after the button is made because it passes that very button on to
  // onOptions_.
  options->setOnTap([this, options] {
    if (onOptions_) onOptions_(look_.hash, *options);
  });
  options->set_valign(Gtk::ALIGN_CENTER);
  setQuarnTooltip(*options, "Contact options");
  options_ = options;
  line->pack_start(*options, Gtk::PACK_SHRINK);
  outer->pack_start(*line, Gtk::PACK_SHRINK);
  if (look_.network && !mode_.badgesBeside) {
    Gtk::Widget* wrapped = badges(true, false);
    // 44 for the avatar plus 12 of spacing in the line gives 56, so the badges start under the
    // name.
    wrapped->set_margin_start(56);
    outer->pack_start(*wrapped, Gtk::PACK_SHRINK);
  }

  const bool grid = mode_.grid;
  frame_ = Gtk::make_managed<KitFrame>(
      [grid](const QuarnTokens& t) {
        if (grid) return FrameLook{.fill = t.surface, .border = t.border, .borderWidth = 1, .radius = 12};
        return FrameLook{.border = t.border, .borderWidth = 1, .bottomLineOnly = true};
      },
      grid ? Insets{14, 12, 14, 12} : Insets{16, 13, 16, 13});
  frame_->setContent(outer);
  // The frame takes the presses, so it hears the secondary click itself.
  frame_->signal_button_press_event().connect(sigc::mem_fun(*this, &PeerRowView::onButton), false);
  frame_->setOnTap([this] {
    if (onOpen_) onOpen_(look_.hash);
  });
  // The row itself takes the focus and speaks for the frame.
  frame_->set_can_focus(false);
  frame_->setAccessibleRole(AccessRole::panel);
  // -1 leaves the width free, and the height is a minimum, so taller content can still stretch the
  // tile.
  if (grid && mode_.tileHeight > 0) frame_->set_size_request(-1, static_cast<int>(mode_.tileHeight));
  replaceContent(*this, frame_);
  // Comes after the widgets are stored, since it writes to name_, meta_ and options_.
  bindKeysAndNames();
  pressableChanged();
}

// Needs an earlier rebuild with the same mode and shape, because it writes through the pointers
// made there.
void PeerRowView::bind() {
  avatar_->setName(look_.label);
  avatar_->setStatus(look_.badge.statusWord);
  setTextIfChanged(*name_, look_.name);
  setTextIfChanged(*meta_, metaShown(look_.meta, mode_.grid));
  statusBadge_->setText(look_.badge.text);
  bindKeysAndNames();
  shownTextChanged();
}

void PeerRowView::bindKeysAndNames() {
  setKey(*this, "peer-row-" + look_.hash);
  // network is part of the shape, so a reused name_ cannot carry this key over to a contact
  // outside a network.
  if (look_.network) setKey(*name_, people::contactNameKey(look_.hash));
  setKey(*meta_, "peer-meta-" + look_.hash);
  setKey(*options_, people::peerOptionsKey(look_.hash));
  // Twenty rows hold twenty of these: read out, each says whose it is.
  static_cast<KitFrame*>(options_)->setAccessibleName(people::contactOptionsName(look_.name));
  std::string status = look_.badge.text;
  // BLOCKED is spoken for any blocked contact, also outside a network, where rebuild adds no such
  // badge; TRUSTED follows the same conditions as its badge.
  if (look_.blocked) status += ", BLOCKED";
  if (look_.network && !look_.blocked && look_.trusted) status += ", TRUSTED";
  if (!look_.meta.empty()) status += ", " + look_.meta;
  setAccessibleDescription(status);
}

// Connected on both the row and its frame. Returning true on the frame keeps the press from going
// up to the row, which would call onOptions_ a second time.
bool PeerRowView::onButton(GdkEventButton* event) {
  if (event->type == GDK_BUTTON_PRESS && event->button == 3) {
    if (onOptions_ && options_) onOptions_(look_.hash, *options_);
    return true;
  }
  return false;
}

bool PeerRowView::on_focus(Gtk::DirectionType direction) {
  if (frame_) {
    // An empty result means the helper made no decision, and the event box's own focus handling
    // takes over.
    if (const std::optional<bool> moved = focusControlThenInside(*this, *frame_, direction)) return *moved;
  }
  return Gtk::EventBox::on_focus(direction);
}

bool PeerRowView::onKey(GdkEventKey* event) {
  // Testing the Shift bit alone lets the shortcut work while other bits, such as Caps Lock, are
  // set in state.
  const bool shiftF10 = event->keyval == GDK_KEY_F10 && (event->state & GDK_SHIFT_MASK);
  if (event->keyval == GDK_KEY_Menu || shiftF10) {
    if (onOptions_ && options_) onOptions_(look_.hash, *options_);
    return true;
  }
  if (event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter || event->keyval == GDK_KEY_space) {
    if (onOpen_) onOpen_(look_.hash);
    return true;
  }
  // Other keys, Tab among them, go on to the window's own handling.
  return false;
}

} // namespace quarn
