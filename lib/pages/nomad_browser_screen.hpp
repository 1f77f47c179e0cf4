#pragma once
// The NomadNet page browser: a pushed page that draws NomadBrowserState and
// answers its questions with dialogs.
#include <memory>
#include <optional>
#include <string>

#include <gtkmm.h>

#include "lib/pages/logic/nomad_browser_state.hpp"
#include "lib/pages/micron_view.hpp"
#include "lib/providers/quarn_provider.hpp"
#include "lib/screens/app_shell.hpp"
#include "lib/widgets/kit_fields.hpp"
#include "lib/widgets/kit_headers.hpp"

namespace quarn {

class NomadBrowserScreen : public Gtk::Box {
public:
  // `openChat` closes the browser and opens the conversation.
  NomadBrowserScreen(QuarnProvider& store, NomadAddress address, std::optional<std::string> bookmarkKey,
                     OpenChat openChat);
  ~NomadBrowserScreen() override;

  // The identity changed under the browser.
  void setBookmarkKey(std::optional<std::string> key);
  NomadBrowserState& state() { return *state_; }
  void closeScreen();

private:
  void scheduleRefresh();
  void refresh();
  void refreshActions();
  void refreshPage();
  bool onKey(GdkEventKey* event);
  bool onButton(GdkEventButton* event);
  void showOptions();
  NomadBrowserHooks hooks();

  QuarnProvider& store_;
  OpenChat openChat_;
  std::unique_ptr<NomadBrowserState> state_;
  bool refreshQueued_ = false;
  std::uint64_t addressSetsShown_ = 0;
  Subscription storeSub_;
  AppLifecycleState lifecycle_ = AppLifecycleState::resumed;

  Gtk::Box* headerActions_ = nullptr;
  QuarnTextField* address_ = nullptr;
  Gtk::Box* navRow_ = nullptr;
  Gtk::ProgressBar* progress_ = nullptr;
  Gtk::Label* status_ = nullptr;
  Gtk::Box* banners_ = nullptr;
  Gtk::Box* pageArea_ = nullptr;
  MicronView* view_ = nullptr;
  const NomadPageEntry* viewEntry_ = nullptr;
  std::optional<bool> viewLayout_;
  bool viewInteractive_ = true;
  std::string bannerSignature_;
  std::string actionSignature_;
};

// Pushes a browser for the address over the page holding `context`; ends
// when the browser has closed.
Task<void> openNomadBrowser(Gtk::Widget& context, QuarnProvider& store, NomadAddress address, OpenChat openChat);

} // namespace quarn
