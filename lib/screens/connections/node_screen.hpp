#pragma once
// The node page of a LoRa radio: what its interface row reports (presence,
// firmware, power, link, airtime, packets) and, for a radio on a serial
// port, the node settings panel. It follows the store's status polls and
// sends nothing itself; rows and the panel update in place.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtkmm.h>

#include "lib/screens/connections/logic/node_screen_model.hpp"
#include "lib/screens/connections/view_support.hpp"
#include "lib/utils/notifier.hpp"
#include "lib/widgets/idle_once.hpp"

namespace quarn {

class QuarnProvider;
class QuarnNodeSettings;
class KitLabel;
class StatusDot;

class NodeScreen : public Gtk::Box {
public:
  NodeScreen(QuarnProvider& store, std::string name);
  ~NodeScreen() override;
  NodeScreenState& state() { return state_; }
  QuarnNodeSettings* panel() { return panel_; }

private:
  struct SectionView {
    Gtk::Box* rows = nullptr;
    std::vector<std::string> labels;
    std::vector<KitLabel*> values;
  };
  void refresh();
  void showSection(std::size_t index, const NodeSection& section);

  QuarnProvider& store_;
  NodeScreenState state_;
  IdleOnce refresher_{"node screen refresh", Glib::PRIORITY_DEFAULT_IDLE, [this] { refresh(); }};
  Gtk::Stack stack_;
  Gtk::Box content_{Gtk::ORIENTATION_VERTICAL, 12};
  Gtk::Box* dotBox_ = nullptr;
  StatusDot* dot_ = nullptr;
  bool dotOnline_ = false;
  KitLabel* status_ = nullptr;
  KitLabel* identity_ = nullptr;
  Gtk::Box panelSlot_{Gtk::ORIENTATION_VERTICAL};
  QuarnNodeSettings* panel_ = nullptr;
  std::string panelPort_;
  std::vector<SectionView> sections_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  Subscription storeSub_;
  Subscription pollSub_;
};

} // namespace quarn
