// The page keeps one list row per section header, group and contact, in
// the unfiltered order. A row's content is built the first time it comes
// near the visible part of the list; until then it stands empty at the
// height rows of its kind have. A keystroke only filters the list (a query
// leaves rows out of the unfiltered order, it never moves them), so over
// thousands of contacts it costs about what filtering a list of labels
// does; the store's changes update rows in place.
#include "lib/screens/conversations/start_conversation_screen.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "lib/screens/conversations/conversation_row_views.hpp"
#include "lib/widgets/idle_once.hpp"
#include "lib/screens/conversations/logic/start_conversation_plan.hpp"
#include "lib/theme/theme_host.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_fields.hpp"
#include "lib/widgets/kit_headers.hpp"
#include "lib/widgets/rows_near_view.hpp"
#include "lib/widgets/kit_messages.hpp"
#include "lib/widgets/kit_rows.hpp"
#include "lib/widgets/life.hpp"
#include "lib/widgets/navigator.hpp"
#include "lib/widgets/reach_display.hpp"

namespace quarn {
namespace {

// What a chosen row asks for once the page is gone.
struct StartChoice {
  enum class Kind { person, group, newGroup } kind = Kind::person;
  // The contact's destination hash or the group's id; empty for newGroup, which needs none.
  std::string id;
};

// The relay line's amber: the warn colour reads too pale on the light theme.
class RelayLine : public KitLabel {
public:
  explicit RelayLine(const std::string& text) : KitLabel(text, sansStyle(12)) {
    recolor();
    theme_ = onThemeChanged([this]() { recolor(); });
  }

private:
  void recolor() {
    const QuarnTokens& tk = t(*this);
    setColor(Paint(tk.isDark() ? tk.warn : Color(0xFF8A6410)));
  }
  Subscription theme_;
};

void plainEntry(Gtk::Widget& w) {
  static Glib::RefPtr<Gtk::CssProvider> css = [] {
    auto p = Gtk::CssProvider::create();
    p->load_from_data("entry { background-color: transparent; background-image: none; "
                      "border-color: transparent; box-shadow: none; outline-style: none; }");
    return p;
  }();
  // A provider added to a style context reaches that widget alone, not its children, and the
  // priority puts it just above the application's own style sheet.
  w.get_style_context()->add_provider(css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
}

KitLabel* oneLine(const std::string& text, TextStyle style, Paint color) {
  auto* l = Gtk::make_managed<KitLabel>(text, style, color);
  l->set_xalign(0);
  ellipsizeLine(*l);
  return l;
}

Gtk::Widget* chevron() {
  auto* icon = Gtk::make_managed<KitIcon>("chevron_right", 20, &QuarnTokens::inkFaint);
  icon->set_valign(Gtk::ALIGN_CENTER);
  return icon;
}

// The list and its rows draw nothing of their own.
void plainList(Gtk::Widget& w) {
  static Glib::RefPtr<Gtk::CssProvider> css = [] {
    auto p = Gtk::CssProvider::create();
    p->load_from_data("list, row { background-color: transparent; background-image: none; "
                      "border-color: transparent; box-shadow: none; outline-style: none; padding: 0; }");
    return p;
  }();
  w.get_style_context()->add_provider(css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
}

// Sorts rows by the height they are expected to have: the first built row of a kind sets the
// height for the unbuilt rest.
enum class RowKind { header, group, person };

// One row of the list; `make` gives its content, `signature` says what it
// shows.
class StartRow : public Gtk::ListBoxRow {
public:
  using Make = std::function<Gtk::Widget*()>;
  // The row starts empty at `height`, which gives the list its scroll length before any content
  // exists. It takes no activation or focus itself, as taps are handled by the content.
  StartRow(RowKind kind, int height) : kind_(kind) {
    set_activatable(false);
    set_selectable(false);
    set_can_focus(false);
    plainList(*this);
    set_size_request(-1, height);
  }
  RowKind kind() const { return kind_; }
  bool built() const { return get_child() != nullptr; }

  // A built row is built again when what it shows changed.
  void setLook(std::string signature, Make make) {
    // Headers have an empty signature, equal to the initial signature_, so equality alone would
    // drop their first `make`. A row that has neither a maker nor content therefore goes on even
    // when the signatures match.
    if (signature == signature_ && (make_ || built())) return;
    signature_ = std::move(signature);
    make_ = std::move(make);
    // Deleting the child also takes it out of the row, so built() turns false and build() runs
    // with the new maker. An unbuilt row just keeps the maker for later.
    if (Gtk::Widget* old = get_child()) {
      delete old;
      build();
    }
  }
  // Until built, rows of this kind are guessed this tall.
  void setPlaceholderHeight(int height) {
    // A built row has had its size request lifted and must keep its content's height.
    if (!built()) set_size_request(-1, height);
  }
  // The content's own height, once built.
  int build() {
    // Zero tells the caller that nothing was built and there is no height to learn.
    if (built() || !make_) return 0;
    Gtk::Widget* content = make_();
    // Frees the copies the maker holds; from here on the child alone marks the row as built.
    make_ = nullptr;
    add(*content);
    // Without this, content shorter than the placeholder would leave a gap below it.
    set_size_request(-1, -1);
    show_all();
    int minimum = 0, natural = 0;
    get_preferred_height(minimum, natural);
    return natural;
  }

protected:
  // Focus goes to what the row shows, never to the row.
  bool on_focus(Gtk::DirectionType direction) override {
    // An empty row answers false, so StartList moves on to the next one.
    Gtk::Widget* content = get_child();
    return content && content->child_focus(direction);
  }

private:
  RowKind kind_;
  std::string signature_;
  Make make_;
};

// Tab, Shift+Tab and the arrow keys move between the rows' own controls,
// past section headers and filtered-out rows, as they would in a plain
// column; the list box's row cursor has nothing to land on (its rows take
// no focus).
class StartList : public Gtk::ListBox {
protected:
  // Offers the focus to the current row first, so controls left in it come before its neighbours.
  // With the focus in row 4, Tab goes on from row 5 and Shift+Tab from row 3; with no row focused
  // the search starts at the near end, 0 going forward and the last row going back. False lets the
  // focus leave the list.
  bool on_focus(Gtk::DirectionType direction) override {
    const bool back = direction == Gtk::DIR_UP || direction == Gtk::DIR_TAB_BACKWARD || direction == Gtk::DIR_LEFT;
    auto* current = dynamic_cast<Gtk::ListBoxRow*>(get_focus_child());
    if (current && current->child_focus(direction)) return true;
    int index = 0;
    if (current) {
      index = current->get_index() + (back ? -1 : 1);
    } else if (back) {
      index = static_cast<int>(get_children().size()) - 1;
    }
    for (; index >= 0; index += back ? -1 : 1) {
      Gtk::ListBoxRow* row = get_row_at_index(index);
      if (!row) break;
      // Indexes count filtered-out rows too. The list box hides those by clearing their
      // child-visible flag, so get_visible() alone would let them through.
      if (row->get_child_visible() && row->get_visible() && row->child_focus(direction)) return true;
    }
    return false;
  }
  bool on_key_press_event(GdkEventKey* event) override {
    switch (event->keyval) {
    case GDK_KEY_Up:
    case GDK_KEY_Down:
    case GDK_KEY_KP_Up:
    case GDK_KEY_KP_Down:
    case GDK_KEY_Home:
    case GDK_KEY_End:
    case GDK_KEY_Page_Up:
    case GDK_KEY_Page_Down:
      return false; // the window moves the focus (or the view scrolls)
    default:
      return Gtk::ListBox::on_key_press_event(event);
    }
  }
};

// Works from two plans of the store's contacts: the unfiltered one decides which rows exist, what
// they say and their order, and the one for query_ decides which of them are in shown_. refresh()
// runs both or the second alone, then asks for buildVisible() to fill the rows near the view. Rows
// are found by key, "h:" for headers, "g:" plus group id and "p:" plus destination hash, so a
// contact that moves from one section to another keeps its row.
class StartConversationPage : public Gtk::Box {
public:
  explicit StartConversationPage(QuarnProvider& store)
      : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), store_(store) {
    setKey(*this, "start_conversation");
    auto* bg = Gtk::make_managed<KitFrame>([](const QuarnTokens& tk) { return FrameLook{.fill = tk.bg}; });
    auto* page = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    auto* close = Gtk::make_managed<HeaderAction>("close", [this]() { choose({StartChoice::Kind::person, ""}, false); },
                                                  false, "Close");
    setKey(*close, "start_close");
    page->pack_start(*Gtk::make_managed<ScreenHeader>("New message", std::vector<Gtk::Widget*>{close}),
                     Gtk::PACK_SHRINK);
    page->pack_start(*buildSearch(), Gtk::PACK_SHRINK);
    auto* scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
    scroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    setKey(*scroll, "start_list");
    column_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    column_->set_margin_top(8);
    column_->set_margin_bottom(16);
    scroll->add(*column_);
    page->pack_start(*scroll, Gtk::PACK_EXPAND_WIDGET);
    bg->setContent(page);
    pack_start(*bg, Gtk::PACK_EXPAND_WIDGET);

    createRow_ = buildCreateRow();
    column_->pack_start(*createRow_, Gtk::PACK_SHRINK);
    list_ = Gtk::make_managed<StartList>();
    setKey(*list_, "start_rows");
    list_->set_selection_mode(Gtk::SELECTION_NONE);
    plainList(*list_);
    // A row appended by refreshLooks is compared before order_ knows it. It then ranks as
    // SIZE_MAX, behind the rows already placed, until invalidate_sort() puts it right.
    list_->set_sort_func([this](Gtk::ListBoxRow* a, Gtk::ListBoxRow* b) {
      const auto ia = order_.find(a), ib = order_.find(b);
      const std::size_t x = ia == order_.end() ? SIZE_MAX : ia->second;
      const std::size_t y = ib == order_.end() ? SIZE_MAX : ib->second;
      return x < y ? -1 : (x > y ? 1 : 0);
    });
    // The list box keeps its last verdict on a row, so a change to shown_ counts only after
    // invalidate_filter().
    list_->set_filter_func([this](Gtk::ListBoxRow* r) { return shown_.contains(r); });
    column_->pack_start(*list_, Gtk::PACK_SHRINK);
    emptySlot_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    column_->pack_start(*emptySlot_, Gtk::PACK_SHRINK);
    scroll_ = scroll;
    scroll->get_vadjustment()->signal_value_changed().connect([this]() { buildSoon_.schedule(); });
    // Building here directly would change sizes in the middle of a layout pass, so it is put off
    // to idle time.
    list_->signal_size_allocate().connect([this](Gtk::Allocation&) { buildSoon_.schedule(); });
    // The page may be laid out before it is on screen.
    list_->signal_map().connect([this]() { buildSoon_.schedule(); });
    // The first refresh runs at once and needs list_ and emptySlot_ in place; it also sets
    // looksNow_, which the search field's refresh(false) reads.
    refresh(true);
    storeSub_ = store_.addListener([this]() { refreshSoon_.schedule(); });
    tickSub_ = store_.pollTick().addListener([this]() { refreshSoon_.schedule(); });
  }

protected:
  void on_map() override {
    Gtk::Box::on_map();
    search_->grabFocusField();
  }

private:
  void choose(StartChoice choice, bool chosen) {
    Navigator* nav = Navigator::maybeOf(*this);
    // closing_ lets one choice through: a second tap while the page is on its way out does
    // nothing. Without a navigator it stays unset, so a later tap can still work.
    if (!nav || closing_) return;
    closing_ = true;
    if (chosen) {
      nav->closeRoute(*this, std::move(choice));
    } else {
      nav->closeRoute(*this);
    }
  }

  Gtk::Widget* buildSearch() {
    auto* box = Gtk::make_managed<KitFrame>(
        [this](const QuarnTokens& tk) {
          // The frame is made before the field, so search_ can still be null when this runs.
          const bool focused = search_ && search_->editable().has_focus();
          return FrameLook{
              .fill = tk.surfaceAlt, .border = focused ? tk.accent : tk.border, .borderWidth = 1, .radius = 10};
        },
        Insets{10, 0, 10, 0});
    box->set_margin_start(16);
    box->set_margin_end(16);
    box->set_margin_top(4);
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
    auto* icon = Gtk::make_managed<KitIcon>("search", 20, &QuarnTokens::inkMuted);
    icon->set_valign(Gtk::ALIGN_CENTER);
    row->pack_start(*icon, Gtk::PACK_SHRINK);
    search_ = Gtk::make_managed<QuarnTextField>(
        QuarnTextFieldOptions{.placeholder = "Search people & groups", .key = "start_search"});
    search_->set_valign(Gtk::ALIGN_CENTER);
    plainEntry(search_->editable());
    row->pack_start(*search_, Gtk::PACK_EXPAND_WIDGET);
    search_->changed().connect([this]() {
      query_ = search_->text();
      refresh(false);
    });
    // The border colour depends on the entry's focus, so the frame has to be redrawn when that
    // changes. Returning false lets the event go on to its other handlers.
    auto redraw = [box](GdkEventFocus*) {
      box->queue_draw();
      return false;
    };
    search_->editable().signal_focus_in_event().connect(redraw);
    search_->editable().signal_focus_out_event().connect(redraw);
    box->setContent(row);
    return box;
  }

  KitFrame* tappableRow(Gtk::Widget* content, const std::string& key, StartChoice choice) {
    auto* row = Gtk::make_managed<KitFrame>([](const QuarnTokens&) { return FrameLook{}; }, Insets{16, 8, 16, 8});
    row->setContent(content);
    setKey(*row, key);
    row->setOnTap([this, choice]() { choose(choice, true); });
    return row;
  }

  Gtk::Widget* tile(const char* icon) {
    auto* tileFrame = Gtk::make_managed<KitFrame>(
        [](const QuarnTokens& tk) { return FrameLook{.fill = tk.accentSoft, .radius = 12}; });
    tileFrame->set_size_request(40, 40);
    auto* glyph = Gtk::make_managed<KitIcon>(icon, 22, &QuarnTokens::accent);
    glyph->set_halign(Gtk::ALIGN_CENTER);
    glyph->set_valign(Gtk::ALIGN_CENTER);
    tileFrame->setContent(glyph);
    tileFrame->set_valign(Gtk::ALIGN_CENTER);
    return tileFrame;
  }

  Gtk::Widget* buildCreateRow() {
    auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
    line->pack_start(*tile("group_add"), Gtk::PACK_SHRINK);
    auto* text = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
    text->set_valign(Gtk::ALIGN_CENTER);
    text->pack_start(*oneLine("New group", sansStyle(14.5, 600), &QuarnTokens::ink), Gtk::PACK_SHRINK);
    text->pack_start(*oneLine("Message several people at once", sansStyle(12), &QuarnTokens::inkMuted),
                     Gtk::PACK_SHRINK);
    line->pack_start(*text, Gtk::PACK_EXPAND_WIDGET);
    line->pack_start(*chevron(), Gtk::PACK_SHRINK);
    return tappableRow(line, "start_new_group", {StartChoice::Kind::newGroup, ""});
  }

  Gtk::Widget* sectionHeader(Gtk::Widget* leading, const std::string& caption, const std::string& key) {
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    row->set_margin_start(18);
    row->set_margin_top(14);
    row->set_margin_bottom(4);
    leading->set_valign(Gtk::ALIGN_CENTER);
    row->pack_start(*leading, Gtk::PACK_SHRINK);
    row->pack_start(*Gtk::make_managed<SectionHeader>(caption), Gtk::PACK_SHRINK);
    setKey(*row, key);
    return row;
  }

  Gtk::Widget* groupRow(const Group& g) {
    auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
    line->pack_start(*tile("group"), Gtk::PACK_SHRINK);
    auto* text = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
    text->set_valign(Gtk::ALIGN_CENTER);
    text->pack_start(*oneLine(g.name, sansStyle(14.5, 600), &QuarnTokens::ink), Gtk::PACK_SHRINK);
    text->pack_start(*oneLine(groupMemberCountLine(g.memberCount), sansStyle(12), &QuarnTokens::inkMuted),
                     Gtk::PACK_SHRINK);
    line->pack_start(*text, Gtk::PACK_EXPAND_WIDGET);
    line->pack_start(*chevron(), Gtk::PACK_SHRINK);
    return tappableRow(line, "start_group_" + g.groupId, {StartChoice::Kind::group, g.groupId});
  }

  Gtk::Widget* personRow(const StartPersonRow& p, const std::string& name) {
    auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
    auto* avatar = Gtk::make_managed<ReachRingAvatar>(name, p.reach, 36);
    avatar->set_valign(Gtk::ALIGN_CENTER);
    line->pack_start(*avatar, Gtk::PACK_SHRINK);
    auto* text = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
    text->set_valign(Gtk::ALIGN_CENTER);
    text->pack_start(*oneLine(name, sansStyle(14.5, 600), &QuarnTokens::ink), Gtk::PACK_SHRINK);
    if (p.reach.level() == ReachLevel::relay) {
      auto* relay = Gtk::make_managed<RelayLine>(p.line);
      relay->set_xalign(0);
      relay->set_ellipsize(Pango::ELLIPSIZE_END);
      text->pack_start(*relay, Gtk::PACK_SHRINK);
    } else {
      text->pack_start(*oneLine(p.line, sansStyle(12), &QuarnTokens::inkMuted), Gtk::PACK_SHRINK);
    }
    line->pack_start(*text, Gtk::PACK_EXPAND_WIDGET);
    if (p.check) {
      auto* check = Gtk::make_managed<KitIcon>("check_circle", 18, &QuarnTokens::ok);
      check->set_valign(Gtk::ALIGN_CENTER);
      line->pack_start(*check, Gtk::PACK_SHRINK);
    }
    KitFrame* row = tappableRow(line, "start_person_" + p.peer->destinationHash,
                                {StartChoice::Kind::person, p.peer->destinationHash});
    if (p.dim) row->set_opacity(0.6);
    return row;
  }

  Gtk::Widget* groupsHeader() {
    return sectionHeader(Gtk::make_managed<KitIcon>("group", 16, &QuarnTokens::inkMuted), "YOUR GROUPS",
                         "start_section_groups");
  }
  Gtk::Widget* directHeader() {
    return sectionHeader(Gtk::make_managed<ReachMeter>(Reach::from(true, 1)), "DIRECT \u00B7 INSTANT",
                         "start_section_direct");
  }
  Gtk::Widget* relayHeader() {
    return sectionHeader(Gtk::make_managed<ReachMeter>(Reach::from(true, 2)), "THROUGH A RELAY",
                         "start_section_relay");
  }
  Gtk::Widget* findingHeader() {
    return sectionHeader(Gtk::make_managed<KitIcon>("sync", 16, &QuarnTokens::inkFaint), "FINDING A ROUTE",
                         "start_section_finding");
  }

  // The list's rows of a plan, in order, each with the key it is kept under
  // (the keys a query shows are named the same way in refresh).
  template <typename Visit> void visitRows(const StartConversationPlan& plan, Visit&& visit) {
    // A section with no rows gets no header either. The order of the visits is the order on
    // screen: groups, direct, relay, finding.
    if (!plan.groups.empty()) {
      visit("h:groups", RowKind::header, "", [this] { return groupsHeader(); });
      for (const Group& g : plan.groups) {
        // The signature of a group named Hikers with 4 members is "Hikers\n4"; a fifth member
        // makes it "Hikers\n5", and the row is rebuilt if it was built. The maker copies `g`,
        // because it may run long after `plan` is gone.
        visit("g:" + g.groupId, RowKind::group, g.name + '\n' + std::to_string(g.memberCount),
              [this, g] { return groupRow(g); });
      }
    }
    using Header = Gtk::Widget* (StartConversationPage::*)();
    auto people = [&](const std::vector<StartPersonRow>& rows, const char* headerKey, Header header) {
      if (rows.empty()) return;
      visit(headerKey, RowKind::header, "", [this, header] { return (this->*header)(); });
      for (const StartPersonRow& p : rows) {
        const std::string name = store_.getPeerName(p.peer->destinationHash);
        const std::string sig = name + '\n' + p.line + '\n' + p.reach.label() + (p.dim ? "d" : "");
        visit("p:" + p.peer->destinationHash, RowKind::person, sig, [this, p, name] { return personRow(p, name); });
      }
    };
    people(plan.direct, "h:direct", &StartConversationPage::directHeader);
    people(plan.relay, "h:relay", &StartConversationPage::relayHeader);
    people(plan.finding, "h:finding", &StartConversationPage::findingHeader);
  }

  // `looks`: the store or the time changed, so what rows say and where
  // they stand may have too; otherwise only the query did.
  void refresh(bool looks) {
    // The first call must pass true, since looksNow_ is empty before it. The unfiltered plan takes
    // an empty query, and the filtered one below uses the same time, so the passing of time alone
    // can't put a contact in different sections of the two.
    if (looks) {
      looksNow_ = DateTime::now(store_.clock());
      refreshLooks(startConversationPlan(store_.peers(), store_.groups(), "", *looksNow_));
    }
    const StartConversationPlan plan = startConversationPlan(store_.peers(), store_.groups(), query_, *looksNow_);
    std::unordered_set<const Gtk::ListBoxRow*> shown;
    auto show = [&](const std::string& key) {
      // A keystroke can come after a store change but before the full refresh it scheduled, so the
      // plan may name a contact with no row yet. It is skipped here and gets its row with that
      // refresh.
      if (auto it = rows_.find(key); it != rows_.end()) shown.insert(it->second);
    };
    if (!plan.groups.empty()) show("h:groups");
    for (const Group& g : plan.groups) show("g:" + g.groupId);
    for (const auto& [rows, header] : {std::pair{&plan.direct, "h:direct"}, std::pair{&plan.relay, "h:relay"},
                                       std::pair{&plan.finding, "h:finding"}}) {
      if (!rows->empty()) show(header);
      for (const StartPersonRow& p : *rows) show("p:" + p.peer->destinationHash);
    }
    // Typing a letter that rules out nothing leaves the set equal and saves a filter pass over the
    // whole list. The new set must be in shown_ before the invalidation, because the filter
    // function reads it.
    if (shown != shown_) {
      shown_ = std::move(shown);
      list_->invalidate_filter();
    }
    refreshEmpty(plan);
    buildSoon_.schedule();
  }

  // Every row of the unfiltered plan, made or updated in place; rows gone
  // from it are removed.
  void refreshLooks(const StartConversationPlan& all) {
    std::vector<const Gtk::ListBoxRow*> order;
    order.reserve(rows_.size() + 8);
    std::unordered_set<std::string> present;
    visitRows(all, [&](const std::string& key, RowKind kind, const std::string& signature, StartRow::Make make) {
      StartRow*& row = rows_[key];
      if (!row) {
        row = Gtk::make_managed<StartRow>(kind, rowHeight(kind));
        list_->append(*row);
        row->show();
      }
      row->setLook(signature, std::move(make));
      order.push_back(row);
      present.insert(key);
    });
    // Each key in `present` was put in rows_ above, so equal sizes mean no row has gone. With 10
    // rows, one contact leaving and another arriving gives 11 against 10, and the sweep runs.
    if (present.size() != rows_.size()) {
      for (auto it = rows_.begin(); it != rows_.end();) {
        if (present.contains(it->first)) {
          ++it;
          continue;
        }
        // Taken out before the delete, so that a later row given the same address can't be
        // mistaken for a shown one.
        shown_.erase(it->second);
        delete it->second;
        it = rows_.erase(it);
      }
    }
    // order_ and lastOrder_ may still hold rows deleted just above. Those are missing from
    // `order`, so the vectors differ and both are replaced; new rows were made before the deletes,
    // so none can share an old address. When contacts only change their text the order is equal
    // and no sort is asked for.
    if (order != lastOrder_) {
      order_.clear();
      for (std::size_t i = 0; i < order.size(); ++i) order_[order[i]] = i;
      lastOrder_ = std::move(order);
      list_->invalidate_sort();
    }
  }

  void refreshEmpty(const StartConversationPlan& plan) {
    // 0 means there are rows, 1 a query without matches, 2 nothing to list at all. emptyState_
    // starts at -1, so the first call gets past the check; after that the widgets are replaced
    // only on a change of state.
    const int state = !plan.empty() ? 0 : (plan.hasQuery ? 1 : 2);
    if (state == emptyState_) return;
    emptyState_ = state;
    for (Gtk::Widget* c : emptySlot_->get_children()) delete c;
    if (state == 0) return;
    const bool q = state == 1;
    auto* empty = Gtk::make_managed<QuarnEmptyState>(
        q ? QuarnEmptyStateParams{.icon = "search_off", .title = "No matches",
                                  .body = "Nothing here matches what you typed."}
          : QuarnEmptyStateParams{.icon = "people", .title = "No one on the mesh yet",
                                  .body = "People appear as they announce on the mesh."});
    setKey(*empty, "start_empty");
    empty->set_margin_top(32);
    emptySlot_->pack_start(*empty, Gtk::PACK_SHRINK);
    emptySlot_->show_all();
  }

  // What an unbuilt row of a kind stands as: the height the first built one
  // had (a guess until then).
  int rowHeight(RowKind kind) const {
    if (auto it = heights_.find(kind); it != heights_.end()) return it->second;
    return kind == RowKind::header ? 34 : kind == RowKind::group ? 56 : 52;
  }

  // Builds the rows on screen and a screenful either side.
  void buildVisible() {
    const bool grew = buildRowsNearView(*scroll_, *list_, [this](Gtk::ListBoxRow& r) {
      auto* row = dynamic_cast<StartRow*>(&r);
      // A filled row answers false, so the passes repeated below end once nothing near the view is
      // left to build.
      if (!row || row->built()) return false;
      const int height = row->build();
      // The first row of a kind to be built sets the height for the unbuilt ones. If a person row
      // measures 58, the others waiting at 52 go to 58, and rows made later start there through
      // rowHeight(). Later builds of that kind leave the figure alone.
      if (height > 0 && !heights_.contains(row->kind())) {
        heights_[row->kind()] = height;
        for (auto& [key, other] : rows_) {
          if (other->kind() == row->kind()) other->setPlaceholderHeight(height);
        }
      }
      return true;
    });
    // Built rows may be shorter or taller than they stood: look again once
    // the list has its new layout.
    if (grew) buildSoon_.schedule();
  }

  QuarnProvider& store_;
  std::string query_;
  QuarnTextField* search_ = nullptr;
  Gtk::ScrolledWindow* scroll_ = nullptr;
  Gtk::Box* column_ = nullptr;
  Gtk::Widget* createRow_ = nullptr;
  Gtk::ListBox* list_ = nullptr;
  Gtk::Box* emptySlot_ = nullptr;
  int emptyState_ = -1;
  // Not owning: the rows are managed children of list_. refreshLooks deletes a row and drops its
  // entry together, so a pointer found here is a live row.
  std::unordered_map<std::string, StartRow*> rows_;
  // Position of each row in the unfiltered plan, read by the sort function; lastOrder_ has the
  // same rows as a sequence, kept to tell whether a new sort is needed.
  std::unordered_map<const Gtk::ListBoxRow*, std::size_t> order_;
  std::vector<const Gtk::ListBoxRow*> lastOrder_;
  std::unordered_set<const Gtk::ListBoxRow*> shown_;
  std::unordered_map<RowKind, int> heights_;
  // The time of the last full refresh: a keystroke sorts contacts by the
  // reach they had then, so the filtered list is the unfiltered one with
  // rows left out.
  std::optional<DateTime> looksNow_;
  bool closing_ = false;
  Subscription storeSub_;
  Subscription tickSub_;
  // GLib runs the lower number first, so when both jobs are due the rows are updated before the
  // empty ones near the view are built. Both objects exist before the constructor's body runs,
  // which its first refresh relies on.
  IdleOnce refreshSoon_{"new message refresh", Glib::PRIORITY_HIGH_IDLE + 20, [this]() { refresh(true); }};
  IdleOnce buildSoon_{"new message rows", Glib::PRIORITY_HIGH_IDLE + 25, [this]() { buildVisible(); }};
};

// Pushes the page, waits for it to close, then calls the callback that fits, or none if it closed
// without a choice. `callbacks` is taken by value, so it lives in the coroutine across the wait;
// `context` is used only before it.
Task<void> runStartConversation(Gtk::Widget* context, QuarnProvider* store, StartConversationCallbacks callbacks) {
  auto pushing = Navigator::of(*context).push<StartChoice>(Gtk::make_managed<StartConversationPage>(*store));
  const std::optional<StartChoice> choice = co_await std::move(pushing);
  if (!choice) co_return;
  switch (choice->kind) {
  case StartChoice::Kind::person:
    if (callbacks.onPerson) callbacks.onPerson(choice->id);
    break;
  case StartChoice::Kind::group:
    if (callbacks.onGroup) callbacks.onGroup(choice->id);
    break;
  case StartChoice::Kind::newGroup:
    if (callbacks.onNewGroup) callbacks.onNewGroup();
    break;
  }
}

} // namespace

// Returns without waiting for the choice; the outcome reaches the caller through `callbacks`
// alone.
void openStartConversation(Gtk::Widget& context, QuarnProvider& store, StartConversationCallbacks callbacks) {
  spawn(runStartConversation(&context, &store, std::move(callbacks)), "new message");
}

} // namespace quarn
