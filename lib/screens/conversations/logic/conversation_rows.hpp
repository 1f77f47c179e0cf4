#pragma once
// Which rows the conversation list shows and how each row reads: the
// filter, the name-only search, the short time label and the small status
// icon of a direct row.
#include <array>
#include <cstdint>
#include <cstddef>
#include <functional>
#include <memory>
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

using PeerNameFn = std::function<std::string(const std::string& peerHash)>;

// The name of a direct conversation's peer; the conversation carries the
// name its back end knew, for the store to fall back on.
using ConversationNameFn = std::function<std::string(const Conversation&)>;

// The moment the time labels are written for; labels are written again
// only when the minute changes (or the row does).
struct ListClock {
  DateTime now;
  std::int64_t minute = 0;
  explicit ListClock(DateTime at) : now(at), minute(at.microsSinceEpoch() / 60'000'000) {}
};

// What a direct row shows, compared to skip needless updates.
struct DirectRowLook {
  DirectRow row;
  bool selected = false;
  bool trusted = false;
  ListClock clock;
  bool operator==(const DirectRowLook& o) const {
    return row.conversation == o.row.conversation && row.name == o.row.name && selected == o.selected &&
           trusted == o.trusted && clock.minute == o.clock.minute;
  }
};

struct GroupRowLook {
  GroupRow row;
  bool selected = false;
  ListClock clock;
  bool operator==(const GroupRowLook& o) const {
    return row.group.groupId == o.row.group.groupId && row.group.name == o.row.group.name &&
           row.group.memberCount == o.row.group.memberCount && row.conversation == o.row.conversation &&
           row.unread == o.row.unread && selected == o.selected && clock.minute == o.clock.minute;
  }
};

// One row of the list as it reads: a direct conversation or a group.
struct ListEntry {
  std::string key; // "conv_row_<peer hash>" or "group_row_<group id>"
  std::optional<DirectRowLook> direct{};
  // Held apart: it is twice a direct row's size, and a large mesh lists
  // tens of thousands of direct rows against a few groups.
  std::unique_ptr<GroupRowLook> group{};
  std::string foldedName; // lower-cased, for the search
  bool unread = false;
  // Given to each entry made, never to another: two lists of serials are
  // equal exactly when they show the same rows.
  std::uint64_t serial = 0;
};

// Beside its conversation, what a row's look depends on.
struct RowContext {
  std::optional<std::string> selectedPeer{};
  std::optional<std::string> selectedGroup{};
  std::function<bool(const std::string& hash)> trusted{};
  // The store's names version (see QuarnProvider::namesVersion). While it
  // stays the same, a row whose conversation is unchanged keeps its name
  // without asking; without it every row asks on every update.
  std::optional<std::uint64_t> namesVersion{};
  // The store's conversations and trust versions (see
  // QuarnProvider::conversationsVersion and trustVersion). While they, the
  // names version, the selected peer and the minute stay the same, an
  // update after one that stopped short goes on where that one stopped,
  // without looking again at the rows made before, and one after an update
  // that listed them all looks at no conversation again (only the groups);
  // without them it walks every conversation.
  std::optional<std::uint64_t> conversationsVersion{};
  std::optional<std::uint64_t> trustVersion{};
  // What the store's list changed from the one before (see
  // QuarnProvider::conversationsChange). When the last update listed every
  // conversation of that one and nothing else the rows read has moved, only
  // the changed rows are looked at: a whole list sent again for one change
  // costs that change.
  std::optional<ConversationsChange> change{};
};

// Every row the list can show, kept by key from one change of the store to
// the next: with thousands of conversations, a change rebuilds only the rows
// it touched, and a new filter or search copies no conversation.
// One direct row per peer hash, whatever its case (a later duplicate is
// dropped), in the store's order; then the groups in theirs.
class ConversationListModel {
public:
  ConversationListModel();
  ~ConversationListModel();
  ConversationListModel(const ConversationListModel&) = delete;
  ConversationListModel& operator=(const ConversationListModel&) = delete;

  // Brings the rows up to date. A row whose conversation, name, selection
  // and trust are unchanged keeps its entry and only takes the clock; the
  // others are made or rewritten. Returns how many were. Names are asked
  // only of rows made, rows whose conversation changed, and every row when
  // the context's names version moved (or is not given).
  // At most `makeAtMost` direct rows are made new in one call, so that tens
  // of thousands of conversations arriving at once are taken in over
  // several turns of the main loop: the conversations left over are not
  // listed until a later call makes them (see complete()), while every row
  // already made stays listed in its place. A call that goes on where the
  // last stopped (see RowContext) costs what its new rows cost.
  std::size_t update(const std::vector<Conversation>& conversations, const std::vector<Group>& groups,
                     const ConversationNameFn& nameOf, const RowContext& context, const ListClock& clock,
                     std::size_t makeAtMost = SIZE_MAX);
  // Whether the last update listed every conversation it was given.
  bool complete() const { return complete_; }
  // Every row, direct rows first. Valid until the next update.
  const std::vector<const ListEntry*>& rows() const { return order_; }
  // The rows the last update made or rewrote. Valid until the next update.
  const std::vector<const ListEntry*>& touched() const { return touched_; }
  // Moves whenever what choose() reads may have changed: the rows, their
  // order, a name or an unread mark. While it stays, the last choice holds.
  std::uint64_t choiceVersion() const { return choiceVersion_; }
  // The rows the filter and the search leave, in order. Only names are
  // searched (the query is trimmed and lower-cased); Unread keeps direct
  // rows with a count and groups with an unread conversation.
  std::vector<const ListEntry*> choose(HomeFilter filter, std::string_view query) const;

private:
  struct Index;
  // The changed rows of the context's change alone, when it applies; false
  // (and nothing done) when not.
  bool updateChanged(const std::vector<Conversation>& conversations, const ConversationNameFn& nameOf,
                     const RowContext& context, const ListClock& clock, std::size_t& changed);
  std::size_t updateGroups(const std::vector<Conversation>& conversations, const std::vector<Group>& groups,
                           const RowContext& context, const ListClock& clock);
  std::unique_ptr<Index> index_;
  std::vector<const ListEntry*> order_;
  std::vector<const ListEntry*> touched_;
  std::uint64_t choiceVersion_ = 0;
  std::vector<std::uint64_t> groupSerials_; // the groups listed, in order
  std::uint64_t serials_ = 0;
  std::uint64_t pass_ = 0;
  std::uint64_t groupsPass_ = 0;
  bool complete_ = true;
  std::optional<std::uint64_t> namesVersion_;
  // Where the last update stopped short (or the end, when it listed every
  // conversation), when every direct row it listed came before that
  // conversation, and what it was given then: the next update may go on
  // from there when nothing it reads has moved.
  struct Stop {
    std::size_t at = 0;
    std::size_t directListed = 0; // direct rows at the head of order_
    std::size_t stamped = 0;      // direct entries listed in this pass
    std::optional<std::uint64_t> conversationsVersion;
    std::optional<std::uint64_t> trustVersion;
    std::optional<std::string> selectedPeer;
    std::int64_t minute = 0;
  };
  std::optional<Stop> stop_;
};

enum class ListEmptyState { noMatches, noConversations, caughtUp, tooLarge };
// A list the link refused is not an empty one, whatever the search or filter.
ListEmptyState listEmptyState(HomeFilter filter, std::string_view query, bool listRefused);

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
