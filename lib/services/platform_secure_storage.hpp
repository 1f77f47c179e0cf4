#pragma once
// The key custody's storage over the secure-storage plug-in (the desktop
// keyring). The plug-in is looked up on every call, so tests that install
// another registry are served by it.
#include "lib/services/secure_storage.hpp"

namespace quarn {

class PlatformSecureStorage final : public SecureStorage {
public:
  Task<std::optional<std::string>> read(std::string key) override;
  Task<void> write(std::string key, std::string value) override;
  Task<void> remove(std::string key) override;
};

} // namespace quarn
