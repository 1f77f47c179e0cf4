#pragma once
// Message requests: the messages the back end holds from senders the user
// has not trusted, one card each, with the decisions on them (accept and
// trust, accept once, deny, deny and block), and what strict mode means for
// this page. A full page; Escape and Alt+Left leave it.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm.h>

#include "lib/screens/people/logic/message_requests.hpp"
#include "lib/screens/people/logic/request_list.hpp"
#include "lib/screens/people/people_widgets.hpp"
#include "lib/screens/people/request_card.hpp"
#include "lib/utils/async.hpp"
#include "lib/utils/clock.hpp"
#include "lib/widgets/focus_keeper.hpp"

namespace quarn {

class QuarnProvider;
class QuarnButton;
class KitFrame;
class OpsBadge;

class QuarantineScreen : public Gtk::Box {
public:
  // `clock` times how long cards keep their places under the pointer
  // (unset: the system's).
  explicit QuarantineScreen(QuarnProvider& store, Clock* clock = nullptr);
  ~QuarantineScreen() override;

  const people::RequestGuards& guards() const { return guards_; }

private:
  void refresh();
  void showCount();
  // The loading, failed or empty state in place of the list; "" for the list.
  void showState(const std::string& state);
  void fillCards();
  RequestCardState cardState(const Json& row, const people::RequestControlNames& names) const;
  RequestCardActions cardActions(const std::string& id);
  bool pointerOverList() const;
  void scheduleGapsClosing();
  // The focused control of the list by key, and the card it is on.
  std::optional<FocusSpot> placeOf(Gtk::Widget* focused) const;
  void trackFocus();
  void restoreFocus(const FocusSpot& place, const std::vector<std::string>& before);
  Gtk::Widget* strictCard();

  static Task<void> accept(QuarantineScreen* self, WeakLife life, std::string id, std::optional<std::string> target);
  static Task<void> deny(QuarantineScreen* self, WeakLife life, std::string id);
  static Task<void> denyAndBlock(QuarantineScreen* self, WeakLife life, std::string id);
  static Task<void> moreActions(QuarantineScreen* self, WeakLife life, std::string id, Gtk::Widget* anchor);
  static Task<void> addTrustedContact(QuarantineScreen* self, WeakLife life);
  static Task<void> turnOffStrictMode(QuarantineScreen* self, WeakLife life);

  QuarnProvider& store_;
  people::RequestGuards guards_;
  OpsBadge* countBadge_ = nullptr;
  Gtk::Box* body_ = nullptr;
  Gtk::Widget* strictCard_ = nullptr;
  // The cards and the gaps they left, in the list's order.
  Gtk::Box* list_ = nullptr;
  Gtk::Widget* stateWidget_ = nullptr;
  std::string stateShown_;
  Gtk::EventBox* listArea_ = nullptr;
  Gtk::Widget* reload_ = nullptr;
  Clock& clock_;
  people::StillRows still_;
  Timer gapsClosing_;
  // The cards shown last, in order, by id (gaps left out).
  std::vector<std::string> shownCards_;
  std::map<std::string, std::unique_ptr<RequestCard>> cards_;
  std::map<std::string, Gtk::Box*> gaps_;
  std::map<std::string, int> heights_; // last seen, while the card or its gap stands
  // Where the focus was in the list: kept while it has fallen to nothing
  // (a pressed button turned busy) so the rebuild can give it back.
  std::optional<FocusSpot> focus_;
  sigc::connection focusWatch_;
  IdleCoalescer coalescer_;
  Subscription listening_;
};

} // namespace quarn
