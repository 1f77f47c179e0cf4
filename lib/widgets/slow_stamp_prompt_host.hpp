#pragma once
// Wraps every page of the application, so the question whether to keep
// computing a slow stamp can appear over any page. The question's dialog is
// not built yet: for now the host shows its child unchanged and asks
// nothing (pending prompts stay in the store).
#include <gtkmm.h>

#include "lib/widgets/navigator.hpp"

namespace quarn {

class SlowStampPromptHost : public Gtk::Box {
public:
  // `child`: a new widget, owned. `navigatorKey`: the application's root
  // navigator, where the dialog opens.
  SlowStampPromptHost(Gtk::Widget* child, NavigatorKey& navigatorKey);

private:
  NavigatorKey& navigatorKey_;
};

} // namespace quarn
