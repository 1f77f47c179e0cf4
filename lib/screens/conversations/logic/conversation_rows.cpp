#include "lib/screens/conversations/logic/conversation_rows.hpp"

#include <cctype>
#include <cstdio>
#include <set>
#include <unordered_set>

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

ListRows chooseRows(const std::vector<Conversation>& conversations, const std::vector<Group>& groups,
                    const ConversationNameFn& nameOf, HomeFilter filter, std::string_view query) {
  const std::string q = lowerCase(trimWhiteSpace(query));
  ListRows rows;
  if (filter != HomeFilter::channels) {
    std::unordered_set<std::string> seen;
    for (const Conversation& c : conversations) {
      if (c.isGroup()) continue;
      if (filter == HomeFilter::unread && c.unreadCount == 0) continue;
      if (!seen.insert(lowerCase(c.peerHash)).second) continue;
      std::string name = nameOf ? nameOf(c) : c.peerHash;
      if (!q.empty() && lowerCase(name).find(q) == std::string::npos) continue;
      rows.direct.push_back(DirectRow{c, std::move(name)});
    }
  }
  if (filter == HomeFilter::people) return rows;
  std::set<std::string> unreadGroups;
  if (filter == HomeFilter::unread) {
    for (const Conversation& c : conversations) {
      if (c.groupId && c.unreadCount >= 1) unreadGroups.insert(*c.groupId);
    }
  }
  for (const Group& g : groups) {
    if (!q.empty() && lowerCase(g.name).find(q) == std::string::npos) continue;
    if (filter == HomeFilter::unread && !unreadGroups.contains(g.groupId)) continue;
    GroupRow row{g, std::nullopt, 0};
    for (const Conversation& c : conversations) {
      if (c.groupId == g.groupId) {
        row.conversation = c;
        row.unread = c.unreadCount;
        break;
      }
    }
    rows.groups.push_back(std::move(row));
  }
  return rows;
}

ListEmptyState listEmptyState(HomeFilter filter, std::string_view query) {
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
