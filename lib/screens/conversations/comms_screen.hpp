#pragma once
// CommsScreen: the Chats tab. The conversation list, and beside it (or, in
// a window narrower than 700, in its place) the open conversation; from
// 1100 the "Thread" panel with one message's details. It draws the
// display-free CommsScreenState and forwards input to it.
//
// The thread areas come from two builders, so tests can replace them
// without touching the frame. Screens built elsewhere (the new-message
// screen, message requests, the new-group dialog, the share sheet, the
// add-contact dialog) are opened through CommsOpeners.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm.h>

#include "lib/providers/quarn_provider.hpp"
#include "lib/screens/app_shell.hpp"
#include "lib/widgets/idle_once.hpp"
#include "lib/screens/conversations/logic/comms_layout.hpp"
#include "lib/screens/conversations/logic/comms_state.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_base.hpp"
#include "quarn_engine/lifecycle.hpp"

namespace quarn {

class CommsScreen;
class ConversationListPane;
class KitFrame;

// The thread area of the open direct conversation (id: the peer hash) or
// group (id: the group id); `back`: the narrow layout's back chevron.
using ThreadAreaBuilder =
    std::function<Gtk::Widget*(CommsScreen& screen, QuarnProvider& store, const std::string& id, bool back)>;

struct StartConversationCallbacks {
  std::function<void(const std::string& peerHash)> onPerson;
  std::function<void(const std::string& groupId)> onGroup;
  std::function<void()> onNewGroup;
};

// Each opener shows its screen over `context`; unset ones use the defaults.
struct CommsOpeners {
  std::function<void(Gtk::Widget& context, QuarnProvider& store, StartConversationCallbacks callbacks)>
      startConversation;
  std::function<Task<void>(Gtk::Widget& context, QuarnProvider& store)> quarantine;
  std::function<Task<void>(Gtk::Widget& context, QuarnProvider& store)> createGroup;
  std::function<Task<void>(Gtk::Widget& context, std::optional<std::string> identityHash, const Org* network,
                           QuarnProvider& store)>
      shareSheet;
  std::function<void(Gtk::Widget& context, QuarnProvider& store)> addContact;
  // The peer's connection detail sheet; its delete action is the frame's
  // (showConversationActions' confirmation). Unset: a plain sheet.
  std::function<void(CommsScreen& screen, QuarnProvider& store, const std::string& peerHash)> connectionDetail;
};

struct CommsScreenEnv {
  engine::AppLifecycle* lifecycle = nullptr; // unset: the platform's
  ThreadAreaBuilder directThread;            // unset: the real thread areas
  ThreadAreaBuilder groupThread;
  CommsOpeners openers;
  // Files dropped on the direct thread; unset: not taken (the composer
  // stages them once it exists).
  std::function<void(std::vector<std::string>)> dropImage;
  // The composer's timers (recording, tier switches); unset: the system's.
  Clock* clock = nullptr;
};

class CommsScreen : public PlainBox, public ConversationsControl {
public:
  CommsScreen(QuarnProvider& store, ConversationsKey& key, std::function<void(bool)> onThreadOpenChanged,
              CommsScreenEnv env = {});
  ~CommsScreen() override;

  // ConversationsControl
  void selectPeer(const std::string& peerHash) override { state_->selectPeer(peerHash); }
  void selectGroup(const std::string& groupId) override { state_->selectGroup(groupId); }
  void closeThread() override { state_->closeThread(); }

  CommsScreenState& state() { return *state_; }
  QuarnProvider& store() { return store_; }
  const CommsOpeners& openers() const { return env_.openers; }
  const CommsLayout& layout() const { return layout_; }
  // The window's width the layout was made for.
  int layoutWidth() const { return width_; }
  // The size the main pane's next content will get, while the pane's
  // place stays as it was ({0, 0} when it moves or shows for the first time).
  std::pair<int, int> mainPaneSize() const;
  KeyRef& moreKey() { return moreKey_; }
  KeyRef& groupMenuKey() { return groupMenuKey_; }

  // The back control of a thread header in the narrow layout.
  Gtk::Widget* _backChevron(std::function<void()> onTap);
  // A message row asked for its details: the panel at 1100 and wider, else
  // the "Message details" sheet.
  void _msgRow(const MessagePtr& message);
  void _openStartConversation();
  void _showSnack(const CommsNotice& notice);

protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void on_size_allocate(Gtk::Allocation& allocation) override;
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

private:
  void scheduleRefresh();
  // The conversation just chosen opens for typing: its composer takes the
  // focus once it shows.
  void focusComposer();
  void refresh();
  void applyLayout();
  void refreshMain();
  void refreshPanel();
  Gtk::Widget* buildWelcome();
  Gtk::Widget* buildPanel();
  bool onKey(GdkEventKey* event);

  QuarnProvider& store_;
  CommsScreenEnv env_;
  std::unique_ptr<CommsScreenState> state_;
  CommsLayout layout_;
  std::optional<CommsLayout> applied_; // what the panes were last set to
  bool mainPaneKept_ = false;           // the main pane shown and sized as before the last layout
  int width_ = 0;
  // Store notifications come in bursts: one refresh per idle.
  IdleOnce refreshSoon_{"comms refresh", RefreshRank::screen, [this]() { refresh(); }};

  // What the main pane shows now: kind, id and back flag.
  CommsMainPane mainKind_ = CommsMainPane::list;
  std::string mainId_;
  bool mainBack_ = false;

  ConversationListPane* list_ = nullptr;
  Gtk::Box* listSlot_ = nullptr;
  Gtk::Widget* divider_ = nullptr;
  Gtk::Box* mainSlot_ = nullptr;
  Gtk::Widget* panelDivider_ = nullptr;
  Gtk::Box* panel_ = nullptr;
  Gtk::Box* panelBody_ = nullptr;

  KeyRef moreKey_{"comms_more"};
  KeyRef groupMenuKey_{"comms_group_menu"};
  Subscription stateSub_;
  Subscription storeSub_;
  Subscription theme_;
  sigc::connection keyConnection_;
  LifeToken life_;
};

// ---- the pieces in their own files

// The direct thread (direct_thread_view.cpp).
Gtk::Widget* directThreadArea(CommsScreen& screen, QuarnProvider& store, const std::string& peerHash, bool back);

// The message detail body (message_detail_view.cpp): a new widget.
Gtk::Widget* messageDetailBody(const Message& message, QuarnProvider& store);
// The "Message details" sheet; it follows the message live.
void showMessageDetailSheet(CommsScreen& screen, MessagePtr message);

// Menus, sheets and dialogs (comms_menus.cpp).
void showHomeOverflow(CommsScreen& screen);
void showMeshDetail(CommsScreen& screen);
void showConversationActions(CommsScreen& screen, const std::string& peerHash, const std::string& name);
void showConnectionDetail(CommsScreen& screen, const std::string& peerHash);
void openQuarantine(CommsScreen& screen);
// The screens each opener shows by default.
CommsOpeners defaultCommsOpeners();

} // namespace quarn
