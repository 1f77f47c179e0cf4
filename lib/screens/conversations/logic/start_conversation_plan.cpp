/*
 * Builds one snapshot of the page from the contacts, the groups, the query and a given time,
 * keeping no state between calls. Each contact that matches becomes a row, and the level of its
 * reach alone decides its bucket and its text. Groups pass through a list keyed by lower-cased
 * name, which serves both the search and the sort.
 */
#include "lib/screens/conversations/logic/start_conversation_plan.hpp"

#include <algorithm>

#include "lib/screens/conversations/logic/group_plan.hpp"
#include "lib/utils/relative_time.hpp"
#include "lib/utils/unicode_text.hpp"

namespace quarn {

namespace {

std::string findingLine(const Peer& p, DateTime now) {
  if (p.manuallyAdded) return "added by hand \u00B7 not seen yet";
  if (p.heardLive) return "Last heard " + relativeTime(p.lastLiveSeen.value_or(p.lastSeen), now);
  return "Not seen yet";
}

} // namespace

StartConversationPlan startConversationPlan(const std::vector<PeerPtr>& contacts, const std::vector<Group>& groups,
                                            const std::string& query, DateTime now) {
  StartConversationPlan plan;
  // A query of white space alone ends up empty, so hasQuery stays false and every non-null contact
  // and every group is listed.
  const std::string q = lowerCase(trimWhiteSpace(query));
  plan.hasQuery = !q.empty();
  auto matches = [&q](const std::string& text) { return q.empty() || lowerCase(text).find(q) != std::string::npos; };

  for (const PeerPtr& p : contacts) {
    if (!p || !(matches(p->label()) || matches(p->displayName))) continue;
    const PeerLink link = p->linkAt(now);
    StartPersonRow row;
    row.peer = p;
    // Only an online or idle link takes the peer's stored path and hops; any other keeps the row's
    // default of no path.
    if (link == PeerLink::online || link == PeerLink::idle) row.reach = Reach::from(p->hasPath, p->hops);
    switch (row.reach.level()) {
    case ReachLevel::direct:
      row.line = "Direct \u00B7 strong link";
      row.check = true;
      plan.direct.push_back(std::move(row));
      break;
    case ReachLevel::relay:
      row.line = row.reach.relays() > 1 ? std::to_string(row.reach.relays()) + " relays away"
                                        : std::string("1 relay away \u00B7 a short delay");
      plan.relay.push_back(std::move(row));
      break;
    case ReachLevel::finding:
      row.line = findingLine(*p, now);
      row.dim = true;
      plan.finding.push_back(std::move(row));
      break;
    }
  }
  // Stable, so equal hops keep the contacts' order: hops 3, 1, 3 become 1, 3, 3. A missing count
  // sorts as 0.
  std::stable_sort(plan.relay.begin(), plan.relay.end(), [](const StartPersonRow& a, const StartPersonRow& b) {
    return a.peer->hops.value_or(0) < b.peer->hops.value_or(0);
  });

  std::vector<std::pair<std::string, Group>> keyed;
  for (const Group& g : groups) {
    std::string lower = lowerCase(g.name);
    if (q.empty() || lower.find(q) != std::string::npos) keyed.emplace_back(std::move(lower), g);
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return utf16Less(a.first, b.first); });
  for (auto& [name, g] : keyed) plan.groups.push_back(std::move(g));
  return plan;
}

std::string groupMemberCountLine(std::int64_t count) {
  return std::to_string(count) + " member" + (count == 1 ? "" : "s");
}

} // namespace quarn
