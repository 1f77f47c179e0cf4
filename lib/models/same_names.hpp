#pragma once
// Whether a contact read anew is named as before. Kept apart from peer.hpp,
// which nearly everything includes, for the few places that need it.
#include "lib/models/peer.hpp"

namespace quarn {

// The fields a contact's label is made from are the same: a contact that
// only changed its presence or sighting keeps its label, its place among
// labels and its search match.
inline bool sameNames(const Peer& a, const Peer& b) {
  return a.localName == b.localName && a.displayName == b.displayName;
}

} // namespace quarn
