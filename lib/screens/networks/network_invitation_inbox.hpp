#pragma once
// Wraps every page of the application and opens the join dialog for each
// network invitation the platform hands over ("quarn/network_invitation"),
// one at a time while the link is connected. The desktop has no native side
// for that hand-over: the first "take" finds none and the inbox stays off;
// the child is shown unchanged either way.
#include <memory>

#include <gtkmm.h>

#include "lib/widgets/navigator.hpp"

namespace quarn {

class InvitationInbox;
class QuarnProvider;

class NetworkInvitationInbox : public Gtk::Box {
public:
  // `child`: a new widget, owned. `navigatorKey`: the application's root
  // navigator, where the dialogs open.
  NetworkInvitationInbox(Gtk::Widget* child, NavigatorKey& navigatorKey);
  ~NetworkInvitationInbox() override;

  const InvitationInbox& inbox() const { return *inbox_; }

protected:
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

private:
  NavigatorKey& navigatorKey_;
  QuarnProvider* store_ = nullptr;
  std::unique_ptr<InvitationInbox> inbox_;
};

} // namespace quarn
