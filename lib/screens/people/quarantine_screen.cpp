#include "lib/screens/people/quarantine_screen.hpp"

#include <algorithm>

#include "lib/providers/quarn_provider.hpp"
#include "lib/screens/people/people_dialogs.hpp"
#include "lib/theme/theme_host.hpp"
#include "lib/utils/log.hpp"
#include "lib/widgets/dialogs.hpp"
#include "lib/widgets/replace_content.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_buttons.hpp"
#include "lib/widgets/kit_headers.hpp"
#include "lib/widgets/kit_marks.hpp"
#include "lib/widgets/kit_messages.hpp"
#include "lib/widgets/kit_rows.hpp"
#include "lib/widgets/life.hpp"
#include "lib/widgets/menus.hpp"
#include "lib/widgets/navigator.hpp"
#include "lib/widgets/snack_bars.hpp"
#include "lib/widgets/tooltips.hpp"
#include "lib/widgets/widget_key.hpp"

namespace quarn {
namespace {

std::int64_t nowSeconds(const QuarnProvider& store) { return DateTime::now(store.clock()).millisSinceEpoch() / 1000; }

KitLabel* wrapped(const std::string& text, TextStyle style, Paint color) {
  auto* label = Gtk::make_managed<KitLabel>(text, style, color);
  label->set_xalign(0);
  label->set_line_wrap(true);
  label->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  return label;
}

// The keys of a card's controls: the prefix names the control, the rest is
// the message id.
constexpr const char* kCardControls[] = {"quarantine_trust_", "quarantine_once_", "quarantine_more_"};

// The guard holds the message for the whole decision, dialogs included;
// the id is released whatever happens.
struct Held {
  people::RequestGuards* guards;
  std::string id;
  WeakLife life;
  ~Held() {
    if (life.alive()) guards->leave(id);
  }
};

} // namespace

QuarantineScreen::QuarantineScreen(QuarnProvider& store, Clock* clock)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), store_(store), guards_([this] { coalescer_.request(); }),
      clock_(clock ? *clock : Clock::system()), coalescer_([this] { refresh(); }) {
  setKey(*this, "quarantine_screen");
  countSlot_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 0);
  auto* reload = Gtk::make_managed<HeaderAction>("refresh", [this] { spawn(store_.loadQuarantine(), "loadQuarantine"); },
                                                 false, "Reload");
  setKey(*reload, "quarantine_reload");
  reload_ = reload;
  auto* header = Gtk::make_managed<BzBackHeader>(
      "Message requests",
      [this] {
        if (Navigator* nav = Navigator::maybeOf(*this)) nav->closeRoute(*this);
      },
      reload, countSlot_);
  pack_start(*header, Gtk::PACK_SHRINK);
  auto* scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_ALWAYS);
  body_ = paddedColumn(12, 16, 16);
  scroll->add(*body_);
  // The pointer leaving the list closes the gaps cards left under it.
  listArea_ = Gtk::make_managed<Gtk::EventBox>();
  listArea_->set_visible_window(true);
  listArea_->add_events(Gdk::LEAVE_NOTIFY_MASK);
  // Crossings of the cards inside reach it too: the pointer's place says
  // whether it left.
  listArea_->signal_leave_notify_event().connect([this](GdkEventCrossing*) {
    if (!pointerOverList() && still_.setPointerOver(false)) coalescer_.request();
    return false;
  });
  listArea_->add(*scroll);
  pack_start(*listArea_, Gtk::PACK_EXPAND_WIDGET);
  listening_ = store_.addListener([this] { coalescer_.request(); });
  signal_map().connect([this] { trackFocus(); });
  refresh();
  afterFrame(*this, [this] { spawn(store_.loadQuarantine(), "loadQuarantine"); });
}

QuarantineScreen::~QuarantineScreen() { focusWatch_.disconnect(); }

void QuarantineScreen::trackFocus() {
  auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
  if (!window) return;
  focusWatch_.disconnect();
  // A focus that falls to nothing keeps its place; one that moves
  // elsewhere takes it along.
  focusWatch_ = window->signal_set_focus().connect([this](Gtk::Widget* focused) {
    if (focused) focus_ = placeOf(focused);
  });
  focus_ = placeOf(window->get_focus());
}

std::optional<FocusSpot> QuarantineScreen::placeOf(Gtk::Widget* focused) const {
  if (!focused || !focused->is_ancestor(*body_)) return std::nullopt;
  FocusSpot place{.key = widgetKey(*focused), .item = {}};
  for (const char* prefix : kCardControls) {
    if (place.key.rfind(prefix, 0) == 0) place.item = place.key.substr(std::string(prefix).size());
  }
  return place;
}

// Back on the same control when it is there again and can take the focus;
// else the same control of the card that took the place of its own (a busy
// card cannot take it), or the header's reload.
void QuarantineScreen::restoreFocus(const FocusSpot& place, const std::vector<std::string>& before) {
  std::vector<std::string> usable;
  for (const std::string& id : shownCards_) {
    if (!guards_.busy(id)) usable.push_back(id);
  }
  const FocusOrder order{.before = before, .now = usable};
  if (!returnFocus(*body_, place, &order)) reload_->grab_focus();
}

bool QuarantineScreen::pointerOverList() const {
  Gtk::Widget* top = listArea_->get_toplevel();
  if (!listArea_->get_mapped() || !top || !top->get_window()) return false;
  GdkSeat* seat = gdk_display_get_default_seat(top->get_display()->gobj());
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return false;
  int x = 0, y = 0;
  gdk_window_get_device_position(top->get_window()->gobj(), pointer, &x, &y, nullptr);
  int lx = 0, ly = 0;
  if (!top->translate_coordinates(*listArea_, x, y, lx, ly)) return false;
  return lx >= 0 && ly >= 0 && lx < listArea_->get_allocated_width() && ly < listArea_->get_allocated_height();
}

void QuarantineScreen::scheduleGapsClosing() {
  const std::optional<std::int64_t> at = still_.closesAt();
  if (!at) {
    gapsClosing_.cancel();
    return;
  }
  WeakLife life = widgetLife(*this);
  gapsClosing_ = Timer::oneShot(
      std::max<std::int64_t>(0, *at - clock_.monotonicMs()),
      [this, life] {
        if (life.alive() && still_.tick(clock_.monotonicMs())) coalescer_.request();
      },
      clock_);
}

void QuarantineScreen::refresh() {
  replaceContent(*countSlot_);
  if (store_.quarantineCount() > 0) {
    auto* badge = Gtk::make_managed<OpsBadge>(std::to_string(store_.quarantineCount()), &QuarnTokens::danger, 11);
    setKey(*badge, "quarantine_count");
    countSlot_->pack_start(*badge, Gtk::PACK_SHRINK);
    countSlot_->show_all();
  }
  // The focus and the cards' heights before they are made again.
  auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
  Gtk::Widget* focused = window ? window->get_focus() : nullptr;
  std::optional<FocusSpot> place = focused ? placeOf(focused) : focus_;
  const std::vector<std::string> before = shownCards_;
  for (const auto& [id, widget] : cardWidgets_) {
    if (widget->get_allocated_height() > 1) heights_[id] = widget->get_allocated_height();
  }
  cardWidgets_.clear();
  shownCards_.clear();
  replaceContent(*body_);
  if (store_.strictModeState().value_or(false)) body_->pack_start(*strictCard(), Gtk::PACK_SHRINK);
  const bool listed = store_.quarantineLoaded() && !store_.quarantineError();
  if (listed) {
    std::vector<std::string> ids;
    for (const Json& row : store_.quarantined()) ids.push_back(people::requestMessageId(row));
    still_.setPointerOver(pointerOverList());
    still_.setRows(ids, clock_.monotonicMs());
  } else {
    still_.setPointerOver(false);
    still_.setRows({}, clock_.monotonicMs());
  }
  scheduleGapsClosing();
  if (!store_.quarantineLoaded()) {
    body_->pack_start(*Gtk::make_managed<QuarnEmptyState>(QuarnEmptyStateParams{.icon = "hourglass_empty", .title = "Loading…"}),
                      Gtk::PACK_SHRINK);
  } else if (const auto& error = store_.quarantineError()) {
    auto* retry = Gtk::make_managed<QuarnButton>(
        QuarnButtonParams{.label = "Try again", .onPressed = [this] { spawn(store_.loadQuarantine(), "loadQuarantine"); }});
    auto* failed = Gtk::make_managed<QuarnEmptyState>(
        QuarnEmptyStateParams{.icon = "error_outline", .title = "Failed to load", .body = *error, .primary = retry});
    setKey(*failed, "quarantine_failed");
    body_->pack_start(*failed, Gtk::PACK_SHRINK);
  } else if (still_.rows().empty()) {
    auto* empty = paddedColumn(8, 8, 24);
    setKey(*empty, "quarantine_empty");
    auto* title = wrapped("No message requests.", sansStyle(14, 600), &QuarnTokens::ink);
    title->set_justify(Gtk::JUSTIFY_CENTER);
    title->set_xalign(0.5);
    empty->pack_start(*title, Gtk::PACK_SHRINK);
    if (!store_.strictModeState()) {
      auto* note = wrapped("Your privacy settings couldn't be read just now, so this page can't tell you whether strict "
                           "mode is dropping requests before they get here. Check Settings › Security › Trusted "
                           "contacts.",
                           sansStyle(12.5), &QuarnTokens::inkMuted);
      setKey(*note, "quarantine_privacy_note");
      note->set_justify(Gtk::JUSTIFY_CENTER);
      note->set_xalign(0.5);
      empty->pack_start(*note, Gtk::PACK_SHRINK);
    }
    body_->pack_start(*empty, Gtk::PACK_SHRINK);
  } else {
    fillCards();
  }
  // A gap keeps the height of its card for as long as it stands.
  std::erase_if(heights_, [this](const auto& entry) {
    return std::none_of(still_.rows().begin(), still_.rows().end(),
                        [&](const people::StillRow& row) { return row.id == entry.first; });
  });
  body_->show_all();
  if (place) restoreFocus(*place, before);
}

// The cards in the places the list keeps for them; a card that went while
// the pointer rested here leaves a gap of its height.
void QuarantineScreen::fillCards() {
  std::map<std::string, const Json*> rows;
  std::map<std::string, int> ofSender;
  for (const Json& row : store_.quarantined()) {
    rows[people::requestMessageId(row)] = &row;
    ++ofSender[people::requestSource(row)];
  }
  std::map<std::string, int> seen;
  for (const people::StillRow& place : still_.rows()) {
    auto row = rows.find(place.id);
    if (place.gap || row == rows.end()) {
      auto* gap = Gtk::make_managed<Gtk::Box>();
      auto height = heights_.find(place.id);
      gap->set_size_request(-1, height == heights_.end() ? 0 : height->second);
      body_->pack_start(*gap, Gtk::PACK_SHRINK);
      continue;
    }
    const Json& json = *row->second;
    const std::string source = people::requestSource(json);
    const people::RequestSender sender = people::requestSender(store_, json);
    const std::string who = sender.name ? *sender.name : people::requestShortSource(json);
    Gtk::Widget* widget = card(json, people::requestControlNames(who, seen[source]++, ofSender[source]));
    cardWidgets_[place.id] = widget;
    shownCards_.push_back(place.id);
    body_->pack_start(*widget, Gtk::PACK_SHRINK);
  }
}

Gtk::Widget* QuarantineScreen::strictCard() {
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
  auto* head = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  head->pack_start(*Gtk::make_managed<KitIcon>("shield", 20, &QuarnTokens::warn), Gtk::PACK_SHRINK);
  head->pack_start(*wrapped("Strict mode is on", sansStyle(14.5, 700), &QuarnTokens::ink), Gtk::PACK_EXPAND_WIDGET);
  column->pack_start(*head, Gtk::PACK_SHRINK);
  column->pack_start(*wrapped("Messages from senders who are not already trusted are dropped as they arrive, not held "
                              "here — so no new request will reach this page while strict mode is on.",
                              sansStyle(12.5), &QuarnTokens::inkMuted),
                     Gtk::PACK_SHRINK);
  column->pack_start(*wrapped("To let someone new reach you, add them by identity hash: that grants them the same "
                              "trust \"Accept\" would, before their first message. It needs no mesh connection.",
                              sansStyle(12.5), &QuarnTokens::inkMuted),
                     Gtk::PACK_SHRINK);
  auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  auto* add = Gtk::make_managed<QuarnButton>(QuarnButtonParams{
      .label = "Add a trusted contact", .icon = "person_add",
      .onPressed = [this] { spawn(addTrustedContact(this, widgetLife(*this)), "add trusted contact"); },
      .size = QuarnButtonSize::small});
  setKey(*add, "quarantine_add_trusted");
  auto* off = Gtk::make_managed<QuarnButton>(QuarnButtonParams{
      .label = "Turn off strict mode", .icon = "shield",
      .onPressed = [this] { spawn(turnOffStrictMode(this, widgetLife(*this)), "turn off strict mode"); },
      .variant = QuarnButtonVariant::secondary, .size = QuarnButtonSize::small});
  setKey(*off, "quarantine_strict_off");
  buttons->pack_start(*add, Gtk::PACK_SHRINK);
  buttons->pack_start(*off, Gtk::PACK_SHRINK);
  column->pack_start(*buttons, Gtk::PACK_SHRINK);
  auto* card = Gtk::make_managed<QuarnCard>(column);
  setKey(*card, "quarantine_strict_card");
  return card;
}

Gtk::Widget* QuarantineScreen::card(const Json& row, const people::RequestControlNames& names) {
  const std::string id = people::requestMessageId(row);
  const bool busy = guards_.busy(id);
  const bool wire = guards_.onWire(id);
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 10);

  auto* top = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  const people::RequestSender sender = people::requestSender(store_, row);
  auto* who = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  if (sender.name) who->pack_start(*ellipsized(*sender.name, sansStyle(14, 600), &QuarnTokens::ink), Gtk::PACK_SHRINK);
  auto* line = Gtk::make_managed<Mono>(sender.line, sender.name ? 10.5 : 12, Paint(&QuarnTokens::inkFaint));
  line->set_xalign(0);
  who->pack_start(*line, Gtk::PACK_SHRINK);
  top->pack_start(*who, Gtk::PACK_EXPAND_WIDGET);
  auto* age = Gtk::make_managed<Mono>(people::requestAge(people::requestReceivedAt(row), nowSeconds(store_)), 10.5,
                                      Paint(&QuarnTokens::inkFaint));
  age->set_valign(Gtk::ALIGN_START);
  top->pack_start(*age, Gtk::PACK_SHRINK);
  column->pack_start(*top, Gtk::PACK_SHRINK);

  auto* badges = Gtk::make_managed<WrapBox>(6, 4);
  if (!people::requestVerified(row)) badges->append(Gtk::make_managed<OpsBadge>("SIGNATURE NOT VERIFIED", &QuarnTokens::danger, 9));
  badges->append(Gtk::make_managed<OpsBadge>(people::requestReason(row), &QuarnTokens::warn, 9));
  column->pack_start(*badges, Gtk::PACK_SHRINK);

  if (auto preview = people::requestPreview(row)) {
    auto* box = Gtk::make_managed<KitFrame>(
        [](const QuarnTokens& tk) { return FrameLook{.fill = tk.surfaceAlt, .border = tk.border, .borderWidth = 1, .radius = 10}; },
        Insets::all(10));
    auto* text = wrapped(*preview, sansStyle(13), &QuarnTokens::ink);
    text->set_lines(6);
    text->set_ellipsize(Pango::ELLIPSIZE_END);
    box->setContent(text);
    column->pack_start(*box, Gtk::PACK_SHRINK);
  }

  auto* actions = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  std::function<void()> trust;
  std::function<void()> once;
  if (!busy) {
    trust = [this, id] { spawn(accept(this, widgetLife(*this), id, std::string("sender")), "accept request"); };
    once = [this, id] { spawn(accept(this, widgetLife(*this), id, std::nullopt), "accept request"); };
  }
  auto* trustButton = Gtk::make_managed<QuarnButton>(QuarnButtonParams{
      .label = "Accept & trust sender", .icon = "person_add", .onPressed = trust, .size = QuarnButtonSize::small,
      .busy = wire});
  setKey(*trustButton, "quarantine_trust_" + id);
  trustButton->setAccessibleName(names.trust);
  auto* onceButton = Gtk::make_managed<QuarnButton>(QuarnButtonParams{
      .label = "Accept once", .icon = "check", .onPressed = once, .variant = QuarnButtonVariant::secondary,
      .size = QuarnButtonSize::small, .busy = wire});
  setKey(*onceButton, "quarantine_once_" + id);
  onceButton->setAccessibleName(names.once);
  actions->pack_start(*trustButton, Gtk::PACK_SHRINK);
  actions->pack_start(*onceButton, Gtk::PACK_SHRINK);
  KitFrame* more = makeIconButton("more_horiz", 20, &QuarnTokens::inkMuted, nullptr, 36, 8);
  setKey(*more, "quarantine_more_" + id);
  setQuarnTooltip(*more, "More options for this message");
  more->setAccessibleName(names.more);
  if (!busy) {
    more->setOnTap([this, id, more] { spawn(moreActions(this, widgetLife(*this), id, more), "request actions"); });
  } else {
    more->set_sensitive(false);
  }
  auto* spacer = Gtk::make_managed<Gtk::Box>();
  actions->pack_start(*spacer, Gtk::PACK_EXPAND_WIDGET);
  actions->pack_start(*more, Gtk::PACK_SHRINK);
  column->pack_start(*actions, Gtk::PACK_SHRINK);
  column->pack_start(*wrapped("Trusting lets this sender message you from now on and releases anything else of theirs "
                              "held here. Accept once delivers only this message.",
                              sansStyle(11.5), &QuarnTokens::inkFaint),
                     Gtk::PACK_SHRINK);
  auto* card = Gtk::make_managed<QuarnCard>(column);
  setKey(*card, "quarantine_card_" + id);
  return card;
}

Task<void> QuarantineScreen::accept(QuarantineScreen* self, WeakLife life, std::string id,
                                    std::optional<std::string> target) {
  if (!self->guards_.enter(id)) co_return;
  Held held{&self->guards_, id, life};
  std::optional<std::string> result;
  self->guards_.wireOn(id);
  try {
    auto accepting = self->store_.acceptQuarantined(id, target);
    result = co_await std::move(accepting);
  } catch (const std::exception& e) {
    consoleLog(std::string("accept_from_quarantine threw: ") + e.what());
    result = "failed";
  }
  if (!life.alive()) co_return;
  self->guards_.wireOff(id);
  if (auto text = people::acceptSnack(result)) showSnackBar(*self, {.text = *text});
}

Task<void> QuarantineScreen::deny(QuarantineScreen* self, WeakLife life, std::string id) {
  if (!self->guards_.enter(id)) co_return;
  Held held{&self->guards_, id, life};
  auto asking = showPeopleConfirm(*self, "Discard this message?",
                                  "The sender's hash will not be added to your trusted list. Future messages from this "
                                  "sender will quarantine again.",
                                  "Discard");
  std::optional<bool> confirmed = co_await std::move(asking);
  if (!life.alive() || !confirmed.value_or(false)) co_return;
  bool ok = false;
  self->guards_.wireOn(id);
  try {
    auto denying = self->store_.denyQuarantined(id);
    ok = co_await std::move(denying);
  } catch (const std::exception& e) {
    consoleLog(std::string("deny_from_quarantine threw: ") + e.what());
  }
  if (!life.alive()) co_return;
  self->guards_.wireOff(id);
  if (!ok) showSnackBar(*self, {.text = "Failed to discard.", .durationMs = 4000});
}

Task<void> QuarantineScreen::denyAndBlock(QuarantineScreen* self, WeakLife life, std::string id) {
  if (!self->guards_.enter(id)) co_return;
  Held held{&self->guards_, id, life};
  auto asking = showBlockDurationPicker(*self, "Deny & block sender for how long?");
  people::BlockDuration d = co_await std::move(asking);
  if (!life.alive() || !d.confirmed) co_return;
  std::optional<std::string> result;
  self->guards_.wireOn(id);
  try {
    auto denying = self->store_.denyAndBlock(id, d.durationSeconds);
    result = co_await std::move(denying);
  } catch (const std::exception& e) {
    consoleLog(std::string("deny_and_block threw: ") + e.what());
    result = "failed";
  }
  if (!life.alive()) co_return;
  self->guards_.wireOff(id);
  showSnackBar(*self, {.text = people::denyAndBlockSnack(result)});
}

Task<void> QuarantineScreen::moreActions(QuarantineScreen* self, WeakLife life, std::string id, Gtk::Widget* anchor) {
  const Color danger = t(*self).danger;
  std::vector<QuarnMenuItem<std::string>> items;
  items.push_back({.value = "deny", .label = "Deny", .icon = "close", .key = "quarantine_deny"});
  items.push_back({.value = "block", .label = "Deny & Block", .icon = "block", .key = "quarantine_block", .color = danger});
  auto choosing = showQuarnMenu<std::string>(*anchor, std::move(items));
  std::optional<std::string> choice = co_await std::move(choosing);
  if (!life.alive() || !choice) co_return;
  if (*choice == "deny") spawn(deny(self, life, id), "deny request");
  if (*choice == "block") spawn(denyAndBlock(self, life, id), "deny and block request");
}

Task<void> QuarantineScreen::addTrustedContact(QuarantineScreen* self, WeakLife life) {
  auto adding = showAddContactDialog(*self, self->store_);
  const bool added = co_await std::move(adding);
  if (!life.alive() || !added) co_return;
  auto reloading = self->store_.loadQuarantine();
  co_await std::move(reloading);
}

Task<void> QuarantineScreen::turnOffStrictMode(QuarantineScreen* self, WeakLife life) {
  auto asking = showPeopleConfirm(*self, "Turn off strict mode?",
                                  "Messages from senders you have not trusted will be held on this page for you to "
                                  "accept or deny, instead of being dropped. They are still not delivered until you "
                                  "say so. You can turn strict mode back on under Settings › Security › Trusted "
                                  "contacts.",
                                  "Turn off", false);
  std::optional<bool> confirmed = co_await std::move(asking);
  if (!life.alive() || !confirmed.value_or(false)) co_return;
  auto setting = self->store_.setStrictMode(false);
  const bool ok = co_await std::move(setting);
  if (!life.alive()) co_return;
  showSnackBar(*self, {.text = ok ? "Strict mode off. New senders will be held here for review."
                                  : "Failed to turn off strict mode."});
}

} // namespace quarn
