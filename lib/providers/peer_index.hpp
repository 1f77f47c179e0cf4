#pragma once
// The store's contacts as read from a peer-list answer: their index, and
// what a list read anew changes against the one held before it. Both are
// made on the worker that reads a long answer.
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/models/peer.hpp"

namespace quarn {

// The contacts by lower-case destination hash, and how many of them carry
// each lower-case label (a label held twice is shown with its hash).
struct PeerIndex {
  std::unordered_map<std::string, PeerPtr> byHash;
  std::unordered_map<std::string, int> labelCounts;
};

// What a list read anew changes against the one held before it.
struct PeerListChange {
  bool changed = false;     // any contact differs, or the order
  bool namesDiffer = false; // any hash is given another name
  bool someoneNew = false;  // a hash the list did not hold
};

// What `change`, worked out against `held`, says against `now`: the same
// when `now` differs from `held` only by contacts replaced where they stand
// under the same names (a presence change), except that the answer then
// differs from what is held; nothing when the list moved otherwise.
std::optional<PeerListChange> changeAgainst(const std::vector<PeerPtr>& held, const std::vector<PeerPtr>& now,
                                            PeerListChange change);

} // namespace quarn
