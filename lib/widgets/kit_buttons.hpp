#pragma once
// The kit's button in five variants and two sizes, and the pair of dialog
// buttons built from it. Screens build their actions from these instead of
// stock buttons.
#include <functional>
#include <string>
#include <vector>

#include <gtkmm.h>

#include "lib/widgets/kit_base.hpp"
#include "lib/widgets/logic/kit_style.hpp"

namespace quarn {

struct QuarnButtonParams {
  std::string label{};
  std::string icon{};         // leading icon (Material name); empty: none
  std::string trailingIcon{}; // empty: none
  std::function<void()> onPressed{}; // empty: disabled
  QuarnButtonVariant variant = QuarnButtonVariant::primary;
  QuarnButtonSize size = QuarnButtonSize::regular;
  bool expand = false; // take the full width offered (else as wide as its content)
  bool busy = false;   // a spinner in place of the leading icon; presses are ignored
};

// Enabled while it has a callback and is not busy; a disabled button is
// insensitive (no presses, no press feedback, reported disabled to
// accessibility). Parts carry the widget names "quarn_button_label",
// "quarn_button_icon", "quarn_button_spinner" and "quarn_button_trailing".
class QuarnButton : public KitFrame {
public:
  explicit QuarnButton(QuarnButtonParams params);

  void setBusy(bool busy);
  void setOnPressed(std::function<void()> onPressed);
  void setLabel(const std::string& label);
  // Swaps the trailing icon (a disclosure arrow that flips); empty hides it.
  void setTrailingIcon(const std::string& icon);

  bool enabled() const { return buttonEnabled(static_cast<bool>(params_.onPressed), params_.busy); }
  bool busy() const { return params_.busy; }
  const QuarnButtonParams& params() const { return params_; }

private:
  void update();
  void recolor();

  QuarnButtonParams params_;
  ButtonMetrics metrics_;
  Gtk::Box* row_ = nullptr;
  KitSpinner* spinner_ = nullptr;
  KitIcon* icon_ = nullptr;
  KitLabel* label_ = nullptr;
  KitIcon* trailing_ = nullptr;
  Subscription theme_;
};

struct QuarnDialogActionsOptions {
  bool busy = false;
  std::string cancelLabel = "Cancel";
  std::string confirmIcon{};
  bool destructive = false;
  // Runs on cancel; without one, cancel closes the topmost route of the
  // navigator holding the buttons (the dialog).
  std::function<void()> onCancel{};
};

// The two buttons of a dialog's action row, cancel first. The cancel button
// is never busy, so it stays usable while the confirm action runs.
struct QuarnDialogActions {
  QuarnButton* cancel = nullptr;  // ghost, regular
  QuarnButton* confirm = nullptr; // danger when destructive, else primary
  // For AlertDialogParts::actions.
  operator std::vector<Gtk::Widget*>() const { return {cancel, confirm}; } // NOLINT: implicit on purpose
};

// New widgets: the caller places both (the dialog takes ownership).
QuarnDialogActions quarnDialogActions(const std::string& confirmLabel, std::function<void()> onConfirm,
                                      QuarnDialogActionsOptions options = {});

} // namespace quarn
