// People: the visible contacts with their index, the presence and discovery
// events, and the lists the connection sequence loads.
#include <algorithm>

#include "lib/providers/provider_support.hpp"
#include "lib/providers/quarn_provider.hpp"
#include "lib/utils/log.hpp"
#include "lib/utils/peer_names.hpp"
#include "lib/utils/wire_timestamp.hpp"

namespace quarn {

using provider::anyText;
using provider::eventIs;
using provider::lowerAscii;

namespace {

bool visibleContact(const Peer& p) { return p.isContact && !p.contactHidden; }

} // namespace

PeerPtr QuarnProvider::peerByHash(const std::string& hash) const {
  auto it = _peerByHash.find(lowerAscii(hash));
  return it == _peerByHash.end() ? nullptr : it->second;
}

std::string QuarnProvider::getPeerName(const std::string& hash, const std::optional<std::string>& name) const {
  const std::string key = lowerAscii(hash);
  std::optional<std::string> found;
  if (auto it = _peerByHash.find(key); it != _peerByHash.end()) {
    const Peer& peer = *it->second;
    if (peer.localName && !normalizeDisplayName(*peer.localName).empty()) {
      found = *peer.localName;
    } else {
      found = usablePeerName(peer.displayName, key);
    }
  }
  if (!found) found = usablePeerName(name, key);
  if (!found || normalizeDisplayName(*found).empty()) return fallbackPeerName(key);
  auto count = _labelCounts.find(lowerAscii(*found));
  if (count != _labelCounts.end() && count->second >= 2) return *found + " \u00b7 " + key.substr(0, 6);
  return *found;
}

std::optional<Peer> QuarnProvider::_parsePeer(const Json& map) {
  try {
    return Peer::fromJson(map, _now());
  } catch (const std::exception& e) {
    consoleLog(std::string("Skipping malformed peer: ") + e.what());
    return std::nullopt;
  }
}

Task<void> QuarnProvider::fetchPeers() {
  auto disposed = _disposed;
  _peersFetchDeferred = false;
  const std::uint64_t generation = ++_peersGeneration;
  Json reply;
  try {
    auto request = _send("get_peers");
    reply = co_await std::move(request);
  } catch (const std::exception& e) {
    consoleLog(std::string("fetchPeers error: ") + e.what());
    co_return;
  }
  if (*disposed || generation != _peersGeneration) co_return;
  const Json* list = json::find(reply, "peers");
  if (!list || !list->is_array()) {
    consoleLog("fetchPeers: " + anyText(reply, "error").value_or(anyText(reply, "event").value_or("no peers")));
    co_return;
  }
  std::vector<PeerPtr> kept;
  for (const Json& row : *list) {
    if (!row.is_object()) continue;
    auto peer = _parsePeer(row);
    if (peer && visibleContact(*peer)) kept.push_back(std::make_shared<const Peer>(std::move(*peer)));
  }
  const DateTime now = _now();
  std::stable_sort(kept.begin(), kept.end(), [now](const PeerPtr& a, const PeerPtr& b) {
    const auto la = a->linkAt(now), lb = b->linkAt(now);
    if (la != lb) return la > lb;
    const std::string na = lowerAscii(a->label()), nb = lowerAscii(b->label());
    if (na != nb) return na < nb;
    return a->destinationHash < b->destinationHash;
  });
  const bool changed = !std::equal(kept.begin(), kept.end(), peers_.begin(), peers_.end(),
                                   [](const PeerPtr& a, const PeerPtr& b) { return *a == *b; });
  if (changed) peers_ = std::move(kept);
  _reindexPeers();
  if (changed) notifyListeners();
}

void QuarnProvider::_reindexPeers() {
  _peerByHash.clear();
  _labelCounts.clear();
  for (const PeerPtr& p : peers_) {
    _peerByHash[lowerAscii(p->destinationHash)] = p;
    ++_labelCounts[lowerAscii(p->label())];
  }
}

void QuarnProvider::_mutatePeer(const std::optional<std::string>& hash,
                                const std::function<Peer(const Peer&)>& change) {
  if (!hash) return;
  for (PeerPtr& p : peers_) {
    if (p->destinationHash != *hash) continue;
    const std::string label = p->label();
    p = std::make_shared<const Peer>(change(*p));
    if (p->label() == label) {
      _peerByHash[lowerAscii(*hash)] = p;
      _noteGpsConsumers();
    } else {
      _reindexPeers();
    }
    notifyListeners();
    return;
  }
}

void QuarnProvider::_removePeerFromView(const std::string& hash) {
  ++_peersGeneration;
  std::erase_if(peers_, [&hash](const PeerPtr& p) { return p->destinationHash == hash; });
  _reindexPeers();
  notifyListeners();
}

void QuarnProvider::_handlePresenceChanged(const Json& event) {
  if (json::isTrue(event, "is_path_response")) return;
  const PeerPresence presence = peerPresenceFromWire(json::optInt(event, "presence").value_or(0));
  Peer::Changes changes;
  changes.presence = presence;
  if (presence != PeerPresence::offline) {
    const Json* seen = json::find(event, "last_live_seen");
    if (!seen) seen = json::find(event, "last_seen");
    static const Json kNull;
    changes.lastLiveSeen = parseWireTimestamp(seen ? *seen : kNull, _now());
  }
  _mutatePeer(json::optText(event, "destination_hash"), [&changes](const Peer& p) { return p.copyWith(changes); });
}

void QuarnProvider::_handlePeerDiscovered(const Json& event) {
  const Json* map = json::find(event, "peer");
  if (!map || !map->is_object()) return;
  const Peer peer = Peer::fromJson(*map, _now());
  if (visibleContact(peer)) {
    if (_deferWhileBackgrounded(true)) return;
    spawn(fetchPeers(), "fetchPeers");
    spawn(fetchConversations(), "fetchConversations");
  } else {
    _removePeerFromView(peer.destinationHash);
  }
}

bool QuarnProvider::_peerLinksChanged(DateTime time) {
  std::unordered_map<std::string, PeerLink> snapshot;
  snapshot.reserve(peers_.size());
  for (const PeerPtr& p : peers_) snapshot[p->destinationHash] = p->linkAt(time);
  std::swap(snapshot, _peerLinkSnapshot);
  const auto& old = snapshot;
  if (old.size() != _peerLinkSnapshot.size()) return !old.empty();
  for (const auto& [hash, link] : _peerLinkSnapshot) {
    auto it = old.find(hash);
    if (it == old.end() || it->second != link) return true;
  }
  return false;
}

Task<void> QuarnProvider::loadTrustedPeers() {
  auto disposed = _disposed;
  try {
    auto request = _send("list_trusted_peers", Json::object());
    Json reply = co_await std::move(request);
    if (*disposed || !eventIs(reply, "trusted_peers_list")) co_return;
    std::vector<TrustedPeer> rows;
    if (const Json* list = json::optArray(reply, "trusted_peers")) {
      for (const Json& row : *list) rows.push_back(TrustedPeer::fromMap(row));
    }
    trustedPeers_ = std::move(rows);
    notifyListeners();
  } catch (...) {
  }
}

Task<void> QuarnProvider::loadBlocked() {
  auto disposed = _disposed;
  try {
    auto request = _send("list_blocked");
    Json reply = co_await std::move(request);
    if (*disposed) co_return;
    blocked_ = _mapList(json::find(reply, "blocked"));
    notifyListeners();
  } catch (...) {
  }
}

Task<void> QuarnProvider::loadQuarantine() {
  auto disposed = _disposed;
  std::optional<std::string> failure;
  Json reply;
  try {
    auto request = _send("list_quarantined", Json::object());
    reply = co_await std::move(request);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (*disposed) co_return;
  if (!failure) {
    try {
      std::vector<Json> rows = _mapList(json::find(reply, "messages"));
      const std::int64_t count = json::optInt(reply, "count").value_or(static_cast<std::int64_t>(rows.size()));
      quarantined_ = std::move(rows);
      quarantineCount_ = count;
      quarantineError_.reset();
    } catch (const std::exception& e) {
      failure = e.what();
    }
  }
  if (failure) quarantineError_ = failure;
  quarantineLoaded_ = true;
  notifyListeners();
}

} // namespace quarn
