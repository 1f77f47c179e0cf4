// Private networks, their activation and the roster: what the connection
// sequence, the status poll and the event dispatcher need.
#include <algorithm>

#include "lib/providers/provider_support.hpp"
#include "lib/providers/quarn_provider.hpp"
#include "lib/utils/log.hpp"

namespace quarn {

using provider::anyText;
using provider::eventIs;

namespace {

std::string refusalText(const char* request, const Json& reply) {
  auto why = anyText(reply, "error");
  if (!why) why = anyText(reply, "code");
  return std::string(request) + ": " + why.value_or("refused");
}

} // namespace

Task<void> QuarnProvider::loadOrgs() {
  auto disposed = _disposed;
  auto listRequest = _send("list_orgs");
  auto configRequest = _send("get_reticulum_config");
  auto list = startShared(std::move(listRequest));
  auto config = startShared(std::move(configRequest));
  std::optional<std::string> linkFailure;
  Json orgsReply;
  Json configReply;
  try {
    orgsReply = co_await list;
  } catch (const std::exception& e) {
    linkFailure = e.what();
  }
  try {
    configReply = co_await config;
  } catch (const std::exception& e) {
    if (!linkFailure) linkFailure = e.what();
  }
  if (*disposed) co_return;

  if (!linkFailure) {
    try {
      std::vector<std::string> failures;
      std::optional<std::vector<Org>> orgs;
      if (eventIs(orgsReply, "error")) {
        failures.push_back(refusalText("list_orgs", orgsReply));
      } else {
        orgs.emplace();
        for (const Json& row : _mapList(json::find(orgsReply, "orgs"))) orgs->push_back(Org::fromMap(row));
      }
      if (orgs) orgs_ = std::move(*orgs);
      if (eventIs(configReply, "error")) {
        failures.push_back(refusalText("get_reticulum_config", configReply));
        _strictMode.reset();
        _requireStamps.reset();
      } else {
        networkIdentityHash_ = provider::textOrNone(configReply, "network_identity_hash");
        _strictMode = json::isTrue(configReply, "strict_mode");
        _requireStamps = json::isTrue(configReply, "require_stamps");
        inboundStampCost_ = _clampStampCost(json::find(configReply, "inbound_stamp_cost"));
      }
      if (failures.empty()) {
        orgsError_.reset();
      } else {
        std::string joined;
        for (const auto& f : failures) joined += (joined.empty() ? "" : "; ") + f;
        orgsError_ = joined;
      }
    } catch (const std::exception& e) {
      linkFailure = e.what();
    }
  }
  if (linkFailure) {
    orgsError_ = *linkFailure;
    _strictMode.reset();
    _requireStamps.reset();
  }
  orgsLoaded_ = true;
  notifyListeners();
}

std::int64_t QuarnProvider::_clampStampCost(const Json* value) {
  std::optional<std::int64_t> cost;
  if (value && value->is_number_integer()) {
    cost = value->get<std::int64_t>();
  } else if (value && value->is_string()) {
    const std::string text = value->get<std::string>();
    try {
      std::size_t used = 0;
      const long long parsed = std::stoll(text, &used);
      if (used == text.size()) cost = parsed;
    } catch (...) {
    }
  }
  if (!cost) return 10;
  return std::clamp<std::int64_t>(*cost, 8, 16);
}

Task<bool> QuarnProvider::fetchNetworkActivation(int settlingRechecksLeft) {
  (void)settlingRechecksLeft;
  auto disposed = _disposed;
  Json reply;
  try {
    auto request = _send("get_network_activation");
    reply = co_await std::move(request);
  } catch (const std::exception&) {
    co_return false;
  }
  if (*disposed) co_return false;
  const Json* required = json::find(reply, "restart_required");
  const Json* canRestart = json::find(reply, "can_restart");
  if (!eventIs(reply, "network_activation") || !required || !required->is_boolean() || !canRestart ||
      !canRestart->is_boolean()) {
    co_return false;
  }
  activationRestartRequired_ = required->get<bool>();
  activationCanRestart_ = canRestart->get<bool>();
  pendingSettings_ = _mapList(json::find(reply, "pending_settings"));
  interfacesPending_ = _mapList(json::find(reply, "interfaces_pending"));
  interfacesSettling_ = json::isTrue(reply, "interfaces_settling");
  notifyListeners();
  co_return true;
}

void QuarnProvider::_applyNetworkRoster(const Json& value) {
  if (!value.is_object() || _sameRoster(value, networkRoster_)) return;
  networkRoster_ = value;
  notifyListeners();
}

bool QuarnProvider::_sameRoster(const Json& a, const Json& b) {
  if (&a == &b) return true;
  if (a.is_object() && b.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !_sameRoster(it.value(), *other)) return false;
    }
    return true;
  }
  if (a.is_array() && b.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!_sameRoster(a[i], b[i])) return false;
    }
    return true;
  }
  return a == b;
}

} // namespace quarn
