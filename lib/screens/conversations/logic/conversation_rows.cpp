#include "lib/screens/conversations/logic/conversation_rows.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>

#include "lib/utils/folded_hash.hpp"
#include "lib/utils/unicode_text.hpp"

namespace quarn {

const std::array<HomeFilter, 4>& homeFilters() {
  static const std::array<HomeFilter, 4> all = {HomeFilter::all, HomeFilter::unread, HomeFilter::people,
                                                HomeFilter::channels};
  return all;
}

std::string_view homeFilterLabel(HomeFilter filter) {
  switch (filter) {
  case HomeFilter::all:
    return "All";
  case HomeFilter::unread:
    return "Unread";
  case HomeFilter::people:
    return "People";
  case HomeFilter::channels:
    return "Groups";
  }
  return "";
}

namespace {

// Looked up by the conversation's own text, without making a key.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
// An entry and the last update that listed it.
struct Slot {
  std::unique_ptr<ListEntry> entry;
  std::uint64_t pass = 0;
};
using EntryMap = std::unordered_map<std::string, Slot, TextHash, std::equal_to<>>;
// The list keeps one row per peer, whatever the case its hash is written in.
using PeerEntryMap = std::unordered_map<std::string, Slot, FoldedHash, FoldedEqual>;

} // namespace

// Where a conversation's direct row stands in the list, if it is listed
// from that conversation (not a later one of a peer listed already).
struct Listed {
  ListEntry* entry = nullptr;
  std::size_t at = 0; // in order_
};

struct ConversationListModel::Index {
  PeerEntryMap direct; // by peer hash whatever its case; the row keeps its spelling
  EntryMap groups;     // by group id
  // By conversation, for the list the last update was given.
  std::vector<Listed> listed;
  // The group conversations of that list, first first.
  std::vector<std::size_t> groupConversations;
};

ConversationListModel::ConversationListModel() : index_(std::make_unique<Index>()) {}
ConversationListModel::~ConversationListModel() = default;

std::size_t ConversationListModel::update(const std::vector<Conversation>& conversations,
                                          const std::vector<Group>& groups, const ConversationNameFn& nameOf,
                                          const RowContext& context, const ListClock& clock,
                                          std::size_t makeAtMost) {
  touched_.clear();
  std::size_t changed = 0;
  if (updateChanged(conversations, nameOf, context, clock, changed)) {
    stop_->conversationsVersion = context.conversationsVersion;
    return changed + updateGroups(conversations, groups, context, clock);
  }
  // Nothing the rows read has moved since the last update stopped short:
  // the rows it listed stand as they are, and the walk goes on from there.
  const bool resume = stop_ && context.conversationsVersion == stop_->conversationsVersion &&
                      context.trustVersion == stop_->trustVersion && context.namesVersion == namesVersion_ &&
                      context.selectedPeer == stop_->selectedPeer && clock.minute == stop_->minute &&
                      stop_->at <= conversations.size() && index_->listed.size() == conversations.size();
  std::size_t start = 0;
  // Direct entries listed in this pass; once it is every entry, no row made
  // before is still to be found further down.
  std::size_t stamped = 0;
  if (resume) {
    start = stop_->at;
    stamped = stop_->stamped;
    order_.resize(stop_->directListed);
  } else {
    ++pass_;
    order_.clear();
    index_->listed.assign(conversations.size(), Listed{});
    index_->groupConversations.clear();
    for (std::size_t i = 0; i < conversations.size(); ++i) {
      if (conversations[i].groupId) index_->groupConversations.push_back(i);
    }
  }
  if (!resume || start < conversations.size()) ++choiceVersion_;
  stop_.reset();
  complete_ = true;
  // Every row kept was looked at in the last update, so one version for
  // the whole list says whether the names it took then still hold.
  const bool namesHold = context.namesVersion && context.namesVersion == namesVersion_;
  namesVersion_ = context.namesVersion;
  const bool versioned = context.conversationsVersion && context.trustVersion && context.namesVersion;
  std::size_t made = 0;
  order_.reserve(conversations.size() + groups.size());

  // Where the next update may go on from, with what it was given.
  auto stopAt = [&](std::size_t at, std::size_t stampedThen) {
    stop_ = Stop{.at = at,
                 .directListed = order_.size(),
                 .stamped = stampedThen,
                 .conversationsVersion = context.conversationsVersion,
                 .trustVersion = context.trustVersion,
                 .selectedPeer = context.selectedPeer,
                 .minute = clock.minute};
  };
  auto nameFor = [&nameOf](const Conversation& c) { return nameOf ? nameOf(c) : c.peerHash; };
  index_->direct.reserve(conversations.size());
  for (std::size_t i = start; i < conversations.size(); ++i) {
    const Conversation& c = conversations[i];
    if (c.isGroup()) continue;
    auto it = index_->direct.find(std::string_view(c.peerHash));
    if (it != index_->direct.end()) {
      if (it->second.pass == pass_) continue; // a later conversation of a peer already listed
      // Spelled otherwise now: the row's key follows the spelling, so it
      // is a new row.
      if (it->second.entry->direct->row.conversation.peerHash != c.peerHash) {
        index_->direct.erase(it);
        it = index_->direct.end();
      }
    }
    if (it == index_->direct.end() && made == makeAtMost) {
      const bool allListed = stamped == index_->direct.size();
      if (complete_ && allListed && versioned) {
        stopAt(i, stamped);
      }
      complete_ = false;
      // What is left is rows not made yet and later conversations of peers
      // listed, unless a row made before is still to be found.
      if (allListed) break;
      continue;
    }
    const bool selected = context.selectedPeer && sameHash(*context.selectedPeer, c.peerHash);
    const bool trusted = context.trusted && context.trusted(c.peerHash);
    if (it == index_->direct.end()) {
      ++made;
      std::string name = nameFor(c);
      auto entry = std::make_unique<ListEntry>();
      entry->key = "conv_row_" + c.peerHash;
      entry->foldedName = lowerCase(name);
      entry->direct.emplace(DirectRowLook{DirectRow{c, std::move(name)}, selected, trusted, clock});
      entry->serial = ++serials_;
      it = index_->direct.emplace(c.peerHash, Slot{std::move(entry)}).first;
      ++changed;
      touched_.push_back(it->second.entry.get());
    } else {
      DirectRowLook& look = *it->second.entry->direct;
      const bool conversationChanged = look.row.conversation != c;
      bool renamed = false;
      if (conversationChanged || !namesHold) {
        std::string name = nameFor(c);
        if (look.row.name != name) {
          renamed = true;
          it->second.entry->foldedName = lowerCase(name);
          look.row.name = std::move(name);
        }
      }
      if (conversationChanged || renamed || look.selected != selected || look.trusted != trusted) {
        if (conversationChanged) look.row.conversation = c;
        look.selected = selected;
        look.trusted = trusted;
        ++changed;
        touched_.push_back(it->second.entry.get());
      }
      look.clock = clock;
    }
    it->second.entry->unread = c.unreadCount != 0;
    it->second.pass = pass_;
    index_->listed[i] = Listed{it->second.entry.get(), order_.size()};
    order_.push_back(it->second.entry.get());
    ++stamped;
  }
  // Rows no longer listed go.
  if (stamped != index_->direct.size()) {
    std::erase_if(index_->direct, [this](const auto& item) { return item.second.pass != pass_; });
  }
  // Every conversation listed: while nothing the rows read moves, the next
  // update goes on from the end and walks none of them again (a store
  // notifies for much the list does not show, such as the blocked list).
  if (complete_ && versioned) {
    stopAt(conversations.size(), index_->direct.size());
  }
  return changed + updateGroups(conversations, groups, context, clock);
}

bool ConversationListModel::updateChanged(const std::vector<Conversation>& conversations,
                                          const ConversationNameFn& nameOf, const RowContext& context,
                                          const ListClock& clock, std::size_t& changed) {
  const std::optional<ConversationsChange>& change = context.change;
  // The last update listed every conversation of the list this one changed,
  // and the names, the trust, the open conversation and the minute stand.
  if (!change || !stop_ || !context.conversationsVersion || *context.conversationsVersion != change->to ||
      stop_->conversationsVersion != change->from || stop_->at != conversations.size() ||
      index_->listed.size() != conversations.size() || change->begin > change->end ||
      change->end > conversations.size() || !context.namesVersion || context.namesVersion != namesVersion_ ||
      context.trustVersion != stop_->trustVersion || context.selectedPeer != stop_->selectedPeer ||
      clock.minute != stop_->minute) {
    return false;
  }
  std::vector<Listed>& listed = index_->listed;
  // The rows listed from the changed conversations are listed from them
  // again, in their new order, in the same places of the list.
  std::unordered_set<ListEntry*> leaving;
  std::optional<std::size_t> from;
  for (std::size_t i = change->begin; i < change->end; ++i) {
    if (!listed[i].entry) continue;
    leaving.insert(listed[i].entry);
    if (!from) from = listed[i].at;
  }
  // Looked at before anything is changed: a list other than the store says
  // is left to a whole update.
  std::vector<std::pair<std::size_t, ListEntry*>> taking;
  std::vector<std::size_t> groupConversations;
  for (std::size_t i = change->begin; i < change->end; ++i) {
    const Conversation& c = conversations[i];
    if (c.isGroup()) {
      groupConversations.push_back(i);
      continue;
    }
    auto it = index_->direct.find(std::string_view(c.peerHash));
    if (it == index_->direct.end()) return false;
    ListEntry* entry = it->second.entry.get();
    // A later conversation of a peer listed before, or earlier among these.
    if (leaving.erase(entry) == 0) continue;
    if (entry->direct->row.conversation.peerHash != c.peerHash) return false;
    taking.emplace_back(i, entry);
  }
  auto& groupsAt = index_->groupConversations;
  const auto firstGroup = std::lower_bound(groupsAt.begin(), groupsAt.end(), change->begin);
  const auto endGroup = std::lower_bound(groupsAt.begin(), groupsAt.end(), change->end);
  if (!leaving.empty() || static_cast<std::size_t>(endGroup - firstGroup) != groupConversations.size()) return false;

  std::copy(groupConversations.begin(), groupConversations.end(), firstGroup);
  for (std::size_t i = change->begin; i < change->end; ++i) listed[i] = Listed{};
  order_.resize(stop_->directListed); // the groups follow again
  std::size_t at = from.value_or(0);
  for (const auto& [i, entry] : taking) {
    const Conversation& c = conversations[i];
    if (order_[at] != entry) {
      order_[at] = entry;
      ++choiceVersion_;
    }
    listed[i] = Listed{entry, at++};
    DirectRowLook& look = *entry->direct;
    if (look.row.conversation != c) {
      std::string name = nameOf ? nameOf(c) : c.peerHash;
      if (look.row.name != name) {
        entry->foldedName = lowerCase(name);
        look.row.name = std::move(name);
        ++choiceVersion_;
      }
      look.row.conversation = c;
      ++changed;
      touched_.push_back(entry);
    }
    look.clock = clock;
    if (entry->unread != (c.unreadCount != 0)) {
      entry->unread = c.unreadCount != 0;
      ++choiceVersion_;
    }
  }
  return true;
}

std::size_t ConversationListModel::updateGroups(const std::vector<Conversation>& conversations,
                                                const std::vector<Group>& groups, const RowContext& context,
                                                const ListClock& clock) {
  ++groupsPass_;
  std::size_t changed = 0;
  std::vector<std::uint64_t> serials;
  serials.reserve(groups.size());
  if (!groups.empty()) {
    // A group's row shows its first conversation; it is unread when any of
    // its conversations is.
    std::unordered_map<std::string_view, const Conversation*> firstOf;
    std::unordered_set<std::string_view> unreadGroups;
    for (std::size_t i : index_->groupConversations) {
      const Conversation& c = conversations[i];
      firstOf.emplace(*c.groupId, &c);
      if (c.unreadCount >= 1) unreadGroups.insert(*c.groupId);
    }
    for (const Group& g : groups) {
      auto first = firstOf.find(g.groupId);
      GroupRow row{g, std::nullopt, 0};
      if (first != firstOf.end()) {
        row.conversation = *first->second;
        row.unread = first->second->unreadCount;
      }
      GroupRowLook look{std::move(row), context.selectedGroup == g.groupId, clock};
      auto it = index_->groups.find(std::string_view(g.groupId));
      if (it == index_->groups.end()) {
        auto entry = std::make_unique<ListEntry>();
        entry->key = "group_row_" + g.groupId;
        entry->serial = ++serials_;
        it = index_->groups.emplace(g.groupId, Slot{std::move(entry)}).first;
      }
      if (it->second.pass == groupsPass_) continue; // a repeated id
      ListEntry& entry = *it->second.entry;
      if (entry.group) entry.group->clock = clock; // the minute alone rewrites no row
      if (!entry.group || !(*entry.group == look)) {
        ++changed;
        touched_.push_back(&entry);
      }
      if (!entry.group || entry.group->row.group.name != g.name) {
        entry.foldedName = lowerCase(g.name);
        ++choiceVersion_;
      }
      const bool unread = unreadGroups.contains(g.groupId);
      if (entry.unread != unread) {
        entry.unread = unread;
        ++choiceVersion_;
      }
      if (entry.group) {
        *entry.group = std::move(look);
      } else {
        entry.group = std::make_unique<GroupRowLook>(std::move(look));
      }
      it->second.pass = groupsPass_;
      serials.push_back(entry.serial);
      order_.push_back(&entry);
    }
  }
  std::erase_if(index_->groups, [this](const auto& item) { return item.second.pass != groupsPass_; });
  if (serials != groupSerials_) {
    groupSerials_ = std::move(serials);
    ++choiceVersion_;
  }
  return changed;
}

std::vector<const ListEntry*> ConversationListModel::choose(HomeFilter filter, std::string_view query) const {
  const std::string q = lowerCase(trimWhiteSpace(query));
  std::vector<const ListEntry*> out;
  out.reserve(order_.size());
  for (const ListEntry* e : order_) {
    if (e->direct ? filter == HomeFilter::channels : filter == HomeFilter::people) continue;
    if (filter == HomeFilter::unread && !e->unread) continue;
    if (!q.empty() && e->foldedName.find(q) == std::string::npos) continue;
    out.push_back(e);
  }
  return out;
}

ListEmptyState listEmptyState(HomeFilter filter, std::string_view query, bool listRefused) {
  if (listRefused) return ListEmptyState::tooLarge;
  if (!trimWhiteSpace(query).empty()) return ListEmptyState::noMatches;
  return filter == HomeFilter::unread ? ListEmptyState::caughtUp : ListEmptyState::noConversations;
}

bool sameDay(DateTime a, DateTime b) {
  const CivilTime x = a.toLocal().civil();
  const CivilTime y = b.toLocal().civil();
  return x.year == y.year && x.month == y.month && x.day == y.day;
}

std::string listTime(DateTime time, DateTime now) {
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  static constexpr std::array<const char*, 7> kDays = {"MON", "TUE", "WED", "THU", "FRI", "SAT", "SUN"};
  const CivilTime c = time.toLocal().civil();
  char buf[16];
  if (sameDay(now, time)) {
    std::snprintf(buf, sizeof buf, "%02d:%02d", c.hour, c.minute);
    return buf;
  }
  constexpr std::int64_t kDayMicros = 86'400LL * 1'000'000LL;
  const std::int64_t days = (now - time).count() / kDayMicros; // truncated toward zero
  if (days >= 7) {
    std::snprintf(buf, sizeof buf, "%02d %s", c.day, kMonths[static_cast<std::size_t>(c.month - 1)]);
    return buf;
  }
  return kDays[static_cast<std::size_t>(c.weekday - 1)];
}

std::optional<MiniStatusIcon> miniStatusIcon(std::string_view status) {
  struct Entry {
    std::string_view status;
    const char* icon;
    ColorSlot color;
  };
  static const Entry kTable[] = {
      {"delivered", "done_all", &QuarnTokens::ok},
      {"propagated", "done", &QuarnTokens::warn},
      {"denied", "block", &QuarnTokens::danger},
      {"awaiting_review", "hourglass_empty", &QuarnTokens::warn},
      {"sent", "done", &QuarnTokens::inkFaint},
      {"sending", "access_time", &QuarnTokens::inkFaint},
      {"pending", "access_time", &QuarnTokens::inkFaint},
      {"unconfirmed", "schedule", &QuarnTokens::warn},
      {"queued", "sync", &QuarnTokens::info},
      {"retrying", "sync", &QuarnTokens::info},
      {"failed", "close", &QuarnTokens::danger},
      {"failed_permanent", "close", &QuarnTokens::danger},
      {"cancelled", "close", &QuarnTokens::inkFaint},
  };
  for (const Entry& e : kTable) {
    if (e.status == status) return MiniStatusIcon{e.icon, e.color};
  }
  return std::nullopt;
}

bool sameHash(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (std::tolower(x) != std::tolower(y)) return false;
  }
  return true;
}

bool isTrusted(const std::vector<TrustedPeer>& trusted, std::string_view hash) {
  for (const TrustedPeer& t : trusted) {
    if (sameHash(t.sourceHash, hash)) return true;
  }
  return false;
}

} // namespace quarn
