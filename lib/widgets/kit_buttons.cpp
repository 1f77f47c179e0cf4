/*
 * Builds the kit button as a KitFrame around one row of spinner, leading icon, label and trailing
 * icon, and pairs two such buttons for dialogs. params_ is the state behind it: setters that
 * affect which parts show or whether the button is enabled write it and call update(), which ends
 * in recolor(). The frame's look callback reads the same params_, so surface and text colours
 * agree.
 */
#include "lib/widgets/kit_buttons.hpp"

#include "lib/theme/theme_host.hpp"
#include "lib/widgets/navigator.hpp"

namespace quarn {

// params_ must stay declared before metrics_: the sizes are computed from the member, after the
// argument has been moved into it.
QuarnButton::QuarnButton(QuarnButtonParams params)
    : params_(std::move(params)), metrics_(buttonMetrics(params_.size, params_.variant)) {
  row_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, static_cast<int>(metrics_.gap));
  setLook([this](const QuarnTokens& tk) {
    const ButtonColors c = buttonColors(tk, params_.variant, enabled());
    return FrameLook{.fill = c.background,
                     .border = c.border.value_or(kTransparent),
                     .borderWidth = c.border ? 1.0 : 0.0,
                     .radius = metrics_.radius};
  });
  setPadding(Insets::symmetric(metrics_.paddingX, 0));
  set_size_request(-1, static_cast<int>(metrics_.height));
  set_valign(Gtk::ALIGN_CENTER);
  set_hexpand(params_.expand);
  set_halign(params_.expand ? Gtk::ALIGN_FILL : Gtk::ALIGN_CENTER);

  row_->set_halign(Gtk::ALIGN_CENTER);
  row_->set_valign(Gtk::ALIGN_CENTER);

  spinner_ = Gtk::make_managed<KitSpinner>(metrics_.spinnerSize, metrics_.spinnerStroke, kWhite);
  spinner_->set_name("quarn_button_spinner");
  // Like the two icons, left out of show_all(), which would otherwise reveal parts that update()
  // has hidden. The white lasts only until update() runs at the end of the constructor.
  spinner_->set_no_show_all(true);
  spinner_->set_valign(Gtk::ALIGN_CENTER);
  row_->pack_start(*spinner_, Gtk::PACK_SHRINK);

  icon_ = Gtk::make_managed<KitIcon>(params_.icon, metrics_.iconSize, kWhite);
  icon_->set_name("quarn_button_icon");
  icon_->set_no_show_all(true);
  row_->pack_start(*icon_, Gtk::PACK_SHRINK);

  label_ = Gtk::make_managed<KitLabel>(params_.label, sansStyle(metrics_.labelSize, 600));
  label_->set_name("quarn_button_label");
  label_->set_ellipsize(Pango::ELLIPSIZE_END);
  label_->set_single_line_mode(true);
  label_->set_xalign(0.5);
  label_->show();
  row_->pack_start(*label_, Gtk::PACK_EXPAND_WIDGET);

  trailing_ = Gtk::make_managed<KitIcon>(params_.trailingIcon, metrics_.iconSize, kWhite);
  trailing_->set_name("quarn_button_trailing");
  trailing_->set_no_show_all(true);
  row_->pack_start(*trailing_, Gtk::PACK_SHRINK);

  setContent(row_);

  setOnTap([this]() {
    // The tap callback stays set while the button is disabled, so the state is tested at the
    // moment of the tap.
    if (!enabled()) return;
    const std::function<void()> fn = params_.onPressed; // may replace itself or destroy the button
    fn();
  });
  // The children are given resolved colours, which do not follow a theme by themselves, so the
  // button hands them new ones.
  theme_ = onThemeChanged([this]() { recolor(); });
  update();
}

void QuarnButton::setBusy(bool busy) {
  if (busy == params_.busy) return;
  params_.busy = busy;
  update();
}

void QuarnButton::setOnPressed(std::function<void()> onPressed) {
  params_.onPressed = std::move(onPressed);
  update();
}

void QuarnButton::setTrailingIcon(const std::string& icon) {
  if (icon == params_.trailingIcon) return;
  params_.trailingIcon = icon;
  trailing_->setIcon(icon);
  update();
}

void QuarnButton::setLabel(const std::string& label) {
  // No update() here: neither the parts' visibility nor the colours depend on the label.
  params_.label = label;
  label_->set_text(label);
  shownTextChanged();
}

void QuarnButton::update() {
  spinner_->set_visible(params_.busy);
  // Busy swaps the leading icon for the spinner, while a trailing icon stays as it was.
  icon_->set_visible(!params_.busy && !params_.icon.empty());
  trailing_->set_visible(!params_.trailingIcon.empty());
  set_sensitive(enabled());
  recolor();
}

void QuarnButton::recolor() {
  const Color fg = buttonColors(t(*this), params_.variant, enabled()).foreground;
  label_->setColor(fg);
  icon_->setPaint(fg);
  trailing_->setPaint(fg);
  spinner_->setPaint(fg);
  setFeedbackColor(fg);
  queue_draw();
}

QuarnDialogActions quarnDialogActions(const std::string& confirmLabel, std::function<void()> onConfirm,
                                      QuarnDialogActionsOptions options) {
  QuarnDialogActions out;
  auto* cancel = new QuarnButton({.label = options.cancelLabel,
                                  .variant = QuarnButtonVariant::ghost,
                                  .size = QuarnButtonSize::regular});
  std::function<void()> onCancel = options.onCancel;
  // The default needs the button's own pointer, so it can only be set after construction; until
  // then the cancel button has no callback and is disabled.
  if (!onCancel) {
    // The button owns this callback, so the pointer is valid whenever it runs.
    onCancel = [cancel]() {
      // Outside a navigator the press does nothing.
      if (Navigator* nav = Navigator::maybeOf(*cancel)) nav->pop();
    };
  }
  cancel->setOnPressed(std::move(onCancel));
  cancel->set_name("quarn_dialog_cancel");

  auto* confirm = new QuarnButton({.label = confirmLabel,
                                   .icon = options.confirmIcon,
                                   .onPressed = std::move(onConfirm),
                                   .variant = options.destructive ? QuarnButtonVariant::danger
                                                                  : QuarnButtonVariant::primary,
                                   .size = QuarnButtonSize::regular,
                                   .busy = options.busy});
  confirm->set_name("quarn_dialog_confirm");
  // Managed, so the container each button is placed in owns it.
  out.cancel = Gtk::manage(cancel);
  out.confirm = Gtk::manage(confirm);
  return out;
}

} // namespace quarn
