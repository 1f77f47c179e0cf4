#pragma once
// Message requests: the messages the back end holds from senders the user
// has not trusted, one card each, with the decisions on them (accept and
// trust, accept once, deny, deny and block), and what strict mode means for
// this page. A full page; Escape and Alt+Left leave it.
#include <map>
#include <string>

#include <gtkmm.h>

#include "lib/screens/people/logic/message_requests.hpp"
#include "lib/screens/people/people_widgets.hpp"
#include "lib/utils/async.hpp"

namespace quarn {

class QuarnProvider;
class QuarnButton;
class KitFrame;

class QuarantineScreen : public Gtk::Box {
public:
  explicit QuarantineScreen(QuarnProvider& store);
  ~QuarantineScreen() override;

  const people::RequestGuards& guards() const { return guards_; }

private:
  void refresh();
  Gtk::Widget* card(const Json& row);
  Gtk::Widget* strictCard();
  bool onKey(GdkEventKey* event);

  static Task<void> accept(QuarantineScreen* self, WeakLife life, std::string id, std::optional<std::string> target);
  static Task<void> deny(QuarantineScreen* self, WeakLife life, std::string id);
  static Task<void> denyAndBlock(QuarantineScreen* self, WeakLife life, std::string id);
  static Task<void> moreActions(QuarantineScreen* self, WeakLife life, std::string id, Gtk::Widget* anchor);
  static Task<void> addTrustedContact(QuarantineScreen* self, WeakLife life);
  static Task<void> turnOffStrictMode(QuarantineScreen* self, WeakLife life);

  QuarnProvider& store_;
  people::RequestGuards guards_;
  Gtk::Widget* countBadge_ = nullptr;
  Gtk::Box* countSlot_ = nullptr;
  Gtk::Box* body_ = nullptr;
  IdleCoalescer coalescer_;
  Subscription listening_;
  sigc::connection windowKey_;
};

} // namespace quarn
