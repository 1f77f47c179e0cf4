#include "lib/screens/networks/network_tree.hpp"

#include <glibmm/main.h>

#include <algorithm>
#include <set>

#include "lib/screens/networks/logic/network_settings.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_headers.hpp"
#include "lib/widgets/kit_marks.hpp"
#include "lib/widgets/kit_messages.hpp"
#include "lib/widgets/kit_rows.hpp"

namespace quarn {
namespace {

// About the height of a built device card, so the page's length and its
// scroll bar hardly move as cards are built.
constexpr int kSlotHeight = 58;

// Indented device cards stand under their network's header.
constexpr int kIndent = 24;

// What a device card draws; it is rebuilt only when this changes.
struct DeviceLook {
  std::string hash;
  std::string name;
  std::string label; // the avatar's initials come from it
  bool online = false;
  bool transport = false;
  VendorTier tier = VendorTier::unknown;
  friend bool operator==(const DeviceLook&, const DeviceLook&) = default;
};

// What a network's header draws.
struct HeaderLook {
  std::string name;
  bool collapsed = false;
  OrgRoleBadge role{OrgRole::member, ""};
  bool trusted = false;
  bool keyset = false;
  std::size_t devices = 0;
  friend bool operator==(const HeaderLook& a, const HeaderLook& b) {
    return a.name == b.name && a.collapsed == b.collapsed && a.role.role == b.role.role &&
           a.role.label == b.role.label && a.trusted == b.trusted && a.keyset == b.keyset && a.devices == b.devices;
  }
};

Gtk::Widget* deviceCard(const DeviceLook& d) {
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  row->pack_start(*Gtk::make_managed<QuarnAvatar>(d.label, 36, std::string(d.online ? "online" : "offline")),
                  Gtk::PACK_SHRINK);
  auto* text = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 3);
  auto* top = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
  auto* name = Gtk::make_managed<KitLabel>(d.name, sansStyle(14, 600), &QuarnTokens::ink);
  name->set_xalign(0);
  ellipsizeLine(*name);
  top->pack_start(*name, Gtk::PACK_SHRINK);
  auto* presence = Gtk::make_managed<OpsBadge>(d.online ? "ONLINE" : "OFFLINE",
                                               d.online ? Paint(&QuarnTokens::ok) : Paint(&QuarnTokens::inkFaint));
  presence->set_valign(Gtk::ALIGN_CENTER);
  top->pack_start(*presence, Gtk::PACK_SHRINK);
  if (d.transport) {
    top->pack_start(*Gtk::make_managed<KitIcon>("hub", 12, &QuarnTokens::inkMuted), Gtk::PACK_SHRINK);
    top->pack_start(*Gtk::make_managed<Mono>("TRANSPORT", 10, Paint(&QuarnTokens::inkMuted)), Gtk::PACK_SHRINK);
  }
  auto* vendor = Gtk::make_managed<VendorBadge>(d.tier, true, true);
  vendor->set_valign(Gtk::ALIGN_CENTER);
  top->pack_start(*vendor, Gtk::PACK_SHRINK);
  text->pack_start(*top, Gtk::PACK_SHRINK);
  auto* hash = Gtk::make_managed<Mono>(hash16(d.hash), 11, Paint(&QuarnTokens::inkFaint));
  hash->set_xalign(0);
  text->pack_start(*hash, Gtk::PACK_SHRINK);
  row->pack_start(*text, Gtk::PACK_EXPAND_WIDGET);
  auto* card = Gtk::make_managed<QuarnCard>(row, Insets::all(10));
  setKey(*card, "tree_device_" + d.hash);
  return card;
}

Gtk::Widget* headerContent(const std::string& id, const HeaderLook& h) {
  auto* header = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  header->pack_start(*Gtk::make_managed<KitIcon>(h.collapsed ? "chevron_right" : "expand_more", 20, &QuarnTokens::inkMuted),
                     Gtk::PACK_SHRINK);
  auto* name = Gtk::make_managed<KitLabel>(h.name, sansStyle(14, 700), &QuarnTokens::ink);
  ellipsizeLine(*name);
  header->pack_start(*name, Gtk::PACK_SHRINK);
  for (auto* b : {Gtk::make_managed<OpsBadge>(h.role.label, orgRoleBadgePaint(h.role.role)),
                  Gtk::make_managed<OpsBadge>(h.trusted ? "TRUSTED" : "NOT TRUSTED",
                                              h.trusted ? Paint(&QuarnTokens::ok) : Paint(&QuarnTokens::warn))}) {
    b->set_valign(Gtk::ALIGN_CENTER);
    header->pack_start(*b, Gtk::PACK_SHRINK);
  }
  if (!h.keyset) header->pack_start(*Gtk::make_managed<Mono>("PUBLIC ID ONLY", 10, Paint(&QuarnTokens::warn)), Gtk::PACK_SHRINK);
  if (h.devices > 0) {
    auto* count = Gtk::make_managed<Mono>(deviceCountText(h.devices), 11, Paint(&QuarnTokens::inkMuted));
    setKey(*count, "tree_count_" + id);
    header->pack_end(*count, Gtk::PACK_SHRINK);
  }
  return header;
}

} // namespace

Paint orgRoleBadgePaint(OrgRole role) {
  switch (role) {
  case OrgRole::active:
    return &QuarnTokens::accent;
  case OrgRole::member:
    return &QuarnTokens::inkFaint;
  case OrgRole::publicId:
    break;
  }
  return &QuarnTokens::inkMuted;
}

// A network's header bar: a tap collapses or opens its devices.
class NetworkTree::Header : public KitFrame {
public:
  Header(NetworkTree& tree, const std::string& id)
      : KitFrame([](const QuarnTokens&) { return FrameLook{}; }, Insets{0, 6, 0, 6}) {
    setKey(*this, "tree_header_" + id);
    setOnTap([&tree, id]() {
      tree.collapsed_[id] = !(tree.collapsed_.count(id) && tree.collapsed_[id]);
      tree.schedule();
    });
  }
  void apply(const std::string& id, const HeaderLook& look) {
    if (built_ && look == look_) return;
    built_ = true;
    look_ = look;
    setContent(headerContent(id, look));
    show_all();
  }

private:
  bool built_ = false;
  HeaderLook look_;
};

// One device: an empty slot of about the card's height until it comes near
// the view, then the card, rebuilt only when what it shows changes.
class NetworkTree::DeviceSlot : public Gtk::Box {
public:
  explicit DeviceSlot(bool indented) : Gtk::Box(Gtk::ORIENTATION_VERTICAL) {
    if (indented) set_margin_start(kIndent);
    set_size_request(-1, kSlotHeight);
  }
  void apply(const DeviceLook& look) {
    if (look == look_ && (card_ || !revealed_)) return;
    look_ = look;
    if (revealed_) build();
  }
  void reveal() {
    if (revealed_) return;
    revealed_ = true;
    set_size_request(-1, -1);
    build();
  }
  bool revealed() const { return revealed_; }

private:
  void build() {
    delete card_;
    card_ = deviceCard(look_);
    pack_start(*card_, Gtk::PACK_SHRINK);
    card_->show_all();
  }
  DeviceLook look_;
  bool revealed_ = false;
  Gtk::Widget* card_ = nullptr;
};

NetworkTree::NetworkTree(QuarnProvider& store, std::map<std::string, bool>& collapsed)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8), store_(store), collapsed_(collapsed) {
  setKey(*this, "network_tree");
  sub_ = store_.addListener([this]() { schedule(); });
  refresh();
}

NetworkTree::~NetworkTree() {
  scrolled_.disconnect();
  sub_.cancel();
}

std::size_t NetworkTree::builtDevices() const {
  return static_cast<std::size_t>(
      std::count_if(slots_.begin(), slots_.end(), [](const DeviceSlot* s) { return s->revealed(); }));
}

void NetworkTree::schedule() { refreshIdle_.schedule(); }

void NetworkTree::refresh() {
  std::vector<const Peer*> peers;
  for (const auto& p : store_.peers()) peers.push_back(p.get());
  const OrgTree tree = orgTree(store_.orgs(), store_.primaryPublisher(), peers);
  const DateTime now = DateTime::now(Clock::system());

  std::vector<Gtk::Widget*> order;
  std::map<std::string, Gtk::Widget*> next;
  std::vector<DeviceSlot*> slots;
  // Takes the row under `key` (made by `make` when it is new) into the new order.
  auto take = [&](const std::string& key, auto make) -> Gtk::Widget* {
    if (next.count(key)) return nullptr; // a device listed twice shows once
    Gtk::Widget* w = nullptr;
    if (auto it = rows_.find(key); it != rows_.end()) {
      w = it->second;
      rows_.erase(it);
    } else {
      w = make();
      pack_start(*w, Gtk::PACK_SHRINK);
      w->show();
    }
    next[key] = w;
    order.push_back(w);
    return w;
  };
  auto device = [&](const std::string& section, std::size_t index, bool indented) {
    const Peer& p = *peers[index];
    auto* slot = static_cast<DeviceSlot*>(
        take("d/" + section + "/" + p.destinationHash, [indented]() { return Gtk::make_managed<DeviceSlot>(indented); }));
    if (!slot) return;
    const VendorTier tier = p.vendorVerified ? VendorTier::verified : p.protoVersion ? VendorTier::quarn
                                                                                     : VendorTier::unknown;
    slot->apply(DeviceLook{.hash = p.destinationHash,
                           .name = store_.getPeerName(p.destinationHash),
                           .label = p.label(),
                           .online = p.isOnline(now),
                           .transport = p.isTransport,
                           .tier = tier});
    slots.push_back(slot);
  };

  for (const OrgTreeSection& section : tree.sections) {
    const std::string id = section.org.orgId;
    const bool collapsed = collapsed_.count(id) && collapsed_[id];
    auto* header = static_cast<Header*>(take("h/" + id, [this, &id]() { return Gtk::make_managed<Header>(*this, id); }));
    header->apply(id, HeaderLook{.name = section.org.displayName,
                                 .collapsed = collapsed,
                                 .role = orgRoleBadge(section.org, section.selected),
                                 .trusted = section.org.trusted,
                                 .keyset = section.org.hasKeyset(),
                                 .devices = section.devices.size()});
    if (collapsed) continue;
    if (section.devices.empty()) {
      take("n/" + id, []() {
        auto* none = Gtk::make_managed<QuarnHint>("No other devices seen on this network yet.");
        none->set_margin_start(kIndent);
        return none;
      });
    }
    for (std::size_t i : section.devices) device(id, i, true);
  }
  if (!tree.unaffiliated.empty()) {
    take("u", []() {
      auto* header = Gtk::make_managed<SectionHeader>("UNAFFILIATED");
      header->set_margin_top(12);
      setKey(*header, "tree_unaffiliated");
      return header;
    });
    for (std::size_t i : tree.unaffiliated) device("", i, false);
  }

  // Rows no longer shown go; the rest stand in the new order.
  for (auto& [key, w] : rows_) delete w;
  rows_ = std::move(next);
  slots_ = std::move(slots);
  std::vector<Gtk::Widget*> current = get_children();
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (i < current.size() && current[i] == order[i]) continue;
    reorder_child(*order[i], static_cast<int>(i));
    current.erase(std::find(current.begin(), current.end(), order[i]));
    current.insert(current.begin() + static_cast<std::ptrdiff_t>(i), order[i]);
  }
  scheduleReveal();
}

void NetworkTree::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  Gtk::Box::on_hierarchy_changed(previousToplevel);
  followScroller();
}

void NetworkTree::followScroller() {
  auto* scroller = dynamic_cast<Gtk::ScrolledWindow*>(get_ancestor(GTK_TYPE_SCROLLED_WINDOW));
  if (scroller == scroller_) return;
  scrolled_.disconnect();
  scroller_ = scroller;
  if (scroller_) {
    scrolled_ = scroller_->get_vadjustment()->signal_value_changed().connect([this]() { scheduleReveal(); });
  }
  scheduleReveal();
}

void NetworkTree::on_size_allocate(Gtk::Allocation& allocation) {
  Gtk::Box::on_size_allocate(allocation);
  // Building cards inside a layout pass is not allowed: after it.
  scheduleReveal();
}

void NetworkTree::on_map() {
  Gtk::Box::on_map();
  // A reveal that ran before the tree was mapped found nothing to measure.
  scheduleReveal();
}

void NetworkTree::scheduleReveal() { revealIdle_.schedule(); }

void NetworkTree::revealNear() {
  if (!get_mapped()) return;
  if (!scroller_) {
    // Nothing scrolls the tree: all of it is in view.
    for (DeviceSlot* slot : slots_) slot->reveal();
    return;
  }
  int x = 0, top = 0;
  if (!translate_coordinates(*scroller_, 0, 0, x, top)) return;
  // A page above and below the visible part is built too.
  const int page = scroller_->get_allocated_height();
  const int from = -top - page, to = -top + 2 * page;
  const int origin = get_allocation().get_y();
  for (DeviceSlot* slot : slots_) {
    if (slot->revealed()) continue;
    const Gtk::Allocation a = slot->get_allocation();
    // Not laid out yet (a new slot, or the map came before the layout): its
    // place is unknown, and the layout schedules another look.
    if (a.get_height() <= 1) continue;
    const int y = a.get_y() - origin;
    if (y + a.get_height() >= from && y <= to) slot->reveal();
  }
}

} // namespace quarn
