/*
 * Runs a three-step dialog that sets up an interface: choose a kind (step 0), fill in its settings
 * (step 1), check and save (step 2). The model holds the values, the current step and the errors,
 * and the widgets write into it. Each change the model reports queues one idle rebuild, which
 * updates the title and buttons and redraws the body if what it shows has changed. What must
 * outlast a redraw, such as the open expander or the last field typed in, is kept in the shared
 * view state. A successful save closes the popup with the JSON reply, which the awaiting caller
 * receives.
 */
#include "lib/screens/connections/interface_setup_dialog.hpp"

#include <memory>

#include "lib/screens/connections/logic/radio_regions.hpp"
#include "lib/widgets/dialogs.hpp"
#include "lib/widgets/find_keyed.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_base.hpp"
#include "lib/widgets/kit_buttons.hpp"
#include "lib/widgets/kit_fields.hpp"
#include "lib/widgets/kit_rows.hpp"
#include "lib/widgets/life.hpp"
#include "lib/screens/connections/view_support.hpp"

namespace quarn {
namespace {

// Wrapping needs the width cap: without it a long sentence would ask for its full one-line width
// and stretch the dialog.
KitLabel* line(const std::string& text, TextStyle style, Color QuarnTokens::*color) {
  auto* l = Gtk::make_managed<KitLabel>(text, style, color);
  l->set_xalign(0);
  l->set_line_wrap(true);
  l->set_max_width_chars(56);
  return l;
}

// The dialog's view state; it lives as long as the dialog's content.
struct SetupView {
  // Owned here, while the widget handlers keep bare pointers to it, so this view has to outlive
  // the widgets that can still fire.
  std::unique_ptr<InterfaceSetupModel> model;
  // Lives beside the model, so listening ends with the view.
  Subscription sub;
  Gtk::Widget* content = nullptr;
  ViewSlot* body = nullptr;
  QuarnButton* cancel = nullptr;
  QuarnButton* back = nullptr;
  QuarnButton* main = nullptr;
  KitLabel* title = nullptr;
  // The shape string of the body now on screen, compared by rebuild to decide whether to redraw.
  std::string shown;
  bool ifacOpen = false;
  // Key of the last text field typed in, without the "interface-" prefix; empty until the first
  // keystroke.
  std::string focusKey;
  // True while an idle rebuild is pending, so further changes don't queue another.
  bool queued = false;
};

// Closes the popup only if the content widget still lives once the save has finished and the save
// gave a reply. Without a reply the dialog stays open. After the wait neither the model nor the
// content is touched before the life check, since both may have gone with the dialog.
Task<void> saveAndClose(InterfaceSetupModel* model, WeakLife life, Gtk::Widget* content) {
  auto saving = model->save();
  const std::optional<Json> reply = co_await std::move(saving);
  if (!life.alive() || !reply) co_return;
  closePopup(*content, *reply);
}

// Builds step 1 afresh from the model, so values typed earlier come back when the body is redrawn.
// While the model is busy the fields are built locked.
Gtk::Widget* settingsStep(SetupView* v) {
  InterfaceSetupModel* m = v->model.get();
  const bool busy = m->busy();
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
  // Captures by reference, which holds only because it is called within this function; the signal
  // handlers inside outlive the call and so copy the pointers and the key.
  auto addField = [&](const SetupField& f, Gtk::Box* into) {
    if (f.kind == SetupFieldKind::toggle) {
      const std::string key = f.key;
      auto* row = Gtk::make_managed<QuarnSwitchRow>(QuarnSwitchRowParams{
          .title = f.label,
          .value = m->switchOn(key),
          .onChanged = busy ? std::function<void(bool)>() : std::function<void(bool)>([m, key](bool on) { m->setSwitch(key, on); })});
      setKey(*row, "interface-" + key);
      into->pack_start(*Gtk::make_managed<QuarnRowCard>(std::vector<Gtk::Widget*>{row}), Gtk::PACK_SHRINK);
      return;
    }
    if (f.kind == SetupFieldKind::preset) {
      std::vector<QuarnDropdown<std::string>::Item> items;
      for (const RadioPreset& p : radioPresets) items.push_back({p.id, json::text(p.map, "label", p.id)});
      auto* drop = Gtk::make_managed<QuarnDropdown<std::string>>(items, std::nullopt, "Choose a region\u2026",
                                                                 "interface-preset");
      drop->set_sensitive(!busy);
      drop->changed().connect([m, drop](std::optional<std::string> id) {
        if (id) m->applyPreset(*id);
        // If clearing the choice reports a change again, the id is empty and the check above
        // ignores it.
        drop->setSelected(std::nullopt); // the drop-down keeps no choice of its own
      });
      auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
      box->pack_start(*Gtk::make_managed<QuarnFieldLabel>(f.label), Gtk::PACK_SHRINK);
      box->pack_start(*drop, Gtk::PACK_SHRINK);
      into->pack_start(*box, Gtk::PACK_SHRINK);
      return;
    }
    const std::string key = f.key;
    auto* field = Gtk::make_managed<QuarnTextField>(QuarnTextFieldOptions{
        .label = f.label,
        .hint = f.help,
        .mono = f.numeric,
        .masked = f.secret,
        .purpose = f.numeric ? Gtk::INPUT_PURPOSE_NUMBER : Gtk::INPUT_PURPOSE_FREE_FORM,
        .key = "interface-" + key,
        .dense = true});
    // Filled before the handler is connected, so putting the model's text in doesn't count as
    // typing and doesn't move the remembered focus.
    field->setText(m->text(key));
    field->setError(m->fieldError(key));
    field->setEditable(!busy && !(key == "name" && m->nameReadOnly()));
    field->set_sensitive(!busy);
    field->changed().connect([v, m, field, key] {
      // Recorded before the model is told, so a rebuild caused by this keystroke knows which field
      // to return to.
      v->focusKey = key;
      m->setText(key, field->text());
    });
    into->pack_start(*field, Gtk::PACK_SHRINK);
  };
  for (const SetupField& f : m->fields()) addField(f, column);
  auto* expander = Gtk::make_managed<QuarnExpander>();
  auto* heading = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  heading->pack_start(*line("Network access credentials (IFAC)", sansStyle(14, 600), &QuarnTokens::ink), Gtk::PACK_SHRINK);
  heading->pack_start(*line("Only when the other end requires them", sansStyle(12.5), &QuarnTokens::inkMuted),
                      Gtk::PACK_SHRINK);
  expander->set_label_widget(*heading);
  setKey(*expander, "interface-ifac");
  auto* ifac = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
  ifac->set_margin_top(10);
  for (const SetupField& f : InterfaceSetupModel::ifacFields()) addField(f, ifac);
  expander->add(*ifac);
  // Restored before the signal is connected; from then on each toggle is stored in the view, as
  // the expander itself is replaced on a redraw.
  expander->set_expanded(v->ifacOpen);
  expander->property_expanded().signal_changed().connect([v, expander] { v->ifacOpen = expander->get_expanded(); });
  column->pack_start(*expander, Gtk::PACK_SHRINK);
  return column;
}

// Brings the dialog in line with the model. Title and buttons are set on every call; the body is
// replaced only when its shape string differs from the last one.
void rebuild(SetupView* v) {
  InterfaceSetupModel* m = v->model.get();
  // Joins what decides the body's look. At step 1 with kind "x", not busy, no auto interface and
  // no error it starts "1x" followed by \x1e, which tells "no error" from an empty error text.
  // Typed field text is not added itself, so a keystroke that alters none of these parts leaves
  // the field widget standing. Anything new that the body shows conditionally has to be added
  // here, or it won't appear until something else changes.
  std::string shape = std::to_string(m->step()) + m->kind() + (m->busy() ? "b" : "") + (m->hasAutoInterface() ? "a" : "") +
                      m->error().value_or("\x1e");
  // The separator before each entry keeps lists apart that would read the same when joined, such
  // as "ab", "c" and "a", "bc".
  for (const SetupIssueLine& l : m->issueLines()) shape += "\x1f" + l.text;
  if (m->step() == 2) {
    for (const std::string& l : m->reviewLines()) shape += "\x1d" + l;
  }
  v->title->set_text(m->title());
  const bool busy = m->busy();
  v->cancel->setOnPressed(busy ? std::function<void()>() : std::function<void()>([c = v->cancel] { closePopup(*c); }));
  v->back->set_visible(m->showsBack());
  v->back->setOnPressed(busy ? std::function<void()>() : std::function<void()>([m] { m->back(); }));
  v->main->setLabel(m->step() == 0 ? "Continue" : m->step() == 1 ? "Check settings" : "Save connection");
  v->main->setBusy(busy);
  Gtk::Widget* content = v->content;
  // The step is read when the button is pressed, not when the handler is set. The handler is empty
  // while busy, so a second press can't start another review or save.
  v->main->setOnPressed(busy ? std::function<void()>() : std::function<void()>([m, content] {
    if (m->step() == 0) {
      m->continueToSettings();
    } else if (m->step() == 1) {
      spawn(m->review(), "check interface");
    } else {
      // The life token is taken now, while the content surely exists, and checked after the save.
      spawn(saveAndClose(m, widgetLife(*content), content), "save interface");
    }
  }));
  // Must come after the button updates, which can change without a new body, and before any widget
  // is built.
  if (shape == v->shown) return;
  v->shown = shape;

  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
  if (m->step() == 0) {
    std::vector<QuarnDropdown<std::string>::Item> items;
    for (const InterfaceKindText* k : m->chooserEntries()) items.push_back({k->kind, k->title});
    auto* chooser = Gtk::make_managed<QuarnDropdown<std::string>>(items, m->kind(), "Choose\u2026", "interface-kind");
    chooser->set_sensitive(!busy);
    chooser->changed().connect([m](std::optional<std::string> kind) {
      if (kind) m->chooseKind(*kind);
    });
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
    box->pack_start(*Gtk::make_managed<QuarnFieldLabel>("What do you want to do?"), Gtk::PACK_SHRINK);
    box->pack_start(*chooser, Gtk::PACK_SHRINK);
    column->pack_start(*box, Gtk::PACK_SHRINK);
  }
  if (m->showsAutoNote()) column->pack_start(*line(kAutoAlreadyOn, sansStyle(13), &QuarnTokens::inkMuted), Gtk::PACK_SHRINK);
  if (const InterfaceKindText* text = m->shownKindText()) {
    column->pack_start(*line(text->description, sansStyle(13, std::nullopt, 1.4), &QuarnTokens::inkMuted), Gtk::PACK_SHRINK);
  }
  if (m->step() == 1) {
    column->pack_start(*settingsStep(v), Gtk::PACK_SHRINK);
  } else if (m->step() == 2) {
    column->pack_start(*line(m->text("name"), sansStyle(16, 700), &QuarnTokens::ink), Gtk::PACK_SHRINK);
    column->pack_start(*line("Settings passed validation. Connectivity is confirmed after activation.", sansStyle(13),
                             &QuarnTokens::inkMuted),
                       Gtk::PACK_SHRINK);
    if (m->checkResult()) {
      const std::string explanation = json::text(*m->checkResult(), "explanation");
      if (!explanation.empty()) column->pack_start(*line(explanation, sansStyle(13), &QuarnTokens::inkMuted), Gtk::PACK_SHRINK);
    }
    for (const std::string& l : m->reviewLines()) column->pack_start(*line(l, monoStyle(12.5), &QuarnTokens::ink), Gtk::PACK_SHRINK);
  }
  for (const SetupIssueLine& l : m->issueLines()) {
    column->pack_start(*line(l.text, sansStyle(13), l.error ? &QuarnTokens::danger : &QuarnTokens::warn), Gtk::PACK_SHRINK);
  }
  if (m->error()) {
    auto* e = line(*m->error(), sansStyle(13, 600), &QuarnTokens::danger);
    setKey(*e, "interface-error");
    column->pack_start(*e, Gtk::PACK_SHRINK);
  }
  if (busy) {
    auto* bar = Gtk::make_managed<Gtk::ProgressBar>();
    bar->pulse();
    column->pack_start(*bar, Gtk::PACK_SHRINK);
  }
  // The column goes into the slot before focus is set, because a widget can take focus only once
  // it is inside a window.
  v->body->setChild(column);
  column->show_all();
  // Typing that changed what the dialog shows keeps the caret in its field.
  if (!v->focusKey.empty()) {
    // Finds nothing when the new body lacks that field, as on another step; focus is then left
    // alone.
    if (Gtk::Widget* again = findKeyed(*column, "interface-" + v->focusKey)) {
      again->grab_focus();
      // Taking focus selects an entry's whole text, so the next key would overwrite it; position
      // -1 drops the selection and puts the caret at the end.
      if (auto* entry = dynamic_cast<Gtk::Entry*>(again)) entry->set_position(-1);
    }
  }
}

} // namespace

// Builds the fixed frame once, with title, scrolling body and buttons, then waits for the popup to
// close and returns its reply. The view is shared by this coroutine and the Escape handler.
Task<std::optional<Json>> showInterfaceSetupDialog(Gtk::Widget& context, InterfaceSetupArgs args) {
  auto v = std::make_shared<SetupView>();
  v->model = std::make_unique<InterfaceSetupModel>(std::move(args));
  SetupView* view = v.get();

  auto* outer = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 14);
  outer->set_size_request(440, -1);
  outer->set_margin_start(24);
  outer->set_margin_end(24);
  outer->set_margin_top(22);
  outer->set_margin_bottom(18);
  view->title = line("", sansStyle(17, 700), &QuarnTokens::ink);
  outer->pack_start(*view->title, Gtk::PACK_SHRINK);
  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  // No sideways scrolling, so text wraps to the width; the body grows with its content up to 480
  // pixels and scrolls beyond that.
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller->set_propagate_natural_height(true);
  scroller->set_max_content_height(480);
  view->body = Gtk::make_managed<ViewSlot>();
  scroller->add(*view->body);
  outer->pack_start(*scroller, Gtk::PACK_EXPAND_WIDGET);
  auto* actions = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  actions->set_halign(Gtk::ALIGN_END);
  view->cancel = Gtk::make_managed<QuarnButton>(QuarnButtonParams{.label = "Cancel", .variant = QuarnButtonVariant::ghost});
  setKey(*view->cancel, "interface-cancel");
  view->back = Gtk::make_managed<QuarnButton>(QuarnButtonParams{.label = "Back", .variant = QuarnButtonVariant::secondary});
  setKey(*view->back, "interface-back");
  // Keeps a show_all on the dialog from revealing Back; its visibility is set by rebuild alone.
  view->back->set_no_show_all(true);
  view->main = Gtk::make_managed<QuarnButton>(QuarnButtonParams{.label = "Continue"});
  setKey(*view->main, "interface-main");
  actions->pack_start(*view->cancel, Gtk::PACK_SHRINK);
  actions->pack_start(*view->back, Gtk::PACK_SHRINK);
  actions->pack_start(*view->main, Gtk::PACK_SHRINK);
  outer->pack_start(*actions, Gtk::PACK_SHRINK);
  view->content = outer;

  // Rebuilt after the current event: a field that reported a keystroke may
  // be replaced.
  std::weak_ptr<SetupView> weak = v;
  // The listener holds the view weakly: the view owns the subscription, so a strong pointer would
  // be a cycle that keeps both alive. Three changes within one event give one rebuild.
  view->sub = view->model->changed().addListener([weak] {
    auto held = weak.lock();
    if (!held || held->queued) return;
    held->queued = true;
    Glib::signal_idle().connect_once([weak] {
      if (auto again = weak.lock()) {
        // Cleared before the rebuild, so a change raised during it queues a new one and isn't
        // lost.
        again->queued = false;
        rebuild(again.get());
      }
    });
  });
  // The first draw is direct, so the dialog opens with content. The stored shape is still empty
  // and a real one starts with the step number, so the body is always built here.
  rebuild(view);
  // Escape is Cancel, except while a request is open; the view lives as
  // long as the dialog's route.
  auto onEscape = [v, outer] {
    if (v->model->canClose()) closePopup(*outer);
  };
  // A click outside doesn't dismiss the dialog, so half-filled settings aren't lost by accident.
  auto showing = showQuarnDialog<Json>(context, outer,
                                       {.barrierDismissible = false, .key = "interface_setup_dialog", .onEscape = onEscape});
  std::optional<Json> reply = co_await std::move(showing);
  co_return reply;
}

} // namespace quarn
