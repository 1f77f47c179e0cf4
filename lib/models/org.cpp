/*
 * Reads a saved network from JSON and makes a copy with a new trust flag, leaving the source entry
 * as it was.
 */
#include "lib/models/org.hpp"

#include "lib/models/model_support.hpp"
#include "lib/utils/peer_names.hpp"
#include "lib/utils/unicode_text.hpp"

namespace quarn {

using namespace model_support;

Org Org::fromMap(const Json& map) {
  requireObject(map, "org");
  Org o;
  o.orgId = json::requireText(map, "org_id");
  o.displayName = boundRemoteName(json::requireText(map, "display_name"));
  o.identityFilePath = json::optText(map, "identity_file_path");
  // The defaults differ: a missing "enabled" gives true, a missing "is_trusted" false, so trust
  // has to be stated.
  o.enabled = !json::find(map, "enabled") || json::equalsOne(map, "enabled");
  o.trusted = json::equalsOne(map, "is_trusted");
  o.createdAt = json::requireInt(map, "created_at");
  return o;
}

Org Org::withTrusted(bool value) const {
  Org o = *this;
  o.trusted = value;
  return o;
}

std::string Org::shortHash() const { return firstChars(orgId, 16); }

} // namespace quarn
