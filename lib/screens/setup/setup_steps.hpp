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

// The preview's title line, "QUAR" and an accent "N".
Gtk::Widget* buildWordmark(double size);

} // namespace quarn
