#pragma once
// The interfaces the back end could not start, each with its ways out (edit
// its settings, try it again, switch it off). One busy flag and one message
// line serve every card; the message keeps the banner up after the list
// has emptied.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/screens/connections/logic/config_recovery.hpp"
#include "lib/utils/async.hpp"
#include "lib/utils/json.hpp"
#include "lib/utils/notifier.hpp"

namespace quarn {

struct InterfaceFailure {
  std::optional<std::string> name; // none: the card shows its message, no buttons
  std::string message;
  std::string title() const;
  bool operator==(const InterfaceFailure&) const = default;
};

// The status map's "interface_errors", map elements only.
std::vector<InterfaceFailure> interfaceFailures(const std::optional<Json>& status);

struct InterfaceFailuresDeps {
  RequestFn send;
  std::function<Task<void>()> fetchStatus;
  std::function<Task<void>()> fetchActivation;
  std::function<std::optional<Json>()> status;
  // Shows the set-up dialog in edit mode; the saved reply, or nothing.
  std::function<Task<std::optional<Json>>(Json config)> openEditor;
  std::function<Task<void>()> onChanged;
};

class InterfaceFailuresModel {
public:
  explicit InterfaceFailuresModel(InterfaceFailuresDeps deps) : deps_(std::move(deps)) {}
  ~InterfaceFailuresModel() { life_.kill(); changed_.dispose(); }
  InterfaceFailuresModel(const InterfaceFailuresModel&) = delete;
  InterfaceFailuresModel& operator=(const InterfaceFailuresModel&) = delete;

  Notifier& changed() { return changed_; }
  std::vector<InterfaceFailure> failures() const;
  bool visible() const { return message_.has_value() || !failures().empty(); }
  bool busy() const { return busy_; }
  const std::optional<std::string>& message() const { return message_; }

  Task<void> retry(std::string name) { return act(std::move(name), true); }
  Task<void> switchOff(std::string name) { return act(std::move(name), false); }
  Task<void> edit(std::string name);

private:
  Task<void> act(std::string name, bool retry);
  // One action at a time: false while one runs.
  bool begin();
  void finish();

  InterfaceFailuresDeps deps_;
  Notifier changed_;
  LifeToken life_;
  bool busy_ = false;
  std::optional<std::string> message_;
};

} // namespace quarn
