/*
 * Shows which network's contacts are listed and lets the user pick another. A tap on the card
 * starts a coroutine that opens the sheet with the current roster marked and waits for it to
 * close; a row closes the sheet with its id, which goes to the screen's callback. The card's texts
 * change only in update, so a new choice appears there by way of the screen. Card and sheet both
 * take the selectable networks from the store through the same roster logic.
 */
#include "lib/screens/people/roster_filter_view.hpp"

#include <algorithm>

#include "lib/providers/quarn_provider.hpp"
#include "lib/screens/people/logic/roster_filter.hpp"
#include "lib/screens/people/people_widgets.hpp"
#include "lib/theme/theme_host.hpp"
#include "lib/widgets/dialogs.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/replace_content.hpp"
#include "lib/widgets/kit_fields.hpp"
#include "lib/widgets/kit_headers.hpp"
#include "lib/widgets/kit_messages.hpp"
#include "lib/widgets/life.hpp"
#include "lib/widgets/sheets.hpp"
#include "lib/widgets/tooltips.hpp"

namespace quarn {
namespace {

// Replaces the accent on the light theme's pale tint, for the card's book icon, and the plain ink
// for the selected row's title.
constexpr Color kLightAccentInk{0xFF0A5768u};

// What the sheet closes with: a choice, which may be "All rosters".
struct RosterChoice {
  // Empty means all rosters. A sheet dismissed without a choice gives no RosterChoice at all, so
  // choose can tell the two apart.
  std::optional<std::string> orgId;
};

Paint accentInk(const QuarnTokens& t) { return t.isDark() ? Paint(t.accent) : Paint(kLightAccentInk); }

// The sheet's content. Its selection is fixed for its lifetime, because a tap on a row closes it;
// only the query changes, and each change builds the rows anew.
class RosterSheet : public Gtk::Box {
public:
  RosterSheet(QuarnProvider& store, std::optional<std::string> selected)
      : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8), store_(store), selected_(std::move(selected)) {
    setKey(*this, "roster-sheet");
    set_margin_start(20);
    set_margin_end(20);
    set_margin_bottom(16);
    pack_start(*sheetGrab(), Gtk::PACK_SHRINK);
    auto* head = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    auto* title = Gtk::make_managed<KitLabel>("Choose a roster", sansStyle(17, 700), &QuarnTokens::ink);
    title->set_xalign(0);
    head->pack_start(*title, Gtk::PACK_EXPAND_WIDGET);
    KitFrame* close = makeIconButton("close", 20, &QuarnTokens::inkMuted, nullptr, 40, 10);
    close->setOnTap([close] { closePopup(*close); });
    setKey(*close, "roster-sheet-close");
    setQuarnTooltip(*close, "Close");
    head->pack_start(*close, Gtk::PACK_SHRINK);
    pack_start(*head, Gtk::PACK_SHRINK);
    auto* note = Gtk::make_managed<KitLabel>(
        "Filter this contact list. Your selected network and message permissions stay the same.", sansStyle(12.5),
        &QuarnTokens::inkMuted);
    note->set_xalign(0);
    note->set_line_wrap(true);
    pack_start(*note, Gtk::PACK_SHRINK);
    // Counted once, when the sheet is made: five networks get no search field, six do. Without the
    // field query_ stays empty.
    if (people::RosterFilterLogic::networks(store_).size() > 5) {
      auto* search = Gtk::make_managed<QuarnTextField>(
          QuarnTextFieldOptions{.placeholder = "Find a roster", .key = "roster-search", .icon = "search"});
      search->changed().connect([this, search] {
        query_ = search->text();
        rebuild();
      });
      pack_start(*search, Gtk::PACK_SHRINK);
    }
    options_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 4);
    auto* scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
    scroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroll->add(*options_);
    scroll->set_vexpand(true);
    pack_start(*scroll, Gtk::PACK_EXPAND_WIDGET);
    rebuild();
  }

  // 70 per cent of the window's height, whichever way the sheet's scroller
  // asks (it asks for the height at the width it is given).
  void get_preferred_height_vfunc(int& minimum, int& natural) const override {
    Gtk::Box::get_preferred_height_vfunc(minimum, natural);
    atSeventyPercent(minimum, natural);
  }
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override {
    Gtk::Box::get_preferred_height_for_width_vfunc(width, minimum, natural);
    atSeventyPercent(minimum, natural);
  }
  // Minimum and natural height are set alike, so the sheet keeps its size while a search shortens
  // the list. A window 805 high gives 563.5, cut to 563; a content minimum of 600 would win over
  // that. Outside a window get_toplevel returns a widget that is no toplevel, and the measured
  // heights stand.
  void atSeventyPercent(int& minimum, int& natural) const {
    if (const Gtk::Widget* top = get_toplevel(); top && top->get_is_toplevel()) {
      minimum = natural = std::max(minimum, static_cast<int>(top->get_allocated_height() * 0.7));
    }
  }

private:
  // Asks the store each time, so networks and contacts that changed while the sheet is open appear
  // at the next change of the query, not by themselves.
  void rebuild() {
    replaceContent(*options_);
    const auto eligible = people::RosterFilterLogic::networks(store_);
    const Org* primary = store_.primaryPublisher();
    const auto model = people::rosterSheet(eligible, store_.peers(), selected_, query_,
                                           primary ? std::optional(primary->orgId) : std::nullopt);
    // Position, not id, marks the entry for all rosters: the first option gets the other icon and
    // the separator, so rosterSheet has to put that entry first.
    bool first = true;
    for (const people::RosterOption& option : model.options) {
      options_->pack_start(*optionRow(option, first), Gtk::PACK_SHRINK);
      if (first) options_->pack_start(*Gtk::make_managed<Gtk::Separator>(), Gtk::PACK_SHRINK);
      first = false;
    }
    if (model.noMatch) {
      auto* none = Gtk::make_managed<QuarnHint>("No matching rosters");
      setKey(*none, "roster-no-match");
      none->set_margin_top(8);
      options_->pack_start(*none, Gtk::PACK_SHRINK);
    }
    // New rows start hidden, and those made by a search come after the sheet itself was shown.
    options_->show_all();
  }

  Gtk::Widget* optionRow(const people::RosterOption& option, bool all) {
    const bool selected = option.selected;
    auto* frame = Gtk::make_managed<KitFrame>(
        [selected](const QuarnTokens& t) { return FrameLook{.fill = selected ? t.accentSoft : kTransparent, .radius = 12}; },
        Insets{12, 10, 12, 10});
    setKey(*frame, option.key);
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
    row->pack_start(*Gtk::make_managed<KitIcon>(all ? "library_books" : "menu_book", 20,
                                                selected ? Paint(&QuarnTokens::accent) : Paint(&QuarnTokens::inkMuted)),
                    Gtk::PACK_SHRINK);
    auto* text = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
    auto* title = ellipsized(option.title, sansStyle(14, 600), &QuarnTokens::ink);
    if (selected) {
      // Ink on the dark theme's tint; a darker teal on the light theme's.
      auto recolor = [title] {
        title->setColor(t(*title).isDark() ? Paint(&QuarnTokens::ink) : Paint(kLightAccentInk));
      };
      recolor();
      // The callback holds a bare pointer to the title, and a search replaces the rows, so the
      // subscription is bound to the title's life.
      keepWhileAlive(*title, onThemeChanged(recolor));
    }
    text->pack_start(*title, Gtk::PACK_SHRINK);
    text->pack_start(*ellipsized(option.subtitle, sansStyle(12), &QuarnTokens::inkMuted), Gtk::PACK_SHRINK);
    row->pack_start(*text, Gtk::PACK_EXPAND_WIDGET);
    if (selected) row->pack_start(*Gtk::make_managed<KitIcon>("check_circle", 20, &QuarnTokens::accent), Gtk::PACK_SHRINK);
    frame->setContent(row);
    // One choice of several: the chosen one says so, not only by its tint.
    frame->setAccessibleRole(AccessRole::radioButton);
    frame->setAccessibleChecked(selected);
    // A copy, because option belongs to the model that is gone once rebuild returns, well before a
    // tap.
    const std::optional<std::string> id = option.id;
    frame->setOnTap([frame, id] { closePopup(*frame, RosterChoice{id}); });
    return frame;
  }

  QuarnProvider& store_;
  std::optional<std::string> selected_;
  std::string query_;
  Gtk::Box* options_ = nullptr;
};

} // namespace

RosterFilterCard::RosterFilterCard(QuarnProvider& store, std::function<void(std::optional<std::string>)> onChanged)
    : KitFrame([](const QuarnTokens& t) { return FrameLook{.fill = t.surface, .border = t.border, .borderWidth = 1, .radius = 14}; },
               Insets{14, 12, 14, 12}),
      store_(store), onChanged_(std::move(onChanged)) {
  setKey(*this, "roster-filter");
  // A show_all on a parent would otherwise reveal the card before update has run or after update
  // hid it.
  set_no_show_all(true);
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  auto* tile = Gtk::make_managed<KitFrame>(
      [](const QuarnTokens& t) { return FrameLook{.fill = t.accentSoft, .radius = 10}; }, Insets::all(8));
  auto* book = Gtk::make_managed<KitIcon>("menu_book", 20, &QuarnTokens::accent);
  tile->setContent(book);
  tile->set_valign(Gtk::ALIGN_CENTER);
  // The icon is darker than the accent on the light theme's pale tile.
  book->setPaint(accentInk(t(*book)));
  keepWhileAlive(*book, onThemeChanged([book] { book->setPaint(accentInk(t(*book))); }));
  row->pack_start(*tile, Gtk::PACK_SHRINK);
  auto* text = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 1);
  text->pack_start(*ellipsized("Show contacts from", sansStyle(11.5), &QuarnTokens::inkMuted), Gtk::PACK_SHRINK);
  title_ = ellipsized("", sansStyle(14.5, 600), &QuarnTokens::ink);
  text->pack_start(*title_, Gtk::PACK_SHRINK);
  detail_ = ellipsized("", monoStyle(10.5), &QuarnTokens::inkFaint);
  text->pack_start(*detail_, Gtk::PACK_SHRINK);
  row->pack_start(*text, Gtk::PACK_EXPAND_WIDGET);
  auto* unfold = Gtk::make_managed<KitIcon>("unfold_more", 20, &QuarnTokens::inkMuted);
  unfold->set_valign(Gtk::ALIGN_CENTER);
  row->pack_start(*unfold, Gtk::PACK_SHRINK);
  setContent(row);
  // With no_show_all set, show_all on the card skips its content too, so the row is shown here and
  // the card itself by update.
  row->show_all();
  setOnTap([this] { spawn(choose(this, widgetLife(*this)), "choose a roster"); });
}

// No texts means there is nothing to choose from: the card hides and shown_ stays as it was.
// Otherwise shown_ takes the effective value, not the one passed in, so the sheet marks the roster
// the logic settled on.
void RosterFilterCard::update(const std::optional<std::string>& value) {
  const auto eligible = people::RosterFilterLogic::networks(store_);
  const auto texts = people::rosterCardTexts(eligible, store_.peers(), value);
  if (!texts) {
    hide();
    return;
  }
  shown_ = people::RosterFilterLogic::effectiveValue(eligible, value);
  title_->set_text(texts->title);
  detail_->set_text(texts->detail);
  show();
}

Task<void> RosterFilterCard::choose(RosterFilterCard* self, WeakLife life) {
  auto* sheet = Gtk::make_managed<RosterSheet>(self->store_, self->shown_);
  auto shown = showQuarnSheet<RosterChoice>(*self, sheet, {.key = "roster-sheet-surface"});
  std::optional<RosterChoice> choice = co_await std::move(shown);
  // The card may have been destroyed during the wait, so life is tested before self is touched. No
  // choice ends here; a choice with an empty orgId goes on and reports all rosters.
  if (!life.alive() || !choice) co_return;
  if (self->onChanged_) self->onChanged_(choice->orgId);
}

} // namespace quarn
