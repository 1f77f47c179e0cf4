#pragma once
// Wraps every page of the application. Where the platform hands over
// network invitation files it opens the join flow for them; the desktop has
// no side for that hand-over, so here it shows its child unchanged and never
// opens anything.
#include <gtkmm.h>

#include "lib/widgets/navigator.hpp"

namespace quarn {

class NetworkInvitationInbox : public Gtk::Box {
public:
  // `child`: a new widget, owned. `navigatorKey`: the application's root
  // navigator, where the join flow would open.
  NetworkInvitationInbox(Gtk::Widget* child, NavigatorKey& navigatorKey);

private:
  NavigatorKey& navigatorKey_;
};

} // namespace quarn
