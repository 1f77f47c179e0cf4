// The message detail body, and the "Message details" sheet that shows it
// in windows narrower than 1100 and follows the message live.
#include "lib/screens/conversations/comms_screen.hpp"
#include "lib/screens/conversations/logic/message_detail.hpp"
#include "lib/widgets/delivery_display.hpp"
#include "lib/widgets/kit_headers.hpp"
#include "lib/widgets/kit_messages.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/life.hpp"
#include "lib/widgets/logic/delivery.hpp"
#include "lib/widgets/sheets.hpp"

namespace quarn {
namespace {

// Builds the details of one message, from sender and text to delivery state and, for a group, a
// row per recipient, and shows them in a sheet that stays current. messageDetailBody reads the
// message and the store once and knows nothing of the sheet. DetailSheet adds the updating: on a
// store notification it looks the message up by id, deletes the old body and has a new one built.
// showMessageDetailSheet is the way in. Once constructed, the sheet touches the screen only after
// a life check.
KitLabel* line(const std::string& text, TextStyle style, Paint color) {
  auto* l = Gtk::make_managed<KitLabel>(text, style, color);
  l->set_xalign(0);
  return l;
}

// Takes the status and round-trip data the store has under the message's id and lets
// memberStatusLines turn them into lines, with names looked up through the callback. No lines give
// a placeholder, so the caption above does not stand over an empty space.
Gtk::Widget* memberRows(const Message& message, QuarnProvider& store) {
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
  setKey(*column, "message_detail_members");
  const auto lines = memberStatusLines(store.groupRecipientStatus(message.id), store.groupRecipientRtt(message.id),
                                       [&store](const std::string& h) { return store.getPeerName(h); });
  if (lines.empty()) {
    column->pack_start(*line("No recipient data yet", sansStyle(11.5), &QuarnTokens::inkFaint), Gtk::PACK_SHRINK);
    return column;
  }
  for (const MemberStatusLine& m : lines) {
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 0);
    auto* icon = Gtk::make_managed<KitIcon>(m.visual.icon, 10, m.visual.color);
    icon->set_valign(Gtk::ALIGN_CENTER);
    row->pack_start(*icon, Gtk::PACK_SHRINK);
    auto* name = line(m.name, sansStyle(11), &QuarnTokens::ink);
    ellipsizeLine(*name);
    name->set_margin_start(6);
    // The name takes the spare width and is ellipsized, so a long one gives way before the status
    // label and the round-trip time.
    row->pack_start(*name, Gtk::PACK_EXPAND_WIDGET);
    row->pack_start(*line(m.label, sansStyle(11, 500), m.visual.color), Gtk::PACK_SHRINK);
    if (m.rtt) {
      auto* rtt = Gtk::make_managed<Mono>(*m.rtt, 9, Paint(m.visual.color), 500);
      rtt->set_margin_start(5);
      row->pack_start(*rtt, Gtk::PACK_SHRINK);
    }
    column->pack_start(*row, Gtk::PACK_SHRINK);
  }
  return column;
}

// The sheet's content: rebuilt on every store notification for the message
// found again by its id.
class DetailSheet : public Gtk::Box {
public:
  DetailSheet(CommsScreen& screen, MessagePtr message)
      : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), screen_(screen), screenLife_(widgetLife(screen)),
        message_(std::move(message)) {
    auto* handle = Gtk::make_managed<SheetGrabHandle>();
    handle->set_halign(Gtk::ALIGN_CENTER);
    handle->set_margin_top(8);
    pack_start(*handle, Gtk::PACK_SHRINK);
    auto* header = Gtk::make_managed<QuarnSheetHeader>(QuarnSheetHeaderParams{.title = "Message details"});
    setKey(*header, "message_detail_sheet");
    pack_start(*header, Gtk::PACK_SHRINK);
    auto* scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
    // Without sideways scrolling the text has to wrap to the sheet's width. The natural height is
    // passed on, so a short message makes a low sheet and a long one scrolls.
    scroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroll->set_propagate_natural_height(true);
    body_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    body_->set_margin_start(16);
    body_->set_margin_end(16);
    body_->set_margin_bottom(20);
    scroll->add(*body_);
    pack_start(*scroll, Gtk::PACK_EXPAND_WIDGET);
    // Needs body_ in place. Filling it here gives the sheet its content at once, without waiting
    // for a first notification.
    rebuild();
    sub_ = screen_.store().addListener([this]() { rebuild(); });
  }

private:
  void rebuild() {
    // The sheet lives in the navigator and may outlast the screen.
    if (!screenLife_.alive()) return;
    // A message replaced by a new object under the same id is picked up here. If none is found,
    // the last known one stays on show.
    MessagePtr found = screen_.state()._findMsg(message_->id);
    if (found) message_ = found;
    // get_children returns a list of its own, so deleting a child, which also takes it out of the
    // box, does not disturb the loop.
    for (Gtk::Widget* child : body_->get_children()) delete child;
    Gtk::Widget* body = messageDetailBody(*message_, screen_.store());
    body_->pack_start(*body, Gtk::PACK_SHRINK);
    // New widgets start hidden in GTK 3, and a rebuild can come long after the sheet itself was
    // shown.
    body->show_all();
  }
  CommsScreen& screen_;
  WeakLife screenLife_;
  // Must not be null: its id is the key for the next lookup.
  MessagePtr message_;
  Gtk::Box* body_ = nullptr;
  // Declared last and so destroyed first, before the fields that rebuild() reads.
  Subscription sub_;
};

} // namespace

Gtk::Widget* messageDetailBody(const Message& message, QuarnProvider& store) {
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  setKey(*column, "message_detail_body");
  column->set_halign(Gtk::ALIGN_START);

  auto* top = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
  auto* sender = line(detailSenderName(message, store.displayName(),
                                       [&store](const std::string& h) { return store.getPeerName(h); }),
                      sansStyle(12.5, 600), &QuarnTokens::ink);
  ellipsizeLine(*sender);
  setKey(*sender, "message_detail_sender");
  top->pack_start(*sender, Gtk::PACK_SHRINK);
  auto* time = Gtk::make_managed<Mono>(formatHms(message.timestamp), 9.5, &QuarnTokens::inkFaint, 500);
  time->set_valign(Gtk::ALIGN_CENTER);
  top->pack_start(*time, Gtk::PACK_SHRINK);
  column->pack_start(*top, Gtk::PACK_SHRINK);

  auto* gap = Gtk::make_managed<Gtk::Box>();
  gap->set_size_request(-1, 4);
  column->pack_start(*gap, Gtk::PACK_SHRINK);
  if (message.direction == "received") {
    auto* times = Gtk::make_managed<MessageTimes>(message, true);
    times->set_xalign(0);
    times->set_margin_bottom(8);
    column->pack_start(*times, Gtk::PACK_SHRINK);
  }
  auto* text = line(message.content, sansStyle(12.5, std::nullopt, 1.4), &QuarnTokens::ink);
  text->set_line_wrap(true);
  // Breaking inside a word where needed keeps a long unbroken link from forcing the body wider
  // than the sheet.
  text->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  text->set_selectable(true);
  text->set_margin_bottom(8);
  column->pack_start(*text, Gtk::PACK_SHRINK);
  // The track shows a single status, which suits a message to one peer; a group message has its
  // members listed further down.
  if (message.isSent() && !message.groupId) {
    auto* track = Gtk::make_managed<DeliveryTrack>(Delivery::from(message.status), message.timestamp);
    track->set_halign(Gtk::ALIGN_START);
    track->set_margin_bottom(8);
    column->pack_start(*track, Gtk::PACK_SHRINK);
  }
  auto* status = Gtk::make_managed<Mono>(detailStatusLine(message.status), 9.5, &QuarnTokens::inkMuted, 500);
  status->set_xalign(0);
  setKey(*status, "message_detail_status");
  column->pack_start(*status, Gtk::PACK_SHRINK);
  if (auto rtt = detailRttLine(message.rtt)) {
    auto* l = Gtk::make_managed<Mono>(*rtt, 9.5, &QuarnTokens::inkMuted, 500);
    l->set_xalign(0);
    setKey(*l, "message_detail_rtt");
    column->pack_start(*l, Gtk::PACK_SHRINK);
  }
  // This depends on the group id alone, so a received group message gets the section too, with the
  // placeholder if the store has no recipient data for it.
  if (message.groupId) {
    auto* caption = Gtk::make_managed<SectionHeader>("Delivery per member");
    caption->set_xalign(0);
    caption->set_margin_top(12);
    caption->set_margin_bottom(6);
    column->pack_start(*caption, Gtk::PACK_SHRINK);
    column->pack_start(*memberRows(message, store), Gtk::PACK_SHRINK);
  }
  return column;
}

// A null message opens nothing; the check belongs here because DetailSheet reads the message while
// it is being constructed.
void showMessageDetailSheet(CommsScreen& screen, MessagePtr message) {
  if (!message) return;
  auto shown = showQuarnSheet(screen, Gtk::make_managed<DetailSheet>(screen, std::move(message)));
  spawn(std::move(shown), "message details");
}

} // namespace quarn
