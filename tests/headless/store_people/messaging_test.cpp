// Direct messaging: the merge of refetched messages into the cache, older
// pages, sending with its limits and optimistic entry, voice notes through
// the codecs, shared media fetches, reactions, cancel, delete and read.
#include <glib.h>

#include "lib/services/codec2_voice_codec.hpp"
#include "lib/services/voice_errors.hpp"
#include "tests/headless/store_people/people_support.hpp"

namespace quarn {
// Tests how the store caches direct messages, sends them and refreshes what it shows, judged both
// by its getters and by the requests the server counted. A thread is filled by a real fetch
// through cache(), then a reply or event is scripted and the store is called. Held replies are
// released by advancing the clock, which lets a test choose what lands first. The access class
// opens the store's attachment encoder to one test, and the voice test rebuilds the store, because
// codecs are handed over when it is constructed.
class QuarnProviderTestAccess {
public:
  // The bytes are moved on, so a caller that still needs them has to copy them first.
  static Task<std::string> encode(QuarnProvider& store, MediaBytes bytes) {
    return store._encodeAttachment(std::move(bytes));
  }
};
} // namespace quarn

namespace quarn::test {
namespace {

// An empty vector becomes an empty array, which the store reads as an empty conversation and not
// as a failure.
Json messages(std::vector<Json> rows) { return reply("messages", "messages", Json(std::move(rows))); }

// A page of n messages before minute `end`, oldest first, ids p<minute>.
std::vector<Json> page(int n, int end) {
  // page(49, 300) gives p251 to p299 and page(49, 251) gives p202 to p250, so the two join without
  // gap or overlap.
  std::vector<Json> rows;
  for (int minute = end - n; minute < end; ++minute) rows.push_back(messageRow("p" + std::to_string(minute), minute));
  return rows;
}

std::string decodeBase64(const std::string& text) {
  gsize n = 0;
  guchar* raw = g_base64_decode(text.c_str(), &n);
  // Built from the length, not as a C string, because decoded attachments may contain zero bytes.
  std::string out(reinterpret_cast<char*>(raw), n);
  g_free(raw);
  return out;
}

// Ignores its input and returns fixed text, so the attachment that was sent tells which codec ran.
// The text is taken by value, because a coroutine must own what it uses after a suspension.
Task<MediaBytes> fakeEncoder(MediaBytes, std::string output) { co_return MediaBytes(output.begin(), output.end()); }

Task<MediaBytes> tooLong(MediaBytes, int) {
  throw VoiceRecordingTooLongException();
  // Never reached, but it makes this function a coroutine, so the exception comes out of the task
  // and not out of the call that creates it.
  co_return MediaBytes{};
}

class MessagingTest : public PeopleFixture {
protected:
  // Goes through a real fetch, so the merge rules apply to whatever the thread already holds, and
  // the call adds one to the get_messages count.
  void cache(const std::string& peer, std::vector<Json> rows) {
    answer("get_messages", messages(std::move(rows)));
    run(store->fetchMessages(peer));
  }
};

TEST_F(MessagingTest, ARefetchKeepsOlderCachedMessagesInFrontOfTheBoundary) {
  cache("pp", {messageRow("m1", 0), messageRow("m2", 1), messageRow("edge", 2), messageRow("m3", 2),
               messageRow("m4", 3)});
  ASSERT_EQ(messageIds("pp"), (std::vector<std::string>{"m1", "m2", "edge", "m3", "m4"}));
  // Held as a pointer to show later that a message in front of the boundary stays the same object
  // and is not rebuilt.
  const MessagePtr kept = store->getMessages("pp")[0];

  // The answer starts at minute 2: before it the cache stays, from it on the
  // answer decides (the cached "edge" and "m4" are gone).
  Json changed = messageRow("m3", 2);
  changed["content"] = "edited";
  // The upper-case peer reaches the same thread, and the rows come newest first, so the store also
  // has to sort them.
  cache("PP", {messageRow("m5", 4), changed});
  // The oldest row of the answer is at minute 2. m1 and m2, at minutes 0 and 1, stay. "edge" sits
  // exactly on minute 2 and m4 at minute 3, so both go, being absent from the answer.
  EXPECT_EQ(messageIds("pp"), (std::vector<std::string>{"m1", "m2", "m3", "m5"}));
  EXPECT_EQ(store->getMessages("pp")[0], kept);
  EXPECT_EQ(store->getMessages("Pp")[2]->content, "edited");

  // A refusal is not an empty conversation.
  ConsoleCapture console;
  answer("get_messages", parsed(R"({"event": "error", "error": "database locked"})"));
  run(store->fetchMessages("pp"));
  EXPECT_EQ(messageIds("pp").size(), 4u);
  EXPECT_TRUE(console.contains("fetchMessages error: database locked"));
  // An empty answer is.
  cache("pp", {});
  EXPECT_TRUE(store->getMessages("pp").empty());
}

TEST_F(MessagingTest, OlderPagesOfFiftyContinueAndShorterOnesEndTheHistory) {
  cache("pp", {messageRow("c1", 300), messageRow("c2", 301)});
  // Shared with the script, which the server keeps and calls later.
  auto befores = std::make_shared<std::vector<std::string>>();
  server->script("get_messages",
                 [befores](standin::StandinServer&, const standin::StandinRequest& r) -> std::optional<Json> {
                   // Records where each page was asked to end. An empty entry would mean that the
                   // request named no message.
                   befores->push_back(r.frame.value("before", ""));
                   EXPECT_EQ(r.frame["limit"], 50);
                   if (befores->size() == 1) {
                     // 49 new messages and one the cache holds: a full page.
                     auto rows = page(49, 300);
                     rows.push_back(messageRow("c1", 300));
                     return messages(rows);
                   }
                   // 49 rows, one short of the limit of 50, which is what ends the history.
                   return messages(page(49, 251));
                 });
  run(store->fetchOlderMessages("pp"));
  EXPECT_FALSE(store->historyComplete("pp"));
  // Two cached and 49 new, as c1 is not added twice. The page still counts as full because 50 rows
  // came, although only 49 were new.
  EXPECT_EQ(store->getMessages("pp").size(), 51u);
  EXPECT_EQ(store->getMessages("pp").front()->id, "p251");

  run(store->fetchOlderMessages("pp"));
  EXPECT_TRUE(store->historyComplete("pp"));
  // Each request names the oldest message cached at that moment: c1 at first, then p251, which the
  // first page brought in.
  EXPECT_EQ(*befores, (std::vector<std::string>{"c1", "p251"}));
  EXPECT_EQ(store->getMessages("pp").size(), 100u);
  EXPECT_EQ(store->getMessages("pp").front()->id, "p202");

  // Exhausted: nothing more is asked.
  run(store->fetchOlderMessages("pp"));
  EXPECT_EQ(befores->size(), 2u);
  // Nor for a peer with nothing cached.
  run(store->fetchOlderMessages("nobody"));
  EXPECT_EQ(befores->size(), 2u);
}

TEST_F(MessagingTest, OneOlderPageAtATimeAndNoneIntoAReplacedList) {
  cache("pp", {messageRow("c1", 300)});
  server->delayAction("get_messages", 500);
  answer("get_messages", messages(page(50, 300)));
  const auto before = count("get_messages");
  auto first = startTask(store->fetchOlderMessages("pp"));
  // The second call finds a page already on its way and ends without a request, which is why it
  // can finish while the first one's reply is still held.
  auto second = startTask(store->fetchOlderMessages("pp"));
  EXPECT_TRUE(store->isLoadingHistory("pp"));
  ASSERT_TRUE(finish(second));
  ASSERT_TRUE(waitForRequests("get_messages", before + 1));

  // A refresh lands first and replaces the list (its first message goes):
  // the page has no place.
  server->clearControls();
  // n1 is at minute 299, before c1 at 300, so c1 falls behind the boundary and is dropped. The
  // pending page was asked for relative to c1, which is no longer there.
  cache("pp", {messageRow("n1", 299)});
  clock.advance(500);
  ASSERT_TRUE(finish(first));
  runFor(20);
  // One request for the older page and one for the refresh. The dropped page is not asked for
  // again.
  EXPECT_EQ(count("get_messages"), before + 2);
  // The loading mark has to be cleared even when the page is thrown away, or no older page could
  // be asked for later.
  EXPECT_FALSE(store->isLoadingHistory("pp"));
  EXPECT_EQ(messageIds("pp"), std::vector<std::string>{"n1"});
}

TEST_F(MessagingTest, SendingRespectsTheAttachmentLimitAndAppendsTheSentMessage) {
  answer("send_message", parsed(R"({"event": "message_sent", "message_id": "s1", "status": "queued",
                                    "via_interface": "RNode LoRa"})"));
  struct Case {
    const char* what;
    std::string content;
    std::optional<std::size_t> attachment;
    bool sent;
  };
  // The limit includes its own value: 950,000 bytes go out and one more does not. Text of nothing
  // but white space is not sent, while an attachment may go without text.
  const std::vector<Case> cases = {
      {"blank text", " \n\t", std::nullopt, false},
      {"text", "hi", std::nullopt, true},
      {"950,000 bytes", "", 950'000, true},
      {"950,001 bytes", "", 950'001, false},
  };
  for (const auto& c : cases) {
    const auto before = count("send_message");
    std::optional<MediaBytes> bytes;
    if (c.attachment) bytes = MediaBytes(*c.attachment, 0x5a);
    auto out = run(store->sendMessage(hashOf(7), c.content, "priority", std::move(bytes)));
    EXPECT_EQ(out->value, c.sent) << c.what;
    // Gives a wrongly sent request time to arrive, so that an unchanged count means something.
    runFor(20);
    EXPECT_EQ(count("send_message"), before + (c.sent ? 1 : 0)) << c.what;
  }
  // This is the request with 950,000 bytes, as the larger case after it sent nothing.
  const Json last = lastRequest("send_message");
  EXPECT_EQ(decodeBase64(last["attachment_data"]).size(), 950'000u);
  EXPECT_TRUE(last["attachment_name"].is_null());
  EXPECT_EQ(last["attachment_type"], "file");
  EXPECT_EQ(last["delivery_mode"], "priority");

  // The optimistic entry: one per id, with what the reply said.
  const auto& sent = store->getMessages(hashOf(7));
  // Both accepted sends were answered with id s1, so there is one entry, and the content "hi"
  // shows that the first is kept.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]->status, "queued");
  // The request said "priority", but the reply named no mode and the entry reads "standard".
  EXPECT_EQ(sent[0]->deliveryMode, "standard");
  EXPECT_EQ(sent[0]->viaInterface, "RNode LoRa");
  EXPECT_EQ(sent[0]->content, "hi");
  EXPECT_TRUE(sent[0]->isSent());

  struct Refusal {
    const char* reply;
    bool result;
  };
  // An error field outweighs a message_sent event and makes the send fail. A message_sent without
  // an id is a success but adds no entry, so the thread stays at one in all three cases.
  for (const Refusal& r : {Refusal{R"({"event": "message_sent", "message_id": "s2", "error": "too_large"})", false},
                           Refusal{R"({"event": "error", "error": "no path"})", false},
                           Refusal{R"({"event": "message_sent"})", true}}) {
    answer("send_message", parsed(r.reply));
    EXPECT_EQ(run(store->sendMessage(hashOf(7), "again", "standard"))->value, r.result) << r.reply;
    EXPECT_EQ(store->getMessages(hashOf(7)).size(), 1u) << r.reply;
  }
}

TEST_F(MessagingTest, LargeAttachmentsAreEncodedOnAWorker) {
  // The two sizes sit on either side of the border: 65,535 bytes are encoded at once, 65,536 on a
  // worker.
  for (std::size_t size : {std::size_t{65'535}, std::size_t{65'536}}) {
    MediaBytes bytes(size);
    // The values run through all bytes and wrap at 256, so lost or shifted bytes would show in the
    // comparison.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
    // Copied before the bytes are moved into the encoder.
    const std::string expected(bytes.begin(), bytes.end());
    auto out = startTask(QuarnProviderTestAccess::encode(*store, std::move(bytes)));
    // On the spot means done before the main loop ran again.
    EXPECT_EQ(out->done, size < 65'536) << size;
    ASSERT_TRUE(finish(out));
    ASSERT_TRUE(out->value.has_value());
    EXPECT_EQ(decodeBase64(*out->value), expected) << size;
  }
}

TEST_F(MessagingTest, VoiceNotesAreEncodedForTheChosenQualityAndNamedByCodec) {
  // The subscription belongs to the store that is about to go, so it is cancelled first.
  storeSub.cancel();
  store.reset();
  runFor(30);
  auto modes = std::make_shared<std::vector<int>>();
  QuarnProviderDeps d = deps();
  d.voice.opus = [](MediaBytes wav) { return fakeEncoder(std::move(wav), "OggS-opus"); };
  d.voice.codec2 = [modes](MediaBytes wav, int mode) {
    modes->push_back(mode);
    return fakeEncoder(std::move(wav), "c2-note");
  };
  store = std::make_unique<QuarnProvider>(d);
  // The count runs over the whole test: the fixture's store sent the first set_presence, so the
  // second shows that the new store is connected.
  ASSERT_TRUE(waitForRequests("set_presence", 2));
  runFor(30);

  const MediaBytes wav = {'R', 'I', 'F', 'F', 1, 2, 3};
  const MediaBytes codec2 = {0xc0, 0xde, 0xc2, 1, 2, 3};
  struct Case {
    VoiceQuality quality;
    MediaBytes bytes;
    std::string extension;
    std::string name;
    std::string sent;
  };
  // High quality picks opus, medium and low pick codec2. Two cases skip encoding: bytes already in
  // codec2 go out unchanged even at high quality and under a "wav" extension, and an m4a recording
  // keeps its bytes and its extension.
  const std::vector<Case> cases = {
      {VoiceQuality::high, wav, "wav", "voice_message.opus", "OggS-opus"},
      {VoiceQuality::low, wav, "wav", "voice_message.c2", "c2-note"},
      {VoiceQuality::medium, wav, "wav", "voice_message.c2", "c2-note"},
      {VoiceQuality::high, codec2, "wav", "voice_message.c2", std::string(codec2.begin(), codec2.end())},
      {VoiceQuality::low, wav, "m4a", "voice_message.m4a", std::string(wav.begin(), wav.end())},
  };
  int id = 0;
  for (const auto& c : cases) {
    // Each note needs an id of its own, or the entries would fold into one and the count below
    // would not match the cases.
    answer("send_message", parsed(("{\"event\": \"message_sent\", \"message_id\": \"v" + std::to_string(++id) + "\"}").c_str()));
    store->setVoiceQuality(c.quality);
    auto out = run(store->sendVoiceMessage(hashOf(3), c.bytes, "standard", c.extension, 2.5));
    EXPECT_EQ(out->value, true) << c.name;
    const Json sent = lastRequest("send_message");
    EXPECT_EQ(sent["attachment_name"], c.name);
    EXPECT_EQ(decodeBase64(sent["attachment_data"]), c.sent) << c.name;
    EXPECT_EQ(sent["attachment_type"], "audio");
    EXPECT_EQ(sent["content"], "");
    EXPECT_EQ(sent["attachment_duration"], 2.5);
  }
  // Only two of the five cases reached the codec2 encoder, low and then medium, each with the mode
  // of its quality.
  EXPECT_EQ(*modes, (std::vector<int>{*VoiceQuality(VoiceQuality::low).codec2Mode(),
                                      *VoiceQuality(VoiceQuality::medium).codec2Mode()}));
  const auto& notes = store->getMessages(hashOf(3));
  ASSERT_EQ(notes.size(), cases.size());
  EXPECT_TRUE(notes[0]->isVoiceMessage());
  // The size is that of the encoded note, the nine characters of "OggS-opus", not of the
  // seven-byte recording.
  EXPECT_EQ(notes[0]->attachmentSize, 9);
  EXPECT_EQ(notes[0]->attachmentDuration, 2.5);

  auto empty = run(store->sendVoiceMessage(hashOf(3), {}, "standard", "wav", 1.0));
  EXPECT_EQ(empty->error, "Empty voice recording");
  store.reset();
  runFor(30);
  d.voice.codec2 = &tooLong;
  store = std::make_unique<QuarnProvider>(d);
  ASSERT_TRUE(waitForRequests("set_presence", 3));
  // Low quality leads to the codec2 encoder, the one that now throws.
  store->setVoiceQuality(VoiceQuality::low);
  const auto sends = count("send_message");
  auto failed = run(store->sendVoiceMessage(hashOf(3), wav, "standard", "wav", 700.0));
  EXPECT_EQ(failed->error, VoiceRecordingTooLongException().what());
  // Encoding comes before sending, so a recording that is too long never reaches the server.
  EXPECT_EQ(count("send_message"), sends);
}

TEST_F(MessagingTest, ConcurrentMediaFetchesShareOneRequestAndAFailureIsForgotten) {
  ConsoleCapture console;
  server->delayAction("get_media", 300);
  answer("get_media", parsed(R"({"event": "error", "error": "not found"})"));
  auto a = startTask(store->fetchMedia("m1"));
  auto b = startTask(store->fetchMedia("m1"));
  ASSERT_TRUE(waitForRequests("get_media", 1));
  clock.advance(300);
  ASSERT_TRUE(finish(a) && finish(b));
  EXPECT_EQ(count("get_media"), 1u);
  // The task did finish, and its value is a null pointer: no data is a result here, not an
  // exception.
  EXPECT_EQ(a->value, std::optional<MediaBytesPtr>(nullptr));
  EXPECT_TRUE(console.contains("fetchMedia: no data for m1 (not found)"));

  // The next call asks again; this time the bytes come and stay.
  server->clearControls();
  // A real picture of two by two pixels is made, because the image getter below has to be able to
  // decode it.
  gchar* png = nullptr;
  gsize pngSize = 0;
  GdkPixbuf* pixel = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 2, 2);
  gdk_pixbuf_fill(pixel, 0x336699ff);
  ASSERT_TRUE(gdk_pixbuf_save_to_buffer(pixel, &png, &pngSize, "png", nullptr, nullptr));
  g_object_unref(pixel);
  gchar* text = g_base64_encode(reinterpret_cast<guchar*>(png), pngSize);
  Json media = parsed(R"({"event": "media"})");
  media["data"] = text;
  g_free(text);
  g_free(png);
  answer("get_media", media);
  auto c = run(store->fetchMedia("m1"));
  auto d = run(store->fetchMedia("m1"));
  // One request for the failure and one for c. The fetch for d is served from the cache, and the
  // comparison of pointers below shows that it is the same buffer.
  EXPECT_EQ(count("get_media"), 2u);
  ASSERT_TRUE(c->value && *c->value);
  EXPECT_EQ((*c->value)->size(), pngSize);
  EXPECT_EQ(*d->value, *c->value);
  EXPECT_EQ(store->getCachedMedia("m1"), *c->value);

  const ImageHandle image = store->getCachedImageProvider("m1");
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(image.get()), 2);
  // The decoded picture is kept as well: a second call returns the same handle.
  EXPECT_EQ(store->getCachedImageProvider("m1"), image);
  EXPECT_EQ(store->getCachedImageProvider("m2"), nullptr);

  answer("get_media", parsed(R"({"event": "media", "data": "bm90IGFuIGltYWdl"})"));
  run(store->fetchMedia("m3"));
  // Bytes that give no picture end in a null handle, not in an error.
  EXPECT_EQ(store->getCachedImageProvider("m3"), nullptr);
}

TEST_F(MessagingTest, ARefreshAfterAReactionCoversWhatTheScreenHolds) {
  std::vector<Json> many;
  for (int i = 0; i < 120; ++i) many.push_back(messageRow("m" + std::to_string(i), i, "big"));
  // The long thread is the one on screen; a thread in the background keeps
  // only its newest page.
  store->setOpenThread("big", std::nullopt);
  cache("big", many);
  cache("small", page(30, 100));
  answer("send_reaction", parsed(R"({"event": "reaction_sent"})"));
  // The open thread is refetched at its full length of 120, so nothing on screen disappears. The
  // small one holds 30 and asks for the usual page of 50.
  for (const auto& [peer, limit] : {std::pair<std::string, int>{"big", 120}, {"small", 50}}) {
    run(store->sendReaction(peer, "m1", "\U0001F44D"));
    EXPECT_EQ(lastRequest("get_messages")["limit"], limit) << peer;
    EXPECT_EQ(lastRequest("send_reaction")["recipient"], peer);
  }

  // A reaction event finds its message by id or by LXMF hash.
  Json withHash = messageRow("h1", 200, "other");
  withHash["lxmf_hash"] = "lx1";
  cache("other", {withHash});
  const auto fetches = count("get_messages");
  push(parsed(R"({"event": "reaction_update", "target_lxmf_hash": "lx1"})"));
  EXPECT_TRUE(waitForRequests("get_messages", fetches + 1));
  // The event named only a hash, so the store had to find the message in its cache to know whose
  // thread to fetch.
  EXPECT_EQ(lastRequest("get_messages")["peer"], "other");
  push(parsed(R"({"event": "reaction_update", "target_message_id": "nobody-has-it"})"));
  EXPECT_EQ(count("get_messages"), fetches + 1);
}

// The back end sends the whole list for any change: the store says which
// run of it changed when the list holds the same conversations, so a list
// on screen looks at that run alone; any other list says nothing.
TEST_F(MessagingTest, AListOfTheSameConversationsSaysWhichRunChanged) {
  // Text and time both come from the same value, so a new time changes the whole row.
  auto list = [](std::vector<std::pair<const char*, const char*>> rows) {
    Json out = Json::array();
    for (const auto& [peer, at] : rows) {
      out.push_back(Json{{"peer_hash", peer}, {"last_message", std::string("at ") + at},
                         {"timestamp", std::string("2024-05-01T") + at + ":00Z"}});
    }
    return reply("conversations", "conversations", out);
  };
  auto fetch = [&](Json answered) {
    answer("get_conversations", std::move(answered));
    run(store->fetchConversations());
  };
  fetch(list({{"aa", "10:00"}, {"bb", "09:00"}, {"cc", "08:00"}, {"dd", "07:00"}}));
  const std::uint64_t first = store->conversationsVersion();

  struct Case {
    const char* what;
    Json answer;
    // The run is half open: the second index is one past the last changed row.
    std::optional<std::pair<std::size_t, std::size_t>> run; // none: not the same conversations
  };
  // Each list is compared with the one before it, so the order of the cases matters. First bb
  // changes at index 1, giving 1 to 2. Then cc moves from index 2 to 0 and pushes aa and bb down,
  // so rows 0 to 2 differ and dd stays, giving 0 to 3. Swapping cc for ee, or adding ff, changes
  // the set of conversations and gives no run.
  const std::vector<Case> cases = {
      {"one changed in place", list({{"aa", "10:00"}, {"bb", "09:30"}, {"cc", "08:00"}, {"dd", "07:00"}}),
       std::pair{1, 2}},
      {"one moved to the top", list({{"cc", "11:00"}, {"aa", "10:00"}, {"bb", "09:30"}, {"dd", "07:00"}}),
       std::pair{0, 3}},
      {"one another", list({{"ee", "11:00"}, {"aa", "10:00"}, {"bb", "09:30"}, {"dd", "07:00"}}), std::nullopt},
      {"one more", list({{"ee", "11:00"}, {"aa", "10:00"}, {"bb", "09:30"}, {"dd", "07:00"}, {"ff", "06:00"}}),
       std::nullopt},
  };
  std::uint64_t version = first;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fetch(c.answer);
    // The version goes up by one for each changed list, also when no run can be named.
    ASSERT_EQ(store->conversationsVersion(), version + 1);
    const auto change = store->conversationsChange();
    ASSERT_EQ(change.has_value(), c.run.has_value());
    if (change) {
      // The run is only valid between these two versions. A list that shows any other version
      // cannot use it.
      EXPECT_EQ(change->from, version);
      EXPECT_EQ(change->to, version + 1);
      EXPECT_EQ(std::pair(change->begin, change->end), *c.run);
    }
    version = store->conversationsVersion();
  }
  // The same list again changes nothing, and says nothing new.
  fetch(cases.back().answer);
  EXPECT_EQ(store->conversationsVersion(), version);
}

TEST_F(MessagingTest, CancelDeleteAndReadRefreshWhatTheyTouch) {
  cache("pp", {messageRow("m1", 0, "pp", "sent")});
  answer("cancel_message", parsed(R"({"event": "message_cancelled"})"));
  auto before = count("get_messages");
  EXPECT_EQ(run(store->cancelMessage("m1"))->value, true);
  // The call was given only a message id. The store finds the thread that holds it and has
  // refetched it by the time the call ends.
  EXPECT_EQ(count("get_messages"), before + 1);
  EXPECT_EQ(lastRequest("get_messages")["peer"], "pp");
  EXPECT_EQ(lastRequest("get_messages")["limit"], 50);
  ConsoleCapture console;
  answer("cancel_message", parsed(R"({"event": "error", "error": "already delivered"})"));
  EXPECT_EQ(run(store->cancelMessage("m1"))->value, false);
  EXPECT_TRUE(console.contains("cancelMessage rejected: already delivered"));

  // Deleting a conversation keeps the group entries and drops the media.
  answer("get_conversations", reply("conversations", "conversations", Json::array({
      parsed(R"({"peer_hash": "PP", "timestamp": "2024-05-01T10:00:00Z"})"),
      parsed(R"({"peer_hash": "pp", "group_id": "g1", "timestamp": "2024-05-01T09:00:00Z"})"),
      parsed(R"({"peer_hash": "qq", "timestamp": "2024-05-01T11:00:00Z"})")})));
  run(store->fetchConversations());
  ASSERT_EQ(store->conversations().size(), 3u);
  // Newest first, although qq came last in the answer.
  EXPECT_EQ(store->conversations()[0].peerHash, "qq");
  answer("get_media", parsed(R"({"event": "media", "data": "AAEC"})"));
  run(store->fetchMedia("m1"));
  ASSERT_NE(store->getCachedMedia("m1"), nullptr);

  // The refresh after the deletion gets no answer, so the checks below see what the store removed
  // by itself and not what a new list brought.
  server->silenceAction("get_conversations");
  answer("delete_conversation", parsed(R"({"event": "conversation_deleted"})"));
  auto deleted = startTask(store->deleteConversation("pp"));
  runFor(50);
  // Deleting "pp" removes the entry "PP", as case does not count. The group entry with the same
  // peer hash stays, and so does qq.
  EXPECT_EQ(store->conversations().size(), 2u);
  EXPECT_TRUE(store->getMessages("pp").empty());
  EXPECT_EQ(store->getCachedMedia("m1"), nullptr);
  server->clearControls();
  // The unanswered refresh must not hold the call for ever: after ten seconds on the clock it
  // ends, and the deletion still counts as done.
  clock.advance(10'000);
  ASSERT_TRUE(finish(deleted));
  EXPECT_EQ(deleted->value, true);

  answer("delete_conversation", parsed(R"({"event": "error", "error": "busy"})"));
  EXPECT_EQ(run(store->deleteConversation("qq"))->value, false);

  before = count("get_conversations");
  // The server refuses the mark, and the conversation list is asked for all the same.
  answer("mark_read", parsed(R"({"event": "error"})"));
  run(store->markRead("qq"));
  // The list is asked for once the pause after the last answer has passed.
  clock.advance(6'000);
  EXPECT_TRUE(runUntil([&] { return count("get_conversations") == before + 1; }));
  // More time for a second request to show up, since the refresh is expected exactly once.
  runFor(50);
  EXPECT_EQ(count("get_conversations"), before + 1);

  const int heard = notified;
  store->setPlayingMessageId("v1");
  store->setPlayingMessageId("v1");
  store->setPlayingMessageId(std::nullopt);
  // Setting v1 again changes nothing and notifies nobody. Only the first v1 and the reset count.
  EXPECT_EQ(notified, heard + 2);
}

} // namespace
} // namespace quarn::test
