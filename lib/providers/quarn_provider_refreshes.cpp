// Refreshes that pushed events ask for. A back end (or a peer through it)
// can send events far faster than it answers requests; a request per event
// would pile up replies until they time out and hold every one in memory.
// So each refresh is coalesced by its kind and key: the first ask starts a
// request, asks while it is out owe one more run (its answer may predate
// what they announced), and further asks change nothing. The owed run waits
// a while after the answer: started at once, a back end sending an event
// every millisecond had a full list fetched once per round trip (over two
// hundred a second, the client at a whole core for a list of 20,000).
#include <algorithm>

#include "lib/providers/provider_support.hpp"
#include "lib/providers/quarn_provider.hpp"
#include "lib/utils/log.hpp"

namespace quarn {

using provider::lowerAscii;

std::int64_t QuarnProvider::refreshPauseMs(std::int64_t tookMs) {
  // Work that took long (a list read on a worker) is not asked for again
  // sooner than a few times its own length.
  return std::clamp<std::int64_t>(4 * tookMs, kRefreshPauseMs, kLongestRefreshPauseMs);
}

void QuarnProvider::_refresh(Refresh kind, std::string key) {
  if (*_disposed) return;
  if (kind == Refresh::messages || kind == Refresh::messagesCoveringCache) key = lowerAscii(key);
  auto [it, fresh] = _refreshes.try_emplace({kind, key});
  if (!fresh) {
    it->second.owed = true;
    return;
  }
  spawn(_runRefresh(kind, std::move(key)), "event refresh");
}

Task<void> QuarnProvider::_runRefresh(Refresh kind, std::string key) {
  auto disposed = _disposed;
  const std::int64_t started = _clock->monotonicMs();
  try {
    auto run = _refreshRequest(kind, key);
    co_await std::move(run);
  } catch (const std::exception& e) {
    // The fetches log their own failures; this is whatever they let through.
    if (!*disposed) consoleLog(std::string("event refresh error: ") + e.what());
  }
  if (*disposed) co_return;
  auto it = _refreshes.find({kind, key});
  if (it == _refreshes.end()) co_return;
  // The next group whose members are owed waits its turn like any ask.
  if (kind == Refresh::groupMembers && !_membersOwed.empty()) it->second.owed = true;
  // A list that keeps timing out is asked for less and less often: each
  // ask makes the back end build it again.
  const Refresh list = kind == Refresh::groupsThenConversations ? Refresh::conversations : kind;
  std::int64_t pause = refreshPauseMs(_clock->monotonicMs() - started);
  if (auto timeouts = _listTimeouts.find(list); timeouts != _listTimeouts.end()) {
    const int doublings = std::min(timeouts->second - 1, 16);
    pause = std::max(pause, std::min(kListTimeoutPauseMs << doublings, kLongestListTimeoutPauseMs));
  }
  // Kept through the pause, so that asks meanwhile only owe a run.
  it->second.pause = Timer::oneShot(
      pause,
      [this, kind, key]() {
        auto at = _refreshes.find({kind, key});
        if (at == _refreshes.end()) return;
        if (!at->second.owed || *_disposed) {
          _refreshes.erase(at);
          return;
        }
        at->second.owed = false;
        spawn(_runRefresh(kind, key), "event refresh");
      },
      *_clock);
}

void QuarnProvider::_memberChanged(const std::string& groupId) {
  if (*_disposed) return;
  if (!_membersOwedSet.contains(groupId)) {
    // A group the store lists, keeps members of or shows is always owed its
    // fetch; others (an event may come before the group list names a new
    // group) wait in a bounded number, so a flood of made-up ids cannot
    // grow the queue without end.
    constexpr std::size_t kUnknownGroupsOwed = 64;
    const bool known = _groupMembers.contains(groupId) || _groups.contains(groupId) ||
                       _openThread == _groupThread(groupId);
    if (!known && _membersOwed.size() >= kUnknownGroupsOwed) return;
    _membersOwedSet.insert(groupId);
    _membersOwed.push_back(groupId);
  }
  _refresh(Refresh::groupMembers);
}

Task<void> QuarnProvider::_refreshRequest(Refresh kind, std::string key) {
  auto disposed = _disposed;
  switch (kind) {
  case Refresh::conversations: {
    auto t = fetchConversations();
    co_await std::move(t);
    break;
  }
  case Refresh::peers: {
    auto t = fetchPeers();
    co_await std::move(t);
    break;
  }
  case Refresh::messages: {
    auto t = fetchMessages(key);
    co_await std::move(t);
    break;
  }
  case Refresh::messagesCoveringCache: {
    auto t = _refetchCoveringCache(key);
    co_await std::move(t);
    break;
  }
  case Refresh::groups: {
    auto t = fetchGroups();
    co_await std::move(t);
    break;
  }
  case Refresh::groupMembers: {
    if (_membersOwed.empty()) break;
    std::string groupId = std::move(_membersOwed.front());
    _membersOwed.pop_front();
    _membersOwedSet.erase(groupId);
    auto t = fetchGroupMembers(std::move(groupId));
    co_await std::move(t);
    break;
  }
  case Refresh::groupsThenConversations: {
    auto groups = fetchGroups();
    co_await std::move(groups);
    if (*disposed) co_return;
    auto conversations = fetchConversations();
    co_await std::move(conversations);
    break;
  }
  case Refresh::quarantine: {
    auto t = loadQuarantine();
    co_await std::move(t);
    break;
  }
  case Refresh::orgs: {
    auto t = loadOrgs();
    co_await std::move(t);
    break;
  }
  case Refresh::networkActivation: {
    auto t = fetchNetworkActivation(8);
    co_await std::move(t);
    break;
  }
  case Refresh::networkStatus: {
    auto t = fetchNetworkStatus();
    co_await std::move(t);
    break;
  }
  case Refresh::identity: {
    auto t = fetchIdentity();
    co_await std::move(t);
    break;
  }
  case Refresh::positions: {
    auto t = loadAllPositions();
    co_await std::move(t);
    break;
  }
  }
}

} // namespace quarn
