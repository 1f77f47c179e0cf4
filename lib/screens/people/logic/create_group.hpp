#pragma once
// The new-group dialog without a display: who can be picked, the picked
// members in the order they were ticked, and the checks made before the
// back end is asked.
#include <optional>
#include <string>
#include <vector>

#include "lib/models/peer.hpp"
#include "lib/utils/json.hpp"

namespace quarn {

// Every known peer but the user, by label in plain code-unit order (upper
// case before lower case).
std::vector<PeerPtr> createGroupCandidates(const std::vector<PeerPtr>& peers, const std::optional<std::string>& ownHash);

// The ticked hashes, in the order they were ticked.
class GroupSelection {
public:
  void toggle(const std::string& hash);
  bool contains(const std::string& hash) const;
  const std::vector<std::string>& ordered() const { return hashes_; }
  std::size_t size() const { return hashes_.size(); }

private:
  std::vector<std::string> hashes_;
};

// The refusal shown before any request, or nothing.
std::optional<std::string> createGroupRefusal(const std::string& name, const GroupSelection& selection);

// The dialog closes only on an answer naming the new group.
bool createGroupSucceeded(const std::optional<Json>& reply);

inline constexpr const char* kCreateGroupFailed = "Failed to create group";

} // namespace quarn
