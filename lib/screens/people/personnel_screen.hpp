#pragma once
// The People tab: the contacts in two sections (network and personal), a
// roster filter and a search, the header's more menu and add-contact action,
// the "Network settings" row, and each contact's options. Everything shown
// is the store's state; rows are kept by contact and redrawn in place, once
// per idle however many notifications arrive.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <gtkmm.h>

#include "lib/screens/app_shell.hpp"
#include "lib/screens/contact_empty_state_store.hpp"
#include "lib/screens/people/logic/people_roster.hpp"
#include "lib/screens/people/logic/roster_model.hpp"
#include "lib/screens/people/peer_rows.hpp"
#include "lib/screens/people/people_widgets.hpp"
#include "lib/widgets/frame_once.hpp"

namespace quarn {

class QuarnTextField;
class RosterFilterCard;
class KitFrame;
class LazyRows;

// The pages the People tab opens that belong to other screens; unset ones
// push a placeholder page under a back header.
struct PeopleOpeners {
  // The settings screen opened on its Network section, with a back callback.
  std::function<Gtk::Widget*(QuarnProvider&, std::function<void()> onBack)> networkSettings{};
  ShareQuarnIdOpener shareQuarnId{};
};

class PersonnelScreen : public Gtk::Box {
public:
  PersonnelScreen(QuarnProvider& store, OpenChat openChat, PeopleOpeners openers = {});
  ~PersonnelScreen() override;

  static std::set<std::string> duplicatedDisplayNames(std::span<const PeerPtr> peers) {
    return people::duplicatedDisplayNames(peers);
  }
  static std::string shortHash(std::string_view text) { return people::shortHash(text); }

  // For tests: the row of a contact when shown, and the current layout.
  PeerRowView* rowFor(const std::string& hash) const;
  people::RosterLayout layout() const { return layout_; }
  void focusSearch();

private:
  // The contacts of one section and what their rows need; rows exist only
  // near the view (LazyRows) and take their looks from here.
  struct Section {
    LazyRows* rows = nullptr;
    std::vector<PeerPtr> peers{};
    bool network = false;
  };
  void refresh();
  void relayout(int width);
  void syncSection(Section& section, const std::vector<PeerPtr>& peers);
  void applyRow(PeerRowView& row, const Section& section, std::size_t index);
  PeerRowMode modeFor(bool network) const;
  LazyRows* makeSection(Section& section);
  Gtk::Widget* makeHeader();
  Gtk::Widget* makeSearch();
  bool onWindowKey(GdkEventKey* event);

  // Actions (people_actions.cpp).
  void openMoreMenu();
  void openOptions(const std::string& hash, Gtk::Widget& anchor);
  void openDetail(const std::string& hash);
  void openAddContact();
  void openNetworkSettings();
  void openShare();
  void showBlockedSheet();
  void announce();
  static Task<void> moreMenu(PersonnelScreen* self, WeakLife life);
  static Task<void> options(PersonnelScreen* self, WeakLife life, std::string hash, Gtk::Widget* anchor);
  static Task<void> removeContact(PersonnelScreen* self, WeakLife life, Peer peer);
  static Task<void> block(PersonnelScreen* self, WeakLife life, Peer peer);
  static Task<void> unblock(PersonnelScreen* self, WeakLife life, Peer peer);
  static Task<void> announceNow(PersonnelScreen* self, WeakLife life);
  static Task<void> restartNetworking(PersonnelScreen* self, WeakLife life);
  static Task<void> makeRoster(PersonnelScreen* self, WeakLife life);

  QuarnProvider& store_;
  OpenChat openChat_;
  PeopleOpeners openers_;
  std::string query_;
  std::optional<std::string> rosterChoice_;
  bool announcing_ = false;

  people::RosterModel roster_;
  // Shared with the contact dialogs, which may outlive the tab.
  std::shared_ptr<people::NetworkSightings> sightings_ = std::make_shared<people::NetworkSightings>();
  // A long contact list's entries are being made on a worker; the sections
  // keep what they show until they come.
  bool makingRoster_ = false;
  // The worker failed: the entries are made on the main loop from then on.
  bool rosterOnMain_ = false;
  people::RosterLayout layout_;
  double textScale_ = 1;
  int width_ = 0;
  Gtk::ScrolledWindow* scroll_ = nullptr;
  Gtk::Widget* column_ = nullptr;
  Gtk::Widget* moreButton_ = nullptr;
  Gtk::Widget* moreDot_ = nullptr;
  RosterFilterCard* rosterCard_ = nullptr;
  QuarnTextField* search_ = nullptr;
  Gtk::Box* emptySlot_ = nullptr;
  Gtk::Widget* emptyShown_ = nullptr;
  int emptyKind_ = -1;
  Gtk::Widget* networkHeader_ = nullptr;
  Gtk::Widget* personalHeader_ = nullptr;
  Section network_{.network = true};
  Section personal_{.network = false};
  // What the rows read at the last refresh.
  std::set<std::string> duplicated_;
  std::set<std::string> blocked_;
  DateTime now_;
  IdleCoalescer coalescer_;
  FrameOnce searchSoon_;
  Subscription listening_;
  sigc::connection windowKey_;
};

} // namespace quarn
