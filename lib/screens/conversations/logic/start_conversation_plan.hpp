#pragma once
// The "New message" page without a display: which groups and contacts a
// query finds, and how reachable each contact is right now (in range, a
// few relays away, or still being looked for).
#include <optional>
#include <string>
#include <vector>

#include "lib/models/group.hpp"
#include "lib/models/peer.hpp"
#include "lib/utils/date_time.hpp"
#include "lib/widgets/logic/reach.hpp"

namespace quarn {

struct StartPersonRow {
  PeerPtr peer;
  Reach reach = Reach::from(false, std::nullopt);
  std::string line;
  bool dim = false;   // still finding a route
  bool check = false; // the direct level's check mark
};

struct StartConversationPlan {
  std::vector<Group> groups;
  std::vector<StartPersonRow> direct;
  std::vector<StartPersonRow> relay; // nearest first
  std::vector<StartPersonRow> finding;
  bool hasQuery = false;
  bool empty() const { return groups.empty() && direct.empty() && relay.empty() && finding.empty(); }
};

// `query` as typed: trimmed and lower-cased here. Contacts keep the store's
// order within a bucket (the relay bucket is sorted by hops); groups sort by
// name ignoring case.
StartConversationPlan startConversationPlan(const std::vector<PeerPtr>& contacts, const std::vector<Group>& groups,
                                            const std::string& query, DateTime now);

// "1 member", "5 members".
std::string groupMemberCountLine(std::int64_t count);

} // namespace quarn
