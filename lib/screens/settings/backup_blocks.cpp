/*
 * Makes the small building blocks of the backup dialogs: titles, callouts, notes, error lines,
 * switch rows and a passphrase field. The functions return managed widgets that the caller packs
 * into a container, and they keep no link to them; a changed text or busy state means building the
 * block again. PassphraseField is the exception: it holds its state and is switched in place
 * through setObscured and setBusy.
 */
#include "lib/screens/settings/backup_blocks.hpp"

#include "lib/theme/text_styling.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_base.hpp"
#include "lib/widgets/kit_buttons.hpp"
#include "lib/widgets/kit_messages.hpp"
#include "lib/widgets/kit_rows.hpp"

namespace quarn {

Gtk::Label* backupDialogTitle(const std::string& text) {
  auto* title = makeLabel(text, QuarnType::sans({.fontSize = 17, .fontWeight = 700}));
  title->set_line_wrap(true);
  title->set_xalign(0);
  title->set_name("quarn_dialog_title");
  title->set_margin_bottom(4);
  return title;
}

Gtk::Widget* warningBox(const std::string& icon, BackupBoxTone tone, const std::string& text) {
  // Any tone other than danger or warning falls through to the accent look.
  const QuarnBannerTone t = tone == BackupBoxTone::danger  ? QuarnBannerTone::danger
                            : tone == BackupBoxTone::warning ? QuarnBannerTone::warn
                                                            : QuarnBannerTone::accent;
  return Gtk::make_managed<QuarnCallout>(QuarnCalloutParams{.tone = t, .icon = icon, .body = text});
}

Gtk::Widget* note(const std::string& text) {
  auto* hint = Gtk::make_managed<QuarnHint>(text);
  hint->set_line_wrap(true);
  hint->set_max_width_chars(56);
  hint->set_xalign(0);
  return hint;
}

// Returns null for a missing or empty text, so the caller must check the result before packing it;
// no blank line is left where there is no error.
Gtk::Widget* errorLine(const std::optional<std::string>& text) {
  if (!text || text->empty()) return nullptr;
  auto* line = Gtk::make_managed<KitLabel>(*text, sansStyle(12.5, std::nullopt, 1.4), &QuarnTokens::danger);
  line->set_xalign(0);
  line->set_line_wrap(true);
  line->set_max_width_chars(56);
  line->set_margin_top(4);
  setKey(*line, "backup_dialog_error");
  return line;
}

Gtk::Widget* busyNote(const std::string& title) {
  return Gtk::make_managed<QuarnCallout>(
      QuarnCalloutParams{.tone = QuarnBannerTone::accent,
                         .icon = "hourglass_top",
                         .title = title,
                         .body = "This can take a while for large message histories — keep Quarn open."});
}

// The row shows the value it was given and does not store it; the caller learns of a flip through
// onChanged.
Gtk::Widget* toggleRow(const std::string& title, const std::string& hint, bool value, bool busy,
                       const std::string& key, std::function<void(bool)> onChanged) {
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  auto* t = Gtk::make_managed<KitLabel>(title, sansStyle(13.5, 600), &QuarnTokens::ink);
  t->set_xalign(0);
  t->set_line_wrap(true);
  texts->pack_start(*t, Gtk::PACK_SHRINK);
  auto* h = note(hint);
  texts->pack_start(*h, Gtk::PACK_SHRINK);
  row->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
  // While busy the switch gets an empty callback, so the value stays visible but a flip reports
  // nothing. The title doubles as the accessible name because the visible label is a separate
  // widget.
  auto* sw = Gtk::make_managed<QuarnSwitch>(value, busy ? std::function<void(bool)>() : std::move(onChanged));
  sw->set_valign(Gtk::ALIGN_CENTER);
  sw->setAccessibleName(title);
  setKey(*sw, key);
  row->pack_start(*sw, Gtk::PACK_SHRINK);
  return row;
}

PassphraseField::PassphraseField(const std::string& label, const std::string& placeholder, const std::string& key,
                                 std::function<void(bool)> onObscured, bool withEye)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6), onObscured_(std::move(onObscured)) {
  field_ = Gtk::make_managed<QuarnTextField>(QuarnTextFieldOptions{.label = label,
                                                                   .placeholder = placeholder,
                                                                   .masked = true,
                                                                   .purpose = Gtk::INPUT_PURPOSE_PASSWORD,
                                                                   .key = key});
  // Spell checking and emoji suggestions make no sense for a secret, and the hints ask input
  // methods to leave them out.
  if (Gtk::Entry* entry = field_->entry())
    entry->set_input_hints(Gtk::INPUT_HINT_NO_SPELLCHECK | Gtk::INPUT_HINT_NO_EMOJI);
  pack_start(*field_, Gtk::PACK_EXPAND_WIDGET);
  if (withEye) {
    // The handler reads obscured_ at the press, so one lambda serves both directions.
    eye_ = Gtk::make_managed<QuarnButton>(QuarnButtonParams{.icon = "visibility",
                                                            .onPressed = [this]() { setObscured(!obscured_); },
                                                            .variant = QuarnButtonVariant::ghost,
                                                            .size = QuarnButtonSize::small});
    // The field carries its label above the input, so the eye is aligned to the bottom to sit
    // beside the input itself.
    eye_->set_valign(Gtk::ALIGN_END);
    eye_->set_margin_bottom(4);
    eye_->set_tooltip_text("Show passphrase");
    setKey(*eye_, key + "_eye");
    pack_start(*eye_, Gtk::PACK_SHRINK);
  }
}

// The one place where the state, the entry, the tooltip and the listener change together.
// onObscured_ runs on every call, even when the value is the same, and after the widgets are up to
// date, so a listener may mirror the state to another field. Without an eye only the tooltip steps
// fall away.
void PassphraseField::setObscured(bool obscured) {
  obscured_ = obscured;
  if (Gtk::Entry* entry = field_->entry()) entry->set_visibility(!obscured);
  if (eye_) eye_->set_tooltip_text(obscured ? "Show passphrase" : "Hide passphrase");
  // The eye has no label, only an icon and a tooltip, so the button is told that its text changed.
  if (eye_) eye_->shownTextChanged();
  if (onObscured_) onObscured_(obscured);
}

// Blocks typing and the eye but leaves obscured_ alone: a passphrase that was visible when the
// work began stays visible. Ending busy attaches a fresh toggle handler that does the same as the
// constructor's.
void PassphraseField::setBusy(bool busy) {
  field_->setEditable(!busy);
  if (eye_) eye_->setOnPressed(busy ? std::function<void()>() : [this]() { setObscured(!obscured_); });
}

} // namespace quarn
