#pragma once
// Deleting parts of the profile, without a display: the chosen slices, the
// typed confirmation, the request and what the back end reports back.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/screens/settings/logic/identity_backup_text.hpp"
#include "lib/utils/async.hpp"
#include "lib/utils/json.hpp"

namespace quarn {

struct DeleteProfileResult {
  bool restartRequired = false;
  bool keychainClearRequired = false;
  bool deletedIdentity = false;
  bool deletedMessages = false;
  bool deletedContacts = false;
  bool deletedEverything = false;
  std::vector<std::string> failed;

  static DeleteProfileResult fromResponse(const Json& reply);
  bool identityDeleted() const;
  bool messagesDeleted() const;
  bool contactsDeleted() const;
  bool partial() const { return !failed.empty(); }
  std::string failureSummary() const;
};

std::string deleteSliceLabel(const std::string& slice);
std::string deleteErrorMessage(const Json& reply);

class DeleteProfileDialogState {
public:
  DeleteProfileDialogState(BackupSendFn send, std::function<void()> changed,
                           std::function<void(DeleteProfileResult)> close);
  ~DeleteProfileDialogState();
  DeleteProfileDialogState(const DeleteProfileDialogState&) = delete;
  DeleteProfileDialogState& operator=(const DeleteProfileDialogState&) = delete;

  // Bound to the view; the three slices keep their values while everything
  // is on, which only shows them on.
  std::string confirmation;
  bool identity = false;
  bool messages = false;
  bool contacts = false;
  bool everything = false;

  bool busy() const { return busy_; }
  const std::optional<std::string>& error() const { return error_; }
  const std::optional<DeleteProfileResult>& partialResult() const { return partial_; }

  bool anySelected() const { return everything || identity || messages || contacts; }
  bool confirmed() const;
  bool canDelete() const { return anySelected() && confirmed() && !busy_; }
  // What the switches show.
  bool identityShown() const { return everything || identity; }
  bool messagesShown() const { return everything || messages; }
  bool contactsShown() const { return everything || contacts; }

  void doDelete();
  // "Done" on the report.
  void closeReport();

private:
  static Task<void> runDelete(DeleteProfileDialogState* self, WeakLife life, Json payload);

  BackupSendFn send_;
  std::function<void()> changed_;
  std::function<void(DeleteProfileResult)> close_;
  bool busy_ = false;
  std::optional<std::string> error_;
  std::optional<DeleteProfileResult> partial_;
  LifeToken life_;
};

// The confirmation word as the field shows it: every letter upper case.
std::string upperCaseAscii(std::string text);

} // namespace quarn
