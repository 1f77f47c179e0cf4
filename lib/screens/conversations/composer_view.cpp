// The composer bar: the recording strip, the staged card, the plus button,
// the text view in its pill and one trailing control chosen by state. The
// text view takes no drops of its own (GTK would insert the path as text);
// the whole thread area is the drop target.
#include "lib/screens/conversations/composer_view.hpp"

#include "lib/screens/conversations/comms_screen.hpp"
#include "lib/widgets/idle_once.hpp"
#include "lib/theme/theme_host.hpp"
#include "lib/utils/unicode_text.hpp"
#include "lib/widgets/dialogs.hpp"
#include "lib/widgets/file_chooser.hpp"
#include "lib/widgets/keep_in_view.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_base.hpp"
#include "lib/widgets/kit_buttons.hpp"
#include "lib/widgets/life.hpp"
#include "lib/widgets/tooltips.hpp"

namespace quarn {
namespace {

// A round button: a filled or ringed circle with one icon.
class CircleButton : public KitFrame {
public:
  // The look is passed apart from the edge, so a caller gives both the same size: an edge of 34
  // needs a look with radius 17, or the shape is no longer a circle.
  CircleButton(double edge, LookFn look, const std::string& icon, double iconSize, Paint iconColor,
               std::function<void()> onTap)
      : KitFrame(std::move(look)) {
    set_size_request(static_cast<int>(edge), static_cast<int>(edge));
    set_halign(Gtk::ALIGN_CENTER);
    // Held at the bottom, so the button stays level with the last line when the text field beside
    // it grows.
    set_valign(Gtk::ALIGN_END);
    icon_ = Gtk::make_managed<KitIcon>(icon, iconSize, iconColor);
    icon_->set_halign(Gtk::ALIGN_CENTER);
    icon_->set_valign(Gtk::ALIGN_CENTER);
    setContent(icon_);
    setOnTap(std::move(onTap));
  }

private:
  KitIcon* icon_;
};

// Half the edge as the radius turns a square frame into a circle: 42 gives 21.
FrameLook filled(Color fill, double edge) { return FrameLook{.fill = fill, .radius = edge / 2}; }
FrameLook ringed(const QuarnTokens& t, Color fill, double edge) {
  return FrameLook{.fill = fill, .border = t.border, .borderWidth = 1, .radius = edge / 2};
}

// The microphone: a click records; a right click, Menu, Shift+F10 or a
// press held half a second opens the quality picker instead.
class MicButton : public KitFrame {
public:
  MicButton(std::function<void()> onTap, std::function<void()> onLongPress)
      : KitFrame([](const QuarnTokens& t) { return filled(t.accent, 42); }), longPress_(std::move(onLongPress)) {
    set_size_request(42, 42);
    set_valign(Gtk::ALIGN_END);
    auto* icon = Gtk::make_managed<KitIcon>("mic", 20, kWhite);
    icon->set_halign(Gtk::ALIGN_CENTER);
    icon->set_valign(Gtk::ALIGN_CENTER);
    setContent(icon);
    setOnTap(std::move(onTap));
  }
  // The hold timer's lambda keeps a bare this. refresh() deletes this button whenever the trailing
  // control changes, so a timer still running has to be cut here or it would fire on a freed
  // widget.
  ~MicButton() override { hold_.disconnect(); }

protected:
  bool on_button_press_event(GdkEventButton* event) override {
    // GDK reports a double click as extra events of another type; testing for the plain press
    // keeps those from opening the picker twice or restarting the hold.
    if (event->type == GDK_BUTTON_PRESS && event->button == 3) {
      longPress_();
      return true;
    }
    if (event->type == GDK_BUTTON_PRESS && event->button == 1) {
      // A hold that did not end in activateTap() leaves held_ set. Each new press starts clean, so
      // the old hold cannot swallow this click, and the old timer cannot run beside the new one.
      held_ = false;
      hold_.disconnect();
      hold_ = Glib::signal_timeout().connect(
          [this]() {
            held_ = true;
            longPress_();
            // Returning false ends the timeout after one run, so a press opens the picker once
            // however long it lasts.
            return false;
          },
          500);
    }
    return KitFrame::on_button_press_event(event);
  }
  bool on_button_release_event(GdkEventButton* event) override {
    // Released before the 500 ms are up, the press is an ordinary click and the picker must not
    // open afterwards.
    hold_.disconnect();
    return KitFrame::on_button_release_event(event);
  }
  bool on_key_press_event(GdkEventKey* event) override {
    const bool shiftF10 = event->keyval == GDK_KEY_F10 && (event->state & GDK_SHIFT_MASK);
    if (event->keyval == GDK_KEY_Menu || shiftF10) {
      longPress_();
      return true;
    }
    return KitFrame::on_key_press_event(event);
  }
  // Drops the tap that belongs to a long press. Released after 300 ms, held_ is still false and
  // the tap goes on to the base, which records; released after 700 ms, the picker opened at 500
  // and the tap only clears held_.
  void activateTap() override {
    if (held_) {
      held_ = false;
      return;
    }
    KitFrame::activateTap();
  }

private:
  std::function<void()> longPress_;
  sigc::connection hold_;
  bool held_ = false;
};

// Builds its widgets once and then keeps them in step with ComposerState. State flows in through
// refresh(), which changes only what differs; typing flows out through setDraft(). The strip and
// the staged slot are shown and hidden, while the trailing control is deleted and made anew when
// its kind or look changes. Both references point into the screen, which has to outlive the bar.
class ComposerBar : public KitFrame {
public:
  ComposerBar(CommsScreen& screen, bool isGroup)
      : KitFrame([](const QuarnTokens& t) { return FrameLook{.fill = t.surface}; }),
        screen_(screen), composer_(screen.state().composer()), isGroup_(isGroup) {
    setKey(*this, isGroup ? "group_composer" : "composer");
    keepSnackBarsAbove(*this);
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    auto* topLine = Gtk::make_managed<KitFrame>([](const QuarnTokens& t) { return FrameLook{.fill = t.border}; });
    topLine->set_size_request(-1, 1);
    column->pack_start(*topLine, Gtk::PACK_SHRINK);

    strip_ = Gtk::make_managed<KitFrame>([](const QuarnTokens& t) { return FrameLook{.fill = t.dangerSoft}; },
                                         Insets{16, 7, 16, 7});
    setKey(*strip_, "recording_strip");
    auto* stripRow = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    // The colour is read from the state at each drawing, so pausing needs no new dot, only the
    // queue_draw() in refresh().
    dot_ = Gtk::make_managed<KitCanvas>(8, 8, [this](const Cairo::RefPtr<Cairo::Context>& cr, const QuarnTokens& t,
                                                     double w, double h) {
      setSourceColor(cr, composer_.recordingPaused() ? t.inkFaint : t.danger);
      cr->arc(w / 2, h / 2, std::min(w, h) / 2, 0, 2 * G_PI);
      cr->fill();
    });
    dot_->set_valign(Gtk::ALIGN_CENTER);
    stripRow->pack_start(*dot_, Gtk::PACK_SHRINK);
    stripText_ = Gtk::make_managed<KitLabel>("", sansStyle(12, 600), &QuarnTokens::danger);
    stripText_->set_ellipsize(Pango::ELLIPSIZE_END);
    stripText_->set_xalign(0);
    setKey(*stripText_, "recording_label");
    stripRow->pack_start(*stripText_, Gtk::PACK_EXPAND_WIDGET);
    strip_->setContent(stripRow);
    // The strip opts out of show_all just below, so a show_all from above will not reach its
    // children. They are shown now, and refresh() then has only the strip itself to switch.
    stripRow->show_all();
    strip_->set_no_show_all(true);
    column->pack_start(*strip_, Gtk::PACK_SHRINK);

    stagedSlot_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    stagedSlot_->set_margin_start(12);
    stagedSlot_->set_margin_end(12);
    stagedSlot_->set_margin_top(8);
    // Without this, a show_all on the bar would reveal the empty slot, and its top margin would
    // leave a gap above the text row.
    stagedSlot_->set_no_show_all(true);
    column->pack_start(*stagedSlot_, Gtk::PACK_SHRINK);

    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    row->set_margin_start(12);
    row->set_margin_end(12);
    row->set_margin_top(8);
    row->set_margin_bottom(10);
    CommsScreen* s = &screen_;
    // In a group the button is drawn faint but still takes a click, which then explains the limits
    // instead of opening the sheet.
    auto* plus = Gtk::make_managed<CircleButton>(
        34, [](const QuarnTokens& t) { return ringed(t, t.surfaceAlt, 34); }, "add", 20,
        isGroup ? Paint(&QuarnTokens::inkFaint) : Paint(&QuarnTokens::accent), [s, isGroup]() {
          if (isGroup) {
            s->state().composer()._explainGroupComposerLimits();
          } else {
            showComposerSheet(*s);
          }
        });
    plus->set_margin_bottom(4);
    setKey(*plus, "composer_plus");
    setQuarnTooltip(*plus, isGroup ? "Attachments and send priority are available in direct messages only"
                                   : "Attachments and send priority");
    row->pack_start(*plus, Gtk::PACK_SHRINK);

    auto* pill = Gtk::make_managed<KitFrame>(
        [](const QuarnTokens& t) { return FrameLook{.fill = t.surfaceAlt, .radius = 22}; }, Insets{14, 1, 1, 1});
    // At the minimum height of 44 the radius of 22 makes both ends half circles; a taller field
    // keeps the same corners.
    pill->set_size_request(-1, 44);
    auto* pillRow = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
    auto* overlay = Gtk::make_managed<Gtk::Overlay>();
    scroll_ = Gtk::make_managed<Gtk::ScrolledWindow>();
    scroll_->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    // The field asks for the height of its text, so it grows line by line up to the cap set next,
    // 4 * 19 + 4 = 80 pixels, and scrolls from there on.
    scroll_->set_propagate_natural_height(true);
    scroll_->set_max_content_height(4 * 19 + 4);
    scroll_->set_valign(Gtk::ALIGN_CENTER);
    text_ = Gtk::make_managed<Gtk::TextView>();
    text_->set_wrap_mode(Gtk::WRAP_WORD_CHAR);
    setKey(*text_, "composer_field");
    // Tab moves the focus on to the next control instead of typing a tab character.
    text_->set_accepts_tab(false);
    text_->set_top_margin(9);
    text_->set_bottom_margin(9);
    // A dropped file goes to the thread, not into the text as its address.
    text_->drag_dest_unset();
    // Torn down, the text view lets go of its buffer, makes a new one and
    // sets drop targets on it: without a drop site back first, that warns
    // each time a composer goes.
    g_signal_connect(text_->gobj(), "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer) {
                       // An empty drop site: no default behaviour, no targets and no actions, so
                       // it accepts nothing. GTK runs the widget's own destroy handling after
                       // connected handlers, so the site is there before the buffer goes.
                       gtk_drag_dest_set(widget, GtkDestDefaults(0), nullptr, 0, GdkDragAction(0));
                     }),
                     nullptr);
    text_->get_style_context()->add_class("composer-field");
    scroll_->add(*text_);
    overlay->add(*scroll_);
    hint_ = Gtk::make_managed<KitLabel>("", sansStyle(13.5), &QuarnTokens::inkFaint);
    hint_->set_xalign(0);
    hint_->set_halign(Gtk::ALIGN_START);
    hint_->set_valign(Gtk::ALIGN_CENTER);
    hint_->set_margin_start(2);
    hint_->set_ellipsize(Pango::ELLIPSIZE_END);
    setKey(*hint_, "composer_hint");
    overlay->add_overlay(*hint_);
    // Clicks on the hint fall through to the text view below, which takes the focus as if the hint
    // were not there.
    overlay->set_overlay_pass_through(*hint_, true);
    pillRow->pack_start(*overlay, Gtk::PACK_EXPAND_WIDGET);
    trailing_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 0);
    trailing_->set_valign(Gtk::ALIGN_END);
    pillRow->pack_start(*trailing_, Gtk::PACK_SHRINK);
    pill->setContent(pillRow);
    row->pack_start(*pill, Gtk::PACK_EXPAND_WIDGET);
    column->pack_start(*row, Gtk::PACK_SHRINK);
    setContent(column);

    styleText();
    // Filled before the changed handler is connected, so a restored draft is not reported back as
    // typing. The serial is noted next, so the first refresh() does not take this draft for a new
    // one.
    text_->get_buffer()->set_text(composer_.draft());
    seenSerial_ = composer_.draftSerial();
    text_->get_buffer()->signal_changed().connect([this]() {
      // refresh() is writing the state's own draft here. GTK replaces text by deleting and then
      // inserting, with a signal for each, so without this check an empty draft could be stored
      // halfway through.
      if (syncing_) return;
      composer_.setDraft(text_->get_buffer()->get_text());
      updateHint();
    });
    // Ahead of the text view's own handling: Enter sends (after the input
    // method had its chance), Shift+Enter keeps the line break, Control+V
    // also looks for an image.
    text_->signal_key_press_event().connect(sigc::mem_fun(*this, &ComposerBar::onKey), false);
    if (!isGroup) {
      text_->signal_populate_popup().connect([this](Gtk::Menu* menu) { addPasteImage(menu); });
    }
    // The style sheet carries the ink colour as a fixed value, so a theme change needs a new one.
    theme_ = onThemeChanged([this]() { styleText(); });
    // These listeners schedule a refresh rather than run it. A click on a trailing button can
    // change the composer at once, and refresh() would then delete that button while its own
    // handler is still running.
    sub_ = composer_.changed().addListener([this]() { refreshSoon_.schedule(); });
    commsSub_ = screen_.state().changed().addListener([this]() { refreshSoon_.schedule(); });
    storeSub_ = screen_.store().addListener([this]() { refreshSoon_.schedule(); });
    // Run directly, so the bar is complete when the constructor returns. trailingState_ starts at
    // -1, which matches no real state, so this call makes the first trailing control.
    refresh();
  }

private:
  void styleText() {
    const QuarnTokens& tk = t(*this);
    auto css = Gtk::CssProvider::create();
    css->load_from_data("textview.composer-field, textview.composer-field text { background-color: transparent; "
                        "color: " +
                        tk.ink.css() + "; font-size: 13.5px; }");
    // The provider of the previous theme goes first; otherwise one more would pile up on the
    // widget with each change. On the first call css_ is null and there is nothing to remove.
    if (css_) text_->get_style_context()->remove_provider(css_);
    css_ = css;
    text_->get_style_context()->add_provider(css_, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
  }

  // Returning true keeps the key from the text view; returning false lets it act as usual. Enter
  // with Shift or Control falls through, and the keypad's Enter counts as Enter.
  bool onKey(GdkEventKey* event) {
    const bool enter = event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter;
    const bool control = (event->state & GDK_CONTROL_MASK) != 0;
    if (enter && !(event->state & GDK_SHIFT_MASK) && !control) {
      // While an input method is composing, Enter may confirm its candidate. If the method takes
      // the key, the message must not go out with it.
      if (text_->im_context_filter_keypress(event)) return true;
      spawn(composer_._send(isGroup_), "composer send");
      // The key is used up even though the send runs on as a task, so no line break lands in the
      // draft.
      return true;
    }
    // Falls through to return false, so the text view still does its normal text paste. The
    // upper-case key value covers Caps Lock and Shift. The argument is true here and false from
    // the menu item, which lets the state tell the two ways in apart.
    if (!isGroup_ && control && (event->keyval == GDK_KEY_v || event->keyval == GDK_KEY_V)) {
      spawn(composer_._pasteImageFromClipboard(true), "paste image");
    }
    return false;
  }

  // GTK makes the text view's context menu afresh each time it opens, so the item is added on each
  // opening and does not pile up. It belongs to the menu and needs its own show().
  void addPasteImage(Gtk::Menu* menu) {
    auto* item = Gtk::make_managed<Gtk::MenuItem>("Paste image");
    setKey(*item, "paste_image");
    ComposerState* c = &composer_;
    item->signal_activate().connect([c]() { spawn(c->_pasteImageFromClipboard(false), "paste image"); });
    menu->append(*item);
    item->show();
  }

  // Names the peer by the part of the name before the first space: "Blue Fox" has its space at 4
  // and gives "Message Blue…". A name without a space is used whole, and with no selected peer the
  // hint is plain "Message…".
  void updateHint() {
    std::string hint = "Message\u2026";
    if (const auto& peer = screen_.state().selectedPeer()) {
      const std::string name = screen_.store().getPeerName(*peer);
      const std::size_t space = name.find(' ');
      hint = "Message " + (space == std::string::npos ? name : name.substr(0, space)) + "\u2026";
    }
    // Runs on every store notification: an unchanged text set again would
    // lay the composer out again. The hint names the field for a screen reader.
    if (hint_->get_text().raw() != hint) quarn::setAccessibleName(*text_, hint);
    setTextIfChanged(*hint_, hint);
    // One character is enough to hide the hint, even a space. Both the changed handler and
    // refresh() come through here, since the handler returns early while refresh() writes the
    // draft.
    hint_->set_visible(text_->get_buffer()->size() == 0);
  }

  // 0 nothing, 1 recording controls, 2 send, 3 microphone; the send
  // button's look follows sending.
  int trailingKind() const {
    // The order decides: a recording wins over a draft ready to send, so its controls stay in
    // reach. Only a direct thread falls back to the microphone; a group shows nothing.
    if (composer_.recording()) return 1;
    if (composer_.hasTrailingSend()) return 2;
    return isGroup_ ? 0 : 3;
  }

  void refresh() {
    // A new serial marks a draft that did not necessarily come from this field. The text is
    // compared as well, because setting it again would lose the selection and the cursor's place.
    if (composer_.draftSerial() != seenSerial_) {
      seenSerial_ = composer_.draftSerial();
      if (text_->get_buffer()->get_text().raw() != composer_.draft()) {
        syncing_ = true;
        text_->get_buffer()->set_text(composer_.draft());
        syncing_ = false;
      }
    }
    updateHint();

    const bool recording = composer_.recording();
    strip_->set_visible(recording);
    if (recording) {
      const bool paused = composer_.recordingPaused();
      stripText_->set_text(paused ? "Paused " + composer_.recordLabel() + " \u2014 resume, or stop to review"
                                  : "Recording " + composer_.recordLabel() +
                                        " \u2014 pause, or stop to review before sending");
      stripText_->setColor(paused ? Paint(&QuarnTokens::inkMuted) : Paint(&QuarnTokens::danger));
      // Nothing else tells the canvas that the paused state its colour depends on has changed.
      dot_->queue_draw();
    }

    // The card is up while an attachment is staged or still being compressed, so passing from one
    // to the other keeps the same widget. It follows the state by itself and is not updated here.
    const bool card = composer_.staged().has_value() || composer_.compressing();
    if (card && !preview_) {
      preview_ = stagedPreview(screen_);
      stagedSlot_->pack_start(*preview_, Gtk::PACK_SHRINK);
      preview_->show_all();
    } else if (!card && preview_) {
      // Deleting the widget also takes it out of the slot. The pointer has to be cleared with it:
      // it is what decides whether the next attachment gets a new card.
      delete preview_;
      preview_ = nullptr;
    }
    stagedSlot_->set_visible(card);

    const int kind = trailingKind();
    // Packs all that the trailing control's look depends on into one number: the kind in the tens,
    // 1 for sending and 2 for paused in the units. A send in progress is 21, a running recording
    // 10 and a paused one 12.
    const int state = kind * 10 + (composer_.sending() ? 1 : 0) + (composer_.recordingPaused() ? 2 : 0);
    // Most refreshes leave the control as it is. Making it anew each time would drop its focus, or
    // a press in progress, whenever the draft or the recording label changed.
    if (state == trailingState_) return;
    trailingState_ = state;
    // get_children() returns a copy of the list, so deleting the widgets while walking it is
    // sound.
    for (Gtk::Widget* c : trailing_->get_children()) delete c;
    if (kind == 1) {
      trailing_->pack_start(*recordingControls(), Gtk::PACK_SHRINK);
    } else if (kind == 2) {
      trailing_->pack_start(*sendCircle(), Gtk::PACK_SHRINK);
    } else if (kind == 3) {
      trailing_->pack_start(*micCircle(), Gtk::PACK_SHRINK);
    }
    trailing_->show_all();
  }

  Gtk::Widget* sendCircle() {
    // Fixed when the button is made. The sending flag is part of trailingState_, so refresh()
    // replaces the button when sending starts or ends.
    const bool sending = composer_.sending();
    auto* button = Gtk::make_managed<KitFrame>([sending](const QuarnTokens& t) {
      Color fill = t.accent;
      if (sending) fill = fill.withAlpha(t.isDark() ? 70 : 60);
      return filled(fill, 42);
    });
    button->set_size_request(42, 42);
    button->set_valign(Gtk::ALIGN_END);
    setKey(*button, "composer_send");
    const Color white = kWhite;
    // The spinner form gets no tap handler, so clicking it does not start a second send.
    if (sending) {
      auto* spinner = Gtk::make_managed<KitSpinner>(18, 2, white);
      spinner->set_halign(Gtk::ALIGN_CENTER);
      spinner->set_valign(Gtk::ALIGN_CENTER);
      button->setContent(spinner);
    } else {
      auto* icon = Gtk::make_managed<KitIcon>("send", 18, white);
      icon->set_halign(Gtk::ALIGN_CENTER);
      icon->set_valign(Gtk::ALIGN_CENTER);
      button->setContent(icon);
      // The handler holds the state and a copy of the flag, not the bar: the send it spawns may
      // change the state and have this button replaced.
      ComposerState* c = &composer_;
      const bool group = isGroup_;
      button->setOnTap([c, group]() { spawn(c->_send(group), "composer send"); });
    }
    setQuarnTooltip(*button, "Send");
    return button;
  }

  Gtk::Widget* micCircle() {
    ComposerState* c = &composer_;
    CommsScreen* s = &screen_;
    auto* mic = Gtk::make_managed<MicButton>([c]() { spawn(c->_startRecording(), "start recording"); },
                                             [s]() { showVoiceQualityPicker(*s); });
    setKey(*mic, "composer_mic");
    std::string quality(screen_.store().voiceQuality().label());
    // std::tolower is undefined for negative values, which a plain char can hold, hence the cast
    // to unsigned char first.
    for (char& ch : quality) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    setQuarnTooltip(*mic, "Click to record a voice message. Right-click or hold to choose the quality (" + quality +
                              ").");
    // A short name; the tooltip's instruction is its description.
    mic->setAccessibleName("Record a voice message");
    return mic;
  }

  Gtk::Widget* recordingControls() {
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
    // The pill is 44 high with an inset of 1 above and below, which leaves 42. A circle of 34 with
    // 4 below it therefore has 4 above it too.
    row->set_margin_bottom(4);
    row->set_margin_end(4);
    ComposerState* c = &composer_;
    auto* cancel = Gtk::make_managed<CircleButton>(
        34, [](const QuarnTokens& t) { return ringed(t, t.surface, 34); }, "delete", 18, &QuarnTokens::danger,
        [c]() { spawn(c->_stopRecording(false), "discard recording"); });
    setKey(*cancel, "voice_cancel");
    setQuarnTooltip(*cancel, "Discard recording");
    // Picks the icon and the tooltip once. Pausing moves trailingState_ from 10 to 12, so
    // refresh() makes the row again with the other pair.
    const bool paused = composer_.recordingPaused();
    auto* pause = Gtk::make_managed<CircleButton>(
        34, [](const QuarnTokens& t) { return ringed(t, t.surface, 34); }, paused ? "mic" : "pause", 18,
        &QuarnTokens::accent, [c]() { spawn(c->_togglePauseRecording(), "pause recording"); });
    setKey(*pause, "voice_pause");
    setQuarnTooltip(*pause, paused ? "Resume recording" : "Pause recording");
    // Ends the recording through the same call as the discard button, with true instead of false
    // to keep it for review.
    auto* stop = Gtk::make_managed<CircleButton>(
        34, [](const QuarnTokens& t) { return filled(t.accent, 34); }, "stop", 18, kWhite,
        [c]() { spawn(c->_stopRecording(true), "stop recording"); });
    setKey(*stop, "voice_stop");
    setQuarnTooltip(*stop, "Stop \u2014 review before sending");
    row->pack_start(*cancel, Gtk::PACK_SHRINK);
    row->pack_start(*pause, Gtk::PACK_SHRINK);
    row->pack_start(*stop, Gtk::PACK_SHRINK);
    return row;
  }

  CommsScreen& screen_;
  ComposerState& composer_;
  bool isGroup_;
  KitFrame* strip_;
  KitCanvas* dot_;
  KitLabel* stripText_;
  Gtk::Box* stagedSlot_;
  // Set only while the card is shown; the slot holds the widget, and refresh() deletes it.
  Gtk::Widget* preview_ = nullptr;
  Gtk::ScrolledWindow* scroll_;
  Gtk::TextView* text_;
  KitLabel* hint_;
  Gtk::Box* trailing_;
  Glib::RefPtr<Gtk::CssProvider> css_;
  int trailingState_ = -1;
  std::uint64_t seenSerial_ = 0;
  // True only while refresh() writes the draft into the buffer, so the changed handler can tell
  // that from typing.
  bool syncing_ = false;
  Subscription theme_;
  Subscription sub_;
  Subscription commsSub_;
  Subscription storeSub_;
  IdleOnce refreshSoon_{"composer refresh", RefreshRank::composer, [this]() { refresh(); }};
};

Task<std::optional<ComposerPick>> pickFor(CommsScreen* screen, bool imagesOnly) {
  FilePickOptions options;
  options.title = imagesOnly ? "Choose an image" : "Choose a file";
  options.imagesOnly = imagesOnly;
  auto picking = pickOneFile(*screen, options);
  std::optional<PickedFile> picked = co_await std::move(picking);
  // Closing the chooser without a choice is an ordinary outcome, passed on as an empty result.
  if (!picked) co_return std::nullopt;
  co_return ComposerPick{picked->name, picked->path, picked->size};
}

// The text is taken by value because the coroutine outlives the call that started it; a reference
// could dangle across the co_await.
Task<bool> confirmLargeFile(CommsScreen* screen, WeakLife life, std::string text) {
  // The screen may be gone by the time the question is asked. This comes before the first use of
  // the pointer, and a vanished screen counts as a refusal.
  if (!life.alive()) co_return false;
  QuarnDialogActions actions = quarnDialogActions("Attach", nullptr);
  QuarnButton* confirm = actions.confirm;
  // Set after the actions are made, since the handler needs the confirm button itself to find the
  // popup it closes with true.
  confirm->setOnPressed([confirm]() { closePopup(*confirm, true); });
  setKey(*confirm, "large_file_attach");
  setKey(*actions.cancel, "large_file_cancel");
  AlertDialogParts parts;
  parts.title = "Large file warning";
  parts.body = text;
  parts.actions = actions;
  auto asking = showQuarnDialog<bool>(*screen, alertDialog(parts), {.key = "large_file_warning"});
  std::optional<bool> answer = co_await std::move(asking);
  // A dialog closed without an answer counts as no, so the large file is attached only on an
  // explicit confirmation.
  co_return answer.value_or(false);
}

} // namespace

// The widget is managed: the container it is added to owns it and frees it.
Gtk::Widget* composerBar(CommsScreen& screen, bool isGroup) { return Gtk::make_managed<ComposerBar>(screen, isGroup); }

void installComposerUi(CommsScreen& screen) {
  CommsScreen* s = &screen;
  // Taken while the screen exists. The callbacks are kept by the composer's state and hold only a
  // bare pointer, so the large-file question uses this to learn whether the screen is still there.
  WeakLife life = widgetLife(screen);
  ComposerUi ui;
  ui.pick = [s](bool imagesOnly) { return pickFor(s, imagesOnly); };
  ui.confirmLargeFile = [s, life](std::string text) { return confirmLargeFile(s, life, std::move(text)); };
  screen.state().composer().setUi(std::move(ui));
}

} // namespace quarn
