/*
 * Makes the small widgets, the confirmation dialog and the back-key handling from which the
 * settings pages are put together. The builders keep no state and return managed widgets, so the
 * container that a widget is packed into takes over its lifetime. Callers pass in behaviour as
 * callbacks, which the banner, the row or the key handler then holds, so whatever those capture
 * must live as long as the widget. settingsConfirm is the one that waits: it is a coroutine whose
 * answer comes from the button or key that closes the dialog.
 */
#include "lib/screens/settings/settings_blocks.hpp"

#include "lib/screens/settings/logic/settings_model.hpp"
#include "lib/utils/color.hpp"
#include "lib/widgets/dialogs.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_base.hpp"
#include "lib/widgets/kit_buttons.hpp"
#include "lib/widgets/kit_headers.hpp"
#include "lib/widgets/kit_messages.hpp"
#include "lib/widgets/kit_rows.hpp"
#include "lib/widgets/navigator.hpp"
#include "lib/widgets/page_keys.hpp"

namespace quarn {

Gtk::Widget* rowLabel(const std::string& text) {
  auto* label = Gtk::make_managed<KitLabel>(text, sansStyle(13, 500), &QuarnTokens::ink);
  label->set_xalign(0);
  label->set_line_wrap(true);
  return label;
}

Gtk::Widget* restartBanner(const std::string& title, std::function<void()> onRestart) {
  auto* banner = Gtk::make_managed<QuarnBanner>(QuarnBannerParams{.tone = QuarnBannerTone::warn,
                                                                  .icon = "warning_amber",
                                                                  .title = title,
                                                                  .actionLabel = std::string("Restart"),
                                                                  .onAction = std::move(onRestart),
                                                                  .margin = Insets{0, 0, 0, 12}});
  setKey(*banner, "settings_restart_banner");
  return banner;
}

Task<std::optional<bool>> settingsConfirm(Gtk::Widget& context, std::string confirmLabel, std::string message,
                                          std::string title, bool destructive, std::string cancelLabel) {
  // An empty box placed in the dialog as its content. The button callbacks need some widget inside
  // the popup to hand to closePopup, and the buttons themselves do not exist yet when the
  // callbacks are written.
  auto* holder = Gtk::make_managed<Gtk::Box>();
  // The value given to closePopup becomes the answer of the dialog, so it has to be a bool to
  // match showQuarnDialog<bool> below.
  QuarnDialogActions actions = quarnDialogActions(confirmLabel, [holder]() { closePopup(*holder, true); },
                                                  QuarnDialogActionsOptions{.cancelLabel = std::move(cancelLabel),
                                                                            .destructive = destructive,
                                                                            .onCancel = [holder]() {
                                                                              closePopup(*holder, false);
                                                                            }});
  setKey(*actions.confirm, "settings_confirm_yes");
  setKey(*actions.cancel, "settings_confirm_cancel");
  Gtk::Widget* dialog = alertDialog({.title = title, .body = message, .content = holder, .actions = actions});
  // Escape says no, as Cancel does.
  auto asking = showQuarnDialog<bool>(context, dialog,
                                      {.barrierDismissible = false, .escapeValue = false, .key = "settings_confirm"});
  co_return co_await std::move(asking);
}

QuarnTextFieldOptions inputDecoration(std::string hint, std::string label) {
  QuarnTextFieldOptions o;
  o.placeholder = std::move(hint);
  o.label = std::move(label);
  return o;
}

Gtk::Widget* settingsCaption(const std::string& text, bool first) {
  auto* caption = Gtk::make_managed<SectionHeader>(text);
  caption->set_xalign(0);
  if (!first) caption->set_margin_top(22);
  return caption;
}

Gtk::Widget* settingsHint(const std::string& text) {
  auto* hint = Gtk::make_managed<QuarnHint>(text);
  hint->set_xalign(0);
  hint->set_margin_top(8);
  hint->set_margin_start(4);
  hint->set_margin_end(4);
  return hint;
}

Gtk::Widget* labelValueRow(const std::string& label, Gtk::Widget* value) {
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  row->pack_start(*rowLabel(label), Gtk::PACK_EXPAND_WIDGET);
  // A null value is allowed and leaves a row with the label alone.
  if (value) {
    value->set_valign(Gtk::ALIGN_CENTER);
    // The value widget is made managed here, so the row owns it from now on and the caller must
    // not delete it.
    row->pack_end(*Gtk::manage(value), Gtk::PACK_SHRINK);
  }
  return row;
}

Gtk::Widget* linkCard(const std::string& key, const std::string& icon, const std::string& title,
                      const std::string& subtitle, std::function<void()> onTap) {
  auto* row = Gtk::make_managed<QuarnRow>(QuarnRowParams{
      .icon = icon, .title = title, .subtitle = subtitle, .onTap = std::move(onTap), .showChevron = true});
  setKey(*row, key);
  auto* card = Gtk::make_managed<QuarnRowCard>(std::vector<Gtk::Widget*>{row});
  card->set_margin_top(14);
  return card;
}

Gtk::Widget* notBuiltLine(const std::string& key, const std::string& what) {
  auto* line = Gtk::make_managed<KitLabel>(what + " will stand here; it is not built yet.",
                                           sansStyle(12.5, std::nullopt, 1.45), &QuarnTokens::inkMuted);
  line->set_xalign(0);
  line->set_line_wrap(true);
  auto* card = Gtk::make_managed<QuarnCard>(line);
  setKey(*card, key);
  return card;
}

void followBackKeys(Gtk::Widget& page, std::function<bool()> back) {
  // The order of the test matters: back runs only for a back key, so it may have side effects. Its
  // answer is passed on, and a false from it reports the key as not taken.
  followPageKeys(page, [back](GdkEventKey* event) { return isBackKey(*event) && back(); });
}

std::optional<Color> avatarColor(const std::string& hex) {
  // Text counts as a colour only if usableAvatarColor hands it back unchanged. Anything it would
  // replace gives no colour here, so hexToColor sees accepted text only.
  if (usableAvatarColor(hex) != hex) return std::nullopt;
  const Rgba c = hexToColor(hex);
  // Packs the channels as alpha, red, green, blue with full alpha; the shifts bind tighter than
  // the ors. Channels 0x33, 0x66 and 0x99 give 0xFF336699.
  return Color(0xFF000000u | static_cast<std::uint32_t>(c.red) << 16 | static_cast<std::uint32_t>(c.green) << 8 |
               c.blue);
}

} // namespace quarn
