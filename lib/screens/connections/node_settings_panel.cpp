/*
 * Builds the cards once and then mirrors QuarnNodeSettingsState into them. build() makes the
 * widgets and binds the text fields to the state's models, and each notification from the state
 * runs refresh(), which rewrites texts, visibility, sensitivity and button handlers. User actions
 * go the other way, from a handler into state_, which reaches back through the hooks to ask a
 * question, scroll to the first card or drop the focus. While refresh() writes, the quiet flag
 * keeps its changes to the mode menu and the check box from being taken for edits by the user.
 */
#include "lib/screens/connections/node_settings_panel.hpp"

#include <vector>

#include "lib/providers/quarn_provider.hpp"
#include "lib/theme/text_styling.hpp"
#include "lib/widgets/dialogs.hpp"
#include "lib/widgets/keep_in_view.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_base.hpp"
#include "lib/widgets/kit_buttons.hpp"
#include "lib/widgets/kit_fields.hpp"
#include "lib/widgets/kit_messages.hpp"
#include "lib/widgets/kit_rows.hpp"
#include "lib/widgets/life.hpp"

namespace quarn {
namespace {

KitLabel* line(const std::string& text, Paint color = &QuarnTokens::ink, double size = 12.5) {
  auto* l = Gtk::make_managed<KitLabel>(text, sansStyle(size), color);
  l->set_xalign(0);
  l->set_line_wrap(true);
  return l;
}

Gtk::Box* column(int spacing = 10) { return Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, spacing); }

// Asks a yes or no question in a dialog and resumes with the answer. The context is a bare
// pointer, so life is tested before it is used; a panel that is already gone counts as a no. The
// strings are taken by value because a coroutine keeps its parameters across the wait, while a
// reference could outlive its source.
Task<bool> askNode(Gtk::Widget* context, WeakLife life, std::string title, std::string text, std::string label) {
  if (!life.alive()) co_return false;
  auto* cancel = Gtk::make_managed<QuarnButton>(QuarnButtonParams{
      .label = "Cancel", .variant = QuarnButtonVariant::ghost});
  cancel->setOnPressed([cancel]() { closePopup(*cancel, false); });
  auto* confirm = Gtk::make_managed<QuarnButton>(QuarnButtonParams{.label = label, .variant = QuarnButtonVariant::ghost});
  confirm->setOnPressed([confirm]() { closePopup(*confirm, true); });
  setKey(*confirm, "node_confirm");
  auto* body = Gtk::make_managed<Gtk::ScrolledWindow>();
  body->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  // The dialog grows with its text up to the limit and scrolls beyond it: a text 200 pixels high
  // gets 200, one of 500 gets 320 and a scroll bar.
  body->set_propagate_natural_height(true);
  body->set_max_content_height(320);
  body->add(*line(text, &QuarnTokens::inkMuted, 13.5));
  auto asking = showQuarnDialog<bool>(*context, alertDialog({.title = title, .content = body, .actions = {cancel, confirm}}));
  const std::optional<bool> answer = co_await std::move(asking);
  // A dialog closed without either button gives no value, which counts as a refusal.
  co_return answer.value_or(false);
}

} // namespace

// The widgets refresh() has to reach again. The pointers name managed widgets that their
// containers own, and they are null until build() has run. The progress bar, the key label and the
// check box are members instead, so they live exactly as long as this struct.
struct QuarnNodeSettings::Cards {
  // Node settings
  QuarnCard* main = nullptr;
  QuarnButton* read = nullptr;
  Gtk::Box* busyBox = nullptr;
  Gtk::ProgressBar progress;
  KitLabel* error = nullptr;
  KitLabel* notice = nullptr;
  // Source id of the timer that moves the progress bar, or 0 while none runs.
  guint pulse = 0;
  // Name
  QuarnCard* nameCard = nullptr;
  QuarnTextField* radioName = nullptr;
  QuarnButton* saveName = nullptr;
  // Identity
  QuarnCard* identityCard = nullptr;
  Gtk::Label key;
  KitLabel* firmware = nullptr;
  KitLabel* ownership = nullptr;
  KitLabel* epoch = nullptr;
  KitLabel* factory = nullptr;
  KitLabel* window = nullptr;
  Gtk::Box* rescueBox = nullptr;
  KitLabel* recovery = nullptr;
  QuarnButton* rescue = nullptr;
  Gtk::Box* enrollBox = nullptr;
  QuarnTextField* enrollName = nullptr;
  QuarnButton* enroll = nullptr;
  // WiFi
  QuarnCard* wifiCard = nullptr;
  KitLabel* wifiOnly = nullptr;
  Gtk::Box* wifiForm = nullptr;
  KitLabel* wifiState = nullptr;
  KitLabel* wifiIp = nullptr;
  QuarnDropdown<QuarnWifiMode>* mode = nullptr;
  KitLabel* modeError = nullptr;
  QuarnTextField* ssid = nullptr;
  QuarnTextField* passphrase = nullptr;
  Gtk::CheckButton clearPsk{"Clear saved passphrase"};
  QuarnTextField* channel = nullptr;
  QuarnButton* saveWifi = nullptr;
  // Bluetooth
  QuarnCard* btCard = nullptr;
  KitLabel* btOnly = nullptr;
  Gtk::Box* btForm = nullptr;
  KitLabel* btState = nullptr;
  KitLabel* bonds = nullptr;
  KitLabel* pairingOpen = nullptr;
  QuarnSwitchRow* btSwitch = nullptr;
  QuarnTextField* pairingWindow = nullptr;
  QuarnButton* saveBt = nullptr;
  QuarnButton* pairing = nullptr;
  QuarnButton* debond = nullptr;
  // Radio
  QuarnCard* radioCard = nullptr;
  std::vector<KitLabel*> radioRows;
  QuarnButton* forget = nullptr;
  // True while refresh() is writing; the handlers of the mode menu and the check box then do
  // nothing.
  bool quiet = false;
};

// The order matters: the state takes the hooks when it is made, build() needs the state for its
// bindings and handlers, and the last refresh() hides what does not apply and supplies the
// handlers that build() left empty.
QuarnNodeSettings::QuarnNodeSettings(QuarnProvider& store, std::string port, std::string interfaceName,
                                     std::function<void(bool)> onSession)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12), c_(std::make_unique<Cards>()) {
  setKey(*this, "node_settings_panel");
  NodeSettingsHooks hooks;
  hooks.onSession = std::move(onSession);
  hooks.confirm = [this](std::string title, std::string text, std::string label) {
    return askNode(this, widgetLife(*this), std::move(title), std::move(text), std::move(label));
  };
  hooks.revealCard = [this]() {
    // The state exists before build() has made the card, so the pointer is tested first.
    if (c_->main) scrollIntoView(*c_->main);
  };
  hooks.dropFocus = [this]() {
    // Outside a window get_toplevel() returns the topmost widget, which need not be a window,
    // hence the checked cast.
    if (auto* window = dynamic_cast<Gtk::Window*>(get_toplevel())) window->unset_focus();
  };
  state_ = std::make_unique<QuarnNodeSettingsState>(store, std::move(port), std::move(interfaceName), std::move(hooks));
  build();
  subs_.push_back(state_->addListener([this]() { refresh(); }));
  refresh();
}

// The timer holds a bare pointer to the progress bar inside c_, so it has to stop before c_ is
// freed. Clearing subs_ here drops the listener and the field bindings while the widgets and the
// state they join still exist.
QuarnNodeSettings::~QuarnNodeSettings() {
  if (c_->pulse) g_source_remove(c_->pulse);
  subs_.clear();
}

void QuarnNodeSettings::build() {
  Cards& c = *c_;
  // The handlers capture s by reference. That names the object state_ owns, not this local, so
  // they stay valid after build() returns as long as state_ is not replaced.
  QuarnNodeSettingsState& s = *state_;
  const auto valueLine = [](const std::string& key = {}) {
    auto* l = line("");
    if (!key.empty()) setKey(*l, key);
    return l;
  };
  const auto card = [this](const std::string& title, const std::string& key, int spacing = 10) {
    auto* frame = Gtk::make_managed<QuarnColumnCard>(title, spacing);
    setKey(*frame, key);
    pack_start(*frame, Gtk::PACK_SHRINK);
    return frame;
  };
  const auto button = [](const std::string& label, std::function<void()> fn, QuarnButtonVariant variant,
                         const std::string& key, const std::string& icon = {}) {
    auto* b = Gtk::make_managed<QuarnButton>(QuarnButtonParams{
        .label = label, .icon = icon, .onPressed = std::move(fn), .variant = variant, .size = QuarnButtonSize::small});
    b->set_halign(Gtk::ALIGN_START);
    setKey(*b, key);
    return b;
  };
  const auto field = [this](TextFieldModel& model, QuarnTextFieldOptions o) {
    auto* f = Gtk::make_managed<QuarnTextField>(o);
    // The binding between field and model is kept in subs_, so it lasts until the panel goes.
    subs_.push_back(bindTextField(*f, model));
    return f;
  };

  // Node settings
  auto* main = card("Node settings", "node_settings_card");
  c.main = main;
  main->add(Gtk::make_managed<QuarnHint>("Reading or changing settings temporarily takes this USB connection "
                                         "offline. It reconnects after each operation."));
  c.read = main->add(button("Read node settings", [&s]() { s._read(); }, QuarnButtonVariant::ghost, "node_read",
                            "refresh"));
  c.busyBox = main->add(column(6));
  c.busyBox->pack_start(c.progress, Gtk::PACK_SHRINK);
  c.busyBox->pack_start(*line("USB settings session in progress. Connection temporarily offline.",
                              &QuarnTokens::inkMuted, 12),
                        Gtk::PACK_SHRINK);
  c.error = main->add(valueLine("node_error"));
  c.error->setColor(Paint(&QuarnTokens::danger));
  c.notice = main->add(valueLine("node_notice"));

  // Name
  auto* name = card("Name", "node_name_card");
  c.nameCard = name;
  name->add(Gtk::make_managed<QuarnHint>("Stored on the radio, so every device that finds it sees this name. "
                                         "Up to 23 letters; leave empty for the default."));
  c.radioName = name->add(field(s.radioName, {.label = "Radio name", .maxLength = 23, .key = "node_radio_name"}));
  // Made without a handler, like the other buttons that need an editable node; refresh() sets it
  // whenever editing is allowed and takes it away otherwise.
  c.saveName = name->add(button("Save name", {}, QuarnButtonVariant::ghost, "node_save_name"));

  // Identity & ownership
  auto* id = card("Identity & ownership", "node_identity_card", 6);
  c.identityCard = id;
  id->add(Gtk::make_managed<KitLabel>("Node public key", sansStyle(11.5, 600), &QuarnTokens::inkMuted));
  // Selectable, so the key can be copied with the keyboard too.
  c.key.set_selectable(true);
  c.key.set_line_wrap(true);
  // A long key without spaces gives word wrapping no place to break, so the line may break between
  // any two characters.
  c.key.set_line_wrap_mode(Pango::WRAP_CHAR);
  c.key.set_xalign(0);
  setKey(c.key, "node_public_key");
  applyTextStyle(c.key, monoStyle(12));
  id->add(&c.key);
  // Goes through the addresses of the members, because the pointers themselves are filled here.
  // The order of the list is the order on the card.
  for (KitLabel** l : {&c.firmware, &c.ownership, &c.epoch, &c.factory, &c.window}) *l = id->add(valueLine());
  setKey(*c.ownership, "node_ownership");
  // Rescue and enrolment each sit in a box of their own, so refresh() can show or hide the text,
  // field and button together.
  c.rescueBox = id->add(column(8));
  c.recovery = line("", &QuarnTokens::warn);
  c.rescueBox->pack_start(*c.recovery, Gtk::PACK_SHRINK);
  c.rescue = button("Rescue node", [&s]() { s._rescue(); }, QuarnButtonVariant::dangerSoft, "node_rescue");
  c.rescueBox->pack_start(*c.rescue, Gtk::PACK_SHRINK);
  c.enrollBox = id->add(column(8));
  c.enrollBox->pack_start(
      *Gtk::make_managed<QuarnHint>("Enroll this node to change its settings. For an owned node, hold the button at "
                                    "power-on for at least 3 seconds and enroll within the 60-second physical window. "
                                    "This preserves the node identity when an owner key is lost."),
      Gtk::PACK_SHRINK);
  c.enrollName = field(s.enrollName, {.label = "Node name", .maxLength = 40, .key = "node_enroll_name"});
  c.enrollBox->pack_start(*c.enrollName, Gtk::PACK_SHRINK);
  c.enroll = button("Enroll this node", [&s]() { s._enroll(); }, QuarnButtonVariant::ghost, "node_enroll");
  c.enrollBox->pack_start(*c.enroll, Gtk::PACK_SHRINK);

  // WiFi
  auto* wifi = card("WiFi", "node_wifi_card");
  c.wifiCard = wifi;
  c.wifiOnly = wifi->add(valueLine("node_wifi_only"));
  c.wifiForm = wifi->add(column());
  c.wifiState = valueLine("node_wifi_state");
  c.wifiIp = valueLine();
  c.wifiForm->pack_start(*c.wifiState, Gtk::PACK_SHRINK);
  c.wifiForm->pack_start(*c.wifiIp, Gtk::PACK_SHRINK);
  // The menu follows the order of kQuarnWifiModes. It starts with no selection, so the placeholder
  // stands until the state names a mode.
  std::vector<QuarnDropdown<QuarnWifiMode>::Item> modes;
  for (QuarnWifiMode m : kQuarnWifiModes) modes.push_back({m, label(m)});
  // The caption stays above the menu once a mode is chosen.
  auto* modeCaption = Gtk::make_managed<QuarnFieldLabel>("WiFi mode");
  modeCaption->set_xalign(0);
  c.wifiForm->pack_start(*modeCaption, Gtk::PACK_SHRINK);
  c.mode = Gtk::make_managed<QuarnDropdown<QuarnWifiMode>>(modes, std::nullopt, "Choose a mode", "node_wifi_mode");
  c.mode->changed().connect([this](std::optional<QuarnWifiMode> m) {
    if (!c_->quiet) state_->setWifiMode(m);
  });
  c.wifiForm->pack_start(*c.mode, Gtk::PACK_SHRINK);
  c.modeError = line("", &QuarnTokens::danger, 11.5);
  c.wifiForm->pack_start(*c.modeError, Gtk::PACK_SHRINK);
  // The limit counts bytes, not letters: twenty times "é" is 20 letters but 40 bytes. No maxLength
  // is given here; refresh() shows whatever ssidError() reports.
  c.ssid = field(s.ssid, {.label = "SSID", .hint = "1\u201332 UTF-8 bytes", .key = "node_ssid"});
  c.wifiForm->pack_start(*c.ssid, Gtk::PACK_SHRINK);
  c.passphrase = field(s.passphrase, {.label = "New passphrase", .masked = true, .key = "node_passphrase"});
  c.wifiForm->pack_start(*c.passphrase, Gtk::PACK_SHRINK);
  c.clearPsk.signal_toggled().connect([this]() {
    if (!c_->quiet) state_->setClearPassphrase(c_->clearPsk.get_active());
  });
  setKey(c.clearPsk, "node_clear_passphrase");
  c.wifiForm->pack_start(c.clearPsk, Gtk::PACK_SHRINK);
  c.channel = field(s.channel, {.label = "Channel (1\u201314)", .purpose = Gtk::INPUT_PURPOSE_DIGITS,
                                .key = "node_channel"});
  c.wifiForm->pack_start(*c.channel, Gtk::PACK_SHRINK);
  c.saveWifi = button("Save WiFi", {}, QuarnButtonVariant::ghost, "node_save_wifi");
  c.wifiForm->pack_start(*c.saveWifi, Gtk::PACK_SHRINK);

  // Bluetooth
  auto* bt = card("Bluetooth", "node_bt_card");
  c.btCard = bt;
  c.btOnly = bt->add(valueLine("node_bt_only"));
  c.btForm = bt->add(column());
  for (KitLabel** l : {&c.btState, &c.bonds, &c.pairingOpen}) {
    *l = valueLine();
    c.btForm->pack_start(**l, Gtk::PACK_SHRINK);
  }
  c.btSwitch = Gtk::make_managed<QuarnSwitchRow>(QuarnSwitchRowParams{.title = "Bluetooth enabled"});
  c.btForm->pack_start(*c.btSwitch, Gtk::PACK_SHRINK);
  c.pairingWindow = field(s.pairingWindow, {.label = "Pairing window seconds (10\u2013600)",
                                            .purpose = Gtk::INPUT_PURPOSE_DIGITS, .key = "node_pairing_window"});
  c.btForm->pack_start(*c.pairingWindow, Gtk::PACK_SHRINK);
  auto* btButtons = Gtk::make_managed<Gtk::FlowBox>();
  btButtons->set_selection_mode(Gtk::SELECTION_NONE);
  btButtons->set_column_spacing(8);
  btButtons->set_row_spacing(8);
  c.saveBt = button("Save Bluetooth", {}, QuarnButtonVariant::ghost, "node_save_bt");
  c.pairing = button("Open pairing window", {}, QuarnButtonVariant::ghost, "node_pairing");
  c.debond = button("Remove Bluetooth bonds", {}, QuarnButtonVariant::dangerSoft, "node_debond");
  for (QuarnButton* b : {c.saveBt, c.pairing, c.debond}) btButtons->add(*b);
  // A FlowBox wraps each child in a FlowBoxChild, and get_children() returns those wrappers, so
  // this has to come after the buttons are added.
  for (Gtk::Widget* place : btButtons->get_children()) place->set_can_focus(false); // the focus goes to what it holds
  c.btForm->pack_start(*btButtons, Gtk::PACK_SHRINK);

  // Radio, read only
  auto* radio = card("Radio \u00b7 read only", "node_radio_card", 6);
  c.radioCard = radio;
  radio->add(Gtk::make_managed<QuarnHint>("Change frequency, bandwidth, spreading factor, coding rate, power "
                                          "and airtime in Connections."));
  // Empty lines made in advance; refresh() fills them by position from radioRows(), and a shorter
  // list leaves the last ones as they are.
  for (int i = 0; i < 7; ++i) c.radioRows.push_back(radio->add(valueLine()));

  c.forget = button("Forget node", {}, QuarnButtonVariant::dangerSoft, "node_forget", "link_off");
  pack_start(*c.forget, Gtk::PACK_SHRINK);
  // The page shows its tree whole; these follow the state only.
  show_all();
  // Set after show_all(), which would otherwise skip these widgets and leave their contents
  // hidden. From here on a show_all() from a parent cannot bring back what refresh() has hidden.
  for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{
           c.busyBox, c.error, c.notice, c.nameCard, c.identityCard, c.rescueBox, c.enrollBox, c.wifiCard, c.wifiOnly,
           c.wifiForm, c.wifiIp, c.modeError, &c.clearPsk, c.btCard, c.btOnly, c.btForm, c.radioCard, c.forget}) {
    w->set_no_show_all(true);
  }
}

// Writes the whole state into the widgets each time, so it can run after any change without
// knowing what changed. It must reach its last line: a return in between would leave quiet set,
// and the mode menu and check box would ignore the user.
void QuarnNodeSettings::refresh() {
  Cards& c = *c_;
  QuarnNodeSettingsState& s = *state_;
  c.quiet = true;
  const bool edit = s._canEdit();
  // Gives the handler when the action is allowed and an empty function when it is not.
  const auto when = [](bool on, std::function<void()> fn) { return on ? std::move(fn) : std::function<void()>(); };
  const auto row = [](KitLabel* l, const std::string& label, const std::string& value) {
    l->set_text(label + ": " + value);
  };

  c.read->setLabel(s.identity ? "Refresh node settings" : "Read node settings");
  c.read->setOnPressed(when(!s.busy, [&s]() { s._read(); }));
  c.busyBox->set_visible(s.busy);
  // Refresh can run many times during one session, so the id is tested to keep a single timer. The
  // first busy refresh starts it, later ones leave it alone, and the first idle one removes it and
  // sets the id back to 0, ready for the next session.
  if (s.busy && !c.pulse) {
    c.pulse = g_timeout_add(120, [](gpointer p) -> gboolean {
      static_cast<Gtk::ProgressBar*>(p)->pulse();
      return G_SOURCE_CONTINUE;
    }, &c.progress);
  } else if (!s.busy && c.pulse) {
    g_source_remove(c.pulse);
    c.pulse = 0;
  }
  c.error->set_text(s.error.value_or(""));
  c.error->set_visible(s.error.has_value());
  c.notice->set_text(s.notice.value_or(""));
  c.notice->set_visible(s.notice.has_value());

  const bool hasId = s.identity.has_value();
  c.nameCard->set_visible(hasId && s.name.has_value());
  // The placeholder shows the default name that an empty field stands for.
  if (s.name) c.radioName->setPlaceholder(s.name->defaultName);
  c.radioName->set_sensitive(edit);
  c.saveName->setOnPressed(when(edit, [&s]() { s._saveNodeName(); }));

  c.identityCard->set_visible(hasId);
  // Without an identity these labels keep their last text, which is not seen because the card is
  // hidden.
  if (hasId) {
    const QuarnNodeIdentity& id = *s.identity;
    c.key.set_text(id.nodePub);
    row(c.firmware, "Firmware", id.quarnFw + " \u00b7 RNode " + id.rnodeFw);
    row(c.ownership, "Ownership", s.ownershipText());
    row(c.epoch, "Owner epoch", std::to_string(id.ownerEpoch));
    row(c.factory, "Factory compatibility proposal", id.factoryCompat ? "Enabled" : "Disabled");
    row(c.window, "Enrollment window", id.enrollWindowOpen ? "Open" : "Closed");
    c.rescueBox->set_visible(s.showsRescue());
    // A message that comes with the identity wins; the fixed text stands in only when there is
    // none.
    c.recovery->set_text(id.recoveryMessage.value_or(
        "The node identity store is unreadable. Ordinary configuration is disabled. Holding the button alone does "
        "not repair storage. Rescue permanently replaces the identity and requires confirmation."));
    c.enrollBox->set_visible(s.showsEnroll());
  }
  // Rescue and enrolment depend on busy alone, not on edit. They are meant for a node whose
  // settings cannot be changed yet, so tying them to edit could block the way out.
  c.rescue->setOnPressed(when(!s.busy, [&s]() { s._rescue(); }));
  c.enrollName->set_sensitive(!s.busy);
  c.enroll->setOnPressed(when(!s.busy, [&s]() { s._enroll(); }));

  c.wifiCard->set_visible(hasId && s.wifi.has_value());
  if (s.wifi) {
    // A reported error comes first, then missing support; if neither applies there is no message.
    // With a message the form is hidden, without one the message is, so one of the two is always
    // showing. An error on an unsupported node therefore shows the error. Bluetooth below follows
    // the same rule.
    const QuarnNodeWifi& w = *s.wifi;
    const std::optional<std::string> only =
        w.error ? w.error : !w.supported ? std::optional<std::string>("WiFi is not supported by this node.") : std::nullopt;
    c.wifiOnly->set_visible(only.has_value());
    c.wifiOnly->set_text(only.value_or(""));
    c.wifiForm->set_visible(!only);
    row(c.wifiState, "State", w.state.value_or("\u2014"));
    // The all-zero address means that none is assigned, so it is hidden just like a missing one.
    const bool ip = w.ip && *w.ip != "0.0.0.0";
    c.wifiIp->set_visible(ip);
    if (ip) row(c.wifiIp, "IP address", *w.ip);
    if (c.mode->selected() != s.selectedWifiMode) c.mode->setSelected(s.selectedWifiMode);
    c.mode->set_sensitive(edit);
    const bool fields = s.wifiFieldsEditable();
    c.ssid->set_sensitive(fields);
    // Clearing the saved passphrase and typing a new one exclude each other, so the field is
    // locked while the box is ticked.
    c.passphrase->set_sensitive(fields && !s.clearPassphrase);
    c.passphrase->setHint(w.pskSet == true ? "A passphrase is saved. Leave blank to keep it."
                                           : "No passphrase is saved. Leave blank for an open network.");
    c.clearPsk.set_visible(w.pskSet == true);
    // GTK emits the toggled signal for a change made in code too; quiet keeps it from reaching
    // setClearPassphrase().
    c.clearPsk.set_active(s.clearPassphrase);
    c.clearPsk.set_sensitive(fields);
    c.channel->set_sensitive(fields);
    c.saveWifi->setOnPressed(when(edit, [&s]() { s._saveWifi(); }));
    // Errors appear only once wifiChecked is set. Until then each field gets an empty text, which
    // also removes an error left from before.
    const bool shown = s.wifiChecked;
    c.modeError->set_text(shown ? s.wifiModeError().value_or("") : "");
    c.modeError->set_visible(shown && s.wifiModeError());
    c.ssid->setError(shown ? s.ssidError().value_or("") : "");
    c.passphrase->setError(shown ? s.passphraseError().value_or("") : "");
    c.channel->setError(shown ? s.channelError().value_or("") : "");
  }

  c.btCard->set_visible(hasId && s.bt.has_value());
  if (s.bt) {
    const QuarnNodeBluetooth& b = *s.bt;
    const std::optional<std::string> only =
        b.error ? b.error
                : !b.supported ? std::optional<std::string>("Bluetooth is not supported by this node.") : std::nullopt;
    c.btOnly->set_visible(only.has_value());
    c.btOnly->set_text(only.value_or(""));
    c.btForm->set_visible(!only);
    row(c.btState, "State", b.state.value_or("\u2014"));
    row(c.bonds, "Bonds", b.bonds ? std::to_string(*b.bonds) : "\u2014");
    row(c.pairingOpen, "Pairing window", b.pairingOpen == true ? "Open" : "Closed");
    c.btSwitch->setValue(s.bluetoothSwitch);
    // The helper above takes only functions without an argument, so the choice is written out here
    // for the switch.
    c.btSwitch->setOnChanged(edit ? std::function<void(bool)>([&s](bool on) { s.setBluetoothSwitch(on); })
                                  : std::function<void(bool)>());
    c.pairingWindow->set_sensitive(edit);
    c.pairingWindow->setError(s.bluetoothChecked ? s.windowError().value_or("") : "");
    c.saveBt->setOnPressed(when(edit, [&s]() { s._saveBluetooth(); }));
    // The handler keeps its own copy of open and asks for the opposite of what the button showed:
    // with the window open the label says Close and false is sent, with it closed the label says
    // Open and true is sent. The switch must be on as well, or the button gets no handler.
    const bool open = b.pairingOpen == true;
    c.pairing->setLabel(open ? "Close pairing window" : "Open pairing window");
    c.pairing->setOnPressed(when(edit && s.bluetoothSwitch, [&s, open]() { s._saveBluetooth(!open); }));
    c.debond->setOnPressed(when(edit, [&s]() { s._debond(); }));
  }

  c.radioCard->set_visible(hasId && s.radio.has_value());
  const auto rows = s.radioRows();
  // Stops at the shorter of the two lists, so neither is read past its end.
  for (std::size_t i = 0; i < c.radioRows.size() && i < rows.size(); ++i) {
    row(c.radioRows[i], rows[i].first, rows[i].second);
  }

  c.forget->set_visible(hasId && s.showsForget());
  c.forget->setOnPressed(when(edit, [&s]() { s._forget(); }));
  c.quiet = false;
}

} // namespace quarn
