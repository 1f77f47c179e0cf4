/*
 * Assembles the kit's headers in their constructors: children are created as managed widgets,
 * shown one by one and packed into a column or row that goes to setContent(). Frame colours come
 * from look callbacks that take the theme's tokens, and labels name the token they are drawn in.
 * Wordmark and HeaderAction work out concrete colours themselves, so both hold a theme
 * subscription and compute them again when the theme changes.
 */
#include "lib/widgets/kit_headers.hpp"

#include "lib/theme/text_styling.hpp"
#include "lib/theme/theme_host.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_marks.hpp"
#include "lib/widgets/kit_messages.hpp"
#include "lib/widgets/tooltips.hpp"

namespace quarn {
namespace {

// "QUAR" in ink and the final "N" in accent.
class Wordmark : public Gtk::Label {
public:
  Wordmark() : Gtk::Label("QUARN") {
    set_xalign(0);
    set_ellipsize(Pango::ELLIPSIZE_END);
    set_single_line_mode(true);
    restyle();
    theme_ = onThemeChanged([this]() { restyle(); });
  }

private:
  // Colours are baked into the attribute list as plain values, so a theme change needs a whole new
  // list; set_attributes() replaces the old one.
  void restyle() {
    const QuarnTokens& tk = t(*this);
    Pango::AttrList attrs = textAttributes(QuarnType::sans({.color = tk.ink, .fontSize = 20, .fontWeight = 600}));
    // Pango's channels are 16 bits wide: times 257, 255 becomes 65535 and 128 becomes 32896, so
    // full intensity stays full.
    const auto channel = [](int c) { return static_cast<guint16>(c * 257); };
    PangoAttribute* last = pango_attr_foreground_new(channel(tk.accent.red()), channel(tk.accent.green()),
                                                     channel(tk.accent.blue()));
    last->start_index = 4; // "QUAR" is 4 bytes
    // The end is exclusive, so bytes 4 to 5 cover just the "N".
    last->end_index = 5;
    // The list takes ownership of the attribute, so it must not be freed here.
    pango_attr_list_insert(attrs.gobj(), last);
    set_attributes(attrs);
  }
  // The callback captures this, so the subscription is a member and goes when the label does.
  Subscription theme_;
};

} // namespace

ScreenHeader::ScreenHeader(const std::string& title, std::vector<Gtk::Widget*> actions, bool showWordmark) {
  setLook([](const QuarnTokens& tk) { return FrameLook{.fill = tk.bg}; });
  setPadding({.left = 16, .top = 16, .right = 16, .bottom = 12});
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);

  if (showWordmark) {
    auto* mark = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    mark->set_name("screen_header_wordmark");
    mark->set_margin_bottom(12);
    auto* logo = Gtk::make_managed<QuarnLogo>(27);
    logo->show();
    mark->pack_start(*logo, Gtk::PACK_SHRINK);
    auto* word = Gtk::make_managed<Wordmark>();
    word->show();
    mark->pack_start(*word, Gtk::PACK_EXPAND_WIDGET);
    mark->show();
    column->pack_start(*mark, Gtk::PACK_SHRINK);
  }

  auto* titleLabel =
      Gtk::make_managed<KitLabel>(title, sansStyle(27, 600, std::nullopt, -0.5), &QuarnTokens::ink);
  titleLabel->set_name("screen_header_title");
  titleLabel->set_line_wrap(true);
  titleLabel->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  titleLabel->show();

  std::vector<Gtk::Widget*> given;
  // Null entries are dropped first, so a list of nothing but nulls gives the same plain title as
  // an empty one.
  for (Gtk::Widget* a : actions) {
    if (a) given.push_back(a);
  }
  if (given.empty()) {
    column->pack_start(*titleLabel, Gtk::PACK_SHRINK);
  } else {
    auto* actionRow = Gtk::make_managed<WrapBox>(6, 6, WrapAlign::end, CrossAlign::center);
    actionRow->set_name("screen_header_actions");
    for (Gtk::Widget* a : given) {
      actionRow->append(a);
      a->show();
    }
    actionRow->show();
    // With room for both, the title sits at the start and the actions at the end of one run;
    // otherwise the actions go to a second run, 10 px below.
    auto* line = Gtk::make_managed<WrapBox>(12, 10, WrapAlign::spaceBetween, CrossAlign::center);
    line->append(titleLabel);
    line->append(actionRow);
    line->show();
    column->pack_start(*line, Gtk::PACK_SHRINK);
  }
  setContent(column);
}

SectionHeader::SectionHeader(const std::string& label)
    : KitLabel(upperCase(label), sansStyle(11, 600, std::nullopt, 1.5), &QuarnTokens::inkMuted) {
  set_margin_bottom(10);
}

BzBackHeader::BzBackHeader(const std::string& title, std::function<void()> onBack, Gtk::Widget* trailing,
                           Gtk::Widget* besideTitle) {
  setLook([](const QuarnTokens& tk) {
    return FrameLook{.fill = tk.surface, .border = tk.border, .borderWidth = 1, .bottomLineOnly = true};
  });
  setPadding({.left = 6, .top = 8, .right = 16, .bottom = 8});
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL);
  KitFrame* back = makeIconButton("chevron_left", 28, &QuarnTokens::accent, std::move(onBack), 0, 8);
  back->setPadding(Insets::all(4));
  back->setAccessibleName("Back");
  setKey(*back, "bz_back_button");
  back->show();
  row->pack_start(*back, Gtk::PACK_SHRINK);
  auto* label = Gtk::make_managed<KitLabel>(title, sansStyle(19, 700), &QuarnTokens::ink);
  setKey(*label, "bz_back_title");
  ellipsizeLine(*label);
  label->set_single_line_mode(true);
  label->set_margin_start(2);
  label->show();
  // With something beside it the title keeps to its own width, so that the widget follows the text
  // directly; alone it takes the spare width.
  row->pack_start(*label, besideTitle ? Gtk::PACK_SHRINK : Gtk::PACK_EXPAND_WIDGET);
  if (besideTitle) {
    // Ownership passes to the row, so the caller must not delete the widget; the same goes for
    // trailing.
    Gtk::Widget* beside = Gtk::manage(besideTitle);
    beside->set_valign(Gtk::ALIGN_CENTER);
    beside->set_margin_start(8);
    beside->show();
    row->pack_start(*beside, Gtk::PACK_SHRINK);
  }
  if (trailing) {
    Gtk::Widget* tr = Gtk::manage(trailing);
    tr->set_valign(Gtk::ALIGN_CENTER);
    tr->show();
    row->pack_end(*tr, Gtk::PACK_SHRINK);
  }
  setContent(row);
}

HeaderAction::HeaderAction(const std::string& icon, std::function<void()> onTap, bool filled, const std::string& tooltip)
    : filled_(filled) {
  // Reads filled_ and tappable() when the look is evaluated, so it follows a later
  // setOnTapAction(). Colours without a border give a transparent one of width 0.
  setLook([this](const QuarnTokens& tk) {
    const HeaderActionColors c = headerActionColors(tk, filled_, tappable());
    return FrameLook{.fill = c.background,
                     .border = c.border.value_or(kTransparent),
                     .borderWidth = c.border ? 1.0 : 0.0,
                     .radius = 10};
  });
  set_size_request(44, 44);
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_CENTER);
  icon_ = Gtk::make_managed<KitIcon>(icon, 18, &QuarnTokens::inkMuted);
  setContent(icon_);
  setAccessibleRole(AccessRole::button);
  setQuarnTooltip(*this, tooltip);
  theme_ = onThemeChanged([this]() { recolor(); });
  // Comes last because it ends in recolor(), which dereferences icon_ and so needs the icon built
  // above.
  setOnTapAction(std::move(onTap));
}

// Whether the button is tappable depends on the handler, and the icon and feedback colours depend
// on that, so they are set again after the handler changes.
void HeaderAction::setOnTapAction(std::function<void()> onTap) {
  setOnTap(std::move(onTap));
  recolor();
}

// Covers the two colours that are stored as values; background and border are worked out in the
// look callback.
void HeaderAction::recolor() {
  const HeaderActionColors c = headerActionColors(t(*this), filled_, tappable());
  icon_->setPaint(c.icon);
  setFeedbackColor(c.icon);
}

SheetGrabHandle::SheetGrabHandle()
    : KitCanvas(40, 4, [](const Cairo::RefPtr<Cairo::Context>& cr, const QuarnTokens& tk, double w, double h) {
        // A radius of 2 is half the height of 4, which makes both ends full half circles.
        roundedRectPath(cr, 0, 0, w, h, 2);
        setSourceColor(cr, tk.border);
        cr->fill();
      }) {
  set_halign(Gtk::ALIGN_CENTER);
  set_margin_top(10);
  set_margin_bottom(16);
}

} // namespace quarn
