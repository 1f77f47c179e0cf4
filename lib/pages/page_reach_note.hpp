#pragma once
// How long the user's own pages stay reachable: while Quarn runs on this
// computer. Shown only below a state store; elsewhere it takes no room.
#include <gtkmm.h>

namespace quarn {

// The reach of the user's own pages on this system.
struct PageReach {
  bool staysUp = true;
};
PageReach pageReach();

class PageReachNote : public Gtk::Box {
public:
  PageReachNote();

private:
  void place();
  bool built_ = false;
};

} // namespace quarn
