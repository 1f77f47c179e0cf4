// Interface toggles and configuration. A switch or background choice shows
// at once through an override kept by interface name, so a row reflects the
// user's choice before a status map confirms it.
#include "lib/providers/provider_support.hpp"
#include "lib/providers/quarn_provider.hpp"
#include "lib/utils/log.hpp"

namespace quarn {

using provider::anyText;
using provider::eventIs;
using provider::textOrNone;

namespace {

constexpr std::int64_t kBusyRetryMs = 2'000;

constexpr const char* kApplyUnreachable =
    "Couldn't reach the backend to apply the changes \u2014 fully close and reopen the app to apply them.";
constexpr const char* kApplyRefused =
    "Could not apply the configuration \u2014 fully close and reopen the app to apply it.";
constexpr const char* kApplyDone = "The backend applied the connection changes it could.";

// The name is the key of both override maps. Rows without one share the empty key.
std::string rowName(const Json& row) { return anyText(row, "name").value_or(""); }

std::string couldNotRemove(const std::string& name) { return "Could not remove \"" + name + "\"."; }

// A transport failure reads like a refusal carrying the failure's text.
Json failureReply(const std::exception& e) {
  Json reply = Json::object();
  reply["error"] = e.what();
  return reply;
}

// A failed apply is reported with a restart required, since the running back end did not confirm
// that it took the changes.
InterfaceApplyOutcome applyFailure(std::string message) {
  InterfaceApplyOutcome o;
  o.message = std::move(message);
  o.restartRequired = true;
  return o;
}

} // namespace

// An override wins over the row. Without one the row has to say enabled and must not say disabled:
// with "enabled" and "is_disabled" both true it reads as off.
bool QuarnProvider::interfaceEnabled(const Json& row) const {
  auto it = _interfaceEnabledOverrides.find(rowName(row));
  if (it != _interfaceEnabledOverrides.end()) return it->second;
  return json::isTrue(row, "enabled") && !json::isTrue(row, "is_disabled");
}

std::optional<std::string> QuarnProvider::interfaceBackground(const Json& row) const {
  auto it = _interfaceBackgroundOverrides.find(rowName(row));
  if (it != _interfaceBackgroundOverrides.end()) return it->second;
  return textOrNone(row, "background");
}

// Returns nothing on success and the error text on failure; after disposal it also returns
// nothing. The override shows the new state before the request is sent, and a failure erases it,
// so the row falls back to what the status map says.
Task<std::optional<std::string>> QuarnProvider::setInterfaceEnabled(std::string name, bool enabled) {
  auto disposed = _disposed;
  _interfaceEnabledOverrides[name] = enabled;
  notifyListeners();

  Json reply;
  try {
    Json payload = Json::object();
    payload["name"] = name;
    payload["enabled"] = enabled;
    auto request = _send("set_interface_enabled", std::move(payload));
    reply = co_await std::move(request);
  } catch (const std::exception& e) {
    // With the exception turned into a reply, refusals and transport failures share one path that
    // undoes the override.
    reply = failureReply(e);
  }
  if (*disposed) co_return std::nullopt;
  // Kept after success: later status maps may still show the old state
  // until the back end has caught up.
  if (eventIs(reply, "interface_enabled_set")) co_return std::nullopt;

  _interfaceEnabledOverrides.erase(name);
  notifyListeners();
  // For this refusal the status is fetched anew before the error is returned, so the caller gets
  // the text after the refresh has ended.
  if (textOrNone(reply, "code") == "duplicate_autointerface") {
    auto refresh = fetchNetworkStatus();
    co_await std::move(refresh);
  }
  // Uses locals alone, so no disposed test is needed after the refresh above.
  co_return anyText(reply, "error").value_or("Unknown");
}

// Returns as setInterfaceEnabled does, but the override ends differently: here a success waits for
// the refreshed status map and then erases it, so from then on the row itself decides.
Task<std::optional<std::string>> QuarnProvider::setInterfaceBackground(std::string name, std::string mode) {
  auto disposed = _disposed;
  _interfaceBackgroundOverrides[name] = mode;
  notifyListeners();

  Json reply;
  try {
    Json payload = Json::object();
    payload["name"] = name;
    payload["mode"] = mode;
    auto request = _send("set_interface_background", std::move(payload));
    reply = co_await std::move(request);
  } catch (const std::exception& e) {
    reply = failureReply(e);
  }
  if (*disposed) co_return std::nullopt;
  if (eventIs(reply, "interface_background_set")) {
    // The override bridges the time until the refreshed map shows the mode.
    auto refresh = fetchNetworkStatus();
    co_await std::move(refresh);
    if (*disposed) co_return std::nullopt;
    _interfaceBackgroundOverrides.erase(name);
    notifyListeners();
    co_return std::nullopt;
  }
  _interfaceBackgroundOverrides.erase(name);
  notifyListeners();
  co_return anyText(reply, "error").value_or("Could not save the setting.");
}

Task<RemoveInterfaceOutcome> QuarnProvider::removeInterface(std::string name) {
  auto disposed = _disposed;
  Json reply;
  try {
    Json payload = Json::object();
    payload["name"] = name;
    auto request = _send("remove_interface", std::move(payload));
    reply = co_await std::move(request);
  } catch (const std::exception& e) {
    consoleLog(std::string("removeInterface error: ") + e.what());
    co_return RemoveInterfaceOutcome{false, false, couldNotRemove(name)};
  }
  if (!eventIs(reply, "interface_removed")) {
    co_return RemoveInterfaceOutcome{false, false, anyText(reply, "error").value_or(couldNotRemove(name))};
  }
  // Built before the disposed test: the caller still learns of a confirmed removal if the provider
  // has gone in the meantime.
  RemoveInterfaceOutcome removed{true, json::isTrue(reply, "detached"),
                                 textOrNone(reply, "note").value_or("Connection removed.")};
  if (*disposed) co_return removed;
  // An override left under this name would decide the state of a later interface that takes the
  // same name.
  _interfaceEnabledOverrides.erase(name);
  auto refresh = fetchNetworkStatus();
  co_await std::move(refresh);
  co_return removed;
}

// Sends two requests at most. The repeat passes false for retryWhenBusy, so a back end that stays
// busy cannot keep it going.
Task<InterfaceApplyOutcome> QuarnProvider::applyInterfaceConfig(bool retryWhenBusy) {
  auto disposed = _disposed;
  Json reply;
  try {
    auto request = _send("apply_interface_config");
    reply = co_await std::move(request);
  } catch (const std::exception& e) {
    consoleLog(std::string("applyInterfaceConfig error: ") + e.what());
    co_return applyFailure(kApplyUnreachable);
  }
  if (!eventIs(reply, "interface_config_applied")) {
    co_return applyFailure(anyText(reply, "error").value_or(kApplyRefused));
  }

  InterfaceApplyOutcome outcome;
  outcome.busy = json::isTrue(reply, "busy");
  if (outcome.busy && retryWhenBusy && !*disposed) {
    // The back end is still applying earlier changes: one more try.
    co_await delay(kBusyRetryMs, *_clock);
    // If the provider was disposed of during the delay, the first reply is reported instead of
    // asking again.
    if (!*disposed) {
      auto retry = applyInterfaceConfig(false);
      co_return co_await std::move(retry);
    }
  }
  const Json* restart = json::find(reply, "restart_required");
  outcome.message = textOrNone(reply, "note").value_or(kApplyDone);
  // A restart counts as required unless the reply plainly says false. A missing flag, a null or
  // the text "false" all give true.
  outcome.restartRequired = !(restart && restart->is_boolean() && !restart->get<bool>());
  outcome.partial = json::isTrue(reply, "partial");
  // Applied means that the back end gave its "interface_config_applied" answer; busy and partial
  // can be set beside it.
  outcome.applied = true;
  co_return outcome;
}

// Catches nothing, unlike the other requests here: a caller has to handle a request that throws,
// and has to look for an error in the reply itself.
Task<Json> QuarnProvider::scanAllRadios() {
  auto request = _send("scan_all_radios");
  co_return co_await std::move(request);
}

// The content of the reply is not used here; waiting for it decides when the listeners are told.
Task<void> QuarnProvider::fetchIfacConfig() {
  auto disposed = _disposed;
  try {
    auto request = _send("get_ifac_config");
    co_await std::move(request);
  } catch (const std::exception& e) {
    consoleLog(std::string("fetchIfacConfig error: ") + e.what());
    co_return;
  }
  if (*disposed) co_return;
  notifyListeners();
}

} // namespace quarn
