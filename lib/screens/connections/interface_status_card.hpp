#pragma once
// The live status of one interface and, for servers, its connected clients.
// Updated in place on every poll: labels change text, cells and client cards
// are replaced only when their set changes.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm.h>

#include "lib/utils/json.hpp"

namespace quarn {

class KitLabel;
class QuarnButton;

class InterfaceStatusCard : public Gtk::Box {
public:
  InterfaceStatusCard();
  void show(const Json& entry, std::function<void()> onNodeDetails);

private:
  Gtk::Box iconSlot_;
  std::string shownIcon_;
  Gtk::Box dotSlot_;
  std::optional<bool> shownOnline_;
  KitLabel* name_;
  KitLabel* subtitle_;
  KitLabel* online_;
  KitLabel* badge_;
  Gtk::FlowBox cells_;
  std::vector<std::string> cellCaptions_;
  std::vector<KitLabel*> cellValues_;
  QuarnButton* node_;
  std::function<void()> onNode_;
  class ClientCard;
  Gtk::Box clients_{Gtk::ORIENTATION_VERTICAL, 6};
  Gtk::Box* clientsHeader_ = nullptr;
  KitLabel* clientsCount_ = nullptr;
  KitLabel* noClients_ = nullptr;
  Gtk::Box clientCards_{Gtk::ORIENTATION_VERTICAL, 6};
  std::vector<ClientCard*> cards_;
};

} // namespace quarn
