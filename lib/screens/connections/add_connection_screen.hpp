#pragma once
// The two-step page that adds one connection: a USB radio, a radio on
// Wi-Fi or an internet node. Closes with an AddConnectionOutcome, or with
// nothing when the user leaves without adding.
#include <memory>
#include <vector>

#include <gtkmm.h>

#include "lib/screens/connections/view_support.hpp"
#include "lib/widgets/idle_once.hpp"

#include "lib/providers/quarn_provider.hpp"
#include "lib/screens/connections/logic/add_connection.hpp"

namespace quarn {

class KitLabel;
class QuarnButton;
class ViewSlot;

class AddConnectionScreen : public Gtk::Box {
public:
  // `startInPairing` asks for the Bluetooth kind, which is never offered
  // here: it changes nothing.
  AddConnectionScreen(QuarnProvider& store, bool startInPairing);
  ~AddConnectionScreen() override;
  AddConnectionModel& model() { return *model_; }

private:
  void refresh();
  Gtk::Widget* typePicker();
  Gtk::Widget* setupForm();
  void close();
  void submit();

  QuarnProvider& store_;
  std::unique_ptr<AddConnectionModel> model_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  IdleOnce refresher_{"add connection refresh", Glib::PRIORITY_DEFAULT_IDLE, [this] { refresh(); }};
  std::string shownStep_;
  std::string shownRadios_;
  Subscription modelSub_;
  std::vector<Subscription> bindings_;
  Gtk::Box* headerSlot_ = nullptr;
  ViewSlot* content_ = nullptr;
  QuarnButton* footerButton_ = nullptr;
  KitLabel* error_ = nullptr;
  KitLabel* scanSummary_ = nullptr;
  QuarnButton* scanButton_ = nullptr;
  Gtk::Box* radiosBox_ = nullptr;
  Gtk::Widget* noRadiosHint_ = nullptr;
  std::vector<std::pair<ConnType, Gtk::Widget*>> tiles_;
};

} // namespace quarn
