#pragma once
// The contact-service card without a display: follows the selected network,
// loads where its service setting comes from, and saves a new service
// identity (or none, which turns contact sync off). Only the newest load may
// change the state.
#include <cstdint>
#include <optional>
#include <string>

#include "lib/utils/async.hpp"
#include "lib/utils/notifier.hpp"

namespace quarn {

class QuarnProvider;

namespace service_text {
inline constexpr const char* kLoading = "Loading\u2026";
inline constexpr const char* kUnavailable = "Unavailable";
inline constexpr const char* kNotConfigured = "Not configured";
inline constexpr const char* kInvalidStored = "The configured service identity is invalid.";
inline constexpr const char* kNetworkChanged = "Network changed. Reload service settings.";
inline constexpr const char* kLoadFailed = "Could not load service settings.";
inline constexpr const char* kBadIdentity = "Enter the 32-character service identity supplied by your operator.";
inline constexpr const char* kSaveFailed = "Could not save service settings. Try again.";
inline constexpr const char* kHint =
    "Usually configured by Quarn or your network invitation. Changing the service moves registration to that "
    "service; previous removal stays pending until confirmed.";
} // namespace service_text

class ServiceSettingsState {
public:
  explicit ServiceSettingsState(QuarnProvider& store);
  ~ServiceSettingsState();

  // The text field: the view copies it in and out.
  const std::string& identity() const { return identity_; }
  void setIdentity(std::string text) { identity_ = std::move(text); }
  const std::string& source() const { return source_; }
  const std::optional<std::string>& error() const { return error_; }
  bool saving() const { return saving_; }
  bool loading() const { return loading_; }
  bool loaded() const { return loaded_; }
  bool expanded() const { return expanded_; }
  const std::optional<std::string>& networkHash() const { return networkHash_; }
  bool fieldEnabled() const { return loaded_ && !loading_ && !saving_; }
  bool reloadShown() const { return (!loaded_ || error_) && !loading_; }
  // Bumped when the field's text was replaced by a load.
  std::uint64_t fieldVersion() const { return fieldVersion_; }

  // Follows the store's selected network (call on insertion and on every
  // store notification).
  void follow();
  void toggle();
  Task<void> load();
  Task<void> save();
  Task<void> reload();

  Notifier& changed() { return changed_; }

private:
  void notify() { changed_.notifyListeners(); }

  QuarnProvider& store_;
  std::string identity_;
  std::string source_ = service_text::kLoading;
  std::optional<std::string> error_;
  bool saving_ = false, loading_ = false, loaded_ = false, initialised_ = false, expanded_ = false;
  std::optional<std::string> networkHash_;
  std::uint64_t generation_ = 0;
  std::uint64_t fieldVersion_ = 0;
  Notifier changed_;
  LifeToken life_;
};

} // namespace quarn
