#pragma once
// Which rows the conversation list shows and how each row reads: the
// filter, the name-only search, the short time label and the small status
// icon of a direct row.
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/models/conversation.hpp"
#include "lib/models/group.hpp"
#include "lib/models/trusted_peer.hpp"
#include "lib/theme/logic/tokens.hpp"
#include "lib/utils/date_time.hpp"

namespace quarn {

enum class HomeFilter { all, unread, people, channels };

// In the order the filter bar shows them.
const std::array<HomeFilter, 4>& homeFilters();
// "All", "Unread", "People", "Groups".
std::string_view homeFilterLabel(HomeFilter filter);

struct DirectRow {
  Conversation conversation;
  std::string name; // resolved for the peer hash
};

struct GroupRow {
  Group group;
  std::optional<Conversation> conversation; // the group's first conversation, if any
  std::int64_t unread = 0;
};

struct ListRows {
  std::vector<DirectRow> direct; // shown first
  std::vector<GroupRow> groups;
  bool empty() const { return direct.empty() && groups.empty(); }
};

using PeerNameFn = std::function<std::string(const std::string& peerHash)>;

// One pass over the store's lists. Only names are searched (the query is
// trimmed and lower-cased); one direct row per peer hash, whatever its case:
// a later duplicate is dropped.
// The name of a direct conversation's peer; the conversation carries the
// name its back end knew, for the store to fall back on.
using ConversationNameFn = std::function<std::string(const Conversation&)>;
ListRows chooseRows(const std::vector<Conversation>& conversations, const std::vector<Group>& groups,
                    const ConversationNameFn& nameOf, HomeFilter filter, std::string_view query);

enum class ListEmptyState { noMatches, noConversations, caughtUp };
ListEmptyState listEmptyState(HomeFilter filter, std::string_view query);

// Year, month and day of both times in the local zone.
bool sameDay(DateTime a, DateTime b);
// "09:05" on the same day; the weekday in capitals ("TUE") within a week;
// "05 Mar" from 7 whole days on. English whatever the locale.
std::string listTime(DateTime time, DateTime now);

using ColorSlot = Color QuarnTokens::*;

struct MiniStatusIcon {
  std::string icon;
  ColorSlot color = nullptr;
};
// The 12 px icon of a sent last message; nothing for a word it does not know.
std::optional<MiniStatusIcon> miniStatusIcon(std::string_view status);

// Hash comparisons ignore case.
bool sameHash(std::string_view a, std::string_view b);
bool isTrusted(const std::vector<TrustedPeer>& trusted, std::string_view hash);

} // namespace quarn
