/*
 * Builds the page once and then edits it in place. The constructor makes the fixed widgets, and
 * refresh() takes the row that state_ finds in the store's latest network status and writes it
 * into them. Store changes and poll ticks only schedule refresher_, which runs refresh() when
 * idle. With no row the stack turns to its "gone" child and the rest stays as it was. The settings
 * panel belongs to one port and reports its sessions through a callback that alive_ guards.
 */
#include "lib/screens/connections/node_screen.hpp"

#include "lib/providers/quarn_provider.hpp"
#include "lib/screens/connections/logic/interface_detail_model.hpp"
#include "lib/screens/connections/node_settings_panel.hpp"
#include "lib/screens/settings/settings_blocks.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_base.hpp"
#include "lib/widgets/kit_headers.hpp"
#include "lib/widgets/kit_marks.hpp"
#include "lib/widgets/kit_messages.hpp"
#include "lib/widgets/kit_rows.hpp"
#include "lib/widgets/navigator.hpp"
#include "lib/widgets/replace_content.hpp"

namespace quarn {

NodeScreen::NodeScreen(QuarnProvider& store, std::string name)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), store_(store), state_(std::move(name)) {
  setKey(*this, "node_screen");
  auto* header = Gtk::make_managed<BzBackHeader>(state_.name(), [this]() {
    if (Navigator* nav = Navigator::maybeOf(*this)) nav->closeRoute(*this);
  });
  pack_start(*header, Gtk::PACK_SHRINK);

  auto* gone = Gtk::make_managed<KitLabel>("This radio is no longer configured.", sansStyle(13.5), &QuarnTokens::inkMuted);
  setKey(*gone, "node_gone");
  gone->set_margin_top(40);
  gone->set_valign(Gtk::ALIGN_START);
  stack_.add(*gone, "gone");

  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  content_.set_margin_start(16);
  content_.set_margin_end(16);
  content_.set_margin_top(14);
  content_.set_margin_bottom(24);
  scroller->add(content_);
  stack_.add(*scroller, "body");
  pack_start(stack_, Gtk::PACK_EXPAND_WIDGET);

  dotBox_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  dot_ = Gtk::make_managed<StatusDot>(std::string("offline"), 8);
  dotBox_->pack_start(*dot_, Gtk::PACK_SHRINK);
  status_ = Gtk::make_managed<KitLabel>("", sansStyle(13.5, 600), &QuarnTokens::inkFaint);
  setKey(*status_, "node_status");
  dotBox_->pack_start(*status_, Gtk::PACK_SHRINK);
  content_.pack_start(*dotBox_, Gtk::PACK_SHRINK);
  identity_ = Gtk::make_managed<KitLabel>("", monoStyle(11.5), &QuarnTokens::inkMuted);
  identity_->set_xalign(0);
  identity_->set_line_wrap(true);
  setKey(*identity_, "node_identity_line");
  content_.pack_start(*identity_, Gtk::PACK_SHRINK);
  content_.pack_start(panelSlot_, Gtk::PACK_SHRINK);

  for (int i = 0; i < 4; ++i) {
    auto* card = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
    auto* title = Gtk::make_managed<KitLabel>("", monoStyle(10.5, 600, 1.2), &QuarnTokens::inkFaint);
    title->set_xalign(0);
    card->pack_start(*title, Gtk::PACK_SHRINK);
    auto* rows = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
    card->pack_start(*rows, Gtk::PACK_SHRINK);
    content_.pack_start(*Gtk::make_managed<QuarnCard>(card), Gtk::PACK_SHRINK);
    // The label list starts as {""}, not {}. A section without rows has the list {}, which would
    // equal an empty start, so showSection() would skip the rebuild and never write its title.
    sections_.push_back({rows, {}, {}});
    sections_.back().labels.push_back(""); // forces the first fill
    // Stored as an untyped pointer that showSection() casts back to KitLabel*, so nothing but a
    // KitLabel may be kept under "title".
    rows->set_data("title", title);
  }
  content_.pack_start(*Gtk::make_managed<QuarnHint>(kNodeReadingsNote), Gtk::PACK_SHRINK);

  storeSub_ = store_.addListener([this]() { refresher_.schedule(); });
  pollSub_ = store_.pollTick().addListener([this]() { refresher_.schedule(); });
  // Comes before refresh() because a Gtk::Stack does not switch to a child that is still hidden.
  show_all();
  refresh();
}

// Runs before the members and child widgets go, so a session report from the panel during teardown
// finds false and returns.
NodeScreen::~NodeScreen() { *alive_ = false; }

// Compares the labels with those shown last. The same labels mean only the values are written;
// another label, count or order rebuilds the rows, and only then is the title written too.
void NodeScreen::showSection(std::size_t index, const NodeSection& section) {
  SectionView& view = sections_[index];
  std::vector<std::string> labels;
  for (const auto& r : section.rows) labels.push_back(r.label);
  if (labels != view.labels) {
    static_cast<KitLabel*>(view.rows->get_data("title"))->set_text(section.title);
    replaceContent(*view.rows);
    // The old pointers belong to the replaced rows. The new ones must follow the order of
    // section.rows, since the loop at the end pairs them by position.
    view.values.clear();
    for (const auto& r : section.rows) {
      auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
      auto* label = Gtk::make_managed<KitLabel>(r.label, sansStyle(13), &QuarnTokens::inkMuted);
      label->set_xalign(0);
      row->pack_start(*label, Gtk::PACK_EXPAND_WIDGET);
      auto* value = Gtk::make_managed<KitLabel>("", monoStyle(12.5, 500));
      value->set_xalign(1);
      value->set_line_wrap(true);
      value->set_max_width_chars(28);
      setKey(*value, "node_value_" + r.label);
      row->pack_end(*value, Gtk::PACK_SHRINK);
      view.rows->pack_start(*row, Gtk::PACK_SHRINK);
      view.values.push_back(value);
    }
    view.labels = labels;
    view.rows->show_all();
  }
  for (std::size_t i = 0; i < section.rows.size(); ++i) {
    setTextIfChanged(*view.values[i], section.rows[i].value);
  }
}

void NodeScreen::refresh() {
  const Json* status = store_.networkStatus() ? &*store_.networkStatus() : nullptr;
  const std::optional<Json> row = state_.currentRow(status);
  if (!row) {
    // Returns before the panel code, so a row that comes back on the same port finds its panel
    // still there.
    stack_.set_visible_child("gone");
    return;
  }
  stack_.set_visible_child("body");
  const bool session = state_.sessionFlag(*row);
  const NodeBodyView view = nodeBodyView(*row, store_.clock().wallMs(), session);

  // dotOnline_ starts false to match the "offline" dot from the constructor. A new dot is packed
  // after the status text, hence the move to position 0, and needs its own show() because
  // show_all() has already run.
  if (view.online != dotOnline_) {
    dotOnline_ = view.online;
    delete dot_;
    dot_ = Gtk::make_managed<StatusDot>(std::string(view.online ? "online" : "offline"), 8);
    dotBox_->pack_start(*dot_, Gtk::PACK_SHRINK);
    dotBox_->reorder_child(*dot_, 0);
    dot_->show();
  }
  status_->set_text(view.statusText);
  status_->setColor(view.online ? Paint(&QuarnTokens::ok) : Paint(&QuarnTokens::inkFaint));
  identity_->set_text(view.identityLine);

  // One panel per port: another port starts afresh, the same one is kept.
  const std::string port = _settingsAvailable(*row) ? valueText(*row, "port") : std::string();
  if (port != panelPort_) {
    delete panel_;
    panel_ = nullptr;
    panelPort_ = port;
    if (!port.empty()) {
      std::weak_ptr<bool> alive = alive_;
      // The port is copied into the callback, so state_ is told which port the report is for even
      // after panelPort_ has changed.
      panel_ = Gtk::make_managed<QuarnNodeSettings>(store_, port, state_.name(), [this, alive, port](bool active) {
        const auto held = alive.lock();
        if (!held || !*held) return;
        if (state_.onSession(active, port)) refresh();
      });
      panelSlot_.pack_start(*panel_, Gtk::PACK_SHRINK);
      panel_->show();
    }
  }
  for (std::size_t i = 0; i < view.sections.size() && i < sections_.size(); ++i) showSection(i, view.sections[i]);
}

} // namespace quarn
