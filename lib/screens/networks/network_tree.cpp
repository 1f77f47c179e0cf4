/*
 * Lays out the mesh page's contacts as a lazily built list of rows. A refresh turns the store's
 * networks and peers into two parallel lists, the items and their keys, and hands the keys to the
 * LazyRows list, which calls back with indexes into them to make and fill rows. Store changes and
 * header taps both end in schedule(), so the lists are replaced in an idle pass and not in the
 * middle of an event. The LazyRows exists only while the tree stands inside a scrolled window;
 * before that a refresh just collects items for it.
 */
#include "lib/screens/networks/network_tree.hpp"

#include <glibmm/main.h>

#include <algorithm>
#include <unordered_set>

#include "lib/screens/networks/logic/network_settings.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_headers.hpp"
#include "lib/widgets/kit_marks.hpp"
#include "lib/widgets/kit_messages.hpp"
#include "lib/widgets/kit_rows.hpp"
#include "lib/widgets/lazy_rows.hpp"

namespace quarn {
namespace {

// About the height of a built device card, so the page's length and its
// scroll bar hardly move as cards are built.
constexpr int kRowEstimate = 58;

// Indented device cards stand under their network's header.
constexpr int kIndent = 24;

// What a device card draws; it is rebuilt only when this changes.
struct DeviceLook {
  // The full destination hash: it goes into the row's widget key, while the card's text shows
  // hash16 of it.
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
  // Counted from the whole section, so a collapsed network still tells how many devices it has.
  std::size_t devices = 0;
  // Written out by hand, with the role compared by its two parts. A field added to this struct
  // must be added here too, or Header::apply() takes a changed look for the old one and leaves the
  // old header standing.
  friend bool operator==(const HeaderLook& a, const HeaderLook& b) {
    return a.name == b.name && a.collapsed == b.collapsed && a.role.role == b.role.role &&
           a.role.label == b.role.label && a.trusted == b.trusted && a.keyset == b.keyset && a.devices == b.devices;
  }
};

// What a device's card holds.
Gtk::Widget* deviceContent(const DeviceLook& d) {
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
  return row;
}

// The id is no part of the look: it only names the count label's key, and a row keeps its id for
// as long as it keeps its key.
Gtk::Widget* headerContent(const std::string& id, const HeaderLook& h) {
  auto* header = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  header->pack_start(*Gtk::make_managed<KitIcon>(h.collapsed ? "chevron_right" : "expand_more", 20, &QuarnTokens::inkMuted),
                     Gtk::PACK_SHRINK);
  auto* name = Gtk::make_managed<KitLabel>(h.name, sansStyle(14, 700), &QuarnTokens::ink);
  ellipsizeLine(*name);
  header->pack_start(*name, Gtk::PACK_SHRINK);
  // Both badges get the same alignment and packing; their order in this list is their order on
  // screen, role first.
  for (auto* b : {Gtk::make_managed<OpsBadge>(h.role.label, orgRoleBadgePaint(h.role.role)),
                  Gtk::make_managed<OpsBadge>(h.trusted ? "TRUSTED" : "NOT TRUSTED",
                                              h.trusted ? Paint(&QuarnTokens::ok) : Paint(&QuarnTokens::warn))}) {
    b->set_valign(Gtk::ALIGN_CENTER);
    header->pack_start(*b, Gtk::PACK_SHRINK);
  }
  if (!h.keyset) header->pack_start(*Gtk::make_managed<Mono>("PUBLIC ID ONLY", 10, Paint(&QuarnTokens::warn)), Gtk::PACK_SHRINK);
  // With no devices there is no count label at all. The count is packed from the end, so it stands
  // at the far edge, away from the name and badges.
  if (h.devices > 0) {
    auto* count = Gtk::make_managed<Mono>(deviceCountText(h.devices), 11, Paint(&QuarnTokens::inkMuted));
    setKey(*count, "tree_count_" + id);
    header->pack_end(*count, Gtk::PACK_SHRINK);
  }
  return header;
}

} // namespace

// The public-ID role leaves the switch for the last return, which also gives a value outside the
// enum a colour. There is no default case, so a compiler can warn when a new role is not handled
// here.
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
  // The tap handler takes its own copy of the id, because the item it came from is replaced at the
  // next refresh. The tree is held by reference, which works because the header is a row inside
  // that tree.
  Header(NetworkTree& tree, const std::string& id)
      : KitFrame([](const QuarnTokens&) { return FrameLook{}; }, Insets{0, 6, 0, 6}) {
    setKey(*this, "tree_header_" + id);
    setOnTap([&tree, id]() {
      // A network without an entry counts as open: its first tap stores true, the next one false,
      // then true again.
      tree.collapsed_[id] = !(tree.collapsed_.count(id) && tree.collapsed_[id]);
      // The new state is drawn by the idle refresh, so the rows are not changed while this tap is
      // still being handled.
      tree.schedule();
    });
  }
  void apply(const std::string& id, const HeaderLook& look) {
    // The flag is needed besides the comparison: a first look that equals the default one would
    // otherwise leave the header without content.
    if (built_ && look == look_) return;
    built_ = true;
    look_ = look;
    // Read as what a tap does to the devices under it.
    setAccessibleExpanded(!look.collapsed);
    setContent(headerContent(id, look));
    show_all();
  }

private:
  bool built_ = false;
  HeaderLook look_;
};

// One device's card, the row itself (a box around it was one more widget
// to make, style and lay out for each device near the view); what it holds
// is made again only when what it shows changes.
class NetworkTree::DeviceRow : public QuarnCard {
public:
  // Starts without content, which apply() puts in. The indent can be set once, because a device's
  // key names its section and a kept row therefore never moves between a network and the
  // unaffiliated devices.
  explicit DeviceRow(bool indented) : QuarnCard(nullptr, Insets::all(10)) {
    if (indented) set_margin_start(kIndent);
  }
  void apply(const DeviceLook& look) {
    if (built_ && look == look_) return;
    built_ = true;
    look_ = look;
    setKey(*this, "tree_device_" + look_.hash);
    setContent(deviceContent(look_));
    content()->show_all();
  }

private:
  bool built_ = false;
  DeviceLook look_;
};

// What one row of the tree shows; its kind follows from its key.
struct NetworkTree::Item {
  // "none" is the hint under an open network without devices; "unaffiliated" is the heading above
  // the devices that belong to no saved network.
  enum class Kind { header, device, none, unaffiliated };
  Kind kind = Kind::device;
  // Set for headers and hints; device rows and the unaffiliated heading leave it empty.
  std::string id{}; // the network's
  HeaderLook header{};
  // A device's look is worked out only while its row is built.
  PeerPtr peer{};
  bool indented = false;
};

// The first refresh runs at once, so items and keys are ready before the tree is placed. There is
// no list yet, and followScroller() hands the keys over later.
NetworkTree::NetworkTree(QuarnProvider& store, std::map<std::string, bool>& collapsed)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), store_(store), collapsed_(collapsed) {
  setKey(*this, "network_tree");
  sub_ = store_.addListener([this]() { schedule(); });
  refresh();
}

// The idle is declared after the subscription and so is destroyed before it. Cancelling here keeps
// a store notice from reaching schedule() when the idle is already gone.
NetworkTree::~NetworkTree() { sub_.cancel(); }

// Headers, hints and the unaffiliated heading are also among the built rows, so the rows are told
// apart by type. Without a scrolled window there is no list and the answer is 0.
std::size_t NetworkTree::builtDevices() const {
  if (!list_) return 0;
  const auto& built = list_->builtInOrder();
  return static_cast<std::size_t>(
      std::count_if(built.begin(), built.end(), [](Gtk::Widget* w) { return dynamic_cast<DeviceRow*>(w); }));
}

void NetworkTree::schedule() { refreshIdle_.schedule(); }

void NetworkTree::refresh() {
  // orgTree() answers with indexes into this vector. It is filled in the order of store_.peers(),
  // so the same index finds the same peer there; skipping an entry here would shift all that
  // follow.
  std::vector<const Peer*> peers;
  for (const auto& p : store_.peers()) peers.push_back(p.get());
  const OrgTree tree = orgTree(store_.orgs(), store_.primaryPublisher(), peers);
  // Taken once per refresh, so the cards are judged online or offline by the same moment, also
  // those built later while scrolling.
  now_ = DateTime::now(Clock::system());

  std::vector<Item> items;
  std::vector<std::string> keys;
  std::unordered_set<std::string> seen;
  auto add = [&](std::string key, Item item) {
    if (!seen.insert(key).second) return; // a device listed twice shows once
    keys.push_back(std::move(key));
    items.push_back(std::move(item));
  };
  // The section is part of the key, so a peer heard through two networks gets a row under both:
  // hash ab under n1 and n2 gives d/n1/ab and d/n2/ab. Unaffiliated devices have an empty section,
  // as in d//ab.
  auto device = [&](const std::string& section, std::size_t index, bool indented) {
    const PeerPtr& p = store_.peers()[index];
    add("d/" + section + "/" + p->destinationHash, Item{.kind = Item::Kind::device, .peer = p, .indented = indented});
  };

  for (const OrgTreeSection& section : tree.sections) {
    const std::string id = section.org.orgId;
    // Asking count() first keeps the lookup from adding an entry for a network that was never
    // tapped.
    const bool collapsed = collapsed_.count(id) && collapsed_[id];
    add("h/" + id, Item{.kind = Item::Kind::header,
                        .id = id,
                        .header = HeaderLook{.name = section.org.displayName,
                                             .collapsed = collapsed,
                                             .role = orgRoleBadge(section.org, section.selected),
                                             .trusted = section.org.trusted,
                                             .keyset = section.org.hasKeyset(),
                                             .devices = section.devices.size()}});
    // A collapsed network adds its header alone, without device rows or the hint.
    if (collapsed) continue;
    if (section.devices.empty()) add("n/" + id, Item{.kind = Item::Kind::none, .id = id});
    for (std::size_t i : section.devices) device(id, i, true);
  }
  // This section has no collapsed state, and its heading appears only when there is something to
  // put under it.
  if (!tree.unaffiliated.empty()) {
    add("u", Item{.kind = Item::Kind::unaffiliated});
    for (std::size_t i : tree.unaffiliated) device("", i, false);
  }
  // Both lists are replaced before the keys are handed on, because the list's callbacks index
  // items_ by position in keys_. The two must have the same length and order.
  items_ = std::move(items);
  keys_ = std::move(keys);
  // Built rows of kept keys stay and take their items again.
  if (list_) list_->setKeys(keys_);
}

// Headers and device cards leave here empty and get their content in applyRow(); the hint and the
// unaffiliated heading never change and are finished here. The key's prefix fixes the kind, so a
// kept row is still of the right class for its new item.
Gtk::Widget* NetworkTree::makeRow(std::size_t index) {
  const Item& item = items_[index];
  switch (item.kind) {
  case Item::Kind::header:
    return Gtk::make_managed<Header>(*this, item.id);
  case Item::Kind::device:
    return Gtk::make_managed<DeviceRow>(item.indented);
  case Item::Kind::none: {
    auto* none = Gtk::make_managed<QuarnHint>("No other devices seen on this network yet.");
    none->set_margin_start(kIndent);
    none->show_all();
    return none;
  }
  case Item::Kind::unaffiliated:
    break;
  }
  auto* header = Gtk::make_managed<SectionHeader>("UNAFFILIATED");
  header->set_margin_top(12);
  setKey(*header, "tree_unaffiliated");
  header->show_all();
  return header;
}

// The casts are unchecked and rely on makeRow() having made the row for the same kind of item.
// Hints and the unaffiliated heading pass through untouched.
void NetworkTree::applyRow(Gtk::Widget& row, std::size_t index) {
  const Item& item = items_[index];
  if (item.kind == Item::Kind::header) static_cast<Header&>(row).apply(item.id, item.header);
  if (item.kind != Item::Kind::device) return;
  const Peer& p = *item.peer;
  // Verification wins over the protocol version: a peer with both is shown as verified, one with
  // only a version as quarn, and one with neither as unknown.
  const VendorTier tier = p.vendorVerified ? VendorTier::verified : p.protoVersion ? VendorTier::quarn
                                                                                   : VendorTier::unknown;
  static_cast<DeviceRow&>(row).apply(DeviceLook{.hash = p.destinationHash,
                                                .name = store_.getPeerName(p.destinationHash),
                                                .label = p.label(),
                                                .online = p.isOnline(now_),
                                                .transport = p.isTransport,
                                                .tier = tier});
}

// GTK emits this when the toplevel above the tree changes, which includes being put into a window
// and taken out of one.
void NetworkTree::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  Gtk::Box::on_hierarchy_changed(previousToplevel);
  followScroller();
}

// The list builds what the view of the nearest scrolled window shows; a tree
// moved under another one gets a list of its own.
void NetworkTree::followScroller() {
  auto* scroller = dynamic_cast<Gtk::ScrolledWindow*>(get_ancestor(GTK_TYPE_SCROLLED_WINDOW));
  if (scroller == scroller_) return;
  // The old list goes with its built rows, since it was made for the old scroller. On the first
  // call it is null and the delete does nothing.
  delete list_;
  list_ = nullptr;
  scroller_ = scroller;
  if (!scroller_) return;
  list_ = Gtk::make_managed<LazyRows>(
      *scroller_, [this](std::size_t i) { return makeRow(i); },
      [this](Gtk::Widget& row, std::size_t i) { applyRow(row, i); });
  list_->setColumns(1, 0, 8);
  list_->setEstimate(kRowEstimate);
  pack_start(*list_, Gtk::PACK_SHRINK);
  // The items were collected by earlier refreshes, so the new list can fill itself without another
  // one.
  list_->setKeys(keys_);
  list_->show();
}

} // namespace quarn
