/*
 * Folds the contacts' names into a roster, filters that roster by a query, and draws the result as
 * two grids of contact cards built from stock widgets. Data runs one way: plainRoster makes the
 * roster, plainChoose borrows peers from it, and PlainPeopleTab::show hands each section of the
 * choice to fill. From one show to the next fill keeps, reuses, makes or deletes cards, so the
 * cost of a keystroke depends on what the previous one left. The roster has to outlive the choices
 * made from it, and the store and window have to outlive the tab. The style sheet at the end gives
 * the cards their fonts, colours and padding.
 */
#pragma once
// The People tab's baseline: the same tab as a plain gtkmm program would
// make it, from the same contacts, with stock widgets. Its texts come from
// the same display-free functions as the tab's.
#include <gtkmm.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "bench/display_support.hpp"
#include "lib/providers/quarn_provider.hpp"
#include "lib/screens/people/logic/people_roster.hpp"
#include "lib/theme/logic/tokens.hpp"
#include "lib/widgets/logic/kit_style.hpp"

namespace quarn::bench {

// One contact of the plain program's list: its name folded once.
struct PlainContact {
  // Keeps the peer at hand for as long as the roster lives, since the choices made from the roster
  // hold bare pointers.
  PeerPtr peer;
  std::string folded;
  std::string foldedAnnounced; // empty when the same as `folded`
};

// The contacts in their two sections, in the store's order.
struct PlainRoster {
  std::vector<PlainContact> network, personal;
};

// Names and queries both go through this one function, which is what makes the byte search in
// plainChoose ignore case. Glib's lowercase works on Unicode characters, so accented letters fold
// as well.
inline std::string plainFold(const std::string& s) { return Glib::ustring(s).lowercase(); }

// Folding happens here once per contact, so a keystroke folds the query and no names. The peers'
// order is kept within each section.
inline PlainRoster plainRoster(const std::vector<PeerPtr>& peers) {
  PlainRoster out;
  for (const PeerPtr& p : peers) {
    PlainContact c{p, plainFold(p->label()), {}};
    // The announced name is folded only when it differs from the label, which saves a second
    // search of the same text in plainChoose.
    if (p->displayName != p->label()) c.foldedAnnounced = plainFold(p->displayName);
    (p->isNetworkContact() ? out.network : out.personal).push_back(std::move(c));
  }
  return out;
}

// What the search shows: the contacts whose folded name holds the folded
// query, each section apart, and the names that occur more than once among
// them (their meta line says so).
struct PlainChoice {
  // Borrowed from the roster's peers, not owned: a choice must not be used after its roster is
  // gone or made anew.
  std::vector<const Peer*> network, personal;
  // Holds labels as they are written, not folded, because fill looks them up by the peer's label.
  std::set<std::string> duplicated;
};

// An empty query lets every contact through. Otherwise a contact stays when its folded label or
// its folded announced name holds the query, so "RAN" finds both "Rania" and "Frank".
inline PlainChoice plainChoose(const PlainRoster& roster, const std::string& query) {
  PlainChoice out;
  const std::string q = plainFold(query);
  std::unordered_map<std::string_view, int> seen;
  for (const auto& [section, into] : {std::pair{&roster.network, &out.network}, {&roster.personal, &out.personal}}) {
    for (const PlainContact& c : *section) {
      // An empty foldedAnnounced means there is no second name to try, so the label alone decides.
      if (!q.empty() && c.folded.find(q) == std::string::npos &&
          (c.foldedAnnounced.empty() || c.foldedAnnounced.find(q) == std::string::npos)) {
        continue;
      }
      into->push_back(c.peer.get());
      // Counted across both sections and after the filter: one "Ana" in each section makes the
      // label duplicated, but not when the query leaves just one of them. Testing for exactly 2
      // adds the label once, however many more follow.
      if (++seen[c.peer->label()] == 2) out.duplicated.insert(c.peer->label());
    }
  }
  return out;
}

// The People tab in plain gtkmm: the header (drawn logo, wordmark, title,
// "More" with its hidden dot, "Add contact"), the network settings card,
// the search entry, the two section captions and a grid of contact cards,
// made for as many contacts as the tab built. A card is an event box
// holding the drawn avatar, the name, the meta line, the network chip, the
// status, vendor and trust badges and an options button. A search keeps
// the cards of contacts still shown (their texts set again), drops the
// others and makes cards for contacts newly shown, as the tab does.
class PlainPeopleTab : PlainWidgets {
public:
  // Made into `window`, `width` wide; taken out of it again when destroyed.
  PlainPeopleTab(QuarnProvider& store, Gtk::OffscreenWindow& window, int width) : store_(store), window_(window) {
    // The page is built and put into the window with empty captions and grids; cards come with the
    // first call of show. The tile measures at the end depend on the width alone, and they must be
    // set before show, because make and fill read them.
    auto* page = box(Gtk::ORIENTATION_VERTICAL);
    page_ = page;
    page->pack_start(*header(), Gtk::PACK_SHRINK);
    auto* scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
    // With no horizontal scrolling the column has to fit the window's width, which the tile
    // measures below count on.
    scroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_ALWAYS);
    auto* column = box(Gtk::ORIENTATION_VERTICAL, 12);
    column->set_margin_top(8);
    column->pack_start(*settingsCard(), Gtk::PACK_SHRINK);
    auto* search = Gtk::make_managed<Gtk::SearchEntry>();
    search->set_placeholder_text("Search people or callsigns");
    search->set_size_request(-1, 48);
    margins(*search, 16, 0, 16, 0);
    column->pack_start(*search, Gtk::PACK_SHRINK);
    for (Section* s : {&network_, &personal_}) {
      s->caption = label("", "bench-caption");
      s->caption->set_margin_start(20);
      s->caption->set_margin_top(6);
      s->caption->set_margin_bottom(10);
      column->pack_start(*s->caption, Gtk::PACK_SHRINK);
      s->grid = Gtk::make_managed<Gtk::Grid>();
      s->grid->set_column_homogeneous(true);
      s->grid->set_column_spacing(10);
      s->grid->set_row_spacing(10);
      s->grid->set_valign(Gtk::ALIGN_START);
      margins(*s->grid, 16, 0, 16, 0);
      column->pack_start(*s->grid, Gtk::PACK_SHRINK);
    }
    network_.network = true;
    auto* spacer = box(Gtk::ORIENTATION_VERTICAL);
    spacer->set_size_request(-1, 12);
    column->pack_start(*spacer, Gtk::PACK_SHRINK);
    scroll->add(*column);
    page->pack_start(*scroll, Gtk::PACK_EXPAND_WIDGET);
    window_.add(*page);
    page->show_all();
    // The grid's columns and tile heights, as the tab works them out for
    // its width (the scroll bar lies over the column).
    const double inner = width;
    layout_ = people::rosterLayout(inner, 1.0);
    networkTile_ = people::networkTileHeight(inner, layout_.columns, 1.0);
    // The room for text inside one tile: the width less the grid's two 16 px margins and the 10 px
    // gaps between columns, shared among the columns, less the tile's 14 px padding on both sides.
    // At width 1000 with two columns that is (1000 - 32 - 10) / 2 - 28 = 451. A change to the
    // margins, the spacing or the padding in the style sheet has to be made here too.
    badgesBeside_ = people::networkBadgesBeside((inner - 32 - 10.0 * (layout_.columns - 1)) / layout_.columns - 28, 1.0);
  }
  ~PlainPeopleTab() {
    // The window is emptied first so that the next tab can be added to it. The page is deleted
    // while the sections still exist, since the avatars' draw handlers refer to the cards stored
    // there.
    window_.remove();
    delete page_;
  }
  PlainPeopleTab(const PlainPeopleTab&) = delete;
  PlainPeopleTab& operator=(const PlainPeopleTab&) = delete;

  // Shows `choice`, with cards for its first `cards` contacts.
  void show(const PlainChoice& choice, std::size_t cards) {
    // The blocked hashes and the time are read once per call, so all cards of one showing are
    // judged by the same list and the same moment.
    blocked_ = store_.blockedSourceHashes();
    now_ = DateTime::now(store_.clock());
    // Network contacts use up the allowance first and personal ones get the rest. With 30 cards
    // and 20 network contacts, 10 personal cards follow; with 50 network contacts there are 30 and
    // none. The subtraction below cannot wrap, as inNetwork is at most `cards`.
    const std::size_t inNetwork = std::min(cards, choice.network.size());
    fill(network_, choice.network, inNetwork, choice.duplicated);
    fill(personal_, choice.personal, std::min(cards - inNetwork, choice.personal.size()), choice.duplicated);
  }

  std::size_t cardCount() const { return network_.cards.size() + personal_.cards.size(); }

private:
  // The widgets belong to the grid's widget tree and the card merely points at them. `chip` and
  // `trust` stay null on personal cards, and `chip` also on network cards without one, so they are
  // tested before use.
  struct Card {
    Gtk::EventBox* widget = nullptr;
    Gtk::DrawingArea* avatar = nullptr;
    Gtk::Label *name = nullptr, *meta = nullptr, *chip = nullptr, *status = nullptr, *trust = nullptr;
    Gtk::Button* options = nullptr;
    people::RowLook look;
    int x = 0, y = 0; // its cell
  };
  struct Section {
    bool network = false;
    Gtk::Label* caption = nullptr;
    Gtk::Grid* grid = nullptr;
    // The avatar's draw handler holds a reference to its Card, so the map must be one that leaves
    // its elements in place. An unordered_map does so when it rehashes and when a node is
    // extracted and inserted again. Hashes need to be unique within a section, or two contacts
    // would share one card.
    std::unordered_map<std::string, Card> cards; // by contact hash
  };

  // An icon font glyph.
  static Gtk::Label* glyph(const char* utf8, const char* cssClass = "bench-glyph") {
    // The text is a code point of the icon font, so the style class has to name that font for the
    // icon to appear.
    auto* l = Gtk::make_managed<Gtk::Label>(utf8);
    l->get_style_context()->add_class(cssClass);
    return l;
  }
  static Gtk::Button* iconButton(const char* utf8, const char* tooltip, int size) {
    auto* b = Gtk::make_managed<Gtk::Button>();
    b->add(*glyph(utf8));
    b->set_tooltip_text(tooltip);
    b->set_size_request(size, size);
    b->set_valign(Gtk::ALIGN_CENTER);
    return b;
  }
  static void centredText(Gtk::Widget& w, const Cairo::RefPtr<Cairo::Context>& cr, const std::string& text,
                          double cx, double cy, const char* font) {
    // Draws in whatever colour the context has at the time, so callers set the source first. Pango
    // draws from the top left corner, hence the half sizes taken off: a 20 by 14 text centred on
    // 22, 22 starts at 12, 15.
    auto layout = w.create_pango_layout(text);
    layout->set_font_description(Pango::FontDescription(font));
    int tw = 0, th = 0;
    layout->get_pixel_size(tw, th);
    cr->move_to(cx - tw / 2.0, cy - th / 2.0);
    layout->show_in_cairo_context(cr);
  }
  static void source(const Cairo::RefPtr<Cairo::Context>& cr, Color c) {
    cr->set_source_rgba(c.redF(), c.greenF(), c.blueF(), c.alphaF());
  }

  Gtk::Widget* header() {
    auto* column = box(Gtk::ORIENTATION_VERTICAL);
    margins(*column, 16, 16, 16, 12);
    auto* mark = box(Gtk::ORIENTATION_HORIZONTAL, 8);
    mark->set_margin_bottom(12);
    auto* logo = Gtk::make_managed<Gtk::DrawingArea>();
    logo->set_size_request(27, 27);
    logo->signal_draw().connect([logo](const Cairo::RefPtr<Cairo::Context>& cr) {
      roundedRect(cr, 0, 0, 27, 27, 0.22 * 27);
      auto gradient = Cairo::LinearGradient::create(0, 0, 27, 27);
      gradient->add_color_stop_rgb(0, 0.24, 0.48, 0.88);
      gradient->add_color_stop_rgb(1, 0.12, 0.30, 0.62);
      cr->set_source(gradient);
      cr->fill();
      cr->set_source_rgb(1, 1, 1);
      centredText(*logo, cr, "QZ", 13.5, 13.5, "IBMPlexSans Bold 7");
      return true;
    });
    mark->pack_start(*logo, Gtk::PACK_SHRINK);
    mark->pack_start(*label("QUARN", "bench-wordmark"), Gtk::PACK_EXPAND_WIDGET);
    column->pack_start(*mark, Gtk::PACK_SHRINK);
    auto* line = box(Gtk::ORIENTATION_HORIZONTAL, 12);
    auto* title = label("People", "bench-title");
    title->set_line_wrap(true);
    line->pack_start(*title, Gtk::PACK_EXPAND_WIDGET);
    // The dot that says some contacts are blocked, on the button's corner.
    auto* more = Gtk::make_managed<Gtk::Overlay>();
    auto* moreButton = iconButton("\uE5D3", "More people actions", 44); // more_horiz
    margins(*moreButton, 0, 4, 4, 0);
    more->add(*moreButton);
    auto* dot = Gtk::make_managed<Gtk::DrawingArea>();
    dot->set_size_request(13, 13);
    dot->set_halign(Gtk::ALIGN_END);
    dot->set_valign(Gtk::ALIGN_START);
    dot->signal_draw().connect([](const Cairo::RefPtr<Cairo::Context>& cr) {
      // The red disc of radius 5 is painted over a white one of 6.5, which leaves a ring 1.5 px
      // wide. Each fill also clears the path, so the second arc starts afresh.
      cr->arc(6.5, 6.5, 6.5, 0, 2 * G_PI);
      cr->set_source_rgb(1, 1, 1);
      cr->fill();
      cr->arc(6.5, 6.5, 5, 0, 2 * G_PI);
      cr->set_source_rgb(0.86, 0.2, 0.2);
      cr->fill();
      return true;
    });
    // Keeps the page's show_all from revealing the dot when nobody is blocked. Its visibility is
    // decided here, when the tab is built, and show leaves it alone.
    dot->set_no_show_all(true);
    dot->set_visible(!store_.blocked().empty());
    more->add_overlay(*dot);
    // Lets clicks on the dot reach the button beneath it.
    more->set_overlay_pass_through(*dot, true);
    auto* add = iconButton("\uE7FE", "Add contact by identity hash", 44); // person_add
    add->get_style_context()->add_class("suggested-action");
    // Widgets packed at the end fill up from the right edge, so the add button, packed first,
    // stands rightmost with "More" to its left.
    line->pack_end(*add, Gtk::PACK_SHRINK);
    line->pack_end(*more, Gtk::PACK_SHRINK);
    column->pack_start(*line, Gtk::PACK_SHRINK);
    return column;
  }

  static Gtk::Widget* settingsCard() {
    auto* button = Gtk::make_managed<Gtk::Button>();
    button->get_style_context()->add_class("bench-card");
    margins(*button, 16, 0, 16, 0);
    auto* row = box(Gtk::ORIENTATION_HORIZONTAL, 12);
    auto* tile = glyph("\uE9F4"); // hub
    tile->get_style_context()->add_class("bench-tile");
    tile->set_size_request(40, 40);
    tile->set_valign(Gtk::ALIGN_CENTER);
    row->pack_start(*tile, Gtk::PACK_SHRINK);
    auto* texts = box(Gtk::ORIENTATION_VERTICAL, 2);
    texts->set_valign(Gtk::ALIGN_CENTER);
    texts->pack_start(*label("Network settings", "bench-row-title"), Gtk::PACK_SHRINK);
    auto* sub = label("Connections, networks and what this device does", "bench-muted");
    sub->set_line_wrap(true);
    texts->pack_start(*sub, Gtk::PACK_SHRINK);
    row->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
    row->pack_start(*glyph("\uE5CC"), Gtk::PACK_SHRINK); // chevron_right
    button->add(*row);
    return button;
  }

  // The avatar: the initials on a rounded tile, the status dot ringed on
  // its corner.
  Gtk::DrawingArea* avatar(Card& card) {
    // The handler reads card.look at every draw, so a changed look needs no more than a redraw. It
    // keeps `card` by reference, which is why a Card may not be copied to another address once its
    // avatar exists.
    constexpr double kSize = 44;
    auto* a = Gtk::make_managed<Gtk::DrawingArea>();
    a->set_size_request(kSize + 4, kSize + 4);
    a->set_valign(Gtk::ALIGN_CENTER);
    a->signal_draw().connect([a, &card](const Cairo::RefPtr<Cairo::Context>& cr) {
      roundedRect(cr, 0, 0, kSize, kSize, 0.28 * kSize);
      cr->set_source_rgb(0.89, 0.93, 0.98);
      cr->fill();
      cr->set_source_rgb(0.12, 0.30, 0.62);
      centredText(*a, cr, initialsFor(card.look.label), kSize / 2, kSize / 2, "IBMPlexSans Semi-Bold 11.9");
      // The drawing area is 48 px, 4 more than the tile, to let the dot stick out. Here d is 13.2,
      // r is 6.6 and the centre falls at 41.4, so the dot's edge touches 48 exactly; the inner
      // disc, 2 px smaller in radius, leaves the white ring.
      const double d = 0.3 * kSize, r = d / 2, at = kSize + 4 - d + r;
      cr->arc(at, at, r, 0, 2 * G_PI);
      cr->set_source_rgb(1, 1, 1);
      cr->fill();
      cr->arc(at, at, r - 2, 0, 2 * G_PI);
      source(cr, statusDotColor(kLightTokens, card.look.badge.statusWord));
      cr->fill();
      return true;
    });
    return a;
  }

  // A narrow tile's meta line breaks between its parts, not inside them.
  static std::string tileMeta(const std::string& meta) {
    // Spaces inside a part become no-break spaces while those around the dot stay ordinary, so "2
    // hops · 3 min" can wrap beside the dot but not between "2" and "hops". Comparing single bytes
    // is enough, since a space byte never occurs inside a longer UTF-8 character.
    std::string out;
    const std::string dot = " \u00b7 ";
    for (std::size_t from = 0;;) {
      const std::size_t end = meta.find(dot, from);
      for (char c : meta.substr(from, end == std::string::npos ? std::string::npos : end - from)) {
        if (c == ' ') {
          out += "\u00a0";
        } else {
          out += c;
        }
      }
      if (end == std::string::npos) return out;
      out += dot;
      from = end + dot.size();
    }
  }

  static Gtk::Label* badge(const std::string& text, const char* cssClass) {
    auto* l = label(text, "bench-badge");
    l->get_style_context()->add_class(cssClass);
    l->set_halign(Gtk::ALIGN_END);
    l->set_valign(Gtk::ALIGN_CENTER);
    return l;
  }
  static const char* badgeClass(const people::LinkBadge& b) {
    // Any status word other than these two gets the warning colours.
    return b.statusWord == "online" ? "bench-ok" : b.statusWord == "offline" ? "bench-faint" : "bench-warn";
  }

  // Builds the widgets from card.look, so the look must be set before the call. The tier, the
  // chip's colours and the wording of the trust badge are fixed here; sameShape exists because of
  // that.
  void make(Card& card, bool grid) {
    const people::RowLook& look = card.look;
    card.widget = Gtk::make_managed<Gtk::EventBox>();
    card.widget->set_can_focus(true);
    card.widget->set_tooltip_text(look.name);
    auto* frame = box(Gtk::ORIENTATION_VERTICAL, 4);
    frame->get_style_context()->add_class("bench-tile-card");
    if (grid) frame->set_size_request(-1, static_cast<int>(look.network ? networkTile_ : people::personalTileHeight()));
    auto* line = box(Gtk::ORIENTATION_HORIZONTAL, 12);
    card.avatar = avatar(card);
    line->pack_start(*card.avatar, Gtk::PACK_SHRINK);
    auto* text = box(Gtk::ORIENTATION_VERTICAL, 3);
    text->set_valign(Gtk::ALIGN_CENTER);
    card.name = label(look.name, "bench-name", true);
    text->pack_start(*card.name, Gtk::PACK_SHRINK);
    card.meta = label(grid ? tileMeta(look.meta) : look.meta, "bench-meta", true);
    // A grid tile is narrow, so its meta line may wrap onto a second line; a list row keeps it on
    // one.
    if (grid) {
      card.meta->set_single_line_mode(false);
      card.meta->set_line_wrap(true);
      card.meta->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
      card.meta->set_lines(2);
    }
    text->pack_start(*card.meta, Gtk::PACK_SHRINK);
    if (look.network && look.chip) {
      card.chip = label(look.chip->text(), look.chip->known ? "bench-chip-known" : "bench-chip", true);
      card.chip->set_tooltip_text(look.chip->tooltip());
      card.chip->set_halign(Gtk::ALIGN_START);
      text->pack_start(*card.chip, Gtk::PACK_SHRINK);
    }
    line->pack_start(*text, Gtk::PACK_EXPAND_WIDGET);
    card.status = badge(look.badge.text, badgeClass(look.badge));
    if (!look.network) {
      line->pack_start(*card.status, Gtk::PACK_SHRINK);
    } else {
      // Badges beside the text are stacked in a column at the end of the line; otherwise they form
      // a row at the bottom of the tile.
      auto* badges = box(badgesBeside_ ? Gtk::ORIENTATION_VERTICAL : Gtk::ORIENTATION_HORIZONTAL, 4);
      badges->set_valign(Gtk::ALIGN_CENTER);
      badges->pack_start(*card.status, Gtk::PACK_SHRINK);
      const VendorBadgeLook vendor = vendorBadgeLook(kLightTokens, look.tier, !badgesBeside_, true);
      if (vendor.visible) {
        auto* v = badge(vendor.text, "bench-vendor");
        v->set_tooltip_text(vendor.tooltip);
        if (vendor.sealIcon) {
          auto* seal = box(Gtk::ORIENTATION_HORIZONTAL, 3);
          seal->set_halign(Gtk::ALIGN_END);
          seal->pack_start(*glyph("\uEF76", "bench-glyph-small"), Gtk::PACK_SHRINK); // verified
          seal->pack_start(*v, Gtk::PACK_SHRINK);
          badges->pack_start(*seal, Gtk::PACK_SHRINK);
        } else {
          badges->pack_start(*v, Gtk::PACK_SHRINK);
        }
      }
      card.trust = badge(look.blocked ? "BLOCKED" : "TRUSTED", look.blocked ? "bench-danger" : "bench-ok");
      // Without this the show_all at the end of make would show the badge on contacts that are
      // neither blocked nor trusted. The badge is made for every network card, so update can
      // switch it on or off.
      card.trust->set_no_show_all(true);
      card.trust->set_visible(look.blocked || look.trusted);
      badges->pack_start(*card.trust, Gtk::PACK_SHRINK);
      if (badgesBeside_) {
        line->pack_start(*badges, Gtk::PACK_SHRINK);
      } else {
        badges->set_margin_start(56);
        frame->pack_end(*badges, Gtk::PACK_SHRINK);
      }
    }
    auto* options = iconButton("\uE5D4", "Contact options", 32); // more_vert
    options->set_relief(Gtk::RELIEF_NONE);
    options->get_accessible()->set_name("Options for " + look.name);
    card.options = options;
    line->pack_start(*options, Gtk::PACK_SHRINK);
    frame->pack_start(*line, Gtk::PACK_SHRINK);
    card.widget->add(*frame);
    card.widget->show_all();
  }

  // A card kept through a search takes the contact's texts again, if they
  // changed; so does a card of a contact the search took away, for one it
  // brought (as the tab's cards do).
  void update(Card& card, people::RowLook look, bool grid) {
    // An unchanged look costs one comparison and touches no widget, which is the usual case for a
    // card kept through a keystroke.
    if (look == card.look) return;
    // Has to be taken before the new look replaces the old one, or there would be no telling which
    // class to remove.
    const char* wasClass = badgeClass(card.look.badge);
    card.look = std::move(look);
    card.widget->set_tooltip_text(card.look.name);
    card.name->set_text(card.look.name);
    card.meta->set_text(grid ? tileMeta(card.look.meta) : card.look.meta);
    if (card.chip && card.look.chip) card.chip->set_text(card.look.chip->text());
    card.status->set_text(card.look.badge.text);
    // This compares pointers to badgeClass's literals, not their text. Should equal texts ever
    // differ in address, the same class would just be removed and added again.
    if (const char* now = badgeClass(card.look.badge); now != wasClass) {
      card.status->get_style_context()->remove_class(wasClass);
      card.status->get_style_context()->add_class(now);
    }
    if (card.trust) card.trust->set_visible(card.look.blocked || card.look.trusted);
    card.options->get_accessible()->set_name("Options for " + card.look.name);
    // The initials and the status dot are painted from the look and have no widget to set, so they
    // change when the avatar is drawn again.
    card.avatar->queue_draw();
  }

  // Whether a card made for one look holds the widgets another needs.
  static bool sameShape(const people::RowLook& a, const people::RowLook& b) {
    // Compares what make settles for good: which badges exist, the vendor tier, the chip, and
    // whether the trust badge reads BLOCKED or TRUSTED. Names, meta lines and status may differ,
    // because update sets them.
    return a.network == b.network && a.tier == b.tier && a.blocked == b.blocked && a.trusted == b.trusted &&
           a.chip == b.chip;
  }

  void fill(Section& s, const std::vector<const Peer*>& shown, std::size_t cards,
            const std::set<std::string>& duplicated) {
    // The caption is given the number of all contacts found, not of the cards made, so it can
    // exceed what the grid holds. `cards` must not exceed shown.size(); show sees to that.
    s.caption->set_text(upperCase(people::sectionCaption(s.network, shown.size())));
    s.caption->set_visible(!shown.empty());
    std::unordered_set<std::string_view> keep;
    // The set holds views of the peers' own hash strings, so no text is copied; the peers outlive
    // this call.
    for (std::size_t i = 0; i < cards; ++i) keep.insert(shown[i]->destinationHash);
    // Taken out whole, so that a card stays where its drawing finds it.
    std::vector<decltype(s.cards)::node_type> spare;
    for (auto it = s.cards.begin(); it != s.cards.end();) {
      if (keep.contains(it->first)) {
        ++it;
      } else {
        // Extracting a node invalidates the iterator to it, so the next position is taken
        // beforehand.
        auto next = std::next(it);
        spare.push_back(s.cards.extract(it));
        it = next;
      }
    }
    const int columns = layout_.grid ? layout_.columns : 1;
    for (std::size_t i = 0; i < cards; ++i) {
      const Peer& peer = *shown[i];
      // Noted before the look is made, because rowLook is handed the same sightings.
      sightings_.note(peer);
      people::RowLook look =
          people::rowLook(store_, peer, duplicated.contains(peer.label()), blocked_, now_, &sightings_);
      // Cells fill row by row: with two columns, index 5 goes to column 1 of row 2.
      const int x = static_cast<int>(i) % columns, y = static_cast<int>(i) / columns;
      Card* card = nullptr;
      // The contact's own card comes first, then a spare one of the same shape, and a new one is
      // built last, being the dearest choice.
      if (auto found = s.cards.find(peer.destinationHash); found != s.cards.end()) {
        card = &found->second;
        update(*card, std::move(look), layout_.grid);
      } else if (auto reused = std::find_if(spare.begin(), spare.end(),
                                            [&](const auto& node) { return sameShape(node.mapped().look, look); });
                 reused != spare.end()) {
        // The node is moved out before its emptied slot is erased, so each node left in `spare`
        // still has a card to delete at the end.
        auto node = std::move(*reused);
        spare.erase(reused);
        // A map's key can be changed only while its node is outside the map. The lookup above
        // found no card under this hash, so the insertion succeeds and its position is this very
        // node.
        node.key() = peer.destinationHash;
        card = &s.cards.insert(std::move(node)).position->second;
        update(*card, std::move(look), layout_.grid);
      } else {
        card = &s.cards[peer.destinationHash];
        // Set before make, which reads it; attaching at the target cell and recording it below
        // means the move check that follows finds nothing to do.
        card->look = std::move(look);
        make(*card, layout_.grid);
        s.grid->attach(*card->widget, x, y);
        card->x = x;
        card->y = y;
      }
      // A card the search moved goes to its new cell without leaving the grid.
      if (card->x != x || card->y != y) {
        // Changing the child's cell spares the card being removed and added again. Two cards may
        // share a cell for a while during the loop, which GtkGrid allows; by its end the cards
        // still in use have their own cells.
        gtk_container_child_set(GTK_CONTAINER(s.grid->gobj()), GTK_WIDGET(card->widget->gobj()), "left-attach", x,
                                "top-attach", y, nullptr);
        card->x = x;
        card->y = y;
      }
    }
    // What no contact took over is destroyed along with its widgets. The nodes themselves go when
    // `spare` leaves scope, so a card's data outlasts the drawing that refers to it.
    for (auto& node : spare) delete node.mapped().widget;
    // An empty section would otherwise leave a visible grid with nothing in it.
    s.grid->set_visible(cards > 0);
  }

  QuarnProvider& store_;
  Gtk::OffscreenWindow& window_;
  Gtk::Box* page_ = nullptr;
  Section network_, personal_;
  // This and the two measures after it are set once in the constructor from the given width; a
  // different width needs a new tab.
  people::RosterLayout layout_;
  double networkTile_ = 0;
  bool badgesBeside_ = true;
  // Kept across calls of show, so it gathers the contacts of earlier searches as well.
  people::NetworkSightings sightings_;
  std::set<std::string> blocked_;
  DateTime now_;
};

// The plain tab's looks, from a style sheet as a plain program gives them,
// in the tab's fonts.
inline Glib::RefPtr<Gtk::CssProvider> addPlainPeopleStyles() {
  // The order of rules matters where classes are combined on one widget. The border shorthand in
  // .bench-badge resets the border colour, so the colour classes must follow it, and
  // .bench-chip-known must follow the rule it shares with .bench-chip to override its colours.
  return addScreenStyles(
      ".bench-wordmark { font: 700 15px IBMPlexSans; letter-spacing: 2px; }"
      ".bench-title { font: 600 27px IBMPlexSans; }"
      ".bench-row-title { font: 600 14px IBMPlexSans; }"
      ".bench-muted { font: 12.5px IBMPlexSans; color: #6b7280; }"
      ".bench-caption { font: 600 11px IBMPlexSans; letter-spacing: 1.5px; color: #6b7280; }"
      ".bench-name { font: 600 14.5px IBMPlexSans; }"
      ".bench-meta { font: 10px IBMPlexMono; color: #9ca3af; }"
      ".bench-chip, .bench-chip-known { font: 500 10px IBMPlexMono; border-radius: 8px; padding: 2px 8px;"
      " background-color: #eef0f3; color: #6b7280; }"
      ".bench-chip-known { background-color: #e3ecfb; color: #3d7be0; }"
      ".bench-badge { font: 600 9px IBMPlexMono; letter-spacing: 0.5px; border-radius: 4px; padding: 2px 6px;"
      " border: 1px solid; }"
      ".bench-ok { color: #1f9d55; background-color: rgba(31,157,85,0.12); border-color: rgba(31,157,85,0.27); }"
      ".bench-warn { color: #c27c0e; background-color: rgba(194,124,14,0.12); border-color: rgba(194,124,14,0.27); }"
      ".bench-faint { color: #9ca3af; background-color: rgba(156,163,175,0.12); border-color: rgba(156,163,175,0.27); }"
      ".bench-danger { color: #dc2626; background-color: rgba(220,38,38,0.12); border-color: rgba(220,38,38,0.27); }"
      ".bench-vendor { color: #6b7280; border-color: transparent; }"
      ".bench-glyph { font: 18px \"Material Icons\"; }"
      ".bench-glyph-small { font: 11px \"Material Icons\"; color: #3d7be0; }"
      ".bench-tile { background-color: #e3ecfb; border-radius: 12px; }"
      ".bench-card { background-color: #ffffff; border: 1px solid #d8dce3; border-radius: 12px; }"
      ".bench-tile-card { background-color: #ffffff; border: 1px solid #d8dce3; border-radius: 12px;"
      " padding: 12px 14px; }");
}

} // namespace quarn::bench
