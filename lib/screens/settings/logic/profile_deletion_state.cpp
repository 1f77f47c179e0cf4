/*
 * Turns the back end's answer to a deletion request into flags and sentences, and drives the
 * dialog that sends the request. doDelete builds the payload and starts runDelete, which ends with
 * an error text, a stored partial report or a call of the close callback. A partial report stays
 * in the dialog until closeReport hands it to that same callback. The life token tells the
 * coroutine whether the dialog state was destroyed while it waited.
 */
#include "lib/screens/settings/logic/profile_deletion_state.hpp"

#include <algorithm>
#include <exception>

namespace quarn {
namespace {

// Text of nothing but white space gives an empty string. For " ab " the first kept index is 1 and
// the last is 2, so 2 - 1 + 1 = 2 characters remain.
std::string trimmedText(std::string t) {
  const char* ws = " \t\n\r\f\v";
  auto b = t.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  return t.substr(b, t.find_last_not_of(ws) - b + 1);
}

std::string asText(const Json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

// A missing "deleted", or one that is not an object, reads as false, so a malformed reply does not
// claim a deletion.
bool deletedFlag(const Json& reply, const char* key) {
  const Json* deleted = json::find(reply, "deleted");
  return deleted && deleted->is_object() && json::isTrue(*deleted, key);
}

} // namespace

// Bytes from 0x80 up pass unchanged, so the pieces of a multi-byte UTF-8 character are not altered
// one by one.
std::string upperCaseAscii(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return c < 0x80 ? static_cast<char>(std::toupper(c)) : static_cast<char>(c); });
  return text;
}

DeleteProfileResult DeleteProfileResult::fromResponse(const Json& reply) {
  DeleteProfileResult r;
  r.restartRequired = json::isTrue(reply, "restart_required");
  r.keychainClearRequired = json::isTrue(reply, "keychain_clear_required");
  r.deletedIdentity = deletedFlag(reply, "identity");
  r.deletedMessages = deletedFlag(reply, "messages");
  r.deletedContacts = deletedFlag(reply, "contacts");
  r.deletedEverything = deletedFlag(reply, "everything");
  const Json* failed = json::find(reply, "failed");
  if (failed && failed->is_array()) {
    for (const Json& item : *failed) {
      // Nulls and blank names are dropped because partial() only asks whether the list is empty; a
      // kept blank would turn a full success into a partial one.
      if (item.is_null()) continue;
      std::string name = trimmedText(asText(item));
      if (!name.empty()) r.failed.push_back(std::move(name));
    }
  }
  return r;
}

// A slice counts as deleted only when its flag is set and failed does not name it. The match is
// exact, so a failed "media" leaves messagesDeleted() true if its flag is set.
bool DeleteProfileResult::identityDeleted() const {
  return deletedIdentity && std::find(failed.begin(), failed.end(), "identity") == failed.end();
}
bool DeleteProfileResult::messagesDeleted() const {
  return deletedMessages && std::find(failed.begin(), failed.end(), "messages") == failed.end();
}
bool DeleteProfileResult::contactsDeleted() const {
  return deletedContacts && std::find(failed.begin(), failed.end(), "contacts") == failed.end();
}

std::string DeleteProfileResult::failureSummary() const {
  if (failed.empty()) return {};
  std::string joined;
  for (std::size_t i = 0; i < failed.size(); ++i) {
    // The last name is joined with "and", earlier ones with a comma: identity, media, keys reads
    // "your identity, attachments and the at-rest encryption key".
    if (i > 0) joined += i + 1 == failed.size() ? " and " : ", ";
    joined += deleteSliceLabel(failed[i]);
  }
  return "Quarn could not delete " + joined + ". Everything else you selected was deleted and cannot be recovered.";
}

std::string deleteSliceLabel(const std::string& slice) {
  static const std::pair<const char*, const char*> kLabels[] = {
      {"identity", "your identity"},
      {"messages", "messages & attachments"},
      {"media", "attachments"},
      {"contacts", "contacts & trust"},
      {"everything", "the full reset"},
      {"profile", "your profile"},
      {"config", "network & interface settings"},
      {"reticulum", "network configuration"},
      {"keys", "the at-rest encryption key"},
      {"exports", "exported backups"},
      {"vacuum", "rebuilding the message database"},
  };
  for (const auto& [name, label] : kLabels)
    if (slice == name) return label;
  // An unlisted slice is shown by its own name, so its failure still appears in the summary.
  return slice;
}

std::string deleteErrorMessage(const Json& reply) {
  const std::string error = trimmedText(replyErrorText(reply).value_or(""));
  if (error.empty()) return "Delete failed";
  if (error == "confirmation_required")
    return "Quarn did not receive the typed confirmation, so nothing was deleted. Type DELETE again and retry.";
  if (error == "nothing_selected") return "Nothing was selected — choose at least one thing to delete.";
  if (error == "no message store")
    return "Messages and contacts can't be deleted right now: the message database isn't open. Restart Quarn and "
           "try again.";
  if (error == "no profile paths configured")
    return "Quarn can't find this device's profile storage, so there is nothing it can safely delete. Restart Quarn "
           "and try again.";
  return error;
}

DeleteProfileDialogState::DeleteProfileDialogState(BackupSendFn send, std::function<void()> changed,
                                                   std::function<void(DeleteProfileResult)> close)
    : send_(std::move(send)), changed_(std::move(changed)), close_(std::move(close)) {}

DeleteProfileDialogState::~DeleteProfileDialogState() { life_.kill(); }

// Surrounding space and letter case do not matter: " delete " confirms.
bool DeleteProfileDialogState::confirmed() const { return upperCaseAscii(trimmedText(confirmation)) == "DELETE"; }

void DeleteProfileDialogState::doDelete() {
  if (!canDelete()) return;
  error_.reset();
  // Set before the view is told and the request starts, so that canDelete() turns away a second
  // press.
  busy_ = true;
  Json payload = Json::object();
  // The shown values are sent, so with everything on the three slices go out as true even when
  // their own switches are off.
  payload["identity"] = identityShown();
  payload["messages"] = messagesShown();
  payload["contacts"] = contactsShown();
  payload["everything"] = everything;
  payload["confirm"] = upperCaseAscii(trimmedText(confirmation));
  changed_();
  spawn(runDelete(this, life_.weak(), std::move(payload)), "delete profile data");
}

void DeleteProfileDialogState::closeReport() {
  if (!partial_) return;
  // The callback is copied first because closing may destroy this object, and close_ with it,
  // while the call is still running.
  auto close = close_;
  close(*partial_);
}

Task<void> DeleteProfileDialogState::runDelete(DeleteProfileDialogState* self, WeakLife life, Json payload) {
  Json reply;
  try {
    auto sending = self->send_("delete_profile_data", std::move(payload));
    reply = co_await std::move(sending);
  } catch (const std::exception& e) {
    // The dialog may have gone during the await, so the token is checked before self is touched,
    // here and on the reply path below.
    if (!life.alive()) co_return;
    self->busy_ = false;
    self->error_ = std::string("Delete failed: ") + e.what();
    self->changed_();
    co_return;
  }
  if (!life.alive()) co_return;
  // Any reply without this event is treated as a refusal. A complete result closes the dialog with
  // busy_ still set, so no further request can start from it.
  if (json::text(reply, "event") == "profile_data_deleted") {
    auto result = DeleteProfileResult::fromResponse(reply);
    if (result.partial()) {
      self->busy_ = false;
      self->partial_ = std::move(result);
      self->changed_();
      co_return;
    }
    auto close = self->close_;
    close(std::move(result));
    co_return;
  }
  self->busy_ = false;
  self->error_ = deleteErrorMessage(reply);
  self->changed_();
}

} // namespace quarn
