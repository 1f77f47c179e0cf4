// Help & support, and the about block that closes the Identity section.
#include <algorithm>

#include "lib/providers/quarn_provider.hpp"
#include "lib/screens/settings/diagnostics_sheet.hpp"
#include "lib/screens/settings/logic/about_state.hpp"
#include "lib/screens/settings/settings_blocks.hpp"
#include "lib/screens/settings/settings_sections.hpp"
#include "lib/screens/setup/notices_page.hpp"
#include "lib/screens/setup/startup_announce.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_base.hpp"
#include "lib/widgets/kit_buttons.hpp"
#include "lib/widgets/kit_messages.hpp"
#include "lib/widgets/kit_rows.hpp"
#include "lib/widgets/support_links.hpp"

namespace quarn {
namespace {

// Hints are full sentences, so they wrap and start at the left edge, where GTK would centre them
// by default. The widget is managed: the container it is packed into owns it.
Gtk::Widget* wrappedHint(const std::string& text) {
  auto* hint = Gtk::make_managed<QuarnHint>(text);
  hint->set_line_wrap(true);
  hint->set_xalign(0);
  return hint;
}

// Binds the update check's logic to the service, the dialog and the download opener, so that logic
// needs no widget of its own. A fresh set is made for each change of the switch and each press of
// the button. Three of the results hang on one rule: the hooks keep a bare pointer to the context,
// which must still exist when a hook runs.
AboutHooks aboutHooks(Gtk::Widget& context) {
  Gtk::Widget* ctx = &context;
  return AboutHooks{
      .storeEnabled = [](bool enabled) { return UpdateService::setEnabled(enabled); },
      .check =
          [](std::int64_t build) {
            // The service is shared with the running check, so it may go.
            return UpdateService().checkLatest(build);
          },
      .offer = [ctx](std::string version,
                     UpdateInfo update) { return showUpdateAvailableDialog(*ctx, std::move(version), std::move(update)); },
      .openDownload =
          [ctx](std::string link) -> Task<void> {
        Completer<bool> opened = openQuarnDownload(*ctx, link);
        // Turns the Completer<bool> into the Task<void> the hook has to return, dropping the
        // answer. The completer goes in as a parameter and not as a capture: parameters are kept
        // in the coroutine's frame, while captures would die with this temporary lambda before the
        // wait is over.
        return [](Completer<bool> c) -> Task<void> { co_await c; }(std::move(opened));
      },
  };
}

} // namespace

// Builds the help page from a small table, one card per entry in table order. The taps run long
// after this function has returned, so they hold pointers to the state, the store and the context,
// all of which must outlive the page.
Gtk::Widget* supportSection(ConfigScreenState& state, QuarnProvider& store, Gtk::Widget& context) {
  auto* page = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 10);
  setKey(*page, "settings_support");
  page->pack_start(*settingsCaption("HELP & SUPPORT", true), Gtk::PACK_SHRINK);
  page->pack_start(*wrappedHint("Setting up radios, gateways or your own network? Everything is documented, with "
                                "step-by-step troubleshooting online."),
                   Gtk::PACK_SHRINK);
  const std::string host = quarnSupportSite().host;
  Gtk::Widget* ctx = &context;
  QuarnProvider* s = &store;
  // The diagnostics tap reads version and build through this pointer when pressed, so the sheet
  // gets what the state holds at that moment and not what it held when the page was built.
  ConfigScreenState* st = &state;
  struct Card {
    const char* key;
    const char* icon;
    const char* title;
    const char* description;
    // Text printed on the card. A press goes through tap and does not read it, so editing this
    // string alone does not change where the card leads.
    std::string link;
    std::function<void()> tap;
  };
  const Card cards[] = {
      {"settings_support_docs", "menu_book", "Read the docs", "Setup guides, hardware & how everything works",
       host + "/docs", [ctx]() { openQuarnDocs(ctx); }},
      {"settings_support_troubleshooting", "help_outline", "Troubleshooting",
       "Fixes for the most common setup and connection issues.", host + "/troubleshooting",
       [ctx]() { openQuarnTroubleshooting(ctx); }},
      {"settings_support_diagnostics", "checklist", "Diagnostics", "A report for your network operator",
       host + "/troubleshooting#diagnostics",
       [ctx, s, st]() { spawn(showDiagnosticsSheet(*ctx, *s, st->_appVersion, st->_appBuild), "diagnostics"); }},
  };
  for (const Card& c : cards) {
    auto* card = Gtk::make_managed<SupportLinkCard>(SupportLinkCardParams{
        .icon = c.icon, .title = c.title, .description = c.description, .linkText = c.link, .onTap = c.tap});
    setKey(*card, c.key);
    page->pack_start(*card, Gtk::PACK_SHRINK);
  }
  return page;
}

namespace {

// Links side by side, one gap between each, while all of them fit on one
// line; one under another otherwise, never split two and one.
class TogetherRow : public KitContainer {
public:
  explicit TogetherRow(int spacing) : spacing_(spacing) {}

protected:
  // The height depends on the width given, because a narrow place turns the row into a column.
  Gtk::SizeRequestMode get_request_mode_vfunc() const override { return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH; }

  // The minimum is the widest child's minimum, since a column needs no more; the natural width is
  // the whole row, so a parent with room to spare offers enough for one line.
  void get_preferred_width_vfunc(int& minimum, int& natural) const override {
    minimum = 0;
    natural = rowWidth();
    for (Gtk::Widget* child : visibleChildren()) {
      int min = 0, nat = 0;
      child->get_preferred_width(min, nat);
      minimum = std::max(minimum, min);
    }
    // GTK requires a natural size that is not below the minimum.
    natural = std::max(natural, minimum);
  }

  // Chooses row or column by the same test as on_size_allocate(). With children 100, 90 and 150
  // wide, each 30 high, and a spacing of 8, the row needs 356: at width 356 the height is 30, at
  // 355 it is 3 * 30 + 2 * 8 = 106.
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override {
    minimum = natural = 0;
    const bool row = rowWidth() <= width;
    int count = 0;
    for (Gtk::Widget* child : visibleChildren()) {
      int min = 0, nat = 0;
      child->get_preferred_height_for_width(childWidth(*child, width), min, nat);
      natural = row ? std::max(natural, nat) : natural + nat;
      ++count;
    }
    if (!row && count > 1) natural += spacing_ * (count - 1);
    // Children are later placed at their natural heights whatever this widget receives, so a
    // smaller minimum would let them run past its edge.
    minimum = natural;
  }

  // Asked without a width, it answers for its natural width, which is at least rowWidth() and so
  // gives the height of the one-line form.
  void get_preferred_height_vfunc(int& minimum, int& natural) const override {
    int min = 0, nat = 0;
    get_preferred_width_vfunc(min, nat);
    get_preferred_height_for_width_vfunc(nat, minimum, natural);
  }

  void get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const override {
    get_preferred_width_vfunc(minimum, natural);
  }

  // The test and the child widths must stay the same as in get_preferred_height_for_width_vfunc();
  // otherwise the height asked for would not match the places handed out here. Only one coordinate
  // advances: in a row a child 100 wide at x = 0 puts the next at x = 108, while y stays.
  void on_size_allocate(Gtk::Allocation& allocation) override {
    set_allocation(allocation);
    const bool row = rowWidth() <= allocation.get_width();
    int x = allocation.get_x(), y = allocation.get_y();
    for (Gtk::Widget* child : visibleChildren()) {
      const int w = childWidth(*child, allocation.get_width());
      int min = 0, h = 0;
      child->get_preferred_height_for_width(w, min, h);
      Gtk::Allocation place(x, y, w, h);
      child->size_allocate(place);
      (row ? x : y) += (row ? w : h) + spacing_;
    }
  }

private:
  // Every child at its natural width, with the gaps between them.
  int rowWidth() const {
    int width = 0, count = 0;
    for (Gtk::Widget* child : visibleChildren()) {
      int min = 0, nat = 0;
      child->get_preferred_width(min, nat);
      width += nat;
      ++count;
    }
    // Gaps lie between children, so none or one adds no spacing; three children of 100, 90 and 150
    // give 340 + 2 * 8 = 356.
    return count > 1 ? width + spacing_ * (count - 1) : width;
  }
  // The natural width, cut to the room but not below the child's minimum. With minimum 60 and
  // natural 150, room 120 gives 120 and room 40 gives 60. In row form the whole row fits, so each
  // child simply gets its natural width.
  static int childWidth(const Gtk::Widget& child, int room) {
    int min = 0, nat = 0;
    child.get_preferred_width(min, nat);
    return std::max(min, std::min(nat, room));
  }

  int spacing_;
};

} // namespace

// Draws the block from the state as it is now. The store parameter is unnamed because nothing here
// needs it; it stays so that the function matches the SettingsSlot signature.
Gtk::Widget* aboutSection(ConfigScreenState& state, QuarnProvider&, Gtk::Widget& context) {
  auto* block = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 10);
  setKey(*block, "settings_about");
  block->pack_start(*settingsCaption("ABOUT", true), Gtk::PACK_SHRINK);
  block->pack_start(*wrappedHint("Quarn is built on open-source software, including the Reticulum stack (RNS and "
                                 "LXMF). Full license notices are listed below."),
                    Gtk::PACK_SHRINK);
  ConfigScreenState* st = &state;
  Gtk::Widget* ctx = &context;
  const std::string host = quarnSupportSite().host;
  auto* updates = Gtk::make_managed<QuarnSwitchRow>(QuarnSwitchRowParams{
      .icon = "system_update",
      .title = "Check for updates",
      .subtitle = updateCheckSubtitle(state._updateCheckEnabled, host),
      .value = state._updateCheckEnabled,
      .onChanged = [st, ctx](bool v) { setUpdateCheckEnabled(*st, v, aboutHooks(*ctx)); }});
  setKey(*updates, "settings_update_check");
  block->pack_start(*Gtk::make_managed<QuarnRowCard>(std::vector<Gtk::Widget*>{updates}), Gtk::PACK_SHRINK);
  // The button exists only while checks are switched on, so turning the switch shows its effect
  // here once the section has been built again.
  if (state._updateCheckEnabled) {
    // Busy (presses ignored) while a check runs; the screen draws the
    // label and the spinner in place as checks start and end.
    auto* now = Gtk::make_managed<QuarnButton>(
        QuarnButtonParams{.label = state._checkingForUpdates ? "Checking…" : "Check now",
                          .icon = "refresh",
                          .onPressed = [st, ctx]() { checkForUpdatesNow(*st, aboutHooks(*ctx)); },
                          .variant = QuarnButtonVariant::ghost,
                          .size = QuarnButtonSize::small,
                          .busy = state._checkingForUpdates});
    now->set_halign(Gtk::ALIGN_START);
    setKey(*now, "settings_check_now");
    block->pack_start(*now, Gtk::PACK_SHRINK);
  }
  auto* links = Gtk::make_managed<TogetherRow>(8);
  links->set_halign(Gtk::ALIGN_START); // the buttons stay together at the start
  setKey(*links, "settings_about_links");
  // Worked out once and copied into the licence tap, which therefore does not depend on this local
  // string or on the state.
  const std::string version = licenceVersionText(state._appVersion, state._appBuild);
  struct Link {
    const char* key;
    const char* label;
    const char* icon;
    std::function<void()> tap;
  };
  const Link items[] = {
      {"settings_privacy", "Privacy Policy", "privacy_tip", [ctx]() { openQuarnPrivacy(*ctx); }},
      {"settings_terms", "Terms of Use", "gavel", [ctx]() { openQuarnTerms(*ctx); }},
      {"settings_licenses", "Open-source licenses", "description",
       [ctx, version]() { openOpenSourceNotices(*ctx, version); }},
  };
  for (const Link& l : items) {
    auto* button = Gtk::make_managed<QuarnButton>(QuarnButtonParams{
        .label = l.label, .icon = l.icon, .onPressed = l.tap, .variant = QuarnButtonVariant::secondary,
        .size = QuarnButtonSize::small});
    setKey(*button, l.key);
    links->append(button);
  }
  block->pack_start(*links, Gtk::PACK_SHRINK);
  return block;
}

} // namespace quarn
