#pragma once
// The first-run steps' bodies. Each is built once per visit of its step; its
// refresh updates it in place from the flow and the store (the name field
// keeps its focus and cursor while the rest follows the text).
#include <functional>
#include <string>

#include <gtkmm.h>

namespace quarn {

class SetupScreen;

struct SetupStepBody {
  Gtk::Widget* widget = nullptr;
  std::function<void()> refresh{};
};

SetupStepBody buildSetupStepBody(SetupScreen& screen, const std::string& key);

// The preview's title line, "QUAR" and an accent "N", left out of what a
// screen reader reads (the logo beside it reads the name).
Gtk::Widget* buildWordmark(double size);

// Makes a part of the setup again (`rebuild`) without losing the keyboard:
// when the focus was on a control inside `area`, the new control of the
// same key there takes it (a swatch or a switch pressed from the keyboard
// is drawn anew to show its new state).
void rebuildKeepingFocus(Gtk::Widget& area, const std::function<void()>& rebuild);

} // namespace quarn
