/*
 * Lets the user pick a certificate file and hands it to an InstallVendorCertDialogState, which
 * holds the file, the error and the busy flag and does the sending. The widgets keep no facts of
 * their own: whenever the state changes it calls refresh(), which copies its values into them. A
 * finished install closes the popup with its result, while cancelling closes it without one. The
 * file chooser runs as a coroutine that can outlast the dialog, so it checks a life token before
 * touching it.
 */
#include "lib/screens/settings/vendor_cert_dialog.hpp"

#include "lib/widgets/dialogs.hpp"
#include "lib/widgets/file_chooser.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_base.hpp"
#include "lib/widgets/kit_buttons.hpp"

namespace quarn {

InstallVendorCertDialog::InstallVendorCertDialog(InstallVendorCertDialogState::Send send)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12) {
  setKey(*this, "vendor_cert_dialog");
  // Both callbacks hold this, so the state must not outlive the dialog. It is made before the
  // labels and buttons exist, and refresh() uses those without a check, so it must not be reached
  // until the constructor is done.
  state_ = std::make_unique<InstallVendorCertDialogState>(
      std::move(send), [this]() { refresh(); },
      [this](InstallVendorCertResult result) { closePopup(*this, std::move(result)); });

  auto* fileRow = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  choose_ = Gtk::make_managed<QuarnButton>(QuarnButtonParams{.label = "Choose file",
                                                             .icon = "folder_open",
                                                             .onPressed = [this]() { pickFile(); },
                                                             .variant = QuarnButtonVariant::secondary,
                                                             .size = QuarnButtonSize::small});
  setKey(*choose_, "vendor_cert_choose");
  fileRow->pack_start(*choose_, Gtk::PACK_SHRINK);
  fileName_ = Gtk::make_managed<KitLabel>("No file selected", monoStyle(11), &QuarnTokens::inkFaint);
  fileName_->set_xalign(0);
  // Cutting in the middle keeps the start of a long name and its extension readable.
  fileName_->set_ellipsize(Pango::ELLIPSIZE_MIDDLE);
  setKey(*fileName_, "vendor_cert_file_name");
  fileRow->pack_start(*fileName_, Gtk::PACK_EXPAND_WIDGET);
  pack_start(*fileRow, Gtk::PACK_SHRINK);

  auto* about = Gtk::make_managed<KitLabel>(
      "A vendor device certificate issued for this device's identity. Contains no secrets. Replacing an existing "
      "certificate is allowed (re-issuance).",
      sansStyle(12.5, std::nullopt, 1.45), &QuarnTokens::inkMuted);
  about->set_xalign(0);
  about->set_line_wrap(true);
  about->set_max_width_chars(52);
  pack_start(*about, Gtk::PACK_SHRINK);

  error_ = Gtk::make_managed<KitLabel>("", sansStyle(12.5), &QuarnTokens::danger);
  error_->set_xalign(0);
  error_->set_line_wrap(true);
  // A show_all() on the surrounding dialog would otherwise reveal the empty label; refresh() shows
  // it when there is an error.
  error_->set_no_show_all(true);
  setKey(*error_, "vendor_cert_error");
  pack_start(*error_, Gtk::PACK_SHRINK);
}

InstallVendorCertDialog::~InstallVendorCertDialog() {
  // The token dies first, so a chooser still open finds the dialog gone and does not reach for the
  // state dropped next.
  life_.kill();
  state_.reset();
}

// Makes a new pair of buttons on each call and points install_ and cancel_ at them; refresh() then
// updates the latest pair alone.
std::vector<Gtk::Widget*> InstallVendorCertDialog::actions() {
  QuarnDialogActions a = quarnDialogActions("Install", [this]() { state_->doInstall(); },
                                            QuarnDialogActionsOptions{.onCancel = [this]() {
                                              // An install under way cannot be abandoned.
                                              if (!state_->busy()) closePopup(*this);
                                            }});
  install_ = a.confirm;
  cancel_ = a.cancel;
  setKey(*install_, "vendor_cert_install");
  setKey(*cancel_, "vendor_cert_cancel");
  return a;
}

void InstallVendorCertDialog::refresh() {
  const bool busy = state_->busy();
  choose_->setOnPressed(busy ? std::function<void()>() : [this]() { pickFile(); });
  fileName_->set_text(state_->fileName().value_or("No file selected"));
  if (state_->error()) {
    error_->set_text(*state_->error());
    error_->show();
  } else {
    error_->hide();
  }
  // The button is null until actions() has run.
  if (install_) install_->setBusy(busy);
}

void InstallVendorCertDialog::pickFile() {
  if (state_->busy()) return;
  spawn(runPick(this, life_.weak()), "vendor certificate file");
}

// Static, with the dialog and its token as parameters, so both sit in the coroutine's frame and
// the token can be asked after the dialog is gone.
Task<void> InstallVendorCertDialog::runPick(InstallVendorCertDialog* self, WeakLife life) {
  auto onError = [self, life](const std::string& sentence) {
    if (life.alive()) self->state_->pickFailed(sentence);
  };
  auto picking = pickFileBytes(*self, onError, kVendorCertMaxBytes);
  const auto picked = co_await std::move(picking);
  // Life is checked before anything else, and a chooser that gave no file leaves the earlier
  // choice as it was.
  if (!life.alive() || !picked) co_return;
  self->state_->takeFile(picked->name, picked->bytes, picked->overCap);
}

Task<std::optional<InstallVendorCertResult>> showInstallVendorCertDialog(Gtk::Widget& context,
                                                                         InstallVendorCertDialogState::Send send) {
  // The content comes first because its own actions() supplies the buttons for the frame.
  auto* content = Gtk::make_managed<InstallVendorCertDialog>(std::move(send));
  Gtk::Widget* dialog = alertDialog({.title = "Install vendor certificate", .content = content, .actions = content->actions()});
  auto showing = showQuarnDialog<InstallVendorCertResult>(context, dialog, {.key = "vendor_cert_surface"});
  co_return co_await std::move(showing);
}

} // namespace quarn
