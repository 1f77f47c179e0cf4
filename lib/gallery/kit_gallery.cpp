/*
 * Draws a scrolling page of design samples: type scale, token colours, icons and stock GTK
 * widgets, followed by the sections registered through addKitGallerySection. Sections are
 * title-and-builder pairs in one process-wide list, which rebuild() walks in order. The page
 * constructor registers the kit's sections, builds the content once and then listens to the theme
 * host. On a theme change rebuild() deletes the whole content box and makes a new one from the
 * current tokens, so sample widgets keep no state across themes. A section added after a build
 * shows up only at the next one.
 */
#include "lib/gallery/kit_gallery.hpp"

#include <vector>

#include "lib/gallery/kit_gallery_sections.hpp"
#include "lib/theme/icons.hpp"
#include "lib/theme/logic/text_style.hpp"
#include "lib/theme/logic/theme_css.hpp"
#include "lib/theme/text_styling.hpp"
#include "lib/theme/theme_host.hpp"
#include "lib/utils/async.hpp"
#include "lib/widgets/dialogs.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/menus.hpp"
#include "lib/widgets/sheets.hpp"
#include "lib/widgets/snack_bars.hpp"
#include "lib/widgets/tooltips.hpp"

namespace quarn {
namespace {

struct Section {
  std::string title;
  std::function<Gtk::Widget*()> build;
};

// The list is a function-local static, so it is constructed on first use and can be appended to
// even while other globals are still being initialised. Nothing here removes entries, so a section
// stays for the life of the process.
std::vector<Section>& sections() {
  static std::vector<Section> s;
  return s;
}

// The type scale the controls use.
struct TypeSample {
  const char* use;
  bool mono;
  double size;
  // An empty optional is passed on as it is to TypeParams, so the sample shows what the text style
  // does when the value is left unset.
  std::optional<int> weight;
  std::optional<double> letterSpacing;
  std::optional<double> height;
  // A pointer to a member, not a colour: the table is built once, and tk.*s.color picks the
  // matching slot from whichever token set is being drawn.
  Color QuarnTokens::*color;
};

// The rows are positional, so the order after the size matters: weight, letter spacing, line
// height. {"Hint", false, 11.5, 400, {}, 1.45, ...} therefore has weight 400, no letter spacing
// and a line height of 1.45; dropping the {} would turn 1.45 into the spacing.
const TypeSample kTypeScale[] = {
    {"Screen title", false, 27, 600, -0.5, {}, &QuarnTokens::ink},
    {"App bar title", false, 22, 600, {}, {}, &QuarnTokens::ink},
    {"Wordmark", false, 20, 600, {}, {}, &QuarnTokens::ink},
    {"Back-header title", false, 19, 700, {}, {}, &QuarnTokens::ink},
    {"Dialog title", false, 17, 700, {}, {}, &QuarnTokens::ink},
    {"Sheet title", false, 16, 700, {}, {}, &QuarnTokens::ink},
    {"List-tile title, empty-state title", false, 15, 600, {}, {}, &QuarnTokens::ink},
    {"Row title, button label", false, 14, 600, {}, {}, &QuarnTokens::ink},
    {"Switch-row title, link-card title", false, 13.5, 600, {}, {}, &QuarnTokens::ink},
    {"Dialog body, with a second line to show the line height of 1.45", false, 13.5, {}, {}, 1.45,
     &QuarnTokens::inkMuted},
    {"Input hint, snack bar, menu text", false, 13.5, {}, {}, {}, &QuarnTokens::inkFaint},
    {"List-tile subtitle", false, 13, {}, {}, 1.4, &QuarnTokens::inkMuted},
    {"Banner title, callout title, segment label", false, 12.5, 600, {}, 1.3, &QuarnTokens::ink},
    {"Small button label", false, 12.5, 600, {}, {}, &QuarnTokens::accent},
    {"Row subtitle, callout body", false, 12, {}, {}, 1.45, &QuarnTokens::inkMuted},
    {"Hint", false, 11.5, 400, {}, 1.45, &QuarnTokens::inkMuted},
    {"SECTION CAPTION", false, 11, 600, 1.5, {}, &QuarnTokens::inkMuted},
    {"FIELD LABEL", true, 10, 500, 1.2, {}, &QuarnTokens::inkFaint},
    {"BADGE 0A1B2C", true, 9, 600, 0.5, {}, &QuarnTokens::accent},
};

const char* const kSampleIcons[] = {"cell_tower", "done_all",       "chevron_right", "close",
                                    "edit_outlined", "inbox_outlined", "more_vert",    "person_off_outlined",
                                    "info_outline",  "sync",           "signal_cellular_alt", "campaign_outlined"};

Gtk::Widget* heading(const std::string& text, const QuarnTokens& tk) {
  auto* l = makeLabel(text, QuarnType::sans({.color = tk.inkMuted, .fontSize = 11, .fontWeight = 600, .letterSpacing = 1.5}));
  l->set_margin_top(24);
  l->set_margin_bottom(10);
  return l;
}

// Puts the specification in column 0 and the sample in column 1, one grid row per entry. The
// description of the use doubles as the sample text, so the table needs no separate specimen
// string.
Gtk::Widget* typeSection(const QuarnTokens& tk) {
  auto* grid = Gtk::make_managed<Gtk::Grid>();
  grid->set_row_spacing(10);
  grid->set_column_spacing(24);
  int row = 0;
  for (const auto& s : kTypeScale) {
    TypeParams p{.color = tk.*s.color, .fontSize = s.size, .fontWeight = s.weight, .height = s.height,
                 .letterSpacing = s.letterSpacing};
    auto* sample = makeLabel(s.use, s.mono ? QuarnType::mono(p) : QuarnType::sans(p));
    // Wrapping at about 40 characters forces the long dialog body entry onto a second line,
    // without which its line height could not be seen.
    sample->set_line_wrap(true);
    sample->set_max_width_chars(40);
    char spec[96];
    // %g drops trailing zeros, so 27.0 prints as "27" and 13.5 as "13.5". The first entry gives
    // "sans 27 · 600"; one without a weight gives just "sans 13". The string made by to_string
    // lives until the end of this statement, long enough for snprintf to read it, and the buffer
    // size bounds the output.
    std::snprintf(spec, sizeof spec, "%s %g%s%s", s.mono ? "mono" : "sans", s.size, s.weight ? " · " : "",
                  s.weight ? std::to_string(*s.weight).c_str() : "");
    auto* meta = makeLabel(spec, QuarnType::mono({.color = tk.inkFaint, .fontSize = 11}));
    grid->attach(*meta, 0, row);
    grid->attach(*sample, 1, row);
    ++row;
  }
  return grid;
}

Gtk::Widget* colourSection(const QuarnTokens& tk) {
  auto* flow = Gtk::make_managed<Gtk::FlowBox>();
  flow->set_selection_mode(Gtk::SELECTION_NONE);
  flow->set_max_children_per_line(8);
  flow->set_column_spacing(8);
  flow->set_row_spacing(8);
  // Walks the token table instead of naming colours, so a slot added to kTokenSlots gets its
  // swatch, name and hex value with no change here.
  for (const auto& slot : kTokenSlots) {
    const Color colour = tk.*slot.field;
    auto* cell = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 4);
    auto* swatch = Gtk::make_managed<Gtk::DrawingArea>();
    swatch->set_size_request(96, 40);
    // Both colours are copied into the draw handler, because it runs long after this function has
    // returned and must not depend on the tk reference.
    const Color edge = tk.border;
    // The cell can grow wider than 96 when its name label is long; aligning to the start keeps the
    // swatch itself from being stretched along with it.
    swatch->set_halign(Gtk::ALIGN_START);
    // The handler belongs to the swatch's own signal, so the captured pointer is not used after
    // the swatch is gone. It paints the fill first and the edge second, since paint() covers the
    // whole area, and returns true to tell GTK that drawing is finished.
    swatch->signal_draw().connect([colour, edge, swatch](const Cairo::RefPtr<Cairo::Context>& cr) {
      const int w = swatch->get_allocated_width(), h = swatch->get_allocated_height();
      cr->set_source_rgba(colour.redF(), colour.greenF(), colour.blueF(), colour.alphaF());
      cr->paint();
      cr->set_source_rgba(edge.redF(), edge.greenF(), edge.blueF(), edge.alphaF());
      cr->set_line_width(1);
      // Cairo centres a line on its path, so a 1 px line needs half-pixel coordinates to fill
      // whole pixels. At a width of 96 the path runs from x = 0.5 to 95.5, which covers exactly
      // the first and last pixel columns; whole coordinates would smear the edge over two pixels.
      cr->rectangle(0.5, 0.5, w - 1, h - 1);
      cr->stroke();
      return true;
    });
    cell->pack_start(*swatch, Gtk::PACK_SHRINK);
    cell->pack_start(*makeLabel(std::string(slot.name), QuarnType::sans({.color = tk.ink, .fontSize = 11.5, .fontWeight = 600})),
                     Gtk::PACK_SHRINK);
    cell->pack_start(*makeLabel(colour.hex(), QuarnType::mono({.color = tk.inkFaint, .fontSize = 10})), Gtk::PACK_SHRINK);
    flow->add(*cell);
  }
  return flow;
}

Gtk::Widget* iconSection(const QuarnTokens& tk) {
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 16);
  for (const char* name : kSampleIcons) {
    auto* cell = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 4);
    cell->pack_start(*Gtk::make_managed<QuarnIcon>(name, 24), Gtk::PACK_SHRINK);
    cell->pack_start(*makeLabel(name, QuarnType::mono({.color = tk.inkFaint, .fontSize = 9})), Gtk::PACK_SHRINK);
    row->pack_start(*cell, Gtk::PACK_SHRINK);
  }
  return row;
}

// Tasks the demo buttons start; the gallery ignores their results.
Task<void> demoSheet(Gtk::Widget* from) {
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
  box->set_margin_start(16);
  box->set_margin_end(16);
  box->set_margin_top(16);
  box->set_margin_bottom(24);
  box->pack_start(*makeLabel("A kit bottom sheet", QuarnType::sans({.fontSize = 16, .fontWeight = 700})), Gtk::PACK_SHRINK);
  box->pack_start(*makeLabel("Top corners rounded 22, on the surface colour, over the kit's barrier.",
                             QuarnType::sans({.fontSize = 13})),
                  Gtk::PACK_SHRINK);
  auto* done = Gtk::make_managed<Gtk::Button>("Done");
  done->get_style_context()->add_class(css_class::filledButton);
  // The button passes itself to closePopup, so no pointer to the sheet has to be captured. The
  // true is the bool result that showQuarnSheet<bool> is waiting for.
  done->signal_clicked().connect([done]() { closePopup(*done, true); });
  box->pack_start(*done, Gtk::PACK_SHRINK);
  // The coroutine stays suspended here while the sheet is up. Nothing touches box afterwards, so
  // it does not matter to this function what has become of the content by then.
  co_await showQuarnSheet<bool>(*from, box);
}

// (g++ 12 cannot keep string literals of a braced list across co_await:
// the arguments are built by plain functions.)
Gtk::Widget* demoDialogContent() {
  auto* cancel = Gtk::make_managed<Gtk::Button>("Cancel");
  cancel->get_style_context()->add_class(css_class::textButton);
  // Cancel closes without a value while Confirm passes true, so the two ways out can be told apart
  // by a caller that reads the result.
  cancel->signal_clicked().connect([cancel]() { closePopup(*cancel); });
  auto* ok = Gtk::make_managed<Gtk::Button>("Confirm");
  ok->get_style_context()->add_class(css_class::filledButton);
  ok->signal_clicked().connect([ok]() { closePopup(*ok, true); });
  return alertDialog({.title = "Dialog title",
                      .body = "Dialog body in sans 13.5, muted ink, with a line height of 1.45 so that longer "
                              "explanations stay readable.",
                      .actions = {cancel, ok}});
}

Task<void> demoDialog(Gtk::Widget* from) { co_await showQuarnDialog<bool>(*from, demoDialogContent()); }

// The values 1 to 3 are what a choice would return. The delete entry takes its colour from tk, and
// demoMenu calls this on every click, so the items are coloured for the tokens at opening time.
std::vector<QuarnMenuItem<int>> demoMenuItems(const QuarnTokens& tk) {
  return {{.value = 1, .label = "Mark as read", .icon = "mark_email_read_outlined"},
          {.value = 2, .label = "Disabled entry", .icon = "block", .enabled = false},
          {.value = 3, .label = "Delete", .icon = "delete_outline", .color = tk.danger}};
}

Task<void> demoMenu(Gtk::Widget* from) { co_await showQuarnMenu<int>(*from, demoMenuItems(t(*from))); }

// Lays out three parts: a row of buttons that also open the window layer, a row of inputs, and a
// list tile on a card. Styling comes mostly from css classes, so this part shows what the theme's
// style sheet does to plain GTK widgets.
Gtk::Widget* stockSection(const QuarnTokens& tk) {
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
  auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  auto* filled = Gtk::make_managed<Gtk::Button>("Open dialog");
  filled->get_style_context()->add_class(css_class::filledButton);
  // A click handler cannot await, so the task is handed to spawn() with a name. The captured
  // button doubles as the widget from which the dialog is opened.
  filled->signal_clicked().connect([filled]() { spawn(demoDialog(filled), "gallery dialog"); });
  auto* disabled = Gtk::make_managed<Gtk::Button>("Disabled");
  disabled->get_style_context()->add_class(css_class::filledButton);
  disabled->set_sensitive(false);
  auto* outlined = Gtk::make_managed<Gtk::Button>("Open sheet");
  outlined->get_style_context()->add_class(css_class::outlinedButton);
  outlined->signal_clicked().connect([outlined]() { spawn(demoSheet(outlined), "gallery sheet"); });
  auto* text = Gtk::make_managed<Gtk::Button>("Show snack bar");
  text->get_style_context()->add_class(css_class::textButton);
  text->signal_clicked().connect([text]() {
    showSnackBar(*text, {.text = "Snack bar text in white on its own background", .actionLabel = "Undo"});
  });
  auto* more = Gtk::make_managed<Gtk::Button>();
  more->get_style_context()->add_class(css_class::iconButton);
  more->add(*Gtk::make_managed<QuarnIcon>("more_vert", 20));
  // The button holds only an icon, so the tooltip is the one place where its meaning is put into
  // words.
  setQuarnTooltip(*more, "More");
  setKey(*more, "kit_gallery_more");
  more->signal_clicked().connect([more]() { spawn(demoMenu(more), "gallery menu"); });
  for (Gtk::Widget* b : std::initializer_list<Gtk::Widget*>{filled, disabled, outlined, text, more}) {
    buttons->pack_start(*b, Gtk::PACK_SHRINK);
  }
  box->pack_start(*buttons, Gtk::PACK_SHRINK);

  auto* inputs = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  auto* entry = Gtk::make_managed<Gtk::Entry>();
  entry->set_placeholder_text("Input hint");
  entry->set_width_chars(28);
  auto* on = Gtk::make_managed<Gtk::Switch>();
  on->set_active(true);
  // A horizontal box stretches its children to the full row height; centring keeps the switch at
  // its own height beside the taller entry.
  on->set_valign(Gtk::ALIGN_CENTER);
  auto* off = Gtk::make_managed<Gtk::Switch>();
  off->set_valign(Gtk::ALIGN_CENTER);
  inputs->pack_start(*entry, Gtk::PACK_SHRINK);
  inputs->pack_start(*on, Gtk::PACK_SHRINK);
  inputs->pack_start(*off, Gtk::PACK_SHRINK);
  box->pack_start(*inputs, Gtk::PACK_SHRINK);

  auto* card = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  card->get_style_context()->add_class(css_class::card);
  card->get_style_context()->add_class(css_class::listTile);
  auto* title = makeLabel("List tile title", QuarnType::sans({.fontSize = 15, .fontWeight = 600}));
  title->get_style_context()->add_class(css_class::listTileTitle);
  auto* subtitle = makeLabel("List tile subtitle on a theme card", QuarnType::sans({.fontSize = 13, .height = 1.4}));
  subtitle->get_style_context()->add_class(css_class::listTileSubtitle);
  title->set_margin_start(16);
  title->set_margin_top(12);
  subtitle->set_margin_start(16);
  subtitle->set_margin_bottom(12);
  card->pack_start(*title, Gtk::PACK_SHRINK);
  card->pack_start(*subtitle, Gtk::PACK_SHRINK);
  box->pack_start(*card, Gtk::PACK_SHRINK);
  box->pack_start(*Gtk::make_managed<Gtk::Separator>(), Gtk::PACK_SHRINK);
  (void)tk;
  return box;
}

} // namespace

// Sections appear on the page in the order of these calls. Titles are not checked for duplicates,
// so registering a section twice shows it twice.
void addKitGallerySection(std::string title, std::function<Gtk::Widget*()> build) {
  sections().push_back(Section{std::move(title), std::move(build)});
}

KitGalleryPage::KitGalleryPage() {
  // Must come before rebuild(), or the first build would walk a list that lacks the kit's
  // sections.
  registerKitGallerySections();
  set_name("kit_gallery");
  // With horizontal scrolling off, the page asks for at least the width its content needs; only
  // the height scrolls.
  set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  // holder_ stays in the scrolled window for the life of the page, and rebuild() swaps only the
  // box inside it. It is shown here because show_all() is later called on content_ alone.
  add(holder_);
  holder_.show();
  rebuild();
  if (auto* host = ThemeHost::instance()) {
    // The subscription is the last member declared, so it is destroyed first, before holder_ goes.
    // Without a host there is nothing to listen to and the page keeps its first build.
    themeChanged_ = host->changed().addListener([this]() { rebuild(); });
  }
}

// Replaces everything on the page. The labels are made with colours read from tk at build time, so
// a theme change needs new widgets and not just a redraw. On the first call content_ is null, and
// deleting null does nothing.
void KitGalleryPage::rebuild() {
  delete content_; // (removing alone would keep it alive)
  content_ = nullptr;
  // Without a theme host the page falls back to the light tokens, so it can still be drawn on its
  // own.
  const QuarnTokens& tk = ThemeHost::instance() ? ThemeHost::instance()->tokens() : kLightTokens;
  content_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  content_->set_margin_start(24);
  content_->set_margin_end(24);
  content_->set_margin_bottom(32);
  auto* title = makeLabel(std::string("Kit gallery · ") + (tk.isDark() ? "dark" : "light"),
                          QuarnType::sans({.color = tk.ink, .fontSize = 27, .fontWeight = 600, .letterSpacing = -0.5}));
  title->set_margin_top(16);
  content_->pack_start(*title, Gtk::PACK_SHRINK);
  content_->pack_start(*heading("TEXT STYLES", tk), Gtk::PACK_SHRINK);
  content_->pack_start(*typeSection(tk), Gtk::PACK_SHRINK);
  content_->pack_start(*heading("COLOURS", tk), Gtk::PACK_SHRINK);
  content_->pack_start(*colourSection(tk), Gtk::PACK_SHRINK);
  content_->pack_start(*heading("ICONS", tk), Gtk::PACK_SHRINK);
  content_->pack_start(*iconSection(tk), Gtk::PACK_SHRINK);
  content_->pack_start(*heading("STOCK WIDGETS AND THE WINDOW LAYER", tk), Gtk::PACK_SHRINK);
  content_->pack_start(*stockSection(tk), Gtk::PACK_SHRINK);
  // A builder must not call addKitGallerySection itself: appending to the vector can move its
  // elements while this loop is reading them.
  for (const auto& s : sections()) {
    content_->pack_start(*heading(s.title, tk), Gtk::PACK_SHRINK);
    // An empty builder, or one that returns null, leaves just the heading. manage() hands the
    // widget to its container, so a builder may return a widget made with plain new and it is
    // still deleted together with content_.
    if (Gtk::Widget* w = s.build ? s.build() : nullptr) content_->pack_start(*Gtk::manage(w), Gtk::PACK_SHRINK);
  }
  holder_.pack_start(*content_);
  // GTK 3 widgets start hidden, so this comes last, when the whole tree is in place.
  content_->show_all();
}

} // namespace quarn
