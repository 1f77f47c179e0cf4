/*
 * Builds the forms that add a network and closes each one when its work succeeds. A press or Enter
 * copies the field texts into a coroutine, which awaits the dialog's form object, while the form's
 * change signal runs update() to redraw the error and busy state. While a form is busy, further
 * submits and Cancel are ignored. Success closes the dialog, with a value where its show function
 * returns one; otherwise it stays open. Each coroutine checks the widget's life after its await,
 * since the dialog may be gone by then.
 */
#include "lib/screens/networks/network_creation_dialogs.hpp"

#include "lib/screens/networks/logic/network_settings.hpp"
#include "lib/screens/networks/network_prompts.hpp"
#include "lib/widgets/dialogs.hpp"
#include "lib/widgets/file_chooser.hpp"
#include "lib/widgets/keep_in_view.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_buttons.hpp"
#include "lib/widgets/kit_fields.hpp"
#include "lib/widgets/kit_messages.hpp"
#include "lib/widgets/life.hpp"
#include "lib/widgets/navigator.hpp"
#include "lib/widgets/onboarding.hpp"

namespace quarn {
namespace {

KitLabel* paragraph(const std::string& text, double size = 13, Paint color = &QuarnTokens::inkMuted) {
  auto* label = Gtk::make_managed<KitLabel>(text, sansStyle(size, std::nullopt, 1.45), color);
  label->set_line_wrap(true);
  label->set_max_width_chars(52);
  label->set_xalign(0);
  return label;
}

// Starts hidden: no_show_all keeps a show_all() on the dialog from revealing the empty line, so
// showError() is what brings it up.
KitLabel* errorLine(const std::string& key) {
  auto* label = paragraph("", 12.5, &QuarnTokens::danger);
  setKey(*label, key);
  label->set_no_show_all(true);
  return label;
}

// update() calls this on every form change, so the view scrolls only when the text differs from
// what is already there. The comparison needs the old text and so must come before set_text(). No
// error empties the line and hides it, so the same error scrolls into view again if it returns
// later.
void showError(KitLabel* line, const std::optional<std::string>& error) {
  // Under the last field, where a short window may have cut the dialog off.
  if (error && line->get_text().raw() != *error) scrollIntoView(*line);
  line->set_text(error.value_or(""));
  line->set_visible(error.has_value());
}

Gtk::Box* dialogColumn() {
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
  column->set_size_request(360, -1);
  return column;
}

} // namespace

// ---------------------------------------------------------------- create

CreateOrgDialog::CreateOrgDialog(QuarnProvider& store, bool onboarding)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), store_(store), onboarding_(onboarding),
      form_(std::make_unique<CreateNetworkForm>(store)) {
  setKey(*this, onboarding ? "create_network_page" : "create_network_dialog");
  // The listener captures this, so the destructor cancels it. update() is not called here: the
  // widgets are built in their idle state and change with the form's first notification.
  formSub_ = form_->changed().addListener([this]() { update(); });
  if (!onboarding) {
    auto* column = dialogColumn();
    if (const Org* selected = store.primaryPublisher()) {
      column->pack_start(*paragraph("This becomes your selected network once the gateway confirms it. Until then you "
                                    "stay in " +
                                    selected->displayName + ", and you stay joined to it afterwards."),
                         Gtk::PACK_SHRINK);
    }
    column->pack_start(*buildForm(), Gtk::PACK_SHRINK);
    // Cancel does nothing while the form is busy, so a create in progress keeps its dialog to
    // report in.
    QuarnDialogActions actions = quarnDialogActions("Create", [this]() { create(); },
                                                    {.onCancel = [this]() {
                                                      if (!form_->busy()) closePopup(*this);
                                                    }});
    // Only this branch sets confirm_ and cancel_, and only the onboarding branch sets save_ and
    // page_; update() tells the two layouts apart by which pointers are null.
    confirm_ = actions.confirm;
    cancel_ = actions.cancel;
    setKey(*confirm_, "create_network_confirm");
    setKey(*cancel_, "create_network_cancel");
    pack_start(*alertDialog({.title = "Create network", .content = column, .actions = actions}), Gtk::PACK_EXPAND_WIDGET);
  } else {
    auto* content = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 14);
    content->pack_start(
        *Gtk::make_managed<OnboardingHeading>("2 \u00b7 Create a network", "Name your network.\nChoose its size.",
                                              "Save your network name and capacity. We\u2019ll invite your people "
                                              "after setup, once the contact service confirms your network is ready."),
        Gtk::PACK_SHRINK);
    content->pack_start(*buildForm(), Gtk::PACK_SHRINK);
    content->pack_start(*paragraph("The contact service retains your public identity, name, and network membership. "
                                   "It receives no private keys.", 12.5),
                        Gtk::PACK_SHRINK);
    content->pack_start(*paragraph("Anyone holding an invitation has its shared access credentials and can pass them "
                                   "on. Manage capacity and joining in Your networks.", 12.5),
                        Gtk::PACK_SHRINK);
    save_ = Gtk::make_managed<OnboardingButton>(
        OnboardingButtonParams{.label = "Save network & continue", .onPressed = [this]() { create(); }});
    setKey(*save_, "create_network_save");
    // Back follows the same rule as Cancel but closes a route, since onboarding is pushed on the
    // navigator. It passes no network, so the caller gets an empty result.
    page_ = Gtk::make_managed<OnboardingPage>(OnboardingPageParams{
        .heading = content, .children = {save_}, .stage = 1, .onBack = [this]() {
          if (form_->busy()) return;
          if (Navigator* nav = Navigator::maybeOf(*this)) nav->closeRoute(*this);
        }});
    pack_start(*page_, Gtk::PACK_EXPAND_WIDGET);
  }
  signal_map().connect([this]() { name_->grabFocusField(); });
}

CreateOrgDialog::~CreateOrgDialog() { formSub_.cancel(); }

// Shared by both layouts. It sets name_, capacity_ and error_, which update(), create() and the
// map handler use without null checks, so both branches of the constructor must call it.
Gtk::Widget* CreateOrgDialog::buildForm() {
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
  name_ = Gtk::make_managed<QuarnTextField>(QuarnTextFieldOptions{.label = "Network name",
                                                                  .placeholder = "e.g. Field Team",
                                                                  .maxLength = 64,
                                                                  .counter = true,
                                                                  .key = "network-name"});
  name_->activated().connect([this]() { create(); });
  column->pack_start(*name_, Gtk::PACK_SHRINK);
  capacity_ = Gtk::make_managed<QuarnTextField>(QuarnTextFieldOptions{.label = "Member capacity",
                                                                      .hint = "1\u2013250, including you. Default: 50.",
                                                                      .purpose = Gtk::INPUT_PURPOSE_DIGITS,
                                                                      .key = "network-capacity"});
  // Matches the default named in the hint. The value goes to the form as text; the digits purpose
  // guides input methods and does not by itself keep other characters out.
  capacity_->setText("50");
  capacity_->activated().connect([this]() { create(); });
  column->pack_start(*capacity_, Gtk::PACK_SHRINK);
  if (!onboarding_) {
    column->pack_start(*paragraph("Setup continues automatically when the gateway is available. You can share "
                                  "invitations after it confirms your network.", 12.5),
                       Gtk::PACK_SHRINK);
  }
  error_ = errorLine("create_network_error");
  column->pack_start(*error_, Gtk::PACK_SHRINK);
  return column;
}

// In the dialog, busy gives a busy button labelled "Connecting…" and a locked capacity field; not
// busy puts "Create" back and unlocks the field, so one call restores the whole state after a
// failure.
void CreateOrgDialog::update() {
  const bool busy = form_->busy();
  showError(error_, form_->error());
  capacity_->setEditable(!busy);
  if (confirm_) {
    confirm_->setBusy(busy);
    confirm_->setLabel(busy ? "Connecting\u2026" : "Create");
  }
  if (save_) save_->setBusy(busy);
  if (page_) page_->setBusy(busy);
}

// The button and Enter in either field all lead here, so the busy check is what stops a second
// create. The coroutine lambda captures nothing: captures would live in the temporary lambda, gone
// after this call, while parameters are kept in the coroutine frame. The texts are copied too, so
// typing during the wait does not change the request.
void CreateOrgDialog::create() {
  if (form_->busy()) return;
  spawn([](CreateOrgDialog* self, WeakLife life, CreateNetworkForm* form, std::string name,
           std::string capacity) -> Task<void> {
    auto creating = form->create(std::move(name), std::move(capacity));
    std::optional<CreatedNetwork> created = co_await std::move(creating);
    // The life check comes first: if it fails, self points to a destroyed widget. An empty result
    // keeps the dialog open for another try.
    if (!life.alive() || !created) co_return;
    // The way of closing must match how showCreateOrgDialog() opened the widget: a pushed route or
    // a popup. Both carry the created network to the waiting caller.
    if (self->onboarding_) {
      if (Navigator* nav = Navigator::maybeOf(*self)) nav->closeRoute(*self, *created);
    } else {
      closePopup(*self, *created);
    }
  }(this, widgetLife(*this), form_.get(), name_->text(), capacity_->text()), "create network");
}

Task<std::optional<CreatedNetwork>> showCreateOrgDialog(Gtk::Widget& context, QuarnProvider& store, bool onboarding) {
  if (onboarding) return Navigator::of(context).push<CreatedNetwork>(new CreateOrgDialog(store, true));
  return showQuarnDialog<CreatedNetwork>(context, new CreateOrgDialog(store, false), {.key = "create_network"});
}

// ---------------------------------------------------------------- public ID

JoinOrgDialog::JoinOrgDialog(QuarnProvider& store)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), form_(std::make_unique<PublicIdForm>(store)) {
  setKey(*this, "public_id_dialog");
  formSub_ = form_->changed().addListener([this]() { update(); });
  auto* column = dialogColumn();
  column->pack_start(*paragraph("A public ID does not join the private network or grant access to its contact book. "
                                "Ask a member for the network keyset to join."),
                     Gtk::PACK_SHRINK);
  name_ = Gtk::make_managed<QuarnTextField>(
      QuarnTextFieldOptions{.label = "Display name", .placeholder = "e.g. Hillside-Crew", .key = "public_id_name"});
  hash_ = Gtk::make_managed<QuarnTextField>(QuarnTextFieldOptions{.label = "Identity hash (32 hex chars)",
                                                                  .placeholder = "e.g. 0123456789abcdef0123456789abcdef",
                                                                  .mono = true,
                                                                  .key = "public_id_hash"});
  name_->activated().connect([this]() { submit(); });
  hash_->activated().connect([this]() { submit(); });
  column->pack_start(*name_, Gtk::PACK_SHRINK);
  column->pack_start(*hash_, Gtk::PACK_SHRINK);
  error_ = errorLine("public_id_error");
  column->pack_start(*error_, Gtk::PACK_SHRINK);
  QuarnDialogActions actions = quarnDialogActions("Add public ID", [this]() { submit(); },
                                                  {.onCancel = [this]() {
                                                    if (!form_->busy()) closePopup(*this);
                                                  }});
  confirm_ = actions.confirm;
  setKey(*confirm_, "public_id_confirm");
  setKey(*actions.cancel, "public_id_cancel");
  pack_start(*alertDialog({.title = "Add public network ID", .content = column, .actions = actions}),
             Gtk::PACK_EXPAND_WIDGET);
  signal_map().connect([this]() { name_->grabFocusField(); });
}

JoinOrgDialog::~JoinOrgDialog() { formSub_.cancel(); }

void JoinOrgDialog::update() {
  showError(error_, form_->error());
  confirm_->setBusy(form_->busy());
}

void JoinOrgDialog::submit() {
  if (form_->busy()) return;
  spawn([](JoinOrgDialog* self, WeakLife life, PublicIdForm* form, std::string name, std::string hash) -> Task<void> {
    auto submitting = form->submit(std::move(name), std::move(hash));
    // Unlike the other two forms, this one answers with a plain yes or no: true closes the popup
    // without a value, false leaves it open.
    const bool close = co_await std::move(submitting);
    if (life.alive() && close) closePopup(*self);
  }(this, widgetLife(*this), form_.get(), name_->text(), hash_->text()), "public network id");
}

// Finishes when the dialog closes and drops its result, so the caller cannot tell a saved ID from
// a cancel.
Task<void> showJoinOrgDialog(Gtk::Widget& context, QuarnProvider& store) {
  auto shown = showQuarnDialog(context, new JoinOrgDialog(store), {.key = "public_id"});
  co_await std::move(shown);
}

// ---------------------------------------------------------------- keyset

ImportKeysetDialog::ImportKeysetDialog(QuarnProvider& store)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), form_(std::make_unique<KeysetForm>(store)) {
  setKey(*this, "keyset_dialog");
  formSub_ = form_->changed().addListener([this]() { update(); });
  // Lets the form ask before it replaces a keyset: it passes the path of the one already there,
  // and the answer goes back as the return value. Set here, before any press can start an import.
  form_->confirmReplace = [this](std::string path) {
    return confirmNetworkChange(*this, "Replace existing keyset?",
                                "A keyset for this name already exists at:\n\n" + path +
                                    "\n\nReplace it with the imported keyset?",
                                "Replace", true);
  };
  auto* column = dialogColumn();
  name_ = Gtk::make_managed<QuarnTextField>(
      QuarnTextFieldOptions{.label = "Display name", .placeholder = "e.g. Hillside-Crew", .key = "keyset_name"});
  name_->activated().connect([this]() { import(); });
  column->pack_start(*name_, Gtk::PACK_SHRINK);
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  choose_ = Gtk::make_managed<QuarnButton>(QuarnButtonParams{.label = "Choose file",
                                                             .icon = "folder_open",
                                                             .onPressed = [this]() { pick(); },
                                                             .variant = QuarnButtonVariant::secondary,
                                                             .size = QuarnButtonSize::small});
  setKey(*choose_, "keyset_choose");
  row->pack_start(*choose_, Gtk::PACK_SHRINK);
  file_ = Gtk::make_managed<Mono>("No file selected", 12, Paint(&QuarnTokens::inkMuted));
  setKey(*file_, "keyset_file");
  // Cutting the middle keeps the start and the ending of a long file name readable, and keeps the
  // name from widening the dialog.
  file_->set_ellipsize(Pango::ELLIPSIZE_MIDDLE);
  row->pack_start(*file_, Gtk::PACK_EXPAND_WIDGET);
  column->pack_start(*row, Gtk::PACK_SHRINK);
  column->pack_start(*paragraph("Anyone with this keyset can join and share access. Existing member-trust choices are "
                                "kept.", 12.5),
                     Gtk::PACK_SHRINK);
  error_ = errorLine("keyset_error");
  column->pack_start(*error_, Gtk::PACK_SHRINK);
  QuarnDialogActions actions = quarnDialogActions("Import", [this]() { import(); },
                                                  {.onCancel = [this]() {
                                                    if (!form_->busy()) closePopup(*this);
                                                  }});
  confirm_ = actions.confirm;
  setKey(*confirm_, "keyset_confirm");
  setKey(*actions.cancel, "keyset_cancel");
  pack_start(*alertDialog({.title = "Join network with keyset", .content = column, .actions = actions}),
             Gtk::PACK_EXPAND_WIDGET);
  signal_map().connect([this]() { name_->grabFocusField(); });
}

ImportKeysetDialog::~ImportKeysetDialog() { formSub_.cancel(); }

// The form holds the chosen file, so the label is read from it and falls back to the placeholder
// when there is none. pick() has no busy check of its own; while an import runs, the empty
// callback leaves "Choose file" nothing to call.
void ImportKeysetDialog::update() {
  showError(error_, form_->error());
  file_->set_text(form_->fileName().value_or("No file selected"));
  confirm_->setBusy(form_->busy());
  choose_->setOnPressed(form_->busy() ? std::function<void()>() : [this]() { pick(); });
}

// The chosen file is handed to the form and not kept here; import() later sends only the name.
void ImportKeysetDialog::pick() {
  spawn([](ImportKeysetDialog* self, WeakLife life, KeysetForm* form) -> Task<void> {
    // The keyset is 64 bytes: one more is enough to tell a larger file.
    auto picking = pickFileBytes(
        *self, [life, form](const std::string& problem) {
          // The form is destroyed with the dialog, so a problem reported after closing must not
          // touch it.
          if (life.alive()) form->pickProblem(problem);
        },
        kKeysetBytes);
    std::optional<FileBytes> file = co_await std::move(picking);
    if (!life.alive() || !file) co_return;
    // The size tells the form how large the file really is when only its start was read: a
    // 5000-byte file with a known size is reported as 5000, however few bytes were kept. Without a
    // known size the count of bytes read stands in, and the extra byte puts it above 64 for a
    // larger file.
    form->picked(file->name, file->bytes, file->size.value_or(file->bytes.size()));
  }(this, widgetLife(*this), form_.get()), "pick keyset");
}

// Whether a file was picked is not checked here; the form deals with that. Success closes the
// popup with the imported name, which showImportKeysetDialog() returns; an empty result leaves it
// open.
void ImportKeysetDialog::import() {
  if (form_->busy()) return;
  spawn([](ImportKeysetDialog* self, WeakLife life, KeysetForm* form, std::string name) -> Task<void> {
    auto importing = form->import(std::move(name));
    std::optional<std::string> imported = co_await std::move(importing);
    if (life.alive() && imported) closePopup(*self, *imported);
  }(this, widgetLife(*this), form_.get(), name_->text()), "import keyset");
}

Task<std::optional<std::string>> showImportKeysetDialog(Gtk::Widget& context, QuarnProvider& store) {
  return showQuarnDialog<std::string>(context, new ImportKeysetDialog(store), {.key = "keyset"});
}

} // namespace quarn
