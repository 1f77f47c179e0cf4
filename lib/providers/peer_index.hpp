#pragma once
// The store's contacts as read from a peer-list answer: their index, and
// what a list read anew changes against the one held before it. Both are
// made on the worker that reads a long answer.
#include <string>
#include <unordered_map>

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

} // namespace quarn
