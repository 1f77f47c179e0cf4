/*
 * Draws a card for each interface failure the model reports and rebuilds the box when what it
 * shows has changed. The constructor gives InterfaceFailuresModel callbacks that reach the store,
 * so the model can send requests, read the network status and open the setup dialog without
 * holding the store itself. Changes in the store or the model schedule refresh() through
 * refresher_, and button presses go back to the model as spawned tasks. Whatever the drawing
 * depends on must be part of the signature kept in shown_, or a change to it stays off the screen.
 */
#include "lib/screens/connections/interface_failures_view.hpp"

#include "lib/screens/connections/view_support.hpp"

#include "lib/screens/connections/interface_setup_dialog.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_base.hpp"
#include "lib/widgets/kit_buttons.hpp"
#include "lib/widgets/kit_rows.hpp"

namespace quarn {

InterfaceFailures::InterfaceFailures(QuarnProvider& store, std::function<Task<void>()> onChanged)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8) {
  setKey(*this, "interface_failures");
  QuarnProvider* s = &store;
  InterfaceFailuresDeps deps;
  deps.send = [s](std::string a, Json p) { return s->ws().sendRequest(std::move(a), std::move(p)); };
  deps.fetchStatus = [s] { return s->fetchNetworkStatus(); };
  // The coroutine takes the store as a parameter, which its frame copies; a capture would live in
  // the lambda object, which is gone once this call returns.
  deps.fetchActivation = [s]() -> Task<void> { return [](QuarnProvider* st) -> Task<void> {
    auto t = st->fetchNetworkActivation();
    co_await std::move(t);
  }(s); };
  deps.status = [s] { return s->networkStatus(); };
  deps.openEditor = [this, s](Json config) {
    InterfaceSetupArgs args;
    args.send = [s](std::string a, Json p) { return s->ws().sendRequest(std::move(a), std::move(p)); };
    args.config = std::move(config);
    return showInterfaceSetupDialog(*this, std::move(args));
  };
  deps.onChanged = std::move(onChanged);
  model_ = std::make_unique<InterfaceFailuresModel>(std::move(deps));
  storeSub_ = store.addListener([this] { refresher_.schedule(); });
  modelSub_ = model_->changed().addListener([this] { refresher_.schedule(); });
  refresh();
}

InterfaceFailures::~InterfaceFailures() { *alive_ = false; }

void InterfaceFailures::refresh() {
  const auto failures = model_->failures();
  const bool busy = model_->busy();
  // Small and rare: the banner is made again only when what it shows changed.
  std::string signature = std::to_string(busy) + "\x1f" + model_->message().value_or("\x1e");
  // The \x1e stands in for an absent name, so a failure without a name differs from one whose name
  // is empty. The busy flag belongs in the signature because the buttons are built without an
  // action while it is set.
  for (const auto& f : failures) signature += "\x1f" + f.name.value_or("\x1e") + "\x1d" + f.message;
  if (signature == shown_) return;
  shown_ = signature;
  // get_children returns a list of its own, so deleting the children does not upset the walk.
  for (Gtk::Widget* child : get_children()) delete child;
  set_visible(model_->visible());
  InterfaceFailuresModel* m = model_.get();
  int index = 0;
  for (const InterfaceFailure& f : failures) {
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
    auto* title = Gtk::make_managed<KitLabel>(f.title(), sansStyle(14, 600), &QuarnTokens::ink);
    title->set_xalign(0);
    title->set_line_wrap(true);
    column->pack_start(*title, Gtk::PACK_SHRINK);
    auto* message = Gtk::make_managed<KitLabel>(f.message, sansStyle(13, std::nullopt, 1.4), &QuarnTokens::inkMuted);
    message->set_xalign(0);
    message->set_line_wrap(true);
    column->pack_start(*message, Gtk::PACK_SHRINK);
    // The three actions work by name, so a nameless failure gets a card without buttons.
    if (f.name) {
      const std::string name = *f.name;
      auto* buttons = Gtk::make_managed<WrapBox>(4, 4);
      auto button = [&](const char* label, const std::string& key, std::function<void()> action) {
        auto* b = Gtk::make_managed<QuarnButton>(QuarnButtonParams{
            .label = label, .onPressed = busy ? nullptr : std::move(action), .variant = QuarnButtonVariant::ghost,
            .size = QuarnButtonSize::small});
        setKey(*b, key + "-" + name);
        buttons->add(*b);
      };
      button("Edit settings", "failure-edit", [m, name] { spawn(m->edit(name), "edit interface"); });
      button("Retry connection", "failure-retry", [m, name] { spawn(m->retry(name), "retry interface"); });
      button("Switch off", "failure-off", [m, name] { spawn(m->switchOff(name), "switch interface off"); });
      column->pack_start(*buttons, Gtk::PACK_SHRINK);
    }
    auto* card = Gtk::make_managed<QuarnCard>(column);
    setKey(*card, "failure-card-" + std::to_string(index++));
    pack_start(*card, Gtk::PACK_SHRINK);
  }
  if (model_->message()) {
    auto* line = Gtk::make_managed<KitLabel>(*model_->message(), sansStyle(13, 600), &QuarnTokens::warn);
    setKey(*line, "failure-message");
    line->set_xalign(0);
    line->set_line_wrap(true);
    pack_start(*line, Gtk::PACK_SHRINK);
  }
  show_all();
  // show_all has just made this box visible as well, so the model's answer is applied again;
  // without this an empty banner would stay on screen.
  set_visible(model_->visible());
}

} // namespace quarn
