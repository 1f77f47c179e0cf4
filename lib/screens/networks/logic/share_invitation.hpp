#pragma once
// The share-invitation dialog without a display: one export per press (copy
// the code, save the file, or hand it to the share facility), with the
// dialog's busy, notice and error lines. Also the owner-only writer of a
// saved invitation file.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/utils/async.hpp"
#include "lib/utils/json.hpp"
#include "lib/utils/notifier.hpp"

namespace quarn {

namespace share_text {
inline constexpr const char* kCopied =
    "Invitation code copied. Paste it into any chat; they copy it and tap Join network \u2192 Paste invitation.";
inline constexpr const char* kExportFailed = "Could not export invitation. ";
inline constexpr const char* kCouldNotCreate = "Could not create invitation";
inline constexpr const char* kTryAgain = "Try again.";
inline constexpr const char* kSaveTitle = "Save network invitation";
} // namespace share_text

struct ShareRect {
  double x = 0, y = 0, width = 0, height = 0;
};

// What the share facility is handed.
struct InvitationShareRequest {
  struct File {
    std::string bytes;
    std::string name;
    std::string mimeType;
  };
  std::vector<File> files;
  std::string title;
  std::string subject;
  std::optional<ShareRect> origin;
};

struct ShareInvitationDeps {
  std::function<Task<Json>(std::string action, Json payload)> send;
  std::function<Task<void>(std::string text)> setClipboardText;
  // The share facility (shareInvitationParams).
  std::function<Task<void>(InvitationShareRequest request)> share;
  // The dialog's rectangle on screen, when it is laid out.
  std::function<std::optional<ShareRect>()> origin;
  // The save dialog: a path, or nothing when cancelled.
  std::function<Task<std::optional<std::string>>(std::string title, std::string suggestedName)> pickSavePath;
  // Writes the bytes (replacing the file); throws on failure.
  std::function<Task<void>(std::string path, std::string bytes)> writeFile;
};

class ShareInvitationFlow {
public:
  ShareInvitationFlow(ShareInvitationDeps deps, std::string orgId, std::string displayName);
  ~ShareInvitationFlow();
  ShareInvitationFlow(const ShareInvitationFlow&) = delete;
  ShareInvitationFlow& operator=(const ShareInvitationFlow&) = delete;

  [[nodiscard]] Subscription addListener(std::function<void()> fn) { return changed_.addListener(std::move(fn)); }

  bool busy() const { return busy_; }
  const std::optional<std::string>& error() const { return error_; }
  const std::optional<std::string>& notice() const { return notice_; }
  // Counts the files saved, so that each save is confirmed once; the last
  // one's path.
  int saves() const { return saves_; }
  const std::string& savedPath() const { return savedPath_; }
  std::string title() const { return "Invite people to " + displayName_; }

  // The one operation behind the three buttons: share true hands the file to
  // the share facility; otherwise copyCode copies the code, else the file
  // is saved. Every press exports anew.
  Task<void> exportInvitation(bool share, bool copyCode = false);

private:
  ShareInvitationDeps deps_;
  std::string orgId_;
  std::string displayName_;
  LifeToken life_;
  Notifier changed_;
  bool busy_ = false;
  std::optional<std::string> error_;
  std::optional<std::string> notice_;
  int saves_ = 0;
  std::string savedPath_;
};

// Where a saved invitation went: its file name and its folder (the home
// folder written as "~").
std::string invitationSavedText(const std::string& path);

// The invitation carries shared access credentials: it is written through
// a temporary file that replaces the target, owner-only, flushed to disk.
// Throws GlibError or std::runtime_error.
void writeInvitationFileSync(const std::string& path, const std::string& bytes);
Task<void> writeInvitationFile(std::string path, std::string bytes);

} // namespace quarn
