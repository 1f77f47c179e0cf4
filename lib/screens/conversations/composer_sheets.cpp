// The composer's sheets: attachments and "How it sends" behind the plus
// button, and the voice-note quality behind the microphone's long press.
#include "lib/screens/conversations/comms_screen.hpp"
#include "lib/screens/conversations/composer_view.hpp"
#include "lib/widgets/dialogs.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_headers.hpp"
#include "lib/widgets/kit_messages.hpp"
#include "lib/widgets/kit_rows.hpp"
#include "lib/widgets/sheets.hpp"

namespace quarn {
namespace {

// Builds two bottom sheets as columns of managed widgets and hands each to showQuarnSheet(). In
// the composer sheet, the attachment rows close the sheet and then start a task on the screen's
// ComposerState, while the delivery switch stays open and writes its index to the screen's state.
// The switch and its hint are redrawn from that state's change notification, so the state remains
// the single source for the selection. The voice sheet reads the store's quality once, ticks the
// matching row, and on a tap closes itself and stores the new choice.
const char* const kModeHints[] = {"One direct attempt; fails if they're offline",
                                  "Default. Held on a relay if they're offline", "Keeps retrying until it's delivered"};

// The row closes the sheet before its action runs, so a picker or dialog the
// action opens is not stacked under the closing sheet.
Gtk::Widget* sheetRow(const std::string& icon, const std::string& title, const std::string& subtitle,
                      const std::string& key, std::function<void()> action) {
  auto* row = Gtk::make_managed<QuarnRow>(QuarnRowParams{
      .icon = icon, .iconColor = Paint(&QuarnTokens::accent), .title = title, .subtitle = subtitle});
  setKey(*row, key);
  QuarnRow* self = row;
  // The handler needs the row itself, because closePopup() is given a widget inside the popup to
  // close. The action is copied in, since the parameter is gone by the time of a tap.
  row->setOnTap([self, action]() {
    closePopup(*self);
    action();
  });
  return row;
}

} // namespace

void showComposerSheet(CommsScreen& screen) {
  CommsScreen* s = &screen;
  // The row handlers keep this raw pointer, so they rely on the screen's composer state still
  // existing when a row is tapped.
  ComposerState* c = &screen.state().composer();
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  column->set_margin_bottom(20);
  auto* handle = Gtk::make_managed<SheetGrabHandle>();
  handle->set_halign(Gtk::ALIGN_CENTER);
  handle->set_margin_top(10);
  handle->set_margin_bottom(8);
  column->pack_start(*handle, Gtk::PACK_SHRINK);
  column->pack_start(*Gtk::make_managed<QuarnSheetHeader>(QuarnSheetHeaderParams{.title = "Attach"}), Gtk::PACK_SHRINK);
  auto* rows = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  rows->set_margin_start(8);
  rows->set_margin_end(8);
  // _autoImageTier() is called inside the handler, so the tier is the one that applies at the tap,
  // not the one when the sheet was built.
  rows->pack_start(*sheetRow("photo", "Photo", "Auto-sized to the link \u2014 LoRa-safe", "sheet_photo",
                             [c]() { spawn(c->_pickAndStageImage(c->_autoImageTier()), "pick image"); }),
                   Gtk::PACK_SHRINK);
  rows->pack_start(*sheetRow("content_paste", "Paste image", "A copied image or screenshot \u2014 auto-sized",
                             "sheet_paste_image",
                             [c]() { spawn(c->_pasteImageFromClipboard(false), "paste image"); }),
                   Gtk::PACK_SHRINK);
  rows->pack_start(*sheetRow("description", "File", "Warns you before large sends over LoRa", "sheet_file",
                             [c]() { spawn(c->_pickAndStageFile(), "pick file"); }),
                   Gtk::PACK_SHRINK);
  column->pack_start(*rows, Gtk::PACK_SHRINK);

  auto* body = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
  body->set_margin_start(22);
  body->set_margin_end(22);
  body->set_margin_top(6);
  auto* voiceHint = Gtk::make_managed<QuarnHint>("Voice note \u2014 click the mic in the message bar to record.");
  voiceHint->set_xalign(0);
  body->pack_start(*voiceHint, Gtk::PACK_SHRINK);
  auto* section = Gtk::make_managed<SectionHeader>("How it sends");
  section->set_xalign(0);
  section->set_margin_top(14);
  body->pack_start(*section, Gtk::PACK_SHRINK);
  // This value only sets the first selection and hint. Later changes arrive through the listener
  // below.
  const int index = screen.state().deliveryModeIndex();
  // The clamp keeps the lookup inside the three hints whatever the index is: -1 reads entry 0 and
  // 5 reads entry 2. The listener below has to apply the same bounds.
  auto* modeHint = Gtk::make_managed<QuarnHint>(kModeHints[std::clamp(index, 0, 2)]);
  modeHint->set_xalign(0);
  setKey(*modeHint, "delivery_mode_hint");
  // The callback only passes the chosen index to the state. It leaves the hint alone, which
  // changes when the state announces the new index.
  auto* segmented = Gtk::make_managed<QuarnSegmented<int>>(
      std::vector<QuarnSegmentedOption<int>>{{0, "Standard"}, {1, "Priority"}}, index,
      [s](int chosen) { s->state().setDeliveryModeIndex(chosen); });
  // The sheet redraws its selection and hint from the screen's index.
  QuarnSegmented<int>* seg = segmented;
  // The listener holds raw pointers to two widgets of this sheet, so the subscription must end
  // with them. It sits in a shared_ptr so that the unrealize handler can own it after this
  // function has returned.
  auto sub = std::make_shared<Subscription>(screen.state().changed().addListener([s, seg, modeHint]() {
    const int now = s->state().deliveryModeIndex();
    seg->setSelected(now);
    modeHint->set_text(kModeHints[std::clamp(now, 0, 2)]);
  }));
  // Cancelling here stops updates once the sheet is taken down; otherwise a later state change
  // would write to destroyed widgets. Nothing subscribes again, so the switch follows the state
  // only until it is first unrealized.
  segmented->signal_unrealize().connect([sub]() { sub->cancel(); });
  setKey(*segmented, "delivery_mode");
  body->pack_start(*segmented, Gtk::PACK_SHRINK);
  body->pack_start(*modeHint, Gtk::PACK_SHRINK);
  column->pack_start(*body, Gtk::PACK_SHRINK);
  // This is a plain function and cannot co_await, so the sheet's Task goes to spawn() along with a
  // label.
  spawn(showQuarnSheet(screen, column, {.key = "composer_sheet"}), "composer sheet");
}

void showVoiceQualityPicker(CommsScreen& screen) {
  QuarnProvider* store = &screen.store();
  // The quality is read once, when the sheet is built. The tick does not have to move afterwards,
  // because choosing a row closes the sheet.
  const VoiceQuality current = store->voiceQuality();
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  column->set_margin_bottom(20);
  auto* handle = Gtk::make_managed<SheetGrabHandle>();
  handle->set_halign(Gtk::ALIGN_CENTER);
  handle->set_margin_top(10);
  column->pack_start(*handle, Gtk::PACK_SHRINK);
  auto* header = Gtk::make_managed<QuarnSheetHeader>(QuarnSheetHeaderParams{.title = "Voice note quality"});
  column->pack_start(*header, Gtk::PACK_SHRINK);
  // The rows come from VoiceQuality::values(), in that order, so a quality added there gets a row
  // here without further changes.
  for (VoiceQuality q : VoiceQuality::values()) {
    auto* row = Gtk::make_managed<KitFrame>([](const QuarnTokens&) { return FrameLook{}; }, Insets{22, 12, 22, 12});
    auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
    auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
    auto* label = Gtk::make_managed<KitLabel>(std::string(q.label()), sansStyle(15, 600), &QuarnTokens::ink);
    label->set_xalign(0);
    auto* detail = Gtk::make_managed<KitLabel>(std::string(q.detail()), sansStyle(12.5), &QuarnTokens::inkMuted);
    detail->set_xalign(0);
    texts->pack_start(*label, Gtk::PACK_SHRINK);
    texts->pack_start(*detail, Gtk::PACK_SHRINK);
    // The texts take the spare width, which pushes the tick, when there is one, to the right edge.
    line->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
    if (q == current) {
      auto* tick = Gtk::make_managed<KitIcon>("check", 20, &QuarnTokens::accent);
      tick->set_valign(Gtk::ALIGN_CENTER);
      line->pack_end(*tick, Gtk::PACK_SHRINK);
    }
    row->setContent(line);
    setKey(*row, "voice_quality_" + std::string(q.id()));
    KitFrame* self = row;
    // q is captured by value, so each row stores its own quality. The close is requested before
    // the store is changed, so the store's listeners run after it.
    row->setOnTap([self, store, q]() {
      closePopup(*self);
      store->setVoiceQuality(q);
    });
    column->pack_start(*row, Gtk::PACK_SHRINK);
  }
  auto* note = Gtk::make_managed<KitLabel>(
      "Use Low over LoRa radio. Quarn can't tell whether a relay further along the route uses radio, so this is "
      "your call.",
      sansStyle(12), &QuarnTokens::inkFaint);
  note->set_line_wrap(true);
  note->set_xalign(0);
  note->set_margin_start(22);
  note->set_margin_end(22);
  note->set_margin_top(10);
  column->pack_start(*note, Gtk::PACK_SHRINK);
  spawn(showQuarnSheet(screen, column, {.key = "voice_quality_sheet"}), "voice quality sheet");
}

} // namespace quarn
