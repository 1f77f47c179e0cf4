/*
 * Loads the node directory over a WebSocket link, keeps it sorted and indexed, and splits it into
 * the sections to list; a smaller class holds the blocked nodes. Events from the link start a
 * load, its reply goes through setNodes(), and changed() then calls the owner's callback. nodes_
 * and index_ describe one list and must change together. generation_ decides which reply still
 * counts, so whatever outdates a running load raises it. Each coroutine takes a weak life token
 * before it suspends and checks it before it touches members again.
 */
#include "lib/pages/logic/nomad_directory_state.hpp"

#include <algorithm>

#include "lib/pages/logic/nomad_text.hpp"
#include "lib/utils/peer_names.hpp"
#include "lib/utils/unicode_text.hpp"

namespace quarn {
namespace {

// The rows of a list; a node names itself, so its name is bounded like
// every name another device chose.
std::vector<Json> objectsOf(const Json& list) {
  std::vector<Json> out;
  for (const Json& item : list) {
    if (!item.is_object()) continue;
    out.push_back(item);
    // The copy in out is bounded, so the list passed in stays as it came; a row without a text
    // name is kept unchanged.
    if (auto name = out.back().find("name"); name != out.back().end() && name->is_string()) {
      *name = boundRemoteName(name->get_ref<const std::string&>());
    }
  }
  return out;
}

} // namespace

// The nodes of a reply, read once: a row, a sort and a search then cost no
// more than their strings, however often the directory is drawn.
void NomadDirectoryState::setNodes(Json& list) {
  std::vector<NomadNode> nodes;
  nodes.reserve(list.size());
  std::unordered_map<std::string, std::size_t> seen;
  seen.reserve(list.size());
  for (Json& item : list) {
    if (!item.is_object()) continue;
    if (auto name = item.find("name"); name != item.end() && name->is_string()) {
      *name = boundRemoteName(name->get_ref<const std::string&>());
    }
    NomadNode node = nomadNodeOf(item);
    // A node listed twice shows once, as its first record says.
    if (node.key.empty() || !seen.emplace(node.key, 0).second) continue;
    nodes.push_back(std::move(node));
  }
  // Stable, so nodes that compare equal stay in the reply's order.
  std::stable_sort(nodes.begin(), nodes.end(), nomadNodeBefore);
  // The zeros stored while reading only marked keys as seen, since places are known after the
  // sort. If b, a, c is sorted to a, b, c, the entry for b becomes 1 and the one for a becomes 0.
  for (std::size_t i = 0; i < nodes.size(); ++i) seen[nodes[i].key] = i;
  nodes_ = std::move(nodes);
  index_ = std::move(seen);
}

// The pointer leads into nodes_, so it lasts only until a load, a forget or a link change alters
// the list; hold the key instead and look it up again.
const NomadNode* NomadDirectoryState::node(const std::string& key) const {
  auto it = index_.find(key);
  return it == index_.end() ? nullptr : &nodes_[it->second];
}

NomadDirectoryState::NomadDirectoryState(Preferences& prefs, std::function<void()> changed)
    : prefs_(prefs), changed_(std::move(changed)) {}

NomadDirectoryState::~NomadDirectoryState() {
  // The listeners capture a bare this, so they must end with the object; suspended coroutines find
  // out through life_ instead.
  events_.cancel();
  states_.cancel();
}

void NomadDirectoryState::changed() {
  if (changed_) changed_();
}

std::optional<std::string> NomadDirectoryState::bookmarkKey() const { return bookmarkKeyFor(identity_); }

void NomadDirectoryState::setLink(WebSocketService* link) {
  if (link == link_) return;
  // A reply still due from the old link then fails the generation check in load() and cannot fill
  // the emptied list.
  ++generation_;
  loading_ = false;
  reloadPending_ = false;
  nodes_.clear();
  index_.clear();
  link_ = link;
  // Needed even though both are assigned below, because that happens only for a non-null link.
  events_.cancel();
  states_.cancel();
  if (link_) {
    events_ = link_->eventStream().listen([this](const Json& e) {
      if (nomadText(e, "event") == "nomadnet_node_discovered") spawn(load(false), "load nodes");
    });
    states_ = link_->stateStream().listen([this](const WsConnectionState& s) {
      if (s == WsConnectionState::connected) {
        spawn(load(true), "load nodes");
        return;
      }
      // A load in flight is given up here: its reply will no longer match generation_, and load()
      // then leaves without clearing loading_, so this has to. The nodes already listed stay.
      ++generation_;
      reloadPending_ = false;
      loading_ = false;
      changed();
    });
  }
  changed();
  if (connected()) spawn(load(true), "load nodes");
}

void NomadDirectoryState::setIdentity(const std::optional<std::string>& identityHash) {
  if (identityHash == identity_) return;
  identity_ = identityHash;
  // Emptied before changed() so that the old identity's bookmarks are not shown under the new one.
  // Without an identity loadBookmarks() returns early and the list stays empty.
  bookmarks_.clear();
  changed();
  loadBookmarks();
}

void NomadDirectoryState::loadBookmarks() {
  auto key = bookmarkKey();
  if (!key) return;
  bookmarks_ = prefs_.getStringList(*key).value_or(std::vector<std::string>{});
  changed();
}

Task<void> NomadDirectoryState::load(bool force) {
  WeakLife life = life_.weak();
  if (!connected()) co_return;
  // However many unforced calls arrive during a load, they set one flag and lead to one further
  // load.
  if (loading_ && !force) {
    reloadPending_ = true;
    co_return;
  }
  // If load 4 is waiting when a forced one starts, the new one is 5; reply 4 then differs from
  // generation_ and is dropped, and loading_ is left for load 5 to clear.
  const std::int64_t gen = ++generation_;
  reloadPending_ = false;
  loading_ = true;
  changed();
  std::optional<Json> reply;
  try {
    auto t = link_->sendRequest("nomadnet_list_nodes");
    Json r = co_await std::move(t);
    auto nodes = r.find("nodes");
    if (nomadText(r, "event") != "error" && nodes != r.end() && nodes->is_array()) reply = std::move(r);
  } catch (const std::exception&) {
  }
  // Life is checked first, since generation_ may be read only while the object exists.
  if (!life.alive() || generation_ != gen) co_return;
  if (reply) {
    setNodes((*reply)["nodes"]);
    auto conns = reply->find("connections");
    connections_ = conns != reply->end() && conns->is_array() ? objectsOf(*conns) : std::vector<Json>{};
    auto blocked = nomadNumber(*reply, "blocked");
    // A missing, negative or unconvertible count becomes 0, which listing() relies on when it
    // compares with 0.
    blocked_ = blocked ? std::max<std::int64_t>(0, json::truncToInt64(*blocked).value_or(0)) : 0;
    notice_.reset();
  } else {
    // Only the notice changes on failure; the nodes, connections and blocked count of the last
    // good load stay.
    notice_ = kLoadFailed;
  }
  loading_ = false;
  changed();
  if (reloadPending_) spawn(load(false), "load nodes");
}

Task<bool> NomadDirectoryState::forget(std::string node) {
  WeakLife life = life_.weak();
  if (!link_) co_return false;
  bool ok = false;
  try {
    Json payload = Json::object();
    payload["node"] = node;
    auto t = link_->sendRequest("nomadnet_forget_node", std::move(payload));
    Json reply = co_await std::move(t);
    ok = nomadText(reply, "event") != "error";
  } catch (const std::exception&) {
  }
  if (ok && life.alive()) {
    // Looked up after the wait, not before, because a load may have replaced the list in the
    // meantime.
    if (auto it = index_.find(node); it != index_.end()) {
      const std::size_t from = it->second;
      index_.erase(it);
      nodes_.erase(nodes_.begin() + static_cast<std::ptrdiff_t>(from));
      // Every later node moved down one place. With five nodes and place 2 erased, the nodes once
      // at 3 and 4 are now at 2 and 3, and their entries are rewritten to match.
      for (std::size_t i = from; i < nodes_.size(); ++i) index_[nodes_[i].key] = i;
    }
    changed();
  }
  co_return ok;
}

Task<void> NomadDirectoryState::setListing(std::string connection, bool listed) {
  WeakLife life = life_.weak();
  if (!link_) co_return;
  Json payload = Json::object();
  payload["connection"] = connection;
  payload["listed"] = listed;
  auto t = link_->sendRequest("nomadnet_set_listing", std::move(payload));
  Json reply = co_await std::move(t); // a transport failure ends the change here
  if (!life.alive()) co_return;
  if (nomadText(reply, "event") == "error") throw std::runtime_error("listing refused");
  // Set locally first, so the rows are right even if the reload below fails.
  for (Json& c : connections_) {
    if (nomadText(c, "name") == connection) c["listed"] = listed;
  }
  auto reload = load(true);
  co_await std::move(reload);
}

std::optional<NomadAddress> NomadDirectoryState::open(const std::string& text) {
  auto address = NomadAddress::parse(text);
  if (!address) {
    notice_ = kBadAddress;
    changed();
  }
  return address;
}

NomadDirectoryState::Listing NomadDirectoryState::listing(const std::string& rawQuery) const {
  Listing out;
  // Bookmarks or blocked nodes alone keep the page from counting as empty, even with no nodes.
  if (nodes_.empty() && bookmarks_.empty() && blocked_ == 0) {
    out.empty = true;
    return out;
  }
  const std::string query = lowerCase(trimWhiteSpace(rawQuery));
  for (const NomadNode& n : nodes_) {
    if (query.empty() || nomadNodeMatches(n, query)) (n.opened ? out.opened : out.heard).push_back(n.key);
  }
  // Counts the whole directory, not the matches, so the field does not vanish while a query
  // narrows the list; it appears from seven nodes on.
  out.search = nodes_.size() > 6;
  out.noMatch = out.opened.empty() && out.heard.empty() && !nodes_.empty();
  return out;
}

// ---------------------------------------------------------------- blocked nodes

BlockedNodesState::BlockedNodesState(WebSocketService& link, std::function<void()> changed)
    : link_(link), changed_(std::move(changed)) {}

BlockedNodesState::~BlockedNodesState() = default;

Task<void> BlockedNodesState::load() {
  WeakLife life = life_.weak();
  // Starts as an empty object so that a failed request has no event and takes the error branch
  // below.
  Json reply = Json::object();
  try {
    auto t = link_.sendRequest("nomadnet_blocked_nodes");
    reply = co_await std::move(t);
  } catch (const std::exception&) {
  }
  if (!life.alive()) co_return;
  auto nodes = reply.find("nodes");
  if (nomadText(reply, "event") == "nomadnet_blocked_nodes" && nodes != reply.end() && nodes->is_array()) {
    rows_ = objectsOf(*nodes);
    error_.reset();
  } else {
    // The first failure turns "no answer yet" into an empty list; rows from an earlier answer are
    // kept.
    if (!rows_) rows_ = std::vector<Json>{};
    error_ = "Couldn't load blocked nodes.";
  }
  if (changed_) changed_();
}

Task<void> BlockedNodesState::unblock(std::string node) {
  WeakLife life = life_.weak();
  Json reply = Json::object();
  try {
    Json payload = Json::object();
    payload["node"] = node;
    payload["blocked"] = false;
    auto t = link_.sendRequest("nomadnet_block_node", std::move(payload));
    reply = co_await std::move(t);
  } catch (const std::exception&) {
  }
  if (!life.alive()) co_return;
  // The same event name answers an unblock, as the request is a block request with blocked set to
  // false.
  if (nomadText(reply, "event") == "nomadnet_node_blocked") {
    if (rows_) std::erase_if(*rows_, [&](const Json& r) { return nomadText(r, "node") == node; });
    error_.reset();
  } else {
    error_ = "Couldn't unblock this node. Try again.";
  }
  if (changed_) changed_();
}

} // namespace quarn
