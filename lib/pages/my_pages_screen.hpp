#pragma once
// "My NomadNet pages": the user's page node (name, address, serving) and the
// list of their pages, each opening the editor. Draws MyNomadPagesState.
#include <memory>
#include <optional>
#include <string>

#include <gtkmm.h>

#include "lib/pages/logic/my_pages_state.hpp"

namespace quarn {

class QuarnSwitch;

class MyNomadPagesScreen : public Gtk::Box {
public:
  explicit MyNomadPagesScreen(WebSocketService& link);
  ~MyNomadPagesScreen() override;

  MyNomadPagesState& state() { return *state_; }
  void reload();
  // The editor for a page (none: a new page); the list reloads when it
  // closes after a save or a delete.
  void edit(std::optional<std::string> pageId);
  void rename();

private:
  void scheduleRefresh();
  void refresh();
  Gtk::Widget* nodeCard();
  bool onKey(GdkEventKey* event);

  WebSocketService& link_;
  std::unique_ptr<MyNomadPagesState> state_;
  bool refreshQueued_ = false;
  Gtk::Box* body_ = nullptr;
  Gtk::Widget* fab_ = nullptr;
  LifeToken life_;
};

// The node-name dialog: the text as typed (untrimmed), or nothing on Cancel.
Task<std::optional<std::string>> askNodeName(Gtk::Widget& context, std::string name);

} // namespace quarn
