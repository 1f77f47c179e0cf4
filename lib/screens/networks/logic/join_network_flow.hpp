#pragma once
// The join flow without a display: from invitation bytes (a chosen file, a
// pasted code, the platform's pasteboard, pasted text or bytes handed in) to
// a preview the back end makes without joining, and on confirmation to the
// join and the activation of the new selected network. Both faces of the
// join dialog (dialog and first-run page) draw this one state.
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "lib/models/org.hpp"
#include "lib/utils/async.hpp"
#include "lib/utils/json.hpp"
#include "lib/utils/notifier.hpp"

namespace quarn {

namespace join_text {
inline constexpr const char* kTooLargeChooseSmaller = "Invitation is too large. Choose a file smaller than 8 KB.";
inline constexpr const char* kTooLarge = "Invitation is too large.";
inline constexpr const char* kUnreadable = "Could not read invitation.";
inline constexpr const char* kReadTryAgain = "Could not read invitation. Try again.";
inline constexpr const char* kNothingToPaste =
    "No invitation on the clipboard. Copy the invitation file, or the whole code starting with \"quarn-invite:\", "
    "then paste again.";
inline constexpr const char* kCodeTryAgain = "Could not read the invitation code. Try again.";
inline constexpr const char* kInvalidInvitation = "Invalid invitation";
inline constexpr const char* kCouldNotJoin = "Could not join network";
inline constexpr const char* kJoinTryAgain = "Could not join network. Try again.";
inline constexpr const char* kNotAnInvitationText =
    "Paste the complete invitation text or quarn-invite: code. A link or public network ID is not an invitation.";
} // namespace join_text

// A file the picker gave: where it is and the size it reported.
struct InvitationFilePick {
  std::string path;
  std::optional<std::uint64_t> size;
};

// The outcome of reading a picked file with a cap: the bytes, or nothing
// when the file could not be read; overCap when it holds more than the cap
// (reading stopped one byte past it).
struct InvitationFileRead {
  std::optional<std::string> bytes;
  bool overCap = false;
};

struct JoinNetworkDeps {
  // The link's sendRequest.
  std::function<Task<Json>(std::string action, Json payload)> send;
  // The file picker (one file, any type); nothing when cancelled.
  std::function<Task<std::optional<InvitationFilePick>>()> pickFile;
  // Reads at most cap + 1 bytes of a picked file.
  std::function<Task<InvitationFileRead>(std::string path, std::uint64_t cap)> readFile;
  // The clipboard's plain text; nothing when it holds none.
  std::function<Task<std::optional<std::string>>()> clipboardText;
  // The "pasteboard" method of the invitation channel (throws what the
  // platform layer throws; a missing channel counts as an empty pasteboard).
  std::function<Task<Json>()> pasteboard;
  // The store's selected network, when it has one.
  std::function<std::optional<Org>()> selectedNetwork;
  // The store's activateSelectedNetwork; it must stay callable after the
  // flow is gone (an accepted join is activated even then).
  std::function<Task<void>()> activateSelectedNetwork;
  // The first-run face's paste-text page: the bytes it closed with.
  std::function<Task<std::optional<std::string>>()> openTextPage;
};

class JoinNetworkFlow {
public:
  explicit JoinNetworkFlow(JoinNetworkDeps deps);
  ~JoinNetworkFlow();
  JoinNetworkFlow(const JoinNetworkFlow&) = delete;
  JoinNetworkFlow& operator=(const JoinNetworkFlow&) = delete;

  [[nodiscard]] Subscription addListener(std::function<void()> fn) { return changed_.addListener(std::move(fn)); }
  // Called once with the network's name after a join (the view closes).
  void setOnJoined(std::function<void(std::string name)> fn) { onJoined_ = std::move(fn); }

  // ---- state
  bool busy() const { return busy_; }
  const std::optional<std::string>& error() const { return error_; }
  const std::optional<Json>& preview() const { return preview_; }
  const std::optional<std::string>& invitationText() const { return invitationText_; }
  bool acceptServiceChange() const { return acceptServiceChange_; }
  void setAcceptServiceChange(bool accept);

  // ---- derived
  std::string networkName() const;
  bool changesService() const;
  bool changesAllocation() const;
  bool keepsSyncOff() const;
  std::string serviceIdentity() const;
  // The selected network's name when joining makes another network the
  // selected one; nothing otherwise.
  std::optional<std::string> switchesFrom() const;
  bool canJoin() const;
  // Why joining cannot be asked for now, said beside the button; nothing
  // while it can, or while a step runs (the button then says what runs).
  std::optional<std::string> joinBlockedReason() const;
  // "Join network", or "Join <name>?" with a preview.
  std::string title() const;
  // The dialog's review sentences above the service checkbox, in order.
  std::vector<std::string> dialogReview() const;
  // The first-run review page's sentences after its two rows, in order.
  std::vector<std::string> onboardingReview() const;

  // ---- operations (each runs to its end on the main loop; start them with spawn)
  Task<void> pick();
  Task<void> pasteCode();
  Task<void> pasteTextPage();
  Task<void> previewBytes(std::string bytes);
  Task<void> join();
  // "Choose another invitation": back to the choices.
  void clearPreview();

private:
  void begin();
  void end();
  void fail(const std::string& sentence, bool clearReview);
  Task<std::optional<std::string>> pasteboardInvitation();
  // A source's bytes, or nothing (cancelled, or the flow has gone); a
  // failure of its own throws the sentence to show.
  Task<std::optional<std::string>> bytesFromFile(WeakLife life);
  Task<std::optional<std::string>> bytesFromClipboard(WeakLife life);
  // Reads a source, then previews what it gave; `otherFailure` is the
  // sentence for failures that have none of their own.
  Task<void> fromSource(Task<std::optional<std::string>> source, const char* otherFailure, WeakLife life);
  Task<void> runPreview(std::string bytes, WeakLife life);

  JoinNetworkDeps deps_;
  LifeToken life_;
  Notifier changed_;
  std::function<void(std::string)> onJoined_;
  bool busy_ = false;
  std::optional<std::string> error_;
  std::optional<Json> preview_;
  std::optional<std::string> invitationText_;
  bool acceptServiceChange_ = false;
};

// The paste-text page's review: a code anywhere in the trimmed text, else
// the text itself when it begins with "{"; 1..8,192 bytes. Nothing when the
// text holds no invitation.
std::optional<std::string> invitationFromText(std::string_view text);

} // namespace quarn
