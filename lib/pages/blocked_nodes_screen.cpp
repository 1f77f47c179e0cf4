/*
 * Shows the blocked nodes as a list that is rebuilt whole from the state's current rows. The
 * constructor draws once and then starts the load, so a spinner can stand until there are rows.
 * Later changes arrive through the state's callback, which queues one redraw for the idle loop. An
 * "Unblock" button only starts the request in the state and leaves the list itself untouched.
 */
#include "lib/pages/blocked_nodes_screen.hpp"

#include "lib/pages/logic/nomad_text.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_base.hpp"
#include "lib/widgets/kit_buttons.hpp"
#include "lib/widgets/kit_headers.hpp"
#include "lib/widgets/kit_messages.hpp"
#include "lib/widgets/kit_rows.hpp"
#include "lib/widgets/navigator.hpp"

namespace quarn {

BlockedNodesScreen::BlockedNodesScreen(WebSocketService& link) : Gtk::Box(Gtk::ORIENTATION_VERTICAL) {
  setKey(*this, "blocked_nodes_screen");
  // The callback only queues a redraw, so it needs no widgets and may come while body_ is still
  // null.
  state_ = std::make_unique<BlockedNodesState>(link, [this] { scheduleRefresh(); });
  pack_start(*Gtk::make_managed<BzBackHeader>("Blocked nodes",
                                              [this] {
                                                if (Navigator* nav = Navigator::maybeOf(*this)) nav->closeRoute(*this);
                                              }),
             Gtk::PACK_SHRINK);
  body_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  pack_start(*body_, Gtk::PACK_EXPAND_WIDGET);
  refresh();
  spawn(state_->load(), "blocked nodes");
}

void BlockedNodesScreen::scheduleRefresh() {
  // Several changes before the next idle turn give one rebuild. The delay matters too: a rebuild
  // deletes the buttons, and one of them may still be running its click handler.
  if (refreshQueued_) return;
  refreshQueued_ = true;
  Glib::signal_idle().connect_once(sigc::mem_fun(*this, &BlockedNodesScreen::refresh));
}

void BlockedNodesScreen::refresh() {
  // Cleared first, so that a change reported during the rebuild can queue another.
  refreshQueued_ = false;
  // get_children returns a list of its own, so deleting a child, which takes it out of the box,
  // doesn't disturb the loop.
  for (auto* c : body_->get_children()) delete c;
  const auto& rows = state_->rows();
  // Absent rows and an empty list differ: the first shows the spinner, the second "No blocked
  // nodes".
  if (!rows) {
    auto* spinner = Gtk::make_managed<Gtk::Spinner>();
    setKey(*spinner, "blocked_nodes_spinner");
    spinner->start();
    spinner->set_halign(Gtk::ALIGN_CENTER);
    spinner->set_valign(Gtk::ALIGN_CENTER);
    body_->pack_start(*spinner, Gtk::PACK_EXPAND_WIDGET);
    body_->show_all();
    return;
  }
  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  auto* list = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  // The error stands above the rows and doesn't replace them.
  if (state_->error()) {
    auto* b = Gtk::make_managed<QuarnBanner>(
        QuarnBannerParams{.tone = QuarnBannerTone::warn, .icon = "info", .title = *state_->error()});
    setKey(*b, "blocked_nodes_error");
    list->pack_start(*b, Gtk::PACK_SHRINK);
  }
  auto* note = Gtk::make_managed<KitLabel>(
      "Quarn doesn't list or open these nodes. Unblocked, a node shows again once it is heard.", sansStyle(14),
      &QuarnTokens::inkMuted);
  note->set_line_wrap(true);
  note->set_xalign(0);
  note->set_margin_start(16);
  note->set_margin_end(16);
  note->set_margin_top(16);
  note->set_margin_bottom(16);
  list->pack_start(*note, Gtk::PACK_SHRINK);
  if (rows->empty()) {
    auto* empty = Gtk::make_managed<QuarnEmptyState>(QuarnEmptyStateParams{.icon = "block", .title = "No blocked nodes"});
    setKey(*empty, "blocked_nodes_empty");
    list->pack_start(*empty, Gtk::PACK_SHRINK);
  }
  for (const Json& row : *rows) {
    // Kept as a copy for the button's handler, which runs long after this loop and perhaps after
    // the rows have changed.
    const std::string node = nomadText(row, "node").value_or("");
    auto* unblock = Gtk::make_managed<QuarnButton>(QuarnButtonParams{
        .label = "Unblock",
        .onPressed = [this, node] { spawn(state_->unblock(node), "unblock node"); },
        .variant = QuarnButtonVariant::ghost,
        .size = QuarnButtonSize::small});
    setKey(*unblock, "unblock-" + node);
    auto* r = Gtk::make_managed<QuarnRow>(
        QuarnRowParams{.icon = "block", .title = nomadNodeTitle(row), .subtitle = node, .trailing = unblock});
    list->pack_start(*r, Gtk::PACK_SHRINK);
  }
  scroller->add(*list);
  body_->pack_start(*scroller, Gtk::PACK_EXPAND_WIDGET);
  // New GTK 3 widgets start hidden, so each rebuild has to show them.
  body_->show_all();
}

} // namespace quarn
