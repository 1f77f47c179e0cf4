#pragma once
// Dialogs over the pages: centred on a dimmed barrier, inset from the
// window's edges, 280 to 560 wide. A barrier-dismissible dialog closes with
// nothing on a press outside it or on Escape; a non-dismissible one ignores
// both and closes only through its own buttons.
#include <any>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm.h>

#include "lib/widgets/navigator.hpp"

namespace quarn {

struct DialogOptions {
  bool barrierDismissible = true;
  // With barrierDismissible false: Escape still answers, with this value.
  std::optional<std::any> escapeValue{};
  std::string key{}; // widget name of the dialog's surface
  // A dialog that a press outside does not close: what Escape does instead
  // (for example Cancel, unless a request is open). Unset: nothing.
  std::function<void()> onEscape{};
};

// Opens `content` (a new widget, owned by the navigator) as a dialog in the
// navigator holding `context`.
Completer<std::any> openDialog(const Gtk::Widget& context, Gtk::Widget* content, DialogOptions options = {});

template <typename T = std::monostate>
Task<std::optional<T>> showQuarnDialog(const Gtk::Widget& context, Gtk::Widget* content, DialogOptions options = {}) {
  return Navigator::resultOf<T>(openDialog(context, content, std::move(options)));
}

// The usual content of a dialog: the title (sans 17, weight 700, ink), the
// body text (sans 13.5, inkMuted, line height 1.45) or a content widget, and
// the action row (aligned to the end, cancel first).
struct AlertDialogParts {
  std::string title{};
  std::string body{};
  Gtk::Widget* content = nullptr; // below the body, when given
  std::vector<Gtk::Widget*> actions{};
};
Gtk::Widget* alertDialog(const AlertDialogParts& parts);

// Closes the dialog (or sheet, or menu) holding `inside` with `result`.
bool closePopup(const Gtk::Widget& inside, std::any result = {});

} // namespace quarn
