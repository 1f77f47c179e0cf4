/*
 * Lays out a voice note's player in one row and keeps it in step with a VoiceNotePlayback. build()
 * creates the children, subscribes to playback and theme changes and calls recolor(), which sets
 * the paints and ends in redraw(). A playback change runs redraw() alone, and a press goes back to
 * the playback object as a toggle.
 */
#include "lib/widgets/voice_message_bubble.hpp"

#include "lib/theme/logic/bubble_theme.hpp"
#include "lib/theme/theme_host.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_base.hpp"
#include "lib/widgets/kit_messages.hpp"
#include "lib/widgets/logic/bubble_names.hpp"
#include "lib/widgets/snack_bars.hpp"

namespace quarn {

VoiceMessageBubble::VoiceMessageBubble(const Message& message, QuarnProvider& store, VoicePlaybackEnv env)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8), store_(store), sent_(message.isSent()) {
  if (!env.notice) {
    env.notice = [this](const std::string& text) { showSnackBar(*this, SnackBarData{.text = text}); };
  }
  playback_ = std::make_shared<VoiceNotePlayback>(message, store, std::move(env));
  build();
}

// sent_ is declared before playback_ in the class, so it is initialised while the parameter still
// holds the player. With the two members swapped, sent_ would read through a pointer already moved
// from.
VoiceMessageBubble::VoiceMessageBubble(std::shared_ptr<VoiceNotePlayback> playback, QuarnProvider& store)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8), store_(store), sent_(playback->message().isSent()),
      playback_(std::move(playback)) {
  build();
}

void VoiceMessageBubble::build() {
  const Message& message = playback_->message();
  setKey(*this, "voice_bubble_" + message.id);
  set_size_request(220, -1);

  button_ = Gtk::make_managed<KitFrame>();
  button_->set_size_request(34, 34);
  button_->set_valign(Gtk::ALIGN_CENTER);
  setKey(*button_, "voice_play_" + message.id);
  // Still the note's button while it loads, only not pressable.
  button_->setAccessibleRole(AccessRole::button);
  pack_start(*button_, Gtk::PACK_SHRINK);

  auto* eq = Gtk::make_managed<KitIcon>("graphic_eq", 18, Paint(&QuarnTokens::inkMuted));
  eq->set_valign(Gtk::ALIGN_CENTER);
  eq_ = eq;
  pack_start(*eq, Gtk::PACK_SHRINK);

  bar_ = Gtk::make_managed<KitCanvas>(40, 4, nullptr);
  bar_->set_valign(Gtk::ALIGN_CENTER);
  bar_->set_name("voice_progress");
  pack_start(*bar_, Gtk::PACK_EXPAND_WIDGET);

  time_ = Gtk::make_managed<Mono>(playback_->timeLabel(), 11.5, std::nullopt, 500);
  time_->set_valign(Gtk::ALIGN_CENTER);
  time_->set_name("voice_time");
  pack_start(*time_, Gtk::PACK_SHRINK);

  changed_ = playback_->changed().addListener([this]() { redraw(); });
  theme_ = onThemeChanged([this]() { recolor(); });
  recolor();
}

VoiceMessageBubble::~VoiceMessageBubble() {
  // Both callbacks capture this, and a shared player may go on sending changes after the bubble is
  // gone, so the subscriptions end first.
  changed_.cancel();
  theme_.cancel();
  playback_.reset();
}

// Sent notes get white controls unless the bubble theme is minimal; the others use the theme's
// accent and muted ink.
bool VoiceMessageBubble::whiteControls() const { return sent_ && !store_.bubbleTheme().minimal; }

void VoiceMessageBubble::recolor() {
  const bool white = whiteControls();
  const BubbleColors colors = store_.bubbleTheme().resolve(t(*this));
  button_->setLook([white](const QuarnTokens& t) { return FrameLook{.fill = white ? kWhite : t.accent, .radius = 17}; });
  static_cast<KitIcon*>(eq_)->setPaint(white ? Paint(kWhite) : Paint(&QuarnTokens::inkMuted));
  time_->setColor(white ? Paint(kWhite) : Paint(&QuarnTokens::inkMuted));
  VoiceNotePlayback* playback = playback_.get();
  bar_->setPainter([white, playback](const Cairo::RefPtr<Cairo::Context>& cr, const QuarnTokens& t, double w, double h) {
    setSourceColor(cr, white ? kWhite.withAlpha(80) : t.border);
    roundedRectPath(cr, 0, 0, w, h, h / 2);
    cr->fill();
    // Progress is a share of the width: 0.25 on a bar 120 wide fills 30. At 0 the second shape is
    // skipped altogether.
    const double filled = w * playback->progress();
    if (filled > 0) {
      setSourceColor(cr, white ? kWhite : t.accent);
      roundedRectPath(cr, 0, 0, filled, h, h / 2);
      cr->fill();
    }
  });
  iconInk_ = white ? colors.ownBackground : t(*this).onAccent;
  // -1 matches none of the states 0 to 2, so redraw() rebuilds the button's content in the new ink
  // even though the playback state is unchanged.
  shownState_ = -1;
  redraw();
}

void VoiceMessageBubble::redraw() {
  // 0 is loading, 1 playing and 2 neither. Loading is tested first, so it wins if both hold.
  const int state = playback_->loading() ? 0 : playback_->playing() ? 1 : 2;
  if (state != shownState_) {
    shownState_ = state;
    if (state == 0) {
      // With the handler gone, a press during loading cannot send another toggle.
      button_->setOnTap(nullptr);
      auto* spinner = Gtk::make_managed<KitSpinner>(16, 2, Paint(iconInk_));
      spinner->set_halign(Gtk::ALIGN_CENTER);
      spinner->set_valign(Gtk::ALIGN_CENTER);
      button_->setContent(spinner);
    } else {
      auto* icon = Gtk::make_managed<KitIcon>(state == 1 ? "pause" : "play_arrow", 20, Paint(iconInk_));
      icon->set_halign(Gtk::ALIGN_CENTER);
      icon->set_valign(Gtk::ALIGN_CENTER);
      button_->setContent(icon);
      VoiceNotePlayback* playback = playback_.get();
      button_->setOnTap([playback]() { spawn(playback->togglePlayback(), "voice playback"); });
    }
    button_->show_all();
  }
  // Named by what a press does; the time beside it says the rest.
  const VoiceButtonState named = state == 0 ? VoiceButtonState::loading
                                 : state == 1 ? VoiceButtonState::playing
                                              : VoiceButtonState::paused;
  button_->setAccessibleName(voiceButtonAccessName(named, VoiceNotePlayback::fmt(playback_->displayedTotalMs())));
  // Refreshed outside the state check, because progress and time move on while the state stays at
  // playing.
  bar_->queue_draw();
  time_->set_text(playback_->timeLabel());
}

} // namespace quarn
