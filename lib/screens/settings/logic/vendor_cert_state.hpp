#pragma once
// The vendor certificate dialog without a display: the chosen file, the
// install request and its outcome.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "lib/utils/async.hpp"
#include "lib/utils/json.hpp"

namespace quarn {

// Certificates are small; anything bigger is refused before it is read.
inline constexpr std::uint64_t kVendorCertMaxBytes = 64 * 1024;

struct InstallVendorCertResult {
  std::string keyId; // empty when the reply has none
  bool replaced = false;
};

class InstallVendorCertDialogState {
public:
  // Sends "install_vendor_cert" with the payload; throws when it cannot be
  // carried.
  using Send = std::function<Task<Json>(Json payload)>;

  // `changed`: what is shown changed; `close`: the dialog closes with a result.
  InstallVendorCertDialogState(Send send, std::function<void()> changed,
                               std::function<void(InstallVendorCertResult)> close);
  ~InstallVendorCertDialogState();
  InstallVendorCertDialogState(const InstallVendorCertDialogState&) = delete;
  InstallVendorCertDialogState& operator=(const InstallVendorCertDialogState&) = delete;

  const std::optional<std::string>& error() const { return error_; }
  bool busy() const { return busy_; }
  const std::optional<std::string>& fileName() const { return fileName_; }
  bool hasCertificate() const { return certificate_.has_value(); }

  // The picker's outcome: a file over the cap was not read.
  void takeFile(std::string name, const std::string& bytes, bool overCap);
  void pickFailed(std::string sentence);
  void doInstall();

private:
  static Task<void> runInstall(InstallVendorCertDialogState* self, WeakLife life, std::string certificate);

  Send send_;
  std::function<void()> changed_;
  std::function<void(InstallVendorCertResult)> close_;
  std::optional<std::string> error_;
  bool busy_ = false;
  std::optional<std::string> fileName_;
  std::optional<std::string> certificate_; // base64, never logged
  LifeToken life_;
};

} // namespace quarn
