#pragma once
// The settings screen's interface list without a display: what each row and
// each discovered radio says, and the list's actions (switch, removal,
// rename, scan, quick add of a radio, apply) with the restart latch they
// raise. The settings screen's state owns one; the view draws it.
#include <optional>
#include <string>
#include <vector>

#include "lib/screens/connections/logic/interface_setup.hpp"
#include "lib/utils/async.hpp"
#include "lib/utils/json.hpp"

namespace quarn {

class ConfigScreenState;

struct InterfaceRowView {
  std::string name;           // "Unknown" when absent
  bool online = false;        // online and not switched off by the back end
  std::string trafficLine;    // "LoRa · 1.2 kbps · TX 3 KB · RX 9 KB · 1 peer"
  bool trafficOk = false;     // success colour, else faint
  std::string ifacLine;       // "16-bit IFAC by <ab12>"; empty: none
  std::string clientsBadge;   // "2 CLIENTS"; empty: none
  std::string modeBadge;      // "FULL", "ACCESS POINT"
  bool enabled = false;
};
InterfaceRowView interfaceRowView(const Json& entry, bool enabled);

struct DiscoveredRadioView {
  bool ble = false;
  std::string title;
  std::string port;
  std::string badge; // "USB", "BLE"
};
DiscoveredRadioView discoveredRadioView(const Json& radio);

// The quick add of a scanned radio, for one region.
struct QuickAddRadio {
  std::string port;
  std::string proposedName;
  std::string connection; // "usb" or "ble"
};
QuickAddRadio quickAddRadio(const Json& radio);
// The callout's text for the region ("custom" and unknown ones show the
// fallback preset's numbers under their own id).
std::string quickAddSummary(const QuickAddRadio& radio, const std::string& region);
// The add_interface payload; the numbers are the region's preset, else the
// fallback's.
Json quickAddPayload(const QuickAddRadio& radio, const std::string& name, const std::string& region);

// A rename's new name: the trimmed text, when it is not empty and differs.
std::optional<std::string> renameAccepts(const std::string& current, const std::string& typed);

class InterfaceListState {
public:
  explicit InterfaceListState(ConfigScreenState& screen);
  ~InterfaceListState();
  InterfaceListState(const InterfaceListState&) = delete;
  InterfaceListState& operator=(const InterfaceListState&) = delete;

  bool _scanningRadios = false;
  std::vector<Json> _discoveredRadios;
  bool _applyingInterfaces = false;

  bool _isPortAlreadyConfigured(const std::string& port) const;
  // The scanned radios not configured yet.
  std::vector<Json> radiosToAdd() const;
  bool hasAutoInterface() const;
  // The region a quick add starts on: the one the radio page loaded, else
  // the fallback.
  std::string quickAddRegion() const;

  void _toggleInterfaceEnabled(const std::string& name, bool value);
  void _confirmRemoveInterface(const std::string& name);
  // The rename itself, once the dialog gave a new name.
  void renameTo(const std::string& oldName, const std::string& newName);
  // The set-up dialog's arguments and what its closing does.
  InterfaceSetupArgs setupArgs() const;
  void setupClosed(const Json& reply);
  void _scanForRadios();
  void _applyInterfaceChangesNow();
  // The quick add's request; the reply, or nothing when the link failed.
  Task<std::optional<Json>> sendQuickAdd(Json payload);
  // A quick add the back end took.
  void quickAdded();

private:
  static Task<void> runToggle(InterfaceListState* self, WeakLife life, std::string name, bool value);
  static Task<void> runRemove(InterfaceListState* self, WeakLife life, std::string name);
  static Task<void> runRename(InterfaceListState* self, WeakLife life, std::string oldName, std::string newName);
  static Task<void> runSetupClosed(InterfaceListState* self, WeakLife life, Json reply);
  static Task<void> runScan(InterfaceListState* self, WeakLife life);
  static Task<void> runApply(InterfaceListState* self, WeakLife life);
  void raiseLatch();
  void snack(std::string text, int ms = 4000);

  ConfigScreenState& screen_;
  LifeToken life_;
};

} // namespace quarn
