// The interface settings list: one widget kept for the settings screen's
// life and refreshed where it stands on poll ticks, so rows, switches and
// the failures banner update in place instead of being made again.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/providers/quarn_provider.hpp"
#include "lib/screens/connections/connections_body.hpp"
#include "lib/screens/connections/interface_failures_view.hpp"
#include "lib/screens/connections/interface_settings_view.hpp"
#include "lib/screens/connections/interface_setup_dialog.hpp"
#include "lib/screens/connections/logic/interface_detail_model.hpp"
#include "lib/screens/connections/logic/interface_detail_state.hpp"
#include "lib/screens/connections/logic/interface_list_state.hpp"
#include "lib/screens/connections/logic/radio_regions.hpp"
#include "lib/screens/settings/logic/config_screen_state.hpp"
#include "lib/screens/settings/settings_blocks.hpp"
#include "lib/widgets/dialogs.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_base.hpp"
#include "lib/widgets/kit_buttons.hpp"
#include "lib/widgets/kit_fields.hpp"
#include "lib/widgets/kit_headers.hpp"
#include "lib/widgets/kit_marks.hpp"
#include "lib/widgets/kit_messages.hpp"
#include "lib/widgets/kit_rows.hpp"
#include "lib/widgets/life.hpp"
#include "lib/widgets/replace_content.hpp"
#include "lib/widgets/sheets.hpp"

namespace quarn {
namespace {

// The answer the row sheet closes with. A sheet closed without a choice gives no value at all, so
// there is no entry for cancel.
enum class RowAction { rename, remove };

// The flag is set before the rebuild, so the pass that follows finds it and shows the restart
// banner. Nothing is awaited here; it is a coroutine because the failures banner takes a callback
// that returns a Task.
Task<void> raiseLatchAfterFailureEdit(ConfigScreenState* state) {
  state->setRadioConfigChanged(true);
  state->host().rebuild();
  co_return;
}

// Runs from opening the dialog to handing over the new name. The name is taken by value because
// the coroutine frame must own it across the wait, and the context and state are plain pointers
// that may be used after the wait only once life has been checked.
Task<void> runRenameDialog(Gtk::Widget* context, WeakLife life, ConfigScreenState* state, std::string name) {
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
  auto* field = Gtk::make_managed<QuarnTextField>(
      QuarnTextFieldOptions{.label = "Interface name", .placeholder = "e.g. Site Alpha LoRa", .key = "rename_field"});
  field->setText(name);
  column->pack_start(*field, Gtk::PACK_SHRINK);
  // A same or empty name leaves the dialog open.
  const auto submit = [field, name]() {
    // The dialog closes with the value renameAccepts gives back, not with the raw text of the
    // field. Enter in the field and the Rename button share this path.
    if (auto accepted = renameAccepts(name, field->text())) closePopup(*field, *accepted);
  };
  field->activated().connect(submit);
  auto actions = quarnDialogActions("Rename", submit);
  setKey(*actions.confirm, "rename_confirm");
  auto showing = showQuarnDialog<std::string>(
      *context, alertDialog({.title = "Rename interface", .content = column, .actions = actions}));
  // Focus is moved between opening the dialog and waiting for it: after the co_await the dialog
  // has already closed.
  field->grabFocusField();
  const std::optional<std::string> renamed = co_await std::move(showing);
  // No value means the dialog was dismissed. The life test must come before state is touched,
  // since the widget that opened the dialog may have gone during the wait.
  if (!renamed || !life.alive()) co_return;
  state->interfaceList().renameTo(name, *renamed);
}

// Shows the sheet of one row and acts on the choice after it has closed. The buttons do no work of
// their own: they close the sheet with a RowAction, and the code after the wait picks the next
// step, so the rename dialog never opens on top of this sheet.
Task<void> runRowSheet(Gtk::Widget* context, WeakLife life, ConfigScreenState* state, std::string name) {
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 10);
  column->set_margin_start(16);
  column->set_margin_end(16);
  column->set_margin_bottom(20);
  auto* handle = Gtk::make_managed<SheetGrabHandle>();
  handle->set_halign(Gtk::ALIGN_CENTER);
  handle->set_margin_top(8);
  column->pack_start(*handle, Gtk::PACK_SHRINK);
  column->pack_start(*Gtk::make_managed<QuarnSheetHeader>(QuarnSheetHeaderParams{.title = name}), Gtk::PACK_SHRINK);
  auto* rename = Gtk::make_managed<QuarnRow>(QuarnRowParams{
      .icon = "edit",
      .title = "Rename \"" + name + "\"",
      .onTap = [column]() { closePopup(*column, RowAction::rename); },
      .showChevron = true});
  setKey(*rename, "sheet_rename");
  column->pack_start(*Gtk::make_managed<QuarnRowCard>(std::vector<Gtk::Widget*>{rename}), Gtk::PACK_SHRINK);
  auto* remove = Gtk::make_managed<QuarnButton>(QuarnButtonParams{
      .label = "Remove \"" + name + "\"",
      .icon = "delete",
      .onPressed = [column]() { closePopup(*column, RowAction::remove); },
      .variant = QuarnButtonVariant::dangerSoft,
      .expand = true});
  setKey(*remove, "sheet_remove");
  column->pack_start(*remove, Gtk::PACK_SHRINK);
  auto showing = showQuarnSheet<RowAction>(*context, column, {.key = "interface_row_sheet"});
  const std::optional<RowAction> action = co_await std::move(showing);
  // Both context and state are used below, so a dismissed sheet or a vanished context ends the
  // task here.
  if (!action || !life.alive()) co_return;
  if (*action == RowAction::rename) {
    _renameInterface(*state, *context, name);
  } else {
    state->interfaceList()._confirmRemoveInterface(name);
  }
}

// Opens the setup dialog with arguments from the list state and passes the reply back to that same
// state. A dialog closed without a reply changes nothing.
Task<void> runAddDialog(Gtk::Widget* context, WeakLife life, ConfigScreenState* state) {
  auto showing = showInterfaceSetupDialog(*context, state->interfaceList().setupArgs());
  const std::optional<Json> reply = co_await std::move(showing);
  if (!reply || !life.alive()) co_return;
  state->interfaceList().setupClosed(*reply);
}

// Wraps the coroutine for button handlers, which cannot wait. The life token is taken here, while
// the context is certainly alive.
void _showAddInterfaceDialog(Gtk::Widget& context, ConfigScreenState& state) {
  spawn(runAddDialog(&context, widgetLife(context), &state), "add interface");
}

// The quick add of one scanned radio.
class QuickAddDialog : public Gtk::Box {
public:
  // The radio is turned into a QuickAddRadio once and kept, so a later scan does not alter the
  // open dialog. The region starts from the list state's choice and then follows the dropdown; the
  // name in the field is not copied until add() runs.
  QuickAddDialog(ConfigScreenState& state, const Json& radio)
      : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10), state_(state), radio_(quickAddRadio(radio)),
        region_(state.interfaceList().quickAddRegion()) {
    set_size_request(380, -1);
    calloutSlot_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    pack_start(*calloutSlot_, Gtk::PACK_SHRINK);
    std::vector<QuarnDropdown<std::string>::Item> regions;
    for (const RadioRegionRule& rule : radioRegionRules) regions.push_back({rule.id, rule.label});
    auto* region = Gtk::make_managed<QuarnDropdown<std::string>>(regions, region_, "Region", "quick_add_region");
    region->changed().connect([this](std::optional<std::string> id) {
      // A cleared selection keeps the last region, so region_ always has a value to build the
      // payload from.
      if (!id) return;
      region_ = *id;
      showCallout();
    });
    pack_start(*region, Gtk::PACK_SHRINK);
    field_ = Gtk::make_managed<QuarnTextField>(QuarnTextFieldOptions{
        .label = "Interface name", .placeholder = "Name for this radio", .key = "quick_add_name"});
    field_->setText(radio_.proposedName);
    field_->activated().connect([this]() { add(); });
    pack_start(*field_, Gtk::PACK_SHRINK);
    pack_start(*Gtk::make_managed<QuarnHint>("Radio parameters use your current region preset. You can customize them "
                                             "after adding from the interface detail view."),
               Gtk::PACK_SHRINK);
    error_ = Gtk::make_managed<KitLabel>("", sansStyle(11.5), &QuarnTokens::danger);
    error_->set_xalign(0);
    error_->set_line_wrap(true);
    setKey(*error_, "quick_add_error");
    pack_start(*error_, Gtk::PACK_SHRINK);
    actions_ = quarnDialogActions("Add interface", [this]() { add(); },
                                  {.onCancel = [this]() {
                                    // While a request is running, Cancel does nothing, so the
                                    // reply still finds the dialog that has to show its result.
                                    if (!busy_) closePopup(*this);
                                  }});
    setKey(*actions_.confirm, "quick_add_confirm");
    showCallout();
    // Keeps a show_all on the dialog around it from revealing the empty error line; from here on
    // setError decides whether it is seen.
    error_->set_no_show_all(true);
  }

  // The copy points at the same confirm button, so setting it busy through actions_ also changes
  // the button in the dialog frame.
  QuarnDialogActions actions() const { return actions_; }
  bool busy() const { return busy_; }

private:
  // The summary text depends on the region, so the callout is made anew for each region picked.
  // Any connection other than "ble" gets the usb icon.
  void showCallout() {
    replaceContent(*calloutSlot_);
    auto* callout = Gtk::make_managed<QuarnCallout>(QuarnCalloutParams{.tone = QuarnBannerTone::accent,
                                                                      .icon = radio_.connection == "ble" ? "bluetooth" : "usb",
                                                                      .title = radio_.proposedName,
                                                                      .body = quickAddSummary(radio_, region_)});
    setKey(*callout, "quick_add_callout");
    calloutSlot_->pack_start(*callout, Gtk::PACK_SHRINK);
    callout->show_all();
  }

  // An empty text hides the line, which makes setError("") the way to clear an old error before a
  // new try.
  void setError(const std::string& text) {
    error_->set_text(text);
    error_->set_visible(!text.empty());
  }

  // Checks the name, locks the dialog and starts the request. Enter in the field and the confirm
  // button both land here, so the busy_ test is what stops a second press from sending the same
  // radio twice.
  void add() {
    if (busy_) return;
    std::string name = field_->text();
    // Trims both ends. For "  Site A " the first kept index is 2 and the last is 7, so substr
    // takes 7 - 2 + 1 = 6 characters, "Site A". A text of blanks alone has no first index and
    // becomes empty, which is refused below.
    const auto a = name.find_first_not_of(" \t\n\r");
    name = a == std::string::npos ? std::string() : name.substr(a, name.find_last_not_of(" \t\n\r") - a + 1);
    if (name.empty()) {
      setError("Interface name is required");
      return;
    }
    // Set before the task is spawned, so there is no moment in which a second add() could pass the
    // test above.
    busy_ = true;
    actions_.confirm->setBusy(true);
    setError("");
    // Two life tokens go along because the dialog and the settings screen can end apart from each
    // other, and run() uses both after its wait.
    spawn(run(this, widgetLife(*this), state_.life(), &state_.interfaceList(),
              quickAddPayload(radio_, name, region_)),
          "quick add");
  }

  // Static, with everything it needs passed in, so nothing reaches the dialog through an implicit
  // this after the wait. It either closes the dialog or puts it back into a state where the user
  // can try again.
  static Task<void> run(QuickAddDialog* self, WeakLife life, WeakLife screen, InterfaceListState* list,
                        Json payload) {
    auto sending = list->sendQuickAdd(std::move(payload));
    const std::optional<Json> reply = co_await std::move(sending);
    // Both must still be alive: self belongs to the dialog and list to the screen. If either has
    // gone, the reply is dropped without a message.
    if (!life.alive() || !screen.alive()) co_return;
    // Success is this one event name. A missing reply and a reply with any other event both fall
    // through to the error text.
    if (reply && json::text(*reply, "event") == "interface_added") {
      list->quickAdded();
      closePopup(*self, true);
      co_return;
    }
    // The two failures read differently on purpose: without a reply the radio may or may not have
    // been added, while a reply carries the reason in its "error" entry.
    self->setError(!reply ? "The change was not confirmed. Refresh before retrying."
                          : valueText(*reply, "error", "Unknown error"));
    // Reached on failure only. After success the dialog is closing and stays busy, so a late press
    // cannot send again.
    self->busy_ = false;
    self->actions_.confirm->setBusy(false);
  }

  ConfigScreenState& state_;
  QuickAddRadio radio_;
  std::string region_;
  Gtk::Box* calloutSlot_ = nullptr;
  QuarnTextField* field_ = nullptr;
  KitLabel* error_ = nullptr;
  QuarnDialogActions actions_;
  bool busy_ = false;
};

// The outside click is turned off and Escape asks busy() first, which matches the Cancel button:
// all ways out by hand are shut while a request is running.
void _quickAddRNode(Gtk::Widget& context, ConfigScreenState& state, const Json& radio) {
  auto* dialog = Gtk::make_managed<QuickAddDialog>(state, radio);
  Gtk::Widget* content = alertDialog({.title = "Add RNode interface", .content = dialog, .actions = dialog->actions()});
  openDialog(context, content,
             {.barrierDismissible = false, .key = "quick_add_dialog", .onEscape = [dialog]() {
                if (!dialog->busy()) closePopup(*dialog);
              }});
}

// One interface: a tap opens its page; right-click, Menu, Shift+F10 or a
// touch long press open its sheet.
class InterfaceRow : public KitFrame {
public:
  // Builds the fixed parts of the row with empty texts; show() fills them. Keeping the building
  // and the filling apart is what lets a poll update the row without losing focus or a running
  // switch animation.
  InterfaceRow(std::function<void()> onOpen, std::function<void()> onSheet, std::function<void(bool)> onSwitch)
      : KitFrame([](const QuarnTokens&) { return FrameLook{}; }, Insets::symmetric(14, 12)),
        onSheet_(std::move(onSheet)) {
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
    dotSlot_.set_valign(Gtk::ALIGN_CENTER);
    row->pack_start(dotSlot_, Gtk::PACK_SHRINK);
    auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
    name_ = Gtk::make_managed<KitLabel>("", sansStyle(14, 600));
    traffic_ = Gtk::make_managed<KitLabel>("", monoStyle(11));
    ifac_ = Gtk::make_managed<KitLabel>("", monoStyle(10), &QuarnTokens::accent);
    for (KitLabel* l : {name_, traffic_, ifac_}) {
      l->set_xalign(0);
      l->set_ellipsize(Pango::ELLIPSIZE_END);
      texts->pack_start(*l, Gtk::PACK_SHRINK);
    }
    row->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
    badges_.set_valign(Gtk::ALIGN_CENTER);
    row->pack_start(badges_, Gtk::PACK_SHRINK);
    switch_ = Gtk::make_managed<QuarnSwitch>(false, std::move(onSwitch));
    switch_->set_valign(Gtk::ALIGN_CENTER);
    row->pack_start(*switch_, Gtk::PACK_SHRINK);
    row->pack_start(*Gtk::make_managed<KitIcon>("chevron_right", 18, Paint(&QuarnTokens::inkFaint)), Gtk::PACK_SHRINK);
    setContent(row);
    setFeedbackColor(&QuarnTokens::ink);
    setOnTap(std::move(onOpen));
    signal_button_press_event().connect(
        [this](GdkEventButton* e) {
          // GTK sends extra double- and triple-press events beside the plain presses; testing the
          // type keeps those from opening the sheet once more.
          if (e->type != GDK_BUTTON_PRESS || e->button != 3) return false;
          onSheet_();
          return true;
        },
        false);
    signal_key_press_event().connect(
        [this](GdkEventKey* e) {
          // Only the shift bit is tested, so F10 with Shift and further modifiers held also
          // counts. Other keys return false and go on to the normal handling.
          if (e->keyval != GDK_KEY_Menu && !(e->keyval == GDK_KEY_F10 && (e->state & GDK_SHIFT_MASK))) return false;
          onSheet_();
          return true;
        },
        false);
    longPress_ = Gtk::GestureLongPress::create(*this);
    // Limits the gesture to touch, so holding a mouse button down on a row does not open the
    // sheet.
    longPress_->set_touch_only(true);
    longPress_->signal_pressed().connect([this](double, double) { onSheet_(); });
    show_all();
    // Must follow show_all: from here the line is shown or hidden by show() alone, and a show_all
    // on the list does not bring back an empty one.
    ifac_->set_no_show_all(true);
  }

  // Writes one view of the interface into the widgets. Texts are set each time, while the dot and
  // the badges are made again only when their own values differ.
  void show(const InterfaceRowView& v) {
    // The null test matters on the first call: online_ starts as false, so an offline interface
    // would otherwise count as unchanged and get no dot.
    if (!dot_ || v.online != online_) {
      online_ = v.online;
      // Deleting the dot also takes it out of dotSlot_. On the first call the pointer is null and
      // the delete does nothing.
      delete dot_;
      dot_ = Gtk::make_managed<StatusDot>(std::string(v.online ? "online" : "offline"), 8);
      dotSlot_.pack_start(*dot_, Gtk::PACK_SHRINK);
      dot_->show();
    }
    name_->set_text(v.name);
    switch_->setAccessibleName(v.name);
    traffic_->set_text(v.trafficLine);
    traffic_->setColor(v.trafficOk ? Paint(&QuarnTokens::ok) : Paint(&QuarnTokens::inkFaint));
    ifac_->set_text(v.ifacLine);
    ifac_->set_visible(!v.ifacLine.empty());
    if (v.clientsBadge != clients_ || v.modeBadge != mode_) {
      clients_ = v.clientsBadge;
      mode_ = v.modeBadge;
      replaceContent(badges_);
      if (!clients_.empty()) badges_.pack_start(*Gtk::make_managed<OpsBadge>(clients_, Paint(&QuarnTokens::ok)), Gtk::PACK_SHRINK);
      badges_.pack_start(*Gtk::make_managed<OpsBadge>(mode_, Paint(&QuarnTokens::accent)), Gtk::PACK_SHRINK);
      badges_.show_all();
    }
    // The switch follows the view on each pass, so it returns to the real value if a toggle did
    // not take effect.
    switch_->setValue(v.enabled);
  }

private:
  std::function<void()> onSheet_;
  Gtk::Box dotSlot_{Gtk::ORIENTATION_VERTICAL};
  StatusDot* dot_ = nullptr;
  bool online_ = false;
  KitLabel* name_ = nullptr;
  KitLabel* traffic_ = nullptr;
  KitLabel* ifac_ = nullptr;
  Gtk::Box badges_{Gtk::ORIENTATION_HORIZONTAL, 6};
  // A start value meant to differ from any real badge text, so the first show() builds the badges.
  // With an empty string, a row with neither clients nor mode text would look unchanged.
  std::string clients_ = "\x01";
  std::string mode_;
  QuarnSwitch* switch_ = nullptr;
  Glib::RefPtr<Gtk::GestureLongPress> longPress_;
};

class InterfaceListView : public Gtk::Box {
public:
  // Lays out the fixed order of the page once. The three slots stay empty until refresh() fills
  // them, and the scan button has no action until then, so refresh() must run before the view is
  // used.
  InterfaceListView(ConfigScreenState& state, QuarnProvider& store)
      : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8), state_(state), store_(store), list_(state.interfaceList()) {
    setKey(*this, "interface_settings_list");
    pack_start(*settingsCaption("INTERFACE SETTINGS", true), Gtk::PACK_SHRINK);
    pack_start(*Gtk::make_managed<QuarnHint>("The same connections as the Connections page. To add a connection or "
                                             "switch one off, use Connections."),
               Gtk::PACK_SHRINK);
    pack_start(top_, Gtk::PACK_SHRINK);
    ConfigScreenState* s = &state_;
    auto* failures = Gtk::make_managed<InterfaceFailures>(store_, [s]() { return raiseLatchAfterFailureEdit(s); });
    pack_start(*failures, Gtk::PACK_SHRINK);
    pack_start(rowsSlot_, Gtk::PACK_SHRINK);
    pack_start(radiosSlot_, Gtk::PACK_SHRINK);

    auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    buttons->set_margin_top(4);
    auto* add = Gtk::make_managed<QuarnButton>(QuarnButtonParams{
        .label = "Add interface", .icon = "add", .onPressed = [this]() { _showAddInterfaceDialog(*this, state_); }});
    setKey(*add, "interface_add");
    scan_ = Gtk::make_managed<QuarnButton>(QuarnButtonParams{.label = "Scan for radios",
                                                             .icon = "refresh",
                                                             .variant = QuarnButtonVariant::secondary});
    setKey(*scan_, "interface_scan");
    buttons->pack_start(*add, Gtk::PACK_SHRINK);
    buttons->pack_start(*scan_, Gtk::PACK_SHRINK);
    pack_start(*buttons, Gtk::PACK_SHRINK);

    auto* about = Gtk::make_managed<QuarnRow>(QuarnRowParams{
        .icon = "info_outline",
        .title = "About interface settings",
        .onTap = [this]() { openAbout(); },
        .showChevron = true});
    setKey(*about, "interface_about");
    auto* aboutCard = Gtk::make_managed<QuarnRowCard>(std::vector<Gtk::Widget*>{about});
    aboutCard->set_margin_top(8);
    pack_start(*aboutCard, Gtk::PACK_SHRINK);
    show_all();
  }

  // Called on each build and on each in-place update. The three parts compare against what they
  // last drew, so a pass with no news leaves their widgets alone.
  void refresh() {
    refreshTop();
    refreshRows();
    refreshRadios();
    const bool scanning = list_._scanningRadios;
    scan_->setLabel(scanning ? "Scanning\u2026" : "Scan for radios");
    scan_->setBusy(scanning);
    // Captures the list state rather than this view, since the scan is a matter of the state.
    scan_->setOnPressed([l = &list_]() { l->_scanForRadios(); });
  }

private:
  // Shows at most one notice. The restart banner wins over pending connections, and with neither
  // the signature is empty. A widget is made only when the signature differs, because one made and
  // then not packed would have no owner.
  void refreshTop() {
    std::string signature;
    Gtk::Widget* widget = nullptr;
    if (state_.radioConfigChanged()) {
      signature = "latch";
      if (signature != topSignature_) {
        widget = restartBanner("Configuration changed \u2014 restart required",
                               [s = &state_]() { s->restartBackendNow(); });
      }
    } else if (!store_.interfacesPending().empty() || store_.interfacesSettling()) {
      const PendingNoticeContent c = PendingConnectionsNotice::content(store_.interfacesPending(),
                                                                       store_.interfacesSettling(),
                                                                       !list_._applyingInterfaces);
      // Everything the notice shows goes in: title "T" and body "B" with an action give "notice",
      // "T", the separator, "B" and "1". When the action goes away the last character turns to "0"
      // and the banner is made again.
      signature = "notice" + c.title + "\x1f" + c.body + (c.showsAction ? "1" : "0");
      if (signature != topSignature_) {
        widget = pendingNoticeBanner(c, [l = &list_]() { l->_applyInterfaceChangesNow(); });
      }
    }
    // topSignature_ starts empty, so a first pass without a notice stops here and leaves the slot
    // empty.
    if (signature == topSignature_) return;
    topSignature_ = signature;
    replaceContent(top_);
    if (widget) {
      top_.pack_start(*widget, Gtk::PACK_SHRINK);
      widget->show_all();
    }
  }

  // Works in two steps: rows are made again when the list of names changes, and then the rows are
  // filled from the current entries. A changed traffic figure therefore updates a label, while a
  // new, removed, renamed or moved interface rebuilds the card.
  void refreshRows() {
    // Without a status there is no list, which is drawn the same way as a status with no
    // interfaces. The pointers gathered below point into the store's status, so they must not be
    // kept beyond this call.
    const Json* list = store_.networkStatus() ? json::optArray(*store_.networkStatus(), "interfaces") : nullptr;
    std::vector<const Json*> entries;
    std::vector<std::string> names;
    if (list) {
      for (const Json& e : *list) {
        // Entries that are not objects are skipped in both vectors at once, so entries[i] and
        // names[i] stay a pair.
        if (!e.is_object()) continue;
        entries.push_back(&e);
        names.push_back(valueText(e, "name", "Unknown"));
      }
    }
    // The second test covers the first pass: with no interfaces both name lists are empty and
    // equal, yet the empty-state card still has to be drawn.
    if (names != shownNames_ || rowsSlot_.get_children().empty()) {
      shownNames_ = names;
      // The pointers are dropped before the slot is emptied, since the rows they point to go with
      // it.
      rows_.clear();
      replaceContent(rowsSlot_);
      if (names.empty()) {
        auto* empty = Gtk::make_managed<QuarnCard>(Gtk::make_managed<QuarnHint>(
            "Nothing to tune yet \u2014 add a connection on the Connections page, or scan for a radio below."));
        setKey(*empty, "interface_list_empty");
        rowsSlot_.pack_start(*empty, Gtk::PACK_SHRINK);
      } else {
        std::vector<Gtk::Widget*> widgets;
        for (std::size_t i = 0; i < names.size(); ++i) {
          const std::string& name = names[i];
          ConfigScreenState* s = &state_;
          // A copy, because the handler outlives this pass and the status that entries points
          // into.
          const Json entry = *entries[i];
          auto* row = Gtk::make_managed<InterfaceRow>(
              [s, name, entry]() {
                // The status as it is now; a nameless entry opens as it was drawn.
                auto current = InterfaceDetailState::_ifaceByName(s->store(), name);
                s->interfaceDetail().openInterface(current.value_or(entry));
              },
              [this, s, name]() { spawn(runRowSheet(this, widgetLife(*this), s, name), "interface sheet"); },
              [s, name](bool on) { s->interfaceList()._toggleInterfaceEnabled(name, on); });
          setKey(*row, "interface_row_" + name);
          rows_.push_back(row);
          widgets.push_back(row);
        }
        rowsSlot_.pack_start(*Gtk::make_managed<QuarnRowCard>(widgets), Gtk::PACK_SHRINK);
      }
      rowsSlot_.show_all();
    }
    // rows_ is empty when the empty-state card is shown, so the loop is bounded by both sizes.
    for (std::size_t i = 0; i < entries.size() && i < rows_.size(); ++i) {
      rows_[i]->show(interfaceRowView(*entries[i], store_.interfaceEnabled(*entries[i])));
    }
  }

  // Compares the whole radio data, not only the ports, so any change in what a scan reports
  // redraws the cards. The remembered value starts as an empty array, which matches the empty slot
  // of a new view.
  void refreshRadios() {
    const std::vector<Json> radios = list_.radiosToAdd();
    const Json signature = radios;
    if (signature == shownRadios_) return;
    shownRadios_ = signature;
    replaceContent(radiosSlot_);
    // The slot has already been emptied by now, so when the last radio goes its caption goes too.
    if (radios.empty()) return;
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
    column->pack_start(*settingsCaption("DISCOVERED RADIOS"), Gtk::PACK_SHRINK);
    for (const Json& radio : radios) {
      const DiscoveredRadioView v = discoveredRadioView(radio);
      auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
      row->pack_start(*Gtk::make_managed<KitIcon>(v.ble ? "bluetooth" : "usb", 20, Paint(&QuarnTokens::accent)),
                      Gtk::PACK_SHRINK);
      auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
      auto* title = Gtk::make_managed<KitLabel>(v.title, sansStyle(13, 500));
      title->set_xalign(0);
      auto* port = Gtk::make_managed<KitLabel>(v.port, monoStyle(10), &QuarnTokens::inkFaint);
      port->set_xalign(0);
      texts->pack_start(*title, Gtk::PACK_SHRINK);
      texts->pack_start(*port, Gtk::PACK_SHRINK);
      row->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
      auto* badge = Gtk::make_managed<OpsBadge>(v.badge, Paint(&QuarnTokens::accent));
      badge->set_valign(Gtk::ALIGN_CENTER);
      row->pack_start(*badge, Gtk::PACK_SHRINK);
      auto* add = Gtk::make_managed<QuarnButton>(QuarnButtonParams{
          .label = "Add",
          .icon = "add",
          .onPressed = [this, radio]() { _quickAddRNode(*this, state_, radio); },
          .variant = QuarnButtonVariant::secondary,
          .size = QuarnButtonSize::small});
      add->set_valign(Gtk::ALIGN_CENTER);
      setKey(*add, "radio_add_" + v.port);
      row->pack_start(*add, Gtk::PACK_SHRINK);
      column->pack_start(*Gtk::make_managed<QuarnCard>(row), Gtk::PACK_SHRINK);
    }
    radiosSlot_.pack_start(*column, Gtk::PACK_SHRINK);
    radiosSlot_.show_all();
  }

  void openAbout() {
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 10);
    column->set_margin_start(16);
    column->set_margin_end(16);
    column->set_margin_bottom(20);
    auto* handle = Gtk::make_managed<SheetGrabHandle>();
    handle->set_halign(Gtk::ALIGN_CENTER);
    handle->set_margin_top(8);
    column->pack_start(*handle, Gtk::PACK_SHRINK);
    column->pack_start(*Gtk::make_managed<QuarnSheetHeader>(QuarnSheetHeaderParams{.title = "About interface settings"}),
                       Gtk::PACK_SHRINK);
    column->pack_start(*Gtk::make_managed<QuarnHint>(
                           "The same connections as the Connections page, with every setting exposed: radio channel, "
                           "network isolation, mode and discovery. Click one to tune it. To add a connection or switch "
                           "one off, use Connections."),
                       Gtk::PACK_SHRINK);
    openSheet(*this, column, {.key = "interface_about_sheet"});
  }

  ConfigScreenState& state_;
  QuarnProvider& store_;
  InterfaceListState& list_;
  Gtk::Box top_{Gtk::ORIENTATION_VERTICAL};
  std::string topSignature_;
  Gtk::Box rowsSlot_{Gtk::ORIENTATION_VERTICAL};
  std::vector<std::string> shownNames_;
  std::vector<InterfaceRow*> rows_;
  Gtk::Box radiosSlot_{Gtk::ORIENTATION_VERTICAL};
  Json shownRadios_ = Json::array();
  QuarnButton* scan_ = nullptr;
};

} // namespace

// Starts the rename flow from either place that offers it, the row sheet here and the header of
// the detail page.
void _renameInterface(ConfigScreenState& state, Gtk::Widget& context, const std::string& name) {
  spawn(runRenameDialog(&context, widgetLife(context), &state, name), "rename interface");
}

// Returns a new holder for each build while the view inside stays the same. The view is kept in
// the state as an untyped pointer, so nothing but an InterfaceListView may be stored there, or the
// cast would be wrong.
Gtk::Widget* interfaceSettingsList(ConfigScreenState& state, QuarnProvider& store, Gtk::Widget&) {
  auto view = std::static_pointer_cast<InterfaceListView>(state.interfaceListView);
  if (!view) {
    view = std::make_shared<InterfaceListView>(state, store);
    state.interfaceListView = view;
  }
  // The holder keeps a weak pointer, so it does not prolong the view's life; once the state lets
  // go of the view, a late refresh does nothing.
  Gtk::Widget* holder = keepAcrossBuilds(view, *view, [list = std::weak_ptr<InterfaceListView>(view)]() {
    if (auto v = list.lock()) v->refresh();
  });
  // The view may have been off screen since the last update, so it is brought up to date before it
  // is shown again.
  view->refresh();
  return holder;
}

} // namespace quarn
