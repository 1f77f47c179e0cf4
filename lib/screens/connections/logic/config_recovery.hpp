#pragma once
// Recovery of the back end's saved network configuration when it cannot be
// loaded or networking cannot start with it: what the panel says, and the
// repair (edit the text), reset and reset-status check it runs. The model
// talks to the back end through seams, so the view and the tests supply the
// link, the status refresh and the two dialogs.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/utils/async.hpp"
#include "lib/utils/json.hpp"
#include "lib/utils/notifier.hpp"

namespace quarn {

using RequestFn = std::function<Task<Json>(std::string action, Json payload)>;

// What the repair dialog is opened with.
struct ConfigRepairArgs {
  std::string text;
  std::string sha256;
  std::optional<std::string> problem;
};

struct ConfigRecoveryDeps {
  RequestFn send;
  std::function<Task<void>()> fetchStatus;
  std::function<std::optional<Json>()> status; // the store's status map
  std::function<bool()> connected;             // the link is up
  // Shows the repair dialog modally; true when it saved.
  std::function<Task<bool>(ConfigRepairArgs)> openRepairDialog;
  // Asks before a reset; true only for "Reset settings".
  std::function<Task<bool>()> confirmReset;
};

struct ConfigRecoveryDisplay {
  std::string heading;
  std::vector<std::string> issueLines;
  std::string body;
  bool finished = false;
  std::optional<std::string> message;   // danger line; only while not finished
  bool showsCheckReset = false;
  bool checkResetEnabled = false;
  bool repairEnabled = false;
  bool resetEnabled = false;
  std::string repairLabel; // "Repair saved settings" or "Working…"
};

inline constexpr const char* kConfigRecoveryNote =
    "Repair keeps your IFAC credentials. Reset removes your custom connections and those credentials.";

class ConfigRecoveryModel {
public:
  explicit ConfigRecoveryModel(ConfigRecoveryDeps deps) : deps_(std::move(deps)) {}
  ~ConfigRecoveryModel() { life_.kill(); changed_.dispose(); }
  ConfigRecoveryModel(const ConfigRecoveryModel&) = delete;
  ConfigRecoveryModel& operator=(const ConfigRecoveryModel&) = delete;

  Notifier& changed() { return changed_; }
  ConfigRecoveryDisplay display() const;

  bool busy() const { return busy_; }
  bool resetUncertain() const { return resetUncertain_; }
  bool cannotEdit() const { return cannotEdit_; }

  Task<void> repair();
  Task<void> reset();
  Task<void> checkResetStatus();

private:
  Task<void> refreshResetStatus();
  void setBusy(bool busy);

  ConfigRecoveryDeps deps_;
  Notifier changed_;
  LifeToken life_;
  bool busy_ = false;
  bool resetDone_ = false;
  bool repaired_ = false;
  bool resetUncertain_ = false;
  bool cannotEdit_ = false;
  std::optional<std::string> message_;
};

// The repair dialog's save: sends the edited text with the inspection's
// digest unchanged; a lost answer counts as success when the status then
// says the repair was done.
struct ConfigRepairDeps {
  RequestFn send;
  std::function<Task<void>()> fetchStatus;
  std::function<std::optional<Json>()> status;
  std::function<bool()> connected;
};

inline constexpr std::size_t kConfigTextLimit = 65536;

class ConfigRepairModel {
public:
  ConfigRepairModel(ConfigRepairArgs args, ConfigRepairDeps deps) : args_(std::move(args)), deps_(std::move(deps)) {}
  ~ConfigRepairModel() { life_.kill(); changed_.dispose(); }
  ConfigRepairModel(const ConfigRepairModel&) = delete;
  ConfigRepairModel& operator=(const ConfigRepairModel&) = delete;

  Notifier& changed() { return changed_; }
  const ConfigRepairArgs& args() const { return args_; }
  bool busy() const { return busy_; }
  const std::optional<std::string>& error() const { return error_; }
  bool saveEnabled() const { return !busy_ && deps_.connected && deps_.connected(); }
  // The first paragraph: the problem the inspection found, or why a valid
  // configuration can still fail.
  std::string problemText() const;

  // True when the dialog should close as saved.
  Task<bool> save(std::string text);

private:
  ConfigRepairArgs args_;
  ConfigRepairDeps deps_;
  Notifier changed_;
  LifeToken life_;
  bool busy_ = false;
  std::optional<std::string> error_;
};

} // namespace quarn
