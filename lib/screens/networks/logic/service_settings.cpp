/*
 * Keeps the state of the contact-service card in step with the selected network. A changed
 * selection seen by follow() starts load(), which resets the fields, asks the backend and applies
 * the reply only if no newer load has begun. save() sends the edited identity, refreshes the
 * roster status and then loads again, so the card shows what was stored. Coroutines can outlive
 * the card, so they check a life token after a wait before touching members.
 */
#include "lib/screens/networks/logic/service_settings.hpp"

#include <algorithm>

#include <glib.h>

#include "lib/providers/quarn_provider.hpp"
#include "lib/utils/unicode_text.hpp"

namespace quarn {
namespace {

std::string trimLower(const std::string& s) {
  std::string t = trimWhiteSpace(s);
  for (char& c : t) c = static_cast<char>(g_ascii_tolower(c));
  return t;
}

// Accepts lower-case digits only, so the text must go through trimLower first.
bool isServiceIdentity(const std::string& s) {
  return s.size() == 32 &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

} // namespace

ServiceSettingsState::ServiceSettingsState(QuarnProvider& store) : store_(store) {}

// From here on the weak tokens held by waiting coroutines report not alive, and they leave the
// members alone.
ServiceSettingsState::~ServiceSettingsState() { life_.kill(); }

void ServiceSettingsState::follow() {
  const Org* selected = store_.primaryPublisher();
  std::optional<std::string> id = selected ? std::optional<std::string>(selected->orgId) : std::nullopt;
  // `initialised_` matters when no network is selected at the start: both ids are then empty and
  // equal, and without the flag the first load would never run.
  if (initialised_ && id == networkHash_) return;
  initialised_ = true;
  networkHash_ = std::move(id);
  spawn(load(), "service settings load");
}

void ServiceSettingsState::toggle() {
  expanded_ = !expanded_;
  notify();
  if (expanded_) spawn(load(), "service settings load");
}

Task<void> ServiceSettingsState::load() {
  WeakLife life = life_.weak();
  // Each load takes a new number. If load 2 starts while load 1 waits, load 1 later finds 1
  // against 2 and returns without clearing `loading_`, which now belongs to load 2.
  const std::uint64_t generation = ++generation_;
  const std::optional<std::string> network = networkHash_;
  loading_ = true;
  loaded_ = false;
  identity_.clear();
  ++fieldVersion_;
  source_ = service_text::kLoading;
  error_.reset();
  notify();

  std::optional<std::string> failure;
  try {
    auto request = store_.ws().sendRequest("get_roster_service_config", Json::object());
    Json reply = co_await std::move(request);
    // The life test must stand first, because `generation_` is a member and may be gone.
    if (!life.alive() || generation != generation_) co_return;
    const auto has = reply.is_object() && reply.contains("network_hash");
    // JSON null stands for no network. The key must still be present, so a reply that leaves it
    // out does not match even when nothing is selected.
    const Json replyNetwork = has ? reply["network_hash"] : Json();
    const Json wanted = network ? Json(*network) : Json();
    if (reply.value("event", Json()) == Json("roster_service_config") && has && replyNetwork == wanted) {
      const Json id = reply.value("identity_hash", Json());
      identity_ = id.is_string() ? id.get<std::string>() : "";
      ++fieldVersion_;
      const Json source = reply.value("source", Json());
      source_ = source.is_string() ? source.get<std::string>() : service_text::kNotConfigured;
      // A stored but invalid identity still counts as loaded, so the field stays enabled and the
      // value can be replaced.
      if (reply.contains("error")) {
        error_ = service_text::kInvalidStored;
      } else {
        error_.reset();
      }
      loaded_ = true;
    } else {
      failure = service_text::kNetworkChanged;
    }
  } catch (const std::exception&) {
    if (!life.alive() || generation != generation_) co_return;
    failure = service_text::kLoadFailed;
  }
  if (failure) {
    source_ = service_text::kUnavailable;
    error_ = *failure;
  }
  loading_ = false;
  notify();
}

Task<void> ServiceSettingsState::save() {
  // A load empties `identity_` first, so saving before it succeeds could send an empty identity
  // and turn contact sync off.
  if (!loaded_ || saving_ || loading_) co_return;
  WeakLife life = life_.weak();
  const std::uint64_t generation = generation_;
  const std::optional<std::string> network = networkHash_;
  const std::string value = trimLower(identity_);
  if (!value.empty() && !isServiceIdentity(value)) {
    error_ = service_text::kBadIdentity;
    notify();
    co_return;
  }
  saving_ = true;
  error_.reset();
  notify();
  std::optional<std::string> failure;
  // Taken before the wait so the store can be used without going through `this`. The roster status
  // is fetched even if the card has closed meanwhile, so the store must outlive this coroutine.
  QuarnProvider* store = &store_;
  try {
    Json payload = Json::object();
    payload["identity_hash"] = value.empty() ? Json() : Json(value);
    payload["network_hash"] = network ? Json(*network) : Json();
    auto request = store->ws().sendRequest("set_roster_service", std::move(payload));
    Json reply = co_await std::move(request);
    if (reply.value("event", Json()) != Json("network_roster_status")) {
      const Json e = reply.value("error", Json());
      failure = e.is_string() ? e.get<std::string>() : e.is_null() ? std::string(service_text::kSaveFailed) : e.dump();
    } else {
      auto fetching = store->fetchNetworkRosterStatus();
      co_await std::move(fetching);
      // Skipped when another load has started since, as that one already brings newer values.
      if (life.alive() && generation == generation_) {
        auto loading = load();
        co_await std::move(loading);
      }
    }
  } catch (const std::exception&) {
    failure = service_text::kSaveFailed;
  }
  if (!life.alive()) co_return;
  // The error is dropped if a newer load owns the card, but `saving_` is cleared either way, or
  // later saves would be refused.
  if (failure && generation == generation_) error_ = *failure;
  saving_ = false;
  notify();
}

// Refreshes the store's networks before the service settings. The load uses `networkHash_`, which
// only follow() changes.
Task<void> ServiceSettingsState::reload() {
  WeakLife life = life_.weak();
  QuarnProvider* store = &store_;
  auto loading = store->loadOrgs();
  co_await std::move(loading);
  if (!life.alive()) co_return;
  auto again = load();
  co_await std::move(again);
}

} // namespace quarn
