/*
 * Builds the settings screen's widget tree and keeps it in step with ConfigScreenState, which
 * holds the data and picks the layout. The frame is laid out by build(), which leaves an empty box
 * for each piece and then fills the boxes through partItems(), from local builders, section
 * functions or slots. State changes, store polls and focus moves end in one idle callback,
 * rebuildNow(), which lays out the frame, refreshes its pieces in place or waits. Input goes the
 * other way: text fields and back buttons call the state, which asks for a rebuild through the
 * host methods. Timers and coroutines that can outlive the screen check its life token before
 * touching it.
 */
#include "lib/screens/settings/config_screen.hpp"

#include "lib/providers/quarn_provider.hpp"
#include "lib/screens/settings/settings_blocks.hpp"
#include "lib/screens/settings/settings_sections.hpp"
#include "lib/screens/settings/vendor_cert_dialog.hpp"
#include "lib/services/package_info.hpp"
#include "lib/services/platform.hpp"
#include "lib/services/update_service.hpp"
#include "lib/theme/logic/theme_css.hpp"
#include "lib/utils/peer_names.hpp"
#include "lib/widgets/dialogs.hpp"
#include "lib/widgets/find_keyed.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_base.hpp"
#include "lib/widgets/kit_headers.hpp"
#include "lib/widgets/kit_marks.hpp"
#include "lib/widgets/kit_messages.hpp"
#include "lib/widgets/kit_rows.hpp"
#include "lib/widgets/life.hpp"
#include "lib/widgets/max_width_box.hpp"
#include "lib/widgets/navigator.hpp"
#include "lib/widgets/snack_bars.hpp"
#include "lib/widgets/tab_visibility.hpp"
#include "lib/widgets/widget_key.hpp"

namespace quarn {
namespace {

// Cap for the content of a scrolling list, given to MaxWidthBox; the scroller around it still
// takes the full width.
constexpr int kPanelMaxWidth = 720;

} // namespace

// options_ is declared before slots_, so the slots are chosen from options that have already been
// moved in. With no slots given, the default set is used.
ConfigScreen::ConfigScreen(QuarnProvider& store, ConfigScreenOptions options)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), store_(store), options_(std::move(options)),
      slots_(options_.slots ? *options_.slots : defaultSettingsSlots()) {
  setKey(*this, "config_screen");
  get_style_context()->add_class(css_class::page);
  set_hexpand(true);
  set_vexpand(true);

  // The state gets this screen as its host and only learns whether a back callback exists. The
  // callback itself stays in options_ and is run by goBack().
  state_ = std::make_unique<ConfigScreenState>(
      store, *this,
      ConfigScreenState::Options{.startOnNetwork = options_.startOnNetwork,
                                 .hasOnBack = static_cast<bool>(options_.onBack),
                                 .clock = options_.clock});
  // Text set by the state reaches a field only if that field has been made. One made later reads
  // the controller's current text when it is created, so nothing set earlier is lost.
  state_->_nameController.bind([this](const std::string& text) {
    if (nameField_) nameField_->setText(text);
  });
  state_->_customNodeField.bind([this](const std::string& text) {
    if (customNodeField_) customNodeField_->setText(text);
  });

  const PackageInfo package = packageInfo();
  state_->_appVersion = package.version;
  state_->_appBuild = package.buildNumber;
  state_->_updateCheckEnabled = UpdateService::isEnabled();

  // A pushed settings page answers the back keys itself; as a tab the shell
  // asks it (handleTabBack).
  if (options_.onBack) {
    followBackKeys(*this, [this]() {
      goBack();
      return true;
    });
  }

  // The layout follows the window's width, which a screen not yet in a
  // window cannot know: the frame is built once the screen is placed, rather
  // than in a guessed layout first and again in the right one.
  gate_ = Gtk::make_managed<RebuildGate>([this]() -> Gtk::Widget* { return placed() ? build() : nullptr; });
  // The signal also fires when an ancestor is moved or removed. Testing for a child limits this to
  // the first placement; later changes of layout go through rebuildNow().
  signal_hierarchy_changed().connect([this](Gtk::Widget*) {
    if (placed() && !gate_->child()) gate_->rebuild();
  });
  // Back on a shown tab, the frame stands where it can: its lists live on.
  gate_->setReopen([this]() {
    // The window may have been resized or the page changed while the tab was hidden. If so the
    // standing frame no longer has the right shape, and false says it cannot be reused.
    if (builtShape_ != state_->shape(windowWidth())) return false;
    refreshParts();
    return true;
  });
  pack_start(*gate_, Gtk::PACK_EXPAND_WIDGET);
  gate_->followTabVisibility();
  pollSub_ = store.pollTick().addListener([this]() { onStatusPoll(); });
}

// The life token is killed first, so a coroutine or timer callback that runs from here on finds
// the screen gone. The focus watch must be cut by hand because it is connected to the window,
// which can outlive this screen.
ConfigScreen::~ConfigScreen() {
  life_.kill();
  pollSub_.cancel();
  pointerRetry_.cancel();
  focusDeadline_.cancel();
  focusWatch_.disconnect();
  // The state goes first: nothing it started may reach this screen again.
  state_.reset();
}

// GTK returns the topmost ancestor even when it is no window, so a screen in a loose container
// also has a "toplevel"; hence the second test. A widget being destroyed counts as not placed, so
// teardown never starts a build.
bool ConfigScreen::placed() const {
  const Gtk::Widget* top = get_toplevel();
  return top && top->get_is_toplevel() && !gtk_widget_in_destruction(const_cast<GtkWidget*>(GTK_WIDGET(gobj())));
}

// GTK reports a width of 1 for a widget that has not been allocated yet. A window with a default
// width of 1100 and an allocated width of 1 therefore answers 1100, and the first frame gets the
// layout it will be shown in.
int ConfigScreen::windowWidth() const {
  const Gtk::Widget* top = get_toplevel();
  if (!top || !top->get_is_toplevel()) return get_allocated_width();
  // A window not shown yet has no width of its own: the one it opens at.
  if (const auto* window = dynamic_cast<const Gtk::Window*>(top); window && top->get_allocated_width() <= 1) {
    int width = 0, height = 0;
    window->get_default_size(width, height);
    if (width > 0) return width;
  }
  return top->get_allocated_width();
}

// Only crossing the wide limit asks for a new frame; other resizing is left to GTK. Before the
// first build builtWide_ is empty and nothing happens. rebuild() merely schedules, so no widget is
// replaced in the middle of an allocation.
void ConfigScreen::on_size_allocate(Gtk::Allocation& allocation) {
  Gtk::Box::on_size_allocate(allocation);
  const bool wide = windowWidth() >= kSettingsWideMinWidth;
  if (builtWide_ && *builtWide_ != wide) rebuild();
}

// ---------------------------------------------------------------- host

void ConfigScreen::rebuild() {
  // Asked while a key or button of the person's is being handled: the
  // change is theirs, and may replace what has the focus.
  if (GdkEvent* event = gtk_get_current_event()) {
    // The flag is only ever set here, not cleared. If a click and a store change fall into the
    // same idle, the combined refresh still counts as the person's.
    switch (event->type) {
    case GDK_BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE:
    case GDK_TOUCH_END:
      byPerson_ = true;
      break;
    default:
      break;
    }
    // gtk_get_current_event() hands out a copy that the caller owns.
    gdk_event_free(event);
  }
  idle_.schedule();
}

// Marks the change as the person's without looking at the current event, for an answer that
// arrives when no input event is being handled.
void ConfigScreen::answered() {
  byPerson_ = true;
  idle_.schedule();
}

void ConfigScreen::rebuildNow() {
  if (!gate_->open()) return; // a hidden tab keeps its last content
  // The built shape counts only while the gate still shows the tree that build() made. With
  // another child, or none, an empty shape is passed instead.
  switch (settingsFrameStep(gate_->child() == builtTree_ ? builtShape_ : std::nullopt, state_->shape(windowWidth()),
                            pointerDown())) {
  case FrameStep::refresh:
    refreshParts();
    return;
  case FrameStep::wait:
    waitForPointer();
    return;
  case FrameStep::build: {
    // The focus spot has to be read before the gate replaces the tree, since the focused widget
    // goes away with it. The new frame shows every change so far, so the person's mark is used up
    // too.
    const std::optional<FocusSpot> focus = focusSpotIn(*this);
    byPerson_ = false;
    gate_->rebuild();
    restoreFocus(*this, focus);
    return;
  }
  }
}

// Runs over a standing frame and decides for each piece separately, so one piece that must wait
// does not hold up the others.
void ConfigScreen::refreshParts() {
  ++inPlace_;
  const bool down = pointerDown();
  // Taken once for the whole pass: every piece is judged by the same answer, and the next pass
  // starts without it.
  const bool byPerson = std::exchange(byPerson_, false);
  bool waitingForPointer = false, waitingForFocus = false;
  for (PartSlot& slot : parts_) {
    const SettingsPartInputs inputs = settingsPartInputs(*state_, slot.part);
    const bool focused = focusWithin(*slot.holder);
    switch (settingsPartStep(slot.structure, inputs.structure,
                             PartGuard{.pointerDown = down,
                                       .focusInside = focused,
                                       .byPerson = byPerson,
                                       .focusWaitOver = focusWaitOver_})) {
    case PartStep::keep:
      applyLive(slot, inputs);
      break;
    case PartStep::build: {
      // The spot is noted only when the focus is inside this piece, so rebuilding one piece cannot
      // pull the focus out of another.
      const std::optional<FocusSpot> focus = focused ? focusSpotIn(*slot.holder) : std::nullopt;
      ++partBuilds_;
      buildPart(slot);
      restoreFocus(*slot.holder, focus);
      break;
    }
    // With a button held the wait is counted as one for the pointer, even if the focus is inside
    // as well. It is then retried by the short timer; otherwise a focus move or the deadline
    // brings the next pass.
    case PartStep::wait:
      // What it shows in place still follows.
      applyLive(slot, inputs);
      (down ? waitingForPointer : waitingForFocus) = true;
      break;
    }
    if (auto* live = dynamic_cast<LiveSettingsPart*>(slot.holder->get_children().empty()
                                                         ? nullptr
                                                         : slot.holder->get_children().front())) {
      live->refreshInPlace();
    }
  }
  if (waitingForPointer) waitForPointer();
  // Both are called with false too, which is what disarms the watch and the deadline once no piece
  // waits for the focus.
  watchFocus(waitingForFocus);
  waitForFocus(waitingForFocus);
}

// Without a GdkWindow the screen is not realized, so no press can be on it and the answer is
// false.
bool ConfigScreen::pointerDown() const {
  GdkWindow* window = gtk_widget_get_window(const_cast<GtkWidget*>(GTK_WIDGET(gobj())));
  if (!window) return false;
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(window)));
  if (!pointer) return false;
  GdkModifierType mask = GdkModifierType(0);
  // The device's state now, not as the events handled so far tell it: a
  // press still in the queue counts.
  gdk_window_get_device_position(window, pointer, nullptr, nullptr, &mask);
  return (mask & (GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK | GDK_BUTTON4_MASK | GDK_BUTTON5_MASK)) != 0;
}

bool ConfigScreen::focusWithin(const Gtk::Widget& widget) const {
  const auto* window = dynamic_cast<const Gtk::Window*>(widget.get_toplevel());
  const Gtk::Widget* focus = window ? window->get_focus() : nullptr;
  return focus && (focus == &widget || focus->is_ancestor(const_cast<Gtk::Widget&>(widget)));
}

// An empty spot means nothing here had the focus before the build, so nothing is given it now.
void ConfigScreen::restoreFocus(Gtk::Widget& within, const std::optional<FocusSpot>& spot) {
  if (spot && !focusWithin(within)) returnFocus(within, *spot);
}

// One timer serves all waiting pieces. After 50 ms rebuildNow() reads the button state afresh, so
// a press that is still held leads to another wait rather than a build.
void ConfigScreen::waitForPointer() {
  if (pointerRetry_.active()) return;
  WeakLife life = life_.weak();
  pointerRetry_ = Timer::oneShot(
      50,
      [this, life]() {
        if (life.alive()) rebuildNow();
      },
      options_.clock ? *options_.clock : Clock::system());
}

// Passes that come while the deadline runs do not push it back, so frequent store changes cannot
// delay a piece for ever. Once it has run out, focusWaitOver_ stays set until a pass finds no
// piece waiting for the focus, and then the next wait starts from zero.
void ConfigScreen::waitForFocus(bool waiting) {
  if (!waiting) {
    focusDeadline_.cancel();
    focusWaitOver_ = false;
    return;
  }
  if (focusDeadline_.active() || focusWaitOver_) return;
  WeakLife life = life_.weak();
  focusDeadline_ = Timer::oneShot(
      kSettingsFocusWaitMs,
      [this, life]() {
        if (!life.alive()) return;
        focusWaitOver_ = true;
        rebuildNow();
      },
      options_.clock ? *options_.clock : Clock::system());
}

// Connects at most once. The handler only schedules a pass, so pieces are not torn down inside the
// window's own focus signal.
void ConfigScreen::watchFocus(bool on) {
  if (!on) {
    focusWatch_.disconnect();
    return;
  }
  if (focusWatch_.connected()) return;
  if (auto* window = dynamic_cast<Gtk::Window*>(get_toplevel())) {
    focusWatch_ = window->signal_set_focus().connect([this](Gtk::Widget*) { idle_.schedule(); });
  }
}

// A screen that is not under a navigator drops the message.
void ConfigScreen::snack(SnackBarData data) {
  if (Navigator::maybeOf(*this)) showSnackBar(*this, std::move(data));
}

// An empty result also stands for "could not ask", when there is no navigator, so callers must not
// read it as a plain no. The strings are taken by value because the coroutine may run on after the
// caller's own are gone.
Task<std::optional<bool>> ConfigScreen::confirm(std::string confirmLabel, std::string message, std::string title,
                                                bool destructive, std::string cancelLabel) {
  if (!Navigator::maybeOf(*this)) co_return std::nullopt;
  auto asking = settingsConfirm(*this, std::move(confirmLabel), std::move(message), std::move(title), destructive,
                                std::move(cancelLabel));
  co_return co_await std::move(asking);
}

void ConfigScreen::afterFrame(std::function<void()> fn) { quarn::afterFrame(*this, std::move(fn)); }

// A screen without a navigator counts as the current page, so its visibility alone decides.
void ConfigScreen::onStatusPoll() {
  const Navigator* nav = Navigator::maybeOf(*this);
  if (ConfigScreenState::rebuildOnPoll(TabVisibility::of(*this), !nav || nav->isCurrent(*this))) rebuild();
}

// ---------------------------------------------------------------- navigation

bool ConfigScreen::handleTabBack() {
  // With no step to undo this returns false without changing anything, which leaves the key to the
  // caller.
  const BackStep step = state_->backStep(windowWidth());
  if (step == BackStep::none) return false;
  goBack();
  return true;
}

void ConfigScreen::goBack() {
  const BackStep step = state_->backStep(windowWidth());
  if (step == BackStep::callOnBack) {
    if (options_.onBack) options_.onBack();
    return;
  }
  state_->applyBack(step);
}

// An empty slot, or one that returns no widget, opens nothing.
void ConfigScreen::pushSlotPage(const SettingsSlot& slot) {
  Navigator* nav = Navigator::maybeOf(*this);
  if (!nav || !slot) return;
  if (Gtk::Widget* page = slot(*state_, store_, *this)) nav->pushPage(page);
}

void ConfigScreen::copyText(std::string text, std::string message) {
  spawn(platform::setClipboardText(platform::find<engine::Clipboard>(), std::move(text)), "settings copy");
  snack({.text = std::move(message)});
}

void ConfigScreen::showInstallVendorCertDialog() { spawn(showVendorDialog(this, life_.weak()), "vendor certificate"); }

// Static, with the screen passed as a pointer, because the dialog can stay open longer than the
// screen lives. After the await, self may be used only once the life token has been checked. The
// sender captures the store rather than the screen for the same reason.
Task<void> ConfigScreen::showVendorDialog(ConfigScreen* self, WeakLife life) {
  QuarnProvider* store = &self->store_;
  auto send = [store](Json payload) { return store->ws().sendRequest("install_vendor_cert", std::move(payload)); };
  auto opening = quarn::showInstallVendorCertDialog(*self, send);
  const auto result = co_await std::move(opening);
  if (!life.alive() || !result) co_return;
  self->state_->vendorCertInstalled(result->keyId, result->replaced);
}

// ---------------------------------------------------------------- build

QuarnTextField& ConfigScreen::nameField() {
  if (nameField_) return *nameField_;
  nameField_ = std::make_unique<QuarnTextField>([] {
    QuarnTextFieldOptions o = inputDecoration("Enter callsign or name");
    o.key = "settings_display_name_field";
    o.maxLength = kDisplayNameFieldChars;
    return o;
  }());
  // The text is set before the changed signal is connected, so filling the field is not reported
  // to the state as typing.
  nameField_->setText(state_->_nameController.text());
  nameField_->changed().connect([this]() { state_->nameTyped(nameField_->text()); });
  // Enter saves, as "Save changes" would (only while connected).
  nameField_->activated().connect([this]() {
    if (store_.connectionState() == WsConnectionState::connected) state_->saveIdentityProfile();
  });
  return *nameField_;
}

// Made and filled in the same order as the name field. Enter applies the node here without asking
// for a connection first.
QuarnTextField& ConfigScreen::customNodeField() {
  if (customNodeField_) return *customNodeField_;
  customNodeField_ = std::make_unique<QuarnTextField>([] {
    QuarnTextFieldOptions o = inputDecoration("32-character destination hash");
    o.mono = true;
    o.key = "settings_custom_node_field";
    return o;
  }());
  customNodeField_->setText(state_->_customNodeField.text());
  customNodeField_->changed().connect([this]() { state_->customNodeTyped(customNodeField_->text()); });
  customNodeField_->activated().connect([this]() { state_->applyCustomNode(); });
  return *customNodeField_;
}

// The fields are owned by this screen, not by the box they stand in, so they must be taken out
// before that box's content is deleted. Null takes them out wherever they are; a widget limits it
// to fields inside it, so rebuilding one piece leaves a field in another alone.
void ConfigScreen::detachFields(const Gtk::Widget* within) {
  for (QuarnTextField* field : {nameField_.get(), customNodeField_.get()}) {
    if (!field) continue;
    Gtk::Container* parent = field->get_parent();
    if (!parent || (within && !field->is_ancestor(const_cast<Gtk::Widget&>(*within)))) continue;
    parent->remove(*field);
  }
}

Gtk::Widget* ConfigScreen::build() {
  ++builds_;
  detachFields(nullptr);
  const int width = windowWidth();
  builtWide_ = width >= kSettingsWideMinWidth;
  ConfigScreenState& s = *state_;
  // The slots hold plain pointers to boxes of the old frame, so they are dropped before holder()
  // adds those of the new one.
  parts_.clear();
  builtShape_ = s.shape(width);

  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  column->get_style_context()->add_class(css_class::page);
  switch (s.layout(width)) {
  case SettingsLayout::wide: {
    column->pack_start(*topHeader(), Gtk::PACK_SHRINK);
    column->pack_start(*holder(SettingsPart::banner), Gtk::PACK_SHRINK);
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL);
    row->pack_start(*holder(SettingsPart::sideNav), Gtk::PACK_SHRINK);
    // What a page shows never holds the window at the wide width: a form
    // wider than the room left scrolls sideways, and the window can always
    // be made narrow enough for the narrow layout.
    auto* panel = Gtk::make_managed<Gtk::ScrolledWindow>();
    panel->set_policy(Gtk::POLICY_EXTERNAL, Gtk::POLICY_NEVER);
    panel->add(*panelContent(true));
    // GTK wraps a child that cannot scroll by itself in a viewport, which brings a shadow of its
    // own.
    if (auto* viewport = dynamic_cast<Gtk::Viewport*>(panel->get_child())) viewport->set_shadow_type(Gtk::SHADOW_NONE);
    row->pack_start(*panel, Gtk::PACK_EXPAND_WIDGET);
    column->pack_start(*row, Gtk::PACK_EXPAND_WIDGET);
    // The footer bar: surface, a border line along its top.
    column->pack_start(*Gtk::make_managed<Gtk::Separator>(Gtk::ORIENTATION_HORIZONTAL), Gtk::PACK_SHRINK);
    auto* bar = Gtk::make_managed<KitFrame>([](const QuarnTokens& tk) { return FrameLook{.fill = tk.surface}; },
                                            Insets::symmetric(16, 10));
    bar->setContent(holder(SettingsPart::footer));
    column->pack_start(*bar, Gtk::PACK_SHRINK);
    break;
  }
  case SettingsLayout::radioDetail:
    column->pack_start(*holder(SettingsPart::radioDetail), Gtk::PACK_EXPAND_WIDGET);
    break;
  case SettingsLayout::sectionPage: {
    auto* header = Gtk::make_managed<BzBackHeader>(s.sectionPageTitle(), [this]() { goBack(); });
    setKey(*header, "settings_page_header");
    column->pack_start(*header, Gtk::PACK_SHRINK);
    column->pack_start(*holder(SettingsPart::banner), Gtk::PACK_SHRINK);
    column->pack_start(*panelContent(false), Gtk::PACK_EXPAND_WIDGET);
    break;
  }
  case SettingsLayout::home:
    column->pack_start(*topHeader(), Gtk::PACK_SHRINK);
    column->pack_start(*holder(SettingsPart::banner), Gtk::PACK_SHRINK);
    column->pack_start(*scrollingList({SettingsPart::homeProfile, SettingsPart::homeLinks}, "home"),
                       Gtk::PACK_EXPAND_WIDGET);
    break;
  }
  // Filled only after the whole frame is assembled. Filling must not call holder(): adding to
  // parts_ could move the slots while this loop refers to them.
  for (PartSlot& slot : parts_) buildPart(slot);
  builtTree_ = column;
  return column;
}

// Only makes and registers the empty box. The missing structure marks it as not built until
// buildPart() has run.
Gtk::Box* ConfigScreen::holder(SettingsPart part) {
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  setKey(*box, settingsPartKey(part));
  parts_.push_back(PartSlot{.part = part, .holder = box, .structure = std::nullopt});
  return box;
}

void ConfigScreen::buildPart(PartSlot& slot) {
  detachFields(slot.holder);
  // get_children() returns a list of its own, so deleting while looping over it is fine. A text
  // field still inside would be deleted here and again by its unique_ptr, which is why
  // detachFields() comes first.
  for (Gtk::Widget* child : slot.holder->get_children()) delete child;
  for (Gtk::Widget* item : partItems(slot.part)) {
    if (!item) continue;
    Gtk::manage(item);
    // The side navigation and the interface page fill the height they are
    // given; everything else stands in a list.
    const bool fill = slot.part == SettingsPart::sideNav || slot.part == SettingsPart::radioDetail;
    slot.holder->pack_start(*item, fill ? Gtk::PACK_EXPAND_WIDGET : Gtk::PACK_SHRINK);
    item->show_all();
  }
  // Read after the build: building may settle what it shows (a section's
  // first build picks its defaults).
  const SettingsPartInputs inputs = settingsPartInputs(*state_, slot.part);
  slot.structure = inputs.structure;
  applyLive(slot, inputs);
}

// Writes the values that may change without a new structure, finding each widget by its key inside
// this piece. A key with no widget, or one of another type, is passed over.
void ConfigScreen::applyLive(PartSlot& slot, const SettingsPartInputs& inputs) {
  for (const auto& [key, text] : inputs.texts) {
    Gtk::Widget* w = findKeyed(*slot.holder, key);
    if (auto* button = dynamic_cast<QuarnButton*>(w)) {
      button->setLabel(text);
    } else if (auto* label = dynamic_cast<Gtk::Label*>(w)) {
      setTextIfChanged(*label, text);
      // A label with empty text is hidden, so it takes no room in the list, and shows again with
      // its next text.
      label->set_visible(!text.empty());
    }
  }
  for (const auto& [key, busy] : inputs.busy) {
    if (auto* button = dynamic_cast<QuarnButton*>(findKeyed(*slot.holder, key))) {
      if (button->busy() != busy) button->setBusy(busy);
    }
  }
  for (const auto& [key, on] : inputs.shown) {
    Gtk::Widget* w = findKeyed(*slot.holder, key);
    // Hidden and visible states that already match are skipped, so the focus is moved only for a
    // control that is really about to go.
    if (!w || w->get_visible() == on) continue;
    // A control that goes away with the focus hands it to the piece's next
    // control rather than to nothing.
    if (!on && w->has_focus() && !w->get_parent()->child_focus(Gtk::DIR_TAB_FORWARD)) {
      w->get_parent()->child_focus(Gtk::DIR_TAB_BACKWARD);
    }
    w->set_visible(on);
  }
  for (const auto& [key, on] : inputs.checked) {
    if (auto* row = dynamic_cast<QuarnSwitchRow*>(findKeyed(*slot.holder, key))) {
      // Set only on a difference: a switch already on that is told "on" is left alone.
      if (row->toggle().value() != on) row->setValue(on);
    }
  }
}

// Returns new widgets without a parent; buildPart() manages and packs them. Entries may be null,
// as an unfilled slot gives, and an empty list leaves the piece's box empty.
std::vector<Gtk::Widget*> ConfigScreen::partItems(SettingsPart part) {
  ConfigScreenState& s = *state_;
  auto slot = [&](const SettingsSlot& fill) -> Gtk::Widget* { return fill ? fill(s, store_, *this) : nullptr; };
  switch (part) {
  case SettingsPart::banner:
    return {slot(slots_.shellBanner)};
  case SettingsPart::sideNav:
    return {sideNav()};
  case SettingsPart::footer:
    return {footerText()};
  case SettingsPart::homeProfile:
    return homeProfile();
  case SettingsPart::homeLinks:
    return homeLinks();
  case SettingsPart::appearanceTheme:
  case SettingsPart::appearanceVoice:
  case SettingsPart::appearanceBubbles:
    return appearancePart(*this, part);
  case SettingsPart::connectionsList:
    return {settingsCaption("CONNECTIONS", true), slot(slots_.connectionsBody)};
  case SettingsPart::interfaceList:
    return {slot(slots_.radiosSection)};
  case SettingsPart::radioDetail:
    return {slot(slots_.radioDetail)};
  case SettingsPart::networkBanner:
  case SettingsPart::networkFigures:
  case SettingsPart::networkSubs:
  case SettingsPart::networkActions:
  case SettingsPart::meshDevices:
  case SettingsPart::networkContacts:
  case SettingsPart::systemVersions:
    return networkPart(*this, part);
  case SettingsPart::transportBanner:
  case SettingsPart::transportRelay:
  case SettingsPart::transportSave:
  case SettingsPart::localNode:
  case SettingsPart::storeSource:
    return deliveryPart(*this, part);
  case SettingsPart::securityList:
    return {slot(slots_.securitySection)};
  case SettingsPart::securityKeys:
  case SettingsPart::securityTrust:
  case SettingsPart::securityLocation:
  case SettingsPart::securityEncryption:
  case SettingsPart::securityProfile:
    // Both tests are needed: the slot may be unfilled, and _securitySub is dereferenced below,
    // which is valid only while a subsection is chosen.
    if (!slots_.securitySubSection || !s._securitySub) return {};
    return {slots_.securitySubSection(s, store_, *this, *s._securitySub)};
  case SettingsPart::identityWho:
  case SettingsPart::identityName:
  case SettingsPart::identityColours:
  case SettingsPart::identityActions:
  case SettingsPart::identityVendor:
  case SettingsPart::identityAbout:
    return identityPart(*this, part);
  case SettingsPart::support:
    return {slot(slots_.supportSection)};
  }
  return {};
}

// The back button here calls onBack directly instead of goBack(), so it leaves the screen without
// asking the state for a smaller step.
Gtk::Widget* ConfigScreen::topHeader() {
  if (options_.onBack) {
    auto* header = Gtk::make_managed<BzBackHeader>("Settings", [this]() {
      if (options_.onBack) options_.onBack();
    });
    setKey(*header, "settings_top_header");
    return header;
  }
  auto* header = Gtk::make_managed<ScreenHeader>("Settings", std::vector<Gtk::Widget*>{}, true);
  setKey(*header, "settings_top_header");
  return header;
}

KitLabel* ConfigScreen::footerText() {
  // Its text is the piece's live text, given after the build.
  auto* footer = Gtk::make_managed<KitLabel>("", monoStyle(11, 500), &QuarnTokens::inkFaint);
  footer->set_justify(Gtk::JUSTIFY_CENTER);
  footer->set_xalign(0.5);
  footer->set_line_wrap(true);
  // applyLive() finds the label by this key to give it its text.
  setKey(*footer, "settings_footer");
  return footer;
}

// Registers a holder for each part, so it belongs to the laying out of a frame and not to the
// filling of a piece.
Gtk::Widget* ConfigScreen::scrollingList(const std::vector<SettingsPart>& parts, const std::string& pageKey) {
  auto* list = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  list->set_margin_start(20);
  list->set_margin_end(20);
  list->set_margin_top(18);
  list->set_margin_bottom(28);
  for (SettingsPart part : parts) list->pack_start(*holder(part), Gtk::PACK_SHRINK);
  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller->set_vexpand(true);
  scroller->add(*Gtk::make_managed<MaxWidthBox>(kPanelMaxWidth, list));
  setKey(*scroller, "settings_scroller");

  // The same page keeps its place; another page starts at the top.
  if (pageKey != pageKey_) {
    pageKey_ = pageKey;
    scrollValue_ = 0;
  }
  auto adjustment = scroller->get_vadjustment();
  const double wanted = scrollValue_;
  if (wanted > 0) {
    // The position cannot be set until the content is tall enough. With 600 wanted and a page of
    // 500, an upper bound of 1000 leaves only 500 to scroll, so it waits; at 1100 it sets 600. The
    // connection is shared so that the handler can end itself, and later growth does not move the
    // list again.
    auto restoring = std::make_shared<sigc::connection>();
    *restoring = adjustment->signal_changed().connect([adjustment, wanted, restoring]() {
      if (adjustment->get_upper() - adjustment->get_page_size() < wanted) return;
      restoring->disconnect();
      adjustment->set_value(wanted);
    });
  }
  adjustment->signal_value_changed().connect([this, adjustment, pageKey, wanted]() {
    // A scroller of an earlier page may still report while it goes away; its value must not
    // overwrite the position of the page now shown.
    if (pageKey_ != pageKey) return;
    // While the new content is still being measured the value is clamped
    // low; that is not the user scrolling.
    if (adjustment->get_value() == 0 && wanted > 0 && adjustment->get_upper() - adjustment->get_page_size() < wanted)
      return;
    scrollValue_ = adjustment->get_value();
  });
  return scroller;
}

} // namespace quarn
