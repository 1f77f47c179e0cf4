/*
 * Runs a two-step page: choose a connection type, then fill in the form for it. The
 * AddConnectionModel holds the choice, the field texts, the scan state and the error. Taps and
 * fields change the model, its change signal schedules refresh(), and refresh() brings the widgets
 * in line with it. Header and content are rebuilt only when the step or the type differs from what
 * is shown, while the error line and footer are set on each pass. A submit that yields an outcome
 * closes the route with it.
 */
#include "lib/screens/connections/add_connection_screen.hpp"

#include "lib/screens/connections/radio_params_form.hpp"
#include "lib/theme/logic/theme_css.hpp"
#include "lib/widgets/dialogs.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_base.hpp"
#include "lib/widgets/kit_buttons.hpp"
#include "lib/widgets/kit_fields.hpp"
#include "lib/widgets/kit_headers.hpp"
#include "lib/widgets/kit_messages.hpp"
#include "lib/widgets/kit_rows.hpp"
#include "lib/widgets/life.hpp"
#include "lib/widgets/navigator.hpp"
#include "lib/screens/connections/view_support.hpp"

namespace quarn {
namespace {

// Shared by all three setup forms, so the wording about unique names stays the same in each.
constexpr const char* kNameHint =
    "This is the name the connection is listed under, and how you find its settings later. It has to be different "
    "from your other connections \u2014 you can rename it afterwards.";

// Asks whether to save in spite of the warnings in content. The text is taken by value, so the
// coroutine holds its own copy while the dialog is open. Only "Save connection" gives true; "Edit
// settings" and a dialog closed without an answer both give false.
Task<bool> confirmWarnings(Gtk::Widget* context, std::string content) {
  auto* body = Gtk::make_managed<KitLabel>(content, sansStyle(13.5, std::nullopt, 1.45), &QuarnTokens::inkMuted);
  body->set_line_wrap(true);
  body->set_xalign(0);
  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  // The dialog is as tall as its text up to 360 pixels and scrolls beyond that: a text of 200
  // pixels gets 200, one of 500 gets 360 and a scroll bar.
  scroller->set_propagate_natural_height(true);
  scroller->set_max_content_height(360);
  scroller->add(*body);
  auto* edit = Gtk::make_managed<QuarnButton>(QuarnButtonParams{.label = "Edit settings", .variant = QuarnButtonVariant::ghost});
  edit->setOnPressed([edit] { closePopup(*edit, false); });
  auto* save = Gtk::make_managed<QuarnButton>(QuarnButtonParams{.label = "Save connection"});
  save->setOnPressed([save] { closePopup(*save, true); });
  setKey(*save, "add_warnings_save");
  auto asking = showQuarnDialog<bool>(*context,
                                      alertDialog({.title = "Check before connecting", .content = scroller, .actions = {edit, save}}),
                                      {.key = "add_warnings_dialog"});
  // The answer is empty when the dialog went away without a button, and that must count as "do not
  // save".
  const std::optional<bool> answer = co_await std::move(asking);
  co_return answer.value_or(false);
}

// Waits for the model's submit and closes the page with the outcome. It is a free coroutine with a
// life token because the page can be destroyed during the wait.
Task<void> submitFlow(AddConnectionModel* model, WeakLife life, Gtk::Widget* page) {
  auto submitting = model->submit();
  const std::optional<AddConnectionOutcome> outcome = co_await std::move(submitting);
  // The life check has to come before the first use of page after the wait. Without an outcome the
  // page stays open, so the user can correct the form and try again.
  if (!life.alive() || !outcome) co_return;
  if (Navigator* nav = Navigator::maybeOf(*page)) nav->closeRoute(*page, *outcome);
}

// Makes an unbound field in the dense style. The caller binds it to a text model of the
// AddConnectionModel and gives it a caption with labelled().
QuarnTextField* field(const std::string& key, const std::string& placeholder, bool mono,
                      Gtk::InputPurpose purpose = Gtk::INPUT_PURPOSE_FREE_FORM) {
  return Gtk::make_managed<QuarnTextField>(QuarnTextFieldOptions{
      .placeholder = placeholder, .mono = mono, .purpose = purpose, .key = key, .dense = true});
}

// The caption names the field for a screen reader too (its placeholder is
// only an example of a value).
Gtk::Widget* labelled(const std::string& label, QuarnTextField* field) {
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
  auto* caption = Gtk::make_managed<QuarnFieldLabel>(label);
  field->setCaptionName(label);
  caption->set_mnemonic_widget(field->editable());
  Gtk::Widget* widget = field;
  box->pack_start(*caption, Gtk::PACK_SHRINK);
  box->pack_start(*widget, Gtk::PACK_SHRINK);
  return box;
}

// Returned as a label so that the caller can show and hide it, as the form does with the "no
// radios" hint. The wrap keeps long hints from widening a page that does not scroll sideways.
KitLabel* wrappedHint(const std::string& text) {
  auto* h = Gtk::make_managed<QuarnHint>(text);
  h->set_xalign(0);
  h->set_line_wrap(true);
  return h;
}

} // namespace

AddConnectionScreen::AddConnectionScreen(QuarnProvider& store, bool startInPairing)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), store_(store) {
  setKey(*this, "add_connection_screen");
  get_style_context()->add_class(css_class::page);
  QuarnProvider* s = &store;
  AddConnectionDeps deps;
  // The model reaches the back end only through these callbacks. They capture the raw store
  // pointer, so the store must outlive the model, which this page owns. The confirm callback
  // captures the page itself as the place to show the dialog.
  deps.send = [s](std::string a, Json p) { return s->ws().sendRequest(std::move(a), std::move(p)); };
  deps.scanAllRadios = [s] { return s->scanAllRadios(); };
  deps.confirmWarnings = [this](std::string content) { return confirmWarnings(this, std::move(content)); };
  model_ = std::make_unique<AddConnectionModel>(std::move(deps), startInPairing);

  headerSlot_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  pack_start(*headerSlot_, Gtk::PACK_SHRINK);
  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
  column->set_margin_start(16);
  column->set_margin_end(16);
  column->set_margin_top(14);
  column->set_margin_bottom(20);
  // A slot whose child refresh() swaps between the type picker and a setup form. The error line
  // sits outside it and so survives the swap.
  content_ = Gtk::make_managed<ViewSlot>();
  column->pack_start(*content_, Gtk::PACK_SHRINK);
  error_ = Gtk::make_managed<KitLabel>("", sansStyle(13, 600), &QuarnTokens::danger);
  setKey(*error_, "add_error");
  error_->set_xalign(0);
  error_->set_line_wrap(true);
  // Keeps a show_all() on the page or a parent from revealing an empty error line; refresh() alone
  // decides when it is visible.
  error_->set_no_show_all(true);
  column->pack_start(*error_, Gtk::PACK_SHRINK);
  scroller->add(*column);
  pack_start(*scroller, Gtk::PACK_EXPAND_WIDGET);

  auto* footer = Gtk::make_managed<KitFrame>();
  footer->setPadding(Insets::symmetric(16, 12));
  footer->get_style_context()->add_class("quarn-footer-bar");
  // One button serves both steps; refresh() gives it the label, icon and action of the current
  // one.
  footerButton_ = Gtk::make_managed<QuarnButton>(QuarnButtonParams{.label = "Continue", .expand = true});
  setKey(*footerButton_, "add_footer_button");
  footer->setContent(footerButton_);
  pack_start(*footer, Gtk::PACK_SHRINK);

  // The page takes the focus when it opens, so its keys reach it before a
  // field is chosen.
  set_can_focus(true);
  // Runs each time the page is mapped, since only then is it sure to sit in a window and under a
  // navigator. The focus is taken when the window has none or when it lies outside this page. A
  // field inside the page that already has it keeps it.
  signal_map().connect([this] {
    if (Gtk::Window* top = dynamic_cast<Gtk::Window*>(get_toplevel()); top && !top->get_focus()) grab_focus();
    else if (top && !top->get_focus()->is_ancestor(*this)) grab_focus();
    // The back gesture leaves from either step, never while busy.
    if (Navigator* nav = Navigator::maybeOf(*this)) nav->setBackGuard(*this, [this] { return model_->canClose(); });
  });
  // Goes through the refresher instead of calling refresh() here: tapping a type tile changes the
  // model, and the refresh that follows replaces that very tile, whose handler would still be
  // running.
  modelSub_ = model_->changed().addListener([this] { refresher_.schedule(); });
  // The first fill comes last, because refresh() writes to the header slot, content slot, error
  // line and footer button, which must all exist by then.
  refresh();
}

AddConnectionScreen::~AddConnectionScreen() { *alive_ = false; }

// Leaves without a result, unlike submitFlow, which passes the outcome to closeRoute.
void AddConnectionScreen::close() {
  if (Navigator* nav = Navigator::maybeOf(*this)) nav->closeRoute(*this);
}

void AddConnectionScreen::submit() { spawn(submitFlow(model_.get(), widgetLife(*this), this), "add connection"); }

// Builds the first step anew, so the marked tile comes from the model's type at this moment. A tap
// only calls selectType(); the changed type then makes refresh() build the picker again with the
// new mark.
Gtk::Widget* AddConnectionScreen::typePicker() {
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 10);
  column->pack_start(*Gtk::make_managed<QuarnCallout>(QuarnCalloutParams{
                         .tone = QuarnBannerTone::accent,
                         .icon = "wifi",
                         .body = "People on the same WiFi are found automatically \u2014 nothing to configure and no "
                                 "connection to add. It is already in your list as the WiFi connection."}),
                     Gtk::PACK_SHRINK);
  tiles_.clear();
  for (const ConnTypeOption& o : AddConnectionModel::typeOptions()) {
    const bool selected = model_->type() == o.type;
    Gtk::Widget* row = optionRow(o.icon, o.title, o.subtitle, selected ? "radio_button_checked" : "radio_button_unchecked",
                                 selected ? Paint(&QuarnTokens::accent) : Paint(&QuarnTokens::inkFaint));
    auto* tile = Gtk::make_managed<QuarnCard>(row);
    if (selected) {
      tile->setLook([](const QuarnTokens& t) {
        return FrameLook{.fill = t.accentSoft, .border = t.accent, .borderWidth = 1, .radius = 12};
      });
    }
    // Copied out so that the tap handler does not refer to the loop's option after the loop has
    // ended.
    const ConnType type = o.type;
    AddConnectionModel* m = model_.get();
    tile->setOnTap([m, type] { m->selectType(type); });
    setKey(*tile, std::string("add_type_") + (type == ConnType::radio ? "radio" : type == ConnType::radioWifi ? "wifi" : "tcp"));
    column->pack_start(*tile, Gtk::PACK_SHRINK);
    tiles_.emplace_back(type, tile);
  }
  return column;
}

// Builds the second step for the model's type, which must be set: it is dereferenced below without
// a check. The widgets for the scan are created only in the radio branch, and the pointers to them
// are reset first so that the other two forms start without a scan row.
Gtk::Widget* AddConnectionScreen::setupForm() {
  AddConnectionModel* m = model_.get();
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
  // The old bindings go before new ones are made, so the list holds only those of the form being
  // built.
  bindings_.clear();
  scanSummary_ = nullptr;
  radiosBox_ = nullptr;
  shownRadios_.clear();
  // Ties a field to its text model and keeps the binding in bindings_. Since the text lives in the
  // model, a rebuilt form can be tied to what was typed before.
  auto bound = [this](QuarnTextField* f, TextFieldModel& model) {
    bindings_.push_back(bindTextField(*f, model));
    return f;
  };
  // Made ahead of the branches because all three forms need it, though each places it differently.
  // The example name is "Testnet" for TCP and "LoRa Radio" for both radio types.
  auto* name = bound(field("add_name", m->type() == ConnType::tcp ? "Testnet" : "LoRa Radio", false), m->name);
  const ConnType type = *m->type();
  if (type == ConnType::radio) {
    column->pack_start(*Gtk::make_managed<QuarnCallout>(QuarnCalloutParams{
                           .tone = QuarnBannerTone::accent,
                           .icon = "cell_tower",
                           .body = "Plug the RNode in over USB, then scan for it \u2014 or type its port directly."}),
                       Gtk::PACK_SHRINK);
    auto* scanRow = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    scanSummary_ = Gtk::make_managed<KitLabel>("", sansStyle(13), &QuarnTokens::inkMuted);
    setKey(*scanSummary_, "add_scan_summary");
    scanSummary_->set_xalign(0);
    scanRow->pack_start(*scanSummary_, Gtk::PACK_EXPAND_WIDGET);
    scanButton_ = Gtk::make_managed<QuarnButton>(QuarnButtonParams{
        .label = "Scan", .icon = "refresh", .variant = QuarnButtonVariant::ghost, .size = QuarnButtonSize::small});
    setKey(*scanButton_, "add_scan");
    scanRow->pack_start(*scanButton_, Gtk::PACK_SHRINK);
    column->pack_start(*scanRow, Gtk::PACK_SHRINK);
    noRadiosHint_ = wrappedHint("Radios only show up while they are plugged in and switched on.");
    // The form is shown with show_all(), which would otherwise reveal this hint even while radios
    // are listed or a scan is running.
    noRadiosHint_->set_no_show_all(true);
    column->pack_start(*noRadiosHint_, Gtk::PACK_SHRINK);
    // Starts empty. refresh() fills it from the scan results, and the cleared shownRadios_ makes
    // it compare the list afresh for this new box.
    radiosBox_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
    column->pack_start(*radiosBox_, Gtk::PACK_SHRINK);
    column->pack_start(*labelled("Port", bound(field("add_port", "/dev/ttyUSB0 or /dev/ttyACM0", true), m->port)),
                       Gtk::PACK_SHRINK);
    column->pack_start(*labelled("Name", name), Gtk::PACK_SHRINK);
    column->pack_start(*wrappedHint(kNameHint), Gtk::PACK_SHRINK);
    column->pack_start(*Gtk::make_managed<RadioParamsForm>(m->radioParams(), true), Gtk::PACK_SHRINK);
  } else if (type == ConnType::radioWifi) {
    column->pack_start(
        *Gtk::make_managed<QuarnCallout>(QuarnCalloutParams{
            .tone = QuarnBannerTone::accent,
            .icon = "settings_input_antenna",
            .body = "Works when the radio joins the same WiFi as this device. The radio still carries the traffic "
                    "\u2014 WiFi is only how this device reaches it. If the radio makes its own WiFi network instead, "
                    "this device has to join it \u2014 and while it is joined, Local WiFi will not find people on the "
                    "network you left."}),
        Gtk::PACK_SHRINK);
    column->pack_start(*labelled("Radio address",
                                 bound(field("add_wifi_address", "192.168.1.42 or rnode.local", true), m->wifiAddress)),
                       Gtk::PACK_SHRINK);
    auto* port = Gtk::make_managed<KitLabel>("Port 7633 is used automatically \u2014 the address on its own is enough.",
                                             sansStyle(12), &QuarnTokens::inkFaint);
    port->set_xalign(0);
    port->set_line_wrap(true);
    column->pack_start(*port, Gtk::PACK_SHRINK);
    column->pack_start(*labelled("Name", name), Gtk::PACK_SHRINK);
    column->pack_start(*wrappedHint(kNameHint), Gtk::PACK_SHRINK);
    column->pack_start(*Gtk::make_managed<RadioParamsForm>(m->radioParams(), true), Gtk::PACK_SHRINK);
  } else {
    column->pack_start(*Gtk::make_managed<QuarnCallout>(QuarnCalloutParams{
                           .tone = QuarnBannerTone::accent,
                           .icon = "public",
                           .body = "Enter the address of a Reticulum node. You'll reach everyone connected through it."}),
                       Gtk::PACK_SHRINK);
    column->pack_start(*labelled("Address", bound(field("add_host", "node.example", true), m->host)), Gtk::PACK_SHRINK);
    auto* halves = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
    // Gives port and name the same width, whatever their captions and texts ask for.
    halves->set_homogeneous(true);
    // The number purpose is a hint for input methods such as an on-screen keyboard. It does not
    // stop other characters from being entered.
    halves->pack_start(*labelled("Port", bound(field("add_tcp_port", "4242", true, Gtk::INPUT_PURPOSE_NUMBER), m->tcpPort)));
    halves->pack_start(*labelled("Name", name));
    column->pack_start(*halves, Gtk::PACK_SHRINK);
    column->pack_start(*wrappedHint(kNameHint), Gtk::PACK_SHRINK);
    auto* startup = Gtk::make_managed<QuarnSwitchRow>(QuarnSwitchRowParams{
        .title = "Connect on startup",
        .subtitle = std::string("Reconnect automatically when Quarn opens"),
        .value = m->connectOnStartup,
        .onChanged = [this, m](bool v) {
          // The row is given its value when it is built, so the new value is shown by building the
          // form again. Clearing shownStep_ makes the next refresh see a difference even though
          // step and type are the same. The refresh is scheduled, not called, because it replaces
          // the row whose callback is running here.
          m->connectOnStartup = v;
          shownStep_.clear();
          refresher_.schedule();
        }});
    setKey(*startup, "add_connect_on_startup");
    column->pack_start(*Gtk::make_managed<QuarnRowCard>(std::vector<Gtk::Widget*>{startup}), Gtk::PACK_SHRINK);
  }
  return column;
}

// Brings the widgets in line with the model and can be called at any time after construction.
// Rebuilding on every call would throw away the focus and cursor of a field in use, so the larger
// parts are compared with what is shown first.
void AddConnectionScreen::refresh() {
  AddConnectionModel* m = model_.get();
  const bool setup = m->inSetup();
  // The step digit, followed by the type's enum value once one is chosen. With a type of value 1
  // the picker is "11" and its form "21"; before any choice the picker is just "1". Choosing
  // another type therefore rebuilds the picker too, which moves the mark.
  std::string step = setup ? "2" : "1";
  if (m->type()) step += std::to_string(static_cast<int>(*m->type()));
  if (step != shownStep_) {
    shownStep_ = step;
    // get_children() returns a list of its own, so deleting a child, which also takes it out of
    // the slot, does not disturb the loop.
    for (Gtk::Widget* child : headerSlot_->get_children()) delete child;
    auto* label = Gtk::make_managed<Mono>(m->stepLabel(), 11, Paint(&QuarnTokens::inkFaint), 400, 1.1);
    auto* header = Gtk::make_managed<BzBackHeader>(m->title(), [this, m] {
      // Nothing happens while the model is busy. Otherwise the model is asked to step back first,
      // and the page closes only when headerBack() reports that it did not.
      if (m->busy()) return;
      if (!m->headerBack()) close();
    }, label);
    headerSlot_->pack_start(*header, Gtk::PACK_SHRINK);
    headerSlot_->show_all();
    Gtk::Widget* content = setup ? setupForm() : typePicker();
    content_->setChild(content);
    content->show_all();
  }
  if (scanSummary_) {
    scanSummary_->set_text(m->scanSummary());
    // While a scan runs the button gets an empty action, so a second scan cannot be started from
    // it. The next refresh after the scan puts the action back.
    scanButton_->setOnPressed(m->scanning() ? std::function<void()>()
                                            : std::function<void()>([m] { spawn(m->scan(), "scan radios"); }));
    noRadiosHint_->set_visible(m->radios().empty() && !m->scanning());
    // A fingerprint of all the list shows, with control characters as separators so that
    // neighbouring texts do not run together. The port text is part of it because the check mark
    // depends on it: with radios on /dev/ttyUSB0 and /dev/ttyACM0, changing the port from one to
    // the other alters the string although the scan results are the same.
    std::string radios = m->port.text();
    for (const ScannedRadio& r : m->radios()) radios += "\x1f" + r.port + "\x1d" + r.displayName;
    if (radios != shownRadios_) {
      shownRadios_ = radios;
      for (Gtk::Widget* child : radiosBox_->get_children()) delete child;
      int i = 0;
      for (const ScannedRadio& r : m->radios()) {
        auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
        row->pack_start(*Gtk::make_managed<KitIcon>(r.connection == "ble" ? "bluetooth" : "usb", 20,
                                                    Paint(&QuarnTokens::inkMuted)),
                        Gtk::PACK_SHRINK);
        auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
        auto* n = Gtk::make_managed<KitLabel>(r.displayName, sansStyle(14, 600), &QuarnTokens::ink);
        n->set_xalign(0);
        texts->pack_start(*n, Gtk::PACK_SHRINK);
        auto* p = Gtk::make_managed<KitLabel>(r.port, monoStyle(12), &QuarnTokens::inkFaint);
        p->set_xalign(0);
        texts->pack_start(*p, Gtk::PACK_SHRINK);
        row->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
        // The mark follows the port text, not a stored choice, so a port typed by hand marks its
        // radio as well. The texts must match exactly.
        if (m->port.text() == r.port) {
          row->pack_start(*Gtk::make_managed<KitIcon>("check_circle", 20, Paint(&QuarnTokens::accent)), Gtk::PACK_SHRINK);
        }
        auto* tile = Gtk::make_managed<QuarnCard>(row, Insets::symmetric(14, 10));
        // The handler keeps its own copy of the radio, because a later scan may replace the
        // model's list while the tile is still there.
        const ScannedRadio radio = r;
        tile->setOnTap([m, radio] { m->pickRadio(radio); });
        setKey(*tile, "add_radio_" + std::to_string(i++));
        radiosBox_->pack_start(*tile, Gtk::PACK_SHRINK);
      }
      radiosBox_->show_all();
    }
  }
  error_->set_text(m->error().value_or(""));
  // An error is shown only in the setup step, even if the model still holds one when the picker is
  // on screen.
  error_->set_visible(setup && m->error().has_value());
  footerButton_->setLabel(setup ? "Add connection" : "Continue");
  footerButton_->setTrailingIcon(setup ? "" : "arrow_forward");
  footerButton_->setBusy(m->busy());
  if (setup) {
    footerButton_->setOnPressed([this] { submit(); });
  } else {
    // Until a type is chosen the button has no action, so openSetup() cannot be reached from here
    // without one, as setupForm() requires.
    footerButton_->setOnPressed(m->type() ? std::function<void()>([m] { m->openSetup(); }) : nullptr);
  }
}

} // namespace quarn
