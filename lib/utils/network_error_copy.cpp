/*
 * Turns a network error value into a sentence for the user. networkErrorText flattens the JSON to
 * text, which is trimmed and tested for the shape of a code. Text of another shape is shown as it
 * is, while a code is looked up in kCopy and, if unknown, gives way to the caller's fallback or
 * the default. networkErrorExplained takes the same steps to tell whether a code has a sentence.
 */
#include "lib/utils/network_error_copy.hpp"

#include <string_view>

#include "lib/utils/unicode_text.hpp"

namespace quarn {
namespace {

constexpr const char* kDefault = "Something went wrong at the gateway. Refresh and try again.";

struct Copy {
  std::string_view code;
  const char* sentence;
  const char* unmanaged = nullptr; // the other wording, when the code has two
};

// Shared wording: a change here rewords storage_pressure, recovery_required, clock_unhealthy and
// storage_closed together.
constexpr const char* kPaused = "The gateway has paused changes while it recovers. Your saved contacts are kept. Try "
                                "again shortly.";
constexpr const char* kRefused = "The gateway refused this change. Refresh this network and try again.";
constexpr const char* kSetupPaused = "New network setup is paused at the gateway. Your setup request is saved.";

// lookUp scans from the top and the first match wins, so a repeated code would leave its later row
// unreachable. A new code must also pass hasNetworkErrorCodeShape, or networkErrorMessage returns
// it as plain text without looking here.
constexpr Copy kCopy[] = {
    {"enrollment_disabled", kSetupPaused},
    {"creation_not_authorized", kSetupPaused},
    {"local_metadata_unreadable",
     "Saved cleanup could not be read. Restore this device\u2019s original data before retrying."},
    {"joining_closed", "The owner has closed joining for this network. Ask them to reopen it before joining."},
    {"network_retired", "This allocation has ended. Ask the owner for a current invitation."},
    {"generation_changed", "This invitation is from an older version of the network. Ask the owner for a new one."},
    {"membership_stale", "Your membership record is out of date. Refresh this network, then try again."},
    {"storage_pressure", kPaused},
    {"recovery_required", kPaused},
    {"clock_unhealthy", kPaused},
    {"storage_closed", kPaused},
    {"upgrade_required",
     "This managed network requires a gateway with roster version 2. Ask your operator to upgrade it."},
    {"control_conflict", "Someone else changed this network first. Refresh and try again."},
    {"ownership_conflict", "Ownership of this network changed. Refresh, then try again."},
    {"owner_required", "Only the network\u2019s owner can make this change."},
    {"membership_required", "Join this network before making this change. Ask the owner for an invitation."},
    {"network_not_admitted",
     "This network has no contact-service allocation. Ask its creator to connect, or share support details with your "
     "operator. Your saved contacts are kept."},
    {"creation_capacity",
     "Your owned-network allowance is full. Use Your networks to archive an empty network or transfer ownership.",
     "Your network creation allowance is full. Share support details with your operator. Your saved contacts are "
     "kept."},
    {"owned_limit",
     "Your owned-network allowance is full. Archive an empty network or transfer ownership, then try again."},
    {"enrollment_capacity", "New network setup is currently full. Your invitation and saved contacts are kept."},
    {"enrollment_rate_limited",
     "You\u2019ve created several networks today. Try again tomorrow; we\u2019ll keep retrying in the background. Your "
     "invitation and saved contacts are kept."},
    {"rate_limited", "The gateway is busy. We\u2019ll retry automatically. Try again shortly."},
    {"directory_capacity",
     "This network or gateway is at capacity. Ask the owner to review its capacity in Your networks. Your saved "
     "contacts are kept.",
     "This network\u2019s contact-book allocation is full. Contact the service operator. Your saved contacts are "
     "kept."},
    {"membership_ledger_capacity",
     "This network\u2019s roster is full. Ask the owner to raise its capacity or remove a member."},
    {"allocation_ledger_capacity",
     "The gateway is out of network allocations. Share support details with your operator."},
    {"network_not_empty", "Archiving needs an empty roster. Remove the remaining members first."},
    {"invalid_member_limit", "Capacity must be from 1 to 250, including you."},
    {"limit_below_membership",
     "That capacity is below the number of registered members. Choose a higher number, or remove members first."},
    {"operation_conflict", "Another change to this network is still finishing. Wait for it, then try again."},
    {"transfer_target_required", "Enter the registered device identity of the member you are transferring to."},
    {"transfer_conflict", "This ownership transfer is no longer valid. Ask the owner to send a new offer."},
    {"invalid_body", kRefused},
    {"denied", kRefused},
    {"invalid_service_pin", "The gateway service PIN is not valid. Re-enter it in Network settings."},
};

const char* lookUp(const std::string& code, bool managed) {
  for (const Copy& c : kCopy) {
    // Example: creation_capacity with managed false gives its second wording, while owned_limit
    // has none and gives its single sentence either way.
    if (c.code == code) return !managed && c.unmanaged ? c.unmanaged : c.sentence;
  }
  return nullptr;
}

} // namespace

// Accepts runs of a-z and 0-9 joined by single underscores: "rate_limited" passes; "_a", "a_",
// "a__b" and "Denied" do not. A bare lower-case word such as "timeout" passes too and so counts as
// a code.
bool hasNetworkErrorCodeShape(const std::string& text) {
  if (text.empty()) return false;
  bool afterUnderscore = true; // a run must start here
  for (char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      afterUnderscore = false;
    } else if (c == '_' && !afterUnderscore) {
      afterUnderscore = true;
    } else {
      return false;
    }
  }
  // A trailing underscore leaves the flag set, so such text is refused.
  return !afterUnderscore;
}

// A string comes back without quotes; other non-null values become compact JSON, so the number 503
// gives "503", which has the shape of a code.
std::string networkErrorText(const Json& error) {
  if (error.is_null()) return {};
  if (error.is_string()) return error.get<std::string>();
  return error.dump();
}

std::string networkErrorMessage(const Json& error, bool managed, std::optional<std::string> fallback) {
  const std::string text = trimWhiteSpace(networkErrorText(error));
  std::optional<std::string> result = std::move(fallback);
  if (!text.empty()) {
    // Text that is not a code is returned trimmed, even when a fallback was given.
    if (!hasNetworkErrorCodeShape(text)) return text;
    // An unknown code is not shown: the fallback stays in place, or the default sentence when
    // there is none.
    if (const char* sentence = lookUp(text, managed)) result = sentence;
  }
  return result ? *result : std::string(kDefault);
}

bool networkErrorExplained(const Json& error) {
  const std::string text = trimWhiteSpace(networkErrorText(error));
  // An empty error, or text that is shown as it stands, counts as explained; only an unknown code
  // gives false.
  if (text.empty() || !hasNetworkErrorCodeShape(text)) return true;
  // Either value of managed would do, as only the presence of a sentence counts.
  return lookUp(text, false) != nullptr;
}

} // namespace quarn
