#pragma once
// The Pages tab without a display: the node directory loaded from the back
// end (loads that overlap merge into one more, a forced load supersedes),
// bookmarks of the current identity, forgetting a node, the listing filter;
// and the list of blocked nodes. The user's own pages are my_pages_state.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/pages/logic/nomad_address.hpp"
#include "lib/pages/logic/nomad_text.hpp"
#include "lib/services/websocket_service.hpp"
#include "lib/utils/async.hpp"
#include "lib/utils/json.hpp"
#include "lib/utils/notifier.hpp"
#include "lib/utils/preferences.hpp"

namespace quarn {

class NomadDirectoryState {
public:
  static constexpr const char* kLoadFailed = "Could not load nodes. Connect to Quarn and try again.";
  static constexpr const char* kBadAddress =
      "Enter a node address, such as a 32-character hash followed by :/page/index.mu.";

  NomadDirectoryState(Preferences& prefs, std::function<void()> changed);
  ~NomadDirectoryState();
  NomadDirectoryState(const NomadDirectoryState&) = delete;
  NomadDirectoryState& operator=(const NomadDirectoryState&) = delete;

  // The store's link (checked on every store change); a new one drops what
  // the old one loaded and loads again when connected.
  void setLink(WebSocketService* link);
  // The store's identity hash; a change empties and rereads the bookmarks.
  void setIdentity(const std::optional<std::string>& identityHash);

  Task<void> load(bool force = false);
  // Whether the back end forgot the node (the row goes only then).
  Task<bool> forget(std::string node);
  Task<void> setListing(std::string connection, bool listed);
  // The address to open, or nothing (the notice then says why).
  std::optional<NomadAddress> open(const std::string& text);
  void loadBookmarks();

  WebSocketService* link() const { return link_; }
  // The nodes in the directory's order, one per key; a load rereads them.
  const std::vector<NomadNode>& nodes() const { return nodes_; }
  const NomadNode* node(const std::string& key) const;
  const std::vector<Json>& connections() const { return connections_; }
  std::int64_t blockedCount() const { return blocked_; }
  const std::vector<std::string>& bookmarks() const { return bookmarks_; }
  const std::optional<std::string>& notice() const { return notice_; }
  bool loading() const { return loading_; }
  bool reloadPending() const { return reloadPending_; }
  std::int64_t generation() const { return generation_; }
  std::optional<std::string> bookmarkKey() const;

  // What the directory lists for a query (trimmed and lower-cased here):
  // the keys of its two sections in order, each node found with node().
  struct Listing {
    bool empty = false;  // nothing at all: only the empty state shows
    bool search = false; // the search field shows
    std::vector<std::string> opened;
    std::vector<std::string> heard;
    bool noMatch = false;
  };
  Listing listing(const std::string& query) const;

private:
  void changed();
  void setNodes(Json& list);
  bool connected() const { return link_ && link_->state() == WsConnectionState::connected; }

  Preferences& prefs_;
  std::function<void()> changed_;
  LifeToken life_;
  WebSocketService* link_ = nullptr;
  Subscription events_;
  Subscription states_;
  std::optional<std::string> identity_;
  std::vector<NomadNode> nodes_;
  std::unordered_map<std::string, std::size_t> index_; // key to place in nodes_
  std::vector<Json> connections_;
  std::int64_t blocked_ = 0;
  std::vector<std::string> bookmarks_;
  std::optional<std::string> notice_;
  bool loading_ = false;
  bool reloadPending_ = false;
  std::int64_t generation_ = 0;
};

class BlockedNodesState {
public:
  BlockedNodesState(WebSocketService& link, std::function<void()> changed);
  ~BlockedNodesState();
  Task<void> load();
  Task<void> unblock(std::string node);
  // Nothing before the first answer.
  const std::optional<std::vector<Json>>& rows() const { return rows_; }
  const std::optional<std::string>& error() const { return error_; }

private:
  WebSocketService& link_;
  std::function<void()> changed_;
  LifeToken life_;
  std::optional<std::vector<Json>> rows_;
  std::optional<std::string> error_;
};

} // namespace quarn
