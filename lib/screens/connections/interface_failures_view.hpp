#pragma once
// The failures banner: one card per interface the back end could not
// start, with Edit settings, Retry connection and Switch off, and one
// message line for the whole banner.
#include <functional>
#include <memory>

#include <gtkmm.h>

#include "lib/screens/connections/view_support.hpp"
#include "lib/widgets/idle_once.hpp"

#include "lib/providers/quarn_provider.hpp"
#include "lib/screens/connections/logic/interface_failures.hpp"

namespace quarn {

class InterfaceFailures : public Gtk::Box {
public:
  InterfaceFailures(QuarnProvider& store, std::function<Task<void>()> onChanged);
  ~InterfaceFailures() override;
  InterfaceFailuresModel& model() { return *model_; }

private:
  void refresh();

  std::unique_ptr<InterfaceFailuresModel> model_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  IdleOnce refresher_{"failed interfaces refresh", Glib::PRIORITY_DEFAULT_IDLE, [this] { refresh(); }};
  std::string shown_;
  Subscription storeSub_;
  Subscription modelSub_;
};

} // namespace quarn
