/*
 * Draws the networks page from NetworkManagementState and turns taps into tasks on that state. The
 * constructor builds the fixed frame once; after that, a notice from the store or the state goes
 * through idle_ to refresh(), which remakes the top block and gives the list new card views.
 * LazyRows asks for a card by index into views_, and a CardSlot remakes its content when the
 * signature of its view differs from the last one. Less common actions open in a sheet, which
 * closes before the action runs.
 */
#include "lib/screens/networks/network_management_screen.hpp"

#include <glibmm/main.h>

#include <algorithm>
#include <set>

#include "lib/screens/networks/network_banners.hpp"
#include "lib/screens/networks/network_entry_actions.hpp"
#include "lib/screens/networks/network_prompts.hpp"
#include "lib/screens/networks/share_invitation_dialog.hpp"
#include "lib/widgets/dialogs.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_buttons.hpp"
#include "lib/widgets/kit_headers.hpp"
#include "lib/widgets/kit_marks.hpp"
#include "lib/widgets/kit_messages.hpp"
#include "lib/widgets/kit_rows.hpp"
#include "lib/widgets/lazy_rows.hpp"
#include "lib/widgets/life.hpp"
#include "lib/widgets/max_width_box.hpp"
#include "lib/widgets/navigator.hpp"
#include "lib/widgets/scroll_canvas.hpp"
#include "lib/widgets/sheets.hpp"
#include "lib/widgets/snack_bars.hpp"

namespace quarn {
namespace {

// What a card was built from: a card is rebuilt only when this changes.
std::string signature(const NetworkCardView& c, bool expanded) {
  // Dumping a JSON array keeps neighbouring fields apart: "ab", "c" and "a", "bc" give different
  // text, where plain joining would not. An absent optional and an empty string count as the same.
  Json s = Json::array();
  s.push_back(c.title);
  s.push_back(c.subtitle);
  s.push_back(c.dot);
  s.push_back(c.capacityLine.value_or(""));
  s.push_back(c.hints);
  s.push_back(c.errorTitle.value_or(""));
  s.push_back(c.errorSupportCode.value_or(""));
  s.push_back(c.trustSwitch);
  s.push_back(c.trusted);
  for (const auto* list : {&c.actions, &c.danger}) {
    // The sign makes a button that is merely enabled or disabled count as a change: "Leave+"
    // becomes "Leave-" and the card is built again.
    for (const auto& a : *list) s.push_back(a.label + (a.enabled ? "+" : "-"));
  }
  // The details button and the extra hints depend on this, though it is not part of the view
  // itself.
  s.push_back(expanded);
  return s.dump();
}

// One network's card, kept by the network while it is near the view (the
// card itself: a box around it was one more widget per card to make, style
// and lay out); what it holds is made again only when what it draws changes.
class CardSlot : public QuarnCard {
public:
  // Starts without content; the first apply() fills it.
  CardSlot() : QuarnCard(nullptr) {}
  // Calls `make` at most once, and before returning, so `make` may refer to things that live no
  // longer than this call.
  template <typename Make> void apply(const std::string& hash, const std::string& look, Make make) {
    // built_ makes the first call build whatever the signature is; later calls with an equal
    // signature leave the widgets alone.
    if (built_ && look == look_) return;
    built_ = true;
    look_ = look;
    setKey(*this, "network_card_" + hash);
    setContent(make());
    // New GTK widgets start hidden, and this content may arrive long after the page itself was
    // shown.
    content()->show_all();
  }

private:
  bool built_ = false;
  std::string look_;
};

// Every card holds the same buttons: read out one after another, each
// says which network it acts on.
std::string ofNetwork(const std::string& label, const std::string& network) { return label + ", " + network; }

KitLabel* wrapped(const std::string& text, TextStyle style, Paint color) {
  auto* l = Gtk::make_managed<KitLabel>(text, style, color);
  l->set_xalign(0);
  wrapLines(*l);
  return l;
}

} // namespace

// The order matters: the state comes before any widget that reads it, and every member that
// refresh() touches is set before the first refresh.
NetworkManagementScreen::NetworkManagementScreen(QuarnProvider& store)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), store_(store) {
  setKey(*this, "network_management_screen");
  // The hooks are how the state reaches the user without knowing any widget. They capture this
  // screen, which owns the state.
  NetworkManagementHooks hooks;
  hooks.confirm = [this](std::string title, std::string text, std::string label) {
    return confirmNetworkChange(*this, title, text, label, true);
  };
  hooks.input = [this](std::string title, std::string label, std::string initial) {
    return askNetworkInput(*this, title, label, initial, "network_input");
  };
  hooks.snack = [this](std::string text) { showSnackBar(*this, {.text = text}); };
  hooks.invite = [this](Org org) { spawn(showNetworkInvitation(*this, store_, org), "invite people"); };
  state_ = std::make_unique<NetworkManagementState>(store, std::move(hooks));

  auto* refreshButton = Gtk::make_managed<HeaderAction>("refresh", nullptr, false, "Refresh networks");
  setKey(*refreshButton, "networks_refresh");
  // Kept because whether it can be tapped changes with the state; refreshTop() sets its handler.
  refreshAction_ = refreshButton;
  auto* header = Gtk::make_managed<BzBackHeader>(
      "Your networks",
      [this]() {
        if (Navigator* nav = Navigator::maybeOf(*this)) nav->closeRoute(*this);
      },
      refreshButton);
  pack_start(*header, Gtk::PACK_SHRINK);

  auto* scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
  // With no horizontal scrolling the column has to fit the width of the view, so long texts wrap.
  scroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
  column->set_margin_start(16);
  column->set_margin_end(16);
  column->set_margin_top(12);
  column->set_margin_bottom(24);
  column->pack_start(*Gtk::make_managed<QuarnHint>(networks_text::kLimitHint), Gtk::PACK_SHRINK);
  auto* about = Gtk::make_managed<QuarnRow>(QuarnRowParams{
      .icon = "info",
      .title = "About your networks",
      .subtitle = std::string("Joining limits, selection and when discovery changes apply."),
      .onTap = [this]() { showAbout(); },
      .showChevron = true});
  setKey(*about, "networks_about");
  column->pack_start(*Gtk::make_managed<QuarnRowCard>(std::vector<Gtk::Widget*>{about}), Gtk::PACK_SHRINK);
  // A lasting place in the column: refreshTop() swaps what is inside, so the block stays above the
  // list.
  top_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
  column->pack_start(*top_, Gtk::PACK_SHRINK);

  column->pack_start(*Gtk::make_managed<SectionHeader>("NETWORKS"), Gtk::PACK_SHRINK);
  auto* entry = Gtk::make_managed<NetworkEntryActions>(store, NetworkEntryVariant{.compact = true});
  // A created network's card joins the end of the list, out of view.
  entry->setOnCreated([this](const std::string& hash) {
    // Set before the refresh, which tries to reveal the card at once. If the network is not listed
    // yet, the hash waits for a later refresh.
    revealPending_ = hash;
    refreshCards();
  });
  column->pack_start(*Gtk::make_managed<QuarnCard>(entry), Gtk::PACK_SHRINK);
  // Filled when there is no network: a hidden empty state was made, styled
  // and freed with every screen that lists networks.
  empty_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  // Keeps a show_all() on the page from showing this box; refreshCards() alone decides when it is
  // visible.
  empty_->set_no_show_all(true);
  column->pack_start(*empty_, Gtk::PACK_SHRINK);
  cards_ = Gtk::make_managed<LazyRows>(
      *scroll, [](std::size_t) -> Gtk::Widget* { return Gtk::make_managed<CardSlot>(); },
      [this](Gtk::Widget& slot, std::size_t i) {
        // The index fits because refreshCards() fills views_ and the list's keys in the same
        // order, one entry each.
        const NetworkCardView& card = views_[i];
        // The builder holds `card` by reference, which is sound because apply() runs it before
        // returning. Handlers that stay in the card must copy what they need instead.
        static_cast<CardSlot&>(slot).apply(card.hash, signature(card, state_->expanded(card.hash)),
                                           [this, &card]() { return buildCard(card); });
      });
  cards_->setColumns(1, 0, 12);
  column->pack_start(*cards_, Gtk::PACK_SHRINK);

  ScrollCanvas::addTo(*scroll, *Gtk::make_managed<MaxWidthBox>(720, column));
  pack_start(*scroll, Gtk::PACK_EXPAND_WIDGET);

  // Notices go through idle_ instead of refreshing on the spot. A tap on a row in the top block
  // can change the state, and an immediate refresh would delete that row while its own handler is
  // still running.
  storeSub_ = store_.addListener([this]() { schedule(); });
  stateSub_ = state_->changed().addListener([this]() { schedule(); });
  // The first fill is done directly, so the page has its content before the fetches begin.
  refresh();
  state_->startFetches();
}

// Both listeners capture this screen, so they are cancelled before any member they would use is
// gone.
NetworkManagementScreen::~NetworkManagementScreen() {
  storeSub_.cancel();
  stateSub_.cancel();
}

void NetworkManagementScreen::schedule() {
  idle_.schedule();
}

// Redraws everything from the current state, so it can run after any notice without knowing what
// changed.
void NetworkManagementScreen::refresh() {
  refreshTop();
  refreshCards();
}

// Remakes the whole block on each call instead of comparing, unlike the cards. Nothing may
// therefore keep a pointer to a widget inside topContent_ across a refresh.
void NetworkManagementScreen::refreshTop() {
  NetworkManagementState& s = *state_;
  const bool canLookUp = s.canLookUp();
  if (auto* action = dynamic_cast<HeaderAction*>(refreshAction_)) {
    // An empty handler is what turns the action off while no lookup can be made; the same holds
    // for the rows below.
    action->setOnTapAction(canLookUp ? std::function<void()>([this]() { spawn(state_->refresh(), "refresh networks"); })
                                     : nullptr);
  }
  // Deleting a managed widget also takes it out of its parent, so top_ is empty again before the
  // new block is packed. On the first call the pointer is null and nothing happens.
  delete topContent_;
  topContent_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
  // An error takes the place of the activation banner, so one of the two is shown at a time.
  if (s.error()) {
    QuarnBannerParams p{.tone = QuarnBannerTone::danger, .icon = "error", .title = *s.error()};
    if (s.supportCode()) p.subtitle = "Support code: " + *s.supportCode();
    auto* banner = Gtk::make_managed<QuarnBanner>(p);
    setKey(*banner, "networks_error");
    topContent_->pack_start(*banner, Gtk::PACK_SHRINK);
  } else {
    topContent_->pack_start(*Gtk::make_managed<NetworkActivationBanner>(store_), Gtk::PACK_SHRINK);
  }
  topContent_->pack_start(*Gtk::make_managed<SectionHeader>("OWNED NETWORKS"), Gtk::PACK_SHRINK);
  std::vector<Gtk::Widget*> rows;
  auto* find = Gtk::make_managed<QuarnRow>(QuarnRowParams{
      .icon = "search",
      .title = "Find owned networks",
      .subtitle = std::string("Look up allocations you created on this gateway."),
      .onTap = canLookUp ? std::function<void()>([this]() { spawn(state_->findOwned(false), "find owned"); })
                         : nullptr});
  setKey(*find, "networks_find_owned");
  rows.push_back(find);
  // The switch is built from the state's value on each refresh, so it shows what the state holds
  // rather than what was last tapped.
  auto* archived = Gtk::make_managed<QuarnSwitchRow>(QuarnSwitchRowParams{
      .title = "Archived allocations",
      .subtitle = std::string("Include allocations that have ended."),
      .value = s.includeArchived(),
      .onChanged = canLookUp ? std::function<void(bool)>([this](bool v) {
        spawn(state_->setIncludeArchived(v), "archived allocations");
      })
                             : nullptr});
  setKey(*archived, "networks_archived");
  rows.push_back(archived);
  // The row exists only while the state has a position to continue from. It passes true to
  // findOwned(), where the search row passes false, and it depends on busy() instead of
  // canLookUp().
  if (s.after()) {
    auto* more = Gtk::make_managed<QuarnRow>(QuarnRowParams{
        .icon = "expand_more",
        .title = "Load more owned networks",
        .onTap = !s.busy() ? std::function<void()>([this]() { spawn(state_->findOwned(true), "more owned"); })
                           : nullptr});
    setKey(*more, "networks_load_more");
    rows.push_back(more);
  }
  topContent_->pack_start(*Gtk::make_managed<QuarnRowCard>(rows), Gtk::PACK_SHRINK);
  top_->pack_start(*topContent_, Gtk::PACK_SHRINK);
  // The page may already be on screen, and widgets added later are not shown by themselves.
  topContent_->show_all();
}

// Brings the list, the empty state and a waiting reveal in line with the state, in that order of
// dependence: the views first, then the keys that index them, then the search for the new card.
void NetworkManagementScreen::refreshCards() {
  std::vector<NetworkCardView> cards = state_->cards();
  // A network listed twice shows once.
  std::set<std::string> seen;
  std::vector<NetworkCardView> views;
  std::vector<std::string> keys;
  for (NetworkCardView& card : cards) {
    // The first entry wins: hashes A, B, A give the cards A, B. Unique hashes are also what lets
    // them serve as the list's keys.
    if (!seen.insert(card.hash).second) continue;
    // The hash is copied before the next line moves the card away.
    keys.push_back(card.hash);
    views.push_back(std::move(card));
  }
  // Must come before the list gets its keys, since binding a row reads views_ at that row's index;
  // with old views it could show another network or run past the end.
  views_ = std::move(views);
  // Built the first time the list is empty and then kept; later changes only show or hide the box.
  if (views_.empty() && empty_->get_children().empty()) {
    auto* emptyState = Gtk::make_managed<QuarnEmptyState>(QuarnEmptyStateParams{
        .icon = "hub",
        .title = "No networks yet",
        .body = std::string("Create a network or join with an invitation to get started.")});
    setKey(*emptyState, "networks_empty");
    empty_->pack_start(*emptyState, Gtk::PACK_SHRINK);
    emptyState->show_all();
  }
  empty_->set_visible(views_.empty());
  // Built cards of kept networks stay and take their views again.
  cards_->setKeys(std::move(keys));
  if (revealPending_) {
    const auto& shown = cards_->keys();
    // The wish is cleared only once the hash is among the keys. Until then it stays, and each
    // refresh tries again.
    if (std::find(shown.begin(), shown.end(), *revealPending_) != shown.end()) {
      cards_->reveal(*revealPending_);
      revealPending_.reset();
    }
  }
}

// Builds the content for one CardSlot. The view must have at least one action, since the first
// becomes the main button. `card` refers to an element of views_, which the next refresh replaces,
// so each handler made here holds copies.
Gtk::Widget* NetworkManagementScreen::buildCard(const NetworkCardView& card) {
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
  auto* titleRow = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  auto* dot = Gtk::make_managed<StatusDot>(card.dot, 8);
  dot->set_valign(Gtk::ALIGN_CENTER);
  titleRow->pack_start(*dot, Gtk::PACK_SHRINK);
  auto* title = wrapped(card.title, sansStyle(15, 700), &QuarnTokens::ink);
  setKey(*title, "network_card_title");
  titleRow->pack_start(*title, Gtk::PACK_EXPAND_WIDGET);
  column->pack_start(*titleRow, Gtk::PACK_SHRINK);
  column->pack_start(*wrapped(card.subtitle, sansStyle(13), &QuarnTokens::inkMuted), Gtk::PACK_SHRINK);
  if (card.capacityLine) {
    // A full network has its capacity line in the warning colour instead of the faint one.
    auto* capacity = Gtk::make_managed<Mono>(*card.capacityLine, 11,
                                             card.capacityFull ? Paint(&QuarnTokens::warn) : Paint(&QuarnTokens::inkFaint));
    capacity->set_xalign(0);
    column->pack_start(*capacity, Gtk::PACK_SHRINK);
  }
  if (!card.hints.empty()) column->pack_start(*Gtk::make_managed<QuarnHint>(card.hints.front()), Gtk::PACK_SHRINK);
  // The other hints exist only while they show: the card is made again when
  // its details open or close.
  if (card.hints.size() > 1 && state_->expanded(card.hash)) {
    auto* revealer = Gtk::make_managed<Gtk::Revealer>();
    revealer->set_transition_type(Gtk::REVEALER_TRANSITION_TYPE_CROSSFADE);
    revealer->set_transition_duration(150);
    auto* more = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
    // Starts at 1 because the first hint is already shown above: with three hints, opening the
    // details adds two.
    for (std::size_t i = 1; i < card.hints.size(); ++i) {
      more->pack_start(*Gtk::make_managed<QuarnHint>(card.hints[i]), Gtk::PACK_SHRINK);
    }
    revealer->add(*more);
    revealer->set_reveal_child(true);
    column->pack_start(*revealer, Gtk::PACK_SHRINK);
  }
  if (card.errorTitle) {
    QuarnBannerParams p{.tone = QuarnBannerTone::danger, .icon = "error", .title = *card.errorTitle};
    if (card.errorSupportCode) p.subtitle = "Support code: " + *card.errorSupportCode;
    column->pack_start(*Gtk::make_managed<QuarnBanner>(p), Gtk::PACK_SHRINK);
  }
  if (card.trustSwitch) {
    column->pack_start(*Gtk::make_managed<Gtk::Separator>(), Gtk::PACK_SHRINK);
    // Copied for the handler, which outlives the view that `card` refers to.
    const std::string hash = card.hash;
    auto* trust = Gtk::make_managed<QuarnSwitchRow>(QuarnSwitchRowParams{
        .title = "Allow member messages",
        .subtitle = std::string(networks_text::kTrustSubtitle),
        .value = card.trusted,
        .onChanged = state_->locked() ? std::function<void(bool)>()
                                      : [this, hash](bool v) { spawn(state_->setTrusted(hash, v), "member trust"); }});
    setKey(*trust, "network-member-trust-" + card.hash);
    trust->setAccessibleName(ofNetwork("Allow member messages", card.title));
    column->pack_start(*trust, Gtk::PACK_SHRINK);
    column->pack_start(*Gtk::make_managed<Gtk::Separator>(), Gtk::PACK_SHRINK);
  }
  // Wraps onto further lines when the buttons do not fit beside each other.
  auto* buttons = Gtk::make_managed<WrapBox>(8, 8);
  const NetworkAction& primary = card.actions.front();
  const std::string hash = card.hash;
  const NetworkActionKind kind = primary.kind;
  auto* first = Gtk::make_managed<QuarnButton>(QuarnButtonParams{
      .label = primary.label,
      .icon = primary.icon,
      .onPressed = primary.enabled ? std::function<void()>([this, kind, hash]() { press(kind, hash); }) : nullptr,
      .size = QuarnButtonSize::small});
  setKey(*first, "network_primary_" + hash);
  first->setAccessibleName(ofNetwork(primary.label, card.title));
  buttons->add(*first);
  // The sheet is offered when it would hold something: an action after the first, or a dangerous
  // one. A card with a single action and no danger list has no such button.
  if (card.actions.size() > 1 || !card.danger.empty()) {
    // The whole view is copied because the sheet is built from it at the time of the tap, when
    // views_ may have been replaced.
    const NetworkCardView copy = card;
    auto* more = Gtk::make_managed<QuarnButton>(QuarnButtonParams{.label = "More",
                                                                  .icon = "more_horiz",
                                                                  .onPressed = [this, copy]() { showActions(copy); },
                                                                  .variant = QuarnButtonVariant::secondary,
                                                                  .size = QuarnButtonSize::small});
    setKey(*more, "network_more_" + hash);
    more->setAccessibleName(ofNetwork("More", card.title));
    buttons->add(*more);
  }
  if (card.hints.size() > 1) {
    // The label, icon and spoken name all follow the state at build time. Toggling alters the
    // signature, so the next refresh builds the card with the other set.
    const bool open = state_->expanded(hash);
    auto* details = Gtk::make_managed<QuarnButton>(
        QuarnButtonParams{.label = open ? "Hide details" : "Details",
                          .icon = open ? "expand_less" : "expand_more",
                          .onPressed = [this, hash]() { state_->toggleExpanded(hash); },
                          .variant = QuarnButtonVariant::ghost,
                          .size = QuarnButtonSize::small});
    setKey(*details, "network_details_" + hash);
    details->setAccessibleName(ofNetwork(open ? "Hide details" : "Details", card.title));
    buttons->add(*details);
  }
  column->pack_start(*buttons, Gtk::PACK_SHRINK);
  return column;
}

// Starts the action and returns at once; the hash, not a card, names the network, so the card may
// be rebuilt while the action runs.
void NetworkManagementScreen::press(NetworkActionKind kind, const std::string& hash) {
  spawn(state_->run(kind, hash), "network action");
}

// Shows the actions that have no button of their own on the card. The sheet is a snapshot: labels
// and enabled states stay as they were in the view passed in.
void NetworkManagementScreen::showActions(const NetworkCardView& card) {
  auto* content = networkSheetColumn(card.title);
  std::vector<Gtk::Widget*> rows;
  // Choosing closes the sheet first, then runs the action.
  auto choose = [this](Gtk::Widget* inside, NetworkActionKind kind, std::string hash) {
    closePopup(*inside);
    press(kind, hash);
  };
  // Action 0 is the card's main button. The index also goes into the row's key, so the first row
  // here is "network_sheet_action_1".
  for (std::size_t i = 1; i < card.actions.size(); ++i) {
    const NetworkAction& a = card.actions[i];
    auto* row = Gtk::make_managed<QuarnRow>(QuarnRowParams{.icon = a.icon, .title = a.label});
    // The handler is set after the row is made because it needs the row itself to find the sheet
    // to close. A disabled action keeps its row without one.
    if (a.enabled) {
      const NetworkActionKind kind = a.kind;
      const std::string hash = card.hash;
      row->setOnTap([row, choose, kind, hash]() { choose(row, kind, hash); });
    }
    setKey(*row, "network_sheet_action_" + std::to_string(i));
    rows.push_back(row);
  }
  // With dangerous actions alone there are no rows, and an empty row card is left out.
  if (!rows.empty()) content->pack_start(*Gtk::make_managed<QuarnRowCard>(rows), Gtk::PACK_SHRINK);
  if (!card.danger.empty()) {
    content->pack_start(*Gtk::make_managed<Gtk::Separator>(), Gtk::PACK_SHRINK);
    for (const NetworkAction& a : card.danger) {
      const NetworkActionKind kind = a.kind;
      const std::string hash = card.hash;
      auto* button = Gtk::make_managed<QuarnButton>(QuarnButtonParams{
          .label = a.label, .icon = a.icon, .variant = QuarnButtonVariant::dangerSoft, .expand = true});
      if (a.enabled) button->setOnPressed([button, choose, kind, hash]() { choose(button, kind, hash); });
      // Any dangerous action other than leaving gets the archive key, so a further kind in this
      // list would need a key of its own.
      setKey(*button, kind == NetworkActionKind::leave ? "network_sheet_leave" : "network_sheet_archive");
      content->pack_start(*button, Gtk::PACK_SHRINK);
    }
  }
  // The sheet's task runs on its own; this method returns while the sheet is open, so its handlers
  // may not refer to local variables.
  spawn(showQuarnSheet(*this, content, {.key = "network_actions_sheet"}), "network actions");
}

void NetworkManagementScreen::showAbout() {
  auto* content = networkSheetColumn("About your networks");
  content->pack_start(*wrapped(networks_text::kAbout, sansStyle(14, std::nullopt, 1.45), &QuarnTokens::inkMuted),
                      Gtk::PACK_SHRINK);
  spawn(showQuarnSheet(*this, content, {.key = "networks_about_sheet"}), "about networks");
}

// Does nothing when the context is not inside a navigator. The store is passed on by address and
// must outlive the page.
void openNetworkManagement(Gtk::Widget& context, QuarnProvider& store) {
  Navigator* nav = Navigator::maybeOf(context);
  if (!nav) return;
  // The lambda captures nothing and takes its values as parameters. Parameters are copied into the
  // coroutine's frame, while captures would live in the lambda object, which is gone after this
  // statement although the coroutine may still be waiting.
  spawn([](Navigator* n, QuarnProvider* s) -> Task<void> {
    // std::monostate stands for a page that closes without giving back a result.
    auto pushed = n->push<std::monostate>(new NetworkManagementScreen(*s));
    co_await std::move(pushed);
  }(nav, &store), "your networks");
}

} // namespace quarn
