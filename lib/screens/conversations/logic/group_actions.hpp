#pragma once
// The group requests the members sheet makes, each ending in the sentence
// its snack bar shows. Adding a member is the one group request sent over
// the link itself rather than through the store.
#include <optional>
#include <string>

#include "lib/models/peer.hpp"
#include "lib/providers/quarn_provider.hpp"
#include "lib/utils/async.hpp"

namespace quarn {

// Nothing for "group_member_added"; else the refusal's "error" text, or
// the fallback when it has none.
std::optional<std::string> addMemberRefusal(const Json& reply);

// Sends "add_group_member" for the contact (its hash in lower case, its
// announced name), refetches the members on success, and gives the
// sentence to show. A link failure is journalled.
Task<std::string> addGroupMember(QuarnProvider& store, std::string groupId, PeerPtr contact);

// The store's removal, the members refetched on success; the sentence.
Task<std::string> removeGroupMember(QuarnProvider& store, std::string groupId, std::string member, std::string label);

} // namespace quarn
