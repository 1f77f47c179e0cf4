// The composer in the real conversations screen: the trailing control each
// state shows, the keys and menus of the text view, recording, drops and
// staged cards, with screenshots of each state in both themes.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include "lib/screens/conversations/logic/composer_state.hpp"
#include "lib/services/platform.hpp"
#include "lib/services/temp_dirs.hpp"
#include "quarn_engine/platform/audio_recorder.hpp"
#include "quarn_engine/platform/clipboard.hpp"
#include "quarn_engine/platform/file_drop.hpp"
#include "lib/widgets/file_chooser.hpp"
#include "lib/widgets/snack_bars.hpp"
#include "tests/gui/conversations/comms_fixture.hpp"
#include "lib/widgets/widget_key.hpp"

namespace quarn::test {
namespace {

// Runs the composer inside the real shell with its platform services replaced: one Fakes object is
// recorder factory, clipboard and drop target, and its recorder leaves a playable WAV behind. The
// fixture installs it in SetUp, before showComposer builds the screen with a fake clock, so
// recording time moves only when a test advances it. A test then opens a thread, drives keys,
// clicks, menus or drops, and waits until the composer's state or its mapped widgets show the
// result. Snack bars are the exception to the fake clock and run on real time.
constexpr const char* kTamsin = "b8d2e6f0a4c8e2d6f0b4a8c2e6d0f4a8";

// Makes a PNG of one flat colour. The colour is written as red, green, blue and alpha from the
// highest byte down; the pixbuf has no alpha channel, so the last byte has no effect.
std::string pngOf(int w, int h, guint32 rgba) {
  GdkPixbuf* pix = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h);
  gdk_pixbuf_fill(pix, rgba);
  gchar* buf = nullptr;
  gsize len = 0;
  // The first null is the error slot, the second ends the list of save options.
  gdk_pixbuf_save_to_buffer(pix, &buf, &len, "png", nullptr, nullptr);
  // PNG data contains zero bytes, so the length has to be passed. The string takes a copy, after
  // which the library's buffer is freed.
  std::string out(buf, len);
  g_free(buf);
  g_object_unref(pix);
  return out;
}

// A recorder that writes a short tone when it stops.
class ToneRecorder final : public engine::AudioRecorder {
public:
  std::string path;
  // Like the other methods here, this one runs its completion before it returns, so no test has to
  // wait for the recorder itself.
  void hasPermission(engine::Completion<bool> done) override { done(engine::Result<bool>::success(true)); }
  void start(const std::string& p, engine::RecordSettings, engine::Completion<void> done) override {
    // Only the path is kept; nothing is written until stop, which relies on start having run.
    path = p;
    done(engine::Result<void>::success());
  }
  void pause(engine::Completion<void> done) override { done(engine::Result<void>::success()); }
  void resume(engine::Completion<void> done) override { done(engine::Result<void>::success()); }
  void stop(engine::Completion<std::optional<std::string>> done) override {
    std::string wav = "RIFF";
    // One second at 16000 samples a second, however long the test records. The 0:03 expected for
    // the staged voice note therefore cannot come from this file.
    const std::uint32_t samples = 16000;
    // Appends four bytes, lowest first, as WAV requires: 16000 is 0x3E80 and becomes 80 3E 00 00.
    auto u32 = [&wav](std::uint32_t v) {
      for (int i = 0; i < 4; ++i) wav.push_back(static_cast<char>(v >> (8 * i)));
    };
    // The RIFF size leaves out its own eight leading bytes: 36 bytes of remaining header plus
    // 32000 of samples make 32036.
    u32(36 + samples * 2);
    wav += "WAVEfmt ";
    u32(16);
    // Format 1, plain PCM, and one channel, as two 16-bit values. The explicit length keeps the
    // zero bytes, at the first of which a bare literal would end.
    wav += std::string("\x01\x00\x01\x00", 4);
    u32(16000);
    // Bytes per second: 16000 samples of 2 bytes. The next four bytes say 2 bytes per frame and 16
    // bits per sample.
    u32(32000);
    wav += std::string("\x02\x00\x10\x00", 4);
    wav += "data";
    u32(samples * 2);
    // A square wave: samples 0 to 9 are -800, 10 to 19 are 800, and so on. Twenty samples to a
    // period make 800 Hz.
    for (std::uint32_t i = 0; i < samples; ++i) wav += (i / 10) % 2 ? std::string("\x20\x03", 2) : std::string("\xe0\xfc", 2);
    // Written before the completion runs, since the receiver may open the path at once.
    writeFile(path, wav);
    done(engine::Result<std::optional<std::string>>::success(path));
  }
  State state() const override { return State::idle; }
};

// Registry and services in one object, so a test sets the clipboard or sends a drop through the
// same reference that the screen's lookups lead to.
class Fakes final : public engine::PlatformRegistry,
                    public engine::AudioRecorderFactory,
                    public engine::Clipboard,
                    public engine::FileDropTarget {
public:
  // The fake clipboard's text and image are held apart, so a test can offer either, both or
  // neither; an empty optional means nothing of that kind.
  std::optional<std::string> text;
  std::optional<std::string> png;
  // One listener at a time: a later listen replaces it, and the connection's callback sets it back
  // to null.
  std::function<void(const engine::FileDropEvent&)> listener;

  std::vector<std::string> pluginNames() const override { return {"fakes"}; }
  std::shared_ptr<void> findImplementation(std::string_view name) const override {
    // The lookup is const, but the services it hands out change this object.
    auto* self = const_cast<Fakes*>(this);
    // A deleter that does nothing: the shared pointers lend this object and must not destroy it
    // when the last of them goes.
    auto keep = [](void*) {};
    if (name == engine::AudioRecorderFactory::kInterfaceName) {
      // Each base sits at its own address inside the object. The cast to the interface must come
      // before the pointer turns into void, or casting it back to that interface would reach the
      // wrong base.
      return std::shared_ptr<void>(static_cast<engine::AudioRecorderFactory*>(self), keep);
    }
    if (name == engine::Clipboard::kInterfaceName) return std::shared_ptr<void>(static_cast<engine::Clipboard*>(self), keep);
    if (name == engine::FileDropTarget::kInterfaceName) {
      return std::shared_ptr<void>(static_cast<engine::FileDropTarget*>(self), keep);
    }
    return nullptr;
  }
  void invokeMethod(const std::string&, engine::MethodCall, engine::MethodReply reply) override {
    reply(engine::MethodResponse::missingImplementation());
  }
  std::unique_ptr<engine::AudioRecorder> createRecorder() override { return std::make_unique<ToneRecorder>(); }
  void setText(const std::string& t, engine::Completion<void> done) override {
    text = t;
    done(engine::Result<void>::success());
  }
  void readText(engine::Completion<std::optional<std::string>> done) override {
    done(engine::Result<std::optional<std::string>>::success(text));
  }
  void setImagePng(const std::string& p, engine::Completion<void> done) override {
    png = p;
    done(engine::Result<void>::success());
  }
  void readImagePng(engine::Completion<std::optional<std::string>> done) override {
    done(engine::Result<std::optional<std::string>>::success(png));
  }
  engine::Connection listen(std::function<void(const engine::FileDropEvent&)> l) override {
    listener = std::move(l);
    // Touches this object when the connection closes, which can be as late as the window's
    // teardown.
    return engine::Connection([this]() { listener = nullptr; });
  }
  // Acts out a drag that ends at x, y in window coordinates: first a move without paths, then the
  // drop with them. Without a listener nothing happens, and a test notices only when its wait runs
  // out.
  void drop(double x, double y, std::vector<std::string> paths) {
    if (!listener) return;
    listener({engine::FileDropEvent::Kind::moved, x, y, {}});
    listener({engine::FileDropEvent::Kind::dropped, x, y, std::move(paths)});
  }
};

class ComposerGui : public CommsGuiTest {
protected:
  // Outlives the window, whose views let go of it while closing.
  Fakes& fakes = *new Fakes;
  FakeClock clock;

  void SetUp() override {
    CommsGuiTest::SetUp();
    platform::install(&fakes, nullptr);
    setTempRootOverride(dir.path());
  }
  void TearDown() override {
    CommsGuiTest::TearDown();
    // Reset last, so the base class still tears down with the test's directory as temp root.
    setTempRootOverride("");
  }

  void showComposer(int width = 1100) {
    AppShellEnv env = commsEnv();
    // A copy of the shell's screen factories: only the comms entry is replaced, to pass in the
    // fake clock, and the rest stay as commsEnv set them.
    ShellScreens s = *env.screens;
    s.comms = [this](QuarnProvider& st, ConversationsKey& key, std::function<void(bool)> report) -> Gtk::Widget* {
      CommsScreenEnv e;
      e.lifecycle = &lifecycle;
      e.clock = &clock;
      // The container that takes the managed widget owns it; screen is a plain pointer for the
      // tests and is valid only while the shell is.
      screen = Gtk::make_managed<CommsScreen>(st, key, std::move(report), std::move(e));
      return screen;
    };
    env.screens = s;
    showShell(width, 760, false, env);
    settle();
  }

  ComposerState& composer() { return screen->state().composer(); }
  // Looked up anew on each call, because the direct and the group composer both answer to this key
  // and a change of thread can swap the widget.
  Gtk::TextView* field() { return dynamic_cast<Gtk::TextView*>(find("composer_field")); }

  void open(const char* peer) {
    screen->selectPeer(peer);
    settle(200);
  }

  std::string snackText() {
    Gtk::Widget* bar = find("quarn_snack_bar");
    if (!bar || !bar->get_mapped()) return "";
    for (Gtk::Widget* child : dynamic_cast<Gtk::Box*>(bar)->get_children()) {
      if (auto* label = dynamic_cast<Gtk::Label*>(child)) return label->get_text();
    }
    return "";
  }

  // Which trailing control the composer shows.
  std::string trailing() {
    // The first key shown wins. "none" is a proper answer: an empty group composer offers no
    // microphone, so it has no trailing control until there is a draft.
    for (const char* key : {"voice_stop", "composer_send", "composer_mic"}) {
      if (shown(key)) return key;
    }
    return "none";
  }
};

TEST_F(ComposerGui, TheTrailingControlFollowsTheState) {
  showComposer();
  open(kDara);
  ASSERT_NE(field(), nullptr);
  EXPECT_EQ(trailing(), "composer_mic");
  shots("composer_empty");
  type(*field(), "   ");
  settle();
  EXPECT_EQ(trailing(), "composer_mic") << "spaces are no draft";
  type(*field(), "On my way");
  settle();
  EXPECT_EQ(trailing(), "composer_send");
  shots("composer_text");
  field()->get_buffer()->set_text("");
  settle();
  EXPECT_EQ(trailing(), "composer_mic");

  screen->selectGroup(kTrailGroup);
  settle(200);
  ASSERT_NE(find("group_composer"), nullptr);
  EXPECT_EQ(trailing(), "none");
  type(*field(), "Hello all");
  settle();
  EXPECT_EQ(trailing(), "composer_send");
  shots("composer_group");
}

TEST_F(ComposerGui, SnackBarsStandAboveTheComposerWhileAThreadIsOpen) {
  showComposer();
  open(kDara);
  Gtk::Widget* bar = find("composer");
  ASSERT_NE(bar, nullptr);
  // Shown on the real clock: a notice that expired while a loaded machine
  // caught up would leave nothing to measure, so each lasts the whole test.
  constexpr std::int64_t kLasting = 600'000;
  showSnackBar(*bar, {.text = "Image: 2 fragments over LoRa", .durationMs = kLasting});
  // The snack bars move after the layout that shows them, so wait for the
  // move rather than for a time: a loaded machine lays out late.
  auto bottomOf = [&](Gtk::Widget& w) {
    // The two widgets sit in different containers, so their edges compare only after translation
    // to the window. y grows downwards.
    int x = 0, y = 0;
    return w.translate_coordinates(*window, 0, 0, x, y) ? y + w.get_allocated_height() : -1;
  };
  auto topOf = [&](Gtk::Widget& w) {
    int x = 0, y = 0;
    return w.translate_coordinates(*window, 0, 0, x, y) ? y : -1;
  };
  auto snackShown = [&] {
    Gtk::Widget* snack = find("quarn_snack_bar");
    return snack && snack->get_mapped() ? snack : nullptr;
  };
  ASSERT_TRUE(runUntil([&] { return snackShown() && bottomOf(*snackShown()) <= topOf(*bar); }, 10000))
      << "the field and the send button stay uncovered";
  shots("composer_snack_bar");

  // Without a thread the snack bars go back to the window's bottom edge.
  screen->closeThread();
  settle();
  // The first notice lasts ten minutes and would still be up, so it is removed to let the second
  // one be measured.
  removeCurrentSnackBar(*screen);
  showSnackBar(*screen, {.text = "Conversation deleted", .durationMs = kLasting});
  EXPECT_TRUE(runUntil(
      [&] { return snackShown() && bottomOf(*snackShown()) > window->get_allocated_height() - 40; }, 10000));
}

TEST_F(ComposerGui, EnterSendsShiftEnterBreaksTheLineAndControlVLeavesTextToTheField) {
  showComposer();
  open(kDara);
  field()->grab_focus();
  type(*field(), "line one");
  pressKey(*window, GDK_KEY_Return, GDK_SHIFT_MASK);
  settle();
  EXPECT_EQ(field()->get_buffer()->get_text(), "line one\n");
  type(*field(), "line two");
  // Counted beforehand, so the wait asks for one more request than there was, whatever went out
  // earlier.
  const std::size_t before = server->receivedRequests("send_message").size();
  pressKey(*window, GDK_KEY_Return);
  ASSERT_TRUE(runUntil([&] { return server->receivedRequests("send_message").size() == before + 1; }));
  ASSERT_TRUE(runUntil([&] { return field()->get_buffer()->get_text().empty(); }));

  // Text on the clipboard: the field pastes it and no image is staged.
  Gtk::Clipboard::get()->set_text("pasted words");
  fakes.text = "pasted words";
  fakes.png = pngOf(40, 30, 0x3366CCFFu);
  settle();
  field()->grab_focus();
  pressKey(*window, GDK_KEY_v, GDK_CONTROL_MASK);
  ASSERT_TRUE(runUntil([&] { return field()->get_buffer()->get_text() == "pasted words"; }));
  // Staging an image could follow the paste; the pause lets that happen before the check that it
  // did not.
  settle(200);
  EXPECT_FALSE(composer().staged());

  // An image and no text: the same keys stage it.
  field()->get_buffer()->set_text("");
  // Only the fake loses its text, while GTK's clipboard still holds the words. The composer must
  // go by the fake and stage the image.
  fakes.text.reset();
  pressKey(*window, GDK_KEY_v, GDK_CONTROL_MASK);
  ASSERT_TRUE(runUntil([&] { return composer().staged().has_value(); }));
  settle(200);
  EXPECT_TRUE(shown("staged_preview"));
  EXPECT_TRUE(shown("staged_quality"));
  shots("composer_staged_image");
}

TEST_F(ComposerGui, PasteImageJoinsTheMenuOfDirectThreadsOnly) {
  showComposer();
  auto menuHasPasteImage = [&]() {
    // Emits the text view's own menu signal on a private menu, so the handlers add their entries
    // without a pop-up opening. Each call starts with a new, empty menu.
    Gtk::Menu menu;
    g_signal_emit_by_name(field()->gobj(), "populate-popup", menu.gobj());
    for (Gtk::Widget* item : menu.get_children()) {
      if (quarn::widgetKey(*item) == "paste_image") return true;
    }
    return false;
  };
  open(kDara);
  EXPECT_TRUE(menuHasPasteImage());
  screen->selectGroup(kTrailGroup);
  settle(200);
  EXPECT_FALSE(menuHasPasteImage());
}

TEST_F(ComposerGui, RecordingControlsPauseAndStageAVoiceNote) {
  showComposer();
  open(kDara);
  click(*find("composer_mic"));
  ASSERT_TRUE(runUntil([&] { return shown("voice_stop"); }));
  EXPECT_TRUE(shown("voice_cancel"));
  EXPECT_TRUE(shown("recording_strip"));
  // Thirty steps of 100 ms make 3000 ms, the 0:03 in the label.
  for (int i = 0; i < 30; ++i) clock.advance(100);
  settle();
  EXPECT_EQ(labelText("recording_label"), "Recording 0:03 \u2014 pause, or stop to review before sending");
  shots("composer_recording");
  click(*find("voice_pause"));
  ASSERT_TRUE(runUntil([&] { return composer().recordingPaused(); }));
  // Five seconds pass while paused; if they counted, the label would read 0:08.
  clock.advance(5000);
  settle();
  EXPECT_EQ(labelText("recording_label"), "Paused 0:03 \u2014 resume, or stop to review");
  shots("composer_recording_paused");
  click(*find("voice_stop"));
  ASSERT_TRUE(runUntil([&] { return composer().staged().has_value(); }));
  settle(200);
  EXPECT_TRUE(shown("staged_voice_play"));
  EXPECT_EQ(labelText("staged_title"), "Voice message");
  EXPECT_EQ(labelText("staged_subtitle"), "0:03 \u2014 play to review, then Send");
  EXPECT_EQ(trailing(), "composer_send");
  shots("composer_staged_voice");
  click(*find("staged_remove"));
  settle();
  EXPECT_FALSE(composer().staged());
  EXPECT_EQ(trailing(), "composer_mic");
}

TEST_F(ComposerGui, DropsOnTheThreadStageOrExplain) {
  showComposer();
  open(kTamsin);
  const std::string png = dir.path() + "/ridge.png";
  writeFile(png, pngOf(900, 600, 0x2E8B57FFu));
  Gtk::Widget* list = find("comms_message_list_" + std::string(kTamsin));
  ASSERT_NE(list, nullptr);
  int x = 0, y = 0;
  // The centre of the message list in window coordinates, the form in which the drops below are
  // sent.
  list->translate_coordinates(*window, list->get_allocated_width() / 2, list->get_allocated_height() / 2, x, y);
  // The same path twice is still two files: the drop is refused for its count.
  fakes.drop(x, y, {png, png});
  ASSERT_TRUE(runUntil([&] { return snackText() == "Drop one image at a time."; }));
  // No such file is written, so the refusal cannot depend on its content.
  fakes.drop(x, y, {dir.path() + "/notes.txt"});
  ASSERT_TRUE(runUntil([&] {
    return snackText() == "Drop a JPEG, PNG, GIF, WebP or BMP image. Use Attach file for other files.";
  }));
  fakes.drop(x, y, {png});
  ASSERT_TRUE(runUntil([&] { return composer().staged().has_value(); }, 8000));
  settle(200);
  // The file dropped was ridge.png: staging gives the image a .jpg name.
  EXPECT_EQ(labelText("staged_title"), "ridge.jpg");
  EXPECT_EQ(composer().staged()->tier, ImageTier::lora) << "a LoRa neighbour gets the low tier";
  shots("composer_dropped_lora");

  // A file on the LoRa route asks first; the answer here is Attach.
  const std::string file = dir.path() + "/track.gpx";
  writeFile(file, std::string(40000, 'x'));
  FilePickerFake picker;
  picker.pick = [file](const FilePickOptions&) { return std::optional<PickedFile>(PickedFile{"track.gpx", file, 40000}); };
  setFilePickerFake(picker);
  // Started without being awaited: the task stops at the warning and goes on only after the click
  // on Attach below.
  spawn(composer()._pickAndStageFile(), "pick");
  ASSERT_TRUE(runUntil([&] { return shown("large_file_attach"); }));
  shots("composer_large_file_warning");
  click(*find("large_file_attach"));
  // The dropped image is still staged when the file is picked, so the kind is checked too;
  // "something is staged" would hold at once.
  ASSERT_TRUE(runUntil([&] { return composer().staged() && composer().staged()->kind == "file"; }));
  settle(200);
  shots("composer_staged_file");
  // The fake is set through a free function and not owned by the fixture, so the test takes it out
  // itself.
  setFilePickerFake(std::nullopt);
}

TEST_F(ComposerGui, TheAttachSheetOffersTheDeliveryMode) {
  showComposer();
  open(kDara);
  click(*find("composer_plus"));
  ASSERT_TRUE(runUntil([&] { return shown("delivery_mode"); }));
  settle(300);
  shots("composer_attach_sheet");
  click(*findByName(*find("delivery_mode"), "quarn_segment_0"));
  settle();
  // The state and the hint are checked separately: the click must reach the model, and the sheet
  // must then redraw its text.
  EXPECT_EQ(screen->state().deliveryModeIndex(), 0);
  EXPECT_EQ(labelText("delivery_mode_hint"), "One direct attempt; fails if they're offline");
}

} // namespace
} // namespace quarn::test
