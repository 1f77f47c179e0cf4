#include "lib/screens/people/personnel_screen.hpp"

#include <algorithm>
#include <optional>

#include "lib/providers/quarn_provider.hpp"
#include "lib/screens/networks/network_banners.hpp"
#include "lib/screens/networks/network_roster_card.hpp"
#include "lib/screens/people/logic/roster_filter.hpp"
#include "lib/screens/people/roster_filter_view.hpp"
#include "lib/theme/theme_host.hpp"
#include "lib/utils/log.hpp"
#include "lib/widgets/contact_empty_state.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/replace_content.hpp"
#include "lib/widgets/kit_fields.hpp"
#include "lib/widgets/kit_headers.hpp"
#include "lib/widgets/kit_messages.hpp"
#include "lib/widgets/kit_rows.hpp"
#include "lib/widgets/lazy_rows.hpp"
#include "lib/widgets/life.hpp"
#include "lib/widgets/navigator.hpp"

namespace quarn {
namespace {

enum EmptyKind { kNoEmpty = 0, kNoMatch = 1, kContactBook = 2 };

// The entries of a longer contact list are made on a worker, the first
// ones and again when a store change hands more contacts anew than this.
constexpr std::size_t kRosterMadeOnWorker = 2000;

// Before the sections fill themselves (LazyRows, high idle + 12).
constexpr int kRelayoutPriority = Glib::PRIORITY_HIGH_IDLE + 10;

// The contacts a section held may be the last hold on them: the store and
// the roster let go of theirs off the main loop, and freeing fifty thousand
// contacts here would hold it as long as reading them.
void replacePeers(std::vector<PeerPtr>& held, const std::vector<PeerPtr>& now) {
  std::vector<PeerPtr> old = std::exchange(held, now);
  if (old.size() > kRosterMadeOnWorker) releaseOnWorker(std::move(old));
}

double screenTextScale(const Gtk::Widget& w) {
  Glib::RefPtr<const Gdk::Screen> screen = w.get_screen();
  return people::textScaleOf(screen ? screen->get_resolution() : 96);
}

} // namespace

PersonnelScreen::PersonnelScreen(QuarnProvider& store, OpenChat openChat, PeopleOpeners openers)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), store_(store), openChat_(std::move(openChat)),
      openers_(std::move(openers)), coalescer_([this] { refresh(); }),
      searchSoon_(*this, kRelayoutPriority, [this] {
        query_ = search_->text();
        refresh();
      }) {
  setKey(*this, "people_screen");
  pack_start(*makeHeader(), Gtk::PACK_SHRINK);

  auto* scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
  setKey(*scroll, "people_scroll");
  scroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_ALWAYS);
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
  column->set_margin_top(8);

  // Both network pieces follow the store on their own, so the roster's
  // coalesced refresh never rebuilds them.
  auto* banner = Gtk::make_managed<LocalNetworkBanner>(store_);
  banner->set_margin_start(16);
  banner->set_margin_end(16);
  column->pack_start(*banner, Gtk::PACK_SHRINK);

  auto* settingsRow = Gtk::make_managed<QuarnRowCard>(std::vector<Gtk::Widget*>{Gtk::make_managed<QuarnRow>(QuarnRowParams{
      .icon = "hub",
      .iconColor = Paint(&QuarnTokens::accent),
      .title = "Network settings",
      .subtitle = std::string("Connections, networks and what this device does"),
      .onTap = [this] { openNetworkSettings(); },
      .showChevron = true})});
  setKey(*settingsRow, "people_network_settings");
  settingsRow->set_margin_start(16);
  settingsRow->set_margin_end(16);
  column->pack_start(*settingsRow, Gtk::PACK_SHRINK);

  auto* networkRoster = Gtk::make_managed<NetworkRosterCard>(store_);
  networkRoster->set_margin_start(16);
  networkRoster->set_margin_end(16);
  column->pack_start(*networkRoster, Gtk::PACK_SHRINK);

  rosterCard_ = Gtk::make_managed<RosterFilterCard>(store_, [this](std::optional<std::string> choice) {
    rosterChoice_ = std::move(choice);
    refresh();
  });
  rosterCard_->set_margin_start(16);
  rosterCard_->set_margin_end(16);
  column->pack_start(*rosterCard_, Gtk::PACK_SHRINK);
  column->pack_start(*makeSearch(), Gtk::PACK_SHRINK);

  emptySlot_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  emptySlot_->set_no_show_all(true);
  column->pack_start(*emptySlot_, Gtk::PACK_EXPAND_WIDGET);

  scroll_ = scroll;
  auto section = [&](Gtk::Widget*& header, Section& rows) {
    auto* caption = Gtk::make_managed<SectionHeader>("");
    caption->set_margin_start(20);
    caption->set_margin_top(6);
    caption->set_no_show_all(true);
    header = caption;
    column->pack_start(*caption, Gtk::PACK_SHRINK);
    column->pack_start(*makeSection(rows), Gtk::PACK_SHRINK);
  };
  section(networkHeader_, network_);
  section(personalHeader_, personal_);
  setKey(*networkHeader_, "people_network_section");
  setKey(*personalHeader_, "people_personal_section");
  auto* spacer = Gtk::make_managed<Gtk::Box>();
  spacer->set_size_request(-1, 12);
  column->pack_start(*spacer, Gtk::PACK_SHRINK);

  scroll->add(*column);
  pack_start(*scroll, Gtk::PACK_EXPAND_WIDGET);
  column_ = column;
  scroll->signal_size_allocate().connect([this](Gtk::Allocation& a) {
    if (a.get_width() != width_ || screenTextScale(*this) != textScale_) {
      // Laying out again inside an allocation is not allowed; next idle,
      // but ahead of the sections' filling: a card built before its layout
      // is known would be built again in the layout's shape.
      const int width = a.get_width();
      Glib::signal_idle().connect_once(
          [life = widgetLife(*this), this, width] {
            if (life.alive()) relayout(width);
          },
          kRelayoutPriority);
    }
  });

  listening_ = store_.addListener([this] { coalescer_.request(); });
  listenToWindowKeys(*this, windowKey_, [this](GdkEventKey* e) { return onWindowKey(e); });
  refresh();
  afterFrame(*this, [this] {
    spawn(store_.loadBlocked(), "loadBlocked");
    spawn(store_.fetchNetworkRosterStatus(), "fetchNetworkRosterStatus");
  });
}

PersonnelScreen::~PersonnelScreen() { windowKey_.disconnect(); }

LazyRows* PersonnelScreen::makeSection(Section& section) {
  Section* at = &section;
  auto* rows = Gtk::make_managed<LazyRows>(
      *scroll_,
      [this, at](std::size_t i) -> Gtk::Widget* {
        auto* row = Gtk::make_managed<PeerRowView>(
            [this](const std::string& h) { openDetail(h); },
            [this](const std::string& h, Gtk::Widget& anchor) { openOptions(h, anchor); });
        applyRow(*row, *at, i);
        return row;
      },
      [this, at](Gtk::Widget& w, std::size_t i) { applyRow(static_cast<PeerRowView&>(w), *at, i); });
  rows->set_valign(Gtk::ALIGN_START);
  rows->set_no_show_all(true);
  // Cards of one section are alike: a card whose contact a search took
  // away shows one it brought.
  rows->setReusable(true);
  section.rows = rows;
  return rows;
}

void PersonnelScreen::applyRow(PeerRowView& row, const Section& section, std::size_t index) {
  const Peer& peer = *section.peers[index];
  sightings_->note(peer);
  row.apply(people::rowLook(store_, peer, duplicated_.contains(peer.label()), blocked_, now_, sightings_.get()),
            modeFor(section.network));
}

Gtk::Widget* PersonnelScreen::makeHeader() {
  auto* more = Gtk::make_managed<HeaderAction>("more_horiz", [this] { openMoreMenu(); }, false, "More people actions");
  setKey(*more, "people_more");
  moreButton_ = more;
  // The dot sits on the button's top right corner, 2 px outside it.
  auto* holder = Gtk::make_managed<Gtk::Overlay>();
  more->set_margin_top(4);
  more->set_margin_end(4);
  holder->add(*more);
  auto* dot = Gtk::make_managed<KitCanvas>(13, 13, [](const Cairo::RefPtr<Cairo::Context>& cr, const QuarnTokens& t,
                                                      double w, double h) {
    setSourceColor(cr, t.surface);
    cr->arc(w / 2, h / 2, 6.5, 0, 2 * 3.14159265358979);
    cr->fill();
    setSourceColor(cr, t.danger);
    cr->arc(w / 2, h / 2, 5, 0, 2 * 3.14159265358979);
    cr->fill();
  });
  setKey(*dot, "people_more_dot");
  dot->set_halign(Gtk::ALIGN_END);
  dot->set_valign(Gtk::ALIGN_START);
  dot->set_no_show_all(true);
  holder->add_overlay(*dot);
  holder->set_overlay_pass_through(*dot, true);
  moreDot_ = dot;
  auto* add = Gtk::make_managed<HeaderAction>("person_add", [this] { openAddContact(); }, true,
                                              "Add contact by identity hash");
  setKey(*add, "people_add_contact");
  return Gtk::make_managed<ScreenHeader>("People", std::vector<Gtk::Widget*>{holder, add}, true);
}

Gtk::Widget* PersonnelScreen::makeSearch() {
  search_ = Gtk::make_managed<QuarnTextField>(
      QuarnTextFieldOptions{.placeholder = "Search people or callsigns", .key = "people_search"});
  // Typed faster than frames are drawn, the keys are taken a frame at a
  // time: each choice over tens of thousands of contacts is a pass.
  search_->changed().connect([this] { searchSoon_.schedule(); });
  auto* holder = Gtk::make_managed<Gtk::Overlay>();
  holder->add(*search_);
  auto* icon = Gtk::make_managed<KitIcon>("search", 20, &QuarnTokens::inkFaint);
  icon->set_halign(Gtk::ALIGN_START);
  icon->set_valign(Gtk::ALIGN_CENTER);
  icon->set_margin_start(12);
  holder->add_overlay(*icon);
  holder->set_overlay_pass_through(*icon, true);
  if (Gtk::Entry* entry = search_->entry()) {
    entry->set_size_request(-1, 48);
    auto css = Gtk::CssProvider::create();
    css->load_from_data("entry { padding-left: 40px; }");
    entry->get_style_context()->add_provider(css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
  }
  holder->set_margin_start(16);
  holder->set_margin_end(16);
  return holder;
}

void PersonnelScreen::focusSearch() { search_->grabFocusField(); }

bool PersonnelScreen::onWindowKey(GdkEventKey* event) {
  if (!get_mapped()) return false;
  Navigator* nav = Navigator::maybeOf(*this);
  if (nav && !nav->isCurrent(*this)) return false;
  if ((event->state & GDK_CONTROL_MASK) && (event->keyval == GDK_KEY_f || event->keyval == GDK_KEY_F)) {
    focusSearch();
    return true;
  }
  return false;
}

PeerRowMode PersonnelScreen::modeFor(bool network) const {
  PeerRowMode mode;
  mode.grid = layout_.grid;
  double rowWidth = width_ - 32;
  if (layout_.grid) {
    rowWidth = (width_ - 32 - 10.0 * (layout_.columns - 1)) / layout_.columns - 28;
    mode.tileHeight = network ? people::networkTileHeight(width_, layout_.columns, textScale_) : people::personalTileHeight();
  }
  mode.badgesBeside = people::networkBadgesBeside(rowWidth, textScale_);
  return mode;
}

void PersonnelScreen::relayout(int width) {
  width_ = width;
  textScale_ = screenTextScale(*this);
  layout_ = people::rosterLayout(width, textScale_);
  for (Section* section : {&network_, &personal_}) {
    LazyRows& rows = *section->rows;
    rows.setColumns(layout_.grid ? layout_.columns : 1, layout_.grid ? 10 : 0, layout_.grid ? 10 : 0);
    // Tiles have a fixed height; list rows are about this tall until built.
    const PeerRowMode mode = modeFor(section->network);
    rows.setEstimate(layout_.grid && mode.tileHeight > 0 ? static_cast<int>(mode.tileHeight) : 72);
    rows.set_margin_start(layout_.grid ? 16 : 0);
    rows.set_margin_end(layout_.grid ? 16 : 0);
  }
  refresh();
}

void PersonnelScreen::syncSection(Section& section, const std::vector<PeerPtr>& peers) {
  bool same = true;
  const bool sameKeys = std::equal(peers.begin(), peers.end(), section.peers.begin(), section.peers.end(),
                                   [&same](const PeerPtr& a, const PeerPtr& b) {
                                     if (a == b) return true;
                                     same = false;
                                     return a->destinationHash == b->destinationHash;
                                   });
  if (sameKeys) {
    // Most changes touch a few contacts, not who is listed: the keys stand.
    if (!same) replacePeers(section.peers, peers);
    section.rows->updateBuilt();
    return;
  }
  std::vector<std::string> keys;
  keys.reserve(peers.size());
  for (const PeerPtr& p : peers) keys.push_back(p->destinationHash);
  replacePeers(section.peers, peers);
  // Built rows take their looks again and redraw only what changed.
  section.rows->setKeys(std::move(keys));
  section.rows->set_visible(!section.peers.empty());
}

void PersonnelScreen::refresh() {
  moreDot_->set_visible(!store_.blocked().empty());
  const auto effective = people::RosterFilterLogic::effectiveValue(store_, rosterChoice_);
  rosterCard_->update(effective);
  const std::vector<PeerPtr>& peers = store_.peers();
  // While the entries are made, the sections keep what they show.
  if (makingRoster_) return;
  if (!rosterOnMain_ && peers.size() > kRosterMadeOnWorker &&
      (roster_.empty() || roster_.unheld(peers) > kRosterMadeOnWorker)) {
    makingRoster_ = true;
    spawn(makeRoster(this, widgetLife(*this)), "people roster");
    return;
  }
  roster_.update(peers);
  const people::RosterSections& sections = roster_.choose(effective, query_);

  const int kind = static_cast<int>(people::rosterEmpty(sections, query_, rosterChoice_, store_.peersTooLarge()));
  if (kind != emptyKind_) {
    emptyKind_ = kind;
    replaceContent(*emptySlot_);
    emptyShown_ = nullptr;
    if (kind == static_cast<int>(people::RosterEmpty::noMatch)) {
      emptyShown_ = Gtk::make_managed<QuarnEmptyState>(QuarnEmptyStateParams{
          .icon = "search_off", .title = "No matching contacts", .body = std::string("Try All rosters or another name.")});
      setKey(*emptyShown_, "people_no_match");
    } else if (kind == static_cast<int>(people::RosterEmpty::tooLarge)) {
      const RefusedListNotice notice =
          refusedListNotice(store_.peersRefusedForSize(), "contacts", "contact list", "contacts change");
      emptyShown_ = Gtk::make_managed<QuarnEmptyState>(
          QuarnEmptyStateParams{.icon = "error_outline", .title = notice.title, .body = notice.body});
      setKey(*emptyShown_, "people_too_large");
    } else if (kind == static_cast<int>(people::RosterEmpty::contactBook)) {
      PersonnelScreen* self = this;
      emptyShown_ = Gtk::make_managed<ContactEmptyState>(
          "Your contact book is empty",
          storeContactEmptyStateSource(
              store_, [self](Gtk::Widget&, QuarnProvider&) { self->openAddContact(); },
              [self](Gtk::Widget&, QuarnProvider&, const std::string&, const Org*) { self->openShare(); }));
      setKey(*emptyShown_, "people_empty_book");
    }
    if (emptyShown_) {
      emptySlot_->pack_start(*emptyShown_, Gtk::PACK_EXPAND_WIDGET);
      emptyShown_->show_all();
    }
    emptySlot_->set_visible(emptyShown_ != nullptr);
  }

  duplicated_ = sections.duplicated;
  blocked_ = store_.blockedSourceHashes();
  now_ = DateTime::now(store_.clock());
  const std::size_t networkCount = sections.network.size();
  const std::size_t personalCount = sections.personal.size();
  syncSection(network_, sections.network);
  syncSection(personal_, sections.personal);
  // Section captions are shown in upper case.
  static_cast<Gtk::Label*>(networkHeader_)->set_text(upperCase(people::sectionCaption(true, networkCount)));
  static_cast<Gtk::Label*>(personalHeader_)->set_text(upperCase(people::sectionCaption(false, personalCount)));
  networkHeader_->set_visible(networkCount > 0);
  personalHeader_->set_visible(personalCount > 0);
}

Task<void> PersonnelScreen::makeRoster(PersonnelScreen* self, WeakLife life) {
  auto making = runOnWorker([peers = self->store_.peers()]() { return people::RosterModel::make(peers); });
  std::optional<people::RosterModel::Made> made;
  try {
    made.emplace(co_await std::move(making));
  } catch (const std::exception& e) {
    consoleLog(std::string("people roster: ") + e.what());
  }
  if (!life.alive()) {
    // Fifty thousand entries are not freed on the main loop.
    if (made) releaseOnWorker(std::move(*made));
    co_return;
  }
  self->makingRoster_ = false;
  if (!made) {
    // The sections must not wait for a worker that failed: they are made
    // here instead, as for a short list.
    self->rosterOnMain_ = true;
    self->refresh();
    co_return;
  }
  // The store may have moved on meanwhile: the refresh's update catches up,
  // or makes the entries again when it handed most contacts anew.
  releaseOnWorker(self->roster_.adopt(std::move(*made)));
  self->refresh();
}

PeerRowView* PersonnelScreen::rowFor(const std::string& hash) const {
  for (const Section* section : {&network_, &personal_}) {
    if (Gtk::Widget* row = section->rows->built(hash)) return static_cast<PeerRowView*>(row);
  }
  return nullptr;
}

} // namespace quarn
