/*
 * Builds the panel for recovering saved connection settings, and the dialogs that repair or reset
 * them. attach() connects a store to a ConfigRecoveryModel through callbacks, creates the widgets
 * and lets changes in store or model schedule refresh(), which copies the model's display onto the
 * widgets and sets the button handlers anew. The repair dialog works the same way with a model of
 * its own and one update function. Requests and dialogs run as coroutines, and a dialog closed
 * without a result counts as false. Callbacks keep the store as a raw pointer, so it has to
 * outlive the panel and its dialogs.
 */
#include "lib/screens/connections/network_config_recovery.hpp"

#include "lib/screens/connections/view_support.hpp"

#include "lib/screens/store_scope.hpp"
#include "lib/theme/logic/theme_css.hpp"
#include "lib/widgets/dialogs.hpp"
#include "lib/widgets/keep_in_view.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_base.hpp"
#include "lib/widgets/kit_buttons.hpp"
#include "lib/widgets/kit_fields.hpp"
#include "lib/widgets/life.hpp"
#include "lib/widgets/max_width_box.hpp"

namespace quarn {
namespace {

// The payload and action are moved through to the store's socket. Both models send their requests
// through a function made here.
RequestFn storeSend(QuarnProvider* store) {
  return [store](std::string action, Json payload) { return store->ws().sendRequest(std::move(action), std::move(payload)); };
}

bool linkConnected(const QuarnProvider* store) { return store->connectionState() == WsConnectionState::connected; }

Task<bool> openRepair(Gtk::Widget* context, ConfigRepairArgs args, QuarnProvider* store) {
  // The function starts out empty and configRepairDialog() fills it in. Sharing it with the Escape
  // handler keeps it alive for as long as that handler exists.
  auto canClose = std::make_shared<std::function<bool()>>();
  Gtk::Widget* content = configRepairDialog(std::move(args), *store, canClose.get());
  auto onEscape = [canClose, content] {
    // While a save runs the test is false and Escape does nothing, so the dialog stays to show the
    // outcome.
    if ((*canClose)()) closePopup(*content, false);
  };
  // Clicks outside are ignored, so edits to the configuration are not lost by accident.
  auto showing = showQuarnDialog<bool>(*context, content,
                                       {.barrierDismissible = false, .key = "config_repair_dialog", .onEscape = onEscape});
  const std::optional<bool> saved = co_await std::move(showing);
  // No value means the dialog closed without a result, which counts as not saved.
  co_return saved.value_or(false);
}

Task<bool> askReset(Gtk::Widget* context) {
  QuarnDialogActions actions = quarnDialogActions("Reset settings", nullptr);
  QuarnButton* confirm = actions.confirm;
  // The button closes the popup it sits in with true, and that value becomes the answer awaited
  // below.
  confirm->setOnPressed([confirm]() { closePopup(*confirm, true); });
  setKey(*confirm, "config_reset_confirm");
  Gtk::Widget* content = alertDialog(
      {.title = "Reset connection settings?",
       .body = "This removes your custom connections and IFAC network credentials. It also clears which private "
               "Quarn network this device uses and turns transport relaying off. That network\u2019s keys stay on "
               "this device, so you can select it again in Network settings afterwards. After you fully close and "
               "reopen Quarn, it will use the default local mesh and Quarn gateway connections. A copy of the old "
               "settings will be kept on this device. Your identity and messages are kept.",
       .actions = actions});
  auto asking = showQuarnDialog<bool>(*context, content, {.key = "config_reset_dialog"});
  const std::optional<bool> answer = co_await std::move(asking);
  // Only an explicit confirmation gives true; closing the dialog without an answer leaves the
  // settings alone.
  co_return answer.value_or(false);
}

// The width in characters keeps long sentences from asking for one very wide line. The label is
// managed, so the container it is packed into owns it.
KitLabel* wrapped(const std::string& text, TextStyle style, Color QuarnTokens::*color) {
  auto* label = Gtk::make_managed<KitLabel>(text, style, color);
  label->set_line_wrap(true);
  label->set_xalign(0);
  label->set_max_width_chars(60);
  return label;
}

} // namespace

NetworkConfigRecovery::NetworkConfigRecovery() : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12) {
  setKey(*this, "network_config_recovery");
  // Without a store at hand, the panel waits until it sits under a StoreScope. The signal can fire
  // many times as parents change; the test on store_ makes attach() run once, and a later move
  // under another scope keeps the first store.
  signal_hierarchy_changed().connect([this](Gtk::Widget*) {
    if (store_) return;
    if (QuarnProvider* store = StoreScope::maybeOf(*this)) attach(*store);
  });
}

NetworkConfigRecovery::NetworkConfigRecovery(QuarnProvider& store) : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12) {
  setKey(*this, "network_config_recovery");
  attach(store);
}

NetworkConfigRecovery::~NetworkConfigRecovery() { *alive_ = false; }

void NetworkConfigRecovery::attach(QuarnProvider& store) {
  store_ = &store;
  QuarnProvider* s = &store;
  // The model knows neither widgets nor the store type: it acts only through these functions.
  // Those that open dialogs capture this, because the panel serves as the parent widget for them.
  ConfigRecoveryDeps deps;
  deps.send = storeSend(s);
  deps.fetchStatus = [s] { return s->fetchNetworkStatus(); };
  deps.status = [s] { return s->networkStatus(); };
  deps.connected = [s] { return linkConnected(s); };
  deps.openRepairDialog = [this, s](ConfigRepairArgs args) { return openRepair(this, std::move(args), s); };
  deps.confirmReset = [this] { return askReset(this); };
  // The model has to exist before the subscription to its changes and the first refresh() below,
  // which both use it.
  model_ = std::make_unique<ConfigRecoveryModel>(std::move(deps));

  heading_ = Gtk::make_managed<KitLabel>("", sansStyle(20, 700), &QuarnTokens::ink);
  setKey(*heading_, "config_recovery_heading");
  heading_->set_line_wrap(true);
  heading_->set_xalign(0);
  pack_start(*heading_, Gtk::PACK_SHRINK);
  issues_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 4);
  setKey(*issues_, "config_recovery_issues");
  pack_start(*issues_, Gtk::PACK_SHRINK);
  body_ = wrapped("", sansStyle(13.5, std::nullopt, 1.45), &QuarnTokens::inkMuted);
  setKey(*body_, "config_recovery_body");
  pack_start(*body_, Gtk::PACK_SHRINK);
  message_ = wrapped("", sansStyle(13, 600), &QuarnTokens::danger);
  setKey(*message_, "config_recovery_message");
  // Keeps the closing show_all() from revealing an empty message; from here on only refresh()
  // decides whether it is seen. The status check button and the note are marked for the same
  // reason.
  message_->set_no_show_all(true);
  pack_start(*message_, Gtk::PACK_SHRINK);

  check_ = Gtk::make_managed<QuarnButton>(QuarnButtonParams{.label = "Check reset status",
                                                            .variant = QuarnButtonVariant::ghost});
  setKey(*check_, "config_recovery_check");
  check_->set_halign(Gtk::ALIGN_START);
  check_->set_no_show_all(true);
  pack_start(*check_, Gtk::PACK_SHRINK);
  repair_ = Gtk::make_managed<QuarnButton>(QuarnButtonParams{.label = "Repair saved settings", .expand = true});
  setKey(*repair_, "config_recovery_repair");
  pack_start(*repair_, Gtk::PACK_SHRINK);
  reset_ = Gtk::make_managed<QuarnButton>(QuarnButtonParams{.label = "Reset connection settings",
                                                            .variant = QuarnButtonVariant::dangerSoft,
                                                            .expand = true});
  setKey(*reset_, "config_recovery_reset");
  pack_start(*reset_, Gtk::PACK_SHRINK);
  auto* note = wrapped(kConfigRecoveryNote, sansStyle(12, std::nullopt, 1.4), &QuarnTokens::inkMuted);
  setKey(*note, "config_recovery_note");
  note->set_no_show_all(true);
  note_ = note;
  pack_start(*note, Gtk::PACK_SHRINK);

  // Store and model changes both go through refresher_ instead of calling refresh() directly. The
  // subscriptions are kept in members, so they last as long as the panel.
  storeSub_ = store.addListener([this] { refresher_.schedule(); });
  modelSub_ = model_->changed().addListener([this] { refresher_.schedule(); });
  // Fills the widgets at once; otherwise the heading and texts would stay empty until the first
  // change.
  refresh();
  show_all();
}

void NetworkConfigRecovery::refresh() {
  const ConfigRecoveryDisplay d = model_->display();
  heading_->set_text(d.heading);
  // The labels are rebuilt only when the lines differ, so a refresh caused by something else
  // leaves the existing widgets in place.
  if (d.issueLines != shownIssues_) {
    // get_children() returns a list of its own, so deleting a child, which also takes it out of
    // the box, does not disturb the loop.
    for (Gtk::Widget* child : issues_->get_children()) delete child;
    int i = 0;
    for (const std::string& line : d.issueLines) {
      auto* label = wrapped(line, sansStyle(13.5, 600), &QuarnTokens::ink);
      // Keys count from 0 in display order, so a line's key can change when the list does.
      setKey(*label, "config_recovery_issue_" + std::to_string(i++));
      issues_->pack_start(*label, Gtk::PACK_SHRINK);
    }
    issues_->show_all();
    shownIssues_ = d.issueLines;
  }
  issues_->set_visible(!d.issueLines.empty());
  body_->set_text(d.body);
  message_->set_text(d.message.value_or(""));
  message_->set_visible(d.message.has_value());

  // The handlers below capture the model itself, which the panel owns along with the buttons.
  ConfigRecoveryModel* m = model_.get();
  check_->set_visible(d.showsCheckReset);
  // Handlers are set on every refresh, and nullptr takes the old one away, so a button cannot
  // start an action the current display does not allow. spawn() runs the coroutine apart from the
  // click handler, which returns at once.
  check_->setOnPressed(d.checkResetEnabled ? std::function<void()>([m] { spawn(m->checkResetStatus(), "check reset"); })
                                           : nullptr);
  repair_->set_visible(!d.finished);
  repair_->setLabel(d.repairLabel);
  repair_->setOnPressed(d.repairEnabled ? std::function<void()>([m] { spawn(m->repair(), "repair settings"); })
                                        : nullptr);
  reset_->set_visible(!d.finished);
  reset_->setOnPressed(d.resetEnabled ? std::function<void()>([m] { spawn(m->reset(), "reset settings"); }) : nullptr);
  note_->set_visible(!d.finished);
}

Gtk::Widget* networkConfigRecoveryPage(QuarnProvider& store) {
  auto* page = Gtk::make_managed<Gtk::ScrolledWindow>();
  setKey(*page, "config_recovery_page");
  page->get_style_context()->add_class(css_class::page);
  // No sideways scrolling, so the texts have to wrap to the window width; vertical scrolling
  // appears when the content is taller than the window.
  page->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  auto* panel = Gtk::make_managed<NetworkConfigRecovery>(store);
  panel->set_margin_start(24);
  panel->set_margin_end(24);
  panel->set_margin_top(32);
  panel->set_margin_bottom(32);
  // Caps the panel at 520 pixels and centres it, which keeps the lines readable in a wide window.
  auto* width = Gtk::make_managed<MaxWidthBox>(520, panel);
  width->set_halign(Gtk::ALIGN_CENTER);
  width->set_valign(Gtk::ALIGN_CENTER);
  page->add(*width);
  return page;
}

// ---------------------------------------------------------------- repair dialog

namespace {

std::string withThousands(std::size_t n) {
  std::string digits = std::to_string(n);
  // Commas go in from the right, so the positions still to come stay valid: 1234567 becomes
  // 1234,567 at index 4 and then 1,234,567 at index 1. With three digits or fewer the loop does
  // not run.
  for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(static_cast<std::size_t>(i), ",");
  return digits;
}

// Members are destroyed in reverse order, so both subscriptions end before the model their
// callbacks read. Keep the model first.
struct RepairDialogState {
  std::unique_ptr<ConfigRepairModel> model;
  Subscription sub;
  Subscription storeSub;
};

// The text is taken by value because the coroutine outlives the click that started it.
Task<void> saveRepair(ConfigRepairModel* model, WeakLife life, Gtk::Widget* content, std::string text) {
  auto saving = model->save(std::move(text));
  const bool saved = co_await std::move(saving);
  // The dialog may be gone by the time the save returns, so its content must not be touched before
  // this test. A failed save leaves the dialog open with the user's text still in it.
  if (!life.alive()) co_return;
  if (saved) closePopup(*content, true);
}

} // namespace

Gtk::Widget* configRepairDialog(ConfigRepairArgs args, QuarnProvider& store, std::function<bool()>* canClose) {
  QuarnProvider* s = &store;
  ConfigRepairDeps deps{storeSend(s), [s] { return s->fetchNetworkStatus(); }, [s] { return s->networkStatus(); },
                        [s] { return linkConnected(s); }};
  auto state = std::make_shared<RepairDialogState>();
  state->model = std::make_unique<ConfigRepairModel>(std::move(args), std::move(deps));
  // Callbacks capture this plain pointer and not the shared state. The state holds the
  // subscriptions, so a callback holding the state would keep it alive for ever.
  ConfigRepairModel* model = state->model.get();

  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 10);
  column->set_size_request(500, -1); // room for configuration lines
  // A known problem is set in bold danger colour; without one the same label carries the model's
  // text in a muted tone.
  const bool problem = model->args().problem.has_value();
  auto* first = wrapped(model->problemText(), sansStyle(13.5, problem ? 600 : 400, 1.45),
                        problem ? &QuarnTokens::danger : &QuarnTokens::inkMuted);
  setKey(*first, "config_repair_problem");
  column->pack_start(*first, Gtk::PACK_SHRINK);
  column->pack_start(
      *wrapped("Advanced recovery: edit only the settings that need repair. This configuration contains your network "
               "credentials. For IFAC values with #, quote the full intended value or remove an intentional trailing "
               "comment. On platforms without Backbone support, set that connection to enabled = No. Quarn "
               "validates your changes and saves a copy of the original before replacing it.",
               sansStyle(13, std::nullopt, 1.45), &QuarnTokens::inkMuted),
      Gtk::PACK_SHRINK);
  auto* field = Gtk::make_managed<QuarnTextField>(QuarnTextFieldOptions{.label = "Saved configuration",
                                                                       .mono = true,
                                                                       .maxLength = static_cast<int>(kConfigTextLimit),
                                                                       .multiline = true,
                                                                       .maxLines = 14,
                                                                       .submitOnEnter = false,
                                                                       .key = "config_repair_text",
                                                                       .dense = true});
  field->setText(model->args().text);
  // The view can be null, hence the test. Spelling marks and emoji input are of no use in
  // configuration text, and the height request asks for at least 144 pixels.
  if (Gtk::TextView* view = field->textView()) {
    view->set_input_hints(Gtk::INPUT_HINT_NO_SPELLCHECK | Gtk::INPUT_HINT_NO_EMOJI);
    view->set_size_request(-1, 8 * 18);
  }
  column->pack_start(*field, Gtk::PACK_SHRINK);
  auto* counter = Gtk::make_managed<KitLabel>("", monoStyle(11.5), &QuarnTokens::inkFaint);
  setKey(*counter, "config_repair_counter");
  counter->set_halign(Gtk::ALIGN_END);
  column->pack_start(*counter, Gtk::PACK_SHRINK);
  auto* error = wrapped("", sansStyle(13, 600), &QuarnTokens::danger);
  setKey(*error, "config_repair_error");
  error->set_no_show_all(true);
  column->pack_start(*error, Gtk::PACK_SHRINK);

  QuarnDialogActions actions = quarnDialogActions("Validate and save", nullptr);
  QuarnButton* cancel = actions.cancel;
  QuarnButton* save = actions.confirm;
  setKey(*save, "config_repair_save");
  setKey(*cancel, "config_repair_cancel");
  Gtk::Widget* content = alertDialog({.title = "Repair saved settings", .content = column, .actions = actions});

  // The test reads the model, so it may be called only while the dialog content exists. Callers
  // that do not need it may pass null.
  if (canClose) *canClose = [model] { return !model->busy(); };
  // Brings the whole dialog in line with the model. It runs after each edit and each change of
  // model or store, so it must be harmless to repeat.
  auto update = [model, field, counter, error, cancel, save, content]() {
    // Counts characters, not bytes: "ü" takes two bytes in UTF-8 but adds one here.
    const std::size_t count = g_utf8_strlen(field->text().c_str(), -1);
    counter->set_text(withThousands(count) + " / " + withThousands(kConfigTextLimit));
    // Compared with the text still on the label, so this has to come before set_text(). The dialog
    // scrolls to an error when it first appears or changes, and not on every keystroke while it
    // stays.
    const bool newError = model->error() && error->get_text().raw() != *model->error();
    error->set_text(model->error().value_or(""));
    error->set_visible(model->error().has_value());
    if (newError) scrollIntoView(*error);
    field->set_sensitive(!model->busy());
    save->setLabel(model->busy() ? "Saving\u2026" : "Validate and save");
    // The field is read when the button is pressed, not when the handler is set, so the latest
    // edit is what gets saved.
    save->setOnPressed(model->saveEnabled() ? std::function<void()>([model, field, content] {
      spawn(saveRepair(model, widgetLife(*content), content, field->text()), "repair save");
    })
                                            : nullptr);
    // Cancel follows the same rule as Escape: no closing while a save is under way.
    cancel->setOnPressed(model->busy() ? nullptr : std::function<void()>([cancel] { closePopup(*cancel, false); }));
  };
  // Kept in the state, so the callback ends together with the content it updates.
  state->sub = model->changed().addListener(update);
  // "Validate and save" follows the link as it drops and comes back.
  state->storeSub = store.addListener([update, life = widgetLife(*content)] {
    // The store sends notifications on its own schedule, so the content is tested before any of
    // its widgets are touched.
    if (life.alive()) update();
  });
  field->changed().connect(update);
  // The first run sets the counter, the button handlers and the error's visibility before the
  // dialog is shown.
  update();
  // The state lives as long as the content.
  g_object_set_data_full(G_OBJECT(content->gobj()), "quarn-repair-state",
                         new std::shared_ptr<RepairDialogState>(state),
                         [](gpointer p) { delete static_cast<std::shared_ptr<RepairDialogState>*>(p); });
  return content;
}

} // namespace quarn
