#pragma once
// "Your networks" without a display: what each network card shows and
// offers, worked out from the roster map and the saved networks, and the
// screen's operations with their one busy lock.
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lib/models/org.hpp"
#include "lib/utils/async.hpp"
#include "lib/utils/json.hpp"
#include "lib/utils/notifier.hpp"

namespace quarn {

class QuarnProvider;

namespace networks_text {
inline constexpr const char* kLimitHint =
    "You can stay joined to up to 20 networks. The selected network controls discovery.";
inline constexpr const char* kAbout =
    "You can stay joined to up to 20 networks. The selected network controls your outgoing affiliation and "
    "discovery. Contacts and allowed member messages remain available across your joined networks. Switching takes "
    "effect straight away \u2014 Quarn applies it to the running engine.";
inline constexpr const char* kCapacityRange = "Capacity must be from 1 to 250.";
inline constexpr const char* kRefreshFailed = "Could not refresh your networks. Try again when connected.";
inline constexpr const char* kGatewayUnreachable = "Could not reach the gateway. Try again when connected.";
inline constexpr const char* kTrustFailed = "Could not update member-message preference.";
inline constexpr const char* kLeaveTitle = "Leave this network?";
inline constexpr const char* kLeaveText =
    "Network-derived message permissions end locally. Other trusted networks or personal contacts can still allow "
    "messages. Gateway removal may remain pending. If you own this network, ownership is retained.";
inline constexpr const char* kArchiveTitle = "Archive this network?";
inline constexpr const char* kArchiveText =
    "Archiving releases its reserved capacity and ends your registration. It is available only when you are the sole "
    "remaining member or the roster is empty. Reactivation creates a new allocation and requires new invitations.";
inline constexpr const char* kTrustSubtitle =
    "Show contacts and allow messages from this network\u2019s members, even when another network is selected. Sync "
    "is controlled separately.";
} // namespace networks_text

enum class NetworkActionKind {
  resolve,
  acceptTransfer,
  select,
  rejoin,
  reactivate,
  resumeSync,
  invite,
  refresh,
  pauseSync,
  changeCapacity,
  setJoining,
  transfer,
  leave,
  archive,
};

struct NetworkAction {
  NetworkActionKind kind;
  std::string label;
  std::string icon;
  bool enabled = true; // false while the screen is locked
};

struct NetworkCardView {
  std::string hash;
  Json entry;
  Json management; // always a map
  std::optional<Org> org;
  std::string title;    // with the selected suffix
  std::string subtitle;
  std::string dot;      // the status dot's word
  std::optional<std::string> capacityLine;
  bool capacityFull = false;
  std::vector<std::string> hints;
  std::optional<std::string> errorTitle;
  std::optional<std::string> errorSupportCode;
  bool trustSwitch = false;
  bool trusted = false;
  std::vector<NetworkAction> actions; // the first one is the primary button
  std::vector<NetworkAction> danger;
  bool selected = false, applying = false, owner = false, archived = false;
};

// What the cards are worked out from.
struct NetworkCardContext {
  std::optional<std::string> selectedHash; // the roster map's "network_hash"
  bool restartRequired = false;
  bool locked = false;
  std::function<std::optional<Org>(const std::string&)> orgFor;
  std::function<bool(const std::string&)> shareReady;
};

std::string networkShortHash(const std::string& hash);
std::string networkMembershipLabel(const Json* state);
std::string networkDotFor(const Json* state, bool archived);

// The roster map's entries that are shown, in order: maps with a non-empty
// text "network_hash". A "networks" that is no list shows none.
std::vector<Json> shownNetworkEntries(const Json& roster);
NetworkCardView networkCardView(const Json& entry, const NetworkCardContext& context);
NetworkCardContext networkCardContext(const QuarnProvider& store, bool busy);

// A capacity typed by the user: a decimal whole number with an optional
// sign, surrounding space ignored; nothing when it is not one.
std::optional<long long> parseWholeNumber(const std::string& text);

// The dialogs the screen's operations ask through.
struct NetworkManagementHooks {
  // A confirmation (title, text, destructive confirm label).
  std::function<Task<bool>(std::string title, std::string text, std::string confirm)> confirm;
  // The input dialog (title, field label, initial text): the trimmed text, or nothing.
  std::function<Task<std::optional<std::string>>(std::string title, std::string label, std::string initial)> input;
  std::function<void(std::string text)> snack;
  std::function<void(Org org)> invite;
};

class NetworkManagementState {
public:
  NetworkManagementState(QuarnProvider& store, NetworkManagementHooks hooks);

  const std::optional<std::string>& busy() const { return busy_; }
  const std::optional<std::string>& error() const { return error_; }
  const std::optional<std::string>& supportCode() const { return supportCode_; }
  const std::optional<std::string>& after() const { return after_; }
  bool includeArchived() const { return includeArchived_; }
  bool expanded(const std::string& hash) const { return expanded_.count(hash) > 0; }
  void toggleExpanded(const std::string& hash);
  // Any operation may start (no busy, link connected, no activation).
  bool locked() const;
  bool canLookUp() const;

  std::vector<NetworkCardView> cards() const;
  Notifier& changed() { return changed_; }

  // One card action; `hash` names the card.
  Task<void> run(NetworkActionKind kind, std::string hash);
  Task<void> act(std::string hash, std::string name, Json extra);
  Task<void> manage(std::string hash, std::string operation);
  Task<void> setTrusted(std::string hash, bool value);
  Task<void> refresh();
  Task<void> findOwned(bool more);
  Task<void> setIncludeArchived(bool value);
  void showError(const Json& error);
  // The two fetches the screen makes right after it is created.
  void startFetches();

private:
  void setBusy(std::optional<std::string> busy);
  void notify() { changed_.notifyListeners(); }

  QuarnProvider& store_;
  NetworkManagementHooks hooks_;
  std::optional<std::string> busy_;
  std::optional<std::string> error_;
  std::optional<std::string> supportCode_;
  std::optional<std::string> after_;
  bool includeArchived_ = false;
  std::set<std::string> expanded_;
  Notifier changed_;
  LifeToken life_;
};

} // namespace quarn
