/*
 * Assembles message blocks and small text controls from managed GTK children, mostly once in their
 * constructors. Tone is turned into token slots for icons and text, while frame looks work out
 * their colours from the tokens they are given. Optional parameters decide which children exist,
 * and a few label pointers are kept so that text can change in place. Close buttons share one icon
 * button helper, and the wrapping labels share another.
 */
#include "lib/widgets/kit_messages.hpp"

#include <cmath>

#include "lib/theme/theme_host.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_access.hpp"
#include "lib/widgets/navigator.hpp"
#include "lib/widgets/tooltips.hpp"

namespace quarn {
namespace {
// GTK margins and size requests are whole numbers. Rounding goes to the nearest, so 7.6 becomes 8
// where a plain cast would give 7.
int px(double v) { return static_cast<int>(std::lround(v)); }

// Hands back the same pointer so that it can wrap a make_managed call in place. It also shows the
// label, so one that should start hidden must be hidden after this call.
KitLabel* wrapping(KitLabel* label) {
  wrapLines(*label);
  label->show();
  return label;
}
} // namespace

// The frame is managed, so the container it is packed into becomes its owner. `onTap` may be empty
// here and set later, as the sheet header does.
KitFrame* makeIconButton(const std::string& icon, double iconSize, Paint color, std::function<void()> onTap,
                         double edge, double radius) {
  // The look has a radius but no fill or border of its own.
  auto* frame = Gtk::make_managed<KitFrame>([radius](const QuarnTokens&) { return FrameLook{.radius = radius}; });
  frame->setContent(Gtk::make_managed<KitIcon>(icon, iconSize, color));
  // An edge of 0 or less sets no size request, leaving the button as large as its icon and
  // padding.
  if (edge > 0) frame->set_size_request(px(edge), px(edge));
  frame->set_valign(Gtk::ALIGN_CENTER);
  frame->setFeedbackColor(color);
  frame->setAccessibleRole(AccessRole::button);
  frame->setOnTap(std::move(onTap));
  return frame;
}

// ---------------------------------------------------------------- banner

QuarnBanner::QuarnBanner(QuarnBannerParams params) : params_(std::move(params)) {
  // `params` has already been moved from, so everything below reads `params_`. The look captures a
  // copy of the tone and needs no pointer to the banner.
  const QuarnBannerTone tone = params_.tone;
  setLook([tone](const QuarnTokens& tk) {
    const ToneColors c = toneColors(tk, tone);
    return FrameLook{.fill = c.tint, .border = bannerBorder(tk, tone), .borderWidth = 1, .radius = 12};
  });
  setPadding({.left = 12, .top = 10, .right = 10, .bottom = 10});
  setClipContent(true);
  set_margin_start(px(params_.margin.left));
  set_margin_top(px(params_.margin.top));
  set_margin_end(px(params_.margin.right));
  set_margin_bottom(px(params_.margin.bottom));

  // The tone colour as a token slot, so the icons follow theme changes.
  Color QuarnTokens::*toneSlot = &QuarnTokens::info;
  // The tone `success` maps to the slot named `ok`. A new tone needs a case here, or its icons
  // would keep the info colour set above.
  switch (tone) {
  case QuarnBannerTone::info: toneSlot = &QuarnTokens::info; break;
  case QuarnBannerTone::warn: toneSlot = &QuarnTokens::warn; break;
  case QuarnBannerTone::danger: toneSlot = &QuarnTokens::danger; break;
  case QuarnBannerTone::accent: toneSlot = &QuarnTokens::accent; break;
  case QuarnBannerTone::success: toneSlot = &QuarnTokens::ok; break;
  }

  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL);
  auto* icon = Gtk::make_managed<KitIcon>(params_.icon, 16, toneSlot);
  icon->show();
  row->pack_start(*icon, Gtk::PACK_SHRINK);

  auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  texts->set_margin_start(10);
  texts->set_valign(Gtk::ALIGN_CENTER);
  texts->pack_start(*wrapping(Gtk::make_managed<KitLabel>(params_.title, sansStyle(12.5, 600, 1.3), &QuarnTokens::ink)),
                    Gtk::PACK_SHRINK);
  if (params_.subtitle) {
    auto* sub = wrapping(Gtk::make_managed<KitLabel>(*params_.subtitle, sansStyle(11.5, std::nullopt, 1.4),
                                                     &QuarnTokens::inkMuted));
    sub->set_margin_top(2);
    texts->pack_start(*sub, Gtk::PACK_SHRINK);
    // Stays null when the banner is built without a subtitle; setSubtitle relies on that.
    subtitle_ = sub;
  }
  texts->show();
  row->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);

  // The action takes the place of the chevron. A banner with both an action and onTap is still
  // pressable as a whole, but shows no chevron.
  if (params_.actionLabel) {
    auto* action = Gtk::make_managed<QuarnButton>(QuarnButtonParams{.label = *params_.actionLabel,
                                                                    .onPressed = params_.onAction,
                                                                    .variant = QuarnButtonVariant::ghost,
                                                                    .size = QuarnButtonSize::small});
    if (params_.actionKey.empty()) action->set_name("quarn_banner_action");
    else setKey(*action, params_.actionKey);
    action->set_margin_start(8);
    action->show();
    row->pack_start(*action, Gtk::PACK_SHRINK);
  } else if (params_.onTap) {
    auto* chevron = Gtk::make_managed<KitIcon>("chevron_right", 17, toneSlot);
    chevron->set_name("quarn_banner_chevron");
    chevron->set_margin_start(6);
    chevron->show();
    row->pack_start(*chevron, Gtk::PACK_SHRINK);
  }
  if (params_.onClose) {
    // With no fixed edge, the 15 icon and a padding of 4 on each side give a button about 23 wide.
    KitFrame* close = makeIconButton("close", 15, &QuarnTokens::inkFaint, params_.onClose, 0, 8);
    close->setPadding(Insets::all(4));
    // The button holds only an icon, so its spoken name has to be given separately.
    close->setAccessibleName("Close");
    close->set_name("quarn_banner_close");
    close->set_margin_start(2);
    close->show();
    row->pack_start(*close, Gtk::PACK_SHRINK);
  }
  setContent(row);
  // Copied rather than moved, because params() still hands out the stored parameters.
  if (params_.onTap) setOnTap(params_.onTap);
}

void QuarnBanner::setSubtitle(const std::string& subtitle) {
  // Returns before touching `params_`, so params() never reports a subtitle that is not on screen.
  if (!subtitle_) return;
  params_.subtitle = subtitle;
  setTextIfChanged(*subtitle_, subtitle);
}

// ---------------------------------------------------------------- callout

QuarnCallout::QuarnCallout(QuarnCalloutParams params) {
  // The parameters are gone once the constructor ends, so the look keeps its own copy of the tone.
  const QuarnBannerTone tone = params.tone;
  setLook([tone](const QuarnTokens& tk) { return FrameLook{.fill = toneColors(tk, tone).tint, .radius = 12}; });
  setPadding(Insets::all(12));

  Color QuarnTokens::*toneSlot = &QuarnTokens::info;
  Color QuarnTokens::*textSlot = &QuarnTokens::ink;
  // Icon and text use separate slots. Warn, accent and success have an ink of their own for text,
  // while info and danger keep the normal ink and colour only the icon.
  switch (tone) {
  case QuarnBannerTone::info: toneSlot = &QuarnTokens::info; textSlot = &QuarnTokens::ink; break;
  case QuarnBannerTone::warn: toneSlot = &QuarnTokens::warn; textSlot = &QuarnTokens::warnInk; break;
  case QuarnBannerTone::danger: toneSlot = &QuarnTokens::danger; textSlot = &QuarnTokens::ink; break;
  case QuarnBannerTone::accent: toneSlot = &QuarnTokens::accent; textSlot = &QuarnTokens::accentInk; break;
  case QuarnBannerTone::success: toneSlot = &QuarnTokens::ok; textSlot = &QuarnTokens::okInk; break;
  }

  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL);
  auto* icon = Gtk::make_managed<KitIcon>(params.icon, 16, toneSlot);
  // Top alignment with a 1 px nudge keeps the icon beside the first line however far the body
  // wraps.
  icon->set_valign(Gtk::ALIGN_START);
  icon->set_margin_top(1);
  icon->show();
  row->pack_start(*icon, Gtk::PACK_SHRINK);
  auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  texts->set_margin_start(10);
  if (params.title) {
    auto* title = wrapping(Gtk::make_managed<KitLabel>(*params.title, sansStyle(12.5, 600), textSlot));
    title->set_name("quarn_callout_title");
    // The gap belongs to the title, so a callout without one has no empty space above its body.
    title->set_margin_bottom(3);
    texts->pack_start(*title, Gtk::PACK_SHRINK);
  }
  auto* body = wrapping(Gtk::make_managed<KitLabel>(params.body, sansStyle(12, std::nullopt, 1.45), textSlot));
  body->set_name("quarn_callout_body");
  texts->pack_start(*body, Gtk::PACK_SHRINK);
  texts->show();
  row->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
  setContent(row);
}

// ---------------------------------------------------------------- small texts

QuarnHint::QuarnHint(const std::string& text)
    : KitLabel(text, sansStyle(11.5, 400, 1.45), &QuarnTokens::inkMuted) {
  wrapLines(*this);
}

// A missing letter spacing is passed on as it is, leaving the choice to monoStyle.
Mono::Mono(const std::string& text, double size, std::optional<Paint> color, int weight,
           std::optional<double> letterSpacing)
    : KitLabel(text, monoStyle(size, weight, letterSpacing), color.value_or(&QuarnTokens::inkMuted)) {}

// The base class gets the capitals while `text` keeps the original: "Port" is drawn as "PORT" but
// named "Port" to assistive tools.
QuarnFieldLabel::QuarnFieldLabel(const std::string& text)
    : Mono(upperCase(text), 10, &QuarnTokens::inkFaint, 500, 1.2) {
  // Read as written, not in the capitals it is drawn in.
  setAccessibleName(*this, text);
  set_margin_start(2);
  set_margin_bottom(6);
}

// ---------------------------------------------------------------- empty state

QuarnEmptyState::QuarnEmptyState(QuarnEmptyStateParams params) : Gtk::Box(Gtk::ORIENTATION_VERTICAL) {
  // Centring both ways gives the block its natural size in the middle of the free space, instead
  // of stretching it.
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_CENTER);
  set_margin_start(32);
  set_margin_end(32);
  set_margin_top(24);
  set_margin_bottom(24);

  auto* icon = Gtk::make_managed<KitIcon>(params.icon, 36, &QuarnTokens::inkFaint);
  icon->show();
  pack_start(*icon, Gtk::PACK_SHRINK);

  auto* title = wrapping(Gtk::make_managed<KitLabel>(params.title, sansStyle(15, 600), &QuarnTokens::ink));
  title->set_name("quarn_empty_title");
  // Justify centres wrapped lines against each other, and xalign centres the text block within the
  // label. Both are needed for one line and for several.
  title->set_justify(Gtk::JUSTIFY_CENTER);
  title->set_xalign(0.5);
  title->set_margin_top(12);
  pack_start(*title, Gtk::PACK_SHRINK);

  // The label is made even without a body, so that setBody can fill it later without changing the
  // order of the children.
  body_ = wrapping(Gtk::make_managed<KitLabel>(params.body.value_or(""), sansStyle(12.5, std::nullopt, 1.45),
                                               &QuarnTokens::inkMuted));
  body_->set_name("quarn_empty_body");
  body_->set_justify(Gtk::JUSTIFY_CENTER);
  body_->set_xalign(0.5);
  body_->set_margin_top(6);
  // Must follow wrapping(), which shows the label. The flag keeps a parent's show_all from
  // revealing a body that is absent.
  body_->set_no_show_all(true);
  body_->set_visible(params.body.has_value());
  pack_start(*body_, Gtk::PACK_SHRINK);

  // The button box is made only when it will hold something, since its top margin of 18 would
  // otherwise leave a gap.
  if (params.primary || params.secondary) {
    auto* buttons = Gtk::make_managed<WrapBox>(10, 10, WrapAlign::center);
    buttons->set_name("quarn_empty_buttons");
    buttons->set_margin_top(18);
    // The list order puts the primary button first; either one may be null and is then skipped.
    for (QuarnButton* b : {params.primary, params.secondary}) {
      if (!b) continue;
      buttons->append(b);
      b->show();
    }
    buttons->show();
    pack_start(*buttons, Gtk::PACK_SHRINK);
  }
}

// No value hides the label, but an empty string counts as a body and leaves it visible, margin
// included.
void QuarnEmptyState::setBody(const std::optional<std::string>& body) {
  body_->set_text(body.value_or(""));
  body_->set_visible(body.has_value());
}

// ---------------------------------------------------------------- sheet header

QuarnSheetHeader::QuarnSheetHeader(QuarnSheetHeaderParams params) : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL) {
  set_margin_start(16);
  set_margin_end(8);
  set_margin_bottom(12);
  if (params.leading) {
    // manage() passes ownership to the box the widget is packed into, so the caller must not
    // delete it.
    Gtk::Widget* leading = Gtk::manage(params.leading);
    leading->set_margin_end(10);
    leading->set_valign(Gtk::ALIGN_CENTER);
    leading->show();
    pack_start(*leading, Gtk::PACK_SHRINK);
  }
  auto* title = wrapping(Gtk::make_managed<KitLabel>(params.title, sansStyle(16, 700), &QuarnTokens::ink));
  title->set_name("quarn_sheet_title");
  title->set_valign(Gtk::ALIGN_CENTER);
  // The title takes all spare width, which pushes the close button to the far end.
  pack_start(*title, Gtk::PACK_EXPAND_WIDGET);

  std::function<void()> onClose = params.onClose;
  // Made without a tap handler first, because the default handler below needs the button's own
  // pointer.
  KitFrame* close = makeIconButton("close", 20, &QuarnTokens::inkMuted, nullptr, 40, 10);
  if (!onClose) {
    // The navigator is looked up at the press, not now, as the button is not yet inside a sheet
    // during construction. If none is found, the press does nothing.
    onClose = [close]() {
      if (Navigator* nav = Navigator::maybeOf(*close)) nav->pop();
    };
  }
  close->setOnTap(std::move(onClose));
  close->set_name("quarn_sheet_close");
  setQuarnTooltip(*close, "Close");
  close->show();
  pack_start(*close, Gtk::PACK_SHRINK);
}

} // namespace quarn
