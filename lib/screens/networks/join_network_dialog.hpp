#pragma once
// JoinNetworkDialog: from an invitation to membership of a private network,
// over JoinNetworkFlow. The dialog face is opened as a modal dialog (by the
// invitation inbox with handed bytes, the entry actions and the settings
// card); the first-run face is a full page that setup pushes, with a third
// source, the paste-text page InvitationTextPage. Both close with the joined
// network's name, or nothing.
#include <memory>
#include <optional>
#include <string>

#include <gtkmm.h>

#include "lib/providers/quarn_provider.hpp"
#include "lib/screens/networks/logic/join_network_flow.hpp"
#include "lib/utils/notifier.hpp"
#include "lib/widgets/idle_once.hpp"

namespace quarn {

class OnboardingPage;
class QuarnButton;
class KitLabel;
class QuarnTextField;

// The flow's facilities for a view: the store's link and network, the file
// chooser, the clipboard plug-in and the invitation channel. `context`
// anchors the chooser and the paste-text page.
JoinNetworkDeps joinNetworkDeps(QuarnProvider& store, Gtk::Widget& context);

class JoinNetworkDialog : public Gtk::Box {
public:
  JoinNetworkDialog(QuarnProvider& store, std::optional<std::string> invitationBytes, bool onboarding);
  ~JoinNetworkDialog() override;

  JoinNetworkFlow& flow() { return *flow_; }
  bool onboarding() const { return onboarding_; }

protected:
  void on_map() override;
  // Enter joins once joining is possible (the dialog face).
  bool on_key_press_event(GdkEventKey* event) override;

private:
  void scheduleRefresh();
  void refresh();
  void buildDialog();
  void refreshDialog();
  Gtk::Widget* reviewContent(bool dialogFace);
  void rebuildOnboarding();
  void close(std::optional<std::string> name);
  void start(Task<void> operation, const char* what);

  QuarnProvider& store_;
  bool onboarding_;
  std::unique_ptr<JoinNetworkFlow> flow_;
  Subscription flowSub_;
  IdleOnce idle_{"join network dialog", Glib::PRIORITY_DEFAULT_IDLE, [this] { refresh(); }};
  std::optional<Json> shownPreview_;
  bool built_ = false;

  // Dialog face.
  KitLabel* title_ = nullptr;
  Gtk::Box* body_ = nullptr;
  Gtk::CheckButton* accept_ = nullptr;
  QuarnButton* choose_ = nullptr;
  QuarnButton* paste_ = nullptr;
  KitLabel* error_ = nullptr;
  QuarnButton* cancel_ = nullptr;
  QuarnButton* join_ = nullptr;
  KitLabel* blocked_ = nullptr;
  // First-run face.
  OnboardingPage* page_ = nullptr;
};

// The dialog face as a modal dialog; the joined network's name, or nothing.
Task<std::optional<std::string>> showJoinNetworkDialog(Gtk::Widget& context, QuarnProvider& store,
                                                       std::optional<std::string> invitationBytes = std::nullopt);
// The first-run face pushed as a page; the joined network's name, or nothing.
Task<std::optional<std::string>> pushJoinNetworkPage(Gtk::Widget& context, QuarnProvider& store);

// The paste-text page of the first-run face: closes with invitation bytes,
// or nothing on Back and "Choose a file instead".
class InvitationTextPage : public Gtk::Box {
public:
  InvitationTextPage();
  QuarnTextField& field() { return *field_; }

private:
  void review();
  QuarnTextField* field_ = nullptr;
  KitLabel* error_ = nullptr;
};

} // namespace quarn
