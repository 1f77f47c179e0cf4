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
#include "lib/widgets/lazy_rows.hpp"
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

// One row of the list as it stands in view: the direct or group row itself,
// under the row's key. Rows exist only near the visible part of the list
// (LazyRows), so a long list costs little more than its rows on screen; a
// box around each would be one widget more per row to make, style and walk.
Gtk::Widget* makeRow(const ListEntry& entry, CommsScreen& screen) {
  CommsScreen* s = &screen;
  KitFrame* row = nullptr;
  if (entry.direct) {
    const std::string hash = entry.direct->row.conversation.peerHash;
    row = Gtk::make_managed<DirectRowView>(
        [s, hash]() { s->selectPeer(hash); },
        [s, hash]() { showConversationActions(*s, hash, s->state().peerName(hash)); });
  } else {
    const std::string id = entry.group->row.group.groupId;
    row = Gtk::make_managed<GroupRowView>([s, id]() { s->selectGroup(id); });
  }
  // Tools outside the process find the row by its key: the control a press
  // activates.
  setKey(*row, entry.key);
  row->show_all();
  return row;
}

void updateRow(Gtk::Widget& row, const ListEntry& entry, bool last) {
  if (auto* direct = dynamic_cast<DirectRowView*>(&row); direct && entry.direct) {
    const Conversation& c = entry.direct->row.conversation;
    // An unchanged opacity is not set again (GTK leaves it as it is).
    direct->set_opacity(Reach::from(c.hasPath, c.hops).level() == ReachLevel::finding ? 0.62 : 1.0);
    direct->update(*entry.direct);
    direct->setLast(last);
  } else if (auto* group = dynamic_cast<GroupRowView*>(&row); group && entry.group) {
    group->update(*entry.group);
    group->setLast(last);
  }
}

} // namespace

ConversationListPane::ConversationListPane(CommsScreen& screen)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), screen_(screen) {
  setKey(*this, "comms_list");
  pack_start(*buildHeader(), Gtk::PACK_SHRINK);

  scroll_ = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroll_->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_ALWAYS);
  setKey(*scroll_, "comms_list_scroll");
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

  // A row made for a key is kept while the key is shown; its look is
  // taken again on every refresh and it redraws only what changed.
  list_ = Gtk::make_managed<LazyRows>(
      *scroll_,
      [this](std::size_t i) { return makeRow(*shown_[i], screen_); },
      [this](Gtk::Widget& w, std::size_t i) { updateRow(w, *shown_[i], i + 1 == shown_.size()); });
  setKey(*list_, "comms_rows");
  card_ = Gtk::make_managed<KitFrame>([](const QuarnTokens& t) {
    return FrameLook{.fill = t.surface, .border = t.border, .borderWidth = 1, .radius = 12};
  });
  card_->setClipContent(true);
  card_->setContent(list_);
  card_->set_margin_start(16);
  card_->set_margin_end(16);
  card_->set_margin_bottom(16);
  setKey(*card_, "comms_rows_card");
  card_->set_no_show_all(true);
  // The notice slot stands above the rows: a refused conversation list is
  // told of even while groups fetched before the refusal are listed.
  emptySlot_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  emptySlot_->set_no_show_all(true);
  column->pack_start(*emptySlot_, Gtk::PACK_EXPAND_WIDGET);
  column->pack_start(*card_, Gtk::PACK_SHRINK);
  column_ = column;
  scroll_->add(*column);
  pack_start(*scroll_, Gtk::PACK_EXPAND_WIDGET);
  list_->show();
}

Gtk::Widget* ConversationListPane::buildHeader() {
  CommsScreen* s = &screen_;
  auto* more = Gtk::make_managed<HeaderAction>("keyboard_control", [s]() { showHomeOverflow(*s); }, false, "More");
  setKey(*more, "comms_more");
  screen_.moreKey().attach(*more);
  auto* write =
      Gtk::make_managed<HeaderAction>("edit_outlined", [s]() { s->_openStartConversation(); }, true, "New message");
  setKey(*write, "comms_new_message");
  return Gtk::make_managed<ScreenHeader>("Chats", std::vector<Gtk::Widget*>{more, write}, true);
}

Gtk::Widget* ConversationListPane::buildSummary() {
  auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  setKey(*line, "comms_summary");
  line->set_margin_start(20);
  line->set_margin_end(12);
  line->set_margin_top(2);
  summaryDot_ = Gtk::make_managed<KitIcon>("circle", 7, &QuarnTokens::inkMuted);
  summaryDot_->set_valign(Gtk::ALIGN_CENTER);
  line->pack_start(*summaryDot_, Gtk::PACK_SHRINK);
  summaryText_ = Gtk::make_managed<KitLabel>("", sansStyle(12), &QuarnTokens::inkMuted);
  summaryText_->set_xalign(0);
  summaryText_->set_ellipsize(Pango::ELLIPSIZE_END);
  setKey(*summaryText_, "comms_summary_text");
  line->pack_start(*summaryText_, Gtk::PACK_EXPAND_WIDGET);
  auto* details = Gtk::make_managed<Gtk::Button>("Details");
  details->get_style_context()->add_class(css_class::textButton);
  setKey(*details, "comms_summary_details");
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
  setKey(*clear, "comms_search_clear");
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

Gtk::Widget* ConversationListPane::row(const std::string& key) const { return list_->built(key); }

void ConversationListPane::refresh() {
  // One walk of every peer per refresh, shared by the summary and the banner.
  const MeshStats stats = meshStats(screen_.store().peers());
  refreshSummary(stats);
  refreshRequests();
  refreshBanner(stats);
  filter_->setSelected(screen_.state().homeFilter());
  clearButton_->set_visible(!screen_.state().searchQuery().empty());
  if (search_->text() != screen_.state().searchQuery()) search_->setText(screen_.state().searchQuery());
  refreshRows();
}

void ConversationListPane::refreshSummary(const MeshStats& stats) {
  QuarnProvider& store = screen_.store();
  const ConnectionSummary summary = connectionSummary(store.connectionState() == WsConnectionState::connected, stats);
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
  const bool holding = held >= 1;
  if (requestsRow_ && holding == requestsHolding_) {
    // The same look: the texts change where they stand, and the row keeps
    // the focus and the place a person is about to press.
    requestsRow_->setTitle(title);
    requestsRow_->setSubtitle(subtitle);
    requestsRow_->setAccessibleDescription(subtitle);
    if (requestsCount_) requestsCount_->set_text(std::to_string(held));
    return;
  }
  for (Gtk::Widget* child : requestsSlot_->get_children()) delete child;
  requestsHolding_ = holding;
  requestsCount_ = holding ? Gtk::make_managed<Mono>(std::to_string(held), 11, &QuarnTokens::warn, 700) : nullptr;
  Gtk::Widget* trailing = requestsCount_;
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
  // The count beside the row repeats the one its subtitle says.
  row->setAccessibleDescription(subtitle);
  // The key is the row's, the control that takes the focus: back from the
  // requests, the focus finds it by key even when the banner was rebuilt
  // meanwhile.
  setKey(*row, "quarantine_banner");
  requestsRow_ = row;
  auto* card = Gtk::make_managed<QuarnRowCard>(std::vector<Gtk::Widget*>{row});
  requestsSlot_->pack_start(*card, Gtk::PACK_SHRINK);
  card->show_all();
}

void ConversationListPane::refreshBanner(const MeshStats& stats) {
  QuarnProvider& store = screen_.store();
  const StatusBannerLook look = statusBannerLook(store.meshDegraded(), stats, store.meshHealthReasons());
  const BannerChange change = bannerChange(bannerShown_, look);
  if (change == BannerChange::none) return;
  bannerShown_ = look;
  if (change == BannerChange::subtitle) {
    // Only the degraded banner has an explanation that changes.
    if (banner_) banner_->setSubtitle(look.subtitle);
    return;
  }
  for (Gtk::Widget* child : bannerSlot_->get_children()) delete child;
  banner_ = nullptr;
  if (look.kind == StatusBanner::none) return;
  if (look.kind == StatusBanner::degraded) {
    banner_ = Gtk::make_managed<QuarnBanner>(QuarnBannerParams{.tone = QuarnBannerTone::warn,
                                                                .icon = "warning_amber",
                                                                .title = "Mesh degraded",
                                                                .subtitle = look.subtitle,
                                                                .margin = Insets{16, 10, 16, 2}});
    setKey(*banner_, "mesh_degraded_banner");
  } else {
    CommsScreen* s = &screen_;
    banner_ = Gtk::make_managed<QuarnBanner>(QuarnBannerParams{.tone = QuarnBannerTone::info,
                                                                .icon = "cell_tower",
                                                                .title = "No contact paths available",
                                                                .subtitle = "Add someone by Quarn ID to look for their path",
                                                                .onTap = [s]() { showMeshDetail(*s); },
                                                                .margin = Insets{16, 12, 16, 2}});
    setKey(*banner_, "mesh_no_paths_banner");
  }
  bannerSlot_->pack_start(*banner_, Gtk::PACK_SHRINK);
  banner_->show_all();
}

void ConversationListPane::refreshRows() {
  CommsScreenState& state = screen_.state();
  QuarnProvider& store = state.store();
  const ListClock now(DateTime::now(Clock::system()));
  // A new search or filter only changes which rows are shown; what the
  // rows say changes with the store, the open conversation and the minute.
  const bool sameContext =
      state.selectedPeer() == lookedPeer_ && state.selectedGroup() == lookedGroup_ && now.minute == lookedMinute_;
  const bool looksChanged = storeChanged_ || !sameContext;
  if (looksChanged) {
    storeChanged_ = false;
    lookedPeer_ = state.selectedPeer();
    lookedGroup_ = state.selectedGroup();
    lookedMinute_ = now.minute;
    // The name the store knows, else the one the conversation carries.
    const ConversationNameFn nameOf = [&store](const Conversation& c) {
      return store.getPeerName(c.peerHash, c.displayName);
    };
    const RowContext context{.selectedPeer = lookedPeer_,
                             .selectedGroup = lookedGroup_,
                             .trusted = [&state](const std::string& hash) { return state._isTrusted(hash); },
                             .namesVersion = store.namesVersion(),
                             .conversationsVersion = store.conversationsVersion(),
                             .trustVersion = store.trustVersion(),
                             .change = store.conversationsChange()};
    // Twenty thousand rows made in one turn held the main loop for a fifth
    // of a second; a slice costs a few milliseconds.
    constexpr std::size_t kRowsMadePerTurn = 2000;
    model_.update(store.conversations(), store.groups(), nameOf, context, now, kRowsMadePerTurn);
    if (!model_.complete()) {
      storeChanged_ = true;
      fillSoon_.schedule();
    }
  }
  // The rows shown are taken again when the rows, their order, a name or a
  // mark moved (an update that freed entries the last choice held moves
  // it too), or the filter or the search did.
  bool keysSet = false;
  if (model_.choiceVersion() != chosenVersion_ || state.homeFilter() != chosenFilter_ ||
      state.searchQuery() != chosenQuery_) {
    chosenVersion_ = model_.choiceVersion();
    chosenFilter_ = state.homeFilter();
    chosenQuery_ = state.searchQuery();
    shown_ = model_.choose(state.homeFilter(), state.searchQuery());
    std::vector<std::uint64_t> serials;
    serials.reserve(shown_.size());
    for (const ListEntry* e : shown_) serials.push_back(e->serial);
    if (serials != shownSerials_) {
      // A list being filled grows in the middle (before the groups) or at the
      // end: the rows it showed before that point keep their keys.
      const auto same = std::mismatch(serials.begin(), serials.end(), shownSerials_.begin(), shownSerials_.end());
      const auto keep = static_cast<std::size_t>(same.first - serials.begin());
      shownSerials_ = std::move(serials);
      std::vector<std::string> keys;
      keys.reserve(shown_.size() - keep);
      for (std::size_t i = keep; i < shown_.size(); ++i) keys.push_back(shown_[i]->key);
      list_->setKeysFrom(keep, std::move(keys));
      keysSet = true;
    }
  }
  if (!keysSet && looksChanged) {
    // Only the store moved: the rows it rewrote are the only ones to take
    // their look again (and be measured again).
    const std::vector<const ListEntry*>& touched = model_.touched();
    if (sameContext && touched.size() < list_->builtCount()) {
      std::vector<std::string> keys;
      keys.reserve(touched.size());
      for (const ListEntry* e : touched) keys.push_back(e->key);
      list_->updateBuilt(keys);
    } else {
      list_->updateBuilt();
    }
  }
  refreshEmpty(shown_.empty());
}

void ConversationListPane::refreshEmpty(bool empty) {
  card_->set_visible(!empty);
  const bool refused = screen_.store().conversationsTooLarge();
  if (!empty && !refused) {
    emptySlot_->hide();
    emptyState_.reset();
    for (Gtk::Widget* child : emptySlot_->get_children()) delete child;
    return;
  }
  const ListEmptyState kind = listEmptyState(screen_.state().homeFilter(), screen_.state().searchQuery(), refused);
  // Over rows the notice takes its own height; alone it fills the pane.
  column_->child_property_expand(*emptySlot_) = empty;
  if (emptyState_ != kind) {
    emptyState_ = kind;
    for (Gtk::Widget* child : emptySlot_->get_children()) delete child;
    Gtk::Widget* content = nullptr;
    if (kind == ListEmptyState::noMatches) {
      content = Gtk::make_managed<QuarnEmptyState>(QuarnEmptyStateParams{
          .icon = "search_off", .title = "No matches", .body = "No conversation name matches that search."});
    } else if (kind == ListEmptyState::tooLarge) {
      const RefusedListNotice notice = refusedListNotice(screen_.store().conversationsRefusedForSize(),
                                                         "conversations", "conversation list", "a conversation changes");
      content = Gtk::make_managed<QuarnEmptyState>(
          QuarnEmptyStateParams{.icon = "error_outline", .title = notice.title, .body = notice.body});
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
    setKey(*content, kind == ListEmptyState::noMatches  ? "comms_empty_no_matches"
                      : kind == ListEmptyState::caughtUp ? "comms_empty_caught_up"
                      : kind == ListEmptyState::tooLarge ? "comms_empty_too_large"
                                                         : "comms_empty_contacts");
    emptySlot_->pack_start(*content, Gtk::PACK_EXPAND_WIDGET);
    content->show_all();
  }
  emptySlot_->show();
}

} // namespace quarn
