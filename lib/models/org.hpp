#pragma once
// A saved private network ("org" on the wire). Orgs compare by identity:
// hold them by value in one list and replace entries, never compare them.
#include <cstdint>
#include <optional>
#include <string>

#include "lib/utils/json.hpp"

namespace quarn {

struct Org {
  std::string orgId;
  std::string displayName;
  std::optional<std::string> identityFilePath;
  bool enabled = true;
  bool trusted = false;
  std::int64_t createdAt = 0;

  // Reads one element of "orgs". Throws JsonTypeError when "org_id" or
  // "display_name" is not a text or "created_at" not an integer (absent
  // included), or "identity_file_path" is not a text. "enabled" and
  // "is_trusted" count only the number 1 (a boolean true is false); a
  // missing "enabled" counts as enabled.
  static Org fromMap(const Json& map);

  // A copy with `trusted` replaced.
  Org withTrusted(bool value) const;

  // This device holds the network's identity file.
  bool hasKeyset() const { return identityFilePath && !identityFilePath->empty(); }
  // The first 16 characters of orgId.
  std::string shortHash() const;

  bool operator==(const Org&) const = delete;
};

} // namespace quarn
