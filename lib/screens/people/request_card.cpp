/*
 * Builds a message request's widgets once and afterwards changes only the values in them. The
 * constructor decides from the first state which widgets exist, then fills them through apply;
 * update compares layouts, applies the differences and stores the new state for the next
 * comparison. Presses leave through the actions the card was made with, and the trust and once
 * buttons hold theirs only while the request is not busy.
 */
#include "lib/screens/people/request_card.hpp"

#include "lib/screens/people/people_widgets.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_access.hpp"
#include "lib/widgets/kit_buttons.hpp"
#include "lib/widgets/kit_marks.hpp"
#include "lib/widgets/kit_messages.hpp"
#include "lib/widgets/kit_rows.hpp"
#include "lib/widgets/tooltips.hpp"
#include "lib/widgets/widget_key.hpp"

namespace quarn {
namespace {

// The parts whose presence shapes the card; any change of these makes it anew.
bool sameLayout(const RequestCardState& a, const RequestCardState& b) {
  // Only the presence of the name and preview counts, not their text: a name going from "Ana" to
  // "Anna" is set in place, while one appearing where none was needs a label that was never built.
  return a.sender.name.has_value() == b.sender.name.has_value() && a.verified == b.verified &&
         a.preview.has_value() == b.preview.has_value();
}

} // namespace

RequestCard::RequestCard(const std::string& id, const RequestCardState& state, RequestCardActions actions)
    : actions_(std::move(actions)), shown_(state) {
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 10);

  auto* top = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  auto* who = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  if (state.sender.name) {
    name_ = ellipsized(*state.sender.name, sansStyle(14, 600), &QuarnTokens::ink);
    who->pack_start(*name_, Gtk::PACK_SHRINK);
  }
  // Without a name this line heads the card at size 12; below a name it drops to 10.5. The size is
  // fixed here, so a name that comes or goes needs a new card for this line too.
  line_ = Gtk::make_managed<Mono>(state.sender.line, state.sender.name ? 10.5 : 12, Paint(&QuarnTokens::inkFaint));
  line_->set_xalign(0);
  who->pack_start(*line_, Gtk::PACK_SHRINK);
  top->pack_start(*who, Gtk::PACK_EXPAND_WIDGET);
  age_ = Gtk::make_managed<Mono>(state.age, 10.5, Paint(&QuarnTokens::inkFaint));
  age_->set_valign(Gtk::ALIGN_START);
  top->pack_start(*age_, Gtk::PACK_SHRINK);
  column->pack_start(*top, Gtk::PACK_SHRINK);

  auto* badges = Gtk::make_managed<WrapBox>(6, 4);
  // Needs no member, since its text is fixed and sameLayout catches a change of verified.
  if (!state.verified) badges->append(Gtk::make_managed<OpsBadge>("SIGNATURE NOT VERIFIED", &QuarnTokens::danger, 9));
  reason_ = Gtk::make_managed<OpsBadge>(state.reason, &QuarnTokens::warn, 9);
  badges->append(reason_);
  column->pack_start(*badges, Gtk::PACK_SHRINK);

  if (state.preview) {
    auto* box = Gtk::make_managed<KitFrame>(
        [](const QuarnTokens& tk) { return FrameLook{.fill = tk.surfaceAlt, .border = tk.border, .borderWidth = 1, .radius = 10}; },
        Insets::all(10));
    preview_ = wrappedLabel(*state.preview, sansStyle(13), &QuarnTokens::ink);
    preview_->set_lines(6);
    preview_->set_ellipsize(Pango::ELLIPSIZE_END);
    box->setContent(preview_);
    column->pack_start(*box, Gtk::PACK_SHRINK);
  }

  auto* actionRow = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  // Neither this button nor the next gets a handler here; apply attaches them according to busy.
  trust_ = Gtk::make_managed<QuarnButton>(QuarnButtonParams{
      .label = "Accept & trust sender", .icon = "person_add", .size = QuarnButtonSize::small});
  setKey(*trust_, "quarantine_trust_" + id);
  once_ = Gtk::make_managed<QuarnButton>(QuarnButtonParams{
      .label = "Accept once", .icon = "check", .variant = QuarnButtonVariant::secondary, .size = QuarnButtonSize::small});
  setKey(*once_, "quarantine_once_" + id);
  actionRow->pack_start(*trust_, Gtk::PACK_SHRINK);
  actionRow->pack_start(*once_, Gtk::PACK_SHRINK);
  more_ = makeIconButton("more_horiz", 20, &QuarnTokens::inkMuted, nullptr, 36, 8);
  setKey(*more_, "quarantine_more_" + id);
  setQuarnTooltip(*more_, "More options for this message");
  // Captures this, so the RequestCard must neither move nor be destroyed while the button can
  // still be tapped.
  more_->setOnTap([this] {
    if (actions_.more) actions_.more(*more_);
  });
  auto* spacer = Gtk::make_managed<Gtk::Box>();
  actionRow->pack_start(*spacer, Gtk::PACK_EXPAND_WIDGET);
  actionRow->pack_start(*more_, Gtk::PACK_SHRINK);
  column->pack_start(*actionRow, Gtk::PACK_SHRINK);
  column->pack_start(*wrappedLabel("Trusting lets this sender message you from now on and releases anything else of theirs "
                              "held here. Accept once delivers only this message.",
                              sansStyle(11.5), &QuarnTokens::inkFaint),
                     Gtk::PACK_SHRINK);
  card_ = Gtk::make_managed<QuarnCard>(column);
  setKey(*card_, "quarantine_card_" + id);
  // shown_ already equals state, so a comparison would find nothing to do and leave the buttons
  // without handlers or accessible names; `all` forces every part through.
  apply(state, true);
}

bool RequestCard::update(const RequestCardState& state) {
  if (!sameLayout(shown_, state)) return false;
  apply(state, false);
  // Stored last: apply compares against the old values, and storing first would make every part
  // look unchanged.
  shown_ = state;
  return true;
}

// Each setter is called only for a value that changed: a label given its own
// text again would still lay the card out anew.
void RequestCard::apply(const RequestCardState& state, bool all) {
  const auto changed = [all](const auto& was, const auto& now) { return all || was != now; };
  if (name_ && state.sender.name && changed(shown_.sender.name, state.sender.name)) name_->set_text(*state.sender.name);
  if (changed(shown_.sender.line, state.sender.line)) line_->set_text(state.sender.line);
  if (changed(shown_.age, state.age)) age_->set_text(state.age);
  if (changed(shown_.reason, state.reason)) reason_->setText(state.reason);
  if (preview_ && state.preview && changed(shown_.preview, state.preview)) preview_->set_text(*state.preview);
  // A null handler takes the press away from trust and once, whereas more_ keeps its handler and
  // is made insensitive. When busy ends, the stored actions are attached again.
  if (changed(shown_.busy, state.busy)) {
    trust_->setOnPressed(state.busy ? nullptr : actions_.trust);
    once_->setOnPressed(state.busy ? nullptr : actions_.once);
    more_->set_sensitive(!state.busy);
  }
  // Separate from busy: a state with busy true and wire false withdraws the actions without a
  // spinner.
  if (changed(shown_.wire, state.wire)) {
    trust_->setBusy(state.wire);
    once_->setBusy(state.wire);
  }
  if (changed(shown_.names.trust, state.names.trust)) trust_->setAccessibleName(state.names.trust);
  if (changed(shown_.names.once, state.names.once)) once_->setAccessibleName(state.names.once);
  if (changed(shown_.names.more, state.names.more)) more_->setAccessibleName(state.names.more);
}

} // namespace quarn
