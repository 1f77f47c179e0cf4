#pragma once
// One message request's card. It is made once and then brought up to date
// in place, so that the control a person is on keeps the keyboard focus
// while the list changes around it (another card going, a name resolving,
// the age ticking on).
#include <functional>
#include <optional>
#include <string>

#include <gtkmm.h>

#include "lib/screens/people/logic/message_requests.hpp"
#include "lib/screens/people/logic/request_list.hpp"

namespace quarn {

class KitFrame;
class KitLabel;
class Mono;
class OpsBadge;
class QuarnButton;

// What a card shows, worked out from its request.
struct RequestCardState {
  people::RequestSender sender;
  std::string age;
  bool verified = false;
  std::string reason;
  std::optional<std::string> preview;
  people::RequestControlNames names;
  // Decided on (no action offered) and waiting on the back end (spinning).
  bool busy = false;
  bool wire = false;
};

struct RequestCardActions {
  std::function<void()> trust;
  std::function<void()> once;
  std::function<void(Gtk::Widget& anchor)> more;
};

class RequestCard {
public:
  RequestCard(const std::string& id, const RequestCardState& state, RequestCardActions actions);

  // The card itself, managed by the container it is packed into.
  Gtk::Widget& widget() const { return *card_; }
  // Brings the card to `state`; false when that takes another layout (a
  // name, a warning or a preview that came or went), and the card must be
  // made anew.
  bool update(const RequestCardState& state);

private:
  // `all`: every part, else only what differs from what is shown.
  void apply(const RequestCardState& state, bool all);

  RequestCardActions actions_;
  RequestCardState shown_;
  Gtk::Widget* card_ = nullptr;
  KitLabel* name_ = nullptr;
  Mono* line_ = nullptr;
  Mono* age_ = nullptr;
  OpsBadge* reason_ = nullptr;
  KitLabel* preview_ = nullptr;
  QuarnButton* trust_ = nullptr;
  QuarnButton* once_ = nullptr;
  KitFrame* more_ = nullptr;
};

} // namespace quarn
