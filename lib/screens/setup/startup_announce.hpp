#pragma once
// Two small start-up notices: the banner that offers to announce the user's
// presence again when the back end's start-up announce failed, and the
// dialog that offers a newer release.
#include <memory>
#include <optional>
#include <string>

#include <gtkmm.h>

#include "lib/services/update_service.hpp"
#include "lib/utils/async.hpp"
#include "lib/utils/notifier.hpp"

namespace quarn {

class QuarnProvider;

class StartupAnnounceBanner : public Gtk::Box {
public:
  explicit StartupAnnounceBanner(QuarnProvider& store);
  ~StartupAnnounceBanner() override;

  bool busy() const { return busy_; }
  bool showing() const { return showing_; }
  void retry();

private:
  friend struct StartupAnnounceOps;
  void refresh();
  QuarnProvider& store_;
  bool busy_ = false;
  bool showing_ = false;
  Subscription storeSub_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// true: "Get the update"; false: "Not now"; nothing: dismissed (Escape or a
// press outside).
Task<std::optional<bool>> showUpdateAvailableDialog(Gtk::Widget& context, std::string runningVersion, UpdateInfo update);

} // namespace quarn
