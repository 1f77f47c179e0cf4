/*
 * Turns one Micron block at a time into positioned Pango layouts plus the shapes to draw with
 * them, either on a character grid or in the app's own style. Runs are gathered in a RichText,
 * which collects text and attributes by byte offset and then hands both to a single layout. While
 * a run is added, its clickable range or reserved field box is recorded on the piece, so these
 * offsets match the final text. Tables share one routine that takes the cell builder as a
 * callback. Nothing is drawn here: coordinates are relative to the block, and the caller adds the
 * block's place on the page.
 */
#include "lib/pages/micron_paint.hpp"

#include <algorithm>
#include <cmath>

#include "lib/pages/logic/micron_text.hpp"
#include "lib/theme/icons.hpp"
#include "lib/theme/logic/material_icons.hpp"
#include "lib/theme/logic/text_style.hpp"

namespace quarn {

namespace {

// The family is only a view of a string, so it has to point at storage that outlives the font, as
// the constants used here do.
struct Font {
  std::string_view family = kMicronGridFamilies;
  double px = 12;
  int weight = 400;
};

// Pango wants 16-bit channels. Multiplying by 257 maps the ends exactly: 0 stays 0 and 255 becomes
// 65535, while 128 becomes 32896.
guint16 c16(int c8) { return static_cast<guint16>(c8 * 257); }

// Text and attributes built together; ranges are byte offsets of the text.
class RichText {
public:
  explicit RichText(Font base) : base_(base) {}

  int size() const { return static_cast<int>(text_.size()); }
  const std::string& text() const { return text_; }

  // The optional font overrides the base font for this range only; without it the base family and
  // size of the whole layout apply.
  void add(std::string_view s, const MicronPaint& p, std::optional<Font> font = std::nullopt) {
    const int start = size();
    text_ += s;
    paint(start, size(), p, font);
  }

  void paint(int start, int end, const MicronPaint& p, std::optional<Font> font = std::nullopt) {
    // An empty run adds no attributes, so an empty string can be passed to add without harm.
    if (end <= start) return;
    insert(pango_attr_foreground_new(c16(p.colour.red()), c16(p.colour.green()), c16(p.colour.blue())), start, end);
    insert(pango_attr_foreground_alpha_new(c16(p.colour.alpha())), start, end);
    if (p.background) {
      insert(pango_attr_background_new(c16(p.background->red()), c16(p.background->green()), c16(p.background->blue())),
             start, end);
      insert(pango_attr_background_alpha_new(c16(p.background->alpha())), start, end);
    }
    insert(pango_attr_weight_new(static_cast<PangoWeight>(p.weight)), start, end);
    if (p.italic) insert(pango_attr_style_new(PANGO_STYLE_ITALIC), start, end);
    if (p.underline) insert(pango_attr_underline_new(PANGO_UNDERLINE_SINGLE), start, end);
    if (font) {
      insert(pango_attr_family_new(std::string(font->family).c_str()), start, end);
      // Absolute size is in Pango units per pixel, not points, so the screen's resolution does not
      // scale it again. At 12 px the value is 12 × 1024 = 12288.
      insert(pango_attr_size_new_absolute(static_cast<int>(std::lround(font->px * PANGO_SCALE))), start, end);
    }
  }

  // Reserves a box of w × h on the line, centred on it; returns its byte index.
  int addBox(double w, double h) {
    // The returned index is where the placeholder starts; placeFields later asks the layout for
    // the position of exactly this byte.
    const int start = size();
    // The object replacement character stands for the box and takes three bytes in UTF-8, a length
    // that layout() counts on when it steps over boxes.
    text_ += "\uFFFC";
    const int pw = static_cast<int>(std::lround(w * PANGO_SCALE));
    const int ph = static_cast<int>(std::lround(h * PANGO_SCALE));
    // The baseline sits about a third of an em under the line's middle.
    const int above = static_cast<int>(std::lround((h / 2 + base_.px * 0.33) * PANGO_SCALE));
    // The shape's top is given relative to the baseline, hence the minus sign. With h 40 and a 12
    // px base font, the box reaches 20 + 3.96 = 23.96 px above the baseline and 16.04 px below it.
    PangoRectangle rect{0, -above, pw, ph};
    insert(pango_attr_shape_new(&rect, &rect), start, size());
    boxes_.push_back(start);
    return start;
  }

  // Call this once, after the last add: it gives the collected attributes away, so a second layout
  // would have the text but none of the run colours, fonts or boxes. The text itself stays, which
  // lets callers still use size() afterwards.
  Glib::RefPtr<Pango::Layout> layout(const Glib::RefPtr<Pango::Context>& ctx, double lineHeight, Pango::Alignment align,
                                     double wrapWidth) {
    auto layout = Pango::Layout::create(ctx);
    layout->set_text(text_);
    PangoAttrList* list = pango_attr_list_new();
    // Covers the text from the first byte to its end, whatever its length, so the base font needs
    // no offsets.
    auto whole = [&](PangoAttribute* a) {
      a->start_index = 0;
      a->end_index = G_MAXUINT;
      pango_attr_list_insert(list, a);
    };
    // The base font goes into the list before the run attributes, so that where both cover the
    // same text the run's own family, size and weight win.
    whole(pango_attr_family_new(std::string(base_.family).c_str()));
    whole(pango_attr_size_new_absolute(static_cast<int>(std::lround(base_.px * PANGO_SCALE))));
    whole(pango_attr_weight_new(static_cast<PangoWeight>(base_.weight)));
    // The line height applies to text only: a field's box keeps its own height.
    int from = 0;
    // Walks the gaps between boxes. In a text of 5 bytes, a box and more text, the line height
    // covers bytes 0 to 5, skips 5 to 8, and continues from 8. This needs the offsets in ascending
    // order, which addBox gives by appending.
    for (const int box : boxes_) {
      if (box > from) pango_attr_list_insert(list, ranged(pango_attr_line_height_new(lineHeight), from, box));
      from = box + 3;
    }
    pango_attr_list_insert(list, ranged(pango_attr_line_height_new(lineHeight), from, G_MAXINT));
    for (PangoAttribute* a : attrs_) pango_attr_list_insert(list, a);
    // The list now owns the attributes. Clearing the vector keeps the destructor from freeing them
    // a second time.
    attrs_.clear();
    pango_layout_set_attributes(layout->gobj(), list);
    // The layout holds its own reference to the list, so only the one taken at creation is dropped
    // here.
    pango_attr_list_unref(list);
    layout->set_alignment(align);
    // A width of zero or less, passed as -1 by callers, leaves the lines unbroken. Otherwise lines
    // break between words, and inside a word that is too long for a line.
    if (wrapWidth > 0) {
      layout->set_width(static_cast<int>(wrapWidth * PANGO_SCALE));
      layout->set_wrap(Pango::WRAP_WORD_CHAR);
    }
    return layout;
  }

  ~RichText() {
    // Frees attributes only when layout() was never called; after it the vector is empty.
    for (PangoAttribute* a : attrs_) pango_attribute_destroy(a);
  }
  // The class owns raw attribute pointers, so a copy would free them twice.
  RichText(const RichText&) = delete;
  RichText& operator=(const RichText&) = delete;

  // Lowers the last added range (icon glyphs sit on the text's baseline otherwise too high).
  void lower(int start, double px) {
    // The range runs from start to the current end of the text, so this has to be called right
    // after the glyph is added, before any text that should stay on the baseline.
    insert(pango_attr_rise_new(-static_cast<int>(std::lround(px * PANGO_SCALE))), start, size());
  }

private:
  static PangoAttribute* ranged(PangoAttribute* a, int start, int end) {
    a->start_index = static_cast<guint>(start);
    a->end_index = static_cast<guint>(end);
    return a;
  }

  void insert(PangoAttribute* a, int start, int end) {
    a->start_index = static_cast<guint>(start);
    a->end_index = static_cast<guint>(end);
    attrs_.push_back(a);
  }

  Font base_;
  std::string text_;
  // Owned here until layout() moves them into an attribute list.
  std::vector<PangoAttribute*> attrs_;
  std::vector<int> boxes_;
};

Font gridFont(const MicronPaintContext& ctx) { return {kMicronGridFamilies, micronGridPixels(ctx.textScale), 400}; }

Pango::Alignment pangoAlign(MicronAlign a) {
  return a == MicronAlign::center ? Pango::ALIGN_CENTER : a == MicronAlign::right ? Pango::ALIGN_RIGHT : Pango::ALIGN_LEFT;
}

double textWidth(const Glib::RefPtr<Pango::Layout>& layout) {
  int w = 0, h = 0;
  layout->get_pixel_size(w, h);
  return w;
}

double textHeight(const Glib::RefPtr<Pango::Layout>& layout) {
  int w = 0, h = 0;
  layout->get_pixel_size(w, h);
  return h;
}

// The grid's inline elements of `runs` (the view's `_nomadSpans`).
void gridSpans(const MicronPaintContext& ctx, RichText& text, MicronPiece& piece, MicronRuns runs,
               const MicronPaint& base, bool wraps) {
  const MicronViewState& s = *ctx.state;
  for (const MicronInline& run : runs) {
    const MicronPaint p = micronGridPaint(base, run);
    if (run.field) {
      const MicronField& f = *run.field;
      if (f.kind == MicronFieldKind::checkbox || f.kind == MicronFieldKind::radio) {
        // Boxes and radio buttons are drawn as text, so they need only a byte range to be
        // clickable. They start from the base look and take just the run's colours and bold, where
        // other runs use the full look from micronGridPaint.
        const int start = text.size();
        MicronPaint plain = base;
        if (run.style.fg) plain.colour = micronOpaque(*run.style.fg);
        if (run.style.bg) plain.background = micronOpaque(*run.style.bg);
        if (run.style.bold) plain.weight = 600;
        text.add(micronCheckGlyph(f.kind, s.isChecked(f.id)), plain);
        // The hot range keeps pointers to the run and the field, not copies. They must outlive the
        // painted block, which is why the view drops its painted blocks when the page source
        // changes.
        piece.hot.push_back({MicronHotKind::check, start, text.size(), &run, &f});
      } else {
        // A text field takes whole cells and whole rows: 16 cells of 8 px reserve 128 px, and two
        // rows reserve twice the row height. The widget itself is put over the gap later.
        const double w = f.width * ctx.cell;
        const double h = MicronViewState::rows(f) * micronGridRowHeight(ctx);
        const int at = text.addBox(w, h);
        piece.fields.push_back({&f, at, w, h, true, p});
      }
      continue;
    }
    const std::string shown = wraps ? micronBreakable(run.text) : std::string(run.text);
    // Offsets come from the built text and not from the run's length, as the shown string may
    // differ from the source when wrapping is allowed.
    const int start = text.size();
    text.add(shown, p);
    if (run.link) piece.hot.push_back({MicronHotKind::link, start, text.size(), &run, nullptr});
  }
}

} // namespace

// The area the text takes, relative to the block. A table cell that its row did not supply has no
// layout, and so no box.
std::optional<Gdk::Rectangle> MicronPiece::box() const {
  if (!layout) return std::nullopt;
  int w = 0, h = 0;
  layout->get_pixel_size(w, h);
  return Gdk::Rectangle(static_cast<int>(x), static_cast<int>(y), w, h);
}

double micronGridPixels(double textScale) { return kMicronGridFontSize * textScale; }

double micronGridRowHeight(const MicronPaintContext& ctx) {
  // Rounded up to a whole pixel, so that rows stacked under each other do not drift onto fractions
  // of a pixel.
  return std::ceil(micronGridPixels(ctx.textScale) * kMicronGridLineHeight);
}

namespace {

// A table in either layout: columns as wide as their widest cell (long
// cells wrap), every cell inset 8, lines around every cell.
template <typename CellText>
void paintTable(const MicronPaintContext& ctx, const MicronBlock& b, MicronPainted& out, double x0, double maxCell,
                CellText cellText) {
  // Works in two passes, since a cell's place depends on the widest cell of its column and the
  // tallest of its row. The first pass builds and measures the cells, the second places them and
  // moves them into the result.
  const std::size_t columns = micronTableColumns(b);
  std::vector<std::vector<MicronPiece>> grid(b.rows.size());
  std::vector<double> colWidth(columns, 0), rowHeight(b.rows.size(), 0);
  for (std::size_t r = 0; r < b.rows.size(); ++r) {
    for (std::size_t c = 0; c < columns; ++c) {
      MicronPiece piece;
      // A row may have fewer cells than the table has columns. The gap is kept as a piece without
      // a layout, so the column indexes still match in the second pass.
      if (c < b.rows[r].size()) {
        piece.layout = cellText(b.rows[r][c], piece, micronColumnAlign(b, c), maxCell);
        colWidth[c] = std::max(colWidth[c], textWidth(piece.layout));
        rowHeight[r] = std::max(rowHeight[r], textHeight(piece.layout));
      }
      grid[r].push_back(std::move(piece));
    }
  }
  const double inset = 8;
  std::vector<double> xs{x0}, ys{0};
  // Each step is the content, the inset on both sides and one pixel of line. Columns of 30 and 50
  // px starting at 0 give lines at 0, 47 and 114, and the table is 115 px wide with the last line.
  for (double w : colWidth) xs.push_back(xs.back() + w + 2 * inset + 1);
  for (double h : rowHeight) ys.push_back(ys.back() + h + 2 * inset + 1);
  for (std::size_t r = 0; r < grid.size(); ++r) {
    for (std::size_t c = 0; c < columns; ++c) {
      MicronPiece& piece = grid[r][c];
      if (!piece.layout) continue;
      const double slack = colWidth[c] - textWidth(piece.layout);
      const MicronAlign a = micronColumnAlign(b, c);
      // Aligns the text inside its column: for a 30 px cell in a 50 px column the slack is 20, so
      // centre moves it by 10 and right by 20. The 1 skips the border line.
      piece.x = xs[c] + 1 + inset + (a == MicronAlign::center ? slack / 2 : a == MicronAlign::right ? slack : 0);
      piece.y = ys[r] + 1 + inset;
      out.pieces.push_back(std::move(piece));
    }
  }
  // Each pair is a position and a length. Positions across already include x0, so the horizontal
  // lines' length has it taken off again.
  for (double x : xs) out.gridLinesX.emplace_back(x, ys.back());
  for (double y : ys) out.gridLinesY.emplace_back(y, xs.back() - x0);
  out.gridColour = ctx.tokens.border;
  out.height = ys.back() + 1;
  out.width = xs.back() + 1;
}

} // namespace

// Builds one block for the character grid. Tables return early with pieces of their own; other
// kinds fill a single text, which becomes one unwrapped layout that is moved sideways for
// alignment.
MicronPainted paintGridBlock(const MicronPaintContext& ctx, int index) {
  const MicronViewState& s = *ctx.state;
  const MicronBlock& b = s.document().blocks[static_cast<std::size_t>(index)];
  MicronPainted out;
  out.block = index;
  const double c = ctx.cell;
  // Depth 0 and 1 are not indented; each level below adds two cells, so depth 3 starts 4 cells in,
  // or 32 px with 8 px cells.
  const double indentCells = 2.0 * std::max(b.depth - 1, 0);
  const double indent = indentCells * c;
  const double rowWidth = std::max(ctx.gridWidth - indent, 0.0);
  const double rowHeight = micronGridRowHeight(ctx);
  RichText text(gridFont(ctx));
  MicronPiece piece;
  MicronAlign align = MicronAlign::left;

  switch (b.kind) {
  case MicronBlockKind::table: {
    // A cell may grow to 80 character cells before it wraps.
    paintTable(ctx, b, out, indent, 80 * c,
               [&](const MicronCell& cell, MicronPiece& p, MicronAlign a, double maxWidth) {
                 RichText t(gridFont(ctx));
                 gridSpans(ctx, t, p, cell, ctx.gridBase, true);
                 auto layout = t.layout(ctx.pango, kMicronGridLineHeight, pangoAlign(a), -1);
                 // Measured without a limit first: setting the width on every cell would make
                 // narrow ones take the full limit for their alignment.
                 if (textWidth(layout) > maxWidth) {
                   layout->set_width(static_cast<int>(maxWidth * PANGO_SCALE));
                   layout->set_wrap(Pango::WRAP_WORD_CHAR);
                 }
                 return layout;
               });
    // Keeps a table with little or no content at least one row high.
    out.height = std::max(out.height, rowHeight);
    return out;
  }
  case MicronBlockKind::divider: {
    MicronPaint p = ctx.gridBase;
    if (b.style.fg) p.colour = micronOpaque(*b.style.fg);
    text.add(micronDividerText(b.dividerChar, c, rowWidth, ctx.cellOf), p);
    break;
  }
  case MicronBlockKind::partial: {
    MicronPaint p = ctx.gridBase;
    p.colour = kMicronLinkColour;
    p.underline = true;
    text.add("[section " + std::string(b.partialUrl.value_or("")) + "]", p);
    // The text was empty before, so the range from 0 to its size is exactly this label.
    piece.hot.push_back({MicronHotKind::partial, 0, text.size(), nullptr, nullptr});
    break;
  }
  case MicronBlockKind::heading: {
    const MicronHeadingColours colours = micronHeadingColours(b.depth);
    MicronPaint p = ctx.gridBase;
    p.colour = colours.text;
    p.background = colours.bar;
    // The prefix is part of the painted text and depends on the fold state, so the block has to be
    // painted again when it folds or unfolds.
    if (b.fold) text.add(micronFoldPrefix(s.isCollapsed(index)), p);
    gridSpans(ctx, text, piece, b.inlines, p, false);
    // The bar is drawn as a fill across the row and not left to the text background, which would
    // end with the last letter.
    out.fill = colours.bar;
    out.fillX = indent;
    out.fillWidth = rowWidth;
    out.foldRow = b.fold.has_value();
    align = b.align;
    break;
  }
  case MicronBlockKind::literal:
    // Literal runs are added as they are, with no breakable form, links or fields recorded, and
    // always stay left aligned.
    for (const MicronInline& run : b.inlines) text.add(run.text, micronGridPaint(ctx.gridBase, run));
    break;
  default:
    gridSpans(ctx, text, piece, b.inlines, ctx.gridBase, false);
    align = b.align;
  }
  piece.layout = text.layout(ctx.pango, kMicronGridLineHeight, Pango::ALIGN_LEFT, -1);
  const double tw = textWidth(piece.layout);
  piece.x = indent;
  if (align != MicronAlign::left) {
    // The width in cells is taken without the indent, because the row box starts at the indent.
    const double blockWidth = (s.cells(b) - indentCells) * c;
    const double box = micronRowBoxWidth(rowWidth, blockWidth, ctx.visibleWidth, indent);
    // With an indent of 16, a box of 400 and text of 100, centre gives 16 + 150 = 166 and right
    // gives 316. Text wider than the box would give a negative shift, so it stays at the indent.
    piece.x = indent + std::max(0.0, align == MicronAlign::center ? (box - tw) / 2 : box - tw);
  }
  // An empty line still takes up one row.
  out.height = std::max(textHeight(piece.layout), rowHeight);
  out.width = piece.x + tw;
  // Added after the links of the row, so their indexes in the list do not depend on whether the
  // row folds.
  if (out.foldRow) piece.hot.push_back({MicronHotKind::fold, 0, text.size(), nullptr, nullptr});
  out.pieces.push_back(std::move(piece));
  return out;
}

namespace {

std::string iconGlyph(std::string_view name, const char* fallback) {
  const auto cp = materialIcons().lookup(name);
  // Uses the icon font's code point when the name is known, else a common character with a similar
  // shape.
  return cp ? utf8(*cp) : fallback;
}

// The app style's rich text of a list of runs (the view's `_text`).
Glib::RefPtr<Pango::Layout> appText(const MicronPaintContext& ctx, MicronPiece& piece, MicronRuns runs,
                                    int headingLevel, bool literal, MicronAlign align, double wrapWidth) {
  const MicronViewState& s = *ctx.state;
  // Headings shrink by a pixel a level: 22 px at level 1, 20 px at level 3, against 14 px for body
  // text, all times the text scale. This is the base font; each run then brings its own size.
  const double px = (headingLevel > 0 ? 23 - headingLevel : 14) * ctx.textScale;
  RichText text(Font{literal ? kMicronGridFamilies : kSansFamily, px, 400});
  for (const MicronInline& run : runs) {
    MicronAppText look = micronAppText(run, ctx.tokens, headingLevel, literal);
    const Font font{literal ? kMicronGridFamilies : kSansFamily, look.fontSize * ctx.textScale, look.paint.weight};
    if (run.field) {
      const MicronField& f = *run.field;
      if (f.kind == MicronFieldKind::checkbox || f.kind == MicronFieldKind::radio) {
        const bool on = s.isChecked(f.id);
        const bool radio = f.kind == MicronFieldKind::radio;
        const std::string glyph = radio ? iconGlyph(on ? "radio_button_checked" : "radio_button_unchecked", on ? "◉" : "○")
                                        : iconGlyph(on ? "check_box" : "check_box_outline_blank", on ? "☑" : "☐");
        MicronPaint p = look.paint;
        // The run's background is left out, so the glyph stands on the page's own colour.
        p.background.reset();
        // The accent marks a ticked control only while the page can be used; without interaction
        // both states are equally faint.
        p.colour = ctx.interactive ? (on ? micronAppLinkColour(ctx.tokens) : ctx.tokens.inkMuted) : ctx.tokens.inkFaint;
        const int start = text.size();
        text.add(glyph, p, Font{kIconFamily, 20 * ctx.textScale, 400});
        // The 20 px icon is larger than body text, so it is lowered by 4 px, before the next run
        // is added.
        text.lower(start, 4 * ctx.textScale);
        piece.hot.push_back({MicronHotKind::check, start, text.size(), &run, &f});
      } else {
        const double w = micronAppFieldWidth(f);
        // Each row after the first adds 20 px, and 8 px are spare. With a 56 px control and 3 rows
        // at scale 1 the line reserves 56 + 40 + 8 = 104 px while the slot is told 96, leaving a
        // gap of 4 px above and below.
        const double h = ctx.appFieldHeight + (MicronViewState::rows(f) - 1) * 20 * ctx.textScale + 8;
        const int at = text.addBox(w, h);
        piece.fields.push_back({&f, at, w, h - 8, false, look.paint});
      }
      continue;
    }
    const int start = text.size();
    // A link that cannot be followed is only dimmed. Its range is still recorded below, so its
    // tooltip goes on showing the target.
    if (run.link && !ctx.interactive) look.paint.colour = ctx.tokens.inkFaint;
    text.add(micronBreakable(run.text), look.paint, font);
    if (run.link) piece.hot.push_back({MicronHotKind::link, start, text.size(), &run, nullptr});
  }
  return text.layout(ctx.pango, 1.5, pangoAlign(align), wrapWidth);
}

} // namespace

MicronPainted paintAppBlock(const MicronPaintContext& ctx, int index) {
  const MicronViewState& s = *ctx.state;
  const MicronBlock& b = s.document().blocks[static_cast<std::size_t>(index)];
  MicronPainted out;
  out.block = index;
  const MicronInsets in = micronAppInsets(b);
  // The floor of 40 px keeps a deeply indented block or a very narrow view from asking for a zero
  // or negative width.
  const double width = std::max(ctx.contentWidth - in.left - in.right, 40.0);
  MicronPiece piece;
  switch (b.kind) {
  case MicronBlockKind::divider:
    out.rule = ctx.tokens.border;
    // The line is drawn at half the height rounded down: 8 px of space, 1 px of line, 8 px of
    // space.
    out.height = 17;
    out.width = ctx.contentWidth;
    return out;
  case MicronBlockKind::table:
    paintTable(ctx, b, out, in.left, 480 * ctx.textScale,
               [&](const MicronCell& cell, MicronPiece& p, MicronAlign a, double maxWidth) {
                 auto layout = appText(ctx, p, cell, 0, false, a, -1);
                 if (textWidth(layout) > maxWidth) {
                   layout->set_width(static_cast<int>(maxWidth * PANGO_SCALE));
                   layout->set_wrap(Pango::WRAP_WORD_CHAR);
                 }
                 return layout;
               });
    return out;
  case MicronBlockKind::partial: {
    RichText text(Font{kSansFamily, 14 * ctx.textScale, 500});
    MicronPaint p;
    p.colour = ctx.interactive ? micronAppLinkColour(ctx.tokens) : ctx.tokens.inkFaint;
    p.weight = 500;
    text.add(iconGlyph("subdirectory_arrow_right", "↳") + " ", p, Font{kIconFamily, 18 * ctx.textScale, 400});
    // Lowers everything added so far, which is just the arrow, so it has to come before the label
    // is added.
    text.lower(0, 3 * ctx.textScale);
    text.add("Open section " + micronBreakable(b.partialUrl.value_or("")), p);
    piece.layout = text.layout(ctx.pango, 1.5, Pango::ALIGN_LEFT, width);
    piece.hot.push_back({MicronHotKind::partial, 0, text.size(), nullptr, nullptr});
    // The 6 px above the text and the 12 added to the height leave 6 px on both sides.
    piece.y = 6;
    out.height = textHeight(piece.layout) + 12;
    out.width = textWidth(piece.layout);
    out.pieces.push_back(std::move(piece));
    return out;
  }
  default: {
    const int level = b.kind == MicronBlockKind::heading ? b.depth : 0;
    double x = in.left;
    std::optional<MicronPiece> chevron;
    if (b.fold) {
      chevron.emplace();
      // The chevron gets a layout of its own beside the text, so wrapped lines start under the
      // text and not under the icon.
      RichText icon(Font{kIconFamily, 20 * ctx.textScale, 400});
      MicronPaint p;
      p.colour = ctx.tokens.inkMuted;
      icon.add(iconGlyph(s.isCollapsed(index) ? "chevron_right" : "expand_more", s.isCollapsed(index) ? "›" : "⌄"), p);
      chevron->layout = icon.layout(ctx.pango, 1.0, Pango::ALIGN_LEFT, -1);
      chevron->x = x;
      // The text's left edge moves right by the icon and a 4 px gap, and the wrap width below
      // shrinks with it.
      x += textWidth(chevron->layout) + 4;
      out.foldRow = true;
    }
    piece.layout = appText(ctx, piece, b.inlines, level, b.kind == MicronBlockKind::literal, b.align,
                           std::max(ctx.contentWidth - x, 40.0));
    piece.x = x;
    piece.y = in.top;
    if (chevron) {
      // Centred on the first line of the text.
      Pango::Rectangle ink, logical;
      piece.layout->get_line(0)->get_pixel_extents(ink, logical);
      chevron->y = in.top + std::max(0.0, (logical.get_height() - textHeight(chevron->layout)) / 2);
      // The chevron becomes piece 0 and the text piece 1. Only the text piece carries the fold
      // range, so the row has a single stop for it.
      out.pieces.push_back(std::move(*chevron));
    }
    if (out.foldRow) piece.hot.push_back({MicronHotKind::fold, 0, static_cast<int>(piece.layout->get_text().bytes()), nullptr, nullptr});
    // Empty text still takes one line of body text, 14 × 1.5 = 21 px at scale 1, between the
    // insets.
    out.height = in.top + std::max(textHeight(piece.layout), 14 * ctx.textScale * 1.5) + in.bottom;
    out.width = x + textWidth(piece.layout);
    out.pieces.push_back(std::move(piece));
    return out;
  }
  }
}

} // namespace quarn
