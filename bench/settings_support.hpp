/*
 * Turns the state of a `QuarnProvider` into a tree of ordinary GTK widgets, either the Network
 * section or the home list, inside an offscreen window. `PlainSettingsPage::build` drops the old
 * tree, picks a header and a list of items, stacks them in a scroller and shows the result; the
 * small makers in `plain_settings` supply the pieces. Looks come from class names alone, so the
 * names handed to those makers have to match the selectors in the style sheet. The store is read
 * only while a build runs and nothing here listens to it, so a later change shows after the next
 * build. Every widget is managed, so the container it is packed into owns it.
 */
#pragma once
// The settings benchmark's baseline: the Network section page and the home
// list as a plain gtkmm program would make them, with stock widgets only,
// from the same store and the same display-free reading of it as the
// screen, in a window of the screen's size.
#include <gtkmm.h>

#include <string>
#include <vector>

#include "bench/display_support.hpp"
#include "lib/providers/quarn_provider.hpp"
#include "lib/screens/settings/logic/backup_card_state.hpp"
#include "lib/screens/settings/logic/settings_model.hpp"
#include "lib/services/package_info.hpp"
#include "lib/theme/icons.hpp"
#include "lib/utils/clock.hpp"
#include "lib/widgets/logic/kit_style.hpp"

namespace quarn::bench {

// The baseline's looks, from a style sheet as a plain program gives them:
// the screen's fonts, sizes, colours, padding and rounded corners.
inline Glib::RefPtr<Gtk::CssProvider> addPlainSettingsStyles() {
  // Each selector needs a `ps-` class, so widgets without one keep their own looks. Order counts:
  // `.ps-icon` and `.ps-tile` are equally specific and both set a colour, so the later one wins
  // and `.ps-icon` has to stay ahead of the classes that refine it. Pairs such as
  // `.ps-value.ps-ok` outrank the single class wherever they stand.
  return addScreenStyles(
      ".ps-page { background-color: #f5f6f8; }"
      ".ps-back-header { background-color: #ffffff; border-bottom: 1px solid #d8dce3; padding: 8px 16px 8px 6px; }"
      ".ps-screen-header { padding: 16px 16px 12px 16px; }"
      ".ps-icon { font-family: 'Material Icons'; color: #9aa1ad; }"
      ".ps-back { font-size: 28px; color: #3d7be0; }"
      ".ps-chevron { font-size: 17px; }"
      ".ps-chevron-20 { font-size: 20px; }"
      ".ps-tile { font-size: 20px; color: #6b7280; background-color: rgba(107, 114, 128, 0.10);"
      "  border-radius: 10px; min-width: 40px; min-height: 40px; }"
      ".ps-tile.ps-accent { color: #3d7be0; background-color: rgba(61, 123, 224, 0.10); }"
      ".ps-tile.ps-danger { color: #d14343; background-color: rgba(209, 67, 67, 0.10); }"
      ".ps-lock { font-size: 13px; color: #2f9e5b; }"
      ".ps-button-icon { font-size: 18px; color: #14171c; }"
      ".ps-title { font-family: IBMPlexSans; font-size: 19px; font-weight: 700; color: #14171c; }"
      ".ps-big-title { font-family: IBMPlexSans; font-size: 27px; font-weight: 600; letter-spacing: -0.5px;"
      "  color: #14171c; }"
      ".ps-wordmark { font-family: IBMPlexSans; font-size: 17px; font-weight: 700; color: #14171c; }"
      ".ps-section { font-family: IBMPlexSans; font-size: 11px; font-weight: 600; letter-spacing: 1.5px;"
      "  color: #6b7280; margin-bottom: 10px; }"
      "frame.ps-card > border { background-color: #ffffff; border: 1px solid #d8dce3; border-radius: 12px; }"
      ".ps-row-title { font-family: IBMPlexSans; font-size: 14px; font-weight: 600; color: #14171c; }"
      ".ps-row-sub { font-family: IBMPlexSans; font-size: 12px; color: #6b7280; }"
      ".ps-label { font-family: IBMPlexSans; font-size: 13px; font-weight: 500; color: #14171c; }"
      ".ps-value { font-family: IBMPlexMono; font-size: 11.5px; font-weight: 500; color: #6b7280; }"
      ".ps-value.ps-ok { font-weight: 600; color: #2f9e5b; }"
      ".ps-count { font-family: IBMPlexMono; font-size: 10.5px; font-weight: 500; color: #9aa1ad; }"
      ".ps-count.ps-ok { color: #2f9e5b; }"
      ".ps-profile-name { font-family: IBMPlexSans; font-size: 15px; font-weight: 600; color: #14171c; }"
      ".ps-profile-sub { font-family: IBMPlexSans; font-size: 11.5px; color: #6b7280; }"
      ".ps-footer { font-family: IBMPlexMono; font-size: 11px; font-weight: 500; color: #9aa1ad; }"
      ".ps-banner { background-color: rgba(209, 67, 67, 0.08); border: 1px solid rgba(209, 67, 67, 0.3);"
      "  border-radius: 12px; padding: 10px 12px; font-family: IBMPlexSans; font-size: 12.5px; color: #14171c; }"
      "button.ps-flat { padding: 0; border: none; border-radius: 0; background-image: none;"
      "  background-color: transparent; box-shadow: none; min-height: 0; }"
      "button.ps-button { font-family: IBMPlexSans; font-size: 12.5px; font-weight: 600; min-height: 40px;"
      "  padding: 0 14px; border-radius: 10px; background-image: none; box-shadow: none;"
      "  background-color: #eef0f3; color: #14171c; border: 1px solid #d8dce3; }");
}

namespace plain_settings {

// The box belongs to whatever container it is packed into; one that is made and never packed is
// never freed.
inline Gtk::Box* box(Gtk::Orientation orientation = Gtk::ORIENTATION_VERTICAL, int spacing = 0) {
  return Gtk::make_managed<Gtk::Box>(orientation, spacing);
}

// `tone` is a second class on top of `style`, picking a paired rule such as `.ps-count.ps-ok`;
// null leaves the plain style. A label centres its text in the width it is given unless xalign is
// set, so 0 is what lines texts up at the left in expanding cells.
inline Gtk::Label* label(const std::string& text, const char* style, const char* tone = nullptr) {
  auto* l = Gtk::make_managed<Gtk::Label>(text);
  l->get_style_context()->add_class(style);
  if (tone) l->get_style_context()->add_class(tone);
  l->set_xalign(0);
  return l;
}

// Wraps at words, a word longer than the line between characters; never
// narrower than a few characters, or measuring its narrowest wrap lays the
// text out a character a line.
inline Gtk::Label* wrapped(const std::string& text, const char* style) {
  auto* l = label(text, style);
  l->set_line_wrap(true);
  l->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  l->set_width_chars(8);
  return l;
}

// For texts that must stay on one line. Ellipsizing drops the label's minimum width to a few
// characters while its natural width stays that of the full text, so a long value is cut short
// instead of forcing the page wider.
inline Gtk::Label* ellipsized(const std::string& text, const char* style, const char* tone = nullptr) {
  auto* l = label(text, style, tone);
  l->set_ellipsize(Pango::ELLIPSIZE_END);
  return l;
}

// A glyph of the icon font, as a label.
inline Gtk::Label* glyph(const char* name, const char* style, const char* tone = nullptr) {
  // The text is whatever `iconGlyph` gives for the name; it reads as an icon only through the font
  // family set by `ps-icon`, which is why that class is added here and not left to the caller.
  auto* l = Gtk::make_managed<Gtk::Label>(iconGlyph(name));
  l->get_style_context()->add_class("ps-icon");
  l->get_style_context()->add_class(style);
  if (tone) l->get_style_context()->add_class(tone);
  // Keeps the label at its own height. Filling the row instead, the background of a `ps-tile`
  // would stretch with a row whose subtitle wraps.
  l->set_valign(Gtk::ALIGN_CENTER);
  return l;
}

// The first caption on a page takes no top margin, as the column already leaves 18 px above its
// first item; later ones put 22 px between themselves and the card before. The gap below comes
// from the style sheet.
inline Gtk::Label* caption(const std::string& text, bool first) {
  auto* l = label(text, "ps-section");
  if (!first) l->set_margin_top(22);
  return l;
}

// These are margins, so they lie outside the background of `w` itself but inside its parent. Put
// on the content of a flat button, they widen the area that can be clicked.
inline void pad(Gtk::Widget& w, int x, int y) {
  w.set_margin_start(x);
  w.set_margin_end(x);
  w.set_margin_top(y);
  w.set_margin_bottom(y);
}

// A card holding rows, a line between each two.
inline Gtk::Frame* card(const std::vector<Gtk::Widget*>& rows) {
  // Takes over rows that have no parent yet; none may be null. Five rows give four separators, a
  // single row gives none, and an empty list leaves an empty frame. The white fill and rounded
  // edge are drawn by the frame's `border` node, which the style sheet addresses.
  auto* frame = Gtk::make_managed<Gtk::Frame>();
  frame->get_style_context()->add_class("ps-card");
  auto* column = box();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) column->pack_start(*Gtk::make_managed<Gtk::Separator>(), Gtk::PACK_SHRINK);
    column->pack_start(*rows[i], Gtk::PACK_SHRINK);
  }
  frame->add(*column);
  return frame;
}

// A row that leads elsewhere, as a flat button: the icon on its tile, the
// title over the subtitle, what it counts, and a chevron.
inline Gtk::Widget* linkRow(const char* icon, const char* tone, const std::string& title, const std::string& subtitle,
                            Gtk::Widget* trailing = nullptr) {
  // `tone` colours only the icon tile; null leaves it grey. The texts are the one expanding child,
  // so they take the spare width and push `trailing` and the chevron to the right edge.
  auto* line = box(Gtk::ORIENTATION_HORIZONTAL);
  line->pack_start(*glyph(icon, "ps-tile", tone), Gtk::PACK_SHRINK);
  auto* texts = box();
  texts->set_margin_start(12);
  texts->set_valign(Gtk::ALIGN_CENTER);
  texts->pack_start(*wrapped(title, "ps-row-title"), Gtk::PACK_SHRINK);
  auto* sub = wrapped(subtitle, "ps-row-sub");
  sub->set_margin_top(2);
  texts->pack_start(*sub, Gtk::PACK_SHRINK);
  line->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
  // Without a trailing widget the row goes straight from its texts to the chevron, with no gap
  // kept for a count.
  if (trailing) {
    trailing->set_margin_start(8);
    trailing->set_valign(Gtk::ALIGN_CENTER);
    line->pack_start(*trailing, Gtk::PACK_SHRINK);
  }
  auto* chevron = glyph("chevron_right", "ps-chevron");
  chevron->set_margin_start(4);
  line->pack_start(*chevron, Gtk::PACK_SHRINK);
  // The spacing sits on the line because `ps-flat` sets the button's own padding to 0.
  pad(*line, 14, 15);
  auto* b = Gtk::make_managed<Gtk::Button>();
  b->get_style_context()->add_class("ps-flat");
  b->add(*line);
  return b;
}

// A caption at the left and its value at the right.
inline Gtk::Widget* valueRow(const std::string& caption, Gtk::Widget* value) {
  // Inside this function `caption` is the text passed in and hides the helper of the same name.
  // The value has to come without a parent, since it is packed here.
  auto* line = box(Gtk::ORIENTATION_HORIZONTAL, 12);
  line->pack_start(*wrapped(caption, "ps-label"), Gtk::PACK_EXPAND_WIDGET);
  value->set_valign(Gtk::ALIGN_CENTER);
  line->pack_end(*value, Gtk::PACK_SHRINK);
  pad(*line, 14, 14);
  return line;
}

// The text label gets no class: it inherits font and colour from `button.ps-button`. The glyph has
// rules of its own for both. Centring the inner box keeps icon and text together when the button
// is made wider than they need.
inline Gtk::Widget* button(const char* icon, const std::string& text) {
  auto* b = Gtk::make_managed<Gtk::Button>();
  b->get_style_context()->add_class("ps-button");
  auto* inside = box(Gtk::ORIENTATION_HORIZONTAL, 8);
  inside->set_halign(Gtk::ALIGN_CENTER);
  inside->pack_start(*glyph(icon, "ps-button-icon"), Gtk::PACK_SHRINK);
  inside->pack_start(*Gtk::make_managed<Gtk::Label>(text), Gtk::PACK_SHRINK);
  b->add(*inside);
  return b;
}

// A rounded square of edge `size` with `text` centred on it.
inline Gtk::DrawingArea* tile(int size, std::string text, double red, double green, double blue, bool white) {
  // The drawing uses `size`, not the space allotted, so the area must end up about that large: the
  // size request sets the minimum and the centring stops a taller row from stretching it. Corner
  // and text scale with it: 48 gives a radius of 12 and a 17.28 px font, 27 gives 6.75 and 9.72
  // px.
  auto* a = Gtk::make_managed<Gtk::DrawingArea>();
  a->set_size_request(size, size);
  a->set_valign(Gtk::ALIGN_CENTER);
  // The raw pointer `a` is good for as long as the handler can run, because the handler is
  // connected to that same widget's signal. The text and colours are held by value, as the
  // caller's are gone by the time it draws.
  a->signal_draw().connect([a, size, text, red, green, blue, white](const Cairo::RefPtr<Cairo::Context>& cr) {
    const double r = 0.25 * size;
    // Starts with no current point, so no stray line leads into the first arc. The arcs go
    // clockwise from the top right corner; cairo joins each to the one before with a straight
    // edge, and closing the path adds the top edge.
    cr->begin_new_sub_path();
    cr->arc(size - r, r, r, -G_PI / 2, 0);
    cr->arc(size - r, size - r, r, 0, G_PI / 2);
    cr->arc(r, size - r, r, G_PI / 2, G_PI);
    cr->arc(r, r, r, G_PI, 3 * G_PI / 2);
    cr->close_path();
    cr->set_source_rgb(red, green, blue);
    cr->fill();
    auto layout = a->create_pango_layout(text);
    Pango::FontDescription font("IBMPlexSans 600");
    // An absolute size is in device units times `PANGO_SCALE`, so the letters keep their
    // proportion to the tile whatever the font resolution of the display.
    font.set_absolute_size(0.36 * size * PANGO_SCALE);
    layout->set_font_description(font);
    int w = 0, h = 0;
    layout->get_pixel_size(w, h);
    // White letters go on the solid blue logo tile; the pale profile tile gets letters in the
    // accent blue.
    if (white) {
      cr->set_source_rgb(1, 1, 1);
    } else {
      cr->set_source_rgb(0.24, 0.48, 0.88);
    }
    // Half of what the text leaves free on each axis: a text 20 by 22 on a tile of 48 starts at
    // (14, 13). A text larger than the tile gives a negative start and runs over evenly on both
    // sides.
    cr->move_to((size - w) / 2.0, (size - h) / 2.0);
    layout->show_in_cairo_context(cr);
    return true;
  });
  return a;
}

} // namespace plain_settings

// The Network section page or the home list, made anew in its window by
// each build: what the screen shows at this size, in the same order, with
// the same texts.
class PlainSettingsPage {
public:
  // The window is made and shown once, still empty, so that a build pays for the page alone.
  PlainSettingsPage() {
    window_.set_size_request(700, 900);
    window_.show_all();
  }

  Gtk::OffscreenWindow& window() { return window_; }
  // Null until the first build. The pointer is good only until the next one, which deletes the
  // page.
  Gtk::Widget* page() { return window_.get_child(); }

  void build(const QuarnProvider& store, bool network) {
    using namespace plain_settings;
    // The window holds a single child, so the old page has to come out before another goes in.
    // Deleting it takes its managed descendants along, which keeps repeated builds from piling up
    // widgets.
    if (Gtk::Widget* old = window_.get_child()) {
      window_.remove();
      delete old;
    }
    auto* page = box();
    page->get_style_context()->add_class("ps-page");
    page->pack_start(network ? *backHeader(std::string(sectionEntry(Section::network).label)) : *screenHeader(),
                     Gtk::PACK_SHRINK);
    // Header and notices are packed outside the scroller, so they stay put while the items scroll.
    if (Gtk::Widget* notices = backupNotices(store)) page->pack_start(*notices, Gtk::PACK_SHRINK);
    auto* column = box();
    column->set_margin_start(20);
    column->set_margin_end(20);
    column->set_margin_top(18);
    column->set_margin_bottom(28);
    // The items have no parent until this loop packs them, so each list must be packed whole.
    // Their order in the list is their order on the page.
    for (Gtk::Widget* item : network ? networkSection(store) : homeList(store)) {
      column->pack_start(*item, Gtk::PACK_SHRINK);
    }
    auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    // With no sideways scrolling the column is held to the window's width, which is what makes the
    // labels wrap or shorten. Scrolling down lets a long page exceed the window's height without
    // enlarging it.
    scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroller->add(*column);
    page->pack_start(*scroller, Gtk::PACK_EXPAND_WIDGET);
    window_.add(*page);
    // Widgets start out hidden in GTK 3, so the new tree needs showing even though the window is
    // already up. Done last, one call covers all of it.
    window_.show_all();
  }

private:
  static Gtk::Widget* backHeader(const std::string& title) {
    using namespace plain_settings;
    auto* bar = box(Gtk::ORIENTATION_HORIZONTAL);
    bar->get_style_context()->add_class("ps-back-header");
    auto* back = Gtk::make_managed<Gtk::Button>();
    back->get_style_context()->add_class("ps-flat");
    back->add(*glyph("chevron_left", "ps-back"));
    back->set_tooltip_text("Back");
    bar->pack_start(*back, Gtk::PACK_SHRINK);
    // The title expands and ellipsizes, so a long one is cut at the bar's end and the back button
    // keeps its width.
    auto* name = ellipsized(title, "ps-title");
    name->set_margin_start(2);
    bar->pack_start(*name, Gtk::PACK_EXPAND_WIDGET);
    return bar;
  }

  // The logo and the name over the page's title.
  static Gtk::Widget* screenHeader() {
    using namespace plain_settings;
    auto* column = box();
    column->get_style_context()->add_class("ps-screen-header");
    auto* mark = box(Gtk::ORIENTATION_HORIZONTAL, 8);
    mark->set_margin_bottom(12);
    mark->pack_start(*tile(27, "QZ", 0.24, 0.48, 0.88, true), Gtk::PACK_SHRINK);
    mark->pack_start(*label("Quarn", "ps-wordmark"), Gtk::PACK_EXPAND_WIDGET);
    column->pack_start(*mark, Gtk::PACK_SHRINK);
    column->pack_start(*wrapped("Settings", "ps-big-title"), Gtk::PACK_SHRINK);
    return column;
  }

  // The notices above every page, when the back end reports them.
  static Gtk::Widget* backupNotices(const QuarnProvider& store) {
    using namespace plain_settings;
    const bool wipe = wipePendingNotice(store.networkStatus());
    const auto failed = restoreFailedReason(store.networkStatus());
    // Null tells `build` to pack nothing, where an empty box would still leave its padding as a
    // gap. The two notices are independent: both can stand, the deletion one first, and the reason
    // is read only when there is one.
    if (!wipe && !failed) return nullptr;
    auto* column = box(Gtk::ORIENTATION_VERTICAL, 8);
    pad(*column, 16, 8);
    if (wipe) column->pack_start(*wrapped("Your data has already been deleted", "ps-banner"), Gtk::PACK_SHRINK);
    if (failed) column->pack_start(*wrapped(*failed, "ps-banner"), Gtk::PACK_SHRINK);
    return column;
  }

  static std::vector<Gtk::Widget*> networkSection(const QuarnProvider& store) {
    using namespace plain_settings;
    // The list holds four items: the caption, the card of figures, the card of links and the row
    // of buttons.
    std::vector<Gtk::Widget*> items{caption("NETWORK", true)};
    auto* lock = box(Gtk::ORIENTATION_HORIZONTAL, 4);
    // Icon and text go in one box because `valueRow` takes a single widget as its value.
    lock->pack_start(*glyph("lock", "ps-lock"), Gtk::PACK_SHRINK);
    lock->pack_start(*ellipsized("AES-256", "ps-value", "ps-ok"), Gtk::PACK_SHRINK);
    // The mesh counts are taken against the system clock at the moment of the build, not against a
    // time held by the store.
    auto* figures = card({
        valueRow("Mesh status", ellipsized(meshStatusText(meshCounts(store, DateTime::now(Clock::system()))),
                                           "ps-value")),
        valueRow("Encryption", lock),
        valueRow("This device", ellipsized(thisDeviceText(store.destinationHash()), "ps-value")),
    });
    // The column has no spacing of its own, so this margin is what separates the two cards.
    figures->set_margin_bottom(12);
    items.push_back(figures);
    std::vector<Gtk::Widget*> subs;
    for (NetworkSub sub : kAllNetworkSubs) {
      const SettingsEntry& e = networkSubEntry(sub);
      Gtk::Widget* count = nullptr;
      // The number appears on the contacts row alone, and only once the orgs are loaded. Until
      // then the row has no count, where a 0 would claim that there are none; a loaded but empty
      // list does show 0.
      if (sub == NetworkSub::contacts && store.orgsLoaded()) {
        count = ellipsized(std::to_string(store.orgs().size()), "ps-value");
      }
      // The temporary string gives `linkRow` a terminated icon name and lives until the end of
      // this statement, so it outlasts the call.
      subs.push_back(linkRow(std::string(e.icon).c_str(), nullptr, std::string(e.label), std::string(e.subtitle),
                             count));
    }
    items.push_back(card(subs));
    auto* buttons = box(Gtk::ORIENTATION_HORIZONTAL, 10);
    // Both buttons get the same width whatever their texts: in a column of 660 px, less the 10 px
    // between them, each takes 325.
    buttons->set_homogeneous(true);
    buttons->set_margin_top(14);
    buttons->pack_start(*button("refresh", "Refresh routes"), Gtk::PACK_EXPAND_WIDGET);
    buttons->pack_start(*button("restart_alt", "Restart backend"), Gtk::PACK_EXPAND_WIDGET);
    items.push_back(buttons);
    return items;
  }

  static std::vector<Gtk::Widget*> homeList(const QuarnProvider& store) {
    using namespace plain_settings;
    std::vector<Gtk::Widget*> items;
    const bool connected = store.connectionState() == WsConnectionState::connected;
    const std::string& name = store.displayName();
    auto* profile = box(Gtk::ORIENTATION_HORIZONTAL, 14);
    // Without a display name the initials are made from "QZ", while the line beside the tile says
    // "Not set", so neither is left blank.
    profile->pack_start(*tile(48, initialsFor(name.empty() ? "QZ" : name), 0.86, 0.9, 0.97, false), Gtk::PACK_SHRINK);
    auto* texts = box(Gtk::ORIENTATION_VERTICAL, 2);
    texts->set_valign(Gtk::ALIGN_CENTER);
    texts->pack_start(*ellipsized(name.empty() ? "Not set" : name, "ps-profile-name"), Gtk::PACK_SHRINK);
    // Being connected changes only this subtitle; the rest of the profile row is the same offline.
    texts->pack_start(*ellipsized(connected ? "Your profile and display name" : "Profile saved on this device",
                                  "ps-profile-sub"),
                      Gtk::PACK_SHRINK);
    profile->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
    profile->pack_end(*glyph("chevron_right", "ps-chevron-20"), Gtk::PACK_SHRINK);
    pad(*profile, 14, 14);
    auto* profileButton = Gtk::make_managed<Gtk::Button>();
    profileButton->get_style_context()->add_class("ps-flat");
    profileButton->add(*profile);
    items.push_back(card({profileButton}));

    // Counted once for both the text and its colour, so they agree: 3 gives "3 active" in green, 0
    // gives "0 active" in the grey of `ps-count`.
    const int active = activeInterfaceCount(store);
    items.push_back(caption("CONNECTIONS & PEOPLE", false));
    items.push_back(card({
        linkRow("menu_book", "ps-accent", "Your networks", "Memberships, contact rosters and invitations"),
        linkRow("shield", "ps-accent", "Permissions", "Background access, nearby connections and alerts"),
        linkRow("cell_tower", "ps-accent", "Connections",
                "Add a radio, WiFi or internet path \u2014 or switch one off",
                ellipsized(std::to_string(active) + " active", "ps-count", active > 0 ? "ps-ok" : nullptr)),
        linkRow("tune", nullptr, "Interface settings",
                "Tune a connection you already have \u2014 channel, mode, isolation, discovery"),
        linkRow("hub", nullptr, "Network", "Delivery, contact services and advanced settings"),
    }));
    items.push_back(caption("PRIVACY & IDENTITY", false));
    // Only the trusted contacts row carries a number here, and it is shown even at 0, with no
    // check for loading as the contacts row in `networkSection` has.
    items.push_back(card({
        linkRow("vpn_key", nullptr, "Identity keys", "Your encryption keys & address"),
        linkRow("verified_user", nullptr, "Trusted contacts", "Senders you always accept messages from",
                ellipsized(std::to_string(store.trustedPeers().size()), "ps-value")),
        linkRow("location_on", nullptr, "Location sharing", "The most precise location any conversation can get"),
        linkRow("lock", nullptr, "Encryption", "What protects messages on this device"),
        linkRow("delete_forever", "ps-danger", "Delete profile", "Erase this identity and everything on this device"),
    }));
    items.push_back(caption("APPEARANCE", false));
    items.push_back(card({linkRow("palette", nullptr, "Appearance", "Theme, message bubbles & voice notes")}));
    items.push_back(caption("HELP", false));
    items.push_back(card({linkRow("help_outline", nullptr, "Help & support", "Guides & troubleshooting")}));
    auto* footer = wrapped(settingsFooterText(packageInfo().version, store.versions()), "ps-footer");
    // Two settings are needed to centre a text that may wrap: justify centres the lines against
    // each other, and xalign centres the block in the label, undoing the left alignment given by
    // `label`.
    footer->set_justify(Gtk::JUSTIFY_CENTER);
    footer->set_xalign(0.5);
    footer->set_margin_top(24);
    items.push_back(footer);
    return items;
  }

  // Owns the current page through GTK's containment, so the last one built goes when this object
  // does.
  Gtk::OffscreenWindow window_;
};

} // namespace quarn::bench
