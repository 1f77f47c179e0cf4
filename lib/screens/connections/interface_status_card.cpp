/*
 * Shows one interface's state as a bar, title row and grid of values, with a list of connected
 * clients underneath. The constructor builds the fixed widgets once and leaves their texts blank;
 * show() then turns a JSON entry into an InterfaceStatusView and writes it into them. What was
 * last shown is kept in members such as shownIcon_, shownOnline_ and cellCaptions_, and comparing
 * against them decides whether a part is rebuilt or left alone. The client section is built on the
 * first entry that needs it, and its cards are then reused by later calls.
 */
#include "lib/screens/connections/interface_status_card.hpp"

#include "lib/screens/connections/logic/interface_detail_model.hpp"
#include "lib/screens/connections/logic/interface_status_model.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_base.hpp"
#include "lib/widgets/kit_buttons.hpp"
#include "lib/widgets/kit_marks.hpp"
#include "lib/widgets/kit_rows.hpp"
#include "lib/widgets/replace_content.hpp"

namespace quarn {

// One client's card; its texts and colours follow the client in place.
class InterfaceStatusCard::ClientCard : public QuarnCard {
public:
  // Starts with an offline-coloured bar and blank labels; update() has to run once before the card
  // says anything.
  ClientCard() : QuarnCard(nullptr, Insets::all(10)) {
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
    auto* top = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    address_ = Gtk::make_managed<KitLabel>("", monoStyle(12.5, 500));
    address_->set_xalign(0);
    top->pack_start(*address_, Gtk::PACK_EXPAND_WIDGET);
    presence_ = Gtk::make_managed<KitLabel>("", sansStyle(10.5, 700));
    top->pack_end(*presence_, Gtk::PACK_SHRINK);
    box->pack_start(*top, Gtk::PACK_SHRINK);
    traffic_ = Gtk::make_managed<KitLabel>("", monoStyle(11), &QuarnTokens::inkMuted);
    traffic_->set_xalign(0);
    box->pack_start(*traffic_, Gtk::PACK_SHRINK);
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
    bar_ = Gtk::make_managed<KitFrame>(barLook(false));
    bar_->set_size_request(3, -1);
    row->pack_start(*bar_, Gtk::PACK_SHRINK);
    row->pack_start(*box, Gtk::PACK_EXPAND_WIDGET);
    setContent(row);
    setKey(*this, "connected_client");
    // The card shows its own tree because it ends up inside clients_, which is marked no-show-all,
    // so a show_all() from further up does not reach it.
    show_all();
  }

  void update(const Json& client) {
    const bool online = json::isTrue(client, "online");
    // Unchanged texts are left alone: setting one costs a new layout.
    const std::string address = _clientDisplayAddress(client);
    setTextIfChanged(*address_, address);
    const std::string traffic =
        "TX: " + valueText(client, "tx_str", "0 B") + " \u00b7 RX: " + valueText(client, "rx_str", "0 B");
    setTextIfChanged(*traffic_, traffic);
    // shown_ marks the first call. online_ starts as false, so without the flag a client that is
    // offline from the start would match it and keep a blank presence label.
    if (shown_ && online == online_) return;
    shown_ = true;
    online_ = online;
    presence_->set_text(online ? "ONLINE" : "OFFLINE");
    presence_->setColor(online ? Paint(&QuarnTokens::ok) : Paint(&QuarnTokens::inkFaint));
    bar_->setLook(barLook(online));
  }

private:
  // Returns a function of the tokens rather than a fixed colour, so the fill comes from whichever
  // token set is passed in. The flag is captured by value because the function outlives this call.
  static KitFrame::LookFn barLook(bool online) {
    return [online](const QuarnTokens& tk) { return FrameLook{.fill = online ? tk.ok : tk.borderStrong, .radius = 2}; };
  }
  KitLabel* address_;
  KitLabel* presence_;
  KitLabel* traffic_;
  KitFrame* bar_;
  bool shown_ = false;
  bool online_ = false;
};


// The label and button pointers are managed widgets owned by the containers they are packed into,
// so there is nothing to delete here. iconSlot_ and dotSlot_ stay empty until show() fills them.
InterfaceStatusCard::InterfaceStatusCard() : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10) {
  auto* body = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 10);
  auto* top = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  top->pack_start(iconSlot_, Gtk::PACK_SHRINK);
  auto* titles = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  titles->set_valign(Gtk::ALIGN_CENTER);
  name_ = Gtk::make_managed<KitLabel>("", sansStyle(15, 600));
  name_->set_xalign(0);
  name_->set_ellipsize(Pango::ELLIPSIZE_END);
  subtitle_ = Gtk::make_managed<KitLabel>("", monoStyle(11.5), &QuarnTokens::inkMuted);
  subtitle_->set_xalign(0);
  // Cut in the middle, so both the start and the end of a long subtitle stay readable.
  subtitle_->set_ellipsize(Pango::ELLIPSIZE_MIDDLE);
  setKey(*subtitle_, "interface_status_subtitle");
  titles->pack_start(*name_, Gtk::PACK_SHRINK);
  titles->pack_start(*subtitle_, Gtk::PACK_SHRINK);
  top->pack_start(*titles, Gtk::PACK_EXPAND_WIDGET);
  badge_ = Gtk::make_managed<KitLabel>("", sansStyle(10.5, 700), &QuarnTokens::accent);
  badge_->set_valign(Gtk::ALIGN_CENTER);
  setKey(*badge_, "interface_mode_badge");
  auto* presence = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
  presence->set_valign(Gtk::ALIGN_CENTER);
  presence->pack_start(dotSlot_, Gtk::PACK_SHRINK);
  online_ = Gtk::make_managed<KitLabel>("", sansStyle(12, 600));
  setKey(*online_, "interface_online");
  presence->pack_start(*online_, Gtk::PACK_SHRINK);
  // pack_end fills from the right edge inwards: the badge, packed first, sits outermost and the
  // presence text to its left.
  top->pack_end(*badge_, Gtk::PACK_SHRINK);
  top->pack_end(*presence, Gtk::PACK_SHRINK);
  body->pack_start(*top, Gtk::PACK_SHRINK);
  cells_.set_selection_mode(Gtk::SELECTION_NONE);
  cells_.set_max_children_per_line(8);
  cells_.set_column_spacing(18);
  cells_.set_row_spacing(8);
  body->pack_start(cells_, Gtk::PACK_SHRINK);
  // The handler looks up onNode_ when pressed, so show() can swap the callback without rebuilding
  // the button.
  node_ = Gtk::make_managed<QuarnButton>(QuarnButtonParams{.label = "Node details",
                                                           .trailingIcon = "chevron_right",
                                                           .onPressed = [this]() {
                                                             if (onNode_) onNode_();
                                                           },
                                                           .variant = QuarnButtonVariant::ghost,
                                                           .size = QuarnButtonSize::small});
  node_->set_halign(Gtk::ALIGN_START);
  setKey(*node_, "node_details");
  // Keeps a show_all() on a parent from revealing the button; its visibility is decided in show().
  node_->set_no_show_all(true);
  body->pack_start(*node_, Gtk::PACK_SHRINK);
  // The accent bar along the card's left edge, the content beside it.
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  auto* bar = Gtk::make_managed<KitFrame>([](const QuarnTokens& tk) { return FrameLook{.fill = tk.accent, .radius = 2}; });
  bar->set_size_request(3, -1);
  row->pack_start(*bar, Gtk::PACK_SHRINK);
  row->pack_start(*body, Gtk::PACK_EXPAND_WIDGET);
  pack_start(*Gtk::make_managed<QuarnCard>(row), Gtk::PACK_SHRINK);
  clients_.set_no_show_all(true);
  pack_start(clients_, Gtk::PACK_SHRINK);
}

void InterfaceStatusCard::show(const Json& entry, std::function<void()> onNodeDetails) {
  const InterfaceStatusView v = interfaceStatusView(entry);
  setTextIfChanged(*name_, v.name);
  setTextIfChanged(*subtitle_, v.subtitle);
  // The tile is rebuilt only when the icon name differs from the last one, so a poll with the same
  // icon leaves the widget in place.
  if (v.icon != shownIcon_) {
    shownIcon_ = v.icon;
    // get_children() returns a separate list, so deleting while looping is fine; deleting a child
    // also takes it out of the slot.
    for (Gtk::Widget* old : iconSlot_.get_children()) delete old;
    auto* tile = Gtk::make_managed<IconTile>(v.icon, 20, Paint(&QuarnTokens::accent));
    tile->set_valign(Gtk::ALIGN_CENTER);
    iconSlot_.pack_start(*tile, Gtk::PACK_SHRINK);
    tile->show_all();
  }
  // An empty shownOnline_ means nothing has been shown yet, so the first call builds the dot and
  // text even for an offline interface.
  if (!shownOnline_ || *shownOnline_ != v.online) {
    shownOnline_ = v.online;
    for (Gtk::Widget* old : dotSlot_.get_children()) delete old;
    auto* dot = Gtk::make_managed<StatusDot>(std::string(v.online ? "online" : "offline"), 8);
    dot->set_valign(Gtk::ALIGN_CENTER);
    dotSlot_.pack_start(*dot, Gtk::PACK_SHRINK);
    dot->show();
    online_->set_text(v.online ? "Online" : "Offline");
    online_->setColor(v.online ? Paint(&QuarnTokens::ok) : Paint(&QuarnTokens::inkFaint));
  }
  badge_->set_text(v.modeBadge);

  std::vector<std::string> captions;
  for (const auto& c : v.cells) captions.push_back(c.caption);
  // Compares the captions in order. Going from {"A", "B"} to {"A"} rebuilds the grid, while a new
  // value under the same captions does not. cellValues_ points at labels in the old cells, so it
  // is cleared together with them.
  if (captions != cellCaptions_) {
    replaceContent(cells_);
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
  // Indexing is in range because equal captions mean equal counts, and a rebuild adds one label
  // per cell.
  for (std::size_t i = 0; i < v.cells.size(); ++i) {
    cellValues_[i]->set_text(v.cells[i].value);
    // The accent can change while the caption stays the same, so this colour is set on each call
    // and not just at a rebuild.
    if (v.cells[i].caption == "IFAC") {
      cellValues_[i]->setColor(v.cells[i].accent ? Paint(&QuarnTokens::accent) : Paint(&QuarnTokens::inkFaint));
    }
  }
  onNode_ = std::move(onNodeDetails);
  // Tests the member, since the parameter has just been moved from. The button needs both the
  // view's consent and a callback to run.
  node_->set_visible(v.nodeDetails && onNode_);

  clients_.set_visible(v.showsClients);
  // Existing cards stay as they were while the section is hidden; the next entry that shows
  // clients brings them up to date.
  if (!v.showsClients) return;
  const Json* list = json::optArray(entry, "connected_clients");
  // These pointers refer into entry and are used only during this call. Elements that are not
  // objects are skipped, so [object, null, object] gives two cards and "2 active".
  std::vector<const Json*> clients;
  if (list) {
    for (const Json& c : *list) {
      if (c.is_object()) clients.push_back(&c);
    }
  }
  // clientsHeader_ doubles as the built-already flag, so the header, the empty notice and the card
  // box are created once.
  if (!clientsHeader_) {
    auto* header = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL);
    header->set_margin_top(6);
    header->pack_start(*Gtk::make_managed<KitLabel>("CONNECTED CLIENTS", sansStyle(11.5, 600), &QuarnTokens::inkMuted),
                       Gtk::PACK_SHRINK);
    clientsCount_ = Gtk::make_managed<KitLabel>("", sansStyle(11.5, 600));
    setKey(*clientsCount_, "clients_active");
    header->pack_end(*clientsCount_, Gtk::PACK_SHRINK);
    clients_.pack_start(*header, Gtk::PACK_SHRINK);
    noClients_ = Gtk::make_managed<KitLabel>("No clients currently connected.", sansStyle(12), &QuarnTokens::inkFaint);
    noClients_->set_xalign(0);
    clients_.pack_start(*noClients_, Gtk::PACK_SHRINK);
    clients_.pack_start(clientCards_, Gtk::PACK_SHRINK);
    // The box itself never shows with its tree; its parts do.
    header->show_all();
    noClients_->show();
    clientCards_.show();
    clientsHeader_ = header;
  }
  clientsCount_->set_text(std::to_string(clients.size()) + " active");
  clientsCount_->setColor(clients.empty() ? Paint(&QuarnTokens::inkFaint) : Paint(&QuarnTokens::ok));
  noClients_->set_visible(clients.empty());
  // Cards are kept by position: a poll changes texts, only a change of the
  // count adds or drops cards at the end.
  while (cards_.size() > clients.size()) {
    // With three cards and one client, this runs twice and leaves the first card. Deleting the
    // card removes it from clientCards_, and the pop then drops the dangling pointer.
    delete cards_.back();
    cards_.pop_back();
  }
  while (cards_.size() < clients.size()) {
    cards_.push_back(Gtk::make_managed<ClientCard>());
    clientCards_.pack_start(*cards_.back(), Gtk::PACK_SHRINK);
  }
  // Both loops have made the two sizes equal, so each client has a card at its own index.
  for (std::size_t i = 0; i < clients.size(); ++i) cards_[i]->update(*clients[i]);
}

} // namespace quarn
