/*
 * Orders conversations and groups into a flat list of entries, then builds a complete offscreen
 * window from as many of them as the caller asks for. The entries point into the caller's vectors,
 * so those must stay alive and unchanged while the entries are used. The window is assembled in
 * one go by the constructor, which copies what it needs into the widgets; the avatars and logos
 * are painted later, each time the window is drawn. The widgets carry only class names for their
 * looks, so the style sheet has to be added to the screen for fonts and colours to apply.
 */
#pragma once
// The Chats screen's build baseline: the same screen as a plain gtkmm
// program would make it, from the same conversations, with stock widgets.
#include <gtkmm.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bench/display_support.hpp"
#include "lib/models/conversation.hpp"
#include "lib/models/group.hpp"

namespace quarn::bench {

// One line of the plain list, in the order shown.
struct PlainEntry {
  // Not owned. It is set for every direct row and is null for a group that has no conversation
  // yet.
  const Conversation* conversation = nullptr; // a direct row's, or a group's first
  // Not owned. Null marks a direct row, and this is how row() tells the two kinds apart.
  const Group* group = nullptr;
  std::string name;
  std::string folded; // for a search
  std::int64_t unread = 0;
};

// The conversations as the screen lists them with the filter "All" and no
// search: every direct conversation once per peer, newest first, the names
// looked up by peer hash (falling back on the conversation's own), then the
// groups, newest first, each with its first conversation and its unread
// count. `names` is by lower-case peer hash.
inline std::vector<PlainEntry> plainListOrder(const std::vector<Conversation>& conversations,
                                              const std::vector<Group>& groups,
                                              const std::unordered_map<std::string, std::string>& names,
                                              std::string_view query = "") {
  // The length is passed because a string_view need not end in a null byte. GLib returns a new
  // buffer, which is copied and then freed.
  auto lower = [](std::string_view s) {
    gchar* folded = g_utf8_strdown(s.data(), static_cast<gssize>(s.size()));
    std::string out(folded);
    g_free(folded);
    return out;
  };
  std::vector<PlainEntry> direct;
  direct.reserve(conversations.size());
  std::unordered_map<std::string, std::size_t> seen;
  seen.reserve(conversations.size());
  // The keys are views of the id strings inside `conversations`, which outlives both maps, so no
  // id is copied.
  std::unordered_map<std::string_view, const Conversation*> firstOfGroup;
  std::unordered_map<std::string_view, std::int64_t> groupUnread;
  for (const Conversation& c : conversations) {
    if (c.groupId) {
      // emplace succeeds for the first conversation of a group alone, and that one supplies the
      // unread count. Two conversations of one group with 3 and 5 unread give 3, not 8.
      if (firstOfGroup.emplace(*c.groupId, &c).second) groupUnread[*c.groupId] = c.unreadCount;
      continue;
    }
    std::string hash = lower(c.peerHash);
    // The lower-case hash is the key, so "AB12" and "ab12" make one row. The one that comes first
    // in the input stays, whatever the timestamps say.
    if (!seen.emplace(hash, direct.size()).second) continue;
    PlainEntry e;
    e.conversation = &c;
    auto it = names.find(hash);
    // With neither a known name nor a display name, the row shows the peer hash as it was given,
    // not the lower-case copy.
    e.name = it != names.end() ? it->second : c.displayName.value_or(c.peerHash);
    e.folded = lower(e.name);
    e.unread = c.unreadCount;
    direct.push_back(std::move(e));
  }
  // Equal timestamps keep their input order because the sort is stable. The comparison must stay
  // strict: with >= two equal entries would each come before the other, which the sort does not
  // allow.
  std::stable_sort(direct.begin(), direct.end(), [](const PlainEntry& a, const PlainEntry& b) {
    return a.conversation->timestamp.microsSinceEpoch() > b.conversation->timestamp.microsSinceEpoch();
  });
  // Pointers are sorted instead of groups, which leaves the caller's vector untouched and lets
  // each entry point straight into it.
  std::vector<const Group*> byTime;
  for (const Group& g : groups) byTime.push_back(&g);
  std::stable_sort(byTime.begin(), byTime.end(), [](const Group* a, const Group* b) {
    return a->updatedAt.microsSinceEpoch() > b->updatedAt.microsSinceEpoch();
  });
  std::vector<PlainEntry> out;
  out.reserve(direct.size() + byTime.size());
  // Query and names are lowered the same way, so "ANNA" finds "Anna Bell". An empty query keeps
  // every row.
  const std::string q = lower(query);
  for (PlainEntry& e : direct) {
    if (q.empty() || e.folded.find(q) != std::string::npos) out.push_back(std::move(e));
  }
  for (const Group* g : byTime) {
    PlainEntry e;
    e.group = g;
    e.name = g->name;
    e.folded = lower(g->name);
    // A group without a conversation is still listed, with a null conversation and 0 unread. When
    // one is found, its unread count is present too, since both maps are filled together.
    if (auto first = firstOfGroup.find(g->groupId); first != firstOfGroup.end()) {
      e.conversation = first->second;
      e.unread = groupUnread[g->groupId];
    }
    if (q.empty() || e.folded.find(q) != std::string::npos) out.push_back(std::move(e));
  }
  return out;
}

// The Chats screen in plain gtkmm, for the build's baseline: the same
// parts as the screen in a window of its size (the list column with its
// header, connection summary, search entry, requests row, filter and rows;
// the divider; the welcome pane), each list row with a drawn avatar and the
// same texts, badges and marks as the screen's row.
class PlainChats : PlainWidgets {
public:
  // The child widgets are managed, so each belongs to its container and all go with window_. One
  // `nowMicros` serves every row, so their time texts agree on what today is.
  PlainChats(int width, int height, const std::vector<PlainEntry>& entries, int rows, std::int64_t nowMicros) {
    window_.set_size_request(width, height);
    auto* columns = box(Gtk::ORIENTATION_HORIZONTAL);
    auto* list = box(Gtk::ORIENTATION_VERTICAL);
    // 320 is a minimum width, and -1 leaves the height to the contents. The column is packed
    // without expanding, so the welcome pane takes the rest of the window.
    list->set_size_request(320, -1);
    list->pack_start(*header(), Gtk::PACK_SHRINK);
    auto* scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
    // NEVER rules out sideways scrolling, so the content's minimum width counts towards the
    // column's width. ALWAYS keeps the vertical bar even when the rows would fit.
    scroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_ALWAYS);
    auto* column = box(Gtk::ORIENTATION_VERTICAL);
    column->pack_start(*summary(), Gtk::PACK_SHRINK);
    auto* search = Gtk::make_managed<Gtk::SearchEntry>();
    search->set_placeholder_text("Search conversations\u2026");
    margins(*search, 16, 10, 16, 0);
    column->pack_start(*search, Gtk::PACK_SHRINK);
    column->pack_start(*requests(), Gtk::PACK_SHRINK);
    column->pack_start(*filter(), Gtk::PACK_SHRINK);
    auto* rowsList = Gtk::make_managed<Gtk::ListBox>();
    rowsList->get_style_context()->add_class("bench-card");
    rowsList->set_selection_mode(Gtk::SELECTION_NONE);
    margins(*rowsList, 16, 0, 16, 16);
    // Asking for more rows than there are entries builds them all: 30 of 2,020 gives 30, and 2,500
    // of 2,020 gives 2,020.
    const int count = std::min<int>(rows, static_cast<int>(entries.size()));
    for (int i = 0; i < count; ++i) rowsList->append(*row(entries[static_cast<std::size_t>(i)], nowMicros));
    column->pack_start(*rowsList, Gtk::PACK_SHRINK);
    scroll->add(*column);
    list->pack_start(*scroll, Gtk::PACK_EXPAND_WIDGET);
    columns->pack_start(*list, Gtk::PACK_SHRINK);
    columns->pack_start(*Gtk::make_managed<Gtk::Separator>(Gtk::ORIENTATION_VERTICAL), Gtk::PACK_SHRINK);
    columns->pack_start(*welcome(), Gtk::PACK_EXPAND_WIDGET);
    window_.add(*columns);
    // GTK 3 widgets start hidden, so nothing would be drawn without this. Calling it last shows
    // the finished tree at once.
    window_.show_all();
  }

  Gtk::OffscreenWindow& window() { return window_; }

private:
  // An icon font glyph.
  static Gtk::Label* glyph(const char* utf8, int px) {
    auto* l = Gtk::make_managed<Gtk::Label>(utf8);
    // `px` only chooses between two classes, and the style sheet sets the real size: up to 13
    // gives 12px, anything above gives 18px.
    l->get_style_context()->add_class(px <= 13 ? "bench-glyph-small" : "bench-glyph");
    return l;
  }
  // A rounded square with two letters on a gradient.
  static Gtk::DrawingArea* logo(int size) {
    auto* a = Gtk::make_managed<Gtk::DrawingArea>();
    a->set_size_request(size, size);
    a->set_halign(Gtk::ALIGN_START);
    a->set_valign(Gtk::ALIGN_CENTER);
    // The handler holds a plain pointer to the area. That works because it is connected to the
    // area's own signal and goes away with it.
    a->signal_draw().connect([a, size](const Cairo::RefPtr<Cairo::Context>& cr) {
      // The corner scales with the size: 5.94 for the header's 27 and 10.56 for the welcome pane's
      // 48.
      roundedRect(cr, 0, 0, size, size, 0.22 * size);
      auto gradient = Cairo::LinearGradient::create(0, 0, size, size);
      gradient->add_color_stop_rgb(0, 0.24, 0.48, 0.88);
      gradient->add_color_stop_rgb(1, 0.12, 0.30, 0.62);
      cr->set_source(gradient);
      cr->fill();
      centredText(*a, cr, "QZ", size / 2.0, size / 2.0);
      return true;
    });
    return a;
  }
  static void centredText(Gtk::Widget& w, const Cairo::RefPtr<Cairo::Context>& cr, const std::string& text, double cx,
                          double cy) {
    // A layout made by the widget follows its font. Its measured size is halved to find the top
    // left corner: a text of 20 by 16 centred on 26.5, 26.5 starts at 16.5, 18.5.
    auto layout = w.create_pango_layout(text);
    int tw = 0, th = 0;
    layout->get_pixel_size(tw, th);
    cr->set_source_rgb(1, 1, 1);
    cr->move_to(cx - tw / 2.0, cy - th / 2.0);
    layout->show_in_cairo_context(cr);
  }

  Gtk::Widget* header() {
    auto* column = box(Gtk::ORIENTATION_VERTICAL);
    margins(*column, 16, 16, 16, 12);
    auto* mark = box(Gtk::ORIENTATION_HORIZONTAL, 8);
    mark->set_margin_bottom(12);
    mark->pack_start(*logo(27), Gtk::PACK_SHRINK);
    mark->pack_start(*label("QUARN", "bench-wordmark"), Gtk::PACK_EXPAND_WIDGET);
    column->pack_start(*mark, Gtk::PACK_SHRINK);
    auto* line = box(Gtk::ORIENTATION_HORIZONTAL, 12);
    line->pack_start(*label("Chats", "bench-title"), Gtk::PACK_SHRINK);
    auto* more = Gtk::make_managed<Gtk::Button>();
    more->add(*glyph("\uE5D3", 18)); // more_horiz
    more->set_tooltip_text("More");
    more->set_size_request(44, 44);
    more->set_valign(Gtk::ALIGN_CENTER);
    auto* write = Gtk::make_managed<Gtk::Button>();
    write->add(*glyph("\uE3C9", 18)); // edit
    write->set_tooltip_text("New message");
    write->set_size_request(44, 44);
    write->set_valign(Gtk::ALIGN_CENTER);
    // pack_end fills from the right edge inwards, so the button packed first stands outermost and
    // `more` sits to its left.
    line->pack_end(*write, Gtk::PACK_SHRINK);
    line->pack_end(*more, Gtk::PACK_SHRINK);
    column->pack_start(*line, Gtk::PACK_SHRINK);
    return column;
  }

  Gtk::Widget* summary() {
    auto* line = box(Gtk::ORIENTATION_HORIZONTAL, 8);
    margins(*line, 20, 2, 12, 0);
    auto* dot = glyph("\uEF4A", 7); // circle
    dot->set_valign(Gtk::ALIGN_CENTER);
    line->pack_start(*dot, Gtk::PACK_SHRINK);
    line->pack_start(*label("Contact routes available", "bench-muted", true), Gtk::PACK_EXPAND_WIDGET);
    auto* details = Gtk::make_managed<Gtk::Button>("Details");
    details->set_relief(Gtk::RELIEF_NONE);
    line->pack_end(*details, Gtk::PACK_SHRINK);
    return line;
  }

  Gtk::Widget* requests() {
    auto* button = Gtk::make_managed<Gtk::Button>();
    button->get_style_context()->add_class("bench-card");
    margins(*button, 16, 10, 16, 0);
    auto* row = box(Gtk::ORIENTATION_HORIZONTAL);
    auto* tile = glyph("\uE156", 20); // inbox
    tile->get_style_context()->add_class("bench-tile");
    tile->set_size_request(40, 40);
    tile->set_valign(Gtk::ALIGN_CENTER);
    row->pack_start(*tile, Gtk::PACK_SHRINK);
    auto* texts = box(Gtk::ORIENTATION_VERTICAL);
    texts->set_margin_start(12);
    texts->set_valign(Gtk::ALIGN_CENTER);
    auto* title = label("Message requests", "bench-row-title");
    title->set_line_wrap(true);
    texts->pack_start(*title, Gtk::PACK_SHRINK);
    auto* sub = label("Nothing is held right now. Open it to see why, and to let someone new reach you.", "bench-muted");
    // Without wrapping, this sentence would ask for its full length on one line and widen the
    // whole column, which cannot scroll sideways.
    sub->set_line_wrap(true);
    sub->set_margin_top(2);
    texts->pack_start(*sub, Gtk::PACK_SHRINK);
    row->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
    auto* chevron = glyph("\uE5CC", 17); // chevron_right
    chevron->set_margin_start(4);
    row->pack_start(*chevron, Gtk::PACK_SHRINK);
    button->add(*row);
    return button;
  }

  Gtk::Widget* filter() {
    auto* bar = box(Gtk::ORIENTATION_HORIZONTAL);
    bar->get_style_context()->add_class("linked");
    bar->get_style_context()->add_class("bench-filter");
    bar->set_homogeneous(false);
    margins(*bar, 16, 12, 16, 12);
    bool first = true;
    for (const char* name : {"All", "Unread", "People", "Groups"}) {
      auto* b = Gtk::make_managed<Gtk::ToggleButton>(name);
      // Only the first button, "All", starts pressed, matching a list ordered without a filter.
      b->set_active(first);
      first = false;
      bar->pack_start(*b, Gtk::PACK_EXPAND_WIDGET);
    }
    return bar;
  }

  Gtk::Widget* welcome() {
    auto* column = box(Gtk::ORIENTATION_VERTICAL);
    column->set_halign(Gtk::ALIGN_CENTER);
    column->set_valign(Gtk::ALIGN_CENTER);
    auto* mark = logo(48);
    // logo() aligns itself to the start, as the header needs. Here that is overridden to centre it
    // above the texts.
    mark->set_halign(Gtk::ALIGN_CENTER);
    column->pack_start(*mark, Gtk::PACK_SHRINK);
    auto* title = label("Your conversations", "bench-welcome");
    title->set_margin_top(14);
    column->pack_start(*title, Gtk::PACK_SHRINK);
    auto* body = label("Select a channel or teammate to begin", "bench-muted");
    body->set_margin_top(6);
    column->pack_start(*body, Gtk::PACK_SHRINK);
    return column;
  }

  // "09:05" on the same day, the weekday within a week, else "05 Mar".
  static std::string timeText(std::int64_t micros, std::int64_t nowMicros) {
    static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    static constexpr std::array<const char*, 7> kDays = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
    const std::time_t at = static_cast<std::time_t>(micros / 1'000'000);
    const std::time_t now = static_cast<std::time_t>(nowMicros / 1'000'000);
    std::tm t{}, n{};
    localtime_r(&at, &t);
    localtime_r(&now, &n);
    char buf[16];
    // This compares local calendar days, not 24 hours: a message from 23:50 seen at 00:10 gets its
    // weekday. The year is checked as well because the day number repeats every year.
    if (t.tm_year == n.tm_year && t.tm_yday == n.tm_yday) {
      std::snprintf(buf, sizeof buf, "%02d:%02d", t.tm_hour, t.tm_min);
      return buf;
    }
    // The division drops part days, so 6 days and 23 hours count as 6 and show the weekday, while
    // exactly 7 days show the date.
    if ((nowMicros - micros) / (86'400LL * 1'000'000LL) >= 7) {
      std::snprintf(buf, sizeof buf, "%02d %s", t.tm_mday, kMonths[static_cast<std::size_t>(t.tm_mon)]);
      return buf;
    }
    return kDays[static_cast<std::size_t>(t.tm_wday)];
  }

  static std::string initials(const std::string& name) {
    std::string out;
    bool start = true;
    // Takes the first character of each word until there are two, so "Person 12 tenth" gives "P1"
    // and a single word gives one letter. Length and steps are in characters, not bytes, so an
    // accented letter is copied whole. An empty name gives an empty text.
    for (const char* p = name.c_str(); *p && g_utf8_strlen(out.c_str(), -1) < 2; p = g_utf8_next_char(p)) {
      if (*p == ' ') {
        start = true;
        continue;
      }
      if (start) out.append(p, static_cast<std::size_t>(g_utf8_next_char(p) - p));
      start = false;
    }
    // Upper case can be longer than the original: "ß" becomes "SS", so the result may exceed two
    // characters.
    gchar* upper = g_utf8_strup(out.c_str(), -1);
    out = upper;
    g_free(upper);
    return out;
  }

  // The ring avatar: the ring in the reach's colour, a band, the disc and
  // the initials.
  static Gtk::DrawingArea* avatar(std::string letters, int reach) {
    constexpr int kSize = 53;
    auto* a = Gtk::make_managed<Gtk::DrawingArea>();
    a->set_size_request(kSize, kSize);
    a->set_valign(Gtk::ALIGN_CENTER);
    // `letters` and `reach` are captured by value because drawing happens after this function has
    // returned. `reach` must be 0, 1 or 2, as it indexes the colour table unchecked.
    a->signal_draw().connect([a, letters, reach](const Cairo::RefPtr<Cairo::Context>& cr) {
      const double c = kSize / 2.0;
      static constexpr double kRing[3][3] = {{0.6, 0.62, 0.66}, {0.2, 0.65, 0.35}, {0.85, 0.6, 0.15}};
      cr->arc(c, c, c - 1.25, 0, 2 * G_PI);
      cr->set_source_rgb(kRing[reach][0], kRing[reach][1], kRing[reach][2]);
      cr->set_line_width(2.5);
      cr->stroke();
      cr->arc(c, c, c - 2.5, 0, 2 * G_PI);
      cr->set_source_rgb(1, 1, 1);
      cr->fill();
      cr->arc(c, c, 22, 0, 2 * G_PI);
      cr->set_source_rgb(0.36, 0.52, 0.78);
      cr->fill();
      centredText(*a, cr, letters, c, c);
      return true;
    });
    return a;
  }

  // The sent mark of a delivery state, as the screen's row shows it.
  static const char* sentMark(const std::string& status) {
    // Built on the first call and shared by all rows afterwards. A status that is not in the table
    // gives null, and row() then adds no mark.
    static const std::unordered_map<std::string, const char*> kMarks = {
        {"delivered", "\uE877"}, {"propagated", "\uE876"}, {"sent", "\uE876"},      {"sending", "\uE192"},
        {"pending", "\uE192"},   {"queued", "\uE627"},     {"retrying", "\uE627"},  {"failed", "\uE5CD"},
        {"denied", "\uE14B"},    {"unconfirmed", "\uE8B5"}, {"cancelled", "\uE5CD"}, {"awaiting_review", "\uE88B"},
        {"failed_permanent", "\uE5CD"}};
    auto it = kMarks.find(status);
    return it == kMarks.end() ? nullptr : it->second;
  }

  static Gtk::Widget* row(const PlainEntry& e, std::int64_t nowMicros) {
    const Conversation* c = e.conversation;
    auto* item = Gtk::make_managed<Gtk::ListBoxRow>();
    auto* line = box(Gtk::ORIENTATION_HORIZONTAL, 12);
    margins(*line, 14, 11, 14, 11);
    if (e.group) {
      auto* tile = glyph("\uE7EF", 20); // group
      tile->get_style_context()->add_class("bench-tile");
      tile->set_size_request(46, 46);
      tile->set_margin_start(3);
      tile->set_margin_end(4);
      tile->set_valign(Gtk::ALIGN_CENTER);
      line->pack_start(*tile, Gtk::PACK_SHRINK);
    } else {
      // No path gives 0. A path with fewer than 2 hops, or with no hop count, gives 1, and 2 hops
      // or more give 2. A direct entry must have its conversation here, as it is read without a
      // check.
      const int reach = !c->hasPath ? 0 : (!c->hops || *c->hops < 2) ? 1 : 2;
      line->pack_start(*avatar(initials(e.name), reach), Gtk::PACK_SHRINK);
      // The opacity applies to the whole row, so the texts and the badge fade along with the
      // avatar.
      if (reach == 0) item->set_opacity(0.62);
    }
    auto* middle = box(Gtk::ORIENTATION_VERTICAL, 3);
    middle->set_valign(Gtk::ALIGN_CENTER);
    auto* first = box(Gtk::ORIENTATION_HORIZONTAL, 4);
    first->pack_start(*label(e.name, "bench-name", true), Gtk::PACK_SHRINK);
    middle->pack_start(*first, Gtk::PACK_SHRINK);
    auto* second = box(Gtk::ORIENTATION_HORIZONTAL, 4);
    // The group test comes first because a group's conversation may be null.
    if (!e.group && c->direction == "sent") {
      if (const char* mark = sentMark(c->status)) second->pack_start(*glyph(mark, 12), Gtk::PACK_SHRINK);
    }
    // This stays only for a group without a conversation. An existing conversation whose last
    // message is empty shows an empty preview.
    std::string preview = "No messages yet";
    if (c) {
      const glong chars = g_utf8_strlen(c->lastMessage.c_str(), -1);
      // The end is capped at the text's own length, since the substring must lie within the
      // string. Counting characters keeps a cut at 160 from splitting one.
      gchar* head = g_utf8_substring(c->lastMessage.c_str(), 0, std::min<glong>(chars, 160));
      preview = head;
      g_free(head);
    }
    // Line breaks and tabs become spaces one for one, to keep the preview on a single line.
    // Working on bytes is fine, as these values do not occur inside a longer UTF-8 character.
    for (char& ch : preview) {
      if (ch == '\n' || ch == '\r' || ch == '\t') ch = ' ';
    }
    second->pack_start(*label(preview, "bench-muted", true), Gtk::PACK_EXPAND_WIDGET);
    middle->pack_start(*second, Gtk::PACK_SHRINK);
    line->pack_start(*middle, Gtk::PACK_EXPAND_WIDGET);
    auto* end = box(Gtk::ORIENTATION_VERTICAL, 5);
    end->set_valign(Gtk::ALIGN_CENTER);
    if (c) {
      auto* time = label(timeText(c->timestamp.microsSinceEpoch(), nowMicros), "bench-time");
      time->set_xalign(1);
      end->pack_start(*time, Gtk::PACK_SHRINK);
    }
    // The badge takes precedence, so a group shows its member count only when nothing is unread.
    // 99 is shown as it is and 100 becomes "99+".
    if (e.unread > 0) {
      auto* badge = label(e.unread >= 100 ? "99+" : std::to_string(e.unread), "bench-badge");
      badge->set_xalign(0.5);
      badge->set_halign(Gtk::ALIGN_END);
      end->pack_start(*badge, Gtk::PACK_SHRINK);
    } else if (e.group) {
      auto* members = box(Gtk::ORIENTATION_HORIZONTAL, 3);
      members->pack_start(*glyph("\uE7EF", 12), Gtk::PACK_SHRINK);
      members->pack_start(*label(std::to_string(e.group->memberCount) + " here", "bench-time"), Gtk::PACK_SHRINK);
      end->pack_start(*members, Gtk::PACK_SHRINK);
    }
    line->pack_end(*end, Gtk::PACK_SHRINK);
    item->add(*line);
    return item;
  }

  // Owns the whole widget tree, so references from window() are valid only as long as this object.
  Gtk::OffscreenWindow window_;
};

// The plain screen's looks, from a style sheet as a plain program gives
// them, in the screen's fonts.
inline Glib::RefPtr<Gtk::CssProvider> addPlainChatsStyles() {
  // The class names must match those set in PlainChats; a widget whose class has no rule here
  // keeps the theme's look. A badge is at least 18px wide (8 plus 5 on each side), twice its 9px
  // radius, so one digit still gets round ends.
  return addScreenStyles(
      ".bench-wordmark { font: 700 15px IBMPlexSans; letter-spacing: 2px; }"
      ".bench-title { font: 600 27px IBMPlexSans; }"
      ".bench-row-title { font: 600 14px IBMPlexSans; }"
      ".bench-welcome { font: 700 20px IBMPlexSans; }"
      ".bench-muted { font: 12.5px IBMPlexSans; color: #6b7280; }"
      ".bench-name { font: 600 15px IBMPlexSans; }"
      ".bench-time { font: 500 10.5px IBMPlexMono; color: #9ca3af; }"
      ".bench-badge { font: 700 11px IBMPlexSans; color: #ffffff; background-color: #3d7be0; border-radius: 9px;"
      " padding: 1px 5px; min-width: 8px; }"
      ".bench-glyph { font: 18px \"Material Icons\"; }"
      ".bench-glyph-small { font: 12px \"Material Icons\"; }"
      ".bench-tile { background-color: #e3ecfb; border-radius: 12px; }"
      ".bench-card { background-color: #ffffff; border: 1px solid #d8dce3; border-radius: 12px; }"
      ".bench-card row { border-bottom: 1px solid #d8dce3; }"
      ".bench-filter button { font: 600 12.5px IBMPlexSans; padding: 8px 12px; }");
}

} // namespace quarn::bench
