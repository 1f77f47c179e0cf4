/*
 * Exports a network invitation and hands it on as a copied code, a shared file or a saved file.
 * The flow requests the invitation through its injected functions, decodes the bytes and takes one
 * of the three routes, then reports through its notice, error or saved path. It may be destroyed
 * during any wait, so it works on local copies and checks a life token before touching members.
 * The functions at the end word the saved message and write the file, with the blocking work on a
 * worker.
 */
#include "lib/screens/networks/logic/share_invitation.hpp"

#include <sys/stat.h>

#include <gio/gio.h>

#include "lib/utils/base64.hpp"
#include "lib/utils/network_invite_code.hpp"

namespace quarn {
namespace {

// Marks failures whose text may be shown to the user. Other exceptions end in a general "try
// again" sentence, so their messages stay hidden.
class ExportRefused : public std::runtime_error {
public:
  explicit ExportRefused(const std::string& sentence) : std::runtime_error(sentence) {}
};

} // namespace

ShareInvitationFlow::ShareInvitationFlow(ShareInvitationDeps deps, std::string orgId, std::string displayName)
    : deps_(std::move(deps)), orgId_(std::move(orgId)), displayName_(std::move(displayName)) {}

ShareInvitationFlow::~ShareInvitationFlow() {
  // Killed before the notifier is disposed, so a coroutine that resumes later returns without
  // notifying.
  life_.kill();
  changed_.dispose();
}

// One export runs at a time; a call while busy returns without effect. `copyCode` wins over
// `share`, and with neither set the invitation is saved to a file.
Task<void> ShareInvitationFlow::exportInvitation(bool share, bool copyCode) {
  if (busy_) co_return;
  WeakLife life = life_.weak();
  busy_ = true;
  error_.reset();
  notice_.reset();
  changed_.notifyListeners();
  // Copies: the flow may be gone after any wait.
  ShareInvitationDeps deps = deps_;
  const std::string displayName = displayName_;
  try {
    Json payload = Json::object();
    payload["org_id"] = orgId_;
    auto sending = deps.send("export_network_invitation", std::move(payload));
    Json reply = co_await std::move(sending);
    if (json::text(reply, "event") != "network_invitation") {
      // An error string is shown as it is and any other non-null value as JSON text. A missing or
      // null error gives the fixed sentence.
      const Json* e = json::find(reply, "error");
      if (e && e->is_string()) throw ExportRefused(e->get<std::string>());
      if (e && !e->is_null()) throw ExportRefused(e->dump());
      throw ExportRefused(share_text::kCouldNotCreate);
    }
    const std::optional<std::string> data = json::optText(reply, "data_b64");
    std::optional<std::string> bytes = data ? base64Decode(*data) : std::nullopt;
    // Missing and undecodable data both end here. This text is not shown, since the catch-all
    // below replaces it.
    if (!bytes) throw std::runtime_error("the invitation came without readable bytes");
    const std::string fileName = invitationFileName(displayName);
    // If the flow closed during the request, nothing is copied, shared or asked.
    if (!life.alive()) co_return;

    if (copyCode) {
      auto copying = deps.setClipboardText(encodeInvitationCode(*bytes));
      co_await std::move(copying);
      if (life.alive()) notice_ = share_text::kCopied;
    } else if (share) {
      InvitationShareRequest request;
      request.files.push_back({std::move(*bytes), fileName, kInvitationMediaType});
      request.title = "Join " + displayName;
      request.subject = "Join " + displayName + " on Quarn";
      // `origin` is optional, so it is tested before the call; the request otherwise keeps its
      // default.
      if (deps.origin) request.origin = deps.origin();
      auto sharing = deps.share(std::move(request));
      co_await std::move(sharing);
    } else {
      auto asking = deps.pickSavePath(share_text::kSaveTitle, fileName);
      std::optional<std::string> path = co_await std::move(asking);
      // Without a path nothing is written and no error is set; the flow simply stops being busy.
      if (path && life.alive()) {
        auto writing = deps.writeFile(*path, std::move(*bytes));
        co_await std::move(writing);
        // A file already written stays in place when the flow is gone; only the record of the save
        // is skipped.
        if (life.alive()) {
          ++saves_;
          savedPath_ = *path;
        }
      }
    }
  } catch (const ExportRefused& refused) {
    if (life.alive()) error_ = std::string(share_text::kExportFailed) + refused.what();
  } catch (...) {
    if (life.alive()) error_ = std::string(share_text::kExportFailed) + share_text::kTryAgain;
  }
  if (!life.alive()) co_return;
  busy_ = false;
  changed_.notifyListeners();
}

std::string invitationSavedText(const std::string& path) {
  // Both calls return new strings, copied and then released with g_free.
  char* base = g_path_get_basename(path.c_str());
  char* dir = g_path_get_dirname(path.c_str());
  std::string name = base;
  std::string folder = dir;
  g_free(base);
  g_free(dir);
  const std::string home = g_get_home_dir();
  // The slash in the prefix test keeps "/home/ann2" from matching the home "/home/ann", while
  // "/home/ann/docs" becomes "~/docs". A home of "/" is left out, or the root folder would read as
  // "~".
  if (!home.empty() && home != "/" && (folder == home || folder.starts_with(home + "/"))) {
    folder = "~" + folder.substr(home.size());
  }
  return "Invitation saved as " + name + " in " + folder;
}

void writeInvitationFileSync(const std::string& path, const std::string& bytes) {
  GFile* file = g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  // REPLACE_DESTINATION writes a private temporary file and renames it over
  // the target, so the target never holds a half-written invitation and
  // never keeps a wider mode from before.
  const gboolean ok = g_file_replace_contents(
      file, bytes.data(), bytes.size(), nullptr, FALSE,
      GFileCreateFlags(G_FILE_CREATE_PRIVATE | G_FILE_CREATE_REPLACE_DESTINATION), nullptr, nullptr, &error);
  // Released before the error check, which may throw and would then leak the object.
  g_object_unref(file);
  throwIfError(ok ? nullptr : error);
  // Sets owner read and write only, whatever mode the file was created with. If this fails the
  // function throws although the file is already in place.
  if (::chmod(path.c_str(), S_IRUSR | S_IWUSR) != 0) throw std::runtime_error("could not restrict the saved file");
}

Task<void> writeInvitationFile(std::string path, std::string bytes) {
  // The lambda holds its own copies of path and bytes, so the worker does not depend on the
  // coroutine's parameters.
  auto writing = runOnWorker([path, bytes]() { writeInvitationFileSync(path, bytes); });
  co_await std::move(writing);
}

} // namespace quarn
