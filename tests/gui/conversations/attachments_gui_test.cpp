// Received attachments in a real thread over the stand-in: pictures open in
// the viewer, a PDF goes to the desktop's opener, a disguised file only to
// the ".bin" dialog; the bubbles in both themes.
#include <gtest/gtest.h>

#include "lib/services/attachment_opening.hpp"
#include "lib/services/temp_dirs.hpp"
#include "lib/widgets/file_chooser.hpp"
#include "lib/widgets/snack_bars.hpp"
#include "tests/gui/conversations/comms_fixture.hpp"

namespace quarn::test {
namespace {

template <typename T>
Task<T> readyValue(T value) {
  co_return value;
}

class AttachmentsGuiTest : public CommsGuiTest {
protected:
  TempDir tmp;
  std::vector<std::vector<std::string>> runs;

  void SetUp() override {
    CommsGuiTest::SetUp();
    standin::seedAttachmentSamples(*server);
    setTempRootOverride(tmp.path());
    setAttachmentProcessRunner([this](std::vector<std::string> argv) -> Task<int> {
      runs.push_back(argv);
      return readyValue(0);
    });
  }
  void TearDown() override {
    setAttachmentProcessRunner(nullptr);
    setTempRootOverride("");
    CommsGuiTest::TearDown();
  }

  void openAna() {
    tap(std::string("conv_row_") + kAna);
    ASSERT_TRUE(runUntil([&] { return byName("summit.jpg") != nullptr; }, 3000));
    settle(300);
  }
  MessagePtr byName(const std::string& name) const {
    for (const MessagePtr& m : store->getMessages(kAna)) {
      if (m->attachmentName == name) return m;
    }
    return nullptr;
  }
  // Scrolls the thread so the widget is in view. Rows exist only near the
  // view: from the bottom, up a page at a time until it is built.
  void reveal(const std::string& key) {
    auto* scroll = dynamic_cast<Gtk::ScrolledWindow*>(find(std::string("comms_message_list_") + kAna));
    ASSERT_NE(scroll, nullptr);
    if (!find(key)) {
      auto adj = scroll->get_vadjustment();
      adj->set_value(adj->get_upper());
      settle(120);
      for (int i = 0; i < 60 && !find(key) && adj->get_value() > 0; ++i) {
        adj->set_value(std::max(0.0, adj->get_value() - adj->get_page_size() * 0.8));
        settle(120);
      }
    }
    // Pictures arriving move it (the list keeps to its bottom, so rows
    // growing below push it up): nudge the view until it stays in view. A
    // row rebuilt meanwhile is looked up again.
    for (int i = 0; i < 8; ++i) {
      Gtk::Widget* w = find(key);
      ASSERT_NE(w, nullptr) << key;
      int x = 0, y = 0;
      ASSERT_TRUE(w->translate_coordinates(*scroll, 0, 0, x, y));
      auto adj = scroll->get_vadjustment();
      const int h = w->get_allocated_height();
      double shift = 0;
      if (y < 40) shift = y - 60;
      else if (y + h > adj->get_page_size() - 20) shift = y + h - adj->get_page_size() + 40;
      if (shift == 0) break;
      adj->set_value(std::clamp<double>(adj->get_value() + shift, 0, adj->get_upper() - adj->get_page_size()));
      settle(150);
    }
    settle(150);
  }
  bool hasLabel(Gtk::Widget* root, const std::string& text) {
    if (!root) return false;
    if (auto* l = dynamic_cast<Gtk::Label*>(root); l && l->get_text() == text) return true;
    if (auto* c = dynamic_cast<Gtk::Container*>(root)) {
      for (Gtk::Widget* child : c->get_children()) {
        if (hasLabel(child, text)) return true;
      }
    }
    return false;
  }
};

TEST_F(AttachmentsGuiTest, APictureOpensInTheViewerAndAGoneOneSaysSo) {
  showComms(1200, 800);
  openAna();
  const MessagePtr photo = byName("summit.jpg");
  const MessagePtr old = byName("old-trail.png");
  ASSERT_TRUE(photo && old);
  reveal("image_bubble_" + old->id);
  ASSERT_TRUE(runUntil([&] { return hasLabel(find("image_bubble_" + old->id), "[Image unavailable]"); }, 5000));
  ASSERT_TRUE(runUntil([&] { return store->getCachedMedia(photo->id) != nullptr; }, 5000));
  settle(600);
  reveal("image_bubble_" + photo->id);
  shots("attachments_image_bubble");

  auto* bubble = dynamic_cast<Gtk::Container*>(find("image_bubble_" + photo->id));
  ASSERT_NE(bubble, nullptr);
  ASSERT_FALSE(bubble->get_children().empty());
  click(*bubble->get_children()[0]);
  settle(400);
  ASSERT_TRUE(shown("image_viewer_backdrop"));
  EXPECT_TRUE(shown("image_viewer_share"));
  settle(600);
  shots("attachments_image_viewer");

  // Zoomed in with the keyboard, a click beside the picture still closes.
  pressKey(*window, GDK_KEY_plus);
  settle(100);
  tap("image_viewer_close");
  settle(400);
  EXPECT_FALSE(shown("image_viewer_backdrop"));

  // Escape closes it too.
  click(*bubble->get_children()[0]);
  settle(400);
  ASSERT_TRUE(shown("image_viewer_backdrop"));
  pressKey(*window, GDK_KEY_Escape);
  settle(400);
  EXPECT_FALSE(shown("image_viewer_backdrop"));
}

TEST_F(AttachmentsGuiTest, APdfGoesToTheOpenerAndADisguisedFileOnlyToTheBinDialog) {
  showComms(1200, 800);
  openAna();
  const MessagePtr pdf = byName("route.pdf");
  const MessagePtr disguised = byName("invoice.pdf");
  ASSERT_TRUE(pdf && disguised);
  reveal("file_bubble_" + pdf->id);
  shots("attachments_files_voice");

  tap("file_bubble_" + pdf->id);
  ASSERT_TRUE(runUntil([&] { return runs.size() == 1; }, 5000));
  EXPECT_EQ(runs[0].at(0), "xdg-open");
  EXPECT_TRUE(runs[0].at(1).ends_with("/route.pdf"));
  EXPECT_EQ(runs[0].at(1).rfind(tmp.path() + "/quarn_media-", 0), 0u);

  reveal("file_bubble_" + disguised->id);
  tap("file_bubble_" + disguised->id);
  ASSERT_TRUE(runUntil([&] { return shown("save_attachment_confirm"); }, 3000));
  settle(300);
  EXPECT_TRUE(hasLabel(window, "Save attachment without opening?"));
  shots("attachments_disguised_dialog");
  bool asked = false;
  setFilePickerFake(FilePickerFake{.pick = nullptr, .save = [&](const SavePathOptions&) -> std::optional<std::string> {
    asked = true;
    return std::nullopt;
  }});
  tap("save_attachment_cancel");
  settle(300);
  EXPECT_FALSE(shown("save_attachment_confirm"));
  EXPECT_FALSE(asked);
  EXPECT_EQ(runs.size(), 1u);

  // "Save file" goes to the save dialog with the ".bin" name.
  std::optional<SavePathOptions> offered;
  setFilePickerFake(FilePickerFake{.pick = nullptr, .save = [&](const SavePathOptions& o) -> std::optional<std::string> {
    offered = o;
    return std::nullopt;
  }});
  tap("file_bubble_" + disguised->id);
  ASSERT_TRUE(runUntil([&] { return shown("save_attachment_confirm"); }, 3000));
  tap("save_attachment_confirm");
  ASSERT_TRUE(runUntil([&] { return offered.has_value(); }, 3000));
  EXPECT_EQ(offered->title, "Save attachment as binary file");
  EXPECT_EQ(offered->suggestedName, "file_" + disguised->id + ".bin");
  EXPECT_EQ(offered->extensions, std::vector<std::string>{"bin"});
  setFilePickerFake(std::nullopt);
  EXPECT_EQ(runs.size(), 1u);
}

// The play glyph sits in the middle of its round button, also once a press
// has replaced it (by the spinner, then by the glyph again: without an audio
// player here the playback fails and the play glyph comes back).
TEST_F(AttachmentsGuiTest, TheVoiceNoteGlyphStaysCentredInItsCircleAfterAPress) {
  showComms(1200, 800);
  openAna();
  const MessagePtr note = byName("voice_message.wav");
  ASSERT_TRUE(note);
  const std::string key = "voice_play_" + note->id;
  reveal(key);
  // The glyph's box and its ink, against the circle's centre.
  auto offsets = [&](const char* when) {
    auto* frame = dynamic_cast<KitFrame*>(find(key));
    EXPECT_NE(frame, nullptr) << when;
    if (!frame) return;
    auto* icon = dynamic_cast<Gtk::Label*>(frame->content());
    ASSERT_NE(icon, nullptr) << when;
    int x = 0, y = 0;
    ASSERT_TRUE(icon->translate_coordinates(*frame, 0, 0, x, y));
    const double cx = frame->get_allocated_width() / 2.0, cy = frame->get_allocated_height() / 2.0;
    EXPECT_NEAR(x + icon->get_allocated_width() / 2.0, cx, 1.0) << when;
    EXPECT_NEAR(y + icon->get_allocated_height() / 2.0, cy, 1.0) << when;
    int lx = 0, ly = 0;
    icon->get_layout_offsets(lx, ly);
    Pango::Rectangle ink, logical;
    icon->get_layout()->get_pixel_extents(ink, logical);
    // Layout offsets and allocations share the window the frame draws in.
    Gtk::Allocation own = frame->get_allocation();
    const double inkX = lx - own.get_x() + ink.get_x() + ink.get_width() / 2.0;
    const double inkY = ly - own.get_y() + ink.get_y() + ink.get_height() / 2.0;
    EXPECT_NEAR(inkX, cx, 2.0) << when;
    EXPECT_NEAR(inkY, cy, 2.0) << when;
  };
  offsets("before the press");
  tap(key);
  ASSERT_TRUE(runUntil(
      [&] {
        auto* frame = dynamic_cast<KitFrame*>(find(key));
        return frame && dynamic_cast<Gtk::Label*>(frame->content()) && frame->tappable();
      },
      5000));
  settle(200);
  offsets("after the press");
  removeCurrentSnackBar(*find(key)); // "Voice playback failed" would hide the bubble
  reveal(key);
  shots("attachments_voice_after_press");
}

} // namespace
} // namespace quarn::test
