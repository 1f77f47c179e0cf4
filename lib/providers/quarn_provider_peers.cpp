// People: the visible contacts with their index and name counts, presence
// and discovery, the names a screen shows for a hash, and the requests on
// contacts, trust, blocking and message requests (messages the back end
// holds in quarantine because their sender is not trusted).
//
// The requests report their outcome by their result, never by throwing.
#include <algorithm>

#include "lib/models/same_names.hpp"
#include "lib/providers/provider_support.hpp"
#include "lib/providers/quarn_provider.hpp"
#include "lib/services/link_socket.hpp"
#include "lib/utils/log.hpp"
#include "lib/utils/peer_names.hpp"
#include "lib/utils/unicode_text.hpp"
#include "lib/utils/wire_timestamp.hpp"

namespace quarn {

using provider::anyText;
using provider::eventIs;
using provider::eventOf;
using provider::lowerAscii;
using provider::sameHash;
using provider::textOrNone;

namespace {

bool visibleContact(const Peer& p) { return p.isContact && !p.contactHidden; }

// A peer with what the list order compares, worked out once per fetch
// rather than once per comparison.
struct SortEntry {
  PeerPtr peer;
  PeerLink link;
  std::optional<DateTime> sighting;
  std::string label; // lower case
};

bool sortsBefore(const SortEntry& a, const SortEntry& b) {
  if (a.link != b.link) return a.link > b.link;
  if (a.sighting.has_value() != b.sighting.has_value()) return a.sighting.has_value();
  if (a.sighting && !a.sighting->isAtSameMomentAs(*b.sighting)) return a.sighting->isAfter(*b.sighting);
  if (a.label != b.label) return a.label < b.label;
  return a.peer->destinationHash < b.peer->destinationHash;
}

// The contacts of a "peers" list, read and in the order shown. Pure, so a
// long list is read on a worker: tens of thousands of contacts held the
// main loop for hundreds of milliseconds.
struct ReadPeers {
  std::vector<PeerPtr> sorted;
  PeerIndex index;
  provider::SkippedRows skipped;
  // Against the list held when the reading began, for a list read on a worker.
  PeerListChange change;
};

PeerIndex indexPeers(const std::vector<PeerPtr>& peers) {
  PeerIndex index;
  index.byHash.reserve(peers.size());
  for (const PeerPtr& p : peers) {
    index.byHash[lowerAscii(p->destinationHash)] = p;
    ++index.labelCounts[lowerCase(p->label())];
  }
  return index;
}

template <typename List>
ReadPeers readPeers(const List& list, DateTime now) {
  std::vector<SortEntry> kept;
  kept.reserve(list.size());
  ReadPeers out;
  link::forEachRow(list, [&](const Json& row) {
    if (!row.is_object()) return;
    std::optional<Peer> peer;
    try {
      peer = Peer::fromJson(row, now);
    } catch (const std::exception& e) {
      out.skipped.add(e.what());
      return;
    }
    if (!visibleContact(*peer)) return;
    auto shared = std::make_shared<const Peer>(std::move(*peer));
    SortEntry entry{shared, shared->linkAt(now), shared->liveSighting(), lowerCase(shared->label())};
    kept.push_back(std::move(entry));
  });
  std::stable_sort(kept.begin(), kept.end(), sortsBefore);
  out.sorted.reserve(kept.size());
  out.index.byHash.reserve(kept.size());
  for (SortEntry& e : kept) {
    out.index.byHash[lowerAscii(e.peer->destinationHash)] = e.peer;
    ++out.index.labelCounts[std::move(e.label)];
    out.sorted.push_back(std::move(e.peer));
  }
  return out;
}

// A list longer than this is read on a worker.
constexpr std::size_t kPeersReadOnWorker = 2000;

// Whether every hash of `byHash` is in `before` under the same names.
bool namedAlike(const std::unordered_map<std::string, PeerPtr>& before,
                const std::unordered_map<std::string, PeerPtr>& byHash) {
  for (const auto& [hash, peer] : byHash) {
    auto it = before.find(hash);
    if (it == before.end()) return false;
    if (it->second != peer && !sameNames(*it->second, *peer)) return false;
  }
  return true;
}

// Whether the index now gives any hash a different name than `before` did.
bool peerNamesDiffer(const PeerIndex& before, const std::unordered_map<std::string, PeerPtr>& byHash,
                     const std::unordered_map<std::string, int>& labelCounts) {
  if (before.byHash.size() != byHash.size() || before.labelCounts != labelCounts) return true;
  return !namedAlike(before.byHash, byHash);
}

bool sameContacts(const std::vector<PeerPtr>& a, const std::vector<PeerPtr>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const PeerPtr& x, const PeerPtr& y) { return x == y || *x == *y; });
}

// What a list read on a worker changes against `held`, the list the store
// held when the reading began: what _applyPeerList would otherwise work out
// on the main loop against the store's index of that list.
PeerListChange compareWithHeld(const std::vector<PeerPtr>& held, const ReadPeers& read) {
  PeerListChange out;
  out.changed = !sameContacts(read.sorted, held);
  if (!out.changed) return out;
  PeerIndex before;
  before.byHash.reserve(held.size());
  for (const PeerPtr& p : held) before.byHash[lowerAscii(p->destinationHash)] = p;
  out.someoneNew = std::any_of(read.index.byHash.begin(), read.index.byHash.end(),
                               [&before](const auto& entry) { return !before.byHash.contains(entry.first); });
  // The same hashes under the same names give the same label counts, unless
  // a list holds a hash twice (both are counted): only then are they made.
  const bool unique = before.byHash.size() == held.size() && read.index.byHash.size() == read.sorted.size();
  if (unique) {
    out.namesDiffer = before.byHash.size() != read.index.byHash.size() || !namedAlike(before.byHash, read.index.byHash);
  } else {
    out.namesDiffer = peerNamesDiffer(indexPeers(held), read.index.byHash, read.index.labelCounts);
  }
  return out;
}

// The reply's "error", else the fallback.
std::string errorOr(const Json& reply, const char* fallback) { return anyText(reply, "error").value_or(fallback); }

// Removes the message-request rows of one message; true when any went.
bool dropQuarantined(std::vector<Json>& rows, const std::string& messageId) {
  const auto removed = std::erase_if(rows, [&messageId](const Json& row) {
    const Json* id = json::find(row, "message_id");
    return id && id->is_string() && id->get_ref<const std::string&>() == messageId;
  });
  return removed > 0;
}

} // namespace

std::optional<PeerListChange> changeAgainst(const std::vector<PeerPtr>& held, const std::vector<PeerPtr>& now,
                                            PeerListChange change) {
  if (held.size() != now.size()) return std::nullopt;
  bool replaced = false;
  for (std::size_t i = 0; i < held.size(); ++i) {
    if (held[i] == now[i]) continue;
    if (held[i]->destinationHash != now[i]->destinationHash || !sameNames(*held[i], *now[i])) return std::nullopt;
    replaced = true;
  }
  // The answer was read before the replacement: it is taken as it stands.
  if (replaced) change.changed = true;
  return change;
}

// ---------------------------------------------------------------- reads

PeerPtr QuarnProvider::peerByHash(const std::string& hash) const {
  auto it = _peerByHash.find(lowerAscii(hash));
  return it == _peerByHash.end() ? nullptr : it->second;
}

PeerPtr QuarnProvider::peerForHash(const std::string& hash) const {
  for (const PeerPtr& p : peers_) {
    if (sameHash(p->destinationHash, hash)) return p;
  }
  return nullptr;
}

std::string QuarnProvider::getPeerName(const std::string& hash, const std::optional<std::string>& name) const {
  const std::string key = lowerAscii(hash);
  std::optional<std::string> found;
  if (auto it = _peerByHash.find(key); it != _peerByHash.end()) {
    const Peer& peer = *it->second;
    if (peer.localName) {
      std::string local = trimWhiteSpace(*peer.localName);
      if (!local.empty()) found = std::move(local);
    }
    if (!found) found = usablePeerName(peer.displayName, key);
  }
  if (!found) found = usablePeerName(name, key);
  if (!found) {
    // Asked once per row of a long list: an index, not a walk of every
    // group member and conversation.
    if (_fallbackNamesStale) {
      _fallbackNames.clear();
      for (const auto& [groupId, members] : _groupMembers) {
        for (const GroupMember& m : members) {
          std::string hash = lowerAscii(m.memberDestHash);
          if (_fallbackNames.contains(hash)) continue;
          if (auto usable = usablePeerName(m.displayName, hash)) _fallbackNames.emplace(std::move(hash), *usable);
        }
      }
      for (const Conversation& c : conversations_) {
        if (c.groupId) continue;
        std::string hash = lowerAscii(c.peerHash);
        if (_fallbackNames.contains(hash)) continue;
        if (auto usable = usablePeerName(c.displayName, hash)) _fallbackNames.emplace(std::move(hash), *usable);
      }
      _fallbackNamesStale = false;
    }
    if (auto it = _fallbackNames.find(key); it != _fallbackNames.end()) found = it->second;
  }
  if (!found || isBlank(*found)) return fallbackPeerName(key);
  if (_labelCounts.empty()) return *found;
  auto count = _labelCounts.find(lowerCase(*found));
  if (count != _labelCounts.end() && count->second >= 2) return *found + " \u00b7 " + key.substr(0, 6);
  return *found;
}

std::set<std::string> QuarnProvider::blockedSourceHashes() const {
  std::set<std::string> out;
  for (const Json& row : blocked_) {
    if (auto source = textOrNone(row, "source_hash")) out.insert(std::move(*source));
  }
  return out;
}

std::optional<std::string> QuarnProvider::blockedIdentityForSource(const std::string& sourceHash) const {
  for (const Json& row : blocked_) {
    if (textOrNone(row, "source_hash") == sourceHash) return textOrNone(row, "identity_hash");
  }
  return std::nullopt;
}

bool QuarnProvider::isIdentityHash(std::string_view text) {
  const std::string hash = lowerAscii(trimWhiteSpace(text));
  std::string_view digits(hash);
  if (!digits.empty() && digits.front() == '<') digits.remove_prefix(1);
  if (!digits.empty() && digits.back() == '>') digits.remove_suffix(1);
  if (digits.size() != 32) return false;
  return std::all_of(digits.begin(), digits.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// ---------------------------------------------------------------- the peer list

Task<void> QuarnProvider::fetchPeers() {
  auto disposed = _disposed;
  _peersFetchDeferred = false;
  if (!_peersRefused.mayAsk(_clock->monotonicMs())) co_return;
  const std::uint64_t generation = ++_peersGeneration;
  try {
    auto request = _sendRows("get_peers", "peers");
    RowsReply answer = co_await std::move(request);
    if (*disposed) co_return;
    _listTimeouts.erase(Refresh::peers);
    auto take = _takePeers(std::move(answer), generation, false);
    co_await std::move(take);
  } catch (const ListTimeoutError& e) {
    if (*disposed) co_return;
    _onListTimedOut(e, Refresh::peers, generation);
  } catch (const ReplyRefusedError& e) {
    if (*disposed) co_return;
    consoleLog(std::string("fetchPeers: ") + e.what());
    _onListRefused(_peersRefused, _peersRetryTimer, "contact list", Refresh::peers, e);
  } catch (const std::exception& e) {
    if (*disposed) co_return;
    consoleLog(std::string("fetchPeers error: ") + e.what());
  }
}

Task<void> QuarnProvider::_takePeers(RowsReply answer, std::uint64_t generation, bool late) {
  auto disposed = _disposed;
  // A newer fetch, or a contact taken out of the view meanwhile, makes an
  // answer stale: it may still hold the removed contact. A late answer is
  // taken while nothing newer has been.
  auto current = [this, disposed, generation, late] {
    return !*disposed && (late ? generation > _peersTaken : generation == _peersGeneration);
  };
  if (!current()) co_return;
  if (_peersRefused.refused()) {
    _peersRefused.clear();
    notifyListeners();
  }
  Json& reply = answer.head;
  auto list = reply.is_object() ? reply.find("peers") : reply.end();
  if (!answer.rows && (list == reply.end() || !list->is_array() || list->size() <= kPeersReadOnWorker)) {
    _peersTaken = generation;
    _applyPeers(reply);
    co_return;
  }
  const DateTime now = _now();
  // The worker also compares the list with the one held now (comparing
  // tens of thousands of contacts held the main loop for ten milliseconds).
  auto held = std::make_shared<const std::vector<PeerPtr>>(peers_);
  // The rows go to the worker and are freed there: letting go of tens of
  // thousands of them takes about as long as reading them.
  // A list left as text is parsed a row at a time there.
  std::shared_ptr<const Json> taken;
  if (!answer.rows) taken = std::make_shared<const Json>(std::move(*list));
  auto reading = runOnWorker([rows = std::move(answer.rows), taken = std::move(taken), now, held]() {
    ReadPeers read = rows ? readPeers(*rows, now) : readPeers(*taken, now);
    read.change = compareWithHeld(*held, read);
    return read;
  });
  ReadPeers read = co_await std::move(reading);
  if (!current()) {
    releaseOnWorker(std::make_pair(std::move(held), std::move(read)));
    co_return;
  }
  _peersTaken = generation;
  read.skipped.log("fetchPeers");
  // A presence change or a position may have replaced contacts meanwhile;
  // unless they kept their places and names, the comparison then no longer
  // says what this answer changes (and making it again here held the main
  // loop for a tenth of a second).
  std::optional<PeerListChange> change = changeAgainst(*held, peers_, read.change);
  releaseOnWorker(std::move(held));
  _applyPeerList(std::move(read.sorted), std::move(read.index), change);
}

void QuarnProvider::_applyPeers(const Json& reply) {
  const Json* list = json::find(reply, "peers");
  if (!list || !list->is_array()) {
    consoleLog("fetchPeers: " + anyText(reply, "error").value_or(anyText(reply, "event").value_or("no peers")));
    return;
  }
  // One instant for every link, so the order cannot change half-way.
  ReadPeers read = readPeers(*list, _now());
  read.skipped.log("fetchPeers");
  _applyPeerList(std::move(read.sorted), std::move(read.index));
}

// The same answer comes back on every refetch: it is compared and let go,
// the index left as it was (rebuilding it for 50,000 contacts held the main
// loop for a tenth of a second).
void QuarnProvider::_applyPeerList(std::vector<PeerPtr> sorted, PeerIndex index,
                                   std::optional<PeerListChange> change) {
  const bool changed = change ? change->changed : !sameContacts(sorted, peers_);
  if (!changed) {
    const std::size_t positions = _peerPositions.size();
    _prunePeerPositions();
    if (_peerPositions.size() != positions) notifyListeners();
    releaseOnWorker(std::make_pair(std::move(sorted), std::move(index)));
    return;
  }
  const bool someoneNew =
      change ? change->someoneNew : std::any_of(index.byHash.begin(), index.byHash.end(), [this](const auto& entry) {
        return !_peerByHash.contains(entry.first);
      });
  PeerIndex old{std::exchange(_peerByHash, std::move(index.byHash)),
                std::exchange(_labelCounts, std::move(index.labelCounts))};
  // An answer that only moves presence must not make every conversation row
  // look its name up again.
  if (change ? change->namesDiffer : peerNamesDiffer(old, _peerByHash, _labelCounts)) ++_namesVersion;
  releaseOnWorker(std::make_pair(std::exchange(peers_, std::move(sorted)), std::move(old)));
  _prunePeerPositions();
  notifyListeners();
  // Someone new may have shared a position before they were a contact.
  if (someoneNew) _refresh(Refresh::positions);
}

void QuarnProvider::_reindexPeers() {
  PeerIndex index = indexPeers(peers_);
  PeerIndex old{std::exchange(_peerByHash, std::move(index.byHash)),
                std::exchange(_labelCounts, std::move(index.labelCounts))};
  if (peerNamesDiffer(old, _peerByHash, _labelCounts)) ++_namesVersion;
  _prunePeerPositions();
}

void QuarnProvider::_prunePeerPositions() {
  // A position may only be kept for someone the user can see as a contact.
  std::erase_if(_peerPositions, [this](const auto& entry) {
    if (destinationHash_ && sameHash(entry.first, *destinationHash_)) return true;
    auto it = _peerByHash.find(lowerAscii(entry.first));
    return it == _peerByHash.end() || !visibleContact(*it->second);
  });
  _noteGpsConsumers();
}

void QuarnProvider::_mutatePeer(const std::optional<std::string>& hash,
                                const std::function<Peer(const Peer&)>& change) {
  if (!hash) return;
  // Presence arrives for people who are not contacts too: the index says
  // at once, and the list is then searched by address.
  auto indexed = _peerByHash.find(lowerAscii(*hash));
  if (indexed == _peerByHash.end()) return;
  const Peer* const target = indexed->second.get();
  for (PeerPtr& p : peers_) {
    if (p.get() != target) continue;
    const PeerPtr before = p;
    const std::string label = p->label();
    p = std::make_shared<const Peer>(change(*p));
    indexed->second = p;
    if (!sameNames(*before, *p)) ++_namesVersion;
    if (p->label() != label) {
      auto count = _labelCounts.find(lowerCase(label));
      if (count != _labelCounts.end() && --count->second <= 0) _labelCounts.erase(count);
      ++_labelCounts[lowerCase(p->label())];
    }
    _noteGpsConsumers();
    // Not re-sorted: the order catches up with the next fetch.
    notifyListeners();
    return;
  }
}

void QuarnProvider::_removePeerFromView(const std::string& hash) {
  // A "get_peers" answer on its way may still list the peer.
  _peersTaken = ++_peersGeneration;
  std::erase_if(peers_, [&hash](const PeerPtr& p) { return sameHash(p->destinationHash, hash); });
  _reindexPeers();
  notifyListeners();
}

void QuarnProvider::_handlePresenceChanged(const Json& event) {
  if (json::isTrue(event, "is_path_response")) return;
  const PeerPresence presence = peerPresenceFromWire(json::optInt(event, "presence").value_or(0));
  Peer::Changes changes;
  changes.presence = presence;
  // Going offline says nothing about when the peer was last heard.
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
    _refreshPeers();
    _refreshConversations();
  } else {
    _removePeerFromView(peer.destinationHash);
  }
}

bool QuarnProvider::_peerLinksChanged(DateTime time) {
  // Taken on every status poll, so it stays flat: a hash of each contact's
  // address and its link, in list order, which the usual poll (same list,
  // same order) compares pairwise without a string copied or a map built.
  std::vector<std::pair<std::size_t, PeerLink>> snapshot;
  snapshot.reserve(peers_.size());
  const std::hash<std::string> hashOf;
  for (const PeerPtr& p : peers_) snapshot.emplace_back(hashOf(p->destinationHash), p->linkAt(time));
  std::swap(snapshot, _peerLinkSnapshot);
  const auto& old = snapshot;
  const auto& now = _peerLinkSnapshot;
  // The first snapshot after start-up has nothing to differ from.
  if (old.size() != now.size()) return !old.empty();
  std::size_t i = 0;
  for (; i < now.size() && now[i].first == old[i].first; ++i) {
    if (now[i].second != old[i].second) return true;
  }
  if (i == now.size()) return false;
  // The list was reordered: compare by address.
  std::unordered_map<std::size_t, PeerLink> before(old.begin(), old.end());
  for (const auto& [hash, link] : now) {
    auto it = before.find(hash);
    if (it == before.end() || it->second != link) return true;
  }
  return false;
}

// ---------------------------------------------------------------- contacts

Task<bool> QuarnProvider::setPeerLocalName(std::string destinationHash, std::string localName) {
  auto disposed = _disposed;
  try {
    Json payload = Json::object();
    payload["destination_hash"] = destinationHash;
    payload["local_name"] = localName;
    auto request = _send("set_peer_local_name", std::move(payload));
    Json reply = co_await std::move(request);
    if (*disposed || !eventIs(reply, "peer_local_name_set")) co_return false;
    const auto name = textOrNone(reply, "local_name");
    _mutatePeer(destinationHash, [&name](const Peer& p) { return p.withLocalName(name); });
    co_return true;
  } catch (const std::exception& e) {
    if (!*disposed) consoleLog(std::string("setPeerLocalName error: ") + e.what());
    co_return false;
  }
}

Task<std::optional<std::string>> QuarnProvider::addContact(std::string identityHash, std::string displayName,
                                                           bool confirm) {
  if (!isIdentityHash(identityHash)) co_return std::string("invalid_identity_hash");
  auto disposed = _disposed;
  Json reply;
  try {
    // Sent as typed (trimmed): the back end reads the brackets and the case.
    Json payload = Json::object();
    payload["identity_hash"] = trimWhiteSpace(identityHash);
    payload["display_name"] = trimWhiteSpace(displayName);
    if (confirm) payload["confirm_address"] = true;
    auto request = _send("add_contact", std::move(payload));
    reply = co_await std::move(request);
  } catch (const std::exception&) {
    co_return std::string("add_failed");
  }
  if (*disposed) co_return std::string("add_failed");
  if (eventIs(reply, "contact_address_confirmation_required")) co_return std::string("address_confirmation_required");
  if (!eventIs(reply, "contact_added")) co_return errorOr(reply, "add_failed");
  auto peers = fetchPeers();
  co_await std::move(peers);
  if (*disposed) co_return std::nullopt;
  spawn(loadTrustedPeers(), "loadTrustedPeers");
  co_return std::nullopt;
}

Task<bool> QuarnProvider::removeContact(std::string destinationHash) {
  auto disposed = _disposed;
  Json reply;
  try {
    Json payload = Json::object();
    payload["destination_hash"] = destinationHash;
    auto request = _send("remove_contact", std::move(payload));
    reply = co_await std::move(request);
  } catch (const std::exception&) {
    co_return false;
  }
  if (*disposed || !eventIs(reply, "contact_removed")) co_return false;
  _removePeerFromView(destinationHash);
  auto peers = fetchPeers();
  co_await std::move(peers);
  if (*disposed) co_return true;
  spawn(loadTrustedPeers(), "loadTrustedPeers");
  co_return true;
}

// ---------------------------------------------------------------- trust

Task<void> QuarnProvider::loadTrustedPeers() {
  auto disposed = _disposed;
  try {
    auto request = _send("list_trusted_peers");
    Json reply = co_await std::move(request);
    if (*disposed || !eventIs(reply, "trusted_peers_list")) co_return;
    std::vector<TrustedPeer> rows;
    if (const Json* list = json::optArray(reply, "trusted_peers")) {
      rows.reserve(list->size());
      for (const Json& row : *list) rows.push_back(TrustedPeer::fromMap(row));
    }
    trustedPeers_ = std::move(rows);
    ++_trustVersion;
    notifyListeners();
  } catch (...) {
    // One unreadable row keeps the list that was there.
  }
}

Task<bool> QuarnProvider::removeTrustedPeer(std::string sourceHash) {
  auto disposed = _disposed;
  try {
    Json payload = Json::object();
    payload["source_hash"] = sourceHash;
    auto request = _send("remove_trusted_peer", std::move(payload));
    Json reply = co_await std::move(request);
    if (*disposed || !eventIs(reply, "trusted_peer_removed")) co_return false;
    std::erase_if(trustedPeers_, [&sourceHash](const TrustedPeer& t) { return t.sourceHash == sourceHash; });
    ++_trustVersion;
    notifyListeners();
    co_return true;
  } catch (...) {
    co_return false;
  }
}

// ---------------------------------------------------------------- blocking

Task<std::optional<std::string>> QuarnProvider::blockPeer(std::string sourceHash,
                                                          std::optional<std::int64_t> durationSeconds) {
  auto disposed = _disposed;
  Json reply;
  try {
    Json payload = Json::object();
    payload["source_hash"] = sourceHash;
    if (durationSeconds) payload["duration_seconds"] = *durationSeconds;
    auto request = _send("block_peer", std::move(payload));
    reply = co_await std::move(request);
  } catch (...) {
    co_return std::string("block_failed");
  }
  if (*disposed) co_return std::string("block_failed");
  if (!eventIs(reply, "peer_blocked")) co_return errorOr(reply, "block_failed");
  auto blocked = loadBlocked();
  co_await std::move(blocked);
  if (*disposed) co_return std::nullopt;
  spawn(loadTrustedPeers(), "loadTrustedPeers");
  spawn(loadQuarantine(), "loadQuarantine");
  co_return std::nullopt;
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

Task<bool> QuarnProvider::unblockPeer(std::string identityHash) {
  auto disposed = _disposed;
  try {
    Json payload = Json::object();
    payload["identity_hash"] = identityHash;
    auto request = _send("unblock_peer", std::move(payload));
    Json reply = co_await std::move(request);
    if (*disposed || !eventIs(reply, "peer_unblocked")) co_return false;
    std::erase_if(blocked_, [&identityHash](const Json& row) { return textOrNone(row, "identity_hash") == identityHash; });
    notifyListeners();
    co_return true;
  } catch (...) {
    co_return false;
  }
}

// ---------------------------------------------------------------- message requests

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
  // A screen tells a failed load from one still under way by the flag.
  if (failure) quarantineError_ = failure;
  quarantineLoaded_ = true;
  notifyListeners();
}

Task<std::optional<std::string>> QuarnProvider::acceptQuarantined(std::string messageId,
                                                                  std::optional<std::string> trustTarget) {
  auto disposed = _disposed;
  Json reply;
  try {
    Json payload = Json::object();
    payload["message_id"] = messageId;
    if (trustTarget) payload["trust_target"] = *trustTarget;
    auto request = _send("accept_from_quarantine", std::move(payload));
    reply = co_await std::move(request);
  } catch (...) {
    co_return std::string("failed");
  }
  if (*disposed) co_return std::string("failed");
  if (!eventIs(reply, "quarantine_accepted")) co_return errorOr(reply, "failed");
  const bool kept = json::isTrue(reply, "row_kept");
  if (!kept) {
    dropQuarantined(quarantined_, messageId);
    quarantineCount_ = std::max<std::int64_t>(0, quarantineCount_ - 1);
    notifyListeners();
  }
  spawn(loadQuarantine(), "loadQuarantine");
  if (trustTarget == "sender") spawn(loadTrustedPeers(), "loadTrustedPeers");
  if (kept) co_return std::string("row_kept");
  co_return std::nullopt;
}

Task<bool> QuarnProvider::denyQuarantined(std::string messageId) {
  auto disposed = _disposed;
  try {
    Json payload = Json::object();
    payload["message_id"] = messageId;
    auto request = _send("deny_from_quarantine", std::move(payload));
    Json reply = co_await std::move(request);
    if (*disposed || !eventIs(reply, "quarantine_denied")) co_return false;
  } catch (...) {
    co_return false;
  }
  dropQuarantined(quarantined_, messageId);
  quarantineCount_ = std::max<std::int64_t>(0, quarantineCount_ - 1);
  notifyListeners();
  spawn(loadQuarantine(), "loadQuarantine");
  co_return true;
}

Task<std::optional<std::string>> QuarnProvider::denyAndBlock(std::string messageId,
                                                             std::optional<std::int64_t> durationSeconds) {
  auto disposed = _disposed;
  Json reply;
  try {
    Json payload = Json::object();
    payload["message_id"] = messageId;
    if (durationSeconds) payload["duration_seconds"] = *durationSeconds;
    auto request = _send("deny_and_block_from_quarantine", std::move(payload));
    reply = co_await std::move(request);
  } catch (...) {
    co_return std::string("failed");
  }
  if (*disposed) co_return std::string("failed");
  const std::string_view event = eventOf(reply);
  const bool blocked = event == "quarantine_denied_and_blocked";
  if (!blocked && event != "quarantine_denied") co_return errorOr(reply, "failed");
  dropQuarantined(quarantined_, messageId);
  quarantineCount_ = std::max<std::int64_t>(0, quarantineCount_ - 1);
  notifyListeners();
  spawn(loadQuarantine(), "loadQuarantine");
  if (!blocked) co_return std::string("denied_only");
  spawn(loadBlocked(), "loadBlocked");
  spawn(loadTrustedPeers(), "loadTrustedPeers");
  co_return std::nullopt;
}

} // namespace quarn
