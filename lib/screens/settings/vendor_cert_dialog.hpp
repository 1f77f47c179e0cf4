#pragma once
// The dialog that installs a vendor device certificate: the file comes from
// the desktop's file chooser (refused unread above 64 KB) and is sent as
// base64 through the given request function.
#include <optional>

#include <gtkmm.h>

#include "lib/screens/settings/logic/vendor_cert_state.hpp"
#include "lib/utils/async.hpp"

namespace quarn {

class KitLabel;
class QuarnButton;

class InstallVendorCertDialog : public Gtk::Box {
public:
  explicit InstallVendorCertDialog(InstallVendorCertDialogState::Send send);
  ~InstallVendorCertDialog() override;

  InstallVendorCertDialogState& state() { return *state_; }
  // The action row, for the dialog frame (new widgets).
  std::vector<Gtk::Widget*> actions();

private:
  void refresh();
  void pickFile();
  static Task<void> runPick(InstallVendorCertDialog* self, WeakLife life);

  std::unique_ptr<InstallVendorCertDialogState> state_;
  QuarnButton* choose_ = nullptr;
  KitLabel* fileName_ = nullptr;
  KitLabel* error_ = nullptr;
  QuarnButton* install_ = nullptr;
  QuarnButton* cancel_ = nullptr;
  LifeToken life_;
};

// Opens the dialog (a press outside closes it); the result once installed.
Task<std::optional<InstallVendorCertResult>> showInstallVendorCertDialog(Gtk::Widget& context,
                                                                         InstallVendorCertDialogState::Send send);

} // namespace quarn
