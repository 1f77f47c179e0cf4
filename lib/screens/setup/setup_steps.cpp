/*
 * Builds the content of each first-run step as a widget paired with a refresh closure.
 * buildSetupStepBody picks the builder by the step's key; a builder lays out its fixed parts once,
 * then runs its refresh once to fill the parts that vary. Choices live in the flow and the store,
 * not in the widgets: a control writes to the flow, and a later refresh reads the new state back.
 * Refreshes that make controls again compare a snapshot of their inputs first and go through
 * rebuildKeepingFocus. The closures hold plain pointers to the screen, the flow and the widgets,
 * so a refresh must not be called once its body is gone.
 */
#include "lib/screens/setup/setup_steps.hpp"

#include <array>
#include <memory>
#include <utility>
#include <optional>

#include "lib/screens/networks/join_network_dialog.hpp"
#include "lib/screens/networks/network_entry_actions.hpp"
#include "lib/screens/settings/logic/settings_model.hpp"
#include "lib/screens/setup/setup_screen.hpp"
#include "lib/theme/theme_host.hpp"
#include "lib/utils/color.hpp"
#include "lib/utils/peer_names.hpp"
#include "lib/widgets/find_keyed.hpp"
#include "lib/widgets/replace_content.hpp"
#include "lib/widgets/kit_buttons.hpp"
#include "lib/widgets/kit_fields.hpp"
#include "lib/widgets/kit_marks.hpp"
#include "lib/widgets/kit_messages.hpp"
#include "lib/widgets/kit_rows.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/life.hpp"
#include "lib/widgets/onboarding.hpp"
#include "lib/widgets/support_links.hpp"
#include "lib/widgets/widget_key.hpp"

namespace quarn {
namespace {

// The box is managed: the container it is packed into owns it, so a caller has to pack it
// somewhere or hand it on.
Gtk::Box* column(int spacing = 14) {
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, spacing);
  return box;
}

// Callers fill the box again straight away and end with show_all, because new GTK children start
// hidden and would otherwise take no room.
void clear(Gtk::Box& box) {
  replaceContent(box);
}

// Asks for a height only; -1 leaves the width to the parent. In a column with spacing the gap
// comes on top of the spacing on both of its sides.
Gtk::Widget* gap(int px) {
  auto* g = Gtk::make_managed<Gtk::Box>();
  g->set_size_request(-1, px);
  return g;
}

// The start alignment keeps the button as wide as its words instead of stretching over the column.
// The key is what findKeyed uses to find the control again after a rebuild.
Gtk::Widget* textButton(const std::string& label, const std::string& key, std::function<void()> onPressed) {
  auto* b = Gtk::make_managed<QuarnButton>(QuarnButtonParams{.label = label,
                                                             .onPressed = std::move(onPressed),
                                                             .variant = QuarnButtonVariant::ghost,
                                                             .size = QuarnButtonSize::small});
  b->set_halign(Gtk::ALIGN_START);
  setKey(*b, key);
  return b;
}

// A collapsible section, its title at the start of a row across the card.
// The toolkit's expander hears a press on its words alone; the box around
// it hears one on the rest of that row (above what the section holds), so
// the whole row opens or closes it. The keyboard and the accessible state
// stay the expander's own.
struct Collapsible {
  // Callers pack the row into the page but add the content to the expander, which already sits
  // inside the row.
  Gtk::Widget* row;
  Gtk::Expander* expander;
};

// Press and release are handled as a pair on the event box: a press on the header arms it, and a
// release still on the header toggles the expander. The expander is returned empty; its caller
// adds the content.
Collapsible collapsible(const std::string& title, const std::string& key) {
  auto* expander = Gtk::make_managed<QuarnExpander>(title);
  setKey(*expander, key);
  auto* row = Gtk::make_managed<Gtk::EventBox>();
  // Without a visible window the box catches events but paints nothing over the card behind it.
  row->set_visible_window(false);
  row->add(*expander);
  // While the section is closed, or its content is not mapped, the whole row counts as header.
  // Once open, the header ends where the content starts: with content at y = 34, a press at 20 is
  // on the header and one at 60 is not. If the position cannot be translated, the press counts as
  // on the header.
  const auto onHeader = [row, expander](double y) {
    Gtk::Widget* inside = expander->get_child();
    if (!expander->get_expanded() || !inside || !inside->get_mapped()) return true;
    int x = 0, top = 0;
    return !inside->translate_coordinates(*row, 0, 0, x, top) || y < top;
  };
  // Shared by both handlers, which outlive this call; true only between a primary press on the
  // header and the next button event that settles it. GDK reports a double click's second press
  // again as GDK_2BUTTON_PRESS, which sets this back to false, so a double click toggles the
  // section once, not twice.
  auto pressed = std::make_shared<bool>(false);
  row->signal_button_press_event().connect([onHeader, pressed](GdkEventButton* e) {
    *pressed = e->type == GDK_BUTTON_PRESS && e->button == 1 && onHeader(e->y);
    // Claims just the presses that arm the row; others go on to the widgets around it.
    return *pressed;
  });
  row->signal_button_release_event().connect([row, expander, onHeader, pressed](GdkEventButton* e) {
    // The exchange disarms the row whatever happens next, so a press that ended elsewhere cannot
    // pair with a later release.
    if (!std::exchange(*pressed, false) || e->button != 1) return false;
    // Sliding off the left or right edge, or down onto the open content, before letting go cancels
    // the press, as on a button.
    const bool inside = e->x >= 0 && e->x < row->get_allocated_width() && onHeader(e->y);
    // Goes through the expander's own activation, the path the keyboard takes, so the open state
    // is kept in one place.
    if (inside) expander->activate();
    return true;
  });
  return {row, expander};
}

// The heading's eyebrow: the step's number in the walk, then its title.
std::string numbered(SetupScreen& screen, const std::string& key, const std::string& title) {
  // If the flow numbers the identity step 2, the title "You" becomes "2 · You".
  return std::to_string(screen.flow().stepNumber(key)) + " · " + title;
}

// Turns a stored avatar colour into one that can be drawn. Text that isAvatarHex refuses never
// reaches hexToColor; it gives the theme's accent instead.
Color colorOf(const std::string& hex, const QuarnTokens& t) {
  if (!setup::isAvatarHex(hex)) return t.accent;
  const Rgba c = hexToColor(hex);
  // Packs the parts as opaque ARGB: "#FF8000" has red 255, green 128 and blue 0, and becomes
  // 0xFFFF8000.
  return Color(0xFF000000u | static_cast<std::uint32_t>(c.red) << 16 | static_cast<std::uint32_t>(c.green) << 8 |
               c.blue);
}

// ---------------------------------------------------------------- welcome

Gtk::Widget* sampleBubble(const std::string& text, bool outgoing) {
  // The fill comes from the tokens handed to the callback and the text colour is named by token,
  // so neither is fixed to one theme here. Fill and text switch together on outgoing, which keeps
  // the pair readable.
  auto* bubble = Gtk::make_managed<KitFrame>(
      [outgoing](const QuarnTokens& t) {
        return FrameLook{.fill = outgoing ? t.accentStrong : t.surface, .radius = 15};
      },
      Insets::all(14));
  bubble->setContent(Gtk::make_managed<KitLabel>(text, sansStyle(13),
                                                  outgoing ? Paint(&QuarnTokens::onAccent) : Paint(&QuarnTokens::ink)));
  bubble->set_halign(outgoing ? Gtk::ALIGN_END : Gtk::ALIGN_START);
  return bubble;
}

// Fixed text and a made-up conversation. It needs neither the flow nor the store, so it takes no
// screen and returns an empty refresh function.
SetupStepBody welcome() {
  auto* body = column(0);
  auto* card = Gtk::make_managed<KitFrame>(
      [](const QuarnTokens& t) {
        return FrameLook{.fill = t.accentSoft, .border = t.border, .borderWidth = 1, .radius = 20};
      },
      Insets::all(16));
  auto* inner = column(12);
  auto* who = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  who->pack_start(*Gtk::make_managed<QuarnAvatar>("Mountain response", 31), Gtk::PACK_SHRINK);
  auto* names = column(0);
  names->pack_start(*Gtk::make_managed<KitLabel>("Mountain response", sansStyle(12, 600), &QuarnTokens::inkMuted),
                    Gtk::PACK_SHRINK);
  names->pack_start(*Gtk::make_managed<KitLabel>("Example conversation", sansStyle(12), &QuarnTokens::inkMuted),
                    Gtk::PACK_SHRINK);
  // Applied to both labels at once, so the name and the line below it share a left edge beside the
  // avatar.
  for (Gtk::Widget* l : names->get_children()) l->set_halign(Gtk::ALIGN_START);
  who->pack_start(*names, Gtk::PACK_SHRINK);
  inner->pack_start(*who, Gtk::PACK_SHRINK);
  inner->pack_start(*sampleBubble("We’re at the meeting point.", false), Gtk::PACK_SHRINK);
  inner->pack_start(*sampleBubble("On our way. See you soon.", true), Gtk::PACK_SHRINK);
  auto* delivered = Gtk::make_managed<Mono>("✓✓ Delivered · example", 11, Paint(&QuarnTokens::ok));
  delivered->set_halign(Gtk::ALIGN_END);
  inner->pack_start(*delivered, Gtk::PACK_SHRINK);
  card->setContent(inner);
  setKey(*card, "setup_welcome_example");
  body->pack_start(*card, Gtk::PACK_SHRINK);
  body->pack_start(*gap(28), Gtk::PACK_SHRINK);
  body->pack_start(*Gtk::make_managed<OnboardingHeading>(
                       "Private conversations. Familiar people.", "Your people.\nWithin reach.",
                       "Private messaging over the connections available to you—even without cellular service when a "
                       "compatible radio or local link is available."),
                   Gtk::PACK_SHRINK);
  body->pack_start(*Gtk::make_managed<QuarnHint>(
                       "Add people you know or join a network. Your conversations are end-to-end encrypted."),
                   Gtk::PACK_SHRINK);
  body->pack_start(*gap(12), Gtk::PACK_SHRINK);
  body->pack_start(*Gtk::make_managed<QuarnHint>(
                       "Get started starts Quarn’s messaging service on this device. You choose permissions during "
                       "setup."),
                   Gtk::PACK_SHRINK);
  return {body, {}};
}

// ---------------------------------------------------------------- identity

// A 28 px circle; the chosen one is set off by a 2.5 px ring of the card's
// colour around it and a soft glow of its own colour beyond that. The cell
// leaves room for both, so the circles stand 12 apart.
constexpr double kSwatchFill = 28;
// Leaves (40 - 28) / 2 = 6 px around the circle: 2.5 for the ring and the other 3.5 for the glow
// that shows outside it.
constexpr double kSwatchCell = 40;
constexpr double kSwatchRing = 2.5;

// Whether this swatch is the chosen one is fixed when it is built. A tap only tells the flow; the
// ring and the checked state move when the identity step's refresh builds the swatches again.
Gtk::Widget* swatch(SetupScreen& screen, const std::string& hex) {
  const bool chosen = screen.flow().avatarColor() == hex; // exact, case-sensitive
  auto* canvas = Gtk::make_managed<KitCanvas>(
      kSwatchCell, kSwatchCell,
      [hex, chosen](const Cairo::RefPtr<Cairo::Context>& cr, const QuarnTokens& t, double w, double h) {
        const Color c = colorOf(hex, t);
        const double cx = w / 2, cy = h / 2, r = kSwatchFill / 2;
        if (chosen) {
          // Painted from the outside in, each disc covering the middle of the one before: glow to
          // radius 20, card colour to 16.5, swatch to 14. The gradient runs from 14 to 20, so its
          // strongest part lies hidden under the ring and its middle stop falls at 17, just
          // outside the ring. Another order would bury the ring or the swatch.
          const double outer = std::min(w, h) / 2;
          auto glow = Cairo::RadialGradient::create(cx, cy, r, cx, cy, outer);
          glow->add_color_stop_rgba(0, c.redF(), c.greenF(), c.blueF(), 100 / 255.0);
          glow->add_color_stop_rgba(0.5, c.redF(), c.greenF(), c.blueF(), 40 / 255.0);
          glow->add_color_stop_rgba(1, c.redF(), c.greenF(), c.blueF(), 0);
          cr->arc(cx, cy, outer, 0, 2 * G_PI);
          cr->set_source(glow);
          cr->fill();
          cr->arc(cx, cy, r + kSwatchRing, 0, 2 * G_PI);
          setSourceColor(cr, t.surface);
          cr->fill();
        }
        cr->arc(cx, cy, r, 0, 2 * G_PI);
        setSourceColor(cr, c);
        cr->fill();
      });
  // The frame has no fill of its own; it gives the drawn canvas a tap, a key and an accessible
  // state. Its radius of half the cell makes its outline a circle.
  auto* dot = Gtk::make_managed<KitFrame>([](const QuarnTokens&) { return FrameLook{.radius = kSwatchCell / 2}; });
  dot->setContent(canvas);
  setup::SetupFlow* flow = &screen.flow();
  // The colour is captured as a copy, since the argument is a temporary in avatarBlock and is gone
  // long before a tap comes.
  dot->setOnTap([flow, hex] { flow->setAvatarColor(hex); });
  // The key stays when the choice moves, so the focus finds the swatch again.
  setKey(*dot, "setup_swatch_" + hex.substr(1));
  // One choice of several, read by its colour's word, the chosen one checked.
  const std::string word = avatarColorName(hex);
  dot->set_tooltip_text(word);
  dot->setAccessibleName(word);
  dot->setAccessibleRole(AccessRole::radioButton);
  dot->setAccessibleChecked(chosen);
  dot->setAccessibleSelected(chosen);
  return dot;
}

// The swatches and a live preview of the avatar, all read from the flow at build time. Any change
// of name or colour therefore needs a new block, which identity's refresh sees to.
Gtk::Widget* avatarBlock(SetupScreen& screen) {
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  // No spacing between the cells: each already carries its own 6 px margin.
  auto* swatches = Gtk::make_managed<WrapBox>(0, 0);
  for (std::string_view hex : avatarColorChoices()) swatches->add(*swatch(screen, std::string(hex)));
  row->pack_start(*swatches, Gtk::PACK_EXPAND_WIDGET);
  const std::string trimmed = [&] {
    // Trims blanks at both ends for the preview only; the flow's name stays as typed. For "  Ridge
    // " the first kept index is 2 and the last is 6, so 6 - 2 + 1 = 5 characters remain. A name of
    // blanks alone is caught first, as there is no index to cut from, and counts as empty.
    std::string n = screen.flow().name();
    const auto b = n.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return std::string();
    return n.substr(b, n.find_last_not_of(" \t\r\n") - b + 1);
  }();
  // A store colour that is not "#" and six hex digits previews in the accent colour.
  std::optional<Color> color;
  // The tokens are needed for the accent fallback, so without a theme host the colour stays unset.
  if (const ThemeHost* theme = ThemeHost::instance()) color = colorOf(screen.flow().avatarColor(), theme->tokens());
  // The letters "QZ" stand in while there is no name to show.
  auto* preview =
      Gtk::make_managed<QuarnAvatar>(trimmed.empty() ? "QZ" : trimmed, 48, std::string("online"), color);
  setKey(*preview, "setup_avatar_preview");
  row->pack_start(*preview, Gtk::PACK_SHRINK);
  return row;
}

// Draws one fixed state of the strict setting; the switch reports to the flow, and identity's
// refresh makes the card again with the new look.
Gtk::Widget* strictCard(SetupScreen& screen) {
  const std::optional<bool> choice = screen.flow().strictChoice();
  const std::optional<bool> saved = screen.store().strictModeState();
  // A choice made during setup wins over the saved setting, and with neither the switch shows off.
  // For example, no choice with a saved true shows on, while a choice of false with a saved true
  // shows off.
  const bool on = choice.value_or(saved.value_or(false));
  auto* card = Gtk::make_managed<KitFrame>(
      [on](const QuarnTokens& t) {
        return FrameLook{.fill = on ? t.accentSoft : t.surface,
                         .border = on ? t.accent.withAlpha(120) : t.border,
                         .borderWidth = 1,
                         .radius = 12};
      },
      Insets::all(14));
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  // The icon font has no outlined shield: off draws it faint.
  auto* shield =
      Gtk::make_managed<KitIcon>("shield", 22, on ? Paint(&QuarnTokens::accent) : Paint(&QuarnTokens::inkFaint));
  shield->set_valign(Gtk::ALIGN_START);
  row->pack_start(*shield, Gtk::PACK_SHRINK);
  auto* texts = column(4);
  texts->pack_start(*Gtk::make_managed<KitLabel>("Strict mode", sansStyle(14, 600), &QuarnTokens::ink),
                    Gtk::PACK_SHRINK);
  // Shown only while both are unknown: the switch then reads off without that being the saved
  // value, and the sentence says so.
  if (!choice && !saved) {
    texts->pack_start(*Gtk::make_managed<KitLabel>("Saved setting not available yet. It will be kept unless you "
                                                   "change it.",
                                                   sansStyle(12), &QuarnTokens::warn),
                      Gtk::PACK_SHRINK);
  }
  texts->pack_start(*Gtk::make_managed<KitLabel>("Only people you approve can reach you. Messages from anyone else "
                                                 "are discarded on arrival — you will not see them later. You can "
                                                 "change this anytime in Settings.",
                                                 sansStyle(12), &QuarnTokens::inkMuted),
                    Gtk::PACK_SHRINK);
  // The cast is unchecked and holds because everything packed into this column is a label; a child
  // of another kind must not be added here without changing the loop. Wrapping lets the long
  // sentences break instead of forcing the card wide.
  for (Gtk::Widget* w : texts->get_children()) {
    auto* l = static_cast<Gtk::Label*>(w);
    l->set_line_wrap(true);
    l->set_xalign(0);
  }
  row->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
  setup::SetupFlow* flow = &screen.flow();
  auto* sw = Gtk::make_managed<QuarnSwitch>(on, [flow](bool v) { flow->setStrictChoice(v); });
  sw->set_valign(Gtk::ALIGN_CENTER);
  setKey(*sw, "setup_strict_switch");
  sw->setAccessibleName("Strict mode");
  row->pack_start(*sw, Gtk::PACK_SHRINK);
  card->setContent(row);
  // The card's key tells its state, while the switch inside keeps one key for both, so the focus
  // can return to the switch after the card is made again.
  setKey(*card, on ? "setup_strict_card_on" : "setup_strict_card_off");
  return card;
}

// The name field and the restore button are made once and stay; only the two slots in the
// collapsible section are filled again by the refresh. That way typing never meets a replaced
// field.
SetupStepBody identity(SetupScreen& screen) {
  setup::SetupFlow* flow = &screen.flow();
  auto* body = column(12);
  body->pack_start(*Gtk::make_managed<OnboardingHeading>(numbered(screen, "identity", "You"),
                                                         "What should people\ncall you?",
                                                         "Use a name or callsign your contacts will recognize."),
                   Gtk::PACK_SHRINK);
  auto* label = Gtk::make_managed<KitLabel>("Your display name", sansStyle(13, 600), &QuarnTokens::ink);
  label->set_halign(Gtk::ALIGN_START);
  body->pack_start(*label, Gtk::PACK_SHRINK);
  auto* field = Gtk::make_managed<QuarnTextField>(
      QuarnTextFieldOptions{.placeholder = "e.g. Ridge Runner", .maxLength = kDisplayNameFieldChars, .key = "setup_name_field"});
  // Filled before the changed handler is connected, so putting in the flow's name is not reported
  // back to the flow as an edit.
  field->setText(flow->name());
  field->changed().connect([flow, field] { flow->setName(field->text()); });
  // Enter in the field presses the primary button (its blocked tap while the name is invalid).
  field->activated().connect([flow] {
    if (flow->canAdvance()) {
      flow->next();
    } else {
      flow->showBlockedReason();
    }
  });
  // Named by its caption, which labels it for a screen reader too.
  setAccessibleName(field->editable(), "Your display name");
  label->set_mnemonic_widget(field->editable());
  body->pack_start(*field, Gtk::PACK_SHRINK);
  auto* error = Gtk::make_managed<KitLabel>("", sansStyle(12.5), &QuarnTokens::danger);
  error->set_halign(Gtk::ALIGN_START);
  // Keeps a show_all on a parent from revealing the empty line; only the refresh shows or hides
  // it.
  error->set_no_show_all(true);
  setKey(*error, "setup_name_error");
  body->pack_start(*error, Gtk::PACK_SHRINK);
  body->pack_start(*Gtk::make_managed<OnboardingOption>("badge", "Your name and your Quarn ID",
                                                        "Your name helps people recognize you. Your Quarn ID "
                                                        "identifies this device."),
                   Gtk::PACK_SHRINK);
  body->pack_start(*Gtk::make_managed<QuarnHint>(
                       "If you join a network, this name appears on your registered contact card."),
                   Gtk::PACK_SHRINK);

  auto [section, expander] = collapsible("Appearance and privacy", "setup_appearance_section");
  auto* inside = column(12);
  inside->set_margin_top(10);
  auto* colourCaption = Gtk::make_managed<QuarnFieldLabel>("Avatar color");
  inside->pack_start(*colourCaption, Gtk::PACK_SHRINK);
  // Both slots are left empty here. The first refresh fills them, and later ones replace their
  // content without touching the order of the section.
  auto* avatarSlot = column(0);
  auto* strictSlot = column(0);
  inside->pack_start(*avatarSlot, Gtk::PACK_SHRINK);
  inside->pack_start(*strictSlot, Gtk::PACK_SHRINK);
  expander->add(*inside);
  body->pack_start(*section, Gtk::PACK_SHRINK);

  // Restoring runs as a spawned task, so the press returns at once; the refresh shows the button
  // busy for as long as the flow says it is restoring.
  auto* restore = column(6);
  restore->pack_start(*Gtk::make_managed<KitLabel>("Replacing a device?", sansStyle(12), &QuarnTokens::inkMuted),
                      Gtk::PACK_SHRINK);
  restore->get_children().front()->set_halign(Gtk::ALIGN_START);
  auto* restoreButton = Gtk::make_managed<QuarnButton>(QuarnButtonParams{
      .label = "Restore from backup",
      .onPressed = [flow] { spawn(flow->restoreFromBackup(), "restore from backup"); },
      .variant = QuarnButtonVariant::ghost,
      .size = QuarnButtonSize::small});
  restoreButton->set_halign(Gtk::ALIGN_START);
  setKey(*restoreButton, "setup_restore_backup");
  restore->pack_start(*restoreButton, Gtk::PACK_SHRINK);
  body->pack_start(*restore, Gtk::PACK_SHRINK);

  SetupScreen* s = &screen;
  // The colour swatches and the strict switch are made again only when what
  // they show changes, so a press on them lands.
  auto shown = std::make_shared<std::string>();
  auto refresh = [s, flow, field, error, avatarSlot, strictSlot, restoreButton, shown] {
    // While field and flow agree the field is left alone, so a refresh in the middle of typing
    // does not replace the text. It is written only when the flow holds another name.
    if (field->text() != flow->name()) field->setText(flow->name());
    const std::string text = flow->name();
    const auto sentence = displayNameError(text);
    // An empty name shows no sentence here, even if displayNameError has one for it; Enter still
    // goes through canAdvance.
    if (!text.empty() && sentence) {
      error->set_text(*sentence);
      error->show();
    } else {
      error->hide();
    }
    // Three states, not two: '-' for unknown keeps a setting that arrives as false distinct from
    // one that has not arrived, and the card's warning depends on that.
    const auto tristate = [](std::optional<bool> v) { return v ? (*v ? '1' : '0') : '-'; };
    // Everything the two slots draw, in one string: "#AABBCC", "Ada" and "-1" on three lines mean
    // no choice yet and a saved true. The name belongs in it because the preview avatar is made
    // from it. Anything new that the slots show must be added here, or it will not be redrawn.
    std::string look = flow->avatarColor() + '\n' + text + '\n' + tristate(flow->strictChoice()) +
                       tristate(s->store().strictModeState());
    if (look != *shown) {
      *shown = std::move(look);
      // While the person types, the focus is in the name field, outside both slots, so these
      // rebuilds leave it there. It is put back only when it was on a swatch or the switch.
      rebuildKeepingFocus(*avatarSlot, [s, avatarSlot] {
        clear(*avatarSlot);
        avatarSlot->pack_start(*avatarBlock(*s), Gtk::PACK_SHRINK);
        avatarSlot->show_all();
      });
      rebuildKeepingFocus(*strictSlot, [s, strictSlot] {
        clear(*strictSlot);
        strictSlot->pack_start(*strictCard(*s), Gtk::PACK_SHRINK);
        strictSlot->show_all();
      });
    }
    restoreButton->setBusy(flow->restoring());
  };
  // The snapshot starts empty and a real one holds line breaks, so this first call always fills
  // the slots.
  refresh();
  return {body, refresh};
}

// ---------------------------------------------------------------- network

Task<void> openNetworkPage(Gtk::Widget* context, QuarnProvider* store, setup::SetupFlow* flow, bool create,
                           WeakLife life) {
  // Opens the create or the join page and waits for it to close. A result moves the setup on; an
  // empty one leaves the person on this step with nothing changed.
  bool done = false;
  if (create) {
    auto opening = networkScreenOpeners().createNetwork(*context, *store, true);
    done = (co_await std::move(opening)).has_value();
  } else {
    auto opening = pushJoinNetworkPage(*context, *store);
    done = (co_await std::move(opening)).has_value();
  }
  // The step may have been replaced while the page was open, so life is asked after the wait and
  // before the flow is touched.
  if (done && life.alive()) flow->finishReviewEditOrAdvance();
}

// The heading and the hint are fixed; the three choices, and the line naming the selected network,
// depend on the store and are laid out by the refresh.
SetupStepBody network(SetupScreen& screen) {
  auto* body = column(12);
  body->pack_start(*Gtk::make_managed<OnboardingHeading>(
                       numbered(screen, "network", "Your people"), "How will you\nuse Quarn?",
                       "Start with an invitation, a new network, or personal contacts. You can join more networks "
                       "later without leaving your earlier ones."),
                   Gtk::PACK_SHRINK);
  auto* rows = column(10);
  body->pack_start(*rows, Gtk::PACK_SHRINK);
  // A gap of no height still counts as a child, so the column's spacing applies twice: 12 + 12 =
  // 24 px between the choices and the hint.
  body->pack_start(*gap(0), Gtk::PACK_SHRINK);
  body->pack_start(*Gtk::make_managed<QuarnHint>(
                       "Finish setup before inviting people. Sharing becomes available in People once your network is "
                       "confirmed."),
                   Gtk::PACK_SHRINK);
  SetupScreen* s = &screen;
  // Made again only when what they show changes: the store notifies often
  // while the mesh runs, and a press must not meet a row made under it.
  auto shown = std::make_shared<std::optional<std::pair<bool, std::string>>>();
  auto refresh = [s, rows, shown] {
    QuarnProvider* store = &s->store();
    setup::SetupFlow* flow = &s->flow();
    const bool busy = store->activatingNetwork();
    const Org* selected = store->primaryPublisher();
    // The plus sign keeps a network with an empty name apart from none at all: "+" against "". A
    // network called Base Camp gives "+Base Camp".
    std::pair<bool, std::string> inputs{busy, selected ? "+" + selected->displayName : std::string()};
    // The stored pair is unset at first and equals no inputs, so the first call builds the rows
    // even when nothing is active or selected.
    if (*shown == inputs) return;
    *shown = std::move(inputs);
    rebuildKeepingFocus(*rows, [&] {
      clear(*rows);
      // Taken from the box that holds the rows, not from a row: a rebuild while the join or create
      // page is open replaces the rows but not the box, so the answer is still acted on.
      const WeakLife life = widgetLife(*rows);
      // Makes the press handler for either page. It captures by value because it stays with the
      // row after this rebuild has returned.
      const auto opener = [s, store, flow, life](bool create) -> std::function<void()> {
        return [s, store, flow, life, create] {
          spawn(openNetworkPage(s, store, flow, create, life), "setup network page");
        };
      };
      // While a network is being activated, Join and Create get an empty callback, so a second one
      // cannot be started from here. The personal row keeps its handler and still leads on.
      auto* join = Gtk::make_managed<OnboardingOption>("login", "Join a network",
                                                       "Open an invitation someone shared with you.",
                                                       busy ? std::function<void()>() : opener(false));
      setKey(*join, "setup_network_join");
      auto* create = Gtk::make_managed<OnboardingOption>("add", "Create a network",
                                                         "Choose a name and capacity. Invite after setup.",
                                                         busy ? std::function<void()>() : opener(true));
      setKey(*create, "setup_network_create");
      // With a network selected this row means adding contacts beside it, and without one, going
      // on with none; both take the same way through the flow. The selected network's name is
      // copied into the texts, so no handler keeps a pointer into the store.
      auto* personal = Gtk::make_managed<OnboardingOption>(
          "person", selected ? "Add personal contacts" : "Just my personal contacts",
          selected ? "Keep your network and add people directly." : "Add a friend by Quarn ID. No network needed.",
          [flow] { flow->finishReviewEditOrAdvance(); });
      setKey(*personal, "setup_network_personal");
      rows->pack_start(*join, Gtk::PACK_SHRINK);
      rows->pack_start(*create, Gtk::PACK_SHRINK);
      rows->pack_start(*personal, Gtk::PACK_SHRINK);
      if (selected) {
        auto* hint = Gtk::make_managed<QuarnHint>("Currently selected: " + selected->displayName +
                                                  ". Switching changes your outgoing affiliation and discovery; you "
                                                  "stay joined to your other networks.");
        setKey(*hint, "setup_network_selected");
        rows->pack_start(*hint, Gtk::PACK_SHRINK);
      }
      rows->show_all();
    });
  };
  refresh();
  return {body, refresh};
}

// ---------------------------------------------------------------- location, notifications

// A permission's status line: one label whose words change in place (the
// permission check answers while the person reads or scrolls to it),
// hidden while it has none.
QuarnHint* statusLine() {
  auto* line = Gtk::make_managed<QuarnHint>("");
  // Without this a show_all on the page would reveal the empty line and its spacing.
  line->set_no_show_all(true);
  return line;
}

// Empty words hide the line, so callers pass whatever they have and need not switch its visibility
// themselves.
void say(QuarnHint& line, const std::string& words) {
  line.set_text(words);
  line.set_visible(!words.empty());
}

// Runs fn once from an idle handler, which GLib serves after GTK's pending layout and drawing, so
// the step appears before the work begins. The body can be swapped out before that; its life is
// checked first, and fn is then dropped.
void afterFirstFrame(Gtk::Widget& body, std::function<void()> fn) {
  const WeakLife life = widgetLife(body);
  Glib::signal_idle().connect_once([life, fn] {
    if (life.alive()) fn();
  });
}

// Two names are in use here: the step is "permissions", which gives its number, and the permission
// asked about is "location".
SetupStepBody location(SetupScreen& screen) {
  setup::SetupFlow* flow = &screen.flow();
  auto* body = column(12);
  body->pack_start(*Gtk::make_managed<OnboardingHeading>(
                       numbered(screen, "permissions", "Stay connected"), "Stay connected.\nShare on your terms.",
                       "Location access lets Quarn show your position on the map. You choose when to share it."),
                   Gtk::PACK_SHRINK);
  body->pack_start(*Gtk::make_managed<OnboardingOption>(
                       "location_on", "You control location sharing",
                       "Joining a network does not turn on live location sharing. Your position is shared only in "
                       "conversations where you enable it."),
                   Gtk::PACK_SHRINK);
  auto* state = statusLine();
  body->pack_start(*state, Gtk::PACK_SHRINK);
  body->pack_start(*gap(4), Gtk::PACK_SHRINK);
  body->pack_start(*Gtk::make_managed<QuarnHint>(
                       "Keep Quarn running to receive messages. Notifications do not keep its connection running by "
                       "themselves."),
                   Gtk::PACK_SHRINK);
  auto refresh = [flow, state] {
    std::string words;
    // permGranted has three answers. An unset one equals neither true nor false, so until the
    // check has answered no branch matches, the words stay empty and the line is hidden.
    if (flow->permGranted("location") == true) {
      words = "Location access enabled. Location sharing remains your choice.";
    } else if (flow->permUnavailable("location")) {
      words = "No location permission is required on this platform.";
    } else if (flow->permGranted("location") == false) {
      // No per-application settings page on the desktop: the hint stays, the button does not.
      words = "Location access is off. You can enable it in your device settings.";
    }
    say(*state, words);
  };
  refresh();
  // The first refresh shows what the flow already knows; the check is spawned afterwards, and its
  // answer appears with a later refresh.
  afterFirstFrame(*body, [flow] { spawn(flow->syncPermissionStatuses(), "permission check"); });
  return {body, refresh};
}

// Shows a sample alert and one status line. Only that line changes, so the refresh sets its words
// in place and rebuilds nothing.
SetupStepBody notifications(SetupScreen& screen) {
  setup::SetupFlow* flow = &screen.flow();
  auto* body = column(12);
  body->pack_start(*Gtk::make_managed<OnboardingHeading>(
                       numbered(screen, "notifications", "Message alerts"), "Know when\nsomeone replies.",
                       "Allow notifications to see incoming messages without opening Quarn."),
                   Gtk::PACK_SHRINK);
  auto* lock = Gtk::make_managed<KitFrame>(
      [](const QuarnTokens& t) { return FrameLook{.fill = t.surfaceAlt, .radius = 20}; }, Insets::all(20));
  auto* inner = column(4);
  inner->pack_start(*Gtk::make_managed<KitLabel>("Example lock screen", sansStyle(12), &QuarnTokens::inkMuted),
                    Gtk::PACK_SHRINK);
  inner->pack_start(*Gtk::make_managed<KitLabel>("08:15", sansStyle(45, 600), &QuarnTokens::ink), Gtk::PACK_SHRINK);
  inner->pack_start(*gap(12), Gtk::PACK_SHRINK);
  inner->pack_start(*Gtk::make_managed<OnboardingOption>("notifications", "Quarn · example\nBase Camp",
                                                         "Are you at the meeting point?"),
                    Gtk::PACK_SHRINK);
  // The column also holds a gap and an option row, hence the checked cast: only the plain labels
  // are centred.
  for (Gtk::Widget* w : inner->get_children()) {
    if (auto* label = dynamic_cast<Gtk::Label*>(w)) {
      label->set_halign(Gtk::ALIGN_CENTER);
      label->set_justify(Gtk::JUSTIFY_CENTER);
    }
  }
  lock->setContent(inner);
  setKey(*lock, "setup_lock_screen");
  body->pack_start(*lock, Gtk::PACK_SHRINK);
  body->pack_start(*gap(12), Gtk::PACK_SHRINK);
  body->pack_start(*Gtk::make_managed<QuarnHint>(
                       "Notifications show messages Quarn receives. They don’t keep the connection running by "
                       "themselves."),
                   Gtk::PACK_SHRINK);
  auto* state = statusLine();
  body->pack_start(*state, Gtk::PACK_SHRINK);
  auto refresh = [flow, state] {
    std::string words;
    // A refusal and an unanswered check both leave the words empty, so the line speaks only when
    // access is granted or not needed.
    if (flow->permUnavailable("notifications")) {
      words = "No notification permission is required on this platform.";
    } else if (flow->permGranted("notifications") == true) {
      words = "Notifications enabled.";
    }
    say(*state, words);
  };
  refresh();
  // Asks about this one permission only, where the location step checks them all.
  afterFirstFrame(*body, [flow] { spawn(flow->syncOnePermissionStatus("notifications"), "permission check"); });
  return {body, refresh};
}

// ---------------------------------------------------------------- ready

SetupStepBody ready(SetupScreen& screen) {
  // The review before saving. Each row sums up one earlier step and leads back to it through
  // editReview. The heading and the rows keep separate snapshots, so a change in one does not lay
  // out the other again.
  setup::SetupFlow* flow = &screen.flow();
  QuarnProvider* store = &screen.store();
  auto* body = column(12);
  auto* headingSlot = column(0);
  body->pack_start(*headingSlot, Gtk::PACK_SHRINK);
  auto* rows = column(10);
  body->pack_start(*rows, Gtk::PACK_SHRINK);
  body->pack_start(*Gtk::make_managed<OnboardingOption>(
                       "sync", "Priority delivery is the default",
                       "Quarn retries and can use a relay when one is reachable. Held on a relay does not mean "
                       "delivered."),
                   Gtk::PACK_SHRINK);
  body->pack_start(*Gtk::make_managed<QuarnHint>(
                       "You choose when to share live location in a conversation. Onboarding does not turn it on."),
                   Gtk::PACK_SHRINK);
  auto [section, expander] = collapsible("Tour and help", "setup_tour_and_help");
  auto* help = column(6);
  help->set_margin_top(8);
  help->pack_start(*textButton("Take a quick tour", "setup_take_tour", [flow] { flow->startTour(); }),
                   Gtk::PACK_SHRINK);
  help->pack_start(*textButton("Read the docs", "setup_read_docs", [help] { openQuarnDocs(help); }),
                   Gtk::PACK_SHRINK);
  help->pack_start(*textButton("Troubleshooting", "setup_troubleshooting",
                               [help] { openQuarnTroubleshooting(help); }),
                   Gtk::PACK_SHRINK);
  help->pack_start(*Gtk::make_managed<QuarnHint>("You can also find these in Settings › Help & support."),
                   Gtk::PACK_SHRINK);
  expander->add(*help);
  body->pack_start(*section, Gtk::PACK_SHRINK);

  auto shownTitle = std::make_shared<std::optional<std::string>>();
  auto shownRows = std::make_shared<std::optional<std::string>>();
  // Read once and copied into the refresh, so the number stays the same for as long as this body
  // is shown.
  const std::string number = std::to_string(flow->stepNumber("support"));
  auto refresh = [flow, store, headingSlot, rows, shownTitle, shownRows, number] {
    // Laid out again only when the name's first word changed.
    const std::string title = setup::readyTitle(flow->name());
    if (*shownTitle != title) {
      *shownTitle = title;
      clear(*headingSlot);
      auto* heading = Gtk::make_managed<OnboardingHeading>(
          number + " · Ready to start", title,
          "Review your choices before saving. Message delivery depends on an available route to the person you’re "
          "contacting.");
      setKey(*heading, "setup_ready_heading");
      // However long the word, the name stays within three lines.
      for (Gtk::Widget* part : heading->get_children()) {
        // The title is recognised by its key among the heading's parts, and the unchecked cast
        // below relies on that key being on a label.
        if (widgetKey(*part) != "onboarding_title") continue;
        auto* label = static_cast<Gtk::Label*>(part);
        // GTK applies the line limit only to a label that both wraps and ellipsizes, so the limit
        // has no effect without this call.
        label->set_ellipsize(Pango::ELLIPSIZE_END);
        label->set_lines(3);
      }
      headingSlot->pack_start(*heading, Gtk::PACK_SHRINK);
      headingSlot->show_all();
    }
    const Org* selected = store->primaryPublisher();
    // The check for a selection comes first because the share question needs that network's id.
    const bool shareReady = selected && store->networkShareReady(selected->orgId);
    // The review rows are made again only when what they say changes, not
    // on each of the store's notifications: a press must find its row.
    const auto tristate = [](std::optional<bool> v) { return v ? (*v ? '1' : '0') : '-'; };
    // One string for all that the rows say. "+Base Camp" followed by "10-01" means: sharing ready,
    // location permission needed but not answered, notification permission needed and granted.
    // With no network the first line is "-", which no name can produce because names are led by a
    // plus.
    std::string look = (selected ? "+" + selected->displayName : std::string("-")) + '\n' + (shareReady ? '1' : '0') +
                       (flow->permUnavailable("location") ? '1' : '0') + tristate(flow->permGranted("location")) +
                       (flow->permUnavailable("notifications") ? '1' : '0') +
                       tristate(flow->permGranted("notifications"));
    if (*shownRows == look) return;
    *shownRows = std::move(look);
    rebuildKeepingFocus(*rows, [&] {
      clear(*rows);
      // Keeps only the pointer to the key, so it must be given string literals, which last as long
      // as the program; a temporary string's characters would be gone by the time of the press.
      auto edit = [flow](const char* key) { return [flow, key] { flow->editReview(key); }; };
      auto* net = selected ? Gtk::make_managed<OnboardingOption>(
                                 "menu_book", selected->displayName,
                                 shareReady ? "Selected · service status appears in People"
                                            : "Saved · contact setup is pending",
                                 edit("network"))
                           : Gtk::make_managed<OnboardingOption>("person", "Personal contacts",
                                                                 "Add someone by Quarn ID", edit("network"));
      setKey(*net, "setup_review_network");
      // Refused and not yet answered both read as off here. The snapshot tells them apart, so
      // going from one to the other rebuilds the rows with the same words.
      const std::string loc = flow->permUnavailable("location")      ? "No location permission required on this platform"
                              : flow->permGranted("location") == true ? "Location enabled"
                                                                      : "Off · you can enable it later";
      auto* locRow = Gtk::make_managed<OnboardingOption>("location_on", "Location access", loc, edit("permissions"));
      setKey(*locRow, "setup_review_location");
      const std::string alerts = flow->permUnavailable("notifications")
                                     ? "No notification permission required on this platform"
                                 : flow->permGranted("notifications") == true ? "Notifications enabled"
                                                                              : "Off · check Quarn for new messages";
      auto* alertRow = Gtk::make_managed<OnboardingOption>("notifications", "Message alerts", alerts,
                                                           edit("notifications"));
      setKey(*alertRow, "setup_review_alerts");
      rows->pack_start(*net, Gtk::PACK_SHRINK);
      rows->pack_start(*locRow, Gtk::PACK_SHRINK);
      rows->pack_start(*alertRow, Gtk::PACK_SHRINK);
      // Needed only between choosing a network and its confirmation; with personal contacts alone
      // there is nothing to wait for.
      if (selected && !shareReady) {
        auto* hint = Gtk::make_managed<QuarnHint>(
            "Once the contact service confirms your network is ready, Invite people becomes available in People. You "
            "can use Quarn while setup finishes.");
        hint->set_margin_top(2);
        rows->pack_start(*hint, Gtk::PACK_SHRINK);
      }
      rows->show_all();
    });
  };
  refresh();
  return {body, refresh};
}

} // namespace

// Two labels set side by side with no spacing, so that the last letter can take the accent colour
// and the whole still reads as one word.
Gtk::Widget* buildWordmark(double size) {
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 0);
  auto* quar = Gtk::make_managed<KitLabel>("QUAR", sansStyle(size, 700), &QuarnTokens::ink);
  auto* n = Gtk::make_managed<KitLabel>("N", sansStyle(size, 700), &QuarnTokens::accent);
  // The logo beside it reads the name, once and as a word: not "QUAR", "N".
  for (Gtk::Widget* part : {static_cast<Gtk::Widget*>(quar), static_cast<Gtk::Widget*>(n)}) {
    if (AtkObject* accessible = gtk_widget_get_accessible(part->gobj())) {
      atk_object_set_role(accessible, ATK_ROLE_REDUNDANT_OBJECT);
      atk_object_set_name(accessible, "");
    }
  }
  box->pack_start(*quar, Gtk::PACK_SHRINK);
  box->pack_start(*n, Gtk::PACK_SHRINK);
  return box;
}

// Runs a rebuild that replaces the children of area and, if one of them had the focus, gives it to
// the new control with the same key. The area itself must survive the rebuild, because it is
// searched afterwards.
void rebuildKeepingFocus(Gtk::Widget& area, const std::function<void()>& rebuild) {
  // While a step is being built its widgets are in no window yet. The cast then gives null, no
  // focus is noted, and the rebuild simply runs.
  auto* window = dynamic_cast<Gtk::Window*>(area.get_toplevel());
  std::optional<std::string> key; // empty: focused inside, with no key to find it by
  // The key is copied before the rebuild, which may destroy the focused widget and its key with
  // it.
  if (Gtk::Widget* focus = window ? window->get_focus() : nullptr; focus && focus->is_ancestor(area)) {
    GtkWidget* w = focus->gobj();
    key = widgetKey(w);
  }
  rebuild();
  // A key is noted only when there is a window, so the window can be used after the first test.
  // GTK clears the focus when the focused widget is removed; if something still has it, the
  // rebuild kept or placed it, and it is not moved.
  if (!key || window->get_focus()) return; // not inside, or kept
  // The scroller follows the focus, but the new control has no place yet:
  // it would be taken to stand at the top and the step scrolled there, the
  // control just pressed out of sight. It stands where the old one stood, so
  // the step stays where it was scrolled to.
  auto* scroller = dynamic_cast<Gtk::ScrolledWindow*>(area.get_ancestor(GTK_TYPE_SCROLLED_WINDOW));
  // Read before the focus moves, since moving it is what scrolls the step.
  const double top = scroller ? scroller->get_vadjustment()->get_value() : 0;
  Gtk::Widget* again = key->empty() ? nullptr : findKeyed(area, *key);
  if (again && again->get_can_focus() && again->is_sensitive()) {
    again->grab_focus();
  } else {
    // Its key is gone (or no longer takes the focus): the first control there.
    area.child_focus(Gtk::DIR_TAB_FORWARD);
  }
  // Has to follow both ways of placing the focus, as either may have moved the scroller.
  if (scroller) scroller->get_vadjustment()->set_value(top);
}

// Turns a step's key into its body. Two keys differ from their builders: "permissions" gives the
// location step and "support" the ready step. Each call makes new widgets and new snapshots, so
// nothing on screen carries over from an earlier body; what was entered comes back from the flow.
SetupStepBody buildSetupStepBody(SetupScreen& screen, const std::string& key) {
  SetupStepBody body;
  if (key == "welcome") {
    body = welcome();
  } else if (key == "identity") {
    body = identity(screen);
  } else if (key == "network") {
    body = network(screen);
  } else if (key == "permissions") {
    body = location(screen);
  } else if (key == "notifications") {
    body = notifications(screen);
  } else if (key == "support") {
    body = ready(screen);
  } else {
    // An unknown key gives an empty box rather than null, because the line below sets a key on the
    // widget in every case.
    body.widget = Gtk::make_managed<Gtk::Box>();
  }
  // Names the body after its step, for example "setup_body_identity".
  setKey(*body.widget, "setup_body_" + key);
  return body;
}

} // namespace quarn
