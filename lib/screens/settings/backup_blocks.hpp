#pragma once
// Small pieces the identity backup and profile deletion dialogs share.
#include <functional>
#include <optional>
#include <string>

#include <gtkmm.h>

#include "lib/widgets/kit_fields.hpp"

namespace quarn {

class QuarnButton;

enum class BackupBoxTone { accent, warning, danger };

Gtk::Label* backupDialogTitle(const std::string& text);
// A callout without title in the tone's colours.
Gtk::Widget* warningBox(const std::string& icon, BackupBoxTone tone, const std::string& text);
Gtk::Widget* note(const std::string& text);
// The danger-coloured line under a dialog's content; nothing without text.
Gtk::Widget* errorLine(const std::optional<std::string>& text);
Gtk::Widget* busyNote(const std::string& title);
// Title, hint under it and a switch at the end (disabled while busy).
Gtk::Widget* toggleRow(const std::string& title, const std::string& hint, bool value, bool busy,
                       const std::string& key, std::function<void(bool)> onChanged);

// A hidden passphrase entry (password purpose, no spell check) with an eye
// button that shows or hides it; `onObscured` hears the new state.
class PassphraseField : public Gtk::Box {
public:
  PassphraseField(const std::string& label, const std::string& placeholder, const std::string& key,
                  std::function<void(bool)> onObscured, bool withEye = true);
  QuarnTextField& field() { return *field_; }
  void setObscured(bool obscured);
  bool obscured() const { return obscured_; }
  void setBusy(bool busy);

private:
  QuarnTextField* field_ = nullptr;
  QuarnButton* eye_ = nullptr;
  std::function<void(bool)> onObscured_;
  bool obscured_ = true;
};

} // namespace quarn
