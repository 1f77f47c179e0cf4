// The composer without a display: sending text and attachments through the
// stand-in, staging files and images (limits, tiers, the large-file
// question, late results), the clipboard and drops.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include "lib/utils/base64.hpp"
#include "tests/headless/conversations/composer_fixture.hpp"

namespace quarn::test {
namespace {

// Takes the parsed value without a check, so the text must be valid JSON.
Json parsedJson(const char* text) { return json::parse(text).value(); }

std::string pngOf(int w, int h) {
  GdkPixbuf* pix = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h);
  gdk_pixbuf_fill(pix, 0x3366CCFFu);
  gchar* buf = nullptr;
  gsize len = 0;
  gdk_pixbuf_save_to_buffer(pix, &buf, &len, "png", nullptr, nullptr);
  // The length is passed because PNG data contains zero bytes, which would end a plain C string
  // early. The copy lets the GLib buffer be freed straight away.
  std::string out(buf, len);
  g_free(buf);
  g_object_unref(pix);
  return out;
}

ImageBytesPtr imageBytesOf(const std::string& s) { return std::make_shared<const ImageBytes>(s.begin(), s.end()); }

// A compressor whose answers the test releases; it counts the calls.
struct HeldCompressor {
  std::vector<ImageTier> tiers;
  std::vector<Completer<CompressOutcome>> pending;
  ComposerState::Compressor fn() {
    // The lambda only forwards to a static coroutine. A coroutine's frame keeps its parameters but
    // not a lambda's captures, so the object is handed over as an argument. The compressor holds a
    // bare pointer, and this object must outlive its use by the composer.
    return [this](ImageBytesPtr, ImageTier tier) { return wait(this, tier); };
  }
  static Task<CompressOutcome> wait(HeldCompressor* self, ImageTier tier) {
    self->tiers.push_back(tier);
    Completer<CompressOutcome> done;
    // The stored copy and the awaited one share their result, so completing the copy in releaseAll
    // resumes this wait.
    self->pending.push_back(done);
    co_return co_await done;
  }
  void releaseAll(std::size_t size = 1000) {
    // Taken out before completing, since a resumed caller may ask for another compression and add
    // to the list meanwhile.
    for (auto& p : std::exchange(pending, {})) p.complete(CompressOutcome{ImageBytes(size, 0xFF), false});
  }
};

// Three sends in turn: one that succeeds, one whose draft is edited while the answer is delayed,
// and one that is refused. Just the first clears the draft, because there the text is unchanged
// and the answer good.
TEST_F(ComposerTest, TextSendsWithTheModeAndOnlyAnUnchangedDraftIsCleared) {
  state->selectPeer(kDara);
  c().setDraft("   ");
  run(c()._send(false));
  EXPECT_EQ(count("send_message"), 0u) << "white space is no message";

  c().setDraft("  hello there  ");
  EXPECT_TRUE(c().hasTrailingSend());
  state->setDeliveryModeIndex(0);
  run(c()._send(false));
  // The content goes out trimmed, although the draft held spaces at both ends.
  Json sent = lastRequest("send_message");
  EXPECT_EQ(sent["content"], "hello there");
  EXPECT_EQ(sent["destination"], kDara);
  EXPECT_EQ(sent["delivery_mode"], "standard");
  EXPECT_EQ(c().draft(), "");
  EXPECT_FALSE(c().sending());

  // Edited while the send was under way: the new text stays.
  server->delayAction("send_message", 1000);
  c().setDraft("second");
  auto sending = startTask(c()._send(false));
  // The delayed answer is timed from the request's arrival.
  ASSERT_TRUE(waitForRequests("send_message", 2));
  EXPECT_TRUE(c().sending());
  EXPECT_TRUE(c().hasTrailingSend());
  c().setDraft("second, edited");
  clock.advance(1000);
  ASSERT_TRUE(finish(sending, kLongWaitMs));
  EXPECT_EQ(c().draft(), "second, edited");

  // Refused: the draft stays and the snack bar says so.
  server->clearControls();
  answer("send_message", parsedJson(R"({"event": "error", "error": "link down"})"));
  c().setDraft("third");
  run(c()._send(false));
  EXPECT_EQ(c().draft(), "third");
  EXPECT_EQ(noticeTexts().back(), "Couldn't send \u2014 reconnecting, try again");
}

// A request that went out is not yet a success: the error answer must keep the draft, and the
// repeat without it must clear it.
TEST_F(ComposerTest, GroupSendCountsOnlyTheStoresAnswer) {
  state->selectGroup(kTrailGroup);
  runFor(30);
  answer("send_group_message", parsedJson(R"({"event": "error", "error": "not a member"})"));
  c().setDraft("group hello");
  run(c()._send(true));
  EXPECT_EQ(count("send_group_message"), 1u);
  EXPECT_EQ(lastRequest("send_group_message")["delivery_mode"], "priority");
  EXPECT_EQ(c().draft(), "group hello");
  EXPECT_EQ(noticeTexts().back(), "Couldn't send \u2014 reconnecting, try again");

  server->clearControls();
  run(c()._send(true));
  EXPECT_EQ(c().draft(), "");

  // Nothing attaches in a group.
  EXPECT_FALSE(c()._canStageAttachment());
  EXPECT_EQ(notices.back().text, "Attachments are available in direct conversations only.");
  EXPECT_TRUE(notices.back().replace);
  c()._explainGroupComposerLimits();
  EXPECT_EQ(notices.back().text, "Attachments and send priority are available in direct messages only");
  EXPECT_EQ(notices.back().durationMs, 3000);
}

TEST_F(ComposerTest, TheAutomaticTierFollowsTheRoute) {
  // The tier belongs to the selected conversation, so each peer is selected before it is asked
  // for.
  const struct {
    const char* peer;
    ImageTier tier;
  } cases[] = {
      {kTamsin, ImageTier::lora},                               // LoRa, one hop
      {kDara, ImageTier::high},                              // a local link, one hop
      {kBenHash, ImageTier::medium},                         // LoRa through a relay
      {kChen, ImageTier::medium},                            // three hops over TCP
      {"0123456789abcdef0123456789abcdef", ImageTier::medium}, // not a visible contact
  };
  for (const auto& cs : cases) {
    state->selectPeer(cs.peer);
    EXPECT_EQ(c()._autoImageTier(), cs.tier) << cs.peer;
  }
}

// Checks the size bounds by peer. On the LoRa route 32768 bytes stage silently and one more byte
// asks; on the local link 200000 stay silent and 300000 ask. The upper limit is inclusive: 950000
// bytes stage after the question, while 950001 are refused without one.
TEST_F(ComposerTest, FilesAreLimitedAndLargeOnesAskFirst) {
  std::vector<std::string> asked;
  bool attach = true;
  std::string pickPath;
  ComposerUi ui;
  // The callback is a plain lambda that calls a coroutine without captures, and the path travels
  // as a parameter. It is therefore copied into the coroutine's frame and stays valid however long
  // the task waits.
  ui.pick = [&](bool imagesOnly) -> Task<std::optional<ComposerPick>> {
    EXPECT_FALSE(imagesOnly);
    return [](std::string path) -> Task<std::optional<ComposerPick>> {
      co_return ComposerPick{"notes.bin", path, std::nullopt};
    }(pickPath);
  };
  ui.confirmLargeFile = [&](std::string text) -> Task<bool> {
    asked.push_back(text);
    return [](bool answer) -> Task<bool> { co_return answer; }(attach);
  };
  c().setUi(ui);

  struct Case {
    const char* peer;
    std::int64_t size;
    bool asks;
    bool staged;
    const char* notice;
  };
  const Case cases[] = {
      {kTamsin, 32768, false, true, nullptr},
      {kTamsin, 32769, true, true, nullptr},
      {kDara, 200000, false, true, nullptr},
      {kDara, 300000, true, true, nullptr},
      {kDara, 950000, true, true, nullptr},
      {kDara, 950001, false, false, "Files must be smaller than 950 KB to send."},
  };
  for (const Case& cs : cases) {
    state->selectPeer(cs.peer);
    asked.clear();
    notices.clear();
    // Named by size, so the checks after the loop can pick the same files again.
    pickPath = tmp.file("f" + std::to_string(cs.size));
    writeFile(pickPath, std::string(static_cast<std::size_t>(cs.size), 'x'));
    run(c()._pickAndStageFile());
    EXPECT_EQ(!asked.empty(), cs.asks) << cs.size;
    EXPECT_EQ(c().staged().has_value(), cs.staged) << cs.size;
    if (cs.notice) {
      ASSERT_FALSE(notices.empty());
      EXPECT_EQ(notices.back().text, cs.notice);
    }
    if (c().staged()) {
      EXPECT_EQ(c().staged()->kind, "file");
      EXPECT_EQ(c().staged()->bytes->size(), static_cast<std::size_t>(cs.size));
      EXPECT_EQ(c().staged()->subtitle, fileSubtitle(cs.size, c()._autoImageTier()));
    }
  }
  state->selectPeer(kTamsin);
  pickPath = tmp.file("f32769");
  run(c()._pickAndStageFile());
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_NE(asked[0].find("Estimated airtime over LoRa: ~55s."), std::string::npos) << asked[0];
  // The answer is read when the question is asked, so changing it here affects the next pick.
  attach = false;
  state->selectPeer(kDara);
  pickPath = tmp.file("f300000");
  run(c()._pickAndStageFile());
  EXPECT_FALSE(c().staged()) << "cancelling the warning stages nothing";
  // This file was never written, so reading it fails and the notice must say so.
  pickPath = tmp.file("missing");
  run(c()._pickAndStageFile());
  EXPECT_EQ(notices.back().text, "Could not read this file. Try choosing it again.");
}

// A failed attachment send must lose neither the file nor the caption. The second send works
// without another pick, which shows that the staged bytes survived the first.
TEST_F(ComposerTest, AStagedFileGoesWithTheCaptionAndStaysAfterAFailure) {
  state->selectPeer(kDara);
  const std::string path = tmp.file("plan.txt");
  writeFile(path, "route plan");
  ComposerUi ui;
  ui.pick = [path](bool) -> Task<std::optional<ComposerPick>> {
    return [](std::string p) -> Task<std::optional<ComposerPick>> { co_return ComposerPick{"plan.txt", p, 10}; }(path);
  };
  c().setUi(ui);
  run(c()._pickAndStageFile());
  ASSERT_TRUE(c().staged());
  c().setDraft("for tomorrow");

  answer("send_message", parsedJson(R"({"event": "error", "error": "link down"})"));
  run(c()._send(false));
  EXPECT_TRUE(c().staged()) << "kept for another try";
  EXPECT_EQ(c().draft(), "for tomorrow");
  EXPECT_EQ(noticeTexts().back(), "Couldn't send attachment \u2014 reconnecting, try again");

  server->clearControls();
  run(c()._send(false));
  const Json sent = lastRequest("send_message");
  EXPECT_EQ(sent["content"], "for tomorrow");
  EXPECT_EQ(sent["attachment_name"], "plan.txt");
  EXPECT_EQ(sent["attachment_type"], "file");
  // Compared after decoding, so the check rests on the file's bytes and not on how base64 was
  // written.
  EXPECT_EQ(base64Decode(sent["attachment_data"].get<std::string>()).value_or(""), "route plan");
  EXPECT_FALSE(c().staged());
  EXPECT_EQ(c().draft(), "");
}

TEST_F(ComposerTest, ImagesStageAsJpegAndQuickTierChoicesCompressOnce) {
  state->selectPeer(kDara);
  run(c()._stageImageBytes(imageBytesOf(pngOf(100, 100)), "beach.png", ImageTier::high));
  ASSERT_TRUE(c().staged());
  EXPECT_EQ(c().staged()->name, "beach.jpg");
  EXPECT_EQ(c().staged()->kind, "image");
  EXPECT_EQ(c().staged()->tier, ImageTier::high);
  EXPECT_EQ(probeImageSize(*c().staged()->bytes)->width, 100);
  // A reverse search from position 0 can match only at the start, so this tests the prefix and
  // leaves the rest of the text open.
  EXPECT_EQ(notices.back().text.rfind("Image: ", 0), 0u);
  EXPECT_EQ(notices.back().durationMs, 3000);

  HeldCompressor held;
  // Swapped in after the first staging, so that image is a real JPEG while the later tier changes
  // wait for the test.
  c().setCompressor(held.fn());
  const ImageBytesPtr source = c().staged()->sourceBytes;
  // Each choice is followed by 100 ms, too short for compression to begin, yet the composer
  // already reports that it is compressing. Another 250 ms bring the wait after the last choice to
  // 350 ms, and just that choice is compressed.
  for (ImageTier t : {ImageTier::lora, ImageTier::medium, ImageTier::high}) {
    c()._restageImageTier(t);
    clock.advance(100);
  }
  EXPECT_TRUE(c().compressing());
  EXPECT_TRUE(held.tiers.empty());
  clock.advance(250);
  runFor(10);
  ASSERT_EQ(held.tiers, std::vector<ImageTier>{ImageTier::high});
  held.releaseAll(32768);
  runFor(20);
  EXPECT_FALSE(c().compressing());
  // The held result has 32768 bytes, and 32768 / 1024 gives the 32.0 KB shown.
  EXPECT_EQ(c().staged()->subtitle, "32.0 KB (High) \u2022 ~55s over LoRa");
  // The same pointer, not merely equal bytes: a tier change keeps the original image, so repeated
  // changes do not compress a JPEG again.
  EXPECT_EQ(c().staged()->sourceBytes, source);

  // A send waits while compressing.
  c()._restageImageTier(ImageTier::lora);
  run(c()._send(false));
  EXPECT_EQ(count("send_message"), 0u);
}

TEST_F(ComposerTest, ResultsArrivingAfterASwitchAreDropped) {
  HeldCompressor held;
  c().setCompressor(held.fn());
  state->selectPeer(kDara);
  // Started without waiting for its end, since it cannot finish until the held compressor is
  // released.
  auto staging = startTask(c()._stageImageBytes(imageBytesOf(pngOf(10, 10)), "a.png", ImageTier::high));
  runFor(10);
  EXPECT_TRUE(c().compressing());
  // A second image while one compresses is ignored.
  run(c()._stageImageBytes(imageBytesOf(pngOf(10, 10)), "b.png", ImageTier::high));
  EXPECT_EQ(held.tiers.size(), 1u);
  state->selectPeer(kChen);
  EXPECT_FALSE(c().compressing());
  notices.clear();
  // The old compression ends only now, with another peer selected. Its task must still run to
  // completion, but stage nothing and post nothing.
  held.releaseAll();
  ASSERT_TRUE(finish(staging));
  EXPECT_FALSE(c().staged());
  EXPECT_TRUE(notices.empty());
}

// Pastes with text and image, image alone and neither, then drops. The flag tells a key press from
// an explicit request: with an empty clipboard true stays silent and false posts a notice.
TEST_F(ComposerTest, PastingAndDroppingImages) {
  state->selectPeer(kDara);
  FakeClipboard& clip = *platformFakes.clipboard;
  // Control+V with text: the text view pastes it, nothing is staged.
  clip.text = "words";
  clip.png = pngOf(20, 20);
  run(c()._pasteImageFromClipboard(true));
  runFor(50);
  EXPECT_FALSE(c().staged());
  clip.text.reset();
  run(c()._pasteImageFromClipboard(true));
  ASSERT_TRUE(runUntil([&] { return c().staged().has_value(); }));
  // The name carries the clock's wall time in milliseconds, so the clock must not move between the
  // paste and this check.
  EXPECT_EQ(c().staged()->name, "pasted-" + std::to_string(clock.wallMs()) + ".jpg");
  c().removeStaged();
  clip.png.reset();
  notices.clear();
  run(c()._pasteImageFromClipboard(true));
  EXPECT_TRUE(notices.empty()) << "quiet: nothing to say";
  run(c()._pasteImageFromClipboard(false));
  ASSERT_FALSE(notices.empty());
  EXPECT_EQ(notices.back().text, "No image on the clipboard");

  const std::string png = tmp.file("Shot.PNG");
  writeFile(png, pngOf(30, 30));
  const std::string big = tmp.file("huge.jpg");
  // One byte over 32 * 1024 * 1024 = 33554432. The content is no image at all, yet the size notice
  // is expected, so the size has to be checked before decoding.
  writeFile(big, std::string(33554433, '\0'));
  const struct {
    std::vector<std::string> paths;
    const char* notice;
  } drops[] = {
      {{png, png}, "Drop one image at a time."},
      {{tmp.file("notes.txt")}, "Drop a JPEG, PNG, GIF, WebP or BMP image. Use Attach file for other files."},
      {{big}, "Choose an image smaller than 32 MB."},
      {{tmp.file("gone.png")}, "Could not read the dropped image. Try Attach image."},
  };
  for (const auto& d : drops) {
    notices.clear();
    state->_dropImage(d.paths);
    ASSERT_TRUE(runUntil([&] { return !notices.empty(); })) << d.notice;
    EXPECT_EQ(notices.back().text, d.notice);
    EXPECT_TRUE(notices.back().replace);
  }
  state->setDragging(true);
  state->_dropImage({png});
  // The drag mark goes as soon as the drop is handled, before the image has been staged.
  EXPECT_FALSE(state->dragging());
  ASSERT_TRUE(runUntil([&] { return c().staged().has_value(); }));
  // The upper-case extension is accepted and replaced, not kept in front of the new one.
  EXPECT_EQ(c().staged()->name, "Shot.jpg");
  EXPECT_EQ(c().staged()->tier, ImageTier::high);
}

} // namespace
} // namespace quarn::test
