// The own pages against the in-process stand-in: the list (load, serving
// that moves only with the reply, renaming, refusals), the editor (names
// sent only when typed, the derived lines, the save checks in their order,
// the size limits, loading block and Micron pages, failures, leaving,
// publishing, deleting) and the stand-in's node serving its pages.
#include <gtest/gtest.h>

#include "lib/pages/logic/my_page_editor_state.hpp"
#include "lib/pages/logic/my_pages_state.hpp"
#include "lib/pages/logic/nomad_text.hpp"
#include "standin/handlers.hpp"
#include "tests/headless/link/link_test_support.hpp"

namespace quarn::test {
namespace {

// The sentence expected when a request gets no answer within ten seconds.
const std::string kUnreachable = "Couldn't reach Quarn. Check it is running and try again.";

// The tests drive real list and editor objects over a link to the in-process server. Time is the
// fixture's clock, so a delay or timeout passes only when a test advances it.
class MyPagesTest : public LinkFixture {
protected:
  void SetUp() override {
    // The base set-up comes first because the seeding uses its server. The pages are in place
    // before the link connects.
    LinkFixture::SetUp();
    standin::seedOwnPages(*server);
    connectLink();
  }

  std::unique_ptr<MyNomadPagesState> loadedList() {
    auto list = std::make_unique<MyNomadPagesState>(*service, nullptr);
    auto t = startTask(list->load());
    // This checks that the load ended, not that it succeeded; callers look at the pages or the
    // error.
    EXPECT_TRUE(finish(t));
    return list;
  }

  std::string idOf(const MyNomadPagesState& list, const std::string& name) {
    for (const Json& p : list.pages()) {
      // A page found by name must carry an id, as it is read without a check. When no name
      // matches, the test is marked failed and an empty id comes back.
      if (nomadText(p, "name") == name) return *nomadText(p, "id");
    }
    ADD_FAILURE() << "no page " << name;
    return {};
  }

  // Without an id the editor starts a new page and nothing is loaded. With one it has loaded, or
  // failed to load, by the time it is returned, and the caller reads loadError to tell which.
  std::unique_ptr<MyPageEditorState> editor(std::optional<std::string> id, MyPageEditorInputs in = {}) {
    in.pageId = std::move(id);
    auto e = std::make_unique<MyPageEditorState>(*service, std::move(in), nullptr);
    if (!e->isNew()) {
      auto t = startTask(e->load());
      EXPECT_TRUE(finish(t));
    }
    return e;
  }

  bool save(MyPageEditorState& e) {
    auto t = startTask(e.save());
    EXPECT_TRUE(finish(t));
    // A save that ended without a value counts as refused.
    return t->value.value_or(false);
  }

  Json lastSave() {
    auto frames = server->receivedRequests("pages_my_save");
    // The newest request the server received, or null when there was none.
    return frames.empty() ? Json() : frames.back();
  }

  void reply(const std::string& action, Json body) {
    // The body is captured by copy because the script runs after this helper has returned. It
    // stands in for the normal handler until clearControls is called.
    server->script(action, [body](standin::StandinServer&, const standin::StandinRequest&) {
      return std::optional<Json>(body);
    });
  }
};

TEST_F(MyPagesTest, ListServingAndRename) {
  auto list = loadedList();
  ASSERT_TRUE(list->node());
  EXPECT_EQ(list->nodeName(), "Riverside Notes");
  EXPECT_TRUE(list->serving());
  ASSERT_EQ(list->pages().size(), 2u);
  EXPECT_EQ(list->messageAddress(), nomadText(server->state().section("identity"), "destination_hash"));
  const std::string row = myPageRowLine(list->pages()[0], list->node());
  // Searching backwards from position 0 finds the text only at the very start, so the date that
  // ends the row is not compared.
  EXPECT_EQ(row.rfind(":/page/workshop.mu · On NomadNet · updated ", 0), 0u) << row;
  EXPECT_EQ(myPageRowLine(list->pages()[1], list->node()).rfind(":/page/antennas.mu · Draft · ", 0), 0u);

  // The switch follows the reply, not the tap.
  server->delayAction("pages_my_serving", 200);
  // The count is taken before the request, since earlier requests of the same kind would satisfy
  // the wait below.
  const std::size_t servings = server->receivedRequests("pages_my_serving").size();
  auto off = startTask(list->setServing(false));
  // The answer's delay runs from the request's arrival: the clock moves after it.
  ASSERT_TRUE(runUntil([&] { return server->receivedRequests("pages_my_serving").size() > servings; }));
  EXPECT_TRUE(list->serving());
  clock.advance(200);
  ASSERT_TRUE(finish(off));
  EXPECT_FALSE(list->serving());
  EXPECT_EQ(server->receivedRequests("pages_my_serving").back()["on"], false);
  // The page is still published; the row says so and adds that the node is off, in place of the
  // line about NomadNet.
  EXPECT_EQ(myPageRowLine(list->pages()[0], list->node()).rfind(":/page/workshop.mu · Published · node off", 0), 0u);

  // Without this the delay on the serving action would stay in force.
  server->clearControls();
  auto empty = startTask(list->rename(""));
  ASSERT_TRUE(finish(empty));
  // The empty name does go out: the refusal comes from the reply, and the list puts it into words.
  // The name shown stays the old one.
  EXPECT_EQ(server->receivedRequests("pages_my_node").back()["name"], "");
  EXPECT_EQ(list->error(),
            "Use 1 to 48 characters for the name, on one line, without control or text-direction characters.");
  EXPECT_EQ(list->nodeName(), "Riverside Notes");
  auto spaced = startTask(list->rename(" Mill Road "));
  ASSERT_TRUE(finish(spaced));
  EXPECT_EQ(list->nodeName(), " Mill Road ") << "sent and kept as typed";
  EXPECT_FALSE(list->error());

  server->silenceAction("pages_my_serving");
  auto lost = startTask(list->setServing(true));
  // One millisecond past the ten-second limit, which ends the silent request as unreachable.
  clock.advance(10'001);
  ASSERT_TRUE(finish(lost));
  EXPECT_EQ(list->error(), kUnreachable);
  EXPECT_FALSE(list->serving()) << "the record stays as it was";

  // A record without "serving" serves; a page without a name or a date.
  reply("pages_my_list", Json{{"event", "pages_my_list"},
                              {"node", Json{{"hash", "h"}}},
                              {"pages", Json::array({Json{{"id", "p1"}, {"name", nullptr}, {"published", true}}})}});
  auto again = startTask(list->load());
  ASSERT_TRUE(finish(again));
  // Serving was off before this load, so true comes from the missing key and not from the earlier
  // record.
  EXPECT_TRUE(list->serving());
  EXPECT_EQ(list->nodeName(), "Quarn node");
  // A page without a name is addressed by its id, as in p1.mu.
  EXPECT_EQ(myPageRowLine(list->pages()[0], list->node()), ":/page/p1.mu · On NomadNet · updated unknown date");
}

// Opened before the link is up, the list fails its first load and loads
// again once the link connects: New page is offered then.
TEST_F(MyPagesTest, AListOpenedBeforeTheLinkLoadsOnceConnected) {
  // The fixture's connected service is dropped and a new one is made without a connection, so the
  // first load has no link to use.
  service.reset();
  makeService(config());
  MyNomadPagesState list(*service, nullptr);
  auto early = startTask(list.load());
  // The clock is not advanced: without a link the load fails at once instead of waiting for the
  // timeout.
  ASSERT_TRUE(finish(early));
  EXPECT_EQ(list.error(), "Couldn't load your pages.");
  connectLink();
  // The test makes no second call to load; the list starts one itself when the link comes up, and
  // its error has to clear as well.
  ASSERT_TRUE(runUntil([&] { return !list.error() && !list.loading() && !list.pages().empty(); }));
  EXPECT_TRUE(list.node());
}

TEST_F(MyPagesTest, NewPageNamesAndPayload) {
  auto list = loadedList();
  auto e = editor(std::nullopt, {.pages = list->pages(), .messageAddress = "0123456789abcdef0123456789abcdef"});
  // The editor makes the id itself, 32 lower-case hex digits, before anything is saved. A second
  // editor gets a different one.
  EXPECT_EQ(e->pageId().size(), 32u);
  EXPECT_EQ(e->pageId().find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(e->pageId(), MyPageEditorState(*service, {}, nullptr).pageId());
  EXPECT_FALSE(e->dirty());
  ASSERT_EQ(e->blocks().size(), 1u);
  EXPECT_EQ(e->blocks()[0].block.t, "text");
  EXPECT_EQ(e->nameLine(), "Empty: named from the title.");

  e->setTitle("Field Notes!");
  // While no name has been typed it is derived from the title, and a blank title empties it again.
  EXPECT_EQ(e->name(), "field_notes");
  EXPECT_EQ(e->nameLine(), "How NomadNet readers address this page.");
  EXPECT_TRUE(e->dirty());
  e->setTitle("   ");
  EXPECT_EQ(e->name(), "");
  e->setTitle("Field notes");
  e->setBlockText(0, "Hello");
  e->setMessageMe(true);
  // The switch adds the contact as the last of the page's blocks, with the address given in the
  // inputs.
  EXPECT_TRUE(e->pageBlocks().back().t == "contact");
  EXPECT_NE(e->source().find("`[Message me`lxmf@0123456789abcdef0123456789abcdef]"), std::string::npos);

  const std::string firstId = e->pageId();
  // The first attempt is refused and the second goes through. The editor has to keep its form and
  // its id in between, and stop being busy.
  reply("pages_my_save", Json{{"event", "error"}, {"error", "too_many_pages"}});
  EXPECT_FALSE(save(*e));
  EXPECT_EQ(e->problem(), "This computer serves at most 50 pages. Delete one to write another.");
  EXPECT_FALSE(e->busy());
  server->clearControls();
  ASSERT_TRUE(save(*e));
  const Json sent = lastSave();
  std::vector<std::string> keys;
  for (auto it = sent.begin(); it != sent.end(); ++it) keys.push_back(it.key());
  // The whole key list is compared, so an extra key fails as well as a missing one. "new" marks
  // the first save of a page.
  EXPECT_EQ(keys, (std::vector<std::string>{"action", "request_id", "id", "new", "title", "micron", "blocks",
                                            "published"}))
      << "no name while it only follows the title";
  EXPECT_EQ(sent["id"], firstId) << "one id for every attempt";
  EXPECT_EQ(sent["blocks"].back()["t"], "contact");
  // A successful save makes the saved content the state that later edits are compared with.
  EXPECT_FALSE(e->dirty());

  auto reloaded = loadedList();
  ASSERT_EQ(reloaded->pages().size(), 3u);
  EXPECT_EQ(reloaded->pages()[2]["name"], "field_notes") << "the stand-in names it from the title";

  // Typed once, the name stops following the title and is sent.
  auto typed = editor(std::nullopt);
  typed->setName("Mine");
  typed->setTitle("Another");
  EXPECT_EQ(typed->name(), "Mine");
  EXPECT_EQ(typed->nameError(), "Use lowercase letters, numbers, _ and -, up to 48.");
  EXPECT_FALSE(save(*typed));
  // A malformed name is stopped by the editor and its sentence gets the prefix "Page name:". The
  // taken name below is well formed, and its sentence has no prefix.
  EXPECT_EQ(typed->problem(), "Page name: Use lowercase letters, numbers, _ and -, up to 48.");
  typed->setName("field_notes");
  EXPECT_FALSE(save(*typed));
  EXPECT_EQ(typed->problem(), "Another of your pages already has that name.");
  EXPECT_FALSE(typed->busy());
  typed->setName(" ");
  EXPECT_EQ(typed->nameLine(), "Empty: named from the title.");
  ASSERT_TRUE(save(*typed));
  EXPECT_FALSE(lastSave().contains("name")) << "a blank name is not sent";
}

TEST_F(MyPagesTest, ChecksInOrderAndSizes) {
  auto e = editor(std::nullopt);
  // Title, name and link are wrong at the same time here, and the title is the one reported.
  e->setName("Bad");
  e->add("link");
  EXPECT_FALSE(save(*e));
  EXPECT_EQ(e->problem(), "Give the page a title.");
  e->setTitle("T");
  e->setName("ok");
  EXPECT_FALSE(save(*e));
  EXPECT_EQ(e->problem(),
            "A link needs an address: a NomadNet page or node, one of your pages, a web link or an lxmf@ address.");
  // The save refuses an empty address, but the form shows no error line until something has been
  // typed.
  EXPECT_EQ(e->addressError(1), std::nullopt) << "an empty address shows no error line";
  e->setBlockTarget(1, "ftp://x");
  EXPECT_EQ(e->addressError(1), "That isn't an address a NomadNet link can open.");
  e->remove(1);

  // Whitespace-only text makes no Micron but still weighs in the blocks' JSON.
  e->setBlockText(0, std::string(70'000, ' '));
  EXPECT_FALSE(save(*e));
  EXPECT_EQ(e->problem(), "This page has too many parts to save. Remove some sections, text or links.");

  e->editAsMicron();
  EXPECT_TRUE(e->micronMode());
  // The blocks are turned into Micron on the switch. The blank text adds nothing, so only the
  // title line is left.
  EXPECT_EQ(e->micron(), ">T\n");
  // 32 × 1024 = 32,768 bytes are still allowed; one more is over.
  e->setMicron(std::string(32'768, 'x'));
  EXPECT_EQ(e->sizeLine(), "32.0 of 32 KB");
  EXPECT_FALSE(e->sizeOver());
  e->setMicron(std::string(32'769, 'x'));
  EXPECT_TRUE(e->sizeOver());
  EXPECT_FALSE(save(*e));
  EXPECT_EQ(e->problem(), "This page is over 32 KB. Make it shorter.");
  e->setMicron(">T\n`[bad link`a b]\n");
  EXPECT_FALSE(e->linkProblem()) << "Micron links are the author's business";
  ASSERT_TRUE(save(*e));
  // In Micron mode the blocks are sent as null, so the page is stored as Micron text only. The
  // address with a space, which a link block would not be allowed, goes through unchanged.
  EXPECT_TRUE(lastSave()["blocks"].is_null());
  EXPECT_EQ(lastSave()["micron"], ">T\n`[bad link`a b]\n");
}

TEST_F(MyPagesTest, ExistingPagesLoadEditAndLeave) {
  auto list = loadedList();
  // Each editor below gets its own copy of these inputs.
  MyPageEditorInputs in{.pages = list->pages(), .messageAddress = list->messageAddress()};
  auto e = editor(idOf(*list, "workshop"), in);
  ASSERT_FALSE(e->loadError());
  EXPECT_EQ(e->title(), "Riverside workshop");
  EXPECT_TRUE(e->messageMe()) << "the contact block becomes the switch";
  // The contact must not remain among the blocks, or saving with the switch on would write it
  // twice.
  for (const auto& b : e->blocks()) EXPECT_NE(b.block.t, "contact");
  EXPECT_EQ(e->blocks().size(), 6u);
  EXPECT_TRUE(e->publishedAtLoad());
  EXPECT_FALSE(e->dirty());
  // The page being edited is left out, so one of the two seeded pages remains.
  EXPECT_EQ(e->linkablePages().size(), 1u);

  // One character is added and taken off again. Dirtiness comes from comparing with the loaded
  // content, not from noting that an edit was made.
  e->setBlockText(1, e->blocks()[1].block.text + "x");
  EXPECT_TRUE(e->dirty());
  e->setBlockText(1, e->blocks()[1].block.text.substr(0, e->blocks()[1].block.text.size() - 1));
  EXPECT_FALSE(e->dirty()) << "typing and deleting a character is clean again";

  e->setName("workshop2");
  EXPECT_EQ(e->nameLine(), "Changing it breaks links to the old address.");
  e->setName("workshop");
  EXPECT_EQ(e->nameLine(), "How NomadNet readers address this page.");
  // A name equal to the loaded one is not sent, and an emptied one keeps the old address.
  EXPECT_FALSE(e->nameToSend()) << "the loaded name is not sent";
  e->setName("");
  EXPECT_EQ(e->nameLine(), "Empty: keeps workshop.");

  // The question comes only when turning on a page that was not published at load. Turning off
  // never asks, and this page may go back on freely.
  EXPECT_FALSE(e->publishAsks(false));
  e->setPublished(false);
  EXPECT_FALSE(e->publishAsks(true)) << "published at load: back on without asking";
  e->setPublished(true);

  // Link to one of your pages: the text stays unless it is empty.
  e->add("link");
  const std::size_t link = e->blocks().size() - 1;
  e->setBlockLabel(link, "Read");
  // Choosing a page replaces the target each time but fills the label only when it is empty, using
  // the page's title and marking a draft.
  e->linkToPage(link, e->linkablePages()[0]);
  EXPECT_EQ(e->blocks()[link].block.label, "Read");
  EXPECT_EQ(e->blocks()[link].block.target, ":/page/antennas.mu");
  e->setBlockLabel(link, "");
  e->linkToPage(link, e->linkablePages()[0]);
  EXPECT_EQ(e->blocks()[link].block.label, "Antenna notes (draft)");
  // The link swaps places with the block above it, so it is now at one index less.
  e->move(link, -1);
  EXPECT_EQ(e->blocks()[link - 1].block.t, "link");

  EXPECT_EQ(e->leave(), MyPageEditorState::Leave::ask);
  EXPECT_EQ(e->discardTitle(), "Discard your changes?");
  // The delay keeps the save under way long enough to look at the busy state. The request has to
  // arrive before the clock moves.
  server->delayAction("pages_my_save", 300);
  const std::size_t saves = server->receivedRequests("pages_my_save").size();
  auto saving = startTask(e->save());
  ASSERT_TRUE(runUntil([&] { return server->receivedRequests("pages_my_save").size() > saves; }));
  EXPECT_TRUE(e->busy());
  EXPECT_EQ(e->leave(), MyPageEditorState::Leave::nothing) << "leaving while saving does nothing";
  clock.advance(300);
  ASSERT_TRUE(finish(saving));
  EXPECT_TRUE(saving->value.value_or(false));
  // The name field was left empty, so the save leaves the name out and the page keeps its address.
  // An existing page is not marked as new either.
  EXPECT_FALSE(lastSave().contains("name"));
  EXPECT_FALSE(lastSave().contains("new"));

  // A raw-Micron draft: publishing asks; the "More" menu has only Delete.
  auto draft = editor(idOf(*list, "antennas"), in);
  EXPECT_TRUE(draft->micronMode());
  EXPECT_FALSE(draft->canEditAsMicron());
  EXPECT_TRUE(draft->canDelete());
  EXPECT_FALSE(draft->showMessageMe());
  EXPECT_TRUE(draft->publishAsks(true));
  EXPECT_EQ(draft->deleteDialogText(), "The draft is deleted from this computer.");
  EXPECT_EQ(draft->leave(), MyPageEditorState::Leave::close);
  draft->setMicron(">Changed\n");
  EXPECT_EQ(draft->leave(), MyPageEditorState::Leave::ask);
  // Discarding clears the dirty state, so the next attempt to leave closes without asking.
  draft->discard();
  EXPECT_EQ(draft->leave(), MyPageEditorState::Leave::close);
  auto deleting = startTask(draft->deletePage());
  ASSERT_TRUE(finish(deleting));
  EXPECT_TRUE(deleting->value.value_or(false));
  // The list has not been loaded again, so it still gives the id of the deleted page, and opening
  // it reports the deletion.
  auto gone = editor(idOf(*list, "antennas"), in);
  EXPECT_EQ(gone->loadError(), "This page was deleted.");
  // A page that failed to load has nothing to lose and nothing to preview.
  EXPECT_FALSE(gone->dirty());
  EXPECT_FALSE(gone->previewEnabled());
  EXPECT_EQ(loadedList()->pages().size(), 1u);

  // A new page in Micron mode has an empty "More" menu.
  auto fresh = editor(std::nullopt);
  EXPECT_EQ(fresh->discardTitle(), "Discard this page?");
  fresh->editAsMicron();
  EXPECT_FALSE(fresh->canEditAsMicron());
  EXPECT_FALSE(fresh->canDelete());
}

TEST_F(MyPagesTest, FailuresKeepTheForm) {
  auto list = loadedList();
  const std::string id = idOf(*list, "workshop");
  // A reply with a wrong type in several places: a null name, a string for published, an unknown
  // kind of block and a number among the blocks. The editor keeps the divider and opens.
  reply("pages_my_get", Json{{"event", "pages_my_page"},
                             {"page", Json{{"id", id},
                                           {"title", "Odd"},
                                           {"name", nullptr},
                                           {"published", "yes"},
                                           {"blocks", Json::array({Json{{"t", "table"}}, Json{{"t", "divider"}}, 5})}}}});
  auto odd = editor(id);
  EXPECT_EQ(odd->blocks().size(), 1u) << "unknown kinds are dropped";
  EXPECT_FALSE(odd->published()) << "only true publishes";
  EXPECT_EQ(odd->nameLine(), "Empty: keeps its address.");

  server->clearControls();
  server->silenceAction("pages_my_get");
  // Built by hand because the helper waits for the load to finish, and here the loading state
  // itself is examined.
  auto slow = std::make_unique<MyPageEditorState>(*service, MyPageEditorInputs{.pageId = id}, nullptr);
  auto loading = startTask(slow->load());
  // A short run lets the load get under way without reaching the timeout.
  runFor(20);
  EXPECT_TRUE(slow->loading());
  EXPECT_FALSE(slow->dirty());
  clock.advance(10'001);
  ASSERT_TRUE(finish(loading));
  EXPECT_EQ(slow->loadError(), kUnreachable);

  server->clearControls();
  auto e = editor(id);
  server->silenceAction("pages_my_save");
  auto saving = startTask(e->save());
  clock.advance(10'001);
  ASSERT_TRUE(finish(saving));
  // The fallback is true, so a save that ended without a value would fail here: an explicit false
  // is required.
  EXPECT_FALSE(saving->value.value_or(true));
  EXPECT_EQ(e->problem(), kUnreachable);
  EXPECT_FALSE(e->busy());

  server->clearControls();
  reply("pages_my_delete", Json{{"event", "error"}, {"error", 42}});
  auto deleting = startTask(e->deletePage());
  ASSERT_TRUE(finish(deleting));
  // A failed delete uses the same sentences as a failed save, and an error code that is a number
  // gets the general one.
  EXPECT_EQ(e->problem(), "Couldn't save. Try again.") << "an error without a known code";
}

TEST_F(MyPagesTest, StandinServesTheNode) {
  auto list = loadedList();
  const std::string node = nomadText(*list->node(), "hash").value_or("");
  ASSERT_EQ(node.size(), 32u);
  EXPECT_FALSE(standin::ownNodePage(*server, "4f1c9a7be2d3405f8a61b7c2d9e0f312", "/page/index.mu"));
  const std::string index = standin::ownNodePage(*server, node, "/page/index.mu").value_or("");
  EXPECT_NE(index.find("`[Riverside workshop`:/page/workshop.mu]"), std::string::npos) << index;
  EXPECT_EQ(index.find("antennas"), std::string::npos) << "drafts are not listed";
  EXPECT_EQ(standin::ownNodePage(*server, node, "/page/workshop.mu"), list->pages()[0]["micron"]);
  // A page is served under its id as well as its name, with the same text.
  EXPECT_EQ(standin::ownNodePage(*server, node, "/page/" + idOf(*list, "workshop") + ".mu"), list->pages()[0]["micron"]);
  // A draft answers like a page that does not exist.
  EXPECT_EQ(standin::ownNodePage(*server, node, "/page/antennas.mu").value_or("").rfind(">Not found", 0), 0u);

  auto opened = startTask(service->sendRequest("nomadnet_open_page", Json{{"node", node}, {"path", "/page/workshop.mu"}}));
  ASSERT_TRUE(finish(opened));
  ASSERT_TRUE(opened->value);
  EXPECT_EQ((*opened->value)["event"], "nomadnet_page");
  EXPECT_EQ((*opened->value)["micron"], list->pages()[0]["micron"]);

  auto off = startTask(list->setServing(false));
  ASSERT_TRUE(finish(off));
  // With serving off, even a published page is not found.
  EXPECT_EQ(standin::ownNodePage(*server, node, "/page/workshop.mu").value_or("").rfind(">Not found", 0), 0u);

  // The stand-in's own limits.
  auto bad = startTask(service->sendRequest(
      "pages_my_save", Json{{"id", "x"}, {"new", true}, {"title", "a\u202Eb"}, {"micron", ">a\n"}, {"published", false}}));
  ASSERT_TRUE(finish(bad));
  EXPECT_EQ((*bad->value)["error"], "invalid_page");
  // This request lacks "new", so an id the server does not know is an error and no page is
  // created.
  auto unknown = startTask(service->sendRequest(
      "pages_my_save", Json{{"id", "nope"}, {"title", "a"}, {"micron", ">a\n"}, {"published", false}}));
  ASSERT_TRUE(finish(unknown));
  EXPECT_EQ((*unknown->value)["error"], "not_found");
}

} // namespace
} // namespace quarn::test
