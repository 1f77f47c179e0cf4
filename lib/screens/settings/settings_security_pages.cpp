// The security section's pages: identity keys, inbound trust, the
// location-sharing limit, the encryption in force, and profile deletion.
#include <string>

#include "lib/providers/quarn_provider.hpp"
#include "lib/screens/people/people_dialogs.hpp"
#include "lib/screens/settings/config_screen.hpp"
#include "lib/screens/settings/logic/security_state.hpp"
#include "lib/screens/settings/settings_blocks.hpp"
#include "lib/screens/settings/settings_sections.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_buttons.hpp"
#include "lib/widgets/kit_marks.hpp"
#include "lib/widgets/kit_messages.hpp"
#include "lib/widgets/kit_rows.hpp"

namespace quarn {
namespace {

// Builds the pages of the security section. securitySubPage picks the builder for a SecuritySub,
// and each builder stacks captions and cards in a vertical column. Values are read from the store
// and the state once, during the build; handlers pass changes on through functions such as
// setStrictMode and setGpsPrecision. The context widget is handed down for dialogs and copying.
// Handlers keep plain pointers to state, store and context, so all three must outlive the widgets.
Gtk::Widget* wrappedHint(const std::string& text) {
  auto* hint = Gtk::make_managed<QuarnHint>(text);
  hint->set_line_wrap(true);
  hint->set_xalign(0);
  return hint;
}

Gtk::Box* column(int spacing = 0) { return Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, spacing); }

// Shows one hash with a hint and a copy button. The key is a stem for two widgets:
// settings_identity_hash gives settings_identity_hash_value for the text and
// settings_identity_hash_copy for the button.
Gtk::Widget* hashCard(Gtk::Widget& context, const std::string& key, const std::optional<std::string>& value,
                      const std::string& hint, const std::string& buttonLabel, const std::string& copied) {
  auto* body = column(10);
  // A missing and an empty value count alike as unknown. Every dereference of value below depends
  // on this flag, and the null test has to come first in it.
  const bool known = value && !value->empty();
  auto* text = Gtk::make_managed<Mono>(known ? *value : "Unknown", 12, Paint(&QuarnTokens::ink));
  text->set_selectable(known);
  // A hash has no spaces to break at, so ordinary word wrapping could not fit it into a narrow
  // card.
  text->wrapAnywhere();
  text->set_xalign(0);
  setKey(*text, key + "_value");
  auto* box = Gtk::make_managed<KitFrame>(
      [](const QuarnTokens& tk) { return FrameLook{.fill = tk.bg, .border = tk.border, .borderWidth = 1, .radius = 8}; },
      Insets::all(10));
  box->setContent(text);
  body->pack_start(*box, Gtk::PACK_SHRINK);
  body->pack_start(*wrappedHint(hint), Gtk::PACK_SHRINK);
  // Stays empty for an unknown value, so the word "Unknown" can never be copied as if it were a
  // hash. The button is still built, which keeps the card's layout the same.
  std::function<void()> copy;
  if (known) {
    Gtk::Widget* ctx = &context;
    // Copies of the hash and the message are kept because the parameters are references that need
    // not last beyond this call. Copying works only where the context is the ConfigScreen itself;
    // with another widget the cast gives null and a press does nothing.
    copy = [ctx, v = *value, copied]() {
      if (auto* screen = dynamic_cast<ConfigScreen*>(ctx)) screen->copyText(v, copied);
    };
  }
  auto* button = Gtk::make_managed<QuarnButton>(QuarnButtonParams{.label = buttonLabel,
                                                                  .icon = "content_copy",
                                                                  .onPressed = std::move(copy),
                                                                  .variant = QuarnButtonVariant::secondary});
  button->set_halign(Gtk::ALIGN_START);
  setKey(*button, key + "_copy");
  body->pack_start(*button, Gtk::PACK_SHRINK);
  return Gtk::make_managed<QuarnCard>(body);
}

Gtk::Widget* keysPage(ConfigScreenState& state, QuarnProvider& store, Gtk::Widget& context) {
  auto* page = column();
  page->pack_start(*settingsCaption("IDENTITY HASH", true), Gtk::PACK_SHRINK);
  page->pack_start(*hashCard(context, "settings_identity_hash", store.identityHash(),
                             "What another Quarn user adds you by. It is not secret.", "Copy identity hash",
                             "Identity hash copied"),
                   Gtk::PACK_SHRINK);
  page->pack_start(*settingsCaption("LXMF ADDRESS"), Gtk::PACK_SHRINK);
  // What the page calls the LXMF address is the store's destination hash, a different value from
  // the identity hash above; swapping the two would give people an address that does not reach
  // this user.
  page->pack_start(*hashCard(context, "settings_lxmf_address", store.destinationHash(),
                             "The address a Reticulum app (Sideband, Nomad Network) writes to.", "Copy LXMF address",
                             "LXMF address copied"),
                   Gtk::PACK_SHRINK);
  page->pack_start(*settingsCaption("IDENTITY BACKUP"), Gtk::PACK_SHRINK);
  page->pack_start(*identityBackupCard(state, store, context), Gtk::PACK_SHRINK);
  return page;
}

// Takes one of two shapes: with no trusted peers, a card that explains trust and offers to add a
// contact; otherwise a row for each peer with its own "Remove". The add button belongs to the
// first shape only.
Gtk::Widget* trustedPeersCard(ConfigScreenState& state, QuarnProvider& store, Gtk::Widget& context) {
  ConfigScreenState* st = &state;
  const auto& peers = store.trustedPeers();
  if (peers.empty()) {
    auto* body = column(10);
    body->pack_start(*wrappedHint("No peers individually trusted yet. Add someone by their identity hash to grant "
                                  "them delivery in advance — the same grant \"Accept\" issues, and the only one "
                                  "that works while strict mode is on."),
                     Gtk::PACK_SHRINK);
    Gtk::Widget* ctx = &context;
    QuarnProvider* s = &store;
    auto* add = Gtk::make_managed<QuarnButton>(QuarnButtonParams{
        .label = "Add a trusted contact",
        .icon = "person_add",
        .onPressed =
            [st, ctx, s]() {
              // The pointers are passed as parameters, not captured. The lambda is a temporary
              // that is gone after this statement, and a coroutine's captures die with it, whereas
              // its parameters are kept in the coroutine's own frame until it ends.
              spawn(
                  [](ConfigScreenState* st, Gtk::Widget* ctx, QuarnProvider* s) -> Task<void> {
                    // Taken before the wait, while the state is certain to exist: the screen may
                    // be closed while the dialog is open.
                    WeakLife life = st->life();
                    auto adding = showAddContactDialog(*ctx, *s);
                    const bool added = co_await std::move(adding);
                    // A dialog that added nobody needs no reload. The life check must come before
                    // st is touched, since the pointer may dangle by now.
                    if (added && life.alive()) reloadTrustedPeers(*st);
                  }(st, ctx, s),
                  "add trusted contact");
            },
        .variant = QuarnButtonVariant::ghost,
        .size = QuarnButtonSize::small});
    add->set_halign(Gtk::ALIGN_START);
    setKey(*add, "settings_add_trusted_contact");
    body->pack_start(*add, Gtk::PACK_SHRINK);
    body->pack_start(*wrappedHint("With strict mode off, a sender you have not trusted is held under Message requests "
                                  "instead, where each row carries \"Accept\"."),
                     Gtk::PACK_SHRINK);
    return Gtk::make_managed<QuarnCard>(body);
  }
  // Milliseconds cut down to whole seconds, so 1,999 becomes 1. It is read once before the loop,
  // so that all rows are measured against the same moment.
  const std::int64_t now = state.clock().wallMs() / 1000;
  std::vector<Gtk::Widget*> rows;
  for (const TrustedPeer& peer : peers) {
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
    auto* texts = column(2);
    auto* name = Gtk::make_managed<KitLabel>(store.getPeerName(peer.sourceHash), sansStyle(14, 500), &QuarnTokens::ink);
    name->set_xalign(0);
    // A long name is cut short with an ellipsis instead of pushing "Remove" out of the row.
    name->set_ellipsize(Pango::ELLIPSIZE_END);
    texts->pack_start(*name, Gtk::PACK_SHRINK);
    auto* detail = Gtk::make_managed<Mono>(trustedPeerDetail(peer.sourceHash, peer.trustedAt, now), 10.5);
    detail->set_xalign(0);
    detail->set_ellipsize(Pango::ELLIPSIZE_END);
    setKey(*detail, "settings_trusted_detail_" + peer.sourceHash);
    texts->pack_start(*detail, Gtk::PACK_SHRINK);
    row->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
    // The hash is copied into the handler because peer refers into the store's list, which may
    // have changed by the time of the press.
    auto* remove = Gtk::make_managed<QuarnButton>(QuarnButtonParams{
        .label = "Remove",
        .onPressed = [st, hash = peer.sourceHash]() { confirmRevokeTrust(*st, hash); },
        .variant = QuarnButtonVariant::dangerSoft,
        .size = QuarnButtonSize::small});
    remove->set_valign(Gtk::ALIGN_CENTER);
    // One "Remove" a row: read out, each says whose trust it takes back.
    remove->setAccessibleName("Remove trust in " + store.getPeerName(peer.sourceHash));
    setKey(*remove, "settings_trusted_remove_" + peer.sourceHash);
    row->pack_start(*remove, Gtk::PACK_SHRINK);
    rows.push_back(row);
  }
  auto* card = Gtk::make_managed<QuarnRowCard>(rows, true);
  setKey(*card, "settings_trusted_peers");
  return card;
}

// Stacks the two inbound switches, the stamp cost while stamps are known to be required, a hint
// when the settings could not be read, and the trusted peers. The switches take plain on or off
// values; the two conditions below ask the ...State() forms, which can also tell that a setting
// was not read.
Gtk::Widget* trustPage(ConfigScreenState& state, QuarnProvider& store, Gtk::Widget& context) {
  ConfigScreenState* st = &state;
  auto* page = column();
  page->pack_start(*settingsCaption("INBOUND TRUST", true), Gtk::PACK_SHRINK);
  auto* strict = Gtk::make_managed<QuarnSwitchRow>(QuarnSwitchRowParams{
      .icon = "shield",
      .title = "Strict mode",
      .subtitle = "When on, messages from senders that are neither individually trusted nor members of a trusted "
                  "organization are dropped instead of quarantined. Use when you only want to receive messages from "
                  "pre-approved peers.",
      .value = store.strictMode(),
      .onChanged = [st](bool v) { setStrictMode(*st, v); }});
  setKey(*strict, "settings_strict_mode");
  auto* stamps = Gtk::make_managed<QuarnSwitchRow>(QuarnSwitchRowParams{
      .icon = "fingerprint",
      .title = "Require proof-of-work from strangers",
      .subtitle = "Senders you have not trusted must attach a small computed stamp to each message or it is discarded "
                  "before it reaches Message requests. Stops a peer from flooding your requests for free. Trusted "
                  "peers and members of trusted organizations are exempt and get a ticket that skips the work.",
      .value = store.requireStamps(),
      .onChanged = [st](bool v) { setRequireStamps(*st, v); }});
  setKey(*stamps, "settings_require_stamps");
  page->pack_start(*Gtk::make_managed<QuarnRowCard>(std::vector<Gtk::Widget*>{strict, stamps}), Gtk::PACK_SHRINK);

  // Only a setting read as on shows the cost card. One that is off, or not read at all, compares
  // unequal to true and leaves it out.
  if (store.requireStampsState() == true) {
    auto* body = column(10);
    body->pack_start(*rowLabel("Stamp cost"), Gtk::PACK_SHRINK);
    std::vector<QuarnSegmentedOption<int>> options;
    for (int c : kStampCostChoices) options.push_back({c, std::to_string(c)});
    // The cost in force need not be one of the offered choices, and the control can mark only
    // those, so the nearest is marked. The real cost changes only when a choice is made.
    auto* cost = Gtk::make_managed<QuarnSegmented<int>>(options, nearestStampCostChoice(store.inboundStampCost()),
                                                        [st](int c) { setStampCost(*st, c); });
    setKey(*cost, "settings_stamp_cost");
    body->pack_start(*cost, Gtk::PACK_SHRINK);
    // The cost counts bits, so each extra bit doubles the expected work: going from 8 to 12 means
    // 2^4, or 16 times as much. Keep the times quoted here in line with that if the choices
    // change.
    body->pack_start(*wrappedHint("Bits of work a stranger's device must spend per message; each step doubles it. On "
                                  "a phone 8 takes about a second, 12 around ten seconds, and 16 from one to several "
                                  "minutes on older models. Applies immediately; peers learn the new cost from your "
                                  "next announce."),
                     Gtk::PACK_SHRINK);
    auto* card = Gtk::make_managed<QuarnCard>(body);
    card->set_margin_top(12);
    page->pack_start(*card, Gtk::PACK_SHRINK);
  }
  // An unread setting makes its switch look off, the same as one that really is off; this hint is
  // what tells the two apart.
  if (trustSettingsUnread(store.strictModeState(), store.requireStampsState())) {
    Gtk::Widget* hint = settingsHint(
        "Quarn could not read the current settings just now, so the switches are showing off rather than what is in "
        "force. Reconnect and reopen this page to see the real state — changing them here still takes effect either "
        "way.");
    setKey(*hint, "settings_trust_unread_hint");
    page->pack_start(*hint, Gtk::PACK_SHRINK);
  }
  page->pack_start(*settingsCaption("TRUSTED PEERS"), Gtk::PACK_SHRINK);
  page->pack_start(*trustedPeersCard(state, store, context), Gtk::PACK_SHRINK);
  return page;
}

Gtk::Widget* locationPage(ConfigScreenState& state) {
  // The flag lives in the state, so once it is set, building the page again does not start another
  // load.
  if (!state._gpsPrecisionLoaded) loadGpsPrecision(state);
  ConfigScreenState* st = &state;
  auto* page = column();
  page->pack_start(*settingsCaption("LOCATION SHARING LIMIT", true), Gtk::PACK_SHRINK);
  auto* body = column(10);
  // The first text of each pair is the value matched against _gpsPrecision and passed to
  // setGpsPrecision; the second is only the label. Changing a first text would break the match
  // with a value already held, while labels can change freely.
  auto* limit = Gtk::make_managed<QuarnSegmented<std::string>>(
      std::vector<QuarnSegmentedOption<std::string>>{
          {"exact", "Exact"}, {"approximate", "Approximate"}, {"off", "Off"}},
      state._gpsPrecision, [st](std::string option) { setGpsPrecision(*st, std::move(option)); });
  setKey(*limit, "settings_location_limit");
  limit->setEqualWidths();
  body->pack_start(*limit, Gtk::PACK_SHRINK);
  body->pack_start(*wrappedHint("Your location is shared per conversation, and starts off for everyone — open a chat "
                                "and turn it on there. This is the limit that applies on top: Approximate caps every "
                                "chat to a ~1 km grid cell, and Off stops all sharing at once no matter what any chat "
                                "is set to. Applies immediately."),
                   Gtk::PACK_SHRINK);
  page->pack_start(*Gtk::make_managed<QuarnCard>(body), Gtk::PACK_SHRINK);
  return page;
}

// Takes neither state nor store: both rows are fixed and nothing on the page can be switched.
Gtk::Widget* encryptionPage() {
  auto* page = column();
  page->pack_start(*settingsCaption("ENCRYPTION", true), Gtk::PACK_SHRINK);
  std::vector<Gtk::Widget*> rows;
  for (const char* title : {"E2E encryption", "Message authentication"}) {
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
    auto* label = Gtk::make_managed<KitLabel>(title, sansStyle(14, 500), &QuarnTokens::ink);
    label->set_xalign(0);
    row->pack_start(*label, Gtk::PACK_EXPAND_WIDGET);
    auto* badge = Gtk::make_managed<OpsBadge>("ACTIVE", Paint(&QuarnTokens::ok), 10);
    badge->set_valign(Gtk::ALIGN_CENTER);
    row->pack_start(*badge, Gtk::PACK_SHRINK);
    rows.push_back(row);
  }
  page->pack_start(*Gtk::make_managed<QuarnRowCard>(rows, true), Gtk::PACK_SHRINK);
  return page;
}

} // namespace

Gtk::Widget* securitySubPage(ConfigScreenState& state, QuarnProvider& store, Gtk::Widget& context, SecuritySub sub) {
  // Each case must set this, because it is dereferenced after the switch without a check. A new
  // SecuritySub needs a case of its own; as there is no default, a compiler can warn when one is
  // forgotten.
  Gtk::Widget* page = nullptr;
  switch (sub) {
  case SecuritySub::keys: page = keysPage(state, store, context); break;
  case SecuritySub::trust: page = trustPage(state, store, context); break;
  case SecuritySub::location: page = locationPage(state); break;
  case SecuritySub::encryption: page = encryptionPage(); break;
  // deleteProfileCard brings no caption, so the page around it is put together here.
  case SecuritySub::profile: {
    auto* p = column();
    p->pack_start(*settingsCaption("DELETE PROFILE", true), Gtk::PACK_SHRINK);
    p->pack_start(*deleteProfileCard(state, store, context), Gtk::PACK_SHRINK);
    page = p;
    break;
  }
  }
  // The number matches the one in the section list's row keys: the row settings_security_sub_3
  // opens settings_security_page_3.
  setKey(*page, "settings_security_page_" + std::to_string(static_cast<int>(sub)));
  return page;
}

} // namespace quarn
