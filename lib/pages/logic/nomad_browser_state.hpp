#pragma once
// The page browser's state and decisions, without a display: one load at a
// time with its phase, progress and elapsed time, the answer deadline and
// Keep waiting, saved copies shown while the live page is fetched, a history
// of 30 replies, followed links, bookmarks and per-node layouts. The view
// draws it, forwards input, and answers the questions it asks through hooks
// (dialogs, downloads, leaving the browser).
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/pages/logic/micron_submission.hpp"
#include "lib/pages/logic/nomad_address.hpp"
#include "lib/pages/logic/nomad_text.hpp"
#include "lib/services/websocket_service.hpp"
#include "lib/utils/async.hpp"
#include "lib/utils/clock.hpp"
#include "lib/utils/json.hpp"
#include "lib/utils/notifier.hpp"
#include "lib/utils/preferences.hpp"

namespace quarn {

// One page reply (or saved copy) as received, with its laid-out flag worked
// out once, the first time something asks.
class NomadPageEntry {
public:
  explicit NomadPageEntry(Json map) : map_(std::move(map)) {}
  const Json& map() const { return map_; }
  std::string node() const { return nomadText(map_, "node").value_or(""); }
  std::string path() const { return nomadText(map_, "path").value_or(""); }
  std::string micron() const { return nomadText(map_, "micron").value_or(""); }
  bool cached() const { return json::isTrue(map_, "cached"); }
  bool laidOut() const;

private:
  Json map_;
  mutable std::optional<bool> laidOut_;
};
using NomadEntryPtr = std::shared_ptr<const NomadPageEntry>;

struct NomadBrowserHooks {
  std::function<void()> changed;
  // The identify question; nothing when it was dismissed.
  std::function<Task<std::optional<bool>>(std::string node)> askIdentify;
  // "Send form to another node?"; true for Send.
  std::function<Task<bool>(std::string node)> confirmForm;
  // A file reply ("data", "name", "id"): offer, open or save it. Throws with
  // the sentence to show when a step fails.
  std::function<Task<void>(Json reply)> download;
  std::function<void(std::string hash)> openChatLink;
  std::function<void(std::string hash)> openContactLink;
  std::function<void(double latitude, double longitude)> openMapLink;
  std::function<void(std::string link, std::string scheme)> openWebLink;
  // The user's own destination hash, when known.
  std::function<std::optional<std::string>()> ownDestination;
};

// What "message_trust" said about an address.
struct NomadMessageTrust {
  std::optional<std::string> decision;
  bool blocked = false;
};

class NomadBrowserState {
public:
  NomadBrowserState(WebSocketService& link, Clock& clock, Preferences& prefs, NomadAddress address,
                    std::optional<std::string> bookmarkKey, NomadBrowserHooks hooks);
  ~NomadBrowserState();
  NomadBrowserState(const NomadBrowserState&) = delete;
  NomadBrowserState& operator=(const NomadBrowserState&) = delete;

  // Subscribes to the link's events and opens the creation address.
  void start();
  // Drops every answer still to come and cancels a load in flight.
  void close();
  bool closed() const { return closed_; }

  Task<void> navigate(NomadAddress address, std::optional<MicronFormData> fields = std::nullopt, bool refresh = false);
  Task<void> cancel();
  // Reads the address field as a full address; nothing when it does not parse.
  void reload();
  void backForward(int step);
  Task<void> keepWaiting(std::optional<std::int64_t> seconds = std::nullopt);
  // The application came back to the foreground.
  void resumed();
  // A followed link (fields from a form) or a typed address.
  Task<void> link(std::string url, std::optional<MicronFormData> fields, bool typed);

  // Page options.
  bool identified() const;
  Task<void> toggleIdentify();
  void toggleLayout();
  Task<std::optional<std::string>> nodeName(std::string node);
  // Blocks the screen's node; true when the back end did (bookmarks of the
  // node are gone then). Sets the error text otherwise.
  Task<bool> block();
  Task<NomadMessageTrust> messageTrust(std::string hash);
  std::string reportPath() const;

  void bookmark();
  void setBookmarkKey(std::optional<std::string> key);
  void bookmarkState();

  // ---- what the view draws
  std::string& addressField() { return addressField_; }
  const std::string& addressText() const { return addressField_; }
  // Counts the times the browser itself put an address into the field (a
  // page shown, Back, a failure): the view shows each of them, also while
  // the field has the focus, and leaves typing alone in between.
  std::uint64_t addressSets() const { return addressSets_; }
  const std::vector<NomadEntryPtr>& history() const { return history_; }
  int index() const { return index_; }
  NomadEntryPtr shown() const;
  bool loading() const { return loading_; }
  bool canGoBack() const { return !loading_ && index_ >= 1; }
  bool canGoForward() const { return !loading_ && index_ + 1 < static_cast<int>(history_.size()); }
  bool tickerRunning() const { return ticker_.active(); }
  std::string statusLine() const;
  std::optional<double> progress() const;
  const std::optional<std::string>& phase() const { return phase_; }
  std::optional<double> answerLeft() const;
  std::int64_t elapsed() const;
  bool keepWaitingBusy() const { return keepWaitingBusy_; }
  bool noAnswerYet() const;
  std::string noAnswerDetail() const;
  const std::optional<std::string>& errorText() const { return errorText_; }
  const std::optional<std::string>& errorDetail() const { return errorDetail_; }
  bool savedSnapshot() const { return snapshot_.has_value(); }
  // The saved-copy banner's title and second line (only for a cached entry).
  std::string savedTitle() const;
  std::string savedDetail() const;
  bool interactive() const { return !loading_ || snapshot_.has_value(); }
  bool bookmarked() const { return bookmarked_; }
  bool canBookmark() const { return shown() && bookmarkKey_.has_value(); }
  bool optionsEnabled() const { return !(loading_ && !shown()); }
  std::optional<bool> layoutFor(const std::string& node) const { return nomadLayoutFor(layouts_, node); }
  bool effectiveLayout() const;
  const NomadLayouts& layouts() const { return layouts_; }
  // The node the screen is about.
  std::string node() const;
  std::int64_t loadGeneration() const { return loadGen_; }
  const std::optional<std::string>& loadNode() const { return loadNode_; }

private:
  Task<Json> send(std::string action, Json payload, std::int64_t gen);
  Task<void> doCancel();
  Task<bool> identify(std::string node);
  void onEvent(const Json& event);
  void showSavedCopy(const Json& event);
  void push(NomadEntryPtr entry);
  bool showing(const NomadAddress& address) const;
  void dropSavedCopy();
  void startTicker();
  void stopTicker();
  void setAnswerIn(double seconds);
  void changed();
  bool current(const WeakLife& life, std::int64_t gen) const { return life.alive() && !closed_ && loadGen_ == gen; }

  WebSocketService& link_;
  Clock& clock_;
  Preferences& prefs_;
  NomadAddress initial_;
  std::optional<std::string> bookmarkKey_;
  NomadBrowserHooks hooks_;
  LifeToken life_;
  bool closed_ = false;
  Subscription events_;

  void setAddressField(std::string text);

  std::string addressField_;
  std::uint64_t addressSets_ = 0;
  std::vector<NomadEntryPtr> history_;
  int index_ = -1;
  std::int64_t loadGen_ = 0;
  std::optional<std::int64_t> requestGen_;
  bool loading_ = false;
  std::optional<NomadAddress> currentAddress_;
  std::optional<MicronFormData> currentFields_;
  std::optional<std::string> loadNode_;
  std::optional<std::string> loadPath_;
  std::optional<std::string> phase_;
  std::optional<double> progress_;
  Timer ticker_;
  std::optional<std::int64_t> tickerStart_;
  std::optional<std::int64_t> answerDeadline_;
  bool keepWaitingBusy_ = false;
  std::optional<Completer<void>> cancellation_;
  std::optional<std::pair<std::vector<NomadEntryPtr>, int>> snapshot_;
  std::optional<std::string> errorText_;
  std::optional<std::string> errorDetail_;
  std::map<std::string, bool> identifyConsent_;
  bool bookmarked_ = false;
  NomadLayouts layouts_;
};

// The message dialog's title and text for an address found on a page.
struct NomadMessageText {
  std::string title;
  std::string body;
};
NomadMessageText nomadMessageText(const NomadMessageTrust& trust, const std::string& name);

} // namespace quarn
