/*
 * Decides who can be picked, keeps the ticks, and judges both the input before the request and the
 * reply after it. The dialog calls these and does the drawing.
 */
#include "lib/screens/people/logic/create_group.hpp"

#include <algorithm>

#include "lib/screens/conversations/logic/group_plan.hpp"
#include "lib/utils/unicode_text.hpp"

namespace quarn {

std::vector<PeerPtr> createGroupCandidates(const std::vector<PeerPtr>& peers, const std::optional<std::string>& ownHash) {
  // Each label is worked out once and kept beside its peer for sorting. Null peers are dropped,
  // and without an own hash nobody else is left out.
  std::vector<std::pair<std::string, PeerPtr>> keyed;
  for (const PeerPtr& p : peers) {
    if (!p || (ownHash && p->destinationHash == *ownHash)) continue;
    keyed.emplace_back(p->label(), p);
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return utf16Less(a.first, b.first); });
  std::vector<PeerPtr> out;
  out.reserve(keyed.size());
  for (auto& [label, p] : keyed) out.push_back(std::move(p));
  return out;
}

void GroupSelection::toggle(const std::string& hash) {
  auto it = std::find(hashes_.begin(), hashes_.end(), hash);
  if (it == hashes_.end()) {
    hashes_.push_back(hash);
  } else {
    // Ticking again appends: with A, B ticked, toggling A twice leaves B, A.
    hashes_.erase(it);
  }
}

bool GroupSelection::contains(const std::string& hash) const {
  return std::find(hashes_.begin(), hashes_.end(), hash) != hashes_.end();
}

std::optional<std::string> createGroupRefusal(const std::string& name, const GroupSelection& selection) {
  if (trimWhiteSpace(name).empty()) return std::string("Enter a group name");
  if (selection.size() == 0) return std::string("Select at least one member");
  return std::nullopt;
}

bool createGroupSucceeded(const std::optional<Json>& reply) {
  // No reply, a non-object or a missing group_id all count as failure.
  return reply && reply->is_object() && reply->contains("group_id");
}

} // namespace quarn
