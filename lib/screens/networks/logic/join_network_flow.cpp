/*
 * Turns invitation bytes from several sources into a preview and, once the user confirms, into a
 * join request. Bytes reach runPreview through fromSource or previewBytes; it sends them to the
 * back end and stores the reply together with the encoded text, and join then sends that same
 * text. begin and end bracket a step by setting busy_ and notifying listeners, while fail only
 * records the sentence for the notification that end sends. The coroutines take a weak life token
 * before they wait and check it before touching members afterwards.
 */
#include "lib/screens/networks/logic/join_network_flow.hpp"

#include "lib/services/platform.hpp"
#include "lib/utils/base64.hpp"
#include "lib/utils/log.hpp"
#include "lib/utils/network_invite_code.hpp"
#include "lib/utils/peer_names.hpp"

namespace quarn {
namespace {

// A failure whose sentence is shown as it is.
class FlowFailure : public std::runtime_error {
public:
  explicit FlowFailure(const std::string& sentence) : std::runtime_error(sentence) {}
};

// The reply's "error" as text, else the fallback.
std::string refusalText(const Json& reply, const char* fallback) {
  // A reply such as {"error":{"code":5}} has no string to show, so its error is dumped as
  // {"code":5}; a missing or null error gives the fallback.
  const Json* e = json::find(reply, "error");
  if (!e || e->is_null()) return fallback;
  return e->is_string() ? e->get<std::string>() : e->dump();
}

std::string_view trimmed(std::string_view s) {
  // The range from tab to carriage return covers characters 9 to 13, so newlines around pasted
  // text go too. The result is a view into the caller's text and is valid only as long as that
  // text.
  const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

} // namespace

JoinNetworkFlow::JoinNetworkFlow(JoinNetworkDeps deps) : deps_(std::move(deps)) {}

JoinNetworkFlow::~JoinNetworkFlow() {
  // Killed first, so a step that resumes later sees the flow gone and leaves the members alone.
  life_.kill();
  changed_.dispose();
}

void JoinNetworkFlow::setAcceptServiceChange(bool accept) {
  if (busy_ || accept == acceptServiceChange_) return;
  acceptServiceChange_ = accept;
  changed_.notifyListeners();
}

// The invitation's sender chose the name.
std::string JoinNetworkFlow::networkName() const {
  return preview_ ? boundRemoteName(json::text(*preview_, "name")) : std::string();
}
bool JoinNetworkFlow::changesService() const { return preview_ && json::isTrue(*preview_, "changes_service"); }
bool JoinNetworkFlow::changesAllocation() const { return preview_ && json::isTrue(*preview_, "changes_allocation"); }
bool JoinNetworkFlow::keepsSyncOff() const { return preview_ && json::isTrue(*preview_, "keeps_sync_off"); }

std::string JoinNetworkFlow::serviceIdentity() const {
  if (!preview_) return {};
  const Json* v = json::find(*preview_, "service_identity");
  if (!v || v->is_null()) return {};
  return v->is_string() ? v->get<std::string>() : v->dump();
}

std::optional<std::string> JoinNetworkFlow::switchesFrom() const {
  if (!preview_ || !deps_.selectedNetwork) return std::nullopt;
  const std::optional<Org> selected = deps_.selectedNetwork();
  if (!selected) return std::nullopt;
  // A preview whose network_id is missing or not text counts as a different network, so the switch
  // is still announced.
  const Json* id = json::find(*preview_, "network_id");
  if (id && id->is_string() && id->get<std::string>() == selected->orgId) return std::nullopt;
  return selected->displayName;
}

// A preview with changes_service true keeps this false until acceptServiceChange_ is set; without
// a service change the flag plays no part.
bool JoinNetworkFlow::canJoin() const { return !busy_ && preview_ && (!changesService() || acceptServiceChange_); }

std::optional<std::string> JoinNetworkFlow::joinBlockedReason() const {
  if (busy_ || canJoin()) return std::nullopt;
  if (!preview_) return std::string("Choose or paste an invitation first.");
  return std::string("To join, accept \u201cUse the contact service in this invitation\u201d.");
}

std::string JoinNetworkFlow::title() const { return preview_ ? "Join " + networkName() + "?" : "Join network"; }

std::vector<std::string> JoinNetworkFlow::dialogReview() const {
  std::vector<std::string> lines;
  if (!preview_) return lines;
  if (changesAllocation()) {
    lines.push_back("This invitation is for a new allocation of the saved network. Joining refreshes your "
                    "registration with its gateway.");
  }
  lines.push_back("Your membership is registered with the contact service, and verified members can message you "
                  "directly.");
  if (keepsSyncOff()) {
    lines.push_back("You previously turned off this network or its member trust. That choice is kept; you can "
                    "change it in Network settings.");
  }
  if (auto from = switchesFrom()) {
    lines.push_back("This becomes your selected network. You stay joined to " + *from + ".");
  }
  return lines;
}

std::vector<std::string> JoinNetworkFlow::onboardingReview() const {
  std::vector<std::string> lines;
  if (!preview_) return lines;
  lines.push_back("Quarn registers your membership when it can connect to the contact service. Verified members "
                  "can message you directly when member messages are allowed.");
  if (changesAllocation()) lines.push_back("This invitation refreshes the saved network\u2019s allocation and registration.");
  if (keepsSyncOff()) {
    lines.push_back("Your earlier member-message and contact-sync choices are kept. Review them in Network settings.");
  }
  if (auto from = switchesFrom()) {
    lines.push_back("This becomes your selected network. You stay joined to " + *from + ".");
  }
  return lines;
}

void JoinNetworkFlow::clearPreview() {
  // Ignored while a step runs, so a preview still on its way cannot reappear after the reset.
  if (busy_) return;
  preview_.reset();
  invitationText_.reset();
  error_.reset();
  acceptServiceChange_ = false;
  changed_.notifyListeners();
}

void JoinNetworkFlow::begin() {
  busy_ = true;
  error_.reset();
  changed_.notifyListeners();
}

void JoinNetworkFlow::end() {
  busy_ = false;
  changed_.notifyListeners();
}

void JoinNetworkFlow::fail(const std::string& sentence, bool clearReview) {
  // A failed preview drops the old review so that it cannot be joined under the new error; a
  // failed join keeps it so the user can try again. Nobody is notified here, so the caller must go
  // on to end().
  if (clearReview) {
    preview_.reset();
    invitationText_.reset();
    acceptServiceChange_ = false;
  }
  error_ = sentence;
}

Task<void> JoinNetworkFlow::runPreview(std::string bytes, WeakLife life) {
  try {
    // With the 8,192-byte limit, 8,192 bytes pass and 8,193 throw before anything is sent.
    if (bytes.size() > kInvitationMaxBytes) throw FlowFailure(join_text::kTooLarge);
    // Kept local until the back end has made a preview, so a new invitationText_ is stored only
    // together with its preview_.
    std::string text = base64Encode(bytes);
    Json payload = Json::object();
    payload["data_b64"] = text;
    auto sending = deps_.send("preview_network_invitation", std::move(payload));
    Json reply = co_await std::move(sending);
    if (!life.alive()) co_return;
    if (json::text(reply, "event") != "network_invitation_preview") {
      throw FlowFailure(refusalText(reply, join_text::kInvalidInvitation));
    }
    invitationText_ = std::move(text);
    preview_ = std::move(reply);
    // The acceptance belonged to the earlier invitation and must be given again for this one.
    acceptServiceChange_ = false;
  } catch (const FlowFailure& f) {
    if (!life.alive()) co_return;
    fail(f.what(), true);
  } catch (...) {
    if (!life.alive()) co_return;
    fail(join_text::kReadTryAgain, true);
  }
  // Reached after success and after failure alike, so busy_ is cleared and listeners see the
  // preview or the error.
  end();
}

Task<void> JoinNetworkFlow::previewBytes(std::string bytes) {
  WeakLife life = life_.weak();
  begin();
  auto previewing = runPreview(std::move(bytes), life);
  co_await std::move(previewing);
}

Task<void> JoinNetworkFlow::fromSource(Task<std::optional<std::string>> source, const char* otherFailure,
                                       WeakLife life) {
  std::optional<std::string> bytes;
  try {
    bytes = co_await std::move(source);
  } catch (const FlowFailure& f) {
    if (!life.alive()) co_return;
    fail(f.what(), true);
  } catch (...) {
    if (!life.alive()) co_return;
    fail(otherFailure, true);
  }
  if (!life.alive()) co_return;
  // Empty both when the user cancelled and when a catch above recorded a failure; in either case
  // end() tells listeners the final state. After a cancel the earlier preview is still there.
  if (!bytes) {
    end();
    co_return;
  }
  auto previewing = runPreview(std::move(*bytes), life);
  co_await std::move(previewing);
}

Task<std::optional<std::string>> JoinNetworkFlow::bytesFromFile(WeakLife life) {
  auto picking = deps_.pickFile();
  std::optional<InvitationFilePick> file = co_await std::move(picking);
  if (!life.alive() || !file) co_return std::nullopt;
  // The picker may report no size, so this is only an early refusal; the read below applies the
  // cap itself.
  if (file->size && *file->size > kInvitationMaxBytes) throw FlowFailure(join_text::kTooLargeChooseSmaller);
  auto reading = deps_.readFile(file->path, kInvitationMaxBytes);
  InvitationFileRead read = co_await std::move(reading);
  if (!life.alive()) co_return std::nullopt;
  if (read.overCap) throw FlowFailure(join_text::kTooLarge);
  if (!read.bytes) throw FlowFailure(join_text::kUnreadable);
  co_return std::move(read.bytes);
}

Task<void> JoinNetworkFlow::pick() {
  WeakLife life = life_.weak();
  begin();
  auto reading = fromSource(bytesFromFile(life), join_text::kReadTryAgain, life);
  co_await std::move(reading);
}

Task<std::optional<std::string>> JoinNetworkFlow::pasteboardInvitation() {
  if (!deps_.pasteboard) co_return std::nullopt;
  Json answer;
  try {
    auto asking = deps_.pasteboard();
    answer = co_await std::move(asking);
  } catch (const platform::PlatformException&) {
    // No native side here (or the platform failed): an empty pasteboard.
    co_return std::nullopt;
  }
  if (!answer.is_object()) co_return std::nullopt;
  const Json* error = json::find(answer, "error");
  // A too_large answer gets its own sentence; another error, or empty bytes, counts as nothing to
  // paste.
  if (error && error->is_string() && error->get<std::string>() == "too_large") {
    throw FlowFailure(join_text::kTooLargeChooseSmaller);
  }
  const Json* bytes = json::find(answer, "bytes");
  if (bytes && bytes->is_binary() && !bytes->get_binary().empty()) {
    const auto& b = bytes->get_binary();
    co_return std::string(b.begin(), b.end());
  }
  co_return std::nullopt;
}

Task<std::optional<std::string>> JoinNetworkFlow::bytesFromClipboard(WeakLife life) {
  auto reading = deps_.clipboardText();
  std::optional<std::string> text = co_await std::move(reading);
  if (!life.alive()) co_return std::nullopt;
  std::optional<std::string> bytes = decodeInvitationCode(text.value_or(""));
  if (!bytes) {
    auto asking = pasteboardInvitation();
    bytes = co_await std::move(asking);
    if (!life.alive()) co_return std::nullopt;
  }
  // Throws instead of returning nothing, because fromSource takes nothing as a cancel and would
  // end without a message.
  if (!bytes) throw FlowFailure(join_text::kNothingToPaste);
  co_return bytes;
}

Task<void> JoinNetworkFlow::pasteCode() {
  WeakLife life = life_.weak();
  begin();
  auto reading = fromSource(bytesFromClipboard(life), join_text::kCodeTryAgain, life);
  co_await std::move(reading);
}

Task<void> JoinNetworkFlow::pasteTextPage() {
  // busy_ is left alone while the page is open; previewBytes sets it once there are bytes, so
  // closing the page without them changes nothing.
  if (!deps_.openTextPage || busy_) co_return;
  WeakLife life = life_.weak();
  auto opening = deps_.openTextPage();
  std::optional<std::string> bytes = co_await std::move(opening);
  if (!life.alive() || !bytes) co_return;
  auto previewing = previewBytes(std::move(*bytes));
  co_await std::move(previewing);
}

Task<void> JoinNetworkFlow::join() {
  if (!canJoin()) co_return;
  WeakLife life = life_.weak();
  // An accepted join is activated whether or not the flow is still there.
  auto activate = deps_.activateSelectedNetwork;
  // Read before the first wait, because networkName() needs a preview_ that goes away with the
  // flow.
  const std::string name = networkName();
  begin();
  try {
    Json payload = Json::object();
    payload["data_b64"] = invitationText_.value_or("");
    // The flag can be set without a service change in the preview, so both are required before
    // acceptance is sent.
    payload["accept_service_change"] = changesService() && acceptServiceChange_;
    auto sending = deps_.send("join_network_invitation", std::move(payload));
    Json reply = co_await std::move(sending);
    if (json::text(reply, "event") != "org_created") {
      if (!life.alive()) co_return;
      throw FlowFailure(refusalText(reply, join_text::kCouldNotJoin));
    }
    if (activate) {
      // A failed activation shows on the activation banner, not here.
      try {
        auto activating = activate();
        co_await std::move(activating);
      } catch (...) {
        consoleLog("Network activation after joining failed: " + describeError(std::current_exception()));
      }
    }
    // Checked only after the activation, so a flow closed during the request still gets its
    // network activated.
    if (!life.alive()) co_return;
    // busy_ falls without a notification, and nothing of the flow is used after the callback,
    // since the view closes on it.
    busy_ = false;
    if (onJoined_) onJoined_(name);
    co_return;
  } catch (const FlowFailure& f) {
    if (!life.alive()) co_return;
    fail(f.what(), false);
  } catch (...) {
    if (!life.alive()) co_return;
    fail(join_text::kJoinTryAgain, false);
  }
  end();
}

std::optional<std::string> invitationFromText(std::string_view text) {
  const std::string_view t = trimmed(text);
  std::optional<std::string> bytes = decodeInvitationCode(t);
  // When decoding finds no code, text such as "  {"a":1}" is taken as its 7 trimmed bytes {"a":1},
  // while plain words give nothing. The size limit below applies to the decoded bytes, not to the
  // pasted code.
  if (!bytes && !t.empty() && t.front() == '{') bytes = std::string(t);
  if (!bytes || bytes->empty() || bytes->size() > kInvitationMaxBytes) return std::nullopt;
  return bytes;
}

} // namespace quarn
