#include "lib/screens/conversations/conversation_list_view.hpp"

#include <algorithm>
#include <vector>

#include "lib/screens/contact_empty_state_store.hpp"
#include "lib/screens/conversations/comms_screen.hpp"
#include "lib/screens/conversations/conversation_row_views.hpp"
#include "lib/theme/logic/theme_css.hpp"
#include "lib/utils/clock.hpp"
#include "lib/widgets/kit_base.hpp"
#include "lib/widgets/kit_fields.hpp"
#include "lib/widgets/kit_headers.hpp"
#include "lib/widgets/kit_messages.hpp"
#include "lib/widgets/kit_rows.hpp"
#include "lib/widgets/rows_near_view.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/logic/reach.hpp"
#include "lib/widgets/tooltips.hpp"

namespace quarn {
namespace {

// The list, its rows and the search entry draw nothing of their own: the
// card and the field's frame do.
void plain(Gtk::Widget& w) {
  static Glib::RefPtr<Gtk::CssProvider> css = [] {
    auto p = Gtk::CssProvider::create();
    p->load_from_data("list, row, entry { background-color: transparent; background-image: none; "
                      "border-color: transparent; box-shadow: none; outline-style: none; }");
    return p;
  }();
  w.get_style_context()->add_provider(css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
}

} // namespace

// One row of the list. Its content is built the first time it comes near
// the visible part of the list; until then it keeps what it would show and
// stands as an empty row of about the same height, so a long list costs
// little more than its rows on screen.
class ConversationListPane::Row : public Gtk::ListBoxRow {
public:
  static constexpr int kPlaceholderHeight = 76;

  Row(std::string key, CommsScreen& screen) : key_(std::move(key)), screen_(screen) {
    set_activatable(false);
    set_selectable(false);
    set_can_focus(false);
    plain(*this);
    setKey(*this, key_);
    set_size_request(-1, kPlaceholderHeight);
  }
  const std::string& key() const { return key_; }
  bool built() const { return direct_ || group_; }
  Gtk::Widget* content() const {
    if (direct_) return direct_;
    return group_;
  }

  void setLook(DirectRowLook look) {
    const std::string hash = look.row.conversation.peerHash;
    const Conversation& c = look.row.conversation;
    const double opacity = Reach::from(c.hasPath, c.hops).level() == ReachLevel::finding ? 0.62 : 1.0;
    if (opacity != opacity_) {
      opacity_ = opacity;
      set_opacity(opacity);
    }
    if (direct_) {
      direct_->update(look);
    } else {
      directLook_ = std::move(look);
      groupLook_.reset();
    }
  }
  void setLook(GroupRowLook look) {
    if (group_) {
      group_->update(look);
    } else {
      groupLook_ = std::move(look);
      directLook_.reset();
    }
  }

  void setLast(bool last) {
    last_ = last;
    if (direct_) direct_->setLast(last);
    if (group_) group_->setLast(last);
  }

  void build() {
    if (built()) return;
    CommsScreen* s = &screen_;
    if (directLook_) {
      const std::string hash = directLook_->row.conversation.peerHash;
      direct_ = Gtk::make_managed<DirectRowView>(
          [s, hash]() { s->selectPeer(hash); },
          [s, hash]() { showConversationActions(*s, hash, s->state().peerName(hash)); });
      direct_->update(*directLook_);
      directLook_.reset();
      add(*direct_);
    } else if (groupLook_) {
      const std::string id = groupLook_->row.group.groupId;
      group_ = Gtk::make_managed<GroupRowView>([s, id]() { s->selectGroup(id); });
      group_->update(*groupLook_);
      groupLook_.reset();
      add(*group_);
    } else {
      return;
    }
    setLast(last_);
    set_size_request(-1, -1);
    show_all();
  }

private:
  std::string key_;
  CommsScreen& screen_;
  std::optional<DirectRowLook> directLook_;
  std::optional<GroupRowLook> groupLook_;
  DirectRowView* direct_ = nullptr;
  GroupRowView* group_ = nullptr;
  double opacity_ = 1.0;
  bool last_ = false;
};

ConversationListPane::ConversationListPane(CommsScreen& screen)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), screen_(screen) {
  set_name("comms_list");
  pack_start(*buildHeader(), Gtk::PACK_SHRINK);

  scroll_ = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroll_->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_ALWAYS);
  scroll_->set_name("comms_list_scroll");
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  column->pack_start(*buildSummary(), Gtk::PACK_SHRINK);
  column->pack_start(*buildSearch(), Gtk::PACK_SHRINK);
  requestsSlot_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  requestsSlot_->set_margin_start(16);
  requestsSlot_->set_margin_end(16);
  requestsSlot_->set_margin_top(10);
  column->pack_start(*requestsSlot_, Gtk::PACK_SHRINK);
  bannerSlot_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  column->pack_start(*bannerSlot_, Gtk::PACK_SHRINK);

  std::vector<QuarnSegmentedOption<HomeFilter>> options;
  for (HomeFilter f : homeFilters()) options.push_back({f, std::string(homeFilterLabel(f))});
  CommsScreen* s = &screen_;
  filter_ = Gtk::make_managed<QuarnSegmented<HomeFilter>>(
      std::move(options), screen_.state().homeFilter(), [s](HomeFilter f) { s->state().setHomeFilter(f); });
  setKey(*filter_, "comms_filter");
  filter_->set_margin_start(16);
  filter_->set_margin_end(16);
  filter_->set_margin_top(12);
  filter_->set_margin_bottom(12);
  column->pack_start(*filter_, Gtk::PACK_SHRINK);

  list_ = Gtk::make_managed<Gtk::ListBox>();
  list_->set_name("comms_rows");
  list_->set_selection_mode(Gtk::SELECTION_NONE);
  plain(*list_);
  list_->set_sort_func([this](Gtk::ListBoxRow* a, Gtk::ListBoxRow* b) {
    const auto ia = order_.find(a);
    const auto ib = order_.find(b);
    const std::size_t x = ia == order_.end() ? SIZE_MAX : ia->second;
    const std::size_t y = ib == order_.end() ? SIZE_MAX : ib->second;
    return x < y ? -1 : (x > y ? 1 : 0);
  });
  list_->set_filter_func([this](Gtk::ListBoxRow* r) {
    const auto* row = dynamic_cast<const Row*>(r);
    return row && visible_.contains(row->key());
  });
  card_ = Gtk::make_managed<KitFrame>([](const QuarnTokens& t) {
    return FrameLook{.fill = t.surface, .border = t.border, .borderWidth = 1, .radius = 12};
  });
  card_->setClipContent(true);
  card_->setContent(list_);
  card_->set_margin_start(16);
  card_->set_margin_end(16);
  card_->set_margin_bottom(16);
  card_->set_name("comms_rows_card");
  card_->set_no_show_all(true);
  column->pack_start(*card_, Gtk::PACK_SHRINK);
  emptySlot_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  emptySlot_->set_no_show_all(true);
  column->pack_start(*emptySlot_, Gtk::PACK_EXPAND_WIDGET);
  scroll_->add(*column);
  pack_start(*scroll_, Gtk::PACK_EXPAND_WIDGET);
  scroll_->get_vadjustment()->signal_value_changed().connect([this]() { scheduleBuildVisible(); });
  list_->signal_size_allocate().connect([this](Gtk::Allocation&) { scheduleBuildVisible(); });
  list_->show();
}

Gtk::Widget* ConversationListPane::buildHeader() {
  CommsScreen* s = &screen_;
  auto* more = Gtk::make_managed<HeaderAction>("keyboard_control", [s]() { showHomeOverflow(*s); }, false, "More");
  more->set_name("comms_more");
  screen_.moreKey().attach(*more);
  auto* write =
      Gtk::make_managed<HeaderAction>("edit_outlined", [s]() { s->_openStartConversation(); }, true, "New message");
  setKey(*write, "comms_new_message");
  return Gtk::make_managed<ScreenHeader>("Chats", std::vector<Gtk::Widget*>{more, write}, true);
}

Gtk::Widget* ConversationListPane::buildSummary() {
  auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  line->set_name("comms_summary");
  line->set_margin_start(20);
  line->set_margin_end(12);
  line->set_margin_top(2);
  summaryDot_ = Gtk::make_managed<KitIcon>("circle", 7, &QuarnTokens::inkMuted);
  summaryDot_->set_valign(Gtk::ALIGN_CENTER);
  line->pack_start(*summaryDot_, Gtk::PACK_SHRINK);
  summaryText_ = Gtk::make_managed<KitLabel>("", sansStyle(12), &QuarnTokens::inkMuted);
  summaryText_->set_xalign(0);
  summaryText_->set_ellipsize(Pango::ELLIPSIZE_END);
  summaryText_->set_name("comms_summary_text");
  line->pack_start(*summaryText_, Gtk::PACK_EXPAND_WIDGET);
  auto* details = Gtk::make_managed<Gtk::Button>("Details");
  details->get_style_context()->add_class(css_class::textButton);
  details->set_name("comms_summary_details");
  details->set_relief(Gtk::RELIEF_NONE);
  CommsScreen* s = &screen_;
  details->signal_clicked().connect([s]() { showMeshDetail(*s); });
  line->pack_end(*details, Gtk::PACK_SHRINK);
  return line;
}

Gtk::Widget* ConversationListPane::buildSearch() {
  auto* box = Gtk::make_managed<KitFrame>(
      [this](const QuarnTokens& t) {
        const bool focused = search_ && search_->editable().has_focus();
        return FrameLook{.fill = t.surfaceAlt, .border = focused ? t.accent : t.border, .borderWidth = 1, .radius = 10};
      },
      Insets{10, 0, 4, 0});
  box->set_margin_start(16);
  box->set_margin_end(16);
  box->set_margin_top(10);
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
  auto* icon = Gtk::make_managed<KitIcon>("search", 20, &QuarnTokens::inkMuted);
  icon->set_valign(Gtk::ALIGN_CENTER);
  row->pack_start(*icon, Gtk::PACK_SHRINK);
  search_ = Gtk::make_managed<QuarnTextField>(
      QuarnTextFieldOptions{.placeholder = "Search conversations\u2026", .key = "comms_search"});
  search_->set_valign(Gtk::ALIGN_CENTER);
  plain(search_->editable());
  row->pack_start(*search_, Gtk::PACK_EXPAND_WIDGET);
  CommsScreen* s = &screen_;
  search_->changed().connect([this, s]() { s->state().setSearchQuery(search_->text()); });
  search_->editable().signal_focus_in_event().connect([box](GdkEventFocus*) {
    box->queue_draw();
    return false;
  });
  search_->editable().signal_focus_out_event().connect([box](GdkEventFocus*) {
    box->queue_draw();
    return false;
  });
  KitFrame* clear = makeIconButton("close", 18, &QuarnTokens::inkMuted, [this]() { clearSearch(); }, 32, 8);
  clear->set_name("comms_search_clear");
  clear->set_valign(Gtk::ALIGN_CENTER);
  clear->set_no_show_all(true);
  setQuarnTooltip(*clear, "Clear search");
  clearButton_ = clear;
  row->pack_end(*clear, Gtk::PACK_SHRINK);
  box->setContent(row);
  return box;
}

void ConversationListPane::focusSearch() {
  search_->grabFocusField();
  search_->selectAll();
}

bool ConversationListPane::clearSearch() {
  if (search_->text().empty() && screen_.state().searchQuery().empty()) return false;
  search_->setText("");
  screen_.state().setSearchQuery("");
  return true;
}

Gtk::Widget* ConversationListPane::row(const std::string& key) const {
  auto it = rows_.find(key);
  return it == rows_.end() ? nullptr : it->second;
}

void ConversationListPane::refresh() {
  refreshSummary();
  refreshRequests();
  refreshBanner();
  filter_->setSelected(screen_.state().homeFilter());
  clearButton_->set_visible(!screen_.state().searchQuery().empty());
  if (search_->text() != screen_.state().searchQuery()) search_->setText(screen_.state().searchQuery());
  refreshRows();
}

void ConversationListPane::refreshSummary() {
  QuarnProvider& store = screen_.store();
  const ConnectionSummary summary =
      connectionSummary(store.connectionState() == WsConnectionState::connected, meshStats(store.peers()));
  // An unchanged text set again would lay the pane out again.
  setTextIfChanged(*summaryText_, summary.text);
  if (summaryOk_ != summary.routesAvailable) {
    summaryOk_ = summary.routesAvailable;
    summaryDot_->setPaint(summary.routesAvailable ? &QuarnTokens::ok : &QuarnTokens::inkMuted);
  }
}

void ConversationListPane::refreshRequests() {
  QuarnProvider& store = screen_.store();
  const std::int64_t held = store.quarantineCount();
  const std::string title = quarantineBadgeLabel(store.strictModeState(), store.orgsError());
  const std::string subtitle = quarantineSubtitle(held);
  const std::string state = title + "\n" + subtitle;
  if (state == requestsState_) return;
  requestsState_ = state;
  for (Gtk::Widget* child : requestsSlot_->get_children()) delete child;
  Gtk::Widget* trailing = nullptr;
  if (held >= 1) trailing = Gtk::make_managed<Mono>(std::to_string(held), 11, &QuarnTokens::warn, 700);
  CommsScreen* s = &screen_;
  auto* row = Gtk::make_managed<QuarnRow>(QuarnRowParams{
      .icon = held < 1 ? "inbox_outlined" : "mark_email_unread_outlined",
      .iconColor = held < 1 ? Paint(&QuarnTokens::accent) : Paint(&QuarnTokens::warn),
      .title = title,
      .subtitle = subtitle,
      .trailing = trailing,
      .onTap = [s]() { openQuarantine(*s); },
      .showChevron = true,
  });
  auto* card = Gtk::make_managed<QuarnRowCard>(std::vector<Gtk::Widget*>{row});
  setKey(*card, "quarantine_banner");
  requestsSlot_->pack_start(*card, Gtk::PACK_SHRINK);
  card->show_all();
}

void ConversationListPane::refreshBanner() {
  QuarnProvider& store = screen_.store();
  const MeshStats stats = meshStats(store.peers());
  const StatusBanner kind = statusBannerFor(store.meshDegraded(), stats);
  const std::string message = kind == StatusBanner::degraded ? meshDegradedMessage(store.meshHealthReasons()) : "";
  const std::string state = std::to_string(static_cast<int>(kind)) + message;
  if (state == bannerState_) return;
  bannerState_ = state;
  for (Gtk::Widget* child : bannerSlot_->get_children()) delete child;
  if (kind == StatusBanner::none) return;
  QuarnBanner* banner = nullptr;
  if (kind == StatusBanner::degraded) {
    banner = Gtk::make_managed<QuarnBanner>(QuarnBannerParams{.tone = QuarnBannerTone::warn,
                                                               .icon = "warning_amber",
                                                               .title = "Mesh degraded",
                                                               .subtitle = message,
                                                               .margin = Insets{16, 10, 16, 2}});
    setKey(*banner, "mesh_degraded_banner");
  } else {
    CommsScreen* s = &screen_;
    banner = Gtk::make_managed<QuarnBanner>(QuarnBannerParams{.tone = QuarnBannerTone::info,
                                                               .icon = "cell_tower",
                                                               .title = "No contact paths available",
                                                               .subtitle = "Add someone by Quarn ID to look for their path",
                                                               .onTap = [s]() { showMeshDetail(*s); },
                                                               .margin = Insets{16, 12, 16, 2}});
    setKey(*banner, "mesh_no_paths_banner");
  }
  bannerSlot_->pack_start(*banner, Gtk::PACK_SHRINK);
  banner->show_all();
}

void ConversationListPane::refreshRows() {
  CommsScreenState& state = screen_.state();
  QuarnProvider& store = state.store();
  // Names are resolved once per change of the store.
  const PeerNameFn nameOf = [this, &store](const std::string& h) -> std::string {
    auto it = names_.find(h);
    if (it == names_.end()) it = names_.emplace(h, store.getPeerName(h)).first;
    return it->second;
  };
  const std::vector<Group> groups = store.groups();
  const ListClock now(DateTime::now(Clock::system()));
  // A new search or filter only hides and shows rows; what the rows say
  // changes with the store, the open conversation and the minute.
  const bool looksChanged = storeChanged_ || state.selectedPeer() != lookedPeer_ ||
                            state.selectedGroup() != lookedGroup_ || now.minute != lookedMinute_;
  if (looksChanged) {
    if (storeChanged_) names_.clear();
    storeChanged_ = false;
    lookedPeer_ = state.selectedPeer();
    lookedGroup_ = state.selectedGroup();
    lookedMinute_ = now.minute;
    refreshLooks(chooseRows(store.conversations(), groups, nameOf, HomeFilter::all, ""), now);
  }
  const ListRows shown = chooseRows(store.conversations(), groups, nameOf, state.homeFilter(), state.searchQuery());
  std::unordered_set<std::string> visible;
  for (const DirectRow& d : shown.direct) visible.insert("conv_row_" + d.conversation.peerHash);
  for (const GroupRow& g : shown.groups) visible.insert("group_row_" + g.group.groupId);
  const bool shownChanged = visible != visible_;
  if (shownChanged) {
    visible_ = std::move(visible);
    list_->invalidate_filter();
  }
  std::string lastKey;
  if (!shown.groups.empty()) {
    lastKey = "group_row_" + shown.groups.back().group.groupId;
  } else if (!shown.direct.empty()) {
    lastKey = "conv_row_" + shown.direct.back().conversation.peerHash;
  }
  if (lastKey != lastKey_) {
    if (auto it = rows_.find(lastKey_); it != rows_.end()) it->second->setLast(false);
    if (auto it = rows_.find(lastKey); it != rows_.end()) it->second->setLast(true);
    lastKey_ = lastKey;
  }
  refreshEmpty(shown.empty());
  // Rows come and go, or change height, only with the looks or the filter.
  if (looksChanged || shownChanged) scheduleBuildVisible();
}

void ConversationListPane::refreshLooks(const ListRows& all, const ListClock& now) {
  CommsScreenState& state = screen_.state();
  CommsScreen* s = &screen_;
  std::vector<std::string> order;
  order.reserve(all.direct.size() + all.groups.size());
  // The row of a key, made (unbuilt) the first time.
  auto rowFor = [this, s](const std::string& key) {
    Row*& row = rows_[key];
    if (!row) {
      row = Gtk::make_managed<Row>(key, *s);
      list_->append(*row);
      row->show();
    }
    return row;
  };
  for (const DirectRow& d : all.direct) {
    std::string key = "conv_row_" + d.conversation.peerHash;
    Row* row = rowFor(key);
    const auto& selected = state.selectedPeer();
    row->setLook(DirectRowLook{d, selected && sameHash(*selected, d.conversation.peerHash),
                               state._isTrusted(d.conversation.peerHash), now});
    order.push_back(std::move(key));
  }
  for (const GroupRow& g : all.groups) {
    std::string key = "group_row_" + g.group.groupId;
    Row* row = rowFor(key);
    row->setLook(GroupRowLook{g, state.selectedGroup() == g.group.groupId, now});
    order.push_back(std::move(key));
  }
  // Rows whose conversation or group went.
  if (rows_.size() != order.size()) {
    std::unordered_set<std::string> keep(order.begin(), order.end());
    for (auto it = rows_.begin(); it != rows_.end();) {
      if (keep.contains(it->first)) {
        ++it;
        continue;
      }
      order_.erase(it->second);
      delete it->second;
      it = rows_.erase(it);
    }
  }
  if (order != lastOrder_) {
    order_.clear();
    for (std::size_t i = 0; i < order.size(); ++i) order_[rows_[order[i]]] = i;
    lastOrder_ = order;
    list_->invalidate_sort();
  }
}

void ConversationListPane::scheduleBuildVisible() { buildSoon_.schedule(); }

void ConversationListPane::buildVisible() {
  const bool grew = buildRowsNearView(*scroll_, *list_, [](Gtk::ListBoxRow& r) {
    auto* row = dynamic_cast<Row*>(&r);
    if (!row || row->built()) return false;
    row->build();
    return true;
  });
  // Built rows may be shorter or taller than they stood: look again once
  // the list has its new layout.
  if (grew) scheduleBuildVisible();
}

void ConversationListPane::refreshEmpty(bool empty) {
  card_->set_visible(!empty);
  if (!empty) {
    emptySlot_->hide();
    emptyState_.reset();
    for (Gtk::Widget* child : emptySlot_->get_children()) delete child;
    return;
  }
  const ListEmptyState kind = listEmptyState(screen_.state().homeFilter(), screen_.state().searchQuery());
  if (emptyState_ != kind) {
    emptyState_ = kind;
    for (Gtk::Widget* child : emptySlot_->get_children()) delete child;
    Gtk::Widget* content = nullptr;
    if (kind == ListEmptyState::noMatches) {
      content = Gtk::make_managed<QuarnEmptyState>(QuarnEmptyStateParams{
          .icon = "search_off", .title = "No matches", .body = "No conversation name matches that search."});
    } else if (kind == ListEmptyState::caughtUp) {
      content = Gtk::make_managed<QuarnEmptyState>(QuarnEmptyStateParams{
          .icon = "mark_email_read_outlined", .title = "You\u2019re caught up", .body = "No unread conversations."});
    } else {
      CommsScreen* s = &screen_;
      const CommsOpeners openers = s->openers();
      auto source = std::make_shared<StoreContactEmptyStateSource>(
          s->store(), openers.addContact,
          [openers](Gtk::Widget& context, QuarnProvider& store, const std::string& deviceHash, const Org* publisher) {
            spawn(openers.shareSheet(context, deviceHash, publisher, store), "share sheet");
          });
      auto* contact = Gtk::make_managed<ContactEmptyState>("No conversations yet", source);
      contact->set_propagate_natural_height(true);
      content = contact;
    }
    content->set_name(kind == ListEmptyState::noMatches  ? "comms_empty_no_matches"
                      : kind == ListEmptyState::caughtUp ? "comms_empty_caught_up"
                                                         : "comms_empty_contacts");
    emptySlot_->pack_start(*content, Gtk::PACK_EXPAND_WIDGET);
    content->show_all();
  }
  emptySlot_->show();
}

} // namespace quarn
