#pragma once
// The connections list: every interface of the back end as a card, split
// into the ones that are on and the ones that are off, with the failures
// banner, the restart banner or the pending-changes notice above them.
// ConnectionsBody is the list alone (the settings screen's section);
// ConnectionsScreen is the full page around one.
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <gtkmm.h>

#include "lib/screens/connections/view_support.hpp"
#include "lib/widgets/idle_once.hpp"

#include "lib/providers/quarn_provider.hpp"
#include "lib/screens/connections/logic/connections_list.hpp"
#include "lib/screens/connections/logic/pending_notice.hpp"
#include "lib/services/rnode_ble_service.hpp"

namespace quarn {

class InterfaceFailures;
class KitLabel;
class QuarnButton;
class ViewSlot;

// Where the list opens the pages it does not own.
struct ConnectionsOpeners {
  // The node page of a radio; unset: NodeScreen.
  std::function<Gtk::Widget*(const std::string& name)> nodeScreen;
};

class ConnectionsBody : public Gtk::Box {
public:
  explicit ConnectionsBody(QuarnProvider& store, ConnectionsOpeners openers = {});
  ~ConnectionsBody() override;

  bool latchUp() const { return latch_.up(); }
  bool restarting() const { return restarting_; }
  // The Bluetooth bridge's state, read on each return to the foreground
  // (not when the list is first shown); an unsupported bridge leaves it.
  void setBridgePairingRequired(std::optional<bool> required);
  void readBridge();

private:
  // A card, kept by interface name: a change of its shape makes a new one,
  // a change of its status line is drawn in place.
  struct Card {
    std::string shape;
    std::string status;
    Gtk::Widget* widget = nullptr;
    Gtk::Box* statusRow = nullptr;
    KitLabel* statusLine = nullptr;
  };
  void refresh();
  void refreshTop();
  Card makeCard(const ConnectionRow& row, bool on, bool permanent, bool rePair);
  static void showStatus(Card& card, const ConnectionStatus& status);
  void raiseLatch();
  void onStoreChanged();
  void applyChanges();
  void openAddFlow();

  QuarnProvider& store_;
  ConnectionsOpeners openers_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  IdleOnce refresher_{"connections refresh", Glib::PRIORITY_DEFAULT_IDLE, [this] { refresh(); }};
  RestartLatch latch_;
  bool restarting_ = false;
  std::optional<bool> bridgePairing_;
  std::unique_ptr<RNodeBleService> bridge_; // made at the first read
  AppLifecycleState lifecycle_ = AppLifecycleState::resumed;
  engine::Connection lifecycleSub_;
  Subscription storeSub_;
  InterfaceFailures* failures_ = nullptr;
  ViewSlot* top_ = nullptr;
  std::string topSignature_;
  Gtk::Widget* emptyHint_ = nullptr;
  Gtk::Widget* activeHeader_ = nullptr;
  Gtk::Box* activeBox_ = nullptr;
  Gtk::Widget* availableHeader_ = nullptr;
  Gtk::Box* availableBox_ = nullptr;
  std::map<std::string, Card> cards_;
};

class ConnectionsScreen : public Gtk::Box {
public:
  explicit ConnectionsScreen(QuarnProvider& store, ConnectionsOpeners openers = {});
  ConnectionsBody& body() { return *body_; }

private:
  ConnectionsBody* body_ = nullptr;
};

// The kit banner for the pending-changes notice (nothing when it is hidden).
Gtk::Widget* pendingNoticeBanner(const PendingNoticeContent& content, std::function<void()> onApply);

} // namespace quarn
