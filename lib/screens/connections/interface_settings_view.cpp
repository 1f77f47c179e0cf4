/*
 * Builds the settings page of one interface and keeps that page alive while the screen around it
 * is rebuilt. InterfaceDetailState holds the form's values; the widgets send edits to it, and its
 * listener calls refresh(), which writes the state back into them. Each build calls
 * interfaceDetailPage, which reuses the stored view, lets keepAcrossBuilds move it into a new
 * holder and then restores the keyboard focus. All sections are created once in the constructor,
 * so refresh() works by showing, hiding and updating, not by building.
 */
#include "lib/screens/connections/interface_settings_view.hpp"

#include <memory>
#include <string>
#include <vector>

#include "lib/providers/quarn_provider.hpp"
#include "lib/screens/connections/interface_status_card.hpp"
#include "lib/screens/connections/logic/interface_detail_state.hpp"
#include "lib/screens/connections/logic/interface_list_state.hpp"
#include "lib/screens/connections/node_screen.hpp"
#include "lib/screens/connections/logic/interface_status_model.hpp"
#include "lib/screens/connections/radio_params_form.hpp"
#include "lib/screens/settings/logic/config_screen_state.hpp"
#include "lib/screens/settings/settings_blocks.hpp"
#include "lib/screens/settings/settings_slots.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_base.hpp"
#include "lib/widgets/kit_buttons.hpp"
#include "lib/widgets/kit_fields.hpp"
#include "lib/widgets/kit_headers.hpp"
#include "lib/widgets/kit_rows.hpp"
#include "lib/widgets/navigator.hpp"
#include "lib/widgets/replace_content.hpp"

namespace quarn {
namespace {

// Makes a wrapped text line, with a key only when one is given. The label is managed, so the
// caller has to pack it somewhere.
KitLabel* note(const std::string& text, Paint color = &QuarnTokens::inkMuted, const std::string& key = {}) {
  auto* l = Gtk::make_managed<KitLabel>(text, sansStyle(12), color);
  l->set_line_wrap(true);
  l->set_xalign(0);
  if (!key.empty()) setKey(*l, key);
  return l;
}

// One collapsible section: a header row that flips it and its card, which
// cross-fades in and out.
class DetailSection : public Gtk::Box {
public:
  DetailSection(InterfaceDetailState& detail, int number, const std::string& icon, const std::string& caption,
                QuarnColumnCard* card)
      : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6), detail_(detail), number_(number) {
    // A plain box has no event window of its own; the event box gives the header row one, so it
    // can take clicks and keys.
    auto* header = Gtk::make_managed<Gtk::EventBox>();
    setKey(*header, "detail_section_" + std::to_string(number));
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
    row->set_margin_top(14);
    row->pack_start(*Gtk::make_managed<KitIcon>(icon, 16, Paint(&QuarnTokens::inkMuted)), Gtk::PACK_SHRINK);
    row->pack_start(*Gtk::make_managed<KitLabel>(caption, sansStyle(11.5, 600), &QuarnTokens::inkMuted),
                    Gtk::PACK_SHRINK);
    arrow_ = Gtk::make_managed<KitIcon>("expand_more", 18, Paint(&QuarnTokens::inkFaint));
    row->pack_end(*arrow_, Gtk::PACK_SHRINK);
    header->add(*row);
    header->set_can_focus(true);
    header->add_events(Gdk::BUTTON_RELEASE_MASK | Gdk::KEY_PRESS_MASK);
    header->signal_button_release_event().connect([this](GdkEventButton* e) {
      if (e->button != 1) return false;
      // The click changes the state and nothing here. The arrow and the card follow when the
      // page's refresh() reads expanded() again.
      detail_.toggleSection(number_);
      return true;
    });
    header->signal_key_press_event().connect([this](GdkEventKey* e) {
      // Return, keypad Enter and space act like a click; other keys return false, so Tab and the
      // arrows still move the focus.
      if (e->keyval != GDK_KEY_Return && e->keyval != GDK_KEY_space && e->keyval != GDK_KEY_KP_Enter) return false;
      detail_.toggleSection(number_);
      return true;
    });
    pack_start(*header, Gtk::PACK_SHRINK);
    revealer_.set_transition_type(Gtk::REVEALER_TRANSITION_TYPE_CROSSFADE);
    revealer_.set_transition_duration(150);
    revealer_.add(*card);
    // A cross-fading revealer keeps its size while hidden: it leaves the
    // layout once the fade-out ends.
    revealer_.property_child_revealed().signal_changed().connect([this]() {
      // The second test covers a section opened again in the middle of its fade-out: it must not
      // be hidden just because the fade had not finished.
      if (!revealer_.get_child_revealed() && !revealer_.get_reveal_child()) revealer_.hide();
    });
    pack_start(revealer_, Gtk::PACK_SHRINK);
    revealer_.show_all();
    // The order counts: show_all first makes the card's content visible, then the flag keeps later
    // show_all calls from revealing a closed section, and last it is closed and hidden.
    revealer_.set_no_show_all(true);
    revealer_.set_reveal_child(false);
    revealer_.hide();
  }

  // Follows the state's expanded flag. On closing it only starts the fade; the handler set in the
  // constructor hides the revealer once the fade has ended.
  void refresh() {
    const bool open = detail_.expanded(number_);
    // Shown before the reveal starts, because a hidden revealer has nothing on screen to fade in.
    if (open) revealer_.show();
    if (revealer_.get_reveal_child() != open) revealer_.set_reveal_child(open);
    arrow_->setIcon(open ? "expand_less" : "expand_more");
  }

private:
  InterfaceDetailState& detail_;
  int number_;
  KitIcon* arrow_;
  Gtk::Revealer revealer_;
};

using TextDropdown = QuarnDropdown<std::string>;

std::vector<TextDropdown::Item> itemsOf(const std::vector<MenuItem>& menu) {
  std::vector<TextDropdown::Item> items;
  for (const auto& m : menu) items.push_back({m.value, m.label});
  return items;
}

// Leaves the dropdown untouched when items and value already match, as this runs on each refresh
// and a needless reset could disturb a menu in use. Two items against three differ by size, so the
// loop is skipped and the list is replaced; equal lists with another value change the selection
// alone.
void setItemsIfChanged(TextDropdown& dropdown, std::vector<TextDropdown::Item> items, const std::string& value) {
  bool same = dropdown.items().size() == items.size();
  for (std::size_t i = 0; same && i < items.size(); ++i) {
    same = dropdown.items()[i].value == items[i].value && dropdown.items()[i].label == items[i].label;
  }
  if (!same) {
    dropdown.setItems(std::move(items), value);
  } else if (dropdown.selected() != value) {
    dropdown.setSelected(value);
  }
}

class InterfaceDetailView : public Gtk::Box {
public:
  // Creates every widget the page can need, hides the optional ones and ends with a first
  // refresh(). The order of the build calls is the order on the page, and all of them must come
  // before refresh(), which uses their pointers without testing them.
  InterfaceDetailView(ConfigScreenState& screen, QuarnProvider& store)
      : Gtk::Box(Gtk::ORIENTATION_VERTICAL), screen_(screen), store_(store), detail_(screen.interfaceDetail()) {
    setKey(*this, "interface_detail_page");
    auto* rename = Gtk::make_managed<HeaderAction>(
        "edit",
        [this]() {
          // The entry is looked up at the moment of the click, so the dialog starts from the name
          // as it is now, not as it was when the page was built.
          if (auto e = detail_.openEntry()) _renameInterface(screen_, *this, valueText(*e, "name", "Unknown"));
        },
        false, "Rename interface");
    header_ = Gtk::make_managed<BzBackHeader>("Interface settings", [this]() { close(); }, rename);
    pack_start(*header_, Gtk::PACK_SHRINK);

    scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    content_.set_margin_start(16);
    content_.set_margin_end(16);
    content_.set_margin_top(12);
    content_.set_margin_bottom(24);
    scroller_.add(content_);
    pack_start(scroller_, Gtk::PACK_EXPAND_WIDGET);

    content_.pack_start(card_, Gtk::PACK_SHRINK);
    content_.pack_start(banner_, Gtk::PACK_SHRINK);
    buildLoadingRow();
    buildSections();
    buildFooter();
    // Edits change the form only; the status follows the screen's builds.
    subs_.push_back(detail_.addListener([this]() { refresh(false); }));
    show_all();
    // The screen shows each new tree whole; these follow the state only.
    for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{
             &loadingRow_, retry_, radioSection_, ifacActive_, modeWarning_, discoverySpinner_, discoveryFailed_,
             refusal_, discoveryForm_, noIdentity_, publishing_, reachableBox_, applyAllWarning_}) {
      // Set after show_all, so the content of these containers is already visible; from then on a
      // single set_visible on the container shows or hides all of it.
      w->set_no_show_all(true);
    }
    // Focus cannot be taken by a widget that is not on screen, so it waits for the map signal and
    // then for an idle turn, when the new tree has settled.
    signal_map().connect([this]() {
      if (!pendingFocus_) return;
      Glib::signal_idle().connect_once([this, life = std::weak_ptr<int>(alive_)]() {
        // The page may have gone before the idle runs, so the token is tested before any member is
        // read. The pointer is tested again because an earlier idle may have used it up.
        if (life.expired() || !pendingFocus_) return;
        Gtk::Widget* w = pendingFocus_;
        pendingFocus_ = nullptr;
        // The field must still sit inside this page; otherwise the focus is left where it is.
        if (!w->is_ancestor(*this)) return;
        if (auto* entry = dynamic_cast<Gtk::Entry*>(w)) {
          // A plain grab_focus would select the whole text of an entry, and the next key typed
          // would replace it.
          entry->grab_focus_without_selecting();
        } else {
          w->grab_focus();
        }
      });
    });
    refresh();
  }

  // Focus to give back once the page is shown again in a new tree.
  Gtk::Widget* pendingFocus_ = nullptr;

  // Brings the whole page in line with the state. The detail state's listener passes false, which
  // leaves the status card as it is; builds and in-place updates pass true.
  void refresh(bool status = true) {
    const Json* entry = detail_.openEntryInStatus();
    if (!entry) {
      // Removed or renamed elsewhere: the page closes after this frame.
      screen_.host().afterFrame([s = &screen_]() {
        s->closeRadioDetail();
        s->host().rebuild();
      });
      // Nothing below may run without an entry. The page stays as it was drawn until the callback
      // above has closed it.
      return;
    }
    const std::string name = valueText(*entry, "name");
    const std::string type = valueText(*entry, "type");
    const bool loaded = detail_.loadedFor(*entry);
    if (status) {
      // Without an opener the card gets an empty function. That is so during the constructor's
      // first refresh, because interfaceDetailPage sets openNode_ afterwards and then refreshes
      // again.
      card_.show(*entry,
                 openNode_ ? std::function<void()>([this, name]() { openNode_(name); }) : std::function<void()>());
    }
    refreshBanner();

    loadingRow_.set_visible(!loaded);
    loadingText_->set_text(detail_._detailLoadFailed ? "Could not load interface settings. Nothing has been saved."
                                                     : "Loading interface settings\u2026");
    // The loading row doubles as the error row: its text changes and the retry button appears when
    // loading has failed.
    retry_->set_visible(detail_._detailLoadFailed);

    radioSection_->set_visible(type == "RNodeInterface");
    for (DetailSection* s : {radioSection_, ifacSection_, modeSection_, discoverySection_}) {
      s->refresh();
      // Sections stay visible but cannot be edited until the settings of this very interface are
      // loaded, so no edit is made against values that are about to be replaced.
      s->set_sensitive(loaded);
    }
    refreshIfac(*entry, type);
    refreshMode(type);
    // The state hears which interface and type are on show before refreshDiscovery reads its
    // discovery fields, so that the drawing follows whatever the call changed.
    detail_.discoverySectionShown(name, type);
    refreshDiscovery(type);

    applyAllWarning_->set_visible(detail_._ifacApplyAll);
    // The button gets its action only while canSave agrees, and an empty function otherwise; the
    // test is repeated on each refresh, so it follows each edit.
    save_->setOnPressed(detail_.canSave(*entry) ? std::function<void()>([this]() { detail_._saveAllChanges(); })
                                                : std::function<void()>());
    // While the state is busy both the form and the header are locked, so values cannot change and
    // the page cannot be left by hand.
    content_.set_sensitive(!detail_._detailBusy);
    header_->set_sensitive(!detail_._detailBusy);
  }

  // The node screen's opener (the node status screen pushes on top).
  std::function<void(const std::string&)> openNode_;

private:
  // Shared by the back button and Discard. The busy test repeats the lock set by refresh(). The
  // detail is closed in the state first, so the rebuild then finds no open interface.
  void close() {
    if (detail_._detailBusy) return;
    screen_.closeRadioDetail();
    screen_.host().rebuild();
  }

  // Acts only when the flag flips. bannerShown_ starts as false to match the empty box, so a page
  // without changes never builds a banner.
  void refreshBanner() {
    const bool on = screen_.radioConfigChanged();
    if (on == bannerShown_) return;
    bannerShown_ = on;
    replaceContent(banner_);
    if (on) {
      banner_.pack_start(*Gtk::manage(restartBanner("Configuration changed \u2014 restart required",
                                                    [s = &screen_]() { s->restartBackendNow(); })),
                         Gtk::PACK_SHRINK);
      banner_.show_all();
    }
  }

  void buildLoadingRow() {
    loadingText_ = note("", &QuarnTokens::inkMuted, "detail_loading");
    loadingRow_.pack_start(*loadingText_, Gtk::PACK_SHRINK);
    retry_ = Gtk::make_managed<QuarnButton>(QuarnButtonParams{
        .label = "Retry loading",
        .onPressed = [this]() {
          // Looks the entry up again at the press; if the interface has gone meanwhile, nothing is
          // loaded.
          if (auto e = detail_.openEntry()) detail_._loadRadioDetailData(*e);
        },
        .variant = QuarnButtonVariant::ghost,
        .size = QuarnButtonSize::small});
    loadingRow_.pack_start(*retry_, Gtk::PACK_SHRINK);
    loadingRow_.set_margin_top(12);
    content_.pack_start(loadingRow_, Gtk::PACK_SHRINK);
  }

  // Makes a text field tied to a model of the detail state. The label and key given here overwrite
  // those in the options, which are taken by value, so a caller can use one options object for
  // several fields. The binding lasts as long as its entry in subs_.
  QuarnTextField* field(TextFieldModel& model, const std::string& label, const std::string& key,
                        QuarnTextFieldOptions options = {}) {
    options.label = label;
    options.key = key;
    auto* f = Gtk::make_managed<QuarnTextField>(options);
    subs_.push_back(bindTextField(*f, model));
    return f;
  }

  // Puts two or three widgets side by side with equal widths; a null third one is skipped and the
  // other two share the row.
  Gtk::Box* pair(Gtk::Widget* a, Gtk::Widget* b, Gtk::Widget* c = nullptr) {
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
    row->set_homogeneous(true);
    for (Gtk::Widget* w : {a, b, c}) {
      if (w) row->pack_start(*w, Gtk::PACK_EXPAND_WIDGET);
    }
    return row;
  }

  // Builds the four sections from top to bottom. The radio section is made for every type and
  // refresh() hides it unless the type is RNodeInterface, so its pointer is valid in any case.
  void buildSections() {
    auto* radio = Gtk::make_managed<QuarnColumnCard>();
    radio->add(Gtk::make_managed<RadioParamsForm>(detail_._radio, false));
    radioSection_ = Gtk::make_managed<DetailSection>(detail_, kRadioSection, "settings_input_antenna",
                                                     "RADIO PARAMETERS", radio);
    content_.pack_start(*radioSection_, Gtk::PACK_SHRINK);

    auto* ifac = Gtk::make_managed<QuarnColumnCard>();
    QuarnTextFieldOptions masked;
    masked.masked = true;
    ifac->add(pair(field(detail_._ifacNameController, "Network name", "ifac_network_name"),
                   field(detail_._ifacPassphraseController, "Passphrase", "ifac_passphrase", masked)));
    ifac->add(note("IFAC size for this interface", &QuarnTokens::inkFaint));
    // "auto" is a starting value for the list; refreshIfac replaces it with the state's size
    // before the page is seen.
    ifacSize_ = Gtk::make_managed<TextDropdown>(itemsOf(ifacSizeMenuItems("auto")), std::string("auto"), "Auto",
                                                "ifac_size");
    ifacSize_->changed().connect([this](std::optional<std::string> v) {
      // An empty selection is not an edit, so it is not passed on.
      if (v) detail_.pickIfacSize(*v);
    });
    ifac->add(ifacSize_);
    ifacHint_ = note("");
    ifac->add(ifacHint_);
    ifacActive_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
    ifacActiveText_ = note("", &QuarnTokens::accent, "ifac_active");
    ifacActive_->pack_start(*ifacActiveText_, Gtk::PACK_SHRINK);
    auto* remove = Gtk::make_managed<QuarnButton>(QuarnButtonParams{.label = "Remove IFAC",
                                                                     .icon = "delete",
                                                                     .onPressed = [this]() { detail_._confirmRemoveIfac(); },
                                                                     .variant = QuarnButtonVariant::dangerSoft,
                                                                     .size = QuarnButtonSize::small});
    remove->set_halign(Gtk::ALIGN_START);
    ifacActive_->pack_start(*remove, Gtk::PACK_SHRINK);
    ifac->add(ifacActive_);
    ifac->add(Gtk::make_managed<Gtk::Separator>());
    applyAll_ = Gtk::make_managed<QuarnSwitchRow>(QuarnSwitchRowParams{
        .title = "Apply credentials to all interfaces", .onChanged = [this](bool on) { detail_.setApplyAll(on); }});
    ifac->add(applyAll_);
    ifacSection_ = Gtk::make_managed<DetailSection>(detail_, kIfacSection, "lock", "INTERFACE ISOLATION (IFAC)", ifac);
    content_.pack_start(*ifacSection_, Gtk::PACK_SHRINK);

    auto* mode = Gtk::make_managed<QuarnColumnCard>("", 8);
    // Starts on "full" until refreshMode selects what the state says, which can also be no
    // selection.
    mode_ = Gtk::make_managed<TextDropdown>(itemsOf(interfaceModeItems()), std::string("full"),
                                            "Internal \u2014 required by this interface", "interface_mode");
    mode_->changed().connect([this](std::optional<std::string> v) {
      if (v) detail_.pickMode(*v);
    });
    mode->add(mode_);
    modeWarning_ = note("", &QuarnTokens::warn, "interface_mode_warning");
    mode->add(modeWarning_);
    mode->add(note(kModeHint));
    modeSection_ = Gtk::make_managed<DetailSection>(detail_, kModeSection, "shield", "INTERFACE MODE", mode);
    content_.pack_start(*modeSection_, Gtk::PACK_SHRINK);

    discoverySection_ = Gtk::make_managed<DetailSection>(detail_, kDiscoverySection, "public", "DISCOVERY PUBLISHING",
                                                         buildDiscovery());
    content_.pack_start(*discoverySection_, Gtk::PACK_SHRINK);
  }

  // Lays out all four faces of the section, the spinner, the failed load, the refusal and the
  // form, in one card. refreshDiscovery then shows at most one of them.
  QuarnColumnCard* buildDiscovery() {
    auto* box = Gtk::make_managed<QuarnColumnCard>();
    discoverySpinner_ = Gtk::make_managed<KitSpinner>(18, 2, Paint(&QuarnTokens::accent));
    discoverySpinner_->set_halign(Gtk::ALIGN_START);
    box->add(discoverySpinner_);
    discoveryFailed_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
    discoveryFailed_->pack_start(*note("Could not load discovery settings."), Gtk::PACK_SHRINK);
    auto* retry = Gtk::make_managed<QuarnButton>(QuarnButtonParams{
        .label = "Retry discovery",
        .onPressed = [this]() {
          // The interface to load is optional in the state, so it is tested before it is read.
          if (detail_._discoveryInterface) detail_._loadDiscoveryPublishConfig(*detail_._discoveryInterface);
        },
        .variant = QuarnButtonVariant::ghost,
        .size = QuarnButtonSize::small});
    retry->set_halign(Gtk::ALIGN_START);
    discoveryFailed_->pack_start(*retry, Gtk::PACK_SHRINK);
    box->add(discoveryFailed_);
    refusal_ = note("", &QuarnTokens::inkMuted, "discovery_refusal");
    box->add(refusal_);

    discoveryForm_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 10);
    // Has no change handler yet; refreshDiscovery sets one when the state allows publishing to be
    // switched, and takes it away when it does not.
    publish_ = Gtk::make_managed<QuarnSwitchRow>(QuarnSwitchRowParams{.title = "Publish this interface to the mesh",
                                                                      .subtitle = std::string()});
    setKey(*publish_, "discovery_publish");
    discoveryForm_->pack_start(*publish_, Gtk::PACK_SHRINK);
    noIdentity_ = note("Select a network first. Without one this broadcast would go out unencrypted, under this "
                       "device's own identity.",
                       &QuarnTokens::warn);
    discoveryForm_->pack_start(*noIdentity_, Gtk::PACK_SHRINK);

    publishing_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 10);
    QuarnTextFieldOptions named;
    named.placeholder = "e.g. Rooftop LoRa";
    publishing_->pack_start(*field(detail_._discoveryNameController, "Discovery name", "discovery_name", named),
                            Gtk::PACK_SHRINK);
    publishing_->pack_start(*note("A label for this interface, sent out word for word. Not your profile name \u2014 "
                                  "pick something you are happy for strangers to read."),
                            Gtk::PACK_SHRINK);
    reachableBox_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
    QuarnTextFieldOptions reach;
    reach.placeholder = "IP, hostname, or path to script";
    reachable_ = field(detail_._reachableOnController, "Reachable on", "discovery_reachable_on", reach);
    reachableBox_->pack_start(*reachable_, Gtk::PACK_SHRINK);
    reachableBox_->pack_start(*note("The address people will be told to connect to, sent with the listen port. An IP "
                                    "or hostname, or the path to a script that prints one when the address changes."),
                              Gtk::PACK_SHRINK);
    publishing_->pack_start(*reachableBox_, Gtk::PACK_SHRINK);
    QuarnTextFieldOptions number;
    // The purpose is a hint for on-screen keyboards and filters nothing; the filter is in
    // numberField.
    number.purpose = Gtk::INPUT_PURPOSE_DIGITS;
    interval_ = numberField(detail_._announceIntervalController, "Announce interval (min)", "discovery_interval",
                            number, false);
    stamp_ = numberField(detail_._stampValueController, "Stamp value", "discovery_stamp", number, false);
    publishing_->pack_start(*pair(interval_, stamp_), Gtk::PACK_SHRINK);
    publishing_->pack_start(*note("How often the broadcast goes out (5 minutes at the fastest; 360 = every 6 hours), "
                                  "and how much proof-of-work it carries so receivers can ignore spam."),
                            Gtk::PACK_SHRINK);
    publishing_->pack_start(*Gtk::make_managed<Gtk::Separator>(), Gtk::PACK_SHRINK);
    encrypt_ = Gtk::make_managed<QuarnSwitchRow>(QuarnSwitchRowParams{.title = "Encrypt the broadcast",
                                                                      .subtitle = std::string()});
    setKey(*encrypt_, "discovery_encrypt");
    publishing_->pack_start(*encrypt_, Gtk::PACK_SHRINK);
    publishing_->pack_start(*Gtk::make_managed<Gtk::Separator>(), Gtk::PACK_SHRINK);
    includeIfac_ = Gtk::make_managed<QuarnSwitchRow>(QuarnSwitchRowParams{
        .title = "Include the network passphrase",
        .subtitle = std::string("Puts this interface's network name and passphrase into the broadcast so peers join "
                                "without being told them. Unless the broadcast is encrypted above, the passphrase goes "
                                "out in the clear and everyone who receives it can read it."),
        .onChanged = [this](bool on) { detail_.setPublishIfac(on); }});
    publishing_->pack_start(*includeIfac_, Gtk::PACK_SHRINK);
    publishing_->pack_start(*Gtk::make_managed<Gtk::Separator>(), Gtk::PACK_SHRINK);
    // The same options object goes on with another purpose, since coordinates and height may carry
    // a sign and a fraction. The fields made earlier keep theirs, because options are passed by
    // value.
    number.purpose = Gtk::INPUT_PURPOSE_NUMBER;
    latitude_ = numberField(detail_._latitudeController, "Latitude", "discovery_latitude", number, true);
    longitude_ = numberField(detail_._longitudeController, "Longitude", "discovery_longitude", number, true);
    height_ = numberField(detail_._heightController, "Height (m)", "discovery_height", number, true);
    publishing_->pack_start(*pair(latitude_, longitude_, height_), Gtk::PACK_SHRINK);
    publishing_->pack_start(*note("Optional fixed position of this interface, broadcast with everything above. Not "
                                  "your live location \u2014 leave blank to publish none."),
                            Gtk::PACK_SHRINK);
    discoveryForm_->pack_start(*publishing_, Gtk::PACK_SHRINK);
    box->add(discoveryForm_);
    return box;
  }

  // A number field whose model drops what the filter does not take, typed
  // or pasted alike.
  QuarnTextField* numberField(TextFieldModel& model, const std::string& label, const std::string& key,
                              QuarnTextFieldOptions options, bool signedValue) {
    // The field is bound first and the filter listens to the model, not to the widget, so a change
    // made by code passes through it as well.
    QuarnTextField* f = field(model, label, key, options);
    subs_.push_back(model.addListener([&model, signedValue]() {
      const std::string kept = signedValue ? _signedDecimalOnly(model.text()) : _unsignedDecimalOnly(model.text());
      // The comparison ends the chain: setting the text can call this listener again, and that
      // second pass finds nothing left to drop.
      if (kept != model.text()) model.setText(kept);
    }));
    return f;
  }

  // Mixes two sources on purpose: the dropdown shows the size being edited in the form, while the
  // line below tells what the status reports as active right now. After an edit that is not saved
  // the two can differ.
  void refreshIfac(const Json& entry, const std::string& type) {
    // The current size takes part in making the menu, so the items can change with the value and
    // both are compared.
    setItemsIfChanged(*ifacSize_, itemsOf(ifacSizeMenuItems(detail_._ifacSize)), detail_._ifacSize);
    ifacHint_->set_text(ifacSizeHint(type));
    // A missing entry and a null one both mean that no IFAC is active, and the line with its
    // Remove button is hidden.
    const bool active = entry.contains("ifac_size") && !entry["ifac_size"].is_null();
    ifacActive_->set_visible(active);
    if (active) {
      ifacActiveText_->set_text(valueText(entry, "ifac_size") + "-bit IFAC active \u2014 by <" +
                                valueText(entry, "ifac_hash", "??") + ">");
    }
    applyAll_->setValue(detail_._ifacApplyAll);
  }

  // Selects the mode to show and explains one that cannot be selected. A locked type has a mode
  // that is not the user's to pick, so its dropdown is greyed out and the warning is left empty.
  void refreshMode(const std::string& type) {
    const bool locked = detail_.modeLocked(type);
    const std::string shown = detail_.modeShown(type);
    // No selection is treated as an empty string, so an empty mode on an empty dropdown counts as
    // equal and nothing is set.
    if (mode_->selected().value_or("") != shown) {
      if (shown.empty()) {
        mode_->setSelected(std::nullopt);
      } else if (isSettableMode(shown)) {
        mode_->setSelected(shown);
      }
    }
    mode_->set_sensitive(!locked);
    const std::string warning = locked ? std::string() : unknownModeWarning(detail_._detailLoadedMode);
    modeWarning_->set_text(warning);
    modeWarning_->set_visible(!warning.empty());
  }

  // Picks the face of the section and fills the form when that is the one shown. For a type that
  // cannot be published all four stay hidden.
  void refreshDiscovery(const std::string& type) {
    const bool publishable = isPublishableType(type);
    const bool loaded = detail_._discoveryLoaded;
    // Loaded data wins over a failure flag: with both set the form is shown, with the flag alone
    // the retry row, and with neither the spinner.
    const bool failed = detail_._discoveryLoadFailed && !loaded;
    discoverySpinner_->set_visible(publishable && !loaded && !failed);
    discoveryFailed_->set_visible(publishable && failed);
    const bool refused = publishable && loaded && detail_._publishRefusedOutright();
    refusal_->set_visible(refused);
    // The reason can be absent, in which case the hint is made from an empty one.
    if (refused) refusal_->set_text(publishRefusalHint(detail_._announceableReason.value_or("")));
    discoveryForm_->set_visible(publishable && loaded && !refused);
    // The form is hidden in these cases, so its controls are left as they are instead of being
    // filled from data that is not there.
    if (!publishable || !loaded || refused) return;

    publish_->setValue(detail_._discoverable);
    publish_->setSubtitle(publishSwitchSubtitle(type, detail_.publishingMode(type)));
    // The switch keeps showing its value when it may not be changed; it merely loses its handler.
    publish_->setOnChanged(detail_.publishSwitchEnabled()
                               ? std::function<void(bool)>([this](bool on) { detail_.setDiscoverable(on); })
                               : std::function<void(bool)>());
    noIdentity_->set_visible(!detail_._hasNetworkIdentity);
    // Switching publishing off hides the details but does not clear them, so the typed texts are
    // still there when it is switched on again.
    publishing_->set_visible(detail_._discoverable);
    // The address matters for some types only, so its field and note are hidden together for the
    // others.
    reachableBox_->set_visible(needsReachableOn(type));
    encrypt_->setValue(detail_._discoveryEncrypt);
    encrypt_->setSubtitle(encryptSwitchSubtitle(detail_._hasNetworkIdentity));
    // Encryption can be switched only with a network identity present; without one the switch has
    // no handler and its subtitle is chosen to match.
    encrypt_->setOnChanged(detail_._hasNetworkIdentity
                               ? std::function<void(bool)>([this](bool on) { detail_.setDiscoveryEncrypt(on); })
                               : std::function<void(bool)>());
    includeIfac_->setValue(detail_._publishIfac);
    // An empty text stands for no error, so a field that has become valid loses its old message on
    // the same pass.
    interval_->setError(detail_.announceIntervalError().value_or(""));
    stamp_->setError(detail_.stampValueError().value_or(""));
    latitude_->setError(detail_.latitudeError().value_or(""));
    longitude_->setError(detail_.longitudeError().value_or(""));
    height_->setError(detail_.heightError().value_or(""));
    reachable_->setError(detail_.reachableOnError().value_or(""));
  }

  // Builds the lower end of the page, including the warning that is shown while credentials are
  // set to go to every interface.
  void buildFooter() {
    content_.pack_start(*Gtk::make_managed<Gtk::Separator>(), Gtk::PACK_SHRINK, 12);
    applyAllWarning_ = note("Saving will replace IFAC credentials on every interface.", &QuarnTokens::danger,
                            "apply_all_warning");
    content_.pack_start(*applyAllWarning_, Gtk::PACK_SHRINK);
    auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
    buttons->set_homogeneous(true);
    buttons->set_margin_top(8);
    auto* discard = Gtk::make_managed<QuarnButton>(QuarnButtonParams{.label = "Discard changes",
                                                                      .onPressed = [this]() { close(); },
                                                                      .variant = QuarnButtonVariant::secondary,
                                                                      .expand = true});
    setKey(*discard, "detail_discard");
    // Starts without an action; refresh() provides one as soon as the state can be saved.
    save_ = Gtk::make_managed<QuarnButton>(QuarnButtonParams{.label = "Save all changes", .expand = true});
    setKey(*save_, "detail_save");
    buttons->pack_start(*discard, Gtk::PACK_EXPAND_WIDGET);
    buttons->pack_start(*save_, Gtk::PACK_EXPAND_WIDGET);
    content_.pack_start(*buttons, Gtk::PACK_SHRINK);
    auto* remove = Gtk::make_managed<QuarnButton>(QuarnButtonParams{
        .label = "Remove",
        .icon = "delete",
        .onPressed =
            [this]() {
              // Asks for the entry at the press, so the name sent to the confirmation is the
              // current one.
              if (auto e = detail_.openEntry()) {
                screen_.interfaceList()._confirmRemoveInterface(valueText(*e, "name", "Unknown"));
              }
            },
        .variant = QuarnButtonVariant::dangerSoft,
        .expand = true});
    setKey(*remove, "detail_remove");
    remove->set_margin_top(8);
    content_.pack_start(*remove, Gtk::PACK_SHRINK);
  }

  ConfigScreenState& screen_;
  QuarnProvider& store_;
  InterfaceDetailState& detail_;
  BzBackHeader* header_ = nullptr;
  Gtk::ScrolledWindow scroller_;
  Gtk::Box content_{Gtk::ORIENTATION_VERTICAL, 6};
  InterfaceStatusCard card_;
  Gtk::Box banner_{Gtk::ORIENTATION_VERTICAL};
  // Remembers what banner_ holds, so refreshBanner need not look into the box.
  bool bannerShown_ = false;
  Gtk::Box loadingRow_{Gtk::ORIENTATION_VERTICAL, 6};
  KitLabel* loadingText_ = nullptr;
  QuarnButton* retry_ = nullptr;
  DetailSection* radioSection_ = nullptr;
  DetailSection* ifacSection_ = nullptr;
  DetailSection* modeSection_ = nullptr;
  DetailSection* discoverySection_ = nullptr;
  TextDropdown* ifacSize_ = nullptr;
  KitLabel* ifacHint_ = nullptr;
  Gtk::Box* ifacActive_ = nullptr;
  KitLabel* ifacActiveText_ = nullptr;
  QuarnSwitchRow* applyAll_ = nullptr;
  TextDropdown* mode_ = nullptr;
  KitLabel* modeWarning_ = nullptr;
  KitSpinner* discoverySpinner_ = nullptr;
  Gtk::Box* discoveryFailed_ = nullptr;
  KitLabel* refusal_ = nullptr;
  Gtk::Box* discoveryForm_ = nullptr;
  QuarnSwitchRow* publish_ = nullptr;
  KitLabel* noIdentity_ = nullptr;
  Gtk::Box* publishing_ = nullptr;
  Gtk::Box* reachableBox_ = nullptr;
  QuarnTextField* reachable_ = nullptr;
  QuarnTextField* interval_ = nullptr;
  QuarnTextField* stamp_ = nullptr;
  QuarnSwitchRow* encrypt_ = nullptr;
  QuarnSwitchRow* includeIfac_ = nullptr;
  QuarnTextField* latitude_ = nullptr;
  QuarnTextField* longitude_ = nullptr;
  QuarnTextField* height_ = nullptr;
  KitLabel* applyAllWarning_ = nullptr;
  QuarnButton* save_ = nullptr;
  // Declared after the widgets held by value and so released before them, which ends the callbacks
  // into this page first.
  std::vector<Subscription> subs_;
  // Its number means nothing; idle callbacks keep a weak pointer to it and take an expired one to
  // mean that the page has gone.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace

// Gives the screen a fresh holder around the one stored page. The steps are in a fixed order: the
// focus is read while the page is still in the old tree, then the page is moved, and then the
// focus is noted for the map handler and the content refreshed.
Gtk::Widget* interfaceDetailPage(ConfigScreenState& state, QuarnProvider& store, Gtk::Widget&) {
  auto view = std::static_pointer_cast<InterfaceDetailView>(state.interfaceView);
  if (!view) {
    view = std::make_shared<InterfaceDetailView>(state, store);
    state.interfaceView = view;
  }
  // Moving the page into the new tree drops the keyboard focus; it goes back
  // to the same field once the page is shown again.
  Gtk::Widget* focused = nullptr;
  // A page that has never been placed is its own toplevel, so the cast gives null and there is no
  // focus to save.
  if (auto* window = dynamic_cast<Gtk::Window*>(view->get_toplevel())) {
    focused = window->get_focus();
    // Focus in another part of the window is none of this page's business and is not pulled into
    // it.
    if (focused && !focused->is_ancestor(*view)) focused = nullptr;
  }
  // Set once per view, since later builds reuse it. The handler holds a plain pointer to the page,
  // which is also the object that owns the handler.
  if (!view->openNode_) {
    InterfaceDetailView* page = view.get();
    QuarnProvider* s = &store;
    view->openNode_ = [page, s](const std::string& name) {
      // The navigator is searched for at the click because the page moves between trees; with none
      // around it the click does nothing.
      if (Navigator* nav = Navigator::maybeOf(*page)) nav->pushPage(Gtk::make_managed<NodeScreen>(*s, name));
    };
  }
  // Weak, so that a holder still waiting to be destroyed does not keep a closed page alive.
  Gtk::Widget* holder = keepAcrossBuilds(view, *view, [page = std::weak_ptr<InterfaceDetailView>(view)]() {
    if (auto v = page.lock()) v->refresh();
  });
  view->pendingFocus_ = focused;
  view->refresh();
  return holder;
}

namespace {

// The holder that a build puts into the tree. It lets the screen update the kept widget through
// refreshInPlace() without knowing its type, and it is replaced on each build while its content
// moves on to the next one.
class KeptPart : public Gtk::Box, public LiveSettingsPart {
public:
  explicit KeptPart(std::function<void()> refresh)
      : Gtk::Box(Gtk::ORIENTATION_VERTICAL), refresh_(std::move(refresh)) {}
  void refreshInPlace() override {
    if (refresh_) refresh_();
  }

private:
  std::function<void()> refresh_;
};

} // namespace

// Moves a long-lived widget into a new holder and makes sure that the end of any holder does not
// take the widget with it. The owner must keep the widget alive between builds, as the holder
// itself holds no share in it.
Gtk::Widget* keepAcrossBuilds(const std::shared_ptr<void>& owner, Gtk::Widget& kept, std::function<void()> refresh) {
  // A GTK widget can have one parent, so it must leave the old holder before it can be packed into
  // the new one.
  if (Gtk::Container* parent = kept.get_parent()) parent->remove(kept);
  auto* holder = Gtk::make_managed<KeptPart>(std::move(refresh));
  holder->pack_start(kept, Gtk::PACK_EXPAND_WIDGET);
  // What the destroy handler needs, kept in plain form: the weak owner tells whether the raw
  // widget pointer may still be used.
  struct Link {
    std::weak_ptr<void> owner;
    GtkWidget* kept;
  };
  // Destroying a container destroys its children, so the kept widget has to be taken out first. A
  // handler connected without flags runs before the container's own cleanup, which is early
  // enough. The Link is freed by the last callback when the connection ends.
  g_signal_connect_data(
      holder->gobj(), "destroy", G_CALLBACK(+[](GtkWidget* box, gpointer data) {
        auto* link = static_cast<Link*>(data);
        // With the owner gone the widget pointer may be stale, so it is not even looked at.
        if (link->owner.expired()) return;
        // By the time an old holder is destroyed the widget often sits in a newer one. The parent
        // test leaves it there and removes it only if this holder still has it.
        if (gtk_widget_get_parent(link->kept) == box) gtk_container_remove(GTK_CONTAINER(box), link->kept);
      }),
      new Link{owner, kept.gobj()}, +[](gpointer data, GClosure*) { delete static_cast<Link*>(data); },
      GConnectFlags(0));
  return holder;
}

} // namespace quarn
