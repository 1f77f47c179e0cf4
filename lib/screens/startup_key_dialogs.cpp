#include "lib/screens/startup_key_dialogs.hpp"

#include <string>
#include <vector>

#include "lib/services/embedded_backend.hpp"
#include "lib/widgets/dialogs.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_base.hpp"
#include "lib/widgets/kit_buttons.hpp"

namespace quarn {
namespace {

// Paragraphs in a column; the last one smaller and muted. The alert dialog
// scrolls its body itself, measured at the width it is given (a scroller of
// its own here measured the wrapped text at its natural width and cut the
// last lines off with nothing to say that they were there).
Gtk::Widget* paragraphs(const std::vector<std::string>& texts) {
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 10);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const bool last = i + 1 == texts.size();
    auto* label = Gtk::make_managed<KitLabel>(texts[i], last ? sansStyle(12.5, std::nullopt, 1.45)
                                                             : sansStyle(13.5, std::nullopt, 1.45),
                                              last ? &QuarnTokens::inkMuted : &QuarnTokens::ink);
    label->set_line_wrap(true);
    label->set_max_width_chars(60);
    label->set_xalign(0);
    setKey(*label, "key_dialog_paragraph_" + std::to_string(i));
    column->pack_start(*label, Gtk::PACK_SHRINK);
  }
  return column;
}

// Opens the dialog now; it closes with true for the confirm button and
// false for the cancel one.
Completer<std::any> openKeyDialog(Gtk::Widget& context, const std::string& title, const std::vector<std::string>& body,
                                  const std::string& confirmLabel, bool destructive, const std::string& key) {
  QuarnDialogActions actions =
      quarnDialogActions(confirmLabel, nullptr, {.cancelLabel = "Not now", .destructive = destructive});
  QuarnButton* confirm = actions.confirm;
  QuarnButton* cancel = actions.cancel;
  confirm->setOnPressed([confirm]() { closePopup(*confirm, true); });
  cancel->setOnPressed([cancel]() { closePopup(*cancel, false); });
  Gtk::Widget* content = alertDialog({.title = title, .content = paragraphs(body), .actions = actions});
  // Escape means "Not now"; a press outside means nothing.
  return openDialog(context, content, {.barrierDismissible = false, .escapeValue = std::any(false), .key = key});
}

Task<bool> answerOf(Completer<std::any> shown) {
  std::any value = co_await shown;
  co_return routeValue<bool>(value).value_or(false);
}

Task<bool> resetWhenConfirmed(Completer<std::any> shown, std::function<Task<void>()> reset) {
  std::any value = co_await shown;
  if (!routeValue<bool>(value).value_or(false)) co_return false;
  auto resetting = reset ? reset() : resetUnreadableLocalData();
  co_await std::move(resetting);
  co_return true;
}

} // namespace

Task<bool> showUnlockFailureDialog(Gtk::Widget& context, std::function<Task<void>()> reset) {
  auto shown = openKeyDialog(
      context, "Local data can't be unlocked",
      {"Quarn encrypts your messages with a key held in this device's secure storage, and that key is missing. This "
       "usually happens when a backup from a different computer is restored onto this one: the data comes across, the "
       "key stays behind on the old device.",
       "Without the key, the encrypted messages and attachments on this device cannot be read here. If you have an "
       "identity backup exported from this device, importing it restores both your key and your messages \u2014 try "
       "that before resetting. Resetting instead deletes the unreadable data and starts a fresh, empty database.",
       "Your identity is not affected \u2014 you keep the same MESH ID and your contacts can still reach you."},
      "Reset local data", true, "unlock_failure_dialog");
  // The reset runs after the dialog has closed.
  return resetWhenConfirmed(shown, std::move(reset));
}

Task<bool> showKeyUnreadableRetryDialog(Gtk::Widget& context) {
  auto shown = openKeyDialog(
      context, "Couldn't reach secure storage",
      {"Quarn couldn't read the key that unlocks your messages from this device's secure storage. This is usually "
       "temporary \u2014 it happens when the app starts in the background after a restart, before the computer has "
       "been unlocked.",
       "Unlock your device and try again. Your messages are safe. If you choose Not now, Quarn will wait until you "
       "try again."},
      "Try again", false, "key_unreadable_dialog");
  return answerOf(shown);
}

} // namespace quarn
