#pragma once
// The Pages tab: the directory of NomadNet nodes, bookmarks, opening a node
// by its address, the listing filter, and the ways to the user's own pages
// and the blocked nodes. Draws NomadDirectoryState.
#include <memory>
#include <string>

#include <gtkmm.h>

#include "lib/pages/logic/nomad_directory_state.hpp"
#include "lib/providers/quarn_provider.hpp"
#include "lib/screens/app_shell.hpp"
#include "lib/widgets/focus_keeper.hpp"
#include "lib/widgets/kit_fields.hpp"

namespace quarn {

class LazyRows;

class PagesScreen : public Gtk::Box {
public:
  PagesScreen(QuarnProvider& store, OpenChat openChat);
  ~PagesScreen() override;

  NomadDirectoryState& state() { return *state_; }
  void open(const std::string& text);

private:
  void scheduleRefresh();
  void refresh();
  LazyRows* makeSection(LazyRows*& slot, Gtk::ScrolledWindow& scroll);
  Gtk::Widget* nodeRow(const std::string& key);
  void updateRow(Gtk::Widget& row, const std::string& key);
  Gtk::Widget* heading(const std::string& text);
  void forget(std::string node);
  void showFilter();
  void openBlocked();
  bool onKey(GdkEventKey* event);
  bool pulse();

  QuarnProvider& store_;
  OpenChat openChat_;
  std::unique_ptr<NomadDirectoryState> state_;
  Subscription storeSub_;
  bool refreshQueued_ = false;

  Gtk::Box* headerSlot_ = nullptr;
  QuarnTextField* address_ = nullptr;
  Gtk::Box* notice_ = nullptr;
  Gtk::ProgressBar* progress_ = nullptr;
  sigc::connection pulsing_;
  Gtk::Box* directory_ = nullptr;
  Gtk::Box* top_ = nullptr;     // empty state or bookmarks
  QuarnTextField* search_ = nullptr;
  // The two sections' rows exist only near the view, each kept by its
  // node's key and updated in place; the nodes themselves are the state's.
  LazyRows* nodes_ = nullptr;
  Gtk::Widget* openedHeading_ = nullptr;
  LazyRows* openedRows_ = nullptr;
  Gtk::Widget* nodesHeading_ = nullptr;
  Gtk::Widget* noMatch_ = nullptr;
  Gtk::Box* blockedSlot_ = nullptr;
  std::int64_t blockedShown_ = -1;
  std::string noticeShown_;
  std::string headerSig_;
  std::string listSig_;
  // A focused node row that changes section (opened, it joins the opened
  // ones) takes the focus back in its new section once built there.
  FocusReturn movedRowFocus_;
};

} // namespace quarn
