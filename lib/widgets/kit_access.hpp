#pragma once
// What assistive technology is told about the kit's drawn controls. A drawn
// control (a pressable frame, the switch) hands out an accessible object of
// its own, made when something first asks for it: its role and states come
// from the control, its name and description from what it shows (the first
// text is the name, the others the description; a control that shows no
// text is named by its tooltip). The texts and icons inside a control are
// folded into it, so a screen reader meets one button where a person sees
// one; controls inside a control stay reachable as its children.
#include <atk/atk.h>

#include <optional>
#include <string>
#include <vector>

#include <gtkmm.h>

namespace quarn {

enum class AccessRole {
  automatic,    // a button while it can be pressed, else a plain panel
  button,       // a button, also while it cannot be pressed (then insensitive)
  toggleButton, // a switch: checked or not
  radioButton,  // one choice of several, the chosen one checked
  pageTab,      // a destination, the current one selected
  panel,        // no control: what it holds is reached piece by piece
};

class AccessibleControl {
public:
  AccessibleControl(const AccessibleControl&) = delete;
  AccessibleControl& operator=(const AccessibleControl&) = delete;

  void setAccessibleRole(AccessRole role);
  // Nothing: the control has no such state (not checkable, not selectable).
  void setAccessibleChecked(std::optional<bool> checked);
  void setAccessibleSelected(std::optional<bool> selected);
  // Something it opens and closes (a section's header): expanded or not.
  void setAccessibleExpanded(std::optional<bool> expanded);
  // Replace the name or description taken from the shown texts; empty
  // returns to them.
  void setAccessibleName(std::string name);
  void setAccessibleDescription(std::string description);
  // Tells assistive technology that the texts it shows, which name and
  // describe it, have changed.
  void shownTextChanged();

  // What is reported now.
  AtkRole accessibleRole() const;
  bool isAccessibleControl() const { return accessibleRole() != ATK_ROLE_PANEL; }
  std::string accessibleName() const;
  std::string accessibleDescription() const;
  std::optional<bool> accessibleChecked() const { return checked_; }
  std::optional<bool> accessibleSelected() const { return selected_; }
  std::optional<bool> accessibleExpanded() const { return expanded_; }

  // Whether a press would do something now, and the press itself (for the
  // accessible object's click action).
  virtual bool accessiblePressable() const = 0;
  virtual void accessiblePress() = 0;

protected:
  explicit AccessibleControl(Gtk::Widget& self) : self_(self) {}
  virtual ~AccessibleControl();

  // For the widget's get_accessible_vfunc.
  Glib::RefPtr<Atk::Object> controlAccessible();
  // The widget's destructor calls it first: from then on the accessible
  // object answers as a plain one and never calls back into the widget.
  void releaseAccessible();
  // Tells the accessible object (when one exists) that the pressable state,
  // and with it the role and the enabled state, may have changed.
  void pressableChanged();

private:
  Gtk::Widget& self_;
  AccessRole role_ = AccessRole::automatic;
  std::optional<bool> checked_;
  std::optional<bool> selected_;
  std::optional<bool> expanded_;
  std::string name_;
  std::string description_;
  AtkObject* accessible_ = nullptr; // owned by the widget once made
};

// The drawn control behind a widget, when it is one.
AccessibleControl* accessibleControlOf(GtkWidget* widget);

// A widget that draws its text itself: the control holding it reads the
// text as its own, as it reads a label's.
class DrawnText {
public:
  virtual ~DrawnText() = default;
  virtual std::string drawnText() const = 0;
};

// The texts a widget shows, in order: visible labels (never an icon's
// glyph) and fitted labels, leaving out those inside a control of its own.
std::vector<std::string> shownTexts(Gtk::Widget& widget);
// Whether it holds any such text, shown yet or not.
bool holdsText(Gtk::Widget& widget);

// Whether assistive technology meets the widget as a control of its own:
// a drawn control, or a stock widget that takes the focus or a press.
bool isInteractiveWidget(GtkWidget* widget);

// A press on a control moves the keyboard focus to it, as on a stock
// button, so that a dialog it opens hands the focus back to it when it
// closes. Not while a text field holds the focus: the person goes on typing
// there (a send or a paste button beside it).
void focusOnPress(Gtk::Widget& control);

// Tab in a control that holds controls of its own (a card and its options
// button): the toolkit stops on a focusable container and never goes
// inside, so the control's `on_focus` hands the direction here. Tab stops
// on the control, then on each control in `inside`; Shift+Tab goes the
// other way. Arrow directions, and a control that cannot take the focus
// now, are left to the toolkit (nothing).
std::optional<bool> focusControlThenInside(Gtk::Widget& control, Gtk::Widget& inside, Gtk::DirectionType direction);

// Where a press on a control went down, to judge the release. A release
// inside the control ends a tap; so does one where the pointer has not
// moved since the press: the control moved under a still hand (a banner
// came or went above it, a list grew) and the person still meant it. Only
// a pointer dragged off the control takes the tap back.
class PressPoint {
public:
  void down(const GdkEventButton& event) { at_ = {event.x_root, event.y_root}; }
  bool endsTap(Gtk::Widget& control, const GdkEventButton& release) const;

private:
  std::optional<std::pair<double, double>> at_;
};

// Names a stock widget for assistive technology (a button showing only an
// icon, a field whose caption stands beside it).
void setAccessibleName(Gtk::Widget& widget, const std::string& name);

} // namespace quarn
