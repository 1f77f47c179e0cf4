// The page keeps one widget per section header and per row (keyed by what
// the row shows) in one column, and on every refresh only puts the ones the
// plan names in order and hides the rest: a keystroke over thousands of
// contacts rebuilds nothing that did not change.
#include "lib/screens/conversations/start_conversation_screen.hpp"

#include <unordered_map>
#include <unordered_set>

#include "lib/screens/conversations/conversation_row_views.hpp"
#include "lib/screens/conversations/idle_once.hpp"
#include "lib/screens/conversations/logic/start_conversation_plan.hpp"
#include "lib/theme/theme_host.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_fields.hpp"
#include "lib/widgets/kit_headers.hpp"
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
  w.get_style_context()->add_provider(css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
}

KitLabel* oneLine(const std::string& text, TextStyle style, Paint color) {
  auto* l = Gtk::make_managed<KitLabel>(text, style, color);
  l->set_xalign(0);
  l->set_ellipsize(Pango::ELLIPSIZE_END);
  return l;
}

Gtk::Widget* chevron() {
  auto* icon = Gtk::make_managed<KitIcon>("chevron_right", 20, &QuarnTokens::inkFaint);
  icon->set_valign(Gtk::ALIGN_CENTER);
  return icon;
}

class StartConversationPage : public Gtk::Box {
public:
  explicit StartConversationPage(QuarnProvider& store)
      : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), store_(store) {
    set_name("start_conversation");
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
    scroll->set_name("start_list");
    column_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    column_->set_margin_top(8);
    column_->set_margin_bottom(16);
    scroll->add(*column_);
    page->pack_start(*scroll, Gtk::PACK_EXPAND_WIDGET);
    bg->setContent(page);
    pack_start(*bg, Gtk::PACK_EXPAND_WIDGET);

    createRow_ = buildCreateRow();
    column_->pack_start(*createRow_, Gtk::PACK_SHRINK);
    refresh();
    storeSub_ = store_.addListener([this]() { refreshSoon_.schedule(); });
    tickSub_ = store_.pollTick().addListener([this]() { refreshSoon_.schedule(); });
  }

  ~StartConversationPage() override { keyConnection_.disconnect(); }

protected:
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override {
    Gtk::Box::on_hierarchy_changed(previousToplevel);
    keyConnection_.disconnect();
    if (auto* window = dynamic_cast<Gtk::Window*>(get_toplevel())) {
      keyConnection_ = window->signal_key_press_event().connect(
          [this](GdkEventKey* e) { return onKey(e); }, false);
    }
  }

  void on_map() override {
    Gtk::Box::on_map();
    search_->grabFocusField();
  }

private:
  // Escape and Alt+Left close the page while it is the current route.
  bool onKey(GdkEventKey* event) {
    if (!get_mapped()) return false;
    const Navigator* nav = Navigator::maybeOf(*this);
    if (!nav || !nav->isCurrent(*this)) return false;
    const auto mods = event->state & gtk_accelerator_get_default_mod_mask();
    if ((event->keyval == GDK_KEY_Escape && mods == 0) || (event->keyval == GDK_KEY_Left && mods == GDK_MOD1_MASK)) {
      choose({}, false);
      return true;
    }
    return false;
  }

  void choose(StartChoice choice, bool chosen) {
    Navigator* nav = Navigator::maybeOf(*this);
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
      refresh();
    });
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
    row->set_name(key);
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

  // The widget under a key, made once (and again when what it shows changed).
  Gtk::Widget* keep(const std::string& key, const std::string& signature, const std::function<Gtk::Widget*()>& make) {
    auto found = widgets_.find(key);
    if (found != widgets_.end() && found->second.signature == signature) return found->second.widget;
    if (found != widgets_.end()) delete found->second.widget;
    Gtk::Widget* w = make();
    column_->pack_start(*w, Gtk::PACK_SHRINK);
    w->show_all();
    widgets_[key] = {w, signature};
    return w;
  }

  void refresh() {
    const DateTime now = DateTime::now(store_.clock());
    const StartConversationPlan plan = startConversationPlan(store_.peers(), store_.groups(), query_, now);
    std::vector<Gtk::Widget*> order{createRow_};
    if (!plan.groups.empty()) {
      order.push_back(keep("h:groups", "", [this] {
        return sectionHeader(Gtk::make_managed<KitIcon>("group", 16, &QuarnTokens::inkMuted), "YOUR GROUPS",
                             "start_section_groups");
      }));
      for (const Group& g : plan.groups) {
        const std::string sig = g.name + '\n' + std::to_string(g.memberCount);
        order.push_back(keep("g:" + g.groupId, sig, [this, &g] { return groupRow(g); }));
      }
    }
    auto people = [&](const std::vector<StartPersonRow>& rows, const char* headerKey,
                      const std::function<Gtk::Widget*()>& header) {
      if (rows.empty()) return;
      order.push_back(keep(headerKey, "", header));
      for (const StartPersonRow& p : rows) {
        const std::string name = store_.getPeerName(p.peer->destinationHash);
        const std::string sig = name + '\n' + p.line + '\n' + p.reach.label() + (p.dim ? "d" : "");
        order.push_back(keep("p:" + p.peer->destinationHash, sig, [this, &p, &name] { return personRow(p, name); }));
      }
    };
    people(plan.direct, "h:direct", [this] {
      return sectionHeader(Gtk::make_managed<ReachMeter>(Reach::from(true, 1)), "DIRECT \u00B7 INSTANT",
                           "start_section_direct");
    });
    people(plan.relay, "h:relay", [this] {
      return sectionHeader(Gtk::make_managed<ReachMeter>(Reach::from(true, 2)), "THROUGH A RELAY",
                           "start_section_relay");
    });
    people(plan.finding, "h:finding", [this] {
      return sectionHeader(Gtk::make_managed<KitIcon>("sync", 16, &QuarnTokens::inkFaint), "FINDING A ROUTE",
                           "start_section_finding");
    });
    if (plan.empty()) {
      const bool q = plan.hasQuery;
      order.push_back(keep("empty", q ? "q" : "", [q] {
        auto* empty = Gtk::make_managed<QuarnEmptyState>(
            q ? QuarnEmptyStateParams{.icon = "search_off", .title = "No matches",
                                      .body = "Nothing here matches what you typed."}
              : QuarnEmptyStateParams{.icon = "people", .title = "No one on the mesh yet",
                                      .body = "People appear as they announce on the mesh."});
        empty->set_name("start_empty");
        empty->set_margin_top(32);
        return empty;
      }));
    }
    std::unordered_set<Gtk::Widget*> wanted(order.begin(), order.end());
    int position = 0;
    for (Gtk::Widget* w : order) {
      column_->reorder_child(*w, position++);
      w->show();
    }
    // Rows filtered out stay, hidden, for the next keystroke.
    for (auto& [key, kept] : widgets_) {
      if (!wanted.contains(kept.widget)) kept.widget->hide();
    }
  }

  struct Kept {
    Gtk::Widget* widget;
    std::string signature;
  };

  QuarnProvider& store_;
  std::string query_;
  QuarnTextField* search_ = nullptr;
  Gtk::Box* column_ = nullptr;
  Gtk::Widget* createRow_ = nullptr;
  std::unordered_map<std::string, Kept> widgets_;
  bool closing_ = false;
  sigc::connection keyConnection_;
  Subscription storeSub_;
  Subscription tickSub_;
  IdleOnce refreshSoon_{"new message refresh", Glib::PRIORITY_HIGH_IDLE + 20, [this]() { refresh(); }};
};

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

void openStartConversation(Gtk::Widget& context, QuarnProvider& store, StartConversationCallbacks callbacks) {
  spawn(runStartConversation(&context, &store, std::move(callbacks)), "new message");
}

} // namespace quarn
