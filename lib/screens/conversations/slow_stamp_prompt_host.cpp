/*
 * Bridges the slow-stamp logic cores to the widgets: the cores decide, and the classes here supply
 * the dialog, the notices and the focus. The host hands its core a set of hooks, then gives it the
 * store once the host stands in a widget tree that has one; the hooks are the core's way to open a
 * dialog. The dialog watches the same store and leaves either through a button, with an answer, or
 * on its own, with none.
 */
#include "lib/screens/conversations/slow_stamp_prompt_host.hpp"

#include "lib/screens/store_scope.hpp"
#include "lib/widgets/dialogs.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_buttons.hpp"
#include "lib/widgets/life.hpp"
#include "lib/widgets/snack_bars.hpp"

namespace quarn {

SlowStampPromptHost::SlowStampPromptHost(Gtk::Widget* child, NavigatorKey& navigatorKey)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), navigatorKey_(navigatorKey) {
  set_name("slow_stamp_prompt_host");
  if (child) pack_start(*Gtk::manage(child), Gtk::PACK_EXPAND_WIDGET);
  NavigatorKey* key = &navigatorKey_;
  SlowStampHostHooks hooks;
  hooks.afterFrame = [this](std::function<void()> fn) { afterFrame(*this, std::move(fn)); };
  hooks.ready = [key]() { return key->current() != nullptr; };
  // Needs a navigator, whose presence `ready` reports, and a store above the host, as both are
  // dereferenced here.
  hooks.showDialog = [this, key](SlowStampPrompt prompt) -> Task<std::optional<bool>> {
    QuarnProvider* store = StoreScope::maybeOf(*this);
    return showQuarnDialog<bool>(*key->current(), Gtk::make_managed<SlowStampDialog>(*store, std::move(prompt)),
                                 {.barrierDismissible = false, .key = "slow_stamp_dialog"});
  };
  hooks.notice = [key](std::string text, std::int64_t durationMs) {
    if (Navigator* nav = key->current()) showSnackBar(*nav, {.text = std::move(text), .durationMs = durationMs});
  };
  core_ = std::make_unique<SlowStampHostCore>(std::move(hooks));
}

SlowStampPromptHost::~SlowStampPromptHost() = default;

// The store is found where the host is placed, as soon as it is placed.
void SlowStampPromptHost::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  Gtk::Box::on_hierarchy_changed(previousToplevel);
  // When no store is found, the core keeps the one it had.
  if (QuarnProvider* store = StoreScope::maybeOf(*this)) core_->setStore(store);
}

SlowStampDialog::SlowStampDialog(QuarnProvider& store, SlowStampPrompt prompt)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), store_(store), core_(std::move(prompt)) {
  auto* stop = Gtk::make_managed<QuarnButton>(QuarnButtonParams{
      .label = "Stop sending", .onPressed = [this]() { answer(false); }, .variant = QuarnButtonVariant::ghost});
  setKey(*stop, "slow_stamp_stop");
  auto* keep = Gtk::make_managed<QuarnButton>(QuarnButtonParams{.label = "Keep going", .onPressed = [this]() {
                                                                  answer(true);
                                                                }});
  setKey(*keep, "slow_stamp_keep");
  keepGoing_ = keep;
  pack_start(*alertDialog({.title = kSlowStampTitle, .body = slowStampText(core_.prompt()), .actions = {stop, keep}}),
             Gtk::PACK_EXPAND_WIDGET);
  sub_ = store_.addListener([this]() { onStoreChanged(); });
  // The prompt may have gone before the listener was in place, so the state is checked once by
  // hand.
  onStoreChanged();
}

void SlowStampDialog::on_map() {
  Gtk::Box::on_map();
  // After the navigator has put the focus on the first button.
  afterFrame(*this, [this]() { keepGoing_->grab_focus(); });
}

void SlowStampDialog::answer(bool keepGoing) {
  // The test is for presence: a false from "Stop sending" still closes the dialog, while an empty
  // result leaves it open.
  if (auto value = core_.answer(keepGoing)) closePopup(*this, *value);
}

void SlowStampDialog::onStoreChanged() {
  if (!core_.closesItself(store_.slowStampPrompts())) return;
  // Closed wherever it stands, covered or not: a dialog without its prompt
  // would have no working answer left.
  afterFrame(*this, [this]() {
    // By now the dialog can have a navigator, which it lacked when the constructor ran this check.
    if (Navigator* nav = Navigator::maybeOf(*this)) nav->closeRoute(*this);
  });
}

} // namespace quarn
