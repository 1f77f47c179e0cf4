/*
 * Builds the sample panels for the design kit's own widgets and registers them with the gallery
 * page. Each panel is a function that returns a new widget tree, and the page calls it again on
 * every rebuild, so the panels keep their state in widgets or in shared pointers held by handlers,
 * not in globals. Small helpers make boxes, fixed-width columns and captions, and nearly all
 * handlers do nothing, so the controls look live without acting. registerKitGallerySections hands
 * the functions over once per process, in page order.
 */
#include "lib/gallery/kit_gallery_sections.hpp"

#include <memory>

#include "lib/gallery/kit_gallery.hpp"
#include "lib/pages/micron_gallery.hpp"
#include "lib/screens/connections/radio_params_form.hpp"
#include "lib/theme/theme_host.hpp"
#include "lib/widgets/contact_empty_state.hpp"
#include "lib/widgets/delivery_display.hpp"
#include "lib/widgets/kit_buttons.hpp"
#include "lib/widgets/kit_fields.hpp"
#include "lib/widgets/kit_headers.hpp"
#include "lib/widgets/kit_marks.hpp"
#include "lib/widgets/kit_messages.hpp"
#include "lib/widgets/kit_rows.hpp"
#include "lib/widgets/reach_display.hpp"
#include "lib/widgets/support_links.hpp"
#include "lib/widgets/tab_visibility.hpp"

namespace quarn {
namespace {

// A callable that does nothing, which is not the same as no callable. The samples marked disabled
// leave their handler out or pass nullptr, so a control meant to look enabled must be given this
// one.
const std::function<void()> kNothing = []() {};

Gtk::Box* vbox(int spacing = 10) { return Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, spacing); }
Gtk::Box* hbox(int spacing = 10) { return Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, spacing); }

// A column of a fixed width, as a screen would give its controls.
Gtk::Box* column(int width, int spacing = 10) {
  // The width is a minimum, and -1 leaves the height to the content. Start alignment stops a wider
  // parent from stretching the column, so the controls are seen at about the width asked for.
  auto* box = vbox(spacing);
  box->set_size_request(width, -1);
  box->set_halign(Gtk::ALIGN_START);
  return box;
}

Gtk::Widget* caption(const std::string& text) {
  return Gtk::make_managed<Mono>(text, 10, Paint(&QuarnTokens::inkFaint), 500);
}

// Packs without expanding, so children keep their own size along the box and spare room stays at
// the end.
void add(Gtk::Box* box, Gtk::Widget* w) { box->pack_start(*w, Gtk::PACK_SHRINK); }

// Lets call sites pass a braced list of named options straight to a managed button.
QuarnButton* button(QuarnButtonParams p) { return Gtk::make_managed<QuarnButton>(std::move(p)); }

Gtk::Widget* buttonsSection() {
  auto* box = vbox(14);
  // The order here is the order of the grid rows. The enum is not walked automatically, so a new
  // variant shows up only once it is listed.
  const std::pair<QuarnButtonVariant, const char*> variants[] = {{QuarnButtonVariant::primary, "primary"},
                                                                 {QuarnButtonVariant::secondary, "secondary"},
                                                                 {QuarnButtonVariant::ghost, "ghost"},
                                                                 {QuarnButtonVariant::danger, "danger"},
                                                                 {QuarnButtonVariant::dangerSoft, "dangerSoft"}};
  auto* grid = Gtk::make_managed<Gtk::Grid>();
  grid->set_row_spacing(10);
  grid->set_column_spacing(12);
  // Seven heads for seven columns: a blank one above the variant names, then regular, disabled and
  // busy for the regular size and the same three for the small size. The loop bound below has to
  // match this list, and the list has to match the order in which the buttons are attached.
  const char* heads[] = {"", "regular", "disabled", "busy", "small", "disabled", "busy"};
  for (int c = 0; c < 7; ++c) grid->attach(*caption(heads[c]), c, 0);
  int row = 1;
  for (const auto& [variant, name] : variants) {
    grid->attach(*caption(name), 0, row);
    int col = 1;
    // col runs on across both sizes: the regular size fills columns 1 to 3 and the small one
    // columns 4 to 6.
    for (QuarnButtonSize size : {QuarnButtonSize::regular, QuarnButtonSize::small}) {
      grid->attach(*button({.label = "Send", .icon = "send", .onPressed = kNothing, .variant = variant, .size = size}),
                   col++, row);
      // The disabled sample differs from the one before it only in having no onPressed.
      grid->attach(*button({.label = "Send", .icon = "send", .variant = variant, .size = size}), col++, row);
      // The busy sample does have a handler, so its look comes from the busy flag and not from a
      // missing callback. It carries icons on both sides to show what busy does to them.
      grid->attach(*button({.label = "Sending", .icon = "send", .trailingIcon = "arrow_forward",
                            .onPressed = kNothing, .variant = variant, .size = size, .busy = true}),
                   col++, row);
    }
    ++row;
  }
  add(box, grid);

  auto* wide = column(420);
  add(wide, caption("expand, with a trailing icon"));
  add(wide, button({.label = "Continue", .trailingIcon = "arrow_forward", .onPressed = kNothing, .expand = true}));
  add(box, wide);

  auto* dialogs = hbox(24);
  // One flag drives the whole pair: false gives an idle "Save" with a check icon, true gives a
  // destructive "Delete" that is also busy.
  for (bool destructive : {false, true}) {
    auto* pair = vbox(6);
    add(pair, caption(destructive ? "quarnDialogActions: destructive, busy" : "quarnDialogActions"));
    auto* actions = hbox(8);
    // The helper returns the two buttons unplaced. The caller decides the layout and must pack
    // both of them, here with cancel first.
    QuarnDialogActions a = quarnDialogActions(destructive ? "Delete" : "Save", kNothing,
                                              {.busy = destructive, .confirmIcon = destructive ? "" : "check",
                                               .destructive = destructive, .onCancel = kNothing});
    add(actions, a.cancel);
    add(actions, a.confirm);
    add(pair, actions);
    add(dialogs, pair);
  }
  add(box, dialogs);
  return box;
}

// Shows the five tones as banners on the left and as callouts on the right. The banners also
// differ in their options: info can be tapped, warn has an action button besides the tap, danger
// and accent can be closed, and success has a title only.
Gtk::Widget* bannersSection() {
  auto* box = hbox(24);
  auto* banners = column(460);
  add(banners, Gtk::make_managed<QuarnBanner>(QuarnBannerParams{
                   .tone = QuarnBannerTone::info, .icon = "info_outline", .title = "Mesh is quiet",
                   .subtitle = std::string("No peer heard in the last 12 minutes."), .onTap = kNothing}));
  add(banners, Gtk::make_managed<QuarnBanner>(QuarnBannerParams{
                   .tone = QuarnBannerTone::warn, .icon = "warning_amber", .title = "Radio needs attention",
                   .subtitle = std::string("The LoRa interface stopped responding."),
                   .actionLabel = std::string("Fix"), .onAction = kNothing, .onTap = kNothing}));
  add(banners, Gtk::make_managed<QuarnBanner>(QuarnBannerParams{
                   .tone = QuarnBannerTone::danger, .icon = "error_outline", .title = "Couldn't start the mesh",
                   .onClose = kNothing}));
  add(banners, Gtk::make_managed<QuarnBanner>(QuarnBannerParams{
                   .tone = QuarnBannerTone::accent, .icon = "campaign_outlined", .title = "Announced to the mesh",
                   .subtitle = std::string("Nearby peers will see you shortly."), .onClose = kNothing}));
  add(banners, Gtk::make_managed<QuarnBanner>(QuarnBannerParams{
                   .tone = QuarnBannerTone::success, .icon = "check_circle_outline", .title = "Backup saved"}));
  add(box, banners);

  auto* callouts = column(420);
  add(callouts, Gtk::make_managed<QuarnCallout>(QuarnCalloutParams{
                    .tone = QuarnBannerTone::info, .icon = "info_outline", .title = std::string("Info callout"),
                    .body = "Callout body in sans 12 with a line height of 1.45, in the tone's text colour."}));
  add(callouts, Gtk::make_managed<QuarnCallout>(QuarnCalloutParams{
                    .tone = QuarnBannerTone::warn, .icon = "warning_amber", .title = std::string("Warning"),
                    .body = "Warning callouts write in warnInk."}));
  // The one callout without a title, to show the layout when the body stands alone.
  add(callouts, Gtk::make_managed<QuarnCallout>(QuarnCalloutParams{
                    .tone = QuarnBannerTone::danger, .icon = "error_outline", .body = "A danger callout without a title."}));
  add(callouts, Gtk::make_managed<QuarnCallout>(QuarnCalloutParams{
                    .tone = QuarnBannerTone::accent, .icon = "lightbulb_outline", .title = std::string("Tip"),
                    .body = "Accent callouts write in accentInk."}));
  add(callouts, Gtk::make_managed<QuarnCallout>(QuarnCalloutParams{
                    .tone = QuarnBannerTone::success, .icon = "check_circle_outline", .title = std::string("Done"),
                    .body = "Success callouts write in okInk."}));
  add(box, callouts);
  return box;
}

// Puts three blocks side by side: a labelled entry with its hint, a mock-up of a bottom sheet, and
// an empty state on a card.
Gtk::Widget* textBlocksSection() {
  auto* box = hbox(24);
  auto* left = column(320);
  add(left, Gtk::make_managed<QuarnFieldLabel>("Display name"));
  auto* entry = Gtk::make_managed<Gtk::Entry>();
  entry->set_placeholder_text("How others see you");
  add(left, entry);
  add(left, Gtk::make_managed<QuarnHint>("A hint in sans 11.5, muted, line height 1.45. Up to 48 bytes."));
  add(box, left);

  // The sheet is drawn in place with a frame instead of being opened as a popup, so its handle and
  // header are part of the page. The look is given as a function of the tokens and captures no
  // colours of its own.
  auto* sheet = Gtk::make_managed<KitFrame>(
      [](const QuarnTokens& tk) { return FrameLook{.fill = tk.surface, .border = tk.border, .borderWidth = 1, .radius = 22}; });
  sheet->set_size_request(360, -1);
  // Without this the row would stretch the frame to the height of its tallest neighbour, and the
  // sheet would end in blank space.
  sheet->set_valign(Gtk::ALIGN_START);
  auto* sheetBody = vbox(0);
  add(sheetBody, Gtk::make_managed<SheetGrabHandle>());
  add(sheetBody, Gtk::make_managed<QuarnSheetHeader>(QuarnSheetHeaderParams{
                     .title = "Voice note quality", .leading = Gtk::make_managed<KitIcon>("mic_none", 20, &QuarnTokens::accent),
                     .onClose = kNothing}));
  auto* hint = Gtk::make_managed<QuarnHint>("A sheet's grab handle and header.");
  // The body box has no spacing or padding, so that the handle and header can reach the frame's
  // edges; the hint has to bring its own margins.
  hint->set_margin_start(16);
  hint->set_margin_bottom(16);
  add(sheetBody, hint);
  sheet->setContent(sheetBody);
  add(box, sheet);

  // The inner widgets are made first and passed outwards, buttons into the empty state and the
  // empty state into the card. The explicit Insets{} stands where the plain card in rowsSection
  // passes nothing.
  auto* empty = Gtk::make_managed<QuarnCard>(
      Gtk::make_managed<QuarnEmptyState>(QuarnEmptyStateParams{
          .icon = "inbox_outlined", .title = "Nothing here yet",
          .body = std::string("An empty state: icon, title, body and a wrapping row of buttons."),
          .primary = Gtk::make_managed<QuarnButton>(QuarnButtonParams{.label = "Start", .onPressed = kNothing}),
          .secondary = Gtk::make_managed<QuarnButton>(
              QuarnButtonParams{.label = "Learn more", .onPressed = kNothing, .variant = QuarnButtonVariant::secondary})}),
      Insets{});
  empty->set_size_request(340, -1);
  empty->set_valign(Gtk::ALIGN_START);
  add(box, empty);
  return box;
}

// Cards, rows and switches stand on the left, switches alone and segmented controls on the right.
Gtk::Widget* rowsSection() {
  auto* box = hbox(24);
  auto* left = column(420, 14);
  add(left, Gtk::make_managed<QuarnCard>(
                Gtk::make_managed<KitLabel>("A card: surface, 1 px border, radius 12, padding 14.", sansStyle(13),
                                            &QuarnTokens::inkMuted)));
  auto* titled = Gtk::make_managed<QuarnColumnCard>("A titled card");
  titled->add(Gtk::make_managed<KitLabel>("Its parts stand in one column under the title.", sansStyle(13),
                                          &QuarnTokens::inkMuted));
  add(left, titled);
  // Three rows for three uses: one that leads somewhere, with a subtitle and chevron; one that
  // carries a control at its end; and one for a dangerous action, marked by its icon colour.
  add(left, Gtk::make_managed<QuarnRowCard>(std::vector<Gtk::Widget*>{
                Gtk::make_managed<QuarnRow>(QuarnRowParams{.icon = "cell_tower", .iconColor = Paint(&QuarnTokens::accent),
                                                           .title = "Connections", .subtitle = std::string("3 active"),
                                                           .onTap = kNothing, .showChevron = true}),
                Gtk::make_managed<QuarnRow>(QuarnRowParams{
                    .icon = "dark_mode", .title = "Theme", .trailing = Gtk::make_managed<QuarnSwitch>(true, [](bool) {})}),
                Gtk::make_managed<QuarnRow>(QuarnRowParams{.icon = "delete_outline", .iconColor = Paint(&QuarnTokens::danger),
                                                           .title = "Delete profile", .onTap = kNothing})}));
  // The third switch row has no onChanged, and that is what makes it the disabled sample; the
  // other two pass an empty handler in order to count as enabled. The closing false is the same
  // argument that is true for the padded card further down.
  add(left, Gtk::make_managed<QuarnRowCard>(
                std::vector<Gtk::Widget*>{
                    Gtk::make_managed<QuarnSwitchRow>(QuarnSwitchRowParams{
                        .icon = "notifications_none", .title = "Notifications", .subtitle = std::string("On"),
                        .value = true, .onChanged = [](bool) {}}),
                    Gtk::make_managed<QuarnSwitchRow>(QuarnSwitchRowParams{
                        .title = "Background mesh", .value = false, .onChanged = [](bool) {}}),
                    Gtk::make_managed<QuarnSwitchRow>(QuarnSwitchRowParams{
                        .icon = "lock_outline", .title = "Disabled switch row",
                        .subtitle = std::string("The title is faint; the switch keeps its colours."), .value = true})},
                false));
  add(box, left);

  auto* right = column(400, 14);
  add(right, caption("QuarnSwitch on / off"));
  auto* switches = hbox(12);
  add(switches, Gtk::make_managed<QuarnSwitch>(true, [](bool) {}));
  add(switches, Gtk::make_managed<QuarnSwitch>(false, [](bool) {}));
  add(right, switches);
  add(right, caption("QuarnSegmented, filling its width"));
  // The argument after the options is the value of the selected one, not its position. Here both
  // happen to be 1, "Unread"; in the next control the value "high" selects "High quality". The
  // handlers are empty, and nothing here calls setSelected after a click.
  add(right, Gtk::make_managed<QuarnSegmented<int>>(
                 std::vector<QuarnSegmentedOption<int>>{{0, "All"}, {1, "Unread"}, {2, "People"}}, 1, [](int) {}));
  add(right, caption("with icons"));
  add(right, Gtk::make_managed<QuarnSegmented<std::string>>(
                 std::vector<QuarnSegmentedOption<std::string>>{{"low", "Low", "speed"},
                                                                {"medium", "Medium", "graphic_eq"},
                                                                {"high", "High quality", "high_quality"}},
                 "high", [](std::string) {}));
  add(right, caption("as wide as its content"));
  auto* narrow = Gtk::make_managed<QuarnSegmented<int>>(
      std::vector<QuarnSegmentedOption<int>>{{0, "Map"}, {1, "Mesh"}}, 0, [](int) {});
  // A vertical box gives its children the full column width, so start alignment is needed for the
  // control to shrink to its content.
  narrow->set_halign(Gtk::ALIGN_START);
  add(right, narrow);
  add(right, caption("padded row card"));
  add(right, Gtk::make_managed<QuarnRowCard>(
                 std::vector<Gtk::Widget*>{Gtk::make_managed<KitLabel>("First padded child", sansStyle(13), &QuarnTokens::ink),
                                           Gtk::make_managed<KitLabel>("Second padded child", sansStyle(13), &QuarnTokens::ink)},
                 true));
  add(box, right);
  return box;
}

// Shows the screen header with and without its optional arguments, then the back header, the
// section header and the header actions.
Gtk::Widget* headersSection() {
  auto* box = vbox(14);
  auto* screens = hbox(24);
  auto* withMark = column(460, 0);
  add(withMark, Gtk::make_managed<ScreenHeader>(
                    "Chats",
                    std::vector<Gtk::Widget*>{
                        Gtk::make_managed<HeaderAction>("search", kNothing, false, "Search"),
                        Gtk::make_managed<HeaderAction>("edit_outlined", kNothing, true, "New message")},
                    true));
  add(screens, withMark);
  auto* plain = column(360, 0);
  add(plain, Gtk::make_managed<ScreenHeader>("Pages"));
  add(screens, plain);
  add(box, screens);

  auto* back = column(460, 0);
  add(back, Gtk::make_managed<BzBackHeader>("Interface settings", kNothing,
                                            Gtk::make_managed<HeaderAction>("more_vert", kNothing, false, "More")));
  add(box, back);
  add(box, Gtk::make_managed<SectionHeader>("Section header"));

  auto* actions = hbox(12);
  // The four actions cover two choices: the third argument picks plain or filled, and nullptr in
  // place of the handler gives the disabled form.
  add(actions, Gtk::make_managed<HeaderAction>("tune", kNothing, false, "Plain"));
  add(actions, Gtk::make_managed<HeaderAction>("tune", nullptr, false, "Plain, disabled"));
  add(actions, Gtk::make_managed<HeaderAction>("add", kNothing, true, "Filled"));
  add(actions, Gtk::make_managed<HeaderAction>("add", nullptr, true, "Filled, disabled"));
  add(box, actions);
  return box;
}

// Collects the small marks, with inputs chosen at the edges of what they accept: an empty name, a
// missing status, a count of zero.
Gtk::Widget* marksSection() {
  auto* box = vbox(14);
  auto* logos = hbox(12);
  for (double s : {48.0, 34.0, 29.0, 27.0, 26.0}) add(logos, Gtk::make_managed<QuarnLogo>(s));
  add(box, logos);

  auto* avatars = hbox(14);
  add(avatars, Gtk::make_managed<QuarnAvatar>("Ada Lovelace", 40, std::string("online")));
  add(avatars, Gtk::make_managed<QuarnAvatar>("grace", 40, std::string("idle")));
  add(avatars, Gtk::make_managed<QuarnAvatar>("Tim", 40, std::string("enroute"), Color(0xFF7C5CE0)));
  // An empty name, to show what the avatar draws when there is no letter to take from it.
  add(avatars, Gtk::make_managed<QuarnAvatar>("", 40, std::string("offline")));
  add(avatars, Gtk::make_managed<QuarnAvatar>("Q", 48));
  // The first letter takes two bytes in UTF-8, so handling the name byte by byte would cut it in
  // half. The nullopt leaves the status out while still reaching the colour argument behind it.
  add(avatars, Gtk::make_managed<QuarnAvatar>("élan vital", 32, std::nullopt, Color(0xFF36C98A)));
  // The dots include "available", which none of the avatars in this row uses.
  for (const char* s : {"online", "idle", "enroute", "available", "offline"}) {
    add(avatars, Gtk::make_managed<StatusDot>(std::string(s), 12, true));
  }
  add(box, avatars);

  auto* badges = hbox(10);
  add(badges, Gtk::make_managed<OpsBadge>("THIS DEVICE", &QuarnTokens::accent, 9));
  add(badges, Gtk::make_managed<OpsBadge>("ONLINE", &QuarnTokens::ok, 9));
  add(badges, Gtk::make_managed<OpsBadge>("RELAY", &QuarnTokens::violet, 8));
  add(badges, Gtk::make_managed<OpsBadge>("BLOCKED", &QuarnTokens::danger, 10));
  add(badges, Gtk::make_managed<TrustBadge>());
  add(badges, Gtk::make_managed<VendorBadge>(VendorTier::verified));
  add(badges, Gtk::make_managed<VendorBadge>(VendorTier::verified, true));
  add(badges, Gtk::make_managed<VendorBadge>(VendorTier::quarn));
  add(badges, Gtk::make_managed<VendorBadge>(VendorTier::unknown, false, true));
  add(badges, Gtk::make_managed<VendorBadge>(VendorTier::unknown)); // takes no space
  // The counts sit where the text width changes: 9 is the last with one digit, 99 the last with
  // two, 100 the first with three. Zero is the case with nothing unread.
  for (int n : {1, 9, 99, 100, 0}) add(badges, Gtk::make_managed<UnreadBadge>(n));
  add(box, badges);

  auto* mono = hbox(16);
  add(mono, Gtk::make_managed<Mono>("a1b2c3d4e5f60718", 12));
  add(mono, Gtk::make_managed<Mono>("CODE 4242", 11, Paint(&QuarnTokens::accent), 600, 1.0));
  add(box, mono);

  auto* held = column(460, 0);
  add(held, Gtk::make_managed<HeldOnMeshCard>("Ada"));
  add(box, held);
  return box;
}

// The link text is taken from supportPage() and not typed in again, so the cards show whatever
// address that function gives for the page. The tap handlers do nothing, so a click on the gallery
// opens no browser.
Gtk::Widget* supportSection() {
  auto* box = hbox(16);
  auto* a = column(360);
  add(a, Gtk::make_managed<SupportLinkCard>(SupportLinkCardParams{
             .icon = "menu_book", .title = "Documentation", .description = "Guides for every part of Quarn.",
             .linkText = supportPage(SupportPageId::docs, quarnSupportSite()).url, .onTap = kNothing}));
  add(box, a);
  auto* b = column(360);
  add(b, Gtk::make_managed<SupportLinkCard>(SupportLinkCardParams{
             .icon = "build_circle", .title = "Troubleshooting", .description = "When the mesh will not start.",
             .linkText = supportPage(SupportPageId::troubleshooting, quarnSupportSite()).url, .onTap = kNothing}));
  add(box, b);
  return box;
}

Gtk::Widget* reachSection() {
  auto* box = vbox(14);
  auto* meters = Gtk::make_managed<Gtk::Grid>();
  meters->set_row_spacing(8);
  meters->set_column_spacing(14);
  struct Case {
    Reach reach;
    std::optional<PeerLink> link;
  };
  // The first three cases vary the reach and leave the link out. The last two repeat
  // Reach::from(true, 1) with a link state, so comparing them with the first row shows what the
  // link alone changes.
  const Case cases[] = {{Reach::from(true, 1), std::nullopt},
                        {Reach::from(true, 3), std::nullopt},
                        {Reach::from(false, 2), std::nullopt},
                        {Reach::from(true, 1), PeerLink::quiet},
                        {Reach::from(true, 1), PeerLink::noRoute}};
  int row = 0;
  for (const Case& c : cases) {
    meters->attach(*Gtk::make_managed<ReachMeter>(c.reach, c.link), 0, row);
    // With a link state the line is worded for that state; without one the reach supplies its own
    // line.
    meters->attach(*Gtk::make_managed<KitLabel>(c.link ? c.reach.linkLineFor(*c.link) : c.reach.linkLine(), sansStyle(12.5),
                                                &QuarnTokens::inkMuted),
                   1, row);
    // The ring is given the reach only, so it is the same in the first, fourth and fifth rows even
    // though their meters are given different links.
    meters->attach(*Gtk::make_managed<ReachRingAvatar>("Ada Lovelace", c.reach, 36), 2, row);
    ++row;
  }
  add(box, meters);

  auto* tracks = Gtk::make_managed<Gtk::Grid>();
  tracks->set_row_spacing(8);
  tracks->set_column_spacing(24);
  // Twelve status words, as many as the loop below counts. They go through Delivery::from as text,
  // so the samples also take the path from word to stage.
  const char* words[] = {"sending",   "queued",          "path_requested", "propagated",
                         "delivered", "too_large",        "denied",         "awaiting_review",
                         "cancelled", "partial",          "unreachable",    "held"};
  // Fixed times instead of the current one, so the page reads the same on every run.
  const auto deliveredAt = DateTime::fromCivil(2025, 1, 5, 9, 5, 0, 0, false);
  for (int i = 0; i < 12; ++i) {
    const Delivery d = Delivery::from(std::string_view(words[i]));
    // Only the delivered stage is given a time; the others get an empty optional. The tracks fill
    // three columns row by row: "awaiting_review" has index 7, so it lands in column 7 % 3 = 1 and
    // row 7 / 3 = 2.
    tracks->attach(*Gtk::make_managed<DeliveryTrack>(d, d.stage() == DeliveryStage::delivered ? deliveredAt : std::nullopt),
                   i % 3, i / 3);
  }
  add(box, tracks);

  auto* times = hbox(32);
  Message m;
  // fromCivil returns an optional. It is dereferenced unchecked because the date is a constant
  // that is known to exist.
  m.timestamp = *DateTime::fromCivil(2025, 1, 5, 14, 3, 0, 0, false);
  add(times, Gtk::make_managed<MessageTimes>(m, false));
  Message skewed = m;
  // A message sent five minutes after its own timestamp, 14:08 against 14:03, as happens when two
  // clocks disagree.
  skewed.sentAt = m.timestamp + std::chrono::minutes(5);
  add(times, Gtk::make_managed<MessageTimes>(skewed, false));
  Message old = m;
  // Sent 24 * 8 = 192 hours, or eight days, before the timestamp, so the two times fall on
  // different days.
  old.sentAt = m.timestamp - std::chrono::hours(24 * 8);
  add(times, Gtk::make_managed<MessageTimes>(old, true));
  add(box, times);
  return box;
}

// A stand-in store for the gallery: roster on, device hash known.
class GallerySource : public ContactEmptyStateSource {
public:
  bool networkRosterConfigured() const override { return true; }
  bool networkRosterEnabled() const override { return true; }
  std::optional<std::string> deviceHash() const override { return std::string("a1b2c3d4e5f60718"); }
  // Listeners are accepted, but nothing here fires changed_, so the values above may be constants.
  Subscription addListener(std::function<void()> listener) override { return changed_.addListener(std::move(listener)); }
  // The two open calls are empty, so the sample's buttons lead nowhere.
  void openAddContact(Gtk::Widget&) override {}
  void openShareQuarnId(Gtk::Widget&, const std::string&) override {}

private:
  Notifier changed_;
};

Gtk::Widget* contactSection() {
  // The source is shared with the widget because it has to outlive this function; no other
  // reference to it remains after the return.
  auto* state = Gtk::make_managed<ContactEmptyState>("Your contact book is empty", std::make_shared<GallerySource>());
  state->set_size_request(-1, 300); // it scrolls: give it the height a list would have
  auto* card = Gtk::make_managed<QuarnCard>(state, Insets{});
  card->set_size_request(460, -1);
  card->set_halign(Gtk::ALIGN_START);
  return card;
}

// A tab whose visibility a segmented control switches; the gated content
// counts its builds, so it is seen to freeze while hidden.
Gtk::Widget* tabSection() {
  // The handlers below hold shares of this notifier and of the counter, so both last beyond this
  // function's return.
  auto visible = std::make_shared<ValueNotifier<bool>>(true);
  auto builds = std::make_shared<int>(0);
  auto* box = column(460);
  auto* tab = Gtk::make_managed<TabVisibility>(*visible);
  // The counter goes up before the text is made, so the first build reads "built 1 times". Each
  // run returns a new hint, and the number in it is the visible proof that the gate ran the
  // builder.
  auto* gate = Gtk::make_managed<RebuildGate>([builds]() {
    ++*builds;
    return Gtk::make_managed<QuarnHint>("Gated content, built " + std::to_string(*builds) + " times.");
  });
  tab->pack_start(*gate, Gtk::PACK_SHRINK);
  // The call names no tab, so it comes after the gate has been packed into one.
  gate->followTabVisibility();
  // The segmented control is owner-driven: the owner sets its value.
  auto self = std::make_shared<QuarnSegmented<bool>*>(nullptr);
  auto* toggle = Gtk::make_managed<QuarnSegmented<bool>>(
      std::vector<QuarnSegmentedOption<bool>>{{true, "Tab shown"}, {false, "Tab hidden"}}, true,
      [visible, self](bool shown) {
        // The click sets the visibility first and only then moves the selection, because the
        // control does not do that for itself.
        visible->set(shown);
        if (*self) (*self)->setSelected(shown);
      });
  *self = toggle;
  toggle->set_halign(Gtk::ALIGN_START);
  // Stands in for a store that reports a change: it asks the gate to build and passes the current
  // visibility. With the tab hidden that is false, so repeated presses should leave the count as
  // it was.
  auto* rebuild = Gtk::make_managed<QuarnButton>(QuarnButtonParams{
      .label = "Store notifies", .onPressed = [gate, visible]() { gate->build(visible->value()); },
      .variant = QuarnButtonVariant::secondary, .size = QuarnButtonSize::small});
  auto* holder = hbox(12);
  add(holder, toggle);
  add(holder, rebuild);
  add(box, holder);
  add(box, tab);
  return box;
}

// Shows the text field in its plain, refused, masked and multi-line forms, then the dense form and
// the drop-down.
Gtk::Widget* fieldsSection() {
  auto* box = column(460, 14);
  add(box, Gtk::make_managed<QuarnTextField>(QuarnTextFieldOptions{
               .label = "Display name", .placeholder = "How others see you", .hint = "Up to 48 bytes.", .maxLength = 48}));
  auto* refused = Gtk::make_managed<QuarnTextField>(
      QuarnTextFieldOptions{.label = "Node address", .mono = true, .purpose = Gtk::INPUT_PURPOSE_ALPHA});
  // Four characters where the message asks for 32. The error is set by hand, as nothing in this
  // sample checks the text.
  refused->setText("3f9a");
  refused->setError("Enter 32 hex characters.");
  add(box, refused);
  auto* secret = Gtk::make_managed<QuarnTextField>(QuarnTextFieldOptions{.label = "Access code", .masked = true});
  secret->setText("passphrase");
  add(box, secret);
  auto* note = Gtk::make_managed<QuarnTextField>(
      QuarnTextFieldOptions{.label = "Message", .placeholder = "Write a message", .multiline = true, .maxLines = 4});
  note->setText("A longer text wraps inside the field\nand grows line by line.");
  add(box, note);
  add(box, caption("DENSE · A ROW OF SHORT VALUES"));
  auto* dense = hbox(10);
  auto* hz = Gtk::make_managed<QuarnTextField>(QuarnTextFieldOptions{
      .label = "Frequency (Hz)", .mono = true, .purpose = Gtk::INPUT_PURPOSE_NUMBER, .dense = true});
  // The trailing x makes the value no number. The numeric purpose is only a hint to input methods
  // and does not keep letters out.
  hz->setText("86930000x");
  hz->setError("Not a number.");
  auto* dbm = Gtk::make_managed<QuarnTextField>(QuarnTextFieldOptions{
      .label = "TX power (dBm)", .placeholder = "0 = none", .mono = true, .purpose = Gtk::INPUT_PURPOSE_NUMBER,
      .dense = true});
  // Both fields expand, so they share the spare width of the row evenly.
  dense->pack_start(*hz, Gtk::PACK_EXPAND_WIDGET);
  dense->pack_start(*dbm, Gtk::PACK_EXPAND_WIDGET);
  add(box, dense);
  add(box, caption("DROP-DOWN · NOTHING CHOSEN, CHOSEN"));
  // The third region carries a false that the other two leave at its default, which sets it apart
  // in the open list.
  const std::vector<QuarnDropdown<int>::Item> regions{{1, "Europe 868 MHz"}, {2, "United States 915 MHz"},
                                                      {3, "Australia 915 MHz", false}};
  // With no value chosen the control has "Choose a region" to show. The one after it is given the
  // value 2, "United States 915 MHz"; as with the segmented controls, that is the item's value and
  // not its position.
  add(box, Gtk::make_managed<QuarnDropdown<int>>(regions, std::nullopt, "Choose a region"));
  add(box, Gtk::make_managed<QuarnDropdown<int>>(regions, 2));
  return box;
}

// The radio form on a settings page (numbers open, an out-of-band
// frequency flagged) and in the add flow (compact, held open by a beacon).
// The sample owns the controllers the forms edit.
class RadioFormSample : public Gtk::Box {
public:
  // Both controllers are filled before a form is made, so each form finds its values in place when
  // it is constructed.
  RadioFormSample() : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 32) {
    // The preset goes first and the single fields after it, so that the values set by hand are the
    // ones that remain. The frequency is text in whole hertz: 869700000 is 869.7 MHz.
    detail_.applyPreset("eu");
    detail_.frequency.setText("869700000");
    detail_.txPower.setText("20");
    compact_.applyPreset("us");
    compact_.idCallsign.setText("N0CALL");
    compact_.idInterval.setText("600");
    // The pairs hold pointers, so each form edits the member itself and not a copy. The flag picks
    // both the caption and the form's mode.
    for (auto [controller, compact] : {std::pair{&detail_, false}, std::pair{&compact_, true}}) {
      auto* col = column(460, 8);
      // Inside this class the name add means the container's own method and hides the helper
      // above, hence the direct pack_start calls.
      col->pack_start(*caption(compact ? "COMPACT (ADD A RADIO)" : "DETAIL (SETTINGS PAGE)"), Gtk::PACK_SHRINK);
      col->pack_start(*Gtk::make_managed<RadioParamsForm>(*controller, compact), Gtk::PACK_SHRINK);
      pack_start(*col, Gtk::PACK_SHRINK);
    }
  }
  // Members are destroyed before the base class, so without this the controllers would be gone
  // while the box still held the forms. get_children() returns a separate vector, which makes it
  // possible to delete children while looping, and each deleted column takes its managed form with
  // it.
  ~RadioFormSample() override {
    // The forms go before the controllers they listen to.
    for (Gtk::Widget* child : get_children()) delete child;
  }

private:
  RadioParamsController detail_;
  RadioParamsController compact_;
};

Gtk::Widget* radioFormSection() { return Gtk::make_managed<RadioFormSample>(); }

} // namespace

// Every gallery page calls this from its constructor, while the section list lasts for the whole
// process. The flag makes later calls do nothing; without it a second page would show each section
// twice.
void registerKitGallerySections() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  // The order of these calls is the order on the page, below the parts the page draws itself.
  addKitGallerySection("KIT · BUTTONS", buttonsSection);
  addKitGallerySection("KIT · BANNERS AND CALLOUTS", bannersSection);
  addKitGallerySection("KIT · FIELD LABEL, HINT, SHEET HEADER, EMPTY STATE", textBlocksSection);
  addKitGallerySection("KIT · CARDS, ROWS, SWITCHES, SEGMENTED CONTROL", rowsSection);
  addKitGallerySection("KIT · TEXT FIELDS AND DROP-DOWNS", fieldsSection);
  addKitGallerySection("KIT · RADIO PARAMETERS FORM", radioFormSection);
  addKitGallerySection("KIT · HEADERS", headersSection);
  addKitGallerySection("KIT · MARKS AND BADGES", marksSection);
  addKitGallerySection("KIT · SUPPORT LINKS", supportSection);
  addKitGallerySection("KIT · REACH AND DELIVERY", reachSection);
  addKitGallerySection("KIT · CONTACT EMPTY STATE", contactSection);
  addKitGallerySection("KIT · TAB VISIBILITY AND REBUILD GATE", tabSection);
  // The one builder in this list that is not defined above; it comes in through the micron gallery
  // header.
  addKitGallerySection("PAGES · MICRON", micronGallerySection);
}

} // namespace quarn
