#pragma once
// The NomadNet nodes the user blocked, each with "Unblock".
#include <memory>

#include <gtkmm.h>

#include "lib/pages/logic/nomad_directory_state.hpp"

namespace quarn {

class BlockedNodesScreen : public Gtk::Box {
public:
  explicit BlockedNodesScreen(WebSocketService& link);
  BlockedNodesState& state() { return *state_; }

private:
  void scheduleRefresh();
  void refresh();
  std::unique_ptr<BlockedNodesState> state_;
  Gtk::Box* body_ = nullptr;
  bool refreshQueued_ = false;
};

} // namespace quarn
