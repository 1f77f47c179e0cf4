#pragma once
// Secure storage on the desktop keyring through the Secret Service.
#include <string>

#include "quarn_engine/platform/secure_storage.hpp"
#include "quarn_engine/plugin_registry.hpp"

namespace quarn::plugins {

inline constexpr const char* kSecureStoragePlugin = "secure_storage";

// Each call opens the service afresh, so a keyring that was locked, unlocked
// or restarted meanwhile is seen as it is now.
class SecretServiceStorage final : public engine::SecureStorage {
public:
  void read(const std::string& key, engine::Completion<std::optional<std::string>> done) override;
  void write(const std::string& key, const std::string& value, engine::Completion<void> done) override;
  void remove(const std::string& key, engine::Completion<void> done) override;
};

void registerSecureStoragePlugin(engine::PluginRegistrar& registrar);

} // namespace quarn::plugins
