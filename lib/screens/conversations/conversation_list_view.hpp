#pragma once
// The conversation list pane: the "Chats" header with its actions, the
// connection summary, the search field, the message-requests row, the mesh
// banner, the filter bar, and the rows in one card (or an empty state).
// Rows exist only near the visible part of the list; a row is kept per key
// while it stays there and is updated in place.
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtkmm.h>

#include "lib/screens/conversations/logic/conversation_rows.hpp"
#include "lib/screens/conversations/logic/mesh_status.hpp"
#include "lib/screens/conversations/conversation_row_views.hpp"
#include "lib/widgets/idle_once.hpp"
#include "lib/widgets/kit_base.hpp"

namespace quarn {

class CommsScreen;
class LazyRows;
class Mono;
class QuarnBanner;
class QuarnRow;
class QuarnTextField;
template <typename T>
class QuarnSegmented;

class ConversationListPane : public Gtk::Box {
public:
  explicit ConversationListPane(CommsScreen& screen);
  void refresh();
  // The store notified: what the rows say may have changed.
  void markStoreChanged() { storeChanged_ = true; }
  void focusSearch();
  // Empties a non-empty search: true; false when it was empty already.
  bool clearSearch();
  // The row of a key ("conv_row_…", "group_row_…"), or null: rows are built
  // only near the visible part of the list.
  Gtk::Widget* row(const std::string& key) const;

private:
  void refreshSummary(const MeshStats& stats);
  void refreshRequests();
  void refreshBanner(const MeshStats& stats);
  void refreshRows();
  void refreshEmpty(bool empty);
  Gtk::Widget* buildHeader();
  Gtk::Widget* buildSummary();
  Gtk::Widget* buildSearch();

  CommsScreen& screen_;
  Gtk::ScrolledWindow* scroll_ = nullptr;
  // summary
  KitIcon* summaryDot_ = nullptr;
  KitLabel* summaryText_ = nullptr;
  std::optional<bool> summaryOk_;
  // search
  QuarnTextField* search_ = nullptr;
  Gtk::Widget* clearButton_ = nullptr;
  // requests
  Gtk::Box* requestsSlot_ = nullptr;
  std::string requestsState_;
  // The requests row and its count, kept while the row's look (holding
  // requests or not) stays the same.
  QuarnRow* requestsRow_ = nullptr;
  Mono* requestsCount_ = nullptr;
  bool requestsHolding_ = false;
  // banner
  Gtk::Box* bannerSlot_ = nullptr;
  QuarnBanner* banner_ = nullptr;
  std::optional<StatusBannerLook> bannerShown_;
  // filter
  QuarnSegmented<HomeFilter>* filter_ = nullptr;
  // rows
  KitFrame* card_ = nullptr;
  LazyRows* list_ = nullptr;
  // Every row's look, kept by key, and the ones the filter and the search
  // leave, in the order shown (with their serials, to tell a new order).
  ConversationListModel model_;
  std::vector<const ListEntry*> shown_;
  std::vector<std::uint64_t> shownSerials_;
  // What the last choice of rows was made with.
  std::optional<std::uint64_t> chosenVersion_;
  std::optional<HomeFilter> chosenFilter_;
  std::string chosenQuery_;
  bool storeChanged_ = true;
  std::optional<std::string> lookedPeer_;
  std::optional<std::string> lookedGroup_;
  std::int64_t lookedMinute_ = -1;
  Gtk::Box* emptySlot_ = nullptr;
  Gtk::Box* column_ = nullptr; // holds the notice slot and the rows' card
  std::optional<ListEmptyState> emptyState_;
  // The rest of a long list still to be made, a slice per idle turn after
  // the slice before has been drawn.
  IdleOnce fillSoon_{"conversation rows", Glib::PRIORITY_DEFAULT_IDLE, [this]() { refreshRows(); }};
};

} // namespace quarn
