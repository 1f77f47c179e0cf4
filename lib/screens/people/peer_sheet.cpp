/*
 * Builds the sheet for one peer from a snapshot of facts read once when it opens, then hands the
 * widget tree to openSheet. After that only the tick labels and the location control go back to
 * the store; the reach sentence and the choice between block and unblock stay as they were at
 * opening. Rename, block, unblock and delete close the sheet first. What follows a rename, block
 * or unblock runs on the Caller, the widget that opened the sheet, because the sheet's own widgets
 * can no longer carry a dialog or a message. The location control is the exception: it works in
 * place and reports on itself.
 */
#include "lib/screens/people/peer_sheet.hpp"

#include "lib/providers/quarn_provider.hpp"
#include "lib/screens/people/logic/peer_sheet.hpp"
#include "lib/screens/people/people_dialogs.hpp"
#include "lib/screens/people/people_widgets.hpp"
#include "lib/theme/theme_host.hpp"
#include "lib/utils/log.hpp"
#include "lib/widgets/dialogs.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_buttons.hpp"
#include "lib/widgets/kit_headers.hpp"
#include "lib/widgets/kit_messages.hpp"
#include "lib/widgets/kit_rows.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/life.hpp"
#include "lib/widgets/reach_display.hpp"
#include "lib/widgets/sheets.hpp"
#include "lib/widgets/snack_bars.hpp"
#include "lib/widgets/tooltips.hpp"

namespace quarn {
namespace {

using people::PeerSheetFacts;

// Where an action reports once the sheet is gone.
struct Caller {
  // Borrowed, not owned: it may be dereferenced only while life is alive, so test life again after
  // every co_await.
  Gtk::Widget* context;
  // Taken from the context widget, not from the sheet, so closing the sheet does not end it.
  WeakLife life;
};

// The caption takes the spare width, which pushes the child to the right edge. It is aligned to
// the top so that it stays level with the first line of a taller child, such as the position with
// its age below.
Gtk::Widget* cxRow(const std::string& label, Gtk::Widget* child) {
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  auto* caption = Gtk::make_managed<KitLabel>(label, sansStyle(13), &QuarnTokens::inkMuted);
  caption->set_xalign(0);
  caption->set_valign(Gtk::ALIGN_START);
  row->pack_start(*caption, Gtk::PACK_EXPAND_WIDGET);
  row->pack_start(*child, Gtk::PACK_SHRINK);
  return row;
}

// Right-aligned inside its own allocation too, which matters when it is stacked above a line of
// another width.
KitLabel* cxValue(const std::string& text) {
  auto* value = Gtk::make_managed<KitLabel>(text, sansStyle(13, 600), &QuarnTokens::ink);
  value->set_xalign(1);
  return value;
}

// A 44 by 44 frame with radius 22, half its side, so it draws as a circle. The text is fixed white
// and does not follow the theme tokens.
Gtk::Widget* node(const std::string& text, Paint fill) {
  // The paint is resolved in the callback from the tokens handed to it, so no colour is frozen
  // when the node is built.
  auto* frame = Gtk::make_managed<KitFrame>(
      [fill](const QuarnTokens& t) { return FrameLook{.fill = fill.resolve(t), .radius = 22}; });
  frame->set_size_request(44, 44);
  auto* label = Gtk::make_managed<KitLabel>(text, sansStyle(13, 700), Paint(Color{0xFFFFFFFFu}));
  label->set_halign(Gtk::ALIGN_CENTER);
  label->set_valign(Gtk::ALIGN_CENTER);
  frame->setContent(label);
  return frame;
}

// Draws "You", a line and the peer. While the level is finding, the far node is a "?" in a neutral
// colour instead of the peer's initials in the reach colour.
Gtk::Widget* routeDiagram(const std::string& name, const Reach& reach) {
  const ReachLevel level = reach.level();
  const Paint color = people::reachColor(level);
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 0);
  setKey(*row, "route-diagram");
  row->set_halign(Gtk::ALIGN_CENTER);
  row->pack_start(*node("You", &QuarnTokens::accent), Gtk::PACK_SHRINK);
  // The drawing callback copies level and color, since it runs long after the Reach reference
  // passed in here may have gone.
  auto* line = Gtk::make_managed<KitCanvas>(120, 44, [level, color](const Cairo::RefPtr<Cairo::Context>& cr,
                                                                   const QuarnTokens& t, double w, double h) {
    setSourceColor(cr, level == ReachLevel::finding ? t.border : color.resolve(t));
    cr->set_line_width(2);
    // Two segments with a dot between them. At the requested width of 120 they run from 4 to 52
    // and from 68 to 116, and the dot of radius 4 at 60 covers 56 to 64, leaving a gap of 4 on
    // each side.
    if (level == ReachLevel::relay) {
      cr->move_to(4, h / 2);
      cr->line_to(w / 2 - 8, h / 2);
      cr->move_to(w / 2 + 8, h / 2);
      cr->line_to(w - 4, h / 2);
      cr->stroke();
      // The stroke above has emptied the path. Without that, cairo would join the last segment's
      // end to the start of the arc.
      cr->arc(w / 2, h / 2, 4, 0, 2 * 3.14159265358979);
      cr->fill();
    } else {
      cr->move_to(4, h / 2);
      cr->line_to(w - 4, h / 2);
      cr->stroke();
    }
  });
  row->pack_start(*line, Gtk::PACK_SHRINK);
  if (level == ReachLevel::finding) {
    row->pack_start(*node("?", &QuarnTokens::borderStrong), Gtk::PACK_SHRINK);
  } else {
    row->pack_start(*node(initialsFor(name), color), Gtk::PACK_SHRINK);
  }
  return row;
}

// A label that follows the store's poll tick.
KitLabel* tickLabel(QuarnProvider& store, TextStyle style, Paint color, std::function<std::string()> read) {
  // read gives the first text here and runs again on each poll tick, so it must own whatever it
  // captures.
  auto* label = Gtk::make_managed<KitLabel>(read(), style, color);
  label->set_xalign(1);
  // The listener holds a bare label pointer; tying the subscription to the label's life keeps a
  // tick from reaching a destroyed label.
  keepWhileAlive(*label, store.pollTick().addListener([label, read] { label->set_text(read()); }));
  return label;
}

// ---------------------------------------------------------------- block and unblock

Task<void> blockPeer(Caller caller, QuarnProvider* store, std::string hash, std::string name) {
  // Uses the context without a test of its own: the block button checks the caller's life just
  // before it spawns this.
  auto asking = showBlockDurationPicker(*caller.context, people::blockTitle(name));
  people::BlockDuration d = co_await std::move(asking);
  // Nothing has reached the store yet, so leaving here blocks nobody. That includes a caller that
  // went away while the picker was open, even if a duration was confirmed.
  if (!d.confirmed || !caller.life.alive()) co_return;
  auto blocking = store->blockPeer(hash, d.durationSeconds);
  std::optional<std::string> code = co_await std::move(blocking);
  // The block request has already been made by now; a caller that is gone loses only the message.
  if (!caller.life.alive()) co_return;
  showSnackBar(*caller.context, {.text = people::blockOutcome(name, code)});
}

// A block is lifted by identity, while the sheet knows the peer by hash, so the store maps one to
// the other first. Unlike blockPeer this needs no dialog, and so it does its work even when the
// caller is gone.
Task<void> unblockPeer(Caller caller, QuarnProvider* store, std::string hash, std::string name) {
  auto identity = store->blockedIdentityForSource(hash);
  if (!identity) {
    // Nothing to lift here; the People tab's Blocked sheet lists every block.
    if (caller.life.alive()) showSnackBar(*caller.context, {.text = people::unblockUnmatched(name)});
    co_return;
  }
  auto unblocking = store->unblockPeer(*identity);
  const bool ok = co_await std::move(unblocking);
  if (!caller.life.alive()) co_return;
  showSnackBar(*caller.context, {.text = people::unblockOutcome(name, ok)});
}

// ---------------------------------------------------------------- location sharing

class GpsShareControl : public Gtk::Box {
public:
  GpsShareControl(QuarnProvider& store, std::string hash, std::string name);

private:
  void update();
  void choose(GpsShareMode mode);
  static Task<void> readGlobal(GpsShareControl* self, WeakLife life);
  static Task<void> set(GpsShareControl* self, WeakLife life, GpsShareMode mode);

  // A reference, so the store must outlive the control.
  QuarnProvider& store_;
  std::string hash_;
  std::string name_;
  // True while a set() waits for its answer; choose() ignores presses during that time.
  bool busy_ = false;
  // Empty until readGlobal gets an answer or set() comes back with a lower mode than was asked
  // for. The caption is worded from it together with shown_.
  std::optional<GpsShareMode> global_;
  // The store's mode for this peer as last read here. The listener compares against it, and
  // update() draws it.
  GpsShareMode shown_ = GpsShareMode::off;
  KitIcon* icon_ = nullptr;
  KitLabel* caption_ = nullptr;
  QuarnSegmented<GpsShareMode>* segments_ = nullptr;
  // Kept as a member because the listener captures this and must not outlast the control.
  Subscription listening_;
};

GpsShareControl::GpsShareControl(QuarnProvider& store, std::string hash, std::string name)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8), store_(store), hash_(std::move(hash)), name_(std::move(name)) {
  setKey(*this, "gps-share-control");
  auto* head = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  icon_ = Gtk::make_managed<KitIcon>("location_on", 18, &QuarnTokens::inkFaint);
  head->pack_start(*icon_, Gtk::PACK_SHRINK);
  auto* title = Gtk::make_managed<KitLabel>("Share my location with " + name_, sansStyle(13.5, 600), &QuarnTokens::ink);
  title->set_xalign(0);
  title->set_line_wrap(true);
  head->pack_start(*title, Gtk::PACK_EXPAND_WIDGET);
  pack_start(*head, Gtk::PACK_SHRINK);
  caption_ = Gtk::make_managed<KitLabel>("", sansStyle(12), &QuarnTokens::inkFaint);
  setKey(*caption_, "gps-share-caption");
  caption_->set_xalign(0);
  caption_->set_line_wrap(true);
  // Caps the natural width, so a long caption wraps instead of widening the sheet.
  caption_->set_max_width_chars(60);
  pack_start(*caption_, Gtk::PACK_SHRINK);
  // Read before the segments are made, so that they start on the same mode update() will draw.
  shown_ = store_.gpsShareModeFor(hash_);
  segments_ = Gtk::make_managed<QuarnSegmented<GpsShareMode>>(
      std::vector<QuarnSegmentedOption<GpsShareMode>>{{GpsShareMode::off, "Off"},
                                                       {GpsShareMode::approximate, "Approximate"},
                                                       {GpsShareMode::exact, "Exact"}},
      shown_, [this](GpsShareMode mode) { choose(mode); });
  pack_start(*segments_, Gtk::PACK_SHRINK);
  auto* hint = Gtk::make_managed<QuarnHint>(
      "Off shares nothing. Approximate shares about a 1 km area; Exact shares a precise fix.");
  hint->set_xalign(0);
  hint->set_line_wrap(true);
  pack_start(*hint, Gtk::PACK_SHRINK);
  // Must come after icon_, caption_ and segments_ are set, since update() dereferences all three.
  update();
  // Only a change of this peer's mode redraws the control.
  listening_ = store_.addListener([this] {
    if (store_.gpsShareModeFor(hash_) != shown_) {
      shown_ = store_.gpsShareModeFor(hash_);
      update();
    }
  });
  // The control is usable at once; the caption is worded again if the global precision arrives.
  spawn(readGlobal(this, widgetLife(*this)), "read location precision");
}

// Static, with the life passed in: after the await self may dangle, so life is tested before self
// is touched.
Task<void> GpsShareControl::readGlobal(GpsShareControl* self, WeakLife life) {
  std::optional<GpsShareMode> mode;
  try {
    auto reading = self->store_.fetchGpsPrecision();
    mode = co_await std::move(reading);
  } catch (const std::exception&) {
    // A failed read is treated like an empty answer: global_ stays as it was and nothing is
    // reported.
    co_return;
  }
  if (!life.alive() || !mode) co_return;
  self->global_ = mode;
  self->update();
}

// Draws from the members only for the mode; whoever changes shown_ or global_ calls this
// afterwards.
void GpsShareControl::update() {
  PeerPtr peer = store_.peerForHash(hash_);
  // A peer the store does not know counts the same as one whose protoVersion tests false.
  const auto caption = people::shareCaption(name_, shown_, global_, peer && peer->protoVersion);
  caption_->set_text(caption.text);
  caption_->setColor(caption.danger ? Paint(&QuarnTokens::danger) : Paint(&QuarnTokens::inkFaint));
  icon_->setPaint(shown_ == GpsShareMode::off ? Paint(&QuarnTokens::inkFaint) : Paint(&QuarnTokens::accent));
  // Puts the selection back on the stored mode, whichever segment was pressed.
  segments_->setSelected(shown_);
}

void GpsShareControl::choose(GpsShareMode mode) {
  // A press during a running request is dropped, not queued.
  if (busy_) return;
  spawn(set(this, widgetLife(*this), mode), "set location sharing");
}

Task<void> GpsShareControl::set(GpsShareControl* self, WeakLife life, GpsShareMode mode) {
  self->busy_ = true;
  auto setting = self->store_.setPeerGpsShare(self->hash_, mode);
  std::optional<GpsShareMode> effective = co_await std::move(setting);
  if (!life.alive()) co_return;
  self->busy_ = false;
  // Relies on the order of the enum's values. A result below the requested mode is kept as the
  // global limit, so the caption can take it into account without another fetch; an equal result
  // or no result leaves global_ alone.
  if (effective && *effective < mode) self->global_ = *effective;
  // shown_ is not set from the answer. It moves only when the listener sees the store's mode
  // change, so a request the store did not take leaves the old mode on display.
  self->update();
  // The sheet stays open for this action, so the message hangs on the control itself.
  if (auto text = people::shareOutcome(mode, effective)) showSnackBar(*self, {.text = *text, .durationMs = 4000});
}

// ---------------------------------------------------------------- the sheet

QuarnButton* actionButton(const std::string& label, const std::string& icon, QuarnButtonVariant variant,
                          std::function<void()> onPressed) {
  return Gtk::make_managed<QuarnButton>(QuarnButtonParams{
      .label = label, .icon = icon, .onPressed = std::move(onPressed), .variant = variant, .expand = true});
}

Gtk::Widget* hint(const std::string& text) {
  auto* h = Gtk::make_managed<QuarnHint>(text);
  h->set_xalign(0);
  h->set_line_wrap(true);
  return h;
}

// The facts and options are references that end soon after this returns, so each handler below
// copies what it needs.
Gtk::Widget* sheetContent(QuarnProvider& store, const PeerSheetFacts& f, const ConnectionSheetOptions& options,
                          Caller caller) {
  auto* column = paddedColumn(14, 20, 0);
  setKey(*column, "connection-sheet");
  column->set_margin_bottom(20);
  column->pack_start(*sheetGrab(), Gtk::PACK_SHRINK);

  // Kept by the handlers and tick labels after this function returns, so the store must outlive
  // the sheet.
  QuarnProvider* storePtr = &store;
  auto* header = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  auto* title = ellipsized("Connection to " + f.name, sansStyle(17, 700), &QuarnTokens::ink);
  header->pack_start(*title, Gtk::PACK_EXPAND_WIDGET);
  if (f.peer) {
    // A copy for the handler; the rename dialog gets the contact as it was when the sheet opened.
    // A hash the store does not know gets no rename button.
    Peer peer = *f.peer;
    auto* rename = Gtk::make_managed<HeaderAction>("edit", nullptr, false, "Rename contact");
    setKey(*rename, "connection-sheet-rename");
    rename->setOnTapAction([rename, caller, storePtr, peer] {
      closePopup(*rename);
      if (caller.life.alive()) spawn(showRenamePeerDialog(*caller.context, *storePtr, peer), "rename contact");
    });
    header->pack_start(*rename, Gtk::PACK_SHRINK);
  }
  auto* close = Gtk::make_managed<HeaderAction>("close", nullptr, false, "Close");
  setKey(*close, "connection-sheet-close");
  close->setOnTapAction([close] { closePopup(*close); });
  header->pack_start(*close, Gtk::PACK_SHRINK);
  column->pack_start(*header, Gtk::PACK_SHRINK);

  column->pack_start(*routeDiagram(f.name, f.reach), Gtk::PACK_SHRINK);
  const Paint reachColor = people::reachColor(f.reach.level());
  auto* sentence = Gtk::make_managed<KitLabel>(people::reachSentence(f.reach, f.name), sansStyle(14, 600), reachColor);
  setKey(*sentence, "connection-reach-sentence");
  sentence->set_justify(Gtk::JUSTIFY_CENTER);
  sentence->set_xalign(0.5);
  sentence->set_line_wrap(true);
  column->pack_start(*sentence, Gtk::PACK_SHRINK);

  auto* signal = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  signal->pack_start(*Gtk::make_managed<ReachMeter>(f.reach), Gtk::PACK_SHRINK);
  signal->pack_start(*Gtk::make_managed<KitLabel>(people::signalWord(f.reach.level()), sansStyle(13, 600), reachColor),
                     Gtk::PACK_SHRINK);
  column->pack_start(*cxRow("Signal", signal), Gtk::PACK_SHRINK);
  column->pack_start(*cxRow("Carried over", cxValue(people::carriedOverText(f))), Gtk::PACK_SHRINK);
  column->pack_start(*cxRow("Round trip", cxValue(people::roundTripText(f.roundTrip))), Gtk::PACK_SHRINK);
  const std::string hash = f.hash;
  // Looks the peer up again on every tick instead of using f.peer, so fresh news from the peer
  // shows while the sheet is open. An unknown peer reaches lastHeardText as null.
  auto* heard = tickLabel(store, sansStyle(13, 600), &QuarnTokens::ink, [storePtr, hash] {
    PeerPtr current = storePtr->peerForHash(hash);
    return people::lastHeardText(current.get(), DateTime::now(storePtr->clock()));
  });
  setKey(*heard, "connection-last-heard");
  column->pack_start(*cxRow("Last heard", heard), Gtk::PACK_SHRINK);
  if (auto announced = people::announcesAs(f.peer.get())) {
    column->pack_start(*cxRow("Announces as", cxValue(*announced)), Gtk::PACK_SHRINK);
  }
  if (options.position) {
    // The coordinates stay as the caller gave them; only the age line below them ticks.
    const GpsPosition position = *options.position;
    auto* where = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
    where->pack_start(*cxValue(position.coordinateLabel()), Gtk::PACK_SHRINK);
    where->pack_start(*tickLabel(store, sansStyle(12), &QuarnTokens::inkFaint,
                                 [storePtr, position] {
                                   return people::positionAgeLine(position, DateTime::now(storePtr->clock()));
                                 }),
                      Gtk::PACK_SHRINK);
    column->pack_start(*cxRow("Last known position", where), Gtk::PACK_SHRINK);
  }
  auto* explain = Gtk::make_managed<KitFrame>(
      [](const QuarnTokens& t) {
        return FrameLook{.fill = t.surfaceAlt, .border = t.border, .borderWidth = 1, .radius = 12};
      },
      Insets::all(12));
  auto* explainText = Gtk::make_managed<KitLabel>(people::explanation(f.reach, f.name), sansStyle(12.5),
                                                  &QuarnTokens::inkMuted);
  explainText->set_xalign(0);
  explainText->set_line_wrap(true);
  explain->setContent(explainText);
  column->pack_start(*explain, Gtk::PACK_SHRINK);
  column->pack_start(*Gtk::make_managed<GpsShareControl>(store, f.hash, f.name), Gtk::PACK_SHRINK);

  const std::string name = f.name;
  QuarnButton* block = nullptr;
  if (f.blocked) {
    // Made without a handler, because the handler needs the button's own pointer to close the
    // sheet.
    block = actionButton(people::blockButtonLabel(true, name), "lock_open", QuarnButtonVariant::secondary, nullptr);
    block->setOnPressed([block, caller, storePtr, hash, name] {
      closePopup(*block);
      // No life test here: lifting the block needs no caller, and unblockPeer tests before it
      // reports.
      spawn(unblockPeer(caller, storePtr, hash, name), "unblock peer");
    });
  } else {
    block = actionButton(people::blockButtonLabel(false, name), "block", QuarnButtonVariant::dangerSoft, nullptr);
    block->setOnPressed([block, caller, storePtr, hash, name] {
      closePopup(*block);
      // Blocking has to ask for a duration first, so without a live caller to hold the picker
      // nothing is started.
      if (caller.life.alive()) spawn(blockPeer(caller, storePtr, hash, name), "block peer");
    });
  }
  setKey(*block, "connection-block");
  column->pack_start(*block, Gtk::PACK_SHRINK);
  column->pack_start(*hint(people::blockHint(f.blocked, name)), Gtk::PACK_SHRINK);
  if (options.onDelete) {
    column->pack_start(*Gtk::make_managed<Gtk::Separator>(), Gtk::PACK_SHRINK);
    // Copied out of options, which will be gone when the button is pressed.
    auto onDelete = options.onDelete;
    QuarnButton* remove = actionButton("Delete conversation", "delete_outline", QuarnButtonVariant::dangerSoft, nullptr);
    setKey(*remove, "delete_conversation");
    remove->setOnPressed([remove, onDelete] {
      closePopup(*remove);
      // Nothing is asked or erased here; any confirmation and the deletion itself are up to the
      // callback.
      onDelete();
    });
    column->pack_start(*remove, Gtk::PACK_SHRINK);
    column->pack_start(*hint("Erases this thread from this device. It cannot be undone."), Gtk::PACK_SHRINK);
  }
  auto* scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
  // No sideways scrolling, which is why the long labels above wrap or are ellipsized.
  scroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  // Lets the sheet ask for the height of its content; a scrolled window would otherwise ask for
  // very little.
  scroll->set_propagate_natural_height(true);
  scroll->add(*column);
  return scroll;
}

} // namespace

void showConnectionDetailSheet(Gtk::Widget& context, QuarnProvider& store, const std::string& hash,
                               ConnectionSheetOptions options) {
  const PeerSheetFacts facts = PeerSheetFacts::take(store, hash);
  Gtk::Widget* content = sheetContent(store, facts, options, Caller{&context, widgetLife(context)});
  openSheet(context, content, {.key = "connection-sheet-surface"});
}

} // namespace quarn
