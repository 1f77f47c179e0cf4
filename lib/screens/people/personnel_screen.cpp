#include "lib/screens/people/personnel_screen.hpp"

#include "lib/providers/quarn_provider.hpp"
#include "lib/screens/networks/network_banners.hpp"
#include "lib/screens/networks/network_roster_card.hpp"
#include "lib/screens/people/logic/roster_filter.hpp"
#include "lib/screens/people/roster_filter_view.hpp"
#include "lib/theme/theme_host.hpp"
#include "lib/widgets/contact_empty_state.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_fields.hpp"
#include "lib/widgets/kit_headers.hpp"
#include "lib/widgets/kit_messages.hpp"
#include "lib/widgets/kit_rows.hpp"
#include "lib/widgets/life.hpp"
#include "lib/widgets/navigator.hpp"

namespace quarn {
namespace {

enum EmptyKind { kNoEmpty = 0, kNoMatch = 1, kContactBook = 2 };

double screenTextScale(const Gtk::Widget& w) {
  Glib::RefPtr<const Gdk::Screen> screen = w.get_screen();
  return people::textScaleOf(screen ? screen->get_resolution() : 96);
}

} // namespace

PersonnelScreen::PersonnelScreen(QuarnProvider& store, OpenChat openChat, PeopleOpeners openers)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), store_(store), openChat_(std::move(openChat)),
      openers_(std::move(openers)), coalescer_([this] { refresh(); }) {
  setKey(*this, "people_screen");
  pack_start(*makeHeader(), Gtk::PACK_SHRINK);

  auto* scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroll->set_name("people_scroll");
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

  auto section = [&](Gtk::Widget*& header, Gtk::FlowBox*& box) {
    auto* caption = Gtk::make_managed<SectionHeader>("");
    caption->set_margin_start(20);
    caption->set_margin_top(6);
    caption->set_no_show_all(true);
    header = caption;
    column->pack_start(*caption, Gtk::PACK_SHRINK);
    box = makeSection();
    column->pack_start(*box, Gtk::PACK_SHRINK);
  };
  section(networkHeader_, networkBox_);
  section(personalHeader_, personalBox_);
  networkHeader_->set_name("people_network_section");
  personalHeader_->set_name("people_personal_section");
  auto* spacer = Gtk::make_managed<Gtk::Box>();
  spacer->set_size_request(-1, 12);
  column->pack_start(*spacer, Gtk::PACK_SHRINK);

  scroll->add(*column);
  pack_start(*scroll, Gtk::PACK_EXPAND_WIDGET);
  scroll_ = scroll;
  column_ = column;
  scroll->get_vadjustment()->signal_value_changed().connect([this] { revealVisible(); });
  column->signal_size_allocate().connect([this](Gtk::Allocation&) {
    Glib::signal_idle().connect_once([life = widgetLife(*this), this] {
      if (life.alive()) revealVisible();
    });
  });
  scroll->signal_size_allocate().connect([this](Gtk::Allocation& a) {
    if (a.get_width() != width_ || screenTextScale(*this) != textScale_) {
      // Laying out again inside an allocation is not allowed; next idle.
      const int width = a.get_width();
      Glib::signal_idle().connect_once([life = widgetLife(*this), this, width] {
        if (life.alive()) relayout(width);
      });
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

Gtk::FlowBox* PersonnelScreen::makeSection() {
  auto* box = Gtk::make_managed<Gtk::FlowBox>();
  box->set_selection_mode(Gtk::SELECTION_NONE);
  box->set_homogeneous(true);
  box->set_activate_on_single_click(false);
  box->set_valign(Gtk::ALIGN_START);
  box->set_sort_func([this](Gtk::FlowBoxChild* a, Gtk::FlowBoxChild* b) {
    return static_cast<PeerRowView*>(a)->order() - static_cast<PeerRowView*>(b)->order();
  });
  box->set_no_show_all(true);
  return box;
}

Gtk::Widget* PersonnelScreen::makeHeader() {
  auto* more = Gtk::make_managed<HeaderAction>("more_horiz", [this] { openMoreMenu(); }, false, "More people actions");
  more->set_name("people_more");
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
  dot->set_name("people_more_dot");
  dot->set_halign(Gtk::ALIGN_END);
  dot->set_valign(Gtk::ALIGN_START);
  dot->set_no_show_all(true);
  holder->add_overlay(*dot);
  holder->set_overlay_pass_through(*dot, true);
  moreDot_ = dot;
  auto* add = Gtk::make_managed<HeaderAction>("person_add", [this] { openAddContact(); }, true,
                                              "Add contact by identity hash");
  add->set_name("people_add_contact");
  return Gtk::make_managed<ScreenHeader>("People", std::vector<Gtk::Widget*>{holder, add}, true);
}

Gtk::Widget* PersonnelScreen::makeSearch() {
  search_ = Gtk::make_managed<QuarnTextField>(
      QuarnTextFieldOptions{.placeholder = "Search people or callsigns", .key = "people_search"});
  search_->changed().connect([this] {
    query_ = search_->text();
    refresh();
  });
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
  for (Gtk::FlowBox* box : {networkBox_, personalBox_}) {
    const int columns = layout_.grid ? layout_.columns : 1;
    box->set_min_children_per_line(static_cast<guint>(columns));
    box->set_max_children_per_line(static_cast<guint>(columns));
    box->set_column_spacing(layout_.grid ? 10 : 0);
    box->set_row_spacing(layout_.grid ? 10 : 0);
    box->set_margin_start(layout_.grid ? 16 : 0);
    box->set_margin_end(layout_.grid ? 16 : 0);
  }
  refresh();
}

void PersonnelScreen::syncSection(Gtk::FlowBox& box, std::map<std::string, PeerRowView*>& rows,
                                  const std::vector<PeerPtr>& peers, const std::set<std::string>& duplicated,
                                  bool network) {
  const PeerRowMode mode = modeFor(network);
  const auto blocked = store_.blockedSourceHashes();
  const DateTime now = DateTime::now(store_.clock());
  std::map<std::string, PeerRowView*> kept;
  bool reorder = false;
  int index = 0;
  for (const PeerPtr& p : peers) {
    const std::string& hash = p->destinationHash;
    auto it = rows.find(hash);
    PeerRowView* row = nullptr;
    if (it != rows.end()) {
      row = it->second;
      rows.erase(it);
      if (row->order() != index) reorder = true;
      row->setOrder(index);
    } else {
      row = Gtk::make_managed<PeerRowView>([this](const std::string& h) { openDetail(h); },
                                           [this](const std::string& h, Gtk::Widget& anchor) { openOptions(h, anchor); });
      row->setOrder(index);
      box.add(*row);
    }
    ++index;
    row->apply(people::rowLook(store_, *p, duplicated.contains(p->label()), blocked, now), mode);
    row->show();
    kept[hash] = row;
  }
  for (auto& [hash, row] : rows) box.remove(*row);
  rows = std::move(kept);
  if (reorder) box.invalidate_sort();
  box.set_visible(!rows.empty());
}

void PersonnelScreen::refresh() {
  moreDot_->set_visible(!store_.blocked().empty());
  const auto effective = people::RosterFilterLogic::effectiveValue(store_, rosterChoice_);
  rosterCard_->update(effective);
  const auto sections = people::rosterSections(store_.peers(), effective, query_);

  const int kind = static_cast<int>(people::rosterEmpty(sections, query_, rosterChoice_));
  if (kind != emptyKind_) {
    emptyKind_ = kind;
    if (emptyShown_) emptySlot_->remove(*emptyShown_);
    emptyShown_ = nullptr;
    if (kind == static_cast<int>(people::RosterEmpty::noMatch)) {
      emptyShown_ = Gtk::make_managed<QuarnEmptyState>(QuarnEmptyStateParams{
          .icon = "search_off", .title = "No matching contacts", .body = std::string("Try All rosters or another name.")});
      emptyShown_->set_name("people_no_match");
    } else if (kind == static_cast<int>(people::RosterEmpty::contactBook)) {
      PersonnelScreen* self = this;
      emptyShown_ = Gtk::make_managed<ContactEmptyState>(
          "Your contact book is empty",
          storeContactEmptyStateSource(
              store_, [self](Gtk::Widget&, QuarnProvider&) { self->openAddContact(); },
              [self](Gtk::Widget&, QuarnProvider&, const std::string&, const Org*) { self->openShare(); }));
      emptyShown_->set_name("people_empty_book");
    }
    if (emptyShown_) {
      emptySlot_->pack_start(*emptyShown_, Gtk::PACK_EXPAND_WIDGET);
      emptyShown_->show_all();
    }
    emptySlot_->set_visible(emptyShown_ != nullptr);
  }

  syncSection(*networkBox_, networkRows_, sections.network, sections.duplicated, true);
  syncSection(*personalBox_, personalRows_, sections.personal, sections.duplicated, false);
  // Section captions are shown in upper case.
  static_cast<Gtk::Label*>(networkHeader_)->set_text(upperCase(people::sectionCaption(true, sections.network.size())));
  static_cast<Gtk::Label*>(personalHeader_)->set_text(upperCase(people::sectionCaption(false, sections.personal.size())));
  networkHeader_->set_visible(!sections.network.empty());
  personalHeader_->set_visible(!sections.personal.empty());
}

void PersonnelScreen::revealVisible() {
  auto adjustment = scroll_->get_vadjustment();
  const double page = adjustment->get_page_size();
  const double top = adjustment->get_value() - page;
  const double bottom = adjustment->get_value() + 2 * page;
  for (auto* rows : {&networkRows_, &personalRows_}) {
    for (auto& [hash, row] : *rows) {
      if (row->revealed() || !row->get_mapped()) continue;
      int x = 0;
      int y = 0;
      if (!row->translate_coordinates(*column_, 0, 0, x, y)) continue;
      if (y + row->get_allocated_height() >= top && y <= bottom) row->reveal();
    }
  }
}

PeerRowView* PersonnelScreen::rowFor(const std::string& hash) const {
  if (auto it = networkRows_.find(hash); it != networkRows_.end()) return it->second;
  if (auto it = personalRows_.find(hash); it != personalRows_.end()) return it->second;
  return nullptr;
}

} // namespace quarn
