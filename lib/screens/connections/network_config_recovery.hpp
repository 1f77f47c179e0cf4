#pragma once
// The panel shown when the back end cannot load or start its saved network
// configuration: what went wrong, a repair in the text editor, a reset to
// the defaults, and a check after a reset whose answer was lost. It draws
// ConfigRecoveryModel and needs nothing but the store, which it finds in
// the enclosing StoreScope when none is given, so any recovery screen can
// embed it.
#include <memory>

#include <gtkmm.h>

#include "lib/screens/connections/view_support.hpp"
#include "lib/widgets/idle_once.hpp"

#include "lib/providers/quarn_provider.hpp"
#include "lib/screens/connections/logic/config_recovery.hpp"

namespace quarn {

class KitLabel;
class QuarnButton;

class NetworkConfigRecovery : public Gtk::Box {
public:
  NetworkConfigRecovery();
  explicit NetworkConfigRecovery(QuarnProvider& store);
  ~NetworkConfigRecovery() override;

  ConfigRecoveryModel* model() { return model_.get(); }

private:
  void attach(QuarnProvider& store);
  void refresh();

  QuarnProvider* store_ = nullptr;
  std::unique_ptr<ConfigRecoveryModel> model_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  IdleOnce refresher_{"network config recovery refresh", Glib::PRIORITY_DEFAULT_IDLE, [this] { refresh(); }};
  Subscription storeSub_;
  Subscription modelSub_;
  KitLabel* heading_ = nullptr;
  Gtk::Box* issues_ = nullptr;
  KitLabel* body_ = nullptr;
  KitLabel* message_ = nullptr;
  QuarnButton* check_ = nullptr;
  QuarnButton* repair_ = nullptr;
  QuarnButton* reset_ = nullptr;
  Gtk::Widget* note_ = nullptr;
  std::vector<std::string> shownIssues_;
};

// The router's page: the panel centred in a scrolling area.
Gtk::Widget* networkConfigRecoveryPage(QuarnProvider& store);

// The repair dialog's content over its model; closes its popup with true
// when saved, false on Cancel. `canClose` (optional) receives whether
// Escape may close it now.
Gtk::Widget* configRepairDialog(ConfigRepairArgs args, QuarnProvider& store,
                                std::function<bool()>* canClose = nullptr);

} // namespace quarn
