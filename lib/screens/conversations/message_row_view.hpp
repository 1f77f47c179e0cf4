#pragma once
// One message of the open conversation: the bubble (a danger stripe for
// critical sends), the sender's avatar and name where a block starts, and
// under the bubble the delivery track or the times, the action row and the
// reaction chips. A row changes only when its own message, block flag,
// resend state or width limit changes, and then in place: its widgets stay
// and take the new texts, so a status change or a row reused for another
// message while scrolling makes no new widgets beyond the pieces that act
// on one message (attachment, buttons, chips).
#include <functional>
#include <memory>

#include <gtkmm.h>

#include "lib/models/message.hpp"
#include "lib/widgets/kit_base.hpp"
#include "lib/widgets/logic/voice_note_playback.hpp"

namespace quarn {

class CommsScreen;

struct MessageRowLook {
  MessagePtr message;
  bool startsBlock = false;
  bool resending = false;
  int widthLimit = 400;
  friend bool operator==(const MessageRowLook&, const MessageRowLook&) = default;
};

class MessageRowView : public KitFrame {
public:
  explicit MessageRowView(CommsScreen& screen);
  ~MessageRowView() override;
  void update(const MessageRowLook& look);
  const MessageRowLook& look() const { return look_; }
  // Lets go of the message and the pieces made for it, for reuse by another
  // one; the rest of the row waits to be filled again.
  void clear();

protected:
  bool on_button_press_event(GdkEventButton* event) override;
  bool on_key_press_event(GdkEventKey* event) override;
  // Tab stops on the row, then on its picture, player, file, Cancel and
  // Resend and chips in reading order.
  bool on_focus(Gtk::DirectionType direction) override;

private:
  struct Parts;
  void showActions();
  Gtk::Widget* attachmentPart(const Message& m, bool sent);
  void updateSender(const Message& m, bool sent, bool startsBlock);
  void updateBubble(const MessagePtr& message, bool sent, int limit);
  void updateUnder(const Message& m, bool sent, int limit);
  void updateRelayCard(const Message& m, bool relayed, int limit);
  void updateChips(const MessagePtr& message, bool sent);
  CommsScreen& screen_;
  std::shared_ptr<VoiceNotePlayback> voice_;
  MessageRowLook look_;
  std::unique_ptr<Parts> parts_;
  Glib::RefPtr<Gtk::GestureLongPress> longPress_;
};

// The pieces, also used by the group thread later.
Gtk::Widget* bubbleActionsRow(CommsScreen& screen, const Message& message);
// The row's parts: the retry counter ("#3"), Cancel, and Resend ("Resending…"
// and disabled while `busy`), keyed by the message id.
Gtk::Widget* retryCounter(const std::string& text);
Gtk::Widget* cancelButton(CommsScreen& screen, const std::string& id);
Gtk::Widget* resendButton(CommsScreen& screen, const std::string& id, bool busy);
Gtk::Widget* reactionChips(CommsScreen& screen, const Message& message);
// The long-press sheet: the reaction palette and "Copy text".
void showMessageActions(CommsScreen& screen, MessagePtr message);

} // namespace quarn
