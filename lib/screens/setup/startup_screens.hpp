#pragma once
// The pages the start-up router shows while the back end's own start-up, or
// a restore, needs the user: what went wrong, that nothing was reset, and
// the actions that fit. They never leave by themselves: the router routes
// elsewhere once the back end's status no longer calls for them.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gtkmm.h>

#include "lib/screens/setup/logic/startup_logic.hpp"
#include "lib/utils/notifier.hpp"

namespace quarn {

class QuarnProvider;

// The centred, scrolling column both pages draw into; rebuilt in place on
// every store notification (coalesced per idle).
class StartupPageFrame : public Gtk::Box {
public:
  StartupPageFrame(QuarnProvider& store, const std::string& key);
  ~StartupPageFrame() override;

protected:
  virtual void fill(Gtk::Box& column) = 0;
  void scheduleRebuild();
  void rebuild();
  QuarnProvider& store_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

private:
  Gtk::Box* column_ = nullptr;
  Subscription storeSub_;
  bool queued_ = false;
};

// The back end's network panel for a failed network start (configuration
// recovery); a builder so the recovery page embeds whatever stands there.
using NetworkRecoveryPanelBuilder = std::function<Gtk::Widget*(QuarnProvider&)>;

class StartupRecoveryScreen : public StartupPageFrame {
public:
  explicit StartupRecoveryScreen(QuarnProvider& store, NetworkRecoveryPanelBuilder networkPanel = {});

  bool busy() const { return busy_; }
  bool restartRequired() const { return restartRequired_; }
  const std::optional<std::string>& error() const { return error_; }

  void retry();
  void restore();
  void recoverRestore(Json transaction);

protected:
  void fill(Gtk::Box& column) override;

private:
  friend struct StartupRecoveryOps;
  NetworkRecoveryPanelBuilder networkPanel_;
  bool busy_ = false;
  bool restartRequired_ = false;
  std::optional<std::string> error_;
};

class RestorePendingScreen : public StartupPageFrame {
public:
  explicit RestorePendingScreen(QuarnProvider& store);

  bool busy() const { return busy_; }
  bool cancelledHere() const { return cancelledHere_; }
  const std::optional<std::string>& error() const { return error_; }

  void cancel();

protected:
  void fill(Gtk::Box& column) override;

private:
  friend struct RestorePendingOps;
  bool busy_ = false;
  bool cancelledHere_ = false;
  std::optional<std::string> error_;
};

} // namespace quarn
