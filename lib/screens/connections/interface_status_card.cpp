#include "lib/screens/connections/interface_status_card.hpp"

#include "lib/screens/connections/logic/interface_detail_model.hpp"
#include "lib/screens/connections/logic/interface_status_model.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_base.hpp"
#include "lib/widgets/kit_buttons.hpp"
#include "lib/widgets/kit_rows.hpp"

namespace quarn {
namespace {

Gtk::Widget* clientCard(const Json& client) {
  const bool online = json::isTrue(client, "online");
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  auto* top = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  auto* address = Gtk::make_managed<KitLabel>(_clientDisplayAddress(client), monoStyle(12.5, 500));
  address->set_xalign(0);
  top->pack_start(*address, Gtk::PACK_EXPAND_WIDGET);
  top->pack_end(*Gtk::make_managed<KitLabel>(online ? "ONLINE" : "OFFLINE", sansStyle(10.5, 700),
                                             online ? Paint(&QuarnTokens::ok) : Paint(&QuarnTokens::inkFaint)),
                Gtk::PACK_SHRINK);
  box->pack_start(*top, Gtk::PACK_SHRINK);
  auto* traffic = Gtk::make_managed<KitLabel>("TX: " + valueText(client, "tx_str", "0 B") +
                                                  " \u00b7 RX: " + valueText(client, "rx_str", "0 B"),
                                              monoStyle(11), &QuarnTokens::inkMuted);
  traffic->set_xalign(0);
  box->pack_start(*traffic, Gtk::PACK_SHRINK);
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  auto* bar = Gtk::make_managed<KitFrame>(
      [online](const QuarnTokens& tk) { return FrameLook{.fill = online ? tk.ok : tk.borderStrong, .radius = 2}; });
  bar->set_size_request(3, -1);
  row->pack_start(*bar, Gtk::PACK_SHRINK);
  row->pack_start(*box, Gtk::PACK_EXPAND_WIDGET);
  auto* card = Gtk::make_managed<QuarnCard>(row, Insets::all(10));
  setKey(*card, "connected_client");
  return card;
}

} // namespace

InterfaceStatusCard::InterfaceStatusCard() : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10) {
  auto* body = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 10);
  auto* top = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  auto* titles = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  name_ = Gtk::make_managed<KitLabel>("", sansStyle(15, 600));
  name_->set_xalign(0);
  subtitle_ = Gtk::make_managed<KitLabel>("", monoStyle(11.5), &QuarnTokens::inkMuted);
  subtitle_->set_xalign(0);
  titles->pack_start(*name_, Gtk::PACK_SHRINK);
  titles->pack_start(*subtitle_, Gtk::PACK_SHRINK);
  top->pack_start(*titles, Gtk::PACK_EXPAND_WIDGET);
  badge_ = Gtk::make_managed<KitLabel>("", sansStyle(10.5, 700), &QuarnTokens::accent);
  setKey(*badge_, "interface_mode_badge");
  online_ = Gtk::make_managed<KitLabel>("", sansStyle(12, 600));
  setKey(*online_, "interface_online");
  top->pack_end(*badge_, Gtk::PACK_SHRINK);
  top->pack_end(*online_, Gtk::PACK_SHRINK);
  body->pack_start(*top, Gtk::PACK_SHRINK);
  cells_.set_selection_mode(Gtk::SELECTION_NONE);
  cells_.set_max_children_per_line(8);
  cells_.set_column_spacing(18);
  cells_.set_row_spacing(8);
  body->pack_start(cells_, Gtk::PACK_SHRINK);
  node_ = Gtk::make_managed<QuarnButton>(QuarnButtonParams{.label = "Node details",
                                                           .trailingIcon = "chevron_right",
                                                           .onPressed = [this]() {
                                                             if (onNode_) onNode_();
                                                           },
                                                           .variant = QuarnButtonVariant::ghost,
                                                           .size = QuarnButtonSize::small});
  node_->set_halign(Gtk::ALIGN_START);
  node_->set_no_show_all(true);
  body->pack_start(*node_, Gtk::PACK_SHRINK);
  pack_start(*Gtk::make_managed<QuarnCard>(body), Gtk::PACK_SHRINK);
  clients_.set_no_show_all(true);
  pack_start(clients_, Gtk::PACK_SHRINK);
}

void InterfaceStatusCard::show(const Json& entry, std::function<void()> onNodeDetails) {
  const InterfaceStatusView v = interfaceStatusView(entry);
  name_->set_text(v.name);
  subtitle_->set_text(v.port.empty() ? v.type : v.type + " \u00b7 " + v.port);
  online_->set_text(v.online ? "\u25cf Online" : "\u25cb Offline");
  online_->setColor(v.online ? Paint(&QuarnTokens::ok) : Paint(&QuarnTokens::inkFaint));
  badge_->set_text(v.modeBadge);

  std::vector<std::string> captions;
  for (const auto& c : v.cells) captions.push_back(c.caption);
  if (captions != cellCaptions_) {
    for (Gtk::Widget* child : cells_.get_children()) cells_.remove(*child);
    cellValues_.clear();
    for (const auto& c : v.cells) {
      auto* cell = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
      cell->pack_start(*Gtk::make_managed<KitLabel>(c.caption, sansStyle(10, 600), &QuarnTokens::inkFaint),
                       Gtk::PACK_SHRINK);
      auto* value = Gtk::make_managed<KitLabel>("", monoStyle(12.5, 500));
      value->set_xalign(0);
      setKey(*value, "status_cell_" + c.caption);
      cell->pack_start(*value, Gtk::PACK_SHRINK);
      cellValues_.push_back(value);
      cells_.add(*cell);
    }
    cellCaptions_ = captions;
    cells_.show_all();
  }
  for (std::size_t i = 0; i < v.cells.size(); ++i) {
    cellValues_[i]->set_text(v.cells[i].value);
    if (v.cells[i].caption == "IFAC") {
      cellValues_[i]->setColor(v.cells[i].accent ? Paint(&QuarnTokens::accent) : Paint(&QuarnTokens::inkFaint));
    }
  }
  onNode_ = std::move(onNodeDetails);
  node_->set_visible(v.nodeDetails && onNode_);

  clients_.set_visible(v.showsClients);
  if (!v.showsClients) return;
  const Json* list = json::optArray(entry, "connected_clients");
  const Json clients = list ? *list : Json::array();
  if (clients == shownClients_ && !clients_.get_children().empty()) return;
  shownClients_ = clients;
  for (Gtk::Widget* child : clients_.get_children()) clients_.remove(*child);
  auto* header = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL);
  header->set_margin_top(6);
  header->pack_start(*Gtk::make_managed<KitLabel>("CONNECTED CLIENTS", sansStyle(11.5, 600), &QuarnTokens::inkMuted),
                     Gtk::PACK_SHRINK);
  auto* count = Gtk::make_managed<KitLabel>(std::to_string(clients.size()) + " active", sansStyle(11.5, 600),
                                            clients.empty() ? Paint(&QuarnTokens::inkFaint) : Paint(&QuarnTokens::ok));
  setKey(*count, "clients_active");
  header->pack_end(*count, Gtk::PACK_SHRINK);
  clients_.pack_start(*header, Gtk::PACK_SHRINK);
  for (const Json& c : clients) {
    if (c.is_object()) clients_.pack_start(*clientCard(c), Gtk::PACK_SHRINK);
  }
  if (clients.empty()) {
    auto* none = Gtk::make_managed<KitLabel>("No clients currently connected.", sansStyle(12), &QuarnTokens::inkFaint);
    none->set_xalign(0);
    clients_.pack_start(*none, Gtk::PACK_SHRINK);
  }
  for (Gtk::Widget* child : clients_.get_children()) child->show_all();
}

} // namespace quarn
