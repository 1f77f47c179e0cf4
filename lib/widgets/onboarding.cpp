/*
 * Builds the first-run page and its heading, choice card and main button as trees of managed
 * widgets, each owned by the container it is put into. The page stacks a bar, a progress strip,
 * scrolling content and a footer in one column, and its busy state governs "Back". The main button
 * keeps its state in params_: setBusy() and setOnPressed() change that and call update(), which
 * rebuilds the visible row, while activateTap() reads the same state at the moment of the tap to
 * choose a handler.
 */
#include "lib/widgets/onboarding.hpp"

#include <cmath>
#include <utility>

#include "lib/theme/logic/theme_css.hpp"
#include "lib/theme/theme_host.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_marks.hpp"
#include "lib/widgets/logic/kit_style.hpp"
#include "lib/widgets/logic/onboarding.hpp"
#include "lib/widgets/max_width_box.hpp"

namespace quarn {
namespace {

// g_utf8_strup maps whole characters, not bytes, so the result can be longer than the input: "ß"
// becomes "SS". It returns a new buffer, which is copied into the string before g_free releases
// it.
std::string upper(const std::string& text) {
  gchar* up = g_utf8_strup(text.c_str(), static_cast<gssize>(text.size()));
  std::string out(up);
  g_free(up);
  return out;
}

// Returns the label it was given, so the call can wrap a constructor in place. WRAP_WORD_CHAR
// breaks between words first and inside a word only when that word alone is too long for the line.
KitLabel* wrapped(KitLabel* label) {
  label->set_line_wrap(true);
  label->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  label->set_xalign(0);
  return label;
}

} // namespace

// ---------------------------------------------------------------- page

OnboardingPage::OnboardingPage(OnboardingPageParams params)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), stage_(std::clamp(params.stage, 0, kOnboardingStages - 1)),
      busy_(params.busy) {
  // stage_ is already clamped here: with four stages, a stage of 7 is held as 3 and -1 as 0, so
  // everything below can use it unchecked.
  get_style_context()->add_class(css_class::page);
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  column->set_margin_start(20);
  column->set_margin_end(20);
  column->set_margin_top(16);
  column->set_margin_bottom(16);

  // The bar: logo, "QUARN" with its last letter in the accent, "Back".
  auto* bar = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  auto* logo = Gtk::make_managed<QuarnLogo>(29);
  bar->pack_start(*logo, Gtk::PACK_SHRINK);
  auto* name = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL);
  auto* quar = Gtk::make_managed<KitLabel>("QUAR", sansStyle(22, 600), &QuarnTokens::ink);
  quar->set_ellipsize(Pango::ELLIPSIZE_END);
  name->pack_start(*quar, Gtk::PACK_SHRINK);
  auto* n = Gtk::make_managed<KitLabel>("N", sansStyle(22, 600), &QuarnTokens::accent);
  name->pack_start(*n, Gtk::PACK_SHRINK);
  // The logo reads the name, once and as a word; the two halves drawn beside
  // it are left out of what a screen reader reads.
  if (AtkObject* accessible = gtk_widget_get_accessible(GTK_WIDGET(logo->gobj()))) {
    atk_object_set_role(accessible, ATK_ROLE_IMAGE);
    atk_object_set_name(accessible, "Quarn");
  }
  for (Gtk::Widget* part : {static_cast<Gtk::Widget*>(quar), static_cast<Gtk::Widget*>(n)}) {
    if (AtkObject* accessible = gtk_widget_get_accessible(part->gobj())) {
      atk_object_set_role(accessible, ATK_ROLE_REDUNDANT_OBJECT);
      atk_object_set_name(accessible, "");
    }
  }
  name->set_valign(Gtk::ALIGN_CENTER);
  bar->pack_start(*name, Gtk::PACK_EXPAND_WIDGET);
  // Without a handler there is no button and back_ stays null, which is why setBusy() tests it.
  if (params.onBack) {
    back_ = Gtk::make_managed<Gtk::Button>("Back");
    setKey(*back_, "onboarding_back");
    back_->set_relief(Gtk::RELIEF_NONE);
    back_->get_style_context()->add_class(css_class::textButton);
    back_->set_valign(Gtk::ALIGN_CENTER);
    back_->set_sensitive(!busy_);
    back_->signal_clicked().connect(params.onBack);
    bar->pack_end(*back_, Gtk::PACK_SHRINK);
  }
  column->pack_start(*bar, Gtk::PACK_SHRINK);

  // Four segments 3 high, 5 apart; the first stage + 1 in the accent.
  const auto filled = onboardingSegments(stage_);
  // The drawing function keeps its own copy of the filled flags because it runs long after this
  // constructor has returned; stage_ does not change after construction, so the copy stays right.
  auto* progress = Gtk::make_managed<KitCanvas>(
      1, 3, [filled](const Cairo::RefPtr<Cairo::Context>& cr, const QuarnTokens& t, double w, double h) {
        const double gap = 5;
        // The gaps come off first and the rest is shared equally: at w = 540, (540 - 15) / 4 =
        // 131.25, so the third segment starts at 2 * 136.25 = 272.5. Below 15 the share turns
        // negative, hence the max with 0 when drawing.
        const double seg = (w - gap * (kOnboardingStages - 1)) / kOnboardingStages;
        for (int i = 0; i < kOnboardingStages; ++i) {
          roundedRectPath(cr, i * (seg + gap), 0, std::max(0.0, seg), h, h / 2);
          setSourceColor(cr, filled[static_cast<std::size_t>(i)] ? t.accent : t.border);
          cr->fill();
        }
      });
  progress->set_name("onboarding_progress");
  progress->set_hexpand(true);
  progress->set_margin_top(14);
  progress->set_margin_bottom(18);
  if (auto accessible = progress->get_accessible()) accessible->set_name(onboardingStageLabel(stage_));
  progress->set_tooltip_text(onboardingStageLabel(stage_));
  column->pack_start(*progress, Gtk::PACK_SHRINK);

  auto* scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroll->set_name("onboarding_body");
  // Never scrolling sideways makes the content fit the page's width, so its labels wrap; only the
  // height may overflow into a scroll bar.
  scroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  if (params.heading) scroll->add(*Gtk::manage(params.heading));
  // GTK puts a child that cannot scroll by itself inside a Viewport, so the scrolled window's
  // child is that wrapper and not the heading. With no heading, or one that scrolls natively, the
  // cast gives null and nothing is done.
  if (auto* viewport = dynamic_cast<Gtk::Viewport*>(scroll->get_child())) viewport->set_shadow_type(Gtk::SHADOW_NONE);
  column->pack_start(*scroll, Gtk::PACK_EXPAND_WIDGET);
  body_ = scroll;

  auto* footer = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 10);
  footer->set_name("onboarding_footer");
  footer->set_margin_top(12);
  for (Gtk::Widget* child : params.children) {
    // Null entries are skipped, so a caller can leave an optional footer part in the list.
    if (!child) continue;
    child->set_hexpand(true);
    footer->pack_start(*Gtk::manage(child), Gtk::PACK_SHRINK);
  }
  column->pack_start(*footer, Gtk::PACK_SHRINK);

  auto* limit = Gtk::make_managed<MaxWidthBox>(580, column);
  limit->set_vexpand(true);
  pack_start(*limit, Gtk::PACK_EXPAND_WIDGET);
}

// The exchange marks the first focus request as used even if a child already has the focus, so the
// special case applies at most once per showing. A first forward Tab goes straight to the
// scrolling body; if nothing there accepts focus, child_focus() returns false and the normal
// order, starting from the bar, takes over.
bool OnboardingPage::on_focus(Gtk::DirectionType direction) {
  const bool opening = !std::exchange(focusedOnce_, true) && !get_focus_child();
  if (opening && direction == Gtk::DIR_TAB_FORWARD && body_->child_focus(direction)) return true;
  return Gtk::Box::on_focus(direction);
}

// Being hidden ends the showing, so a page that is mapped again starts once more in its body.
void OnboardingPage::on_unmap() {
  focusedOnce_ = false;
  Gtk::Box::on_unmap();
}

// Changes only what backAllowed() answers and whether "Back" can be pressed; the footer's widgets
// keep their own state.
void OnboardingPage::setBusy(bool busy) {
  busy_ = busy;
  if (back_) back_->set_sensitive(!busy);
}

// ---------------------------------------------------------------- heading

OnboardingHeading::OnboardingHeading(const std::string& eyebrow, const std::string& title, const std::string& body)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL) {
  set_halign(Gtk::ALIGN_FILL);
  eyebrow_ = wrapped(Gtk::make_managed<KitLabel>(upper(eyebrow), sansStyle(11, 600, std::nullopt, 1.8)));
  eyebrow_->set_name("onboarding_eyebrow");
  // The eyebrow's colour is computed from the tokens rather than named by a token member, so it
  // has to be set again on each theme change. The callback captures this, and its subscription is
  // therefore held in theme_, a member of the same object. Without a theme host the light tokens
  // are used.
  auto recolor = [this]() {
    const ThemeHost* host = ThemeHost::instance();
    eyebrow_->setColor(Paint(onboardingEyebrowColor(host ? host->tokens() : kLightTokens)));
  };
  recolor();
  theme_ = onThemeChanged(recolor);
  pack_start(*eyebrow_, Gtk::PACK_SHRINK);

  auto* heading = wrapped(Gtk::make_managed<KitLabel>(title, sansStyle(32, 600, 1.13, -0.8), &QuarnTokens::ink));
  heading->set_name("onboarding_title");
  heading->set_margin_top(10);
  pack_start(*heading, Gtk::PACK_SHRINK);

  auto* text = wrapped(Gtk::make_managed<KitLabel>(body, sansStyle(14, std::nullopt, 1.5), &QuarnTokens::inkMuted));
  text->set_name("onboarding_body_text");
  text->set_margin_top(12);
  pack_start(*text, Gtk::PACK_SHRINK);
}

// ---------------------------------------------------------------- option

OnboardingOption::OnboardingOption(const std::string& icon, const std::string& title, const std::string& subtitle,
                                   std::function<void()> onTap)
    : KitFrame([](const QuarnTokens& t) {
        return FrameLook{.fill = t.surface, .border = t.border, .borderWidth = 1, .radius = 12};
      },
                 Insets::all(14)) {
  setClipContent(true);
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  auto* tile = Gtk::make_managed<KitFrame>(
      [](const QuarnTokens& t) { return FrameLook{.fill = t.accentSoft, .radius = 10}; });
  tile->setContent(Gtk::make_managed<KitIcon>(icon, 20, &QuarnTokens::accent));
  tile->set_size_request(38, 38);
  tile->set_valign(Gtk::ALIGN_CENTER);
  row->pack_start(*tile, Gtk::PACK_SHRINK);

  auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  texts->set_valign(Gtk::ALIGN_CENTER);
  texts->pack_start(*wrapped(Gtk::make_managed<KitLabel>(title, sansStyle(14, 600), &QuarnTokens::ink)),
                    Gtk::PACK_SHRINK);
  texts->pack_start(
      *wrapped(Gtk::make_managed<KitLabel>(subtitle, sansStyle(12, std::nullopt, 1.5), &QuarnTokens::inkMuted)),
      Gtk::PACK_SHRINK);
  row->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);

  // This test has to come before onTap is moved into setOnTap() below, since a moved-from function
  // can no longer be relied on to say whether there was an action.
  if (onTap) {
    auto* chevron = Gtk::make_managed<KitIcon>("chevron_right", 18, &QuarnTokens::inkFaint);
    chevron->set_name("onboarding_option_chevron");
    chevron->set_valign(Gtk::ALIGN_CENTER);
    row->pack_start(*chevron, Gtk::PACK_SHRINK);
  }
  setContent(row);
  setOnTap(std::move(onTap));
}

// ---------------------------------------------------------------- button

OnboardingButton::OnboardingButton(OnboardingButtonParams params)
    : KitFrame([this](const QuarnTokens& t) {
        // enabled() reads params_, which is constructed after the KitFrame base that receives this
        // function, so the function must not be called until the base constructor has finished.
        const ButtonColors c = buttonColors(t, QuarnButtonVariant::primary, enabled());
        return FrameLook{.fill = c.background, .radius = 10};
      },
                 Insets::symmetric(18, 0)),
      params_(std::move(params)) {
  set_size_request(-1, 49);
  setFeedbackColor(&QuarnTokens::onAccent);
  // Always pressable: a tap while disabled may have something to say.
  setOnTap([]() {});
  setAccessibleRole(AccessRole::button);
  update();
}

void OnboardingButton::setBusy(bool busy) {
  params_.busy = busy;
  update();
}

// An empty function disables the button; a later call with a real one enables it again, unless it
// is busy.
void OnboardingButton::setOnPressed(std::function<void()> onPressed) {
  params_.onPressed = std::move(onPressed);
  update();
}

// Replaces the plain tap action, so the empty handler set in the constructor does no work of its
// own. The choice depends on which handlers are set and on the busy flag.
void OnboardingButton::activateTap() {
  switch (onboardingButtonTap(static_cast<bool>(params_.onPressed), static_cast<bool>(params_.onBlocked),
                              params_.busy)) {
  case OnboardingTap::press: {
    // The handler is called through a copy because it may call setOnPressed() on this button,
    // which would otherwise replace the function while it is still running.
    auto fn = params_.onPressed;
    fn();
    break;
  }
  case OnboardingTap::blocked: {
    auto fn = params_.onBlocked;
    fn();
    break;
  }
  case OnboardingTap::nothing:
    break;
  }
}

// Builds a fresh row on every call instead of editing the old one, so spinner, label and arrow
// cannot drift from params_. Anything that changes params_ has to call this afterwards.
void OnboardingButton::update() {
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  row->set_halign(Gtk::ALIGN_CENTER);
  row->set_valign(Gtk::ALIGN_CENTER);
  const Paint fg = &QuarnTokens::onAccent;
  if (params_.busy) {
    auto* spinner = Gtk::make_managed<KitSpinner>(18, 2, fg);
    spinner->set_name("onboarding_button_spinner");
    row->pack_start(*spinner, Gtk::PACK_SHRINK);
  }
  auto* label = Gtk::make_managed<KitLabel>(params_.label, sansStyle(15, 600), fg);
  label->set_name("onboarding_button_label");
  row->pack_start(*label, Gtk::PACK_SHRINK);
  if (params_.showArrow) {
    auto* arrow = Gtk::make_managed<KitIcon>("arrow_forward", 18, fg);
    arrow->set_name("onboarding_button_arrow");
    row->pack_start(*arrow, Gtk::PACK_SHRINK);
  }
  // The page's own show_all() may have run long before this row was made, so the row has to show
  // its children itself.
  row->show_all();
  row_ = row;
  setContent(row);
  if (auto accessible = get_accessible()) accessible->set_name(params_.label);
  // A change of busy or onPressed can flip enabled(), which both the reported availability and the
  // background colour depend on; hence this call and the redraw after it.
  pressableChanged();
  queue_draw();
}

} // namespace quarn
