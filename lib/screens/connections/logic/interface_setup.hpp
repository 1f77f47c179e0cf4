#pragma once
// The interface set-up dialog without a display: choose a kind, fill in its
// fields, have the back end check the map, review and save it (adding, or
// editing a stored interface). Every request goes through the opener's
// request function; the dialog closes with the save's reply.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lib/screens/connections/logic/config_recovery.hpp"
#include "lib/screens/connections/logic/interface_config_map.hpp"
#include "lib/utils/async.hpp"
#include "lib/utils/notifier.hpp"

namespace quarn {

struct InterfaceKindText {
  std::string kind;
  std::string title;
  std::string description;
};

// The chooser's kinds in order, "BackboneClientInterface" last (never in
// the chooser); the texts a kind is shown with.
const std::vector<InterfaceKindText>& interfaceKindTexts();
const InterfaceKindText* interfaceKindText(const std::string& kind);

enum class SetupFieldKind { text, toggle, preset };

struct SetupField {
  std::string key; // "" for the preset drop-down
  std::string label;
  std::string help;
  SetupFieldKind kind = SetupFieldKind::text;
  bool numeric = false;
  bool secret = false;
};

struct SetupIssueLine {
  std::string text;
  bool error = false;
  bool operator==(const SetupIssueLine&) const = default;
};

struct InterfaceSetupArgs {
  RequestFn send;
  std::optional<Json> config; // edit mode: the stored map with "config_sha256"
  bool hasAutoInterface = false;
  std::function<Task<void>()> onRefreshStatus; // may be empty
};

inline constexpr const char* kAutoAlreadyOn =
    "WiFi/LAN auto-discovery is already on. It finds devices on this network; open the existing connection to "
    "change it.";

class InterfaceSetupModel {
public:
  explicit InterfaceSetupModel(InterfaceSetupArgs args);
  ~InterfaceSetupModel() { life_.kill(); changed_.dispose(); }
  InterfaceSetupModel(const InterfaceSetupModel&) = delete;
  InterfaceSetupModel& operator=(const InterfaceSetupModel&) = delete;

  Notifier& changed() { return changed_; }
  bool editing() const { return stored_.is_object(); }
  int step() const { return step_; }
  bool busy() const { return busy_; }
  const std::string& kind() const { return kind_; }
  bool hasAutoInterface() const { return hasAuto_; }
  bool radio() const { return kind_ == "RNodeInterface" || kind_ == kRNodeWifiKind; }
  const std::optional<std::string>& error() const { return error_; }
  const std::optional<Json>& checkResult() const { return check_; }

  std::string title() const; // the step's title
  // The kinds the chooser offers, in order.
  std::vector<const InterfaceKindText*> chooserEntries() const;
  // The texts shown for the chosen kind (a Backbone connector's are the client's).
  const InterfaceKindText* shownKindText() const;
  bool showsAutoNote() const { return !editing() && hasAuto_; }
  bool showsBack() const { return step_ > (editing() ? 1 : 0); }

  // The settings step's fields in order (IFAC fields not included).
  std::vector<SetupField> fields() const;
  static std::vector<SetupField> ifacFields();
  // The text of a key; its controller is made on first use with the
  // initial text and kept for the dialog's life.
  std::string text(const std::string& key);
  void setText(const std::string& key, const std::string& text);
  bool switchOn(const std::string& key) { return interfaceSwitchOn(text(key)); }
  void setSwitch(const std::string& key, bool on);
  void applyPreset(const std::string& presetId);
  void chooseKind(const std::string& kind);
  bool nameReadOnly() const { return editing(); }

  std::vector<SetupIssueLine> issueLines() const;
  // The first error issue of this field, or "".
  std::string fieldError(const std::string& key) const;
  std::vector<std::string> reviewLines();
  Json candidate();

  void continueToSettings();
  void back();
  // Whether Cancel, Escape or the back gesture may close the dialog now.
  bool canClose() const { return !busy_; }

  Task<void> review();
  // The reply to close with when saved.
  Task<std::optional<Json>> save();

private:
  std::string& controller(const std::string& key);
  void clearCheck();
  Task<void> duplicateAuto(std::string message);

  InterfaceSetupArgs args_;
  Json stored_;
  InterfaceFormValues read_; // the stored map as read, when editing
  Notifier changed_;
  LifeToken life_;
  std::string kind_ = "TCPClientInterface";
  bool backboneConnector_ = false;
  int step_ = 0;
  bool busy_ = false;
  bool hasAuto_ = false;
  std::map<std::string, std::string> texts_;
  std::optional<Json> check_;
  std::optional<std::string> error_;
};

} // namespace quarn
