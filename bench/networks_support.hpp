/*
 * Builds the stock-widget counterparts that the networks benchmark times against the real screens.
 * The helpers in `plain` make small managed widgets and tag them with style classes, which take
 * their looks from the style sheet loaded by addPlainNetworkStyles(). PlainNetworksPage and
 * PlainNetworkTree each keep one window open, and their rebuild() drops the last piece, reads the
 * store again and packs a new one. The caller passes how many cards or rows to make, so that both
 * sides of a comparison draw the same amount. The pointers from page() and list() last until the
 * next rebuild().
 */
#pragma once
// The networks benchmark's baselines: Your networks and the network tree as
// a plain gtkmm program would make them, with stock widgets only (the page
// scrolls its column on the screen's canvas), from the same store and the
// same display-free reading of it as the screens.
#include <gtkmm.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "bench/display_support.hpp"
#include "lib/providers/quarn_provider.hpp"
#include "lib/screens/networks/logic/network_entry.hpp"
#include "lib/screens/networks/logic/network_management.hpp"
#include "lib/screens/networks/logic/network_settings.hpp"
#include "lib/screens/networks/logic/network_status.hpp"
#include "lib/theme/icons.hpp"
#include "lib/widgets/logic/kit_style.hpp"
#include "lib/widgets/scroll_canvas.hpp"

namespace quarn::bench {

// The baselines' looks, from a style sheet as a plain program gives them:
// the screens' fonts, sizes, colours, padding and rounded corners.
inline Glib::RefPtr<Gtk::CssProvider> addPlainNetworkStyles() {
  // Order matters here: of two rules with equally specific selectors, the later one wins. The size
  // classes therefore follow `.pn-icon`, and `.pn-warn` follows `.pn-mono` to recolour it.
  // `.pn-badge` comes after `.pn-warn` and would undo its colour, hence the two-class
  // `.pn-badge.pn-warn`. A badge with both `pn-small` and `pn-accent` keeps the small font but
  // gets the accent border and background, as that rule stands last.
  return addScreenStyles(
      ".pn-page { background-color: #f5f6f8; }"
      ".pn-header { background-color: #ffffff; border-bottom: 1px solid #d8dce3; padding: 8px 16px 8px 6px; }"
      ".pn-icon { font-family: 'Material Icons'; font-size: 18px; color: #6b7280; }"
      ".pn-icon-28 { font-size: 28px; color: #3d7be0; }"
      ".pn-icon-20 { font-size: 20px; }"
      ".pn-icon-17 { font-size: 17px; color: #9aa1ad; }"
      ".pn-icon-16 { font-size: 16px; color: #d14343; }"
      ".pn-icon-12 { font-size: 12px; }"
      ".pn-title { font-family: IBMPlexSans; font-size: 19px; font-weight: 700; color: #14171c; }"
      ".pn-hint { font-family: IBMPlexSans; font-size: 11.5px; color: #6b7280; }"
      ".pn-section { font-family: IBMPlexSans; font-size: 11px; font-weight: 600; letter-spacing: 1.5px;"
      "  color: #6b7280; margin-bottom: 10px; }"
      "frame.pn-card > border { background-color: #ffffff; border: 1px solid #d8dce3; border-radius: 12px; }"
      ".pn-tile { background-color: rgba(107, 114, 128, 0.10); border-radius: 10px; }"
      ".pn-row-title { font-family: IBMPlexSans; font-size: 14px; font-weight: 600; color: #14171c; }"
      ".pn-row-sub { font-family: IBMPlexSans; font-size: 12px; color: #6b7280; }"
      ".pn-switch-title { font-family: IBMPlexSans; font-size: 13.5px; font-weight: 600; color: #9aa1ad; }"
      ".pn-switch-sub { font-family: IBMPlexSans; font-size: 11.5px; color: #9aa1ad; }"
      ".pn-card-title { font-family: IBMPlexSans; font-size: 15px; font-weight: 700; color: #14171c; }"
      ".pn-card-sub { font-family: IBMPlexSans; font-size: 13px; color: #6b7280; }"
      ".pn-mono { font-family: IBMPlexMono; font-size: 11px; color: #9aa1ad; }"
      ".pn-mono-10 { font-size: 10px; }"
      ".pn-warn { color: #b7791f; }"
      ".pn-name { font-family: IBMPlexSans; font-size: 14px; font-weight: 600; color: #14171c; }"
      ".pn-network { font-family: IBMPlexSans; font-size: 14px; font-weight: 700; color: #14171c; }"
      ".pn-badge { font-family: IBMPlexMono; font-size: 9px; font-weight: 600; letter-spacing: 0.5px;"
      "  padding: 2px 6px; border-radius: 4px; border: 1px solid rgba(154, 161, 173, 0.27);"
      "  background-color: rgba(154, 161, 173, 0.12); color: #9aa1ad; }"
      ".pn-badge.pn-small { font-size: 8px; font-weight: 500; padding: 1px 5px; border-color: transparent;"
      "  background-color: transparent; }"
      ".pn-badge.pn-ok { color: #2f9e5b; border-color: rgba(47, 158, 91, 0.27); background-color: rgba(47, 158, 91, 0.12); }"
      ".pn-badge.pn-warn { color: #b7791f; border-color: rgba(183, 121, 31, 0.27);"
      "  background-color: rgba(183, 121, 31, 0.12); }"
      ".pn-badge.pn-accent { color: #3d7be0; border-color: rgba(61, 123, 224, 0.27);"
      "  background-color: rgba(61, 123, 224, 0.12); }"
      ".pn-banner { background-color: rgba(209, 67, 67, 0.08); border: 1px solid rgba(209, 67, 67, 0.3);"
      "  border-radius: 12px; padding: 10px 10px 10px 12px; }"
      ".pn-banner-title { font-family: IBMPlexSans; font-size: 12.5px; font-weight: 600; color: #14171c; }"
      ".pn-banner-sub { font-family: IBMPlexSans; font-size: 11.5px; color: #6b7280; }"
      "button.pn-button { font-family: IBMPlexSans; font-size: 12.5px; font-weight: 600; min-height: 32px;"
      "  padding: 0 12px; border-radius: 8px; background-image: none; box-shadow: none; }"
      "button.pn-primary { background-color: #3d7be0; color: #ffffff; border: none; }"
      "button.pn-secondary { background-color: #ffffff; color: #14171c; border: 1px solid #d8dce3; }"
      "button.pn-ghost { background-color: transparent; color: #3d7be0; border: none; }"
      "button.pn-flat { padding: 0; border: none; border-radius: 0; background-image: none;"
      "  background-color: transparent; box-shadow: none; min-height: 0; }"
      "button.pn-action { min-width: 44px; min-height: 44px; border-radius: 10px; }");
}

namespace plain {

// The helpers return managed widgets: the container a widget is added to takes ownership and
// deletes it with itself. A widget that is made must therefore be packed somewhere.
inline Gtk::Box* box(Gtk::Orientation orientation = Gtk::ORIENTATION_VERTICAL, int spacing = 0) {
  return Gtk::make_managed<Gtk::Box>(orientation, spacing);
}

// The base of paragraph() and line(). An xalign of 0 keeps the text at the left when the label is
// given more width than it needs, as in an expanding slot.
inline Gtk::Label* label(const std::string& text, const char* style) {
  auto* l = Gtk::make_managed<Gtk::Label>(text);
  l->get_style_context()->add_class(style);
  l->set_xalign(0);
  return l;
}

// Wraps at words, as a paragraph does.
inline Gtk::Label* paragraph(const std::string& text, const char* style) {
  // The width of 8 characters is the minimum the label asks for, so a long text can be narrowed
  // and wrapped instead of widening its page. WRAP_WORD_CHAR breaks inside a word when that word
  // alone is wider than the line.
  auto* l = label(text, style);
  l->set_line_wrap(true);
  l->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  l->set_width_chars(8);
  return l;
}

// One line, ended with "…" when it does not fit.
inline Gtk::Label* line(const std::string& text, const char* style) {
  auto* l = label(text, style);
  l->set_ellipsize(Pango::ELLIPSIZE_END);
  // Caps the natural width at about 40 characters, so that a long name leaves room for the badges
  // packed after it in the same row.
  l->set_max_width_chars(40);
  return l;
}

// A glyph of the icon font, as a label.
inline Gtk::Label* glyph(const char* name, const char* size = nullptr) {
  auto* l = Gtk::make_managed<Gtk::Label>(iconGlyph(name));
  l->get_style_context()->add_class("pn-icon");
  // The size class is added on top of `pn-icon` and overrides its 18px, for some sizes its colour
  // as well. Null keeps the plain look, as for the refresh button.
  if (size) l->get_style_context()->add_class(size);
  return l;
}

// A short label on a pill.
inline Gtk::Label* badge(const std::string& text, const char* tone) {
  auto* l = Gtk::make_managed<Gtk::Label>(text);
  l->get_style_context()->add_class("pn-badge");
  // Null leaves the grey of `pn-badge`, used for example for OFFLINE.
  if (tone) l->get_style_context()->add_class(tone);
  l->set_valign(Gtk::ALIGN_CENTER);
  return l;
}

// Puts the padding on the content as margins, which replaces the margins the content had on those
// four sides. Outer spacing therefore belongs on the returned frame, as device() does for its
// indent. A padding of 0 lets rows and separators reach the border.
inline Gtk::Frame* card(Gtk::Widget* content, int padding) {
  auto* frame = Gtk::make_managed<Gtk::Frame>();
  frame->get_style_context()->add_class("pn-card");
  content->set_margin_start(padding);
  content->set_margin_end(padding);
  content->set_margin_top(padding);
  content->set_margin_bottom(padding);
  frame->add(*content);
  return frame;
}

// A button with an optional icon before its text.
inline Gtk::Button* button(const std::string& text, const std::string& icon, const char* variant, bool enabled) {
  auto* b = Gtk::make_managed<Gtk::Button>();
  b->get_style_context()->add_class("pn-button");
  b->get_style_context()->add_class(variant);
  auto* inside = box(Gtk::ORIENTATION_HORIZONTAL, 6);
  inside->set_halign(Gtk::ALIGN_CENTER);
  // An empty icon name means no icon; the label is then the box's only child and sits alone in the
  // centre.
  if (!icon.empty()) inside->pack_start(*glyph(icon.c_str()), Gtk::PACK_SHRINK);
  auto* l = Gtk::make_managed<Gtk::Label>(text);
  l->set_ellipsize(Pango::ELLIPSIZE_END);
  inside->pack_start(*l, Gtk::PACK_SHRINK);
  b->add(*inside);
  b->set_valign(Gtk::ALIGN_CENTER);
  b->set_sensitive(enabled);
  return b;
}

// Takes the top left corner of the circle's bounding square and its diameter, not a centre and a
// radius: (0, 0, 8) gives the centre (4, 4) and radius 4. It only adds to the path. The callers
// fill after each circle, which clears the path, so the next arc is not joined to the last one by
// a line.
inline void circle(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double d) {
  cr->arc(x + d / 2, y + d / 2, d / 2, 0, 2 * G_PI);
}

// A presence dot.
inline Gtk::DrawingArea* dot(int size) {
  auto* a = Gtk::make_managed<Gtk::DrawingArea>();
  a->set_size_request(size, size);
  a->set_valign(Gtk::ALIGN_CENTER);
  // The size is captured by value because the handler runs at each draw, long after dot() has
  // returned. Returning true ends the handling of the signal.
  a->signal_draw().connect([size](const Cairo::RefPtr<Cairo::Context>& cr) {
    circle(cr, 0, 0, size);
    cr->set_source_rgb(0.18, 0.62, 0.36);
    cr->fill();
    return true;
  });
  return a;
}

// The initials on a rounded tile, a presence dot in its corner.
inline Gtk::DrawingArea* avatar(int size, std::string initials, bool online) {
  auto* a = Gtk::make_managed<Gtk::DrawingArea>();
  // Four pixels more than the tile each way, so the presence dot can hang over its lower right
  // corner. A size of 36 asks for 40 by 40.
  a->set_size_request(size + 4, size + 4);
  a->set_halign(Gtk::ALIGN_START);
  a->set_valign(Gtk::ALIGN_CENTER);
  // Capturing the raw pointer `a` is fine for the lifetime: the handler is connected to that same
  // widget's signal and goes away with it. The initials are captured as a copy, since the
  // parameter is gone by the time of the first draw.
  a->signal_draw().connect([a, size, initials, online](const Cairo::RefPtr<Cairo::Context>& cr) {
    // The corner radius follows the tile, 10.08 for a size of 36. The four arcs run clockwise from
    // the top right corner, and cairo joins each to the next with a straight edge, so their order
    // makes the outline.
    const double r = 0.28 * size;
    cr->begin_new_sub_path();
    cr->arc(size - r, r, r, -G_PI / 2, 0);
    cr->arc(size - r, size - r, r, 0, G_PI / 2);
    cr->arc(r, size - r, r, G_PI / 2, G_PI);
    cr->arc(r, r, r, G_PI, 3 * G_PI / 2);
    cr->close_path();
    cr->set_source_rgb(0.86, 0.9, 0.97);
    cr->fill();
    auto layout = a->create_pango_layout(initials);
    Pango::FontDescription font("IBMPlexSans 600");
    // Pango counts in units of 1/PANGO_SCALE, and an absolute size is in device units, not points.
    // For a size of 36 the text is 12.96 pixels high whatever the font resolution of the display
    // is.
    font.set_absolute_size(0.36 * size * PANGO_SCALE);
    layout->set_font_description(font);
    int w = 0, h = 0;
    layout->get_pixel_size(w, h);
    cr->set_source_rgb(0.24, 0.48, 0.88);
    // Centred on the tile, not on the widget, which is four pixels larger.
    cr->move_to((size - w) / 2.0, (size - h) / 2.0);
    layout->show_in_cairo_context(cr);
    // A white disc with a smaller coloured one on top makes a ring two pixels wide. For a size of
    // 36, d is 10.8: the white disc runs from 29.2 to 40, the widget's edge, and the coloured one,
    // 6.8 across, from 31.2 to 38. The inner diameter d - 4 has to stay positive, which needs a
    // size of 14 or more.
    const double d = 0.3 * size;
    circle(cr, size + 4 - d, size + 4 - d, d);
    cr->set_source_rgb(1, 1, 1);
    cr->fill();
    circle(cr, size + 6 - d, size + 6 - d, d - 4);
    if (online) {
      cr->set_source_rgb(0.18, 0.62, 0.36);
    } else {
      cr->set_source_rgb(0.6, 0.63, 0.68);
    }
    cr->fill();
    return true;
  });
  return a;
}

// A row of a card of rows: an icon tile, the title over the subtitle and
// a chevron; a flat button when it can be pressed.
inline Gtk::Widget* row(const char* icon, const std::string& title, const std::string& subtitle, bool pressable,
                        bool chevron) {
  // The local name hides the line() helper inside this function; switchRow() and header() of the
  // tree have such a local too, and the tree reaches the helper as plain::line.
  auto* line = box(Gtk::ORIENTATION_HORIZONTAL);
  auto* tile = Gtk::make_managed<Gtk::EventBox>();
  tile->get_style_context()->add_class("pn-tile");
  tile->set_size_request(40, 40);
  tile->set_valign(Gtk::ALIGN_CENTER);
  tile->add(*glyph(icon, "pn-icon-20"));
  line->pack_start(*tile, Gtk::PACK_SHRINK);
  auto* texts = box();
  texts->set_margin_start(12);
  texts->set_valign(Gtk::ALIGN_CENTER);
  texts->pack_start(*paragraph(title, "pn-row-title"), Gtk::PACK_SHRINK);
  auto* sub = paragraph(subtitle, "pn-row-sub");
  sub->set_margin_top(2);
  texts->pack_start(*sub, Gtk::PACK_SHRINK);
  line->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
  // The chevron needs both flags, so a row that cannot be pressed never shows one, whatever the
  // caller asked for.
  if (pressable && chevron) {
    auto* c = glyph("chevron_right", "pn-icon-17");
    c->set_margin_start(4);
    line->pack_start(*c, Gtk::PACK_SHRINK);
  }
  // These margins sit on the line inside the button, so the space around the texts belongs to the
  // pressable area. They also survive card(), which sets margins on the button. A row that is not
  // pressable is the line itself, and card() would replace its margins if it were handed over
  // directly instead of inside a box.
  line->set_margin_start(14);
  line->set_margin_end(14);
  line->set_margin_top(15);
  line->set_margin_bottom(15);
  if (!pressable) return line;
  auto* b = Gtk::make_managed<Gtk::Button>();
  b->get_style_context()->add_class("pn-flat");
  b->add(*line);
  return b;
}

// A row with a switch at its end.
inline Gtk::Widget* switchRow(const std::string& title, const std::string& subtitle, bool value, bool enabled) {
  auto* line = box(Gtk::ORIENTATION_HORIZONTAL);
  auto* texts = box();
  texts->set_valign(Gtk::ALIGN_CENTER);
  texts->pack_start(*paragraph(title, "pn-switch-title"), Gtk::PACK_SHRINK);
  auto* sub = paragraph(subtitle, "pn-switch-sub");
  sub->set_margin_top(2);
  texts->pack_start(*sub, Gtk::PACK_SHRINK);
  line->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
  auto* toggle = Gtk::make_managed<Gtk::Switch>();
  toggle->set_active(value);
  // Only the switch is greyed out by GTK; it still shows `value`, and the texts look the same in
  // both cases.
  toggle->set_sensitive(enabled);
  toggle->set_valign(Gtk::ALIGN_CENTER);
  toggle->set_margin_start(12);
  line->pack_start(*toggle, Gtk::PACK_SHRINK);
  line->set_margin_start(14);
  line->set_margin_end(14);
  line->set_margin_top(12);
  line->set_margin_bottom(12);
  return line;
}

inline Gtk::Widget* banner(const char* icon, const std::string& title, const std::optional<std::string>& subtitle) {
  auto* b = box(Gtk::ORIENTATION_HORIZONTAL);
  b->get_style_context()->add_class("pn-banner");
  b->pack_start(*glyph(icon, "pn-icon-16"), Gtk::PACK_SHRINK);
  auto* texts = box();
  texts->set_margin_start(10);
  texts->set_valign(Gtk::ALIGN_CENTER);
  texts->pack_start(*paragraph(title, "pn-banner-title"), Gtk::PACK_SHRINK);
  // The second line is left out for nullopt only. An empty string would still add a label and its
  // margin.
  if (subtitle) {
    auto* sub = paragraph(*subtitle, "pn-banner-sub");
    sub->set_margin_top(2);
    texts->pack_start(*sub, Gtk::PACK_SHRINK);
  }
  b->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
  return b;
}

// Whatever is neither primary nor secondary gets the ghost look, including values added to the
// enum later.
inline const char* variantClass(QuarnButtonVariant v) {
  switch (v) {
  case QuarnButtonVariant::primary: return "pn-primary";
  case QuarnButtonVariant::secondary: return "pn-secondary";
  default: return "pn-ghost";
  }
}

} // namespace plain

// Your networks as a plain program would make it: the same header (back
// button, title, refresh action), the same fixed parts above the list and
// the cards of the first networks, as many as the screen built.
class PlainNetworksPage {
public:
  // The window is opened once, empty, and stays up across rebuilds, so its creation is no part of
  // what a rebuild costs. It has to be shown for the new pages to be laid out and drawn.
  PlainNetworksPage() {
    window_.set_default_size(700, 900);
    window_.show_all();
  }

  // `cards` is an upper limit: if the store yields fewer distinct networks, the page holds fewer
  // cards.
  void rebuild(const QuarnProvider& store, std::size_t cards) {
    // Deleting the widget also takes it out of the window, which can hold one child only, so this
    // must come before the add() below. On the first call the pointer is null and nothing happens.
    delete page_;
    // The cards' contents, worked out for every network as the screen does.
    const NetworkCardContext context = networkCardContext(store, false);
    std::vector<NetworkCardView> views;
    std::set<std::string> seen;
    for (const Json& entry : shownNetworkEntries(store.networkRoster())) {
      NetworkCardView v = networkCardView(entry, context);
      // Of entries with the same hash the first one wins. The set keeps its own copy of the hash,
      // and the view is moved from only after the insertion, so the order of the two steps
      // matters.
      if (seen.insert(v.hash).second) views.push_back(std::move(v));
    }
    const bool connected = store.connectionState() == WsConnectionState::connected;

    page_ = plain::box();
    page_->get_style_context()->add_class("pn-page");
    page_->pack_start(*header(connected), Gtk::PACK_SHRINK);
    auto* scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
    scroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    auto* column = plain::box(Gtk::ORIENTATION_VERTICAL, 12);
    column->set_margin_start(16);
    column->set_margin_end(16);
    column->set_margin_top(12);
    column->set_margin_bottom(24);
    column->pack_start(*plain::paragraph(networks_text::kLimitHint, "pn-hint"), Gtk::PACK_SHRINK);
    column->pack_start(*plain::card(plain::row("info", "About your networks",
                                               "Joining limits, selection and when discovery changes apply.", true,
                                               true),
                                    0),
                       Gtk::PACK_SHRINK);
    if (const auto shown = activationBannerView(ActivationInputs::of(store))) {
      column->pack_start(*plain::banner(shown->icon.c_str(), shown->title, std::nullopt), Gtk::PACK_SHRINK);
    }
    column->pack_start(*plain::label("OWNED NETWORKS", "pn-section"), Gtk::PACK_SHRINK);
    auto* owned = plain::box();
    owned->pack_start(*plain::row("search", "Find owned networks", "Look up allocations you created on this gateway.",
                                  connected, false),
                      Gtk::PACK_SHRINK);
    owned->pack_start(*Gtk::make_managed<Gtk::Separator>(), Gtk::PACK_SHRINK);
    owned->pack_start(*plain::switchRow("Archived allocations", "Include allocations that have ended.", false,
                                        connected),
                      Gtk::PACK_SHRINK);
    column->pack_start(*plain::card(owned, 0), Gtk::PACK_SHRINK);
    column->pack_start(*plain::label("NETWORKS", "pn-section"), Gtk::PACK_SHRINK);
    column->pack_start(*plain::card(entry(store), 14), Gtk::PACK_SHRINK);
    auto* list = plain::box(Gtk::ORIENTATION_VERTICAL, 12);
    // Reaches only the trust switches: they are greyed out while offline or while a network is
    // being activated. The cards' main buttons go by the `enabled` flag of their own action.
    const bool locked = !connected || store.activatingNetwork();
    for (std::size_t i = 0; i < cards && i < views.size(); ++i) {
      list->pack_start(*card(views[i], locked), Gtk::PACK_SHRINK);
    }
    column->pack_start(*list, Gtk::PACK_SHRINK);
    // Scrolled the way the screen scrolls its column: a stock viewport made
    // anew costs more than the whole screen (an offscreen copy of the view
    // in the display server), which would say nothing about the cards.
    ScrollCanvas::addTo(*scroll, *column);
    page_->pack_start(*scroll, Gtk::PACK_EXPAND_WIDGET);
    window_.add(*page_);
    // New widgets start hidden, and the show_all() of the constructor ran before this page
    // existed, so each page has to be shown itself.
    page_->show_all();
  }

  // Null before the first rebuild(). The window owns the page, and the next rebuild() deletes it,
  // so callers must not keep the pointer.
  Gtk::Widget* page() const { return page_; }

private:
  static Gtk::Widget* header(bool connected) {
    auto* bar = plain::box(Gtk::ORIENTATION_HORIZONTAL);
    bar->get_style_context()->add_class("pn-header");
    auto* back = Gtk::make_managed<Gtk::Button>();
    back->get_style_context()->add_class("pn-flat");
    back->add(*plain::glyph("chevron_left", "pn-icon-28"));
    bar->pack_start(*back, Gtk::PACK_SHRINK);
    auto* title = plain::line("Your networks", "pn-title");
    title->set_margin_start(2);
    bar->pack_start(*title, Gtk::PACK_EXPAND_WIDGET);
    auto* refresh = Gtk::make_managed<Gtk::Button>();
    refresh->get_style_context()->add_class("pn-action");
    refresh->add(*plain::glyph("refresh"));
    refresh->set_tooltip_text("Refresh networks");
    refresh->set_sensitive(connected);
    refresh->set_valign(Gtk::ALIGN_CENTER);
    bar->pack_end(*refresh, Gtk::PACK_SHRINK);
    return bar;
  }

  // The block to join, create or invite, from the same reading of the store.
  static Gtk::Widget* entry(const QuarnProvider& store) {
    // May be null when there is no primary network; the conditional below then passes nullopt
    // instead of a copy.
    const Org* selected = store.primaryPublisher();
    const NetworkEntryView view =
        networkEntryView(NetworkEntryVariant{.compact = true}, selected ? std::optional<Org>(*selected) : std::nullopt,
                         store.networkRoster(), store.activatingNetwork());
    auto* column = plain::box(Gtk::ORIENTATION_VERTICAL, 8);
    if (view.title) column->pack_start(*plain::paragraph(*view.title, "pn-card-title"), Gtk::PACK_SHRINK);
    if (view.hint) column->pack_start(*plain::paragraph(*view.hint, "pn-hint"), Gtk::PACK_SHRINK);
    if (view.setupPending) column->pack_start(*plain::paragraph(kNetworkSetupPendingHint, "pn-hint"), Gtk::PACK_SHRINK);
    auto* buttons = plain::box(Gtk::ORIENTATION_HORIZONTAL, 8);
    buttons->set_margin_top(4);
    for (const NetworkEntryButtonState& b : view.buttons) {
      // Join is primary, create secondary, and the rest, such as invite, ghost. Invite is also the
      // one button with an icon, as the empty name given for the others means none.
      const QuarnButtonVariant variant = b.button == NetworkEntryButton::join     ? QuarnButtonVariant::primary
                                         : b.button == NetworkEntryButton::create ? QuarnButtonVariant::secondary
                                                                                  : QuarnButtonVariant::ghost;
      buttons->pack_start(*plain::button(b.label, b.button == NetworkEntryButton::invite ? "share" : "",
                                         plain::variantClass(variant), b.enabled),
                          Gtk::PACK_SHRINK);
    }
    column->pack_start(*buttons, Gtk::PACK_SHRINK);
    return column;
  }

  // A network's card: what the screen's card shows, in the same order.
  static Gtk::Widget* card(const NetworkCardView& v, bool locked) {
    auto* column = plain::box(Gtk::ORIENTATION_VERTICAL, 8);
    auto* titleRow = plain::box(Gtk::ORIENTATION_HORIZONTAL, 8);
    titleRow->pack_start(*plain::dot(8), Gtk::PACK_SHRINK);
    titleRow->pack_start(*plain::paragraph(v.title, "pn-card-title"), Gtk::PACK_EXPAND_WIDGET);
    column->pack_start(*titleRow, Gtk::PACK_SHRINK);
    column->pack_start(*plain::paragraph(v.subtitle, "pn-card-sub"), Gtk::PACK_SHRINK);
    if (v.capacityLine) {
      auto* capacity = plain::label(*v.capacityLine, "pn-mono");
      // The extra class recolours the line and keeps the font of `pn-mono`.
      if (v.capacityFull) capacity->get_style_context()->add_class("pn-warn");
      column->pack_start(*capacity, Gtk::PACK_SHRINK);
    }
    // Shows the first hint only. From two hints on, a Details button at the end of the card stands
    // for the others.
    if (!v.hints.empty()) column->pack_start(*plain::paragraph(v.hints.front(), "pn-hint"), Gtk::PACK_SHRINK);
    if (v.errorTitle) {
      std::optional<std::string> sub;
      if (v.errorSupportCode) sub = "Support code: " + *v.errorSupportCode;
      column->pack_start(*plain::banner("error", *v.errorTitle, sub), Gtk::PACK_SHRINK);
    }
    if (v.trustSwitch) {
      column->pack_start(*Gtk::make_managed<Gtk::Separator>(), Gtk::PACK_SHRINK);
      column->pack_start(*plain::switchRow("Allow member messages", networks_text::kTrustSubtitle, v.trusted, !locked),
                         Gtk::PACK_SHRINK);
      column->pack_start(*Gtk::make_managed<Gtk::Separator>(), Gtk::PACK_SHRINK);
    }
    auto* buttons = plain::box(Gtk::ORIENTATION_HORIZONTAL, 8);
    // The first action becomes the main button, so a view must bring at least one action.
    const NetworkAction& primary = v.actions.front();
    buttons->pack_start(*plain::button(primary.label, primary.icon, "pn-primary", primary.enabled), Gtk::PACK_SHRINK);
    // Further actions and the danger entries get no buttons of their own; one More button stands
    // for them. A view with a single action and no danger entry shows the main button alone.
    if (v.actions.size() > 1 || !v.danger.empty()) {
      buttons->pack_start(*plain::button("More", "more_horiz", "pn-secondary", true), Gtk::PACK_SHRINK);
    }
    if (v.hints.size() > 1) buttons->pack_start(*plain::button("Details", "expand_more", "pn-ghost", true), Gtk::PACK_SHRINK);
    column->pack_start(*buttons, Gtk::PACK_SHRINK);
    return plain::card(column, 14);
  }

  Gtk::Window window_;
  // A managed child of window_, so it needs no destructor here: it goes with the window, or
  // earlier through rebuild().
  Gtk::Box* page_ = nullptr;
};

// The network tree as a plain program would make it, in a scrolled window
// of the same size: each network's header (a flat button: the chevron, the
// name, the role and trust badges, the count) and its devices' cards (the
// avatar, the name, the presence and vendor badges, the short hash), the
// first `rows` of them.
class PlainNetworkTree {
public:
  // The scroller and holder_ are made once and outlive the rebuilds. A box cannot scroll by
  // itself, so GTK puts a viewport around holder_, and keeping it leaves the cost of a new
  // viewport out of the figures.
  PlainNetworkTree() {
    window_.set_default_size(700, 900);
    auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    holder_ = plain::box();
    scroller->add(*holder_);
    window_.add(*scroller);
    window_.show_all();
  }

  // `rows` counts everything stacked in the list: network headers, the hint of an empty network
  // and the UNAFFILIATED caption as well as devices.
  void rebuild(const QuarnProvider& store, std::size_t rows) {
    delete list_;
    std::vector<const Peer*> peers;
    // Takes each peer in the store's order and skips none, because the tree's device indices are
    // used on store.peers() further down. Filtering or sorting here would make those indices point
    // at other peers.
    for (const auto& p : store.peers()) peers.push_back(p.get());
    const OrgTree tree = orgTree(store.orgs(), store.primaryPublisher(), peers);
    // Read once, so that all rows of a rebuild judge presence against the same moment.
    const DateTime now = DateTime::now(Clock::system());
    list_ = plain::box(Gtk::ORIENTATION_VERTICAL, 8);
    std::size_t made = 0;
    // Each row has to go through here to be counted. The loops stop on `made == rows`, which works
    // because `made` grows by one and is checked before each row; two rows added without a check
    // between them could step over the limit.
    auto add = [&](Gtk::Widget* row) {
      list_->pack_start(*row, Gtk::PACK_SHRINK);
      ++made;
    };
    for (const OrgTreeSection& section : tree.sections) {
      // With `rows` at 3 and a first network of five devices, its header and two devices are made,
      // the inner loop breaks, this check ends the outer one, and the unaffiliated part is
      // skipped. With 0 the list stays empty.
      if (made == rows) break;
      add(header(section));
      if (section.devices.empty() && made < rows) {
        auto* none = plain::paragraph("No other devices seen on this network yet.", "pn-hint");
        none->set_margin_start(24);
        add(none);
      }
      for (std::size_t i : section.devices) {
        if (made == rows) break;
        add(device(store, *store.peers()[i], now, true));
      }
    }
    // The caption takes up a row itself, so with one row left it appears without a device below
    // it.
    if (!tree.unaffiliated.empty() && made < rows) {
      auto* caption = plain::label("UNAFFILIATED", "pn-section");
      caption->set_margin_top(12);
      add(caption);
      for (std::size_t i : tree.unaffiliated) {
        if (made == rows) break;
        add(device(store, *store.peers()[i], now, false));
      }
    }
    holder_->pack_start(*list_, Gtk::PACK_SHRINK);
    list_->show_all();
  }

  Gtk::Widget* list() const { return list_; }

private:
  // Null means the grey badge. The switch names each role and has no default, so a compiler can
  // warn when a new one is added.
  static const char* roleTone(OrgRole role) {
    switch (role) {
    case OrgRole::active: return "pn-accent";
    case OrgRole::member: return nullptr;
    case OrgRole::publicId: break;
    }
    return nullptr;
  }

  static Gtk::Widget* header(const OrgTreeSection& section) {
    const Org& org = section.org;
    auto* line = plain::box(Gtk::ORIENTATION_HORIZONTAL, 8);
    line->pack_start(*plain::glyph("expand_more", "pn-icon-20"), Gtk::PACK_SHRINK);
    line->pack_start(*plain::line(org.displayName, "pn-network"), Gtk::PACK_SHRINK);
    const OrgRoleBadge role = orgRoleBadge(org, section.selected);
    line->pack_start(*plain::badge(role.label, roleTone(role.role)), Gtk::PACK_SHRINK);
    line->pack_start(*plain::badge(org.trusted ? "TRUSTED" : "NOT TRUSTED", org.trusted ? "pn-ok" : "pn-warn"),
                     Gtk::PACK_SHRINK);
    if (!org.hasKeyset()) {
      auto* note = plain::label("PUBLIC ID ONLY", "pn-mono");
      note->get_style_context()->add_class("pn-mono-10");
      note->get_style_context()->add_class("pn-warn");
      line->pack_start(*note, Gtk::PACK_SHRINK);
    }
    // Packed from the end, so the count stands at the right edge, away from the badges. An empty
    // network shows no count, as the hint below it says the same.
    if (!section.devices.empty()) line->pack_end(*plain::label(deviceCountText(section.devices.size()), "pn-mono"), Gtk::PACK_SHRINK);
    line->set_margin_top(6);
    line->set_margin_bottom(6);
    auto* b = Gtk::make_managed<Gtk::Button>();
    b->get_style_context()->add_class("pn-flat");
    b->add(*line);
    return b;
  }

  static Gtk::Widget* device(const QuarnProvider& store, const Peer& p, DateTime now, bool indented) {
    // One reading feeds both the avatar's dot and the badge, so the two cannot disagree.
    const bool online = p.isOnline(now);
    auto* row = plain::box(Gtk::ORIENTATION_HORIZONTAL, 10);
    row->pack_start(*plain::avatar(36, initialsFor(p.label()), online), Gtk::PACK_SHRINK);
    auto* text = plain::box(Gtk::ORIENTATION_VERTICAL, 3);
    auto* top = plain::box(Gtk::ORIENTATION_HORIZONTAL, 6);
    top->pack_start(*plain::line(store.getPeerName(p.destinationHash), "pn-name"), Gtk::PACK_SHRINK);
    top->pack_start(*plain::badge(online ? "ONLINE" : "OFFLINE", online ? "pn-ok" : nullptr), Gtk::PACK_SHRINK);
    if (p.isTransport) {
      top->pack_start(*plain::glyph("hub", "pn-icon-12"), Gtk::PACK_SHRINK);
      auto* transport = plain::label("TRANSPORT", "pn-mono");
      transport->get_style_context()->add_class("pn-mono-10");
      top->pack_start(*transport, Gtk::PACK_SHRINK);
    }
    // Verification is tested first: a verified peer that also has a protoVersion counts as
    // verified, and protoVersion decides only for the others.
    const VendorTier tier = p.vendorVerified ? VendorTier::verified
                            : p.protoVersion ? VendorTier::quarn
                                             : VendorTier::unknown;
    // Text and tooltip come from the look, while the badge's colours come from the style sheet
    // classes.
    const VendorBadgeLook look = vendorBadgeLook(kLightTokens, tier, true, true);
    auto* vendor = plain::badge(look.text, tier == VendorTier::verified ? "pn-accent" : nullptr);
    vendor->get_style_context()->add_class("pn-small");
    vendor->set_tooltip_text(look.tooltip);
    top->pack_start(*vendor, Gtk::PACK_SHRINK);
    text->pack_start(*top, Gtk::PACK_SHRINK);
    text->pack_start(*plain::label(hash16(p.destinationHash), "pn-mono"), Gtk::PACK_SHRINK);
    row->pack_start(*text, Gtk::PACK_EXPAND_WIDGET);
    auto* frame = plain::card(row, 10);
    // Set on the frame to move the whole card under its network's header; on `row` it would only
    // widen the padding inside the border.
    if (indented) frame->set_margin_start(24);
    return frame;
  }

  Gtk::Window window_;
  // Stays for the life of the window, while list_, its single child, is replaced by each
  // rebuild().
  Gtk::Box* holder_ = nullptr;
  Gtk::Box* list_ = nullptr;
};

} // namespace quarn::bench
