/*
 * Works out network cards from the roster map and runs the operations behind their buttons. The
 * card half is free functions: the roster is filtered to usable entries, one context is built from
 * the store, and each entry plus that context gives one view. The state half turns a button's kind
 * into a request, asking the user first where a value or consent is needed, and both manage and
 * most direct actions end in act. Operations share one busy value and one error pair, and publish
 * through the notifier. Because the screen can go during a wait, each coroutine takes a weak life
 * before its first wait and checks it before touching members again.
 */
#include "lib/screens/networks/logic/network_json.hpp"
#include "lib/utils/unicode_text.hpp"
#include "lib/screens/networks/logic/network_management.hpp"

#include <charconv>
#include <memory>
#include <unordered_map>

#include "lib/providers/quarn_provider.hpp"
#include "lib/utils/folded_hash.hpp"
#include "lib/utils/network_error_copy.hpp"

namespace quarn {
namespace {

std::string trim(const std::string& s) { return trimWhiteSpace(s); }

using network_json::field;
using network_json::isTrue;
using network_json::textOf;

// A whole number a JSON number holds exactly, within range.
std::optional<long long> wholeOf(const Json* v) {
  if (!v) return std::nullopt;
  if (v->is_number_integer()) {
    // An unsigned value above 9e18 is refused here, because reading one beyond the signed range as
    // long long would change its value.
    if (v->is_number_unsigned() && v->get<unsigned long long>() > 9'000'000'000'000'000'000ULL) return std::nullopt;
    return v->get<long long>();
  }
  if (v->is_number_float()) {
    const double d = v->get<double>();
    // The range test has to come before the cast: converting a double outside long long's range is
    // undefined. NaN fails the comparisons too. 12.0 gives 12, while 12.5 differs from its cast
    // and gives nothing.
    if (d >= -9e18 && d <= 9e18 && d == static_cast<double>(static_cast<long long>(d))) {
      return static_cast<long long>(d);
    }
  }
  return std::nullopt;
}

// A missing value reads as "0", and a float such as 12.0 prints as "12". Anything that is not a
// whole number falls through to networkErrorText.
std::string numberText(const Json* v) {
  if (!v) return "0";
  if (auto whole = wholeOf(v)) return std::to_string(*whole);
  return networkErrorText(*v);
}

constexpr const char* kUnconfirmedHint = "A change to this network has not been confirmed yet. Refresh to check, or "
                                         "resolve the operation if it stays unconfirmed.";
constexpr const char* kOfferHint =
    "An ownership transfer offer is waiting for acceptance. Offers expire after 30 minutes.";
constexpr const char* kGatewayPendingHint =
    "Gateway confirmation is pending. Invitations become available after setup.";
constexpr const char* kLeavingHint = "Left locally. Gateway removal will finish when connected.";
constexpr const char* kPausedHint =
    "Sync is paused. Your registration and member-message preference remain in effect.";
constexpr const char* kOwnedHint =
    "Ownership remains yours. Leaving does not release the network\u2019s reservation.";

} // namespace

std::string networkShortHash(const std::string& hash) { return hash.size() <= 8 ? hash : hash.substr(0, 8); }

// A missing or null state reads "Unknown", but a state outside the list is shown as its own text,
// so a new back-end state stays visible.
std::string networkMembershipLabel(const Json* state) {
  if (!state || state->is_null()) return "Unknown";
  const std::string s = networkErrorText(*state);
  if (s == "joined") return "Joined";
  if (s == "paused") return "Sync paused";
  if (s == "leaving") return "Leaving\u2026";
  if (s == "left") return "Left";
  if (s == "owned") return "Not joined";
  return s;
}

// Archived is tested before the state, so an archived network that is still joined shows
// "offline". A state that is not text becomes empty and ends there too.
std::string networkDotFor(const Json* state, bool archived) {
  if (archived) return "offline";
  const std::string s = state && state->is_string() ? state->get<std::string>() : "";
  if (s == "joined") return "online";
  if (s == "paused" || s == "leaving") return "quiet";
  return "offline";
}

// Entries are copied out, so the result does not depend on the roster staying unchanged. Entries
// without a usable hash are dropped because the hash is what ties a card to its saved network and
// its requests.
std::vector<Json> shownNetworkEntries(const Json& roster) {
  std::vector<Json> out;
  const Json* list = field(roster, "networks");
  if (!list || !list->is_array()) return out;
  for (const Json& e : *list) {
    if (!e.is_object()) continue;
    auto hash = textOf(e, "network_hash");
    if (hash && !hash->empty()) out.push_back(e);
  }
  return out;
}

NetworkCardView networkCardView(const Json& entry, const NetworkCardContext& c) {
  NetworkCardView v;
  v.hash = textOf(entry, "network_hash").value_or("");
  v.entry = entry;
  const Json* management = field(entry, "management");
  // Anything but a map becomes an empty one, so the lookups below need no further checks and
  // simply find nothing.
  v.management = management && management->is_object() ? *management : Json::object();
  const Json& m = v.management;
  if (c.orgFor) v.org = c.orgFor(v.hash);
  const Json* stateValue = field(entry, "membership_state");
  const std::string state = stateValue && stateValue->is_string() ? stateValue->get<std::string>() : "";
  v.selected = c.selectedHash && *c.selectedHash == v.hash;
  // The restart flag belongs to the whole store, so it is narrowed here to the selected card.
  v.applying = v.selected && c.restartRequired;
  v.owner = isTrue(m, "is_owner");
  v.archived = textOf(m, "state") == "retired";
  const Json* offerValue = field(m, "transfer_offer");
  const bool offer = offerValue && offerValue->is_object();
  const Json* errorValue = field(entry, "error");
  // An explicit null error counts as no error.
  const bool hasError = errorValue && !errorValue->is_null();
  // An error outranks the unconfirmed state, so a card shows one or the other. "command" counts by
  // its mere presence, even when null, while the two "pending" flags must be a true boolean.
  const bool unconfirmed =
      !hasError && (isTrue(entry, "pending") || field(entry, "command") != nullptr || isTrue(m, "pending"));
  const bool keyset = v.org && v.org->hasKeyset();
  const bool managed = isTrue(entry, "managed");

  v.dot = networkDotFor(stateValue, v.archived);
  // Without a saved network, or with an empty display name, the title falls back to the first
  // eight characters of the hash.
  const std::string name = v.org && !v.org->displayName.empty() ? v.org->displayName : networkShortHash(v.hash);
  v.title = name + (v.applying ? " \u00b7 Selected \u2014 applying" : v.selected ? " \u00b7 Selected" : "");
  v.subtitle = std::string(v.owner ? "Owner \u00b7 " : "") + (v.archived ? "Archived" : networkMembershipLabel(stateValue));

  // The line appears when the limit key exists. With 12 and 50 it reads "12 / 50 registered
  // members"; with 50 and 50 the full suffix is added. A missing count prints as 0 but has no
  // number to compare, so the card is not marked full.
  if (const Json* limit = field(m, "member_limit")) {
    const Json* count = field(m, "member_count");
    v.capacityLine = numberText(count) + " / " + numberText(limit) + " registered members";
    const auto countNum = wholeOf(count);
    const auto limitNum = wholeOf(limit);
    if (countNum && limitNum && *countNum >= *limitNum) {
      v.capacityFull = true;
      *v.capacityLine += " \u00b7 Full for new members";
    }
  }

  if (unconfirmed) v.hints.push_back(kUnconfirmedHint);
  if (offer) v.hints.push_back(kOfferHint);
  // An empty map here means the entry carried no management details, whether the key was absent,
  // of another type or empty.
  if (managed && m.empty()) v.hints.push_back(kGatewayPendingHint);
  if (state == "leaving") v.hints.push_back(kLeavingHint);
  if (state == "paused") v.hints.push_back(kPausedHint);
  if (v.owner && state == "owned") v.hints.push_back(kOwnedHint);

  if (hasError) {
    const Json* error = errorValue;
    v.errorTitle = networkErrorMessage(*error, managed);
    // The support code is kept for errors that have no explanation of their own.
    if (!networkErrorExplained(*error)) v.errorSupportCode = networkErrorText(*error);
  }
  v.trustSwitch = v.org && (state == "joined" || state == "paused");
  v.trusted = v.org && v.org->trusted;

  // The lock disables buttons instead of removing them, so a card's layout holds still while an
  // operation runs.
  const bool on = !c.locked;
  auto add = [&](std::vector<NetworkAction>& list, NetworkActionKind kind, std::string label, std::string icon) {
    list.push_back({kind, std::move(label), std::move(icon), on});
  };
  auto& a = v.actions;
  // The order of these lines decides the primary button, since the first action added takes that
  // place. A joined, unselected network with no error, pending change or offer leads with Select;
  // once selected, it leads with Invite if sharing is ready, else Refresh. Refresh has no
  // condition, so the list is not empty.
  if (hasError || unconfirmed) add(a, NetworkActionKind::resolve, "Resolve operation", "build");
  if (!v.owner && offer) add(a, NetworkActionKind::acceptTransfer, "Accept ownership", "how_to_reg");
  if (!v.selected && state == "joined") add(a, NetworkActionKind::select, "Select", "check_circle");
  // Rejoin and Reactivate both need the saved keyset, and the archived flag keeps them apart: an
  // archived network must be reactivated by its owner and is not offered Rejoin.
  if ((state == "left" || state == "owned") && !v.archived && keyset) add(a, NetworkActionKind::rejoin, "Rejoin", "login");
  if (v.owner && v.archived && keyset) add(a, NetworkActionKind::reactivate, "Reactivate", "restart_alt");
  if (state == "paused") add(a, NetworkActionKind::resumeSync, "Resume sync", "play_arrow");
  if (keyset && c.shareReady && c.shareReady(v.hash)) add(a, NetworkActionKind::invite, "Invite people", "share");
  add(a, NetworkActionKind::refresh, "Refresh", "refresh");
  if (state == "joined") add(a, NetworkActionKind::pauseSync, "Pause sync", "pause");
  if (v.owner && !v.archived) {
    add(a, NetworkActionKind::changeCapacity, "Change capacity", "group");
    // Label and icon name what a press will do, the opposite of the current setting. manage sends
    // the negation of the same flag.
    add(a, NetworkActionKind::setJoining, isTrue(m, "joining_open") ? "Close joining" : "Open joining",
        isTrue(m, "joining_open") ? "lock" : "lock_open");
    add(a, NetworkActionKind::transfer, "Transfer ownership", "swap_horiz");
  }
  if (state == "joined" || state == "paused") add(v.danger, NetworkActionKind::leave, "Leave", "logout");
  if (v.owner && !v.archived) add(v.danger, NetworkActionKind::archive, "Archive", "archive");
  return v;
}

NetworkCardContext networkCardContext(const QuarnProvider& store, bool busy) {
  NetworkCardContext c;
  c.selectedHash = textOf(store.networkRoster(), "network_hash");
  c.restartRequired = store.activationRestartRequired();
  // The same three conditions as NetworkManagementState::locked, with busy passed in because this
  // function has no access to the state.
  c.locked = busy || store.connectionState() != WsConnectionState::connected || store.activatingNetwork();
  const QuarnProvider* s = &store;
  // Every card looks its network up: by the store's own walk of every saved
  // network, a long list cost the square of its length on each refresh. The
  // context lives for one pass over the cards, while the store holds still.
  auto byHash = std::make_shared<std::unordered_map<std::string_view, const Org*, FoldedHash, FoldedEqual>>();
  for (const Org& org : store.orgs()) byHash->try_emplace(org.orgId, &org); // the first one, as the store finds
  // The shared pointer keeps the index alive and lets copies of the context share it. Its keys and
  // values still point at the store's own records, so a change to the saved networks makes it
  // invalid. The caller receives a copy of the record.
  c.orgFor = [byHash](const std::string& hash) -> std::optional<Org> {
    const auto it = byHash->find(std::string_view(hash));
    return it != byHash->end() ? std::optional<Org>(*it->second) : std::nullopt;
  };
  c.shareReady = [s](const std::string& hash) { return s->networkShareReady(hash); };
  return c;
}

// from_chars does not accept a leading plus, so one is removed first: "+50" gives 50, "++50" gives
// nothing. A minus is accepted, which leaves range checks to the caller.
std::optional<long long> parseWholeNumber(const std::string& text) {
  std::string t = trim(text);
  if (!t.empty() && t[0] == '+') t.erase(0, 1);
  if (t.empty() || t[0] == '+') return std::nullopt;
  long long value = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value, 10);
  // Both tests are needed: ec reports a value too large for long long or no digits at all, and the
  // end position catches trailing text such as "12a" or "12.5".
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return value;
}

// ---------------------------------------------------------------- state

NetworkManagementState::NetworkManagementState(QuarnProvider& store, NetworkManagementHooks hooks)
    : store_(store), hooks_(std::move(hooks)) {}

void NetworkManagementState::toggleExpanded(const std::string& hash) {
  // erase returns how many items it removed, so zero means the card was collapsed and is now to be
  // expanded.
  if (!expanded_.erase(hash)) expanded_.insert(hash);
  notify();
}

bool NetworkManagementState::locked() const {
  return busy_ || store_.connectionState() != WsConnectionState::connected || store_.activatingNetwork();
}

// Unlike locked, this ignores a running activation, so lookups stay possible during one.
bool NetworkManagementState::canLookUp() const {
  return !busy_ && store_.connectionState() == WsConnectionState::connected;
}

// The context is built once for the whole pass, so the saved networks are indexed once and not for
// each card.
std::vector<NetworkCardView> NetworkManagementState::cards() const {
  const NetworkCardContext context = networkCardContext(store_, busy_.has_value());
  std::vector<NetworkCardView> out;
  for (const Json& entry : shownNetworkEntries(store_.networkRoster())) out.push_back(networkCardView(entry, context));
  return out;
}

void NetworkManagementState::setBusy(std::optional<std::string> busy) {
  busy_ = std::move(busy);
  notify();
}

// Null clears both fields. It notifies at the end, so a caller that resets busy_ just before
// publishes both changes in one notification.
void NetworkManagementState::showError(const Json& error) {
  if (error.is_null()) {
    error_.reset();
    supportCode_.reset();
  } else {
    error_ = networkErrorMessage(error, true);
    supportCode_ = networkErrorExplained(error) ? std::nullopt : std::optional<std::string>(networkErrorText(error));
  }
  notify();
}

void NetworkManagementState::startFetches() {
  WeakLife life = life_.weak();
  QuarnProvider* store = &store_;
  // The fetches start in a microtask, after the creating code has finished. The state may be gone
  // by then, so the task holds a weak life and a store pointer, not this.
  postMicrotask([life, store]() {
    if (!life.alive()) return;
    spawn(store->fetchNetworkRosterStatus(), "networks roster status");
    spawn(store->fetchNetworkActivation(), "networks activation");
  });
}

Task<void> NetworkManagementState::run(NetworkActionKind kind, std::string hash) {
  switch (kind) {
  case NetworkActionKind::resolve:
    return act(std::move(hash), "resolve_network_operation", Json::object());
  case NetworkActionKind::acceptTransfer:
    return manage(std::move(hash), "accept_transfer");
  case NetworkActionKind::select: {
    Json extra = Json::object();
    // The hash is copied into the request before the next line moves it away.
    extra["org_id"] = hash;
    return act(std::move(hash), "set_primary_publisher", std::move(extra));
  }
  case NetworkActionKind::rejoin:
    return act(std::move(hash), "join_network", Json::object());
  case NetworkActionKind::reactivate:
    return manage(std::move(hash), "reactivate");
  case NetworkActionKind::resumeSync:
    return act(std::move(hash), "resume_network", Json::object());
  case NetworkActionKind::invite:
    // An invitation sends no request and takes no busy lock: the hook runs at once, and the
    // returned task has nothing left to do. A network that is not saved is skipped.
    if (const Org* org = store_.orgForHash(hash); org && hooks_.invite) hooks_.invite(*org);
    return []() -> Task<void> { co_return; }();
  case NetworkActionKind::refresh:
    return act(std::move(hash), "refresh_network", Json::object());
  case NetworkActionKind::pauseSync:
    return act(std::move(hash), "pause_network", Json::object());
  case NetworkActionKind::changeCapacity:
    return manage(std::move(hash), "resize");
  case NetworkActionKind::setJoining:
    return manage(std::move(hash), "set_joining");
  case NetworkActionKind::transfer:
    return manage(std::move(hash), "offer_transfer");
  case NetworkActionKind::leave:
    return act(std::move(hash), "leave_network", Json::object());
  case NetworkActionKind::archive:
    return manage(std::move(hash), "archive");
  }
  return []() -> Task<void> { co_return; }();
}

Task<void> NetworkManagementState::act(std::string hash, std::string name, Json extra) {
  WeakLife life = life_.weak();
  // The question comes before the busy lock, so a refusal leaves the state as it was. Without a
  // confirm hook, leaving does not go ahead.
  if (name == "leave_network") {
    if (!hooks_.confirm) co_return;
    auto asking = hooks_.confirm(networks_text::kLeaveTitle, networks_text::kLeaveText, "Leave network");
    const bool ok = co_await std::move(asking);
    if (!ok || !life.alive()) co_return;
  }
  setBusy(hash);
  error_.reset();
  supportCode_.reset();
  // The store pointer is copied into the coroutine because the state may be destroyed during the
  // wait below, and the activation step still needs the store.
  QuarnProvider* store = &store_;
  auto acting = store->networkAction(name, hash, std::move(extra));
  std::optional<std::string> failure = co_await std::move(acting);
  // Leaving and selecting can both change which network is selected, so a successful request is
  // followed by activation. This runs before the life check on purpose: an accepted request must
  // be finished even when the screen has gone.
  if (!failure && (name == "leave_network" || name == "set_primary_publisher")) {
    auto activating = store->activateSelectedNetwork();
    co_await std::move(activating);
  }
  if (!life.alive()) co_return;
  busy_.reset();
  showError(failure ? Json(*failure) : Json());
}

// Collects what one management operation needs, asking the user if necessary, then hands over to
// act, which takes the busy lock and sends. Cancelling a dialog ends it with nothing sent.
Task<void> NetworkManagementState::manage(std::string hash, std::string operation) {
  WeakLife life = life_.weak();
  Json entry;
  for (const Json& e : shownNetworkEntries(store_.networkRoster())) {
    // There is no break, so with duplicate hashes the last entry is used. If none matches, entry
    // stays null and the lookups below find nothing.
    if (textOf(e, "network_hash") == hash) entry = e;
  }
  const Json* found = field(entry, "management");
  const Json management = found && found->is_object() ? *found : Json::object();
  Json extra = Json::object();
  extra["operation"] = operation;
  // The revision is read before a dialog opens, so the request carries the one that was current
  // when the user acted. A missing revision is sent as null.
  const Json* revision = field(management, "control_revision");
  extra["control_revision"] = revision ? *revision : Json();

  if (operation == "resize" || operation == "reactivate") {
    const Json* limit = field(management, "member_limit");
    const std::string initial = limit ? numberText(limit) : "50";
    if (!hooks_.input) co_return;
    auto asking = hooks_.input("Change capacity", "Members, including you", initial);
    std::optional<std::string> typed = co_await std::move(asking);
    if (!typed || !life.alive()) co_return;
    const auto value = parseWholeNumber(*typed);
    // Signs and large numbers parse, so the limits are enforced here: 1 and 250 pass, 0, -3 and
    // 251 are refused before anything is sent.
    if (!value || *value < 1 || *value > 250) {
      showError(Json(networks_text::kCapacityRange));
      co_return;
    }
    // Only a resize is compared with the member count, as reactivation starts a new allocation.
    // With 12 registered members, 10 is refused and 12 is accepted. An unreadable count skips the
    // test.
    if (operation == "resize") {
      if (const auto count = wholeOf(field(management, "member_count")); count && *value < *count) {
        showError(Json("Capacity cannot be lower than the " + std::to_string(*count) + " registered members."));
        co_return;
      }
    }
    extra["member_limit"] = *value;
  } else if (operation == "set_joining") {
    extra["joining_open"] = !isTrue(management, "joining_open");
  } else if (operation == "offer_transfer") {
    if (!hooks_.input) co_return;
    auto asking = hooks_.input("Offer ownership transfer", "Registered member\u2019s device identity", "");
    std::optional<std::string> typed = co_await std::move(asking);
    if (!typed || !life.alive()) co_return;
    extra["target"] = trim(*typed);
  } else if (operation == "accept_transfer") {
    const Json* offer = field(management, "transfer_offer");
    const Json* id = offer && offer->is_object() ? field(*offer, "offer_id") : nullptr;
    extra["offer_id"] = id ? *id : Json();
  } else if (operation == "archive") {
    if (!hooks_.confirm) co_return;
    auto asking = hooks_.confirm(networks_text::kArchiveTitle, networks_text::kArchiveText, "Archive");
    const bool ok = co_await std::move(asking);
    if (!ok || !life.alive()) co_return;
  }
  auto acting = act(std::move(hash), "manage_network", std::move(extra));
  co_await std::move(acting);
}

// Failure is reported through the snack hook and leaves the error line empty. The hook is a
// member, so it is reached only after the life check.
Task<void> NetworkManagementState::setTrusted(std::string hash, bool value) {
  WeakLife life = life_.weak();
  setBusy(hash);
  error_.reset();
  supportCode_.reset();
  auto setting = store_.setOrgTrusted(hash, value);
  const bool ok = co_await std::move(setting);
  if (!life.alive()) co_return;
  setBusy(std::nullopt);
  if (!ok && hooks_.snack) hooks_.snack(networks_text::kTrustFailed);
}

Task<void> NetworkManagementState::refresh() {
  WeakLife life = life_.weak();
  error_.reset();
  supportCode_.reset();
  // "*" stands for the whole screen instead of one card's hash, and locks the actions just the
  // same.
  setBusy(std::string("*"));
  auto fetching = store_.fetchNetworkRosterStatus();
  const bool ok = co_await std::move(fetching);
  if (!life.alive()) co_return;
  busy_.reset();
  if (!ok) error_ = networks_text::kRefreshFailed;
  notify();
}

Task<void> NetworkManagementState::findOwned(bool more) {
  WeakLife life = life_.weak();
  error_.reset();
  supportCode_.reset();
  setBusy(std::string("*"));
  std::optional<Json> reply;
  try {
    // The stored position is passed on only when more results are asked for; otherwise the search
    // starts from the beginning.
    auto looking = store_.discoverOwnedNetworks(more ? after_ : std::nullopt, includeArchived_);
    // An exception leaves reply empty, so it is handled below like a lookup that returned nothing.
    reply = co_await std::move(looking);
  } catch (const std::exception&) {
  }
  if (!life.alive()) co_return;
  busy_.reset();
  if (!reply) {
    error_ = networks_text::kGatewayUnreachable;
    notify();
    co_return;
  }
  // Each reply replaces the position, and one without a text "after" clears it. The path above,
  // with no reply, keeps the old position, so asking for more can be tried again from the same
  // place.
  after_ = textOf(*reply, "after");
  if (textOf(*reply, "event") == "error") {
    const Json* e = field(*reply, "error");
    showError(e ? *e : Json());
  } else {
    showError(Json());
  }
}

Task<void> NetworkManagementState::setIncludeArchived(bool value) {
  includeArchived_ = value;
  // The position belongs to the previous filter. It is cleared here because a lookup that gets no
  // reply would otherwise leave it in place for the next request for more.
  after_.reset();
  notify();
  auto looking = findOwned(false);
  co_await std::move(looking);
}

} // namespace quarn
