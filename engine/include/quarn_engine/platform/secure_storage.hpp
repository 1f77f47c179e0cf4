#pragma once
// Secrets kept by key in the desktop keyring.
#include <optional>
#include <string>

#include "quarn_engine/result.hpp"

namespace quarn::engine {

class SecureStorage {
public:
  static constexpr const char* kInterfaceName = "quarn.SecureStorage";

  virtual ~SecureStorage() = default;

  // The value under key; nothing when no such entry exists. A keyring that
  // is locked or unreachable is a failure, never "nothing": callers must not
  // mistake an unreadable secret for a missing one.
  virtual void read(const std::string& key, Completion<std::optional<std::string>> done) = 0;
  // Creates or replaces the entry.
  virtual void write(const std::string& key, const std::string& value, Completion<void> done) = 0;
  // Removes the entry; removing an absent entry succeeds.
  virtual void remove(const std::string& key, Completion<void> done) = 0;
};

} // namespace quarn::engine
