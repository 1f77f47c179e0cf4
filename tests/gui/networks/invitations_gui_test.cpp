// The invitation screens in a real window over the in-process stand-in:
// joining from a copied code, the first-run pages, the share dialog, the
// Share Quarn sheet, the entry actions and the what's-new dialog, with
// screenshots in both themes.
#include <sys/stat.h>

#include <map>

#include "lib/screens/networks/join_network_dialog.hpp"
#include "lib/screens/networks/network_entry_actions.hpp"
#include "lib/screens/networks/network_invitation_inbox.hpp"
#include "lib/screens/networks/share_invitation_dialog.hpp"
#include "lib/screens/networks/share_quarn_sheet.hpp"
#include "lib/screens/store_scope.hpp"
#include "lib/services/platform.hpp"
#include "lib/utils/network_invite_code.hpp"
#include "lib/widgets/file_chooser.hpp"
#include "lib/widgets/kit_buttons.hpp"
#include "lib/widgets/kit_fields.hpp"
#include "standin/handlers.hpp"
#include "tests/gui/shell/shell_fixture.hpp"

namespace quarn::test {
namespace {

// Walks the invitation dialogs, pages and sheets by clicking their real widgets, while fakes stand
// in for the clipboard, the platform channels and the file pickers. Dialogs run as tasks: a test
// starts one, clicks through it and waits for its done flag before it reads the answer. Pop-ups
// move as they come and go, so widgets are looked up with waits. What a test compares is the
// clipboard text, the requests the server recorded, the saved file and the answer of the task. The
// registry has to be installed before the store and the window are made, and is taken out again
// before the base fixture ends.
class FakeClipboard final : public engine::Clipboard {
public:
  // Unset means that the clipboard holds nothing. Tests write here before a paste and read here
  // after a copy.
  std::optional<std::string> text;
  // Completions run inside the call, so the caller gets its answer before this returns.
  void setText(const std::string& t, engine::Completion<void> done) override {
    text = t;
    done(engine::Result<void>::success());
  }
  void readText(engine::Completion<std::optional<std::string>> done) override {
    done(engine::Result<std::optional<std::string>>::success(text));
  }
  // Images are accepted and dropped, and reading one back finds none.
  void setImagePng(const std::string&, engine::Completion<void> done) override { done(engine::Result<void>::success()); }
  void readImagePng(engine::Completion<std::optional<std::string>> done) override {
    done(engine::Result<std::optional<std::string>>::success(std::nullopt));
  }
};

// Only the clipboard; no channel has a native side, as on the desktop.
class FakeRegistry final : public engine::PlatformRegistry {
public:
  // Shared, so that the object handed out by findImplementation is the one whose text the test
  // sets and reads.
  std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
  // Channel and method joined by a slash, in the order of the calls. A call is noted before it is
  // answered, so those without an implementation are listed too.
  std::vector<std::string> calls;
  // Serves the invitation channel when set (a platform with a native side).
  std::function<engine::MethodResponse(const engine::MethodCall&)> invitationChannel;
  std::vector<std::string> pluginNames() const override { return {"fake"}; }
  std::shared_ptr<void> findImplementation(std::string_view name) const override {
    // The type is lost on return, so the name is all that ties the pointer to an interface. Any
    // other name gets null.
    return name == engine::Clipboard::kInterfaceName ? clipboard : nullptr;
  }
  void invokeMethod(const std::string& channel, engine::MethodCall call, engine::MethodReply reply) override {
    calls.push_back(channel + "/" + call.method);
    // Both conditions are needed: the handler has to be set and the channel has to be the
    // invitation one. Everything else is told that no implementation exists.
    engine::MethodResponse r = invitationChannel && channel == "quarn/network_invitation"
                                   ? invitationChannel(call)
                                   : engine::MethodResponse::missingImplementation();
    // Posted rather than called, so the caller is not answered before invokeMethod has returned.
    // Reply and response are captured by value because the locals are gone by then.
    postMicrotask([reply, r]() { reply(r); });
  }
};

class InvitationsGuiTest : public ShellGuiTest {
protected:
  FakeRegistry registry;
  Gtk::Box* base = nullptr;

  void SetUp() override {
    ShellGuiTest::SetUp();
    // The platform gets a bare pointer to a member of this fixture, so TearDown has to take it out
    // before the fixture is destroyed.
    platform::install(&registry, nullptr);
    startServer();
    // Switched on before the store exists, so receivedRequests covers the requests from the first
    // connection on. Tests compare counts taken before and after a step, not totals.
    server->setRecording(true);
    standin::seedInvitations(*server);
    makeStore();
    ASSERT_TRUE(waitConnected());
    runUntil([&] { return store->orgsLoaded(); }, 3000);
    window = &makeWindow(900, 720);
    nav = Gtk::make_managed<Navigator>();
    base = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    base->set_name("base_page");
    nav->pushPage(base);
    window->add(*nav);
    window->show_all();
    pump(100);
  }
  void TearDown() override {
    // The fake is set through a free function and is not tied to this fixture. Left in place, it
    // would answer the file picker of the next test.
    setFilePickerFake(std::nullopt);
    platform::install(nullptr, nullptr);
    ShellGuiTest::TearDown();
  }

  // Read from the server's home folder, so it works only after SetUp has seeded the invitations.
  // The same bytes serve as code, as pasted text and as a platform answer.
  std::string invitationBytes() { return readFile(server->home() + "/invitations/Harbor Watch.quarnnet"); }

  // Waits until the widget is mapped, but fails only if none of that name exists: one that is
  // there and hidden is still returned, which the blocked-reason check relies on. A missing widget
  // is replaced by an empty label, so the test can go on after the failure is noted. Each call
  // takes at least the 300 ms pause.
  Gtk::Widget& find(const std::string& name, int ms = 3000) {
    Gtk::Widget* w = nullptr;
    auto look = [&] { return (w = findByName(*window, name)) != nullptr && w->get_mapped(); };
    runUntil(look, ms);
    // Pop-ups slide or fade in (and out) and re-centre when they grow: let
    // them settle, then look again.
    pump(300);
    runUntil(look, ms);
    if (!w) ADD_FAILURE() << "no widget " << name;
    static Gtk::Label none;
    return w ? *w : none;
  }
  // Hidden counts as gone, because a closed pop-up may still be in the widget tree.
  bool gone(const std::string& name, int ms = 3000) {
    return runUntil([&] {
      Gtk::Widget* w = findByName(*window, name);
      return !w || !w->get_mapped();
    }, ms);
  }
  static bool enabled(Gtk::Widget& w) {
    auto* b = dynamic_cast<QuarnButton*>(&w);
    return b && b->enabled();
  }
  void shot(const std::string& name, Brightness theme) {
    ThemeHost::instance()->setMode(theme);
    pump(250);
    screenshot(*window, name + "_" + themeName(theme));
  }
  // Ends in the light theme, so the steps that follow start from the same look whichever pictures
  // were taken.
  void bothThemes(const std::string& name) {
    shot(name, Brightness::light);
    shot(name, Brightness::dark);
    ThemeHost::instance()->setMode(Brightness::light);
    pump(100);
  }

  // Joins the seeded network directly and reloads the saved networks.
  void joinSeeded() {
    // Asks the server without going through a dialog, with the service change already accepted.
    // The server then knows the network but the store does not yet, hence the reload that follows.
    auto out = startTask(store->ws().sendRequest(
        "join_network_invitation",
        Json{{"data_b64", base64Of(invitationBytes())}, {"accept_service_change", true}}));
    ASSERT_TRUE(finish(out));
    auto loading = startTask(store->loadOrgs());
    ASSERT_TRUE(finish(loading));
    ASSERT_TRUE(store->primaryPublisher());
  }
  static std::string base64Of(const std::string& bytes) {
    // An encoded invitation is a fixed prefix followed by the data. Cutting the prefix off leaves
    // the bare base64 that the request wants.
    const std::string code = encodeInvitationCode(bytes);
    return code.substr(std::string(kInvitationCodePrefix).size());
  }
};

TEST_F(InvitationsGuiTest, PastingACopiedCodeReviewsAndJoins) {
  // The code stands in the middle of other words, so the paste has to pick it out of the text.
  registry.clipboard->text = "Join us! " + encodeInvitationCode(invitationBytes()) + " see you";
  auto result = startTask(showJoinNetworkDialog(*base, *store));
  find("join_paste");
  bothThemes("join_dialog_choosing");
  // "Join network" cannot be pressed yet, and the line beside it says why.
  auto reason = [&] {
    auto& line = dynamic_cast<Gtk::Label&>(find("join_blocked_reason"));
    // A hidden label may still hold its last text, so an unmapped line is read as no reason at
    // all.
    return line.get_mapped() ? std::string(line.get_text()) : std::string();
  };
  EXPECT_FALSE(enabled(find("join_confirm")));
  EXPECT_EQ(reason(), "Choose or paste an invitation first.");

  click(find("join_paste"));
  // Waiting for this control also waits for the review, which comes only after the pasted code has
  // been read.
  Gtk::Widget& accept = find("join_service_accept");
  EXPECT_EQ(dynamic_cast<Gtk::Label&>(find("join_title")).get_text(), "Join Harbor Watch?");
  EXPECT_FALSE(enabled(find("join_confirm")));
  EXPECT_EQ(reason(), "To join, accept \u201cUse the contact service in this invitation\u201d.");
  // A screen reader gets the same reason from the button as the line beside it shows.
  EXPECT_EQ(dynamic_cast<AccessibleControl&>(find("join_confirm")).accessibleDescription(), reason());
  bothThemes("join_dialog_reviewing");

  click(accept);
  ASSERT_TRUE(runUntil([&] { return enabled(find("join_confirm")); }));
  EXPECT_EQ(reason(), "");
  click(find("join_confirm"));
  ASSERT_TRUE(runUntil([&] { return result->done; }, 20'000));
  // The value is an optional in an optional: the outer one is empty without a result, the inner
  // one when no network was joined. Flattening them makes both cases fail the comparison with the
  // name.
  EXPECT_EQ(result->value.value_or(std::nullopt), "Harbor Watch");
  EXPECT_TRUE(gone("join_network_dialog"));
  EXPECT_EQ(server->lastExitCode(), 42);
  ASSERT_TRUE(store->primaryPublisher());
  EXPECT_EQ(store->primaryPublisher()->displayName, "Harbor Watch");
}

TEST_F(InvitationsGuiTest, PastingWithoutACodeSaysSoAndTheChooserSizeLimitHolds) {
  registry.clipboard->text = "no invitation here";
  auto result = startTask(showJoinNetworkDialog(*base, *store));
  click(find("join_paste"));
  auto& error = dynamic_cast<Gtk::Label&>(find("join_error"));
  EXPECT_EQ(error.get_text(), join_text::kNothingToPaste);
  // The dialog asked the platform's own channel once, and the registry answered that it has no
  // implementation.
  EXPECT_EQ(registry.calls, std::vector<std::string>{"quarn/network_invitation/pasteboard"});

  TempDir files;
  const std::string big = files.path() + "/big.quarnnet";
  // Two braces and 8192 letters make 8194 bytes, the size that the picked file reports below; the
  // two have to agree.
  writeFile(big, "{" + std::string(8192, 'a') + "}");
  setFilePickerFake(FilePickerFake{.pick = [big](const FilePickOptions&) {
                                     return std::optional<PickedFile>(PickedFile{"big.quarnnet", big, 8194});
                                   },
                                   .save = nullptr});
  // Counted before the choice. The same count afterwards shows that the file was turned down
  // without asking the server for a preview.
  const auto previews = server->receivedRequests("preview_network_invitation").size();
  click(find("join_choose"));
  ASSERT_TRUE(runUntil([&] { return error.get_text() == join_text::kTooLargeChooseSmaller; }));
  EXPECT_EQ(server->receivedRequests("preview_network_invitation").size(), previews);
  bothThemes("join_dialog_error");
  // The task works with the page and the store, so it has to end before the fixture takes them
  // down.
  click(find("join_cancel"));
  ASSERT_TRUE(runUntil([&] { return result->done; }));
}

TEST_F(InvitationsGuiTest, FirstRunPagesAndThePasteTextPage) {
  auto result = startTask(pushJoinNetworkPage(*base, *store));
  find("join_option_text");
  bothThemes("join_onboarding_choices");

  click(find("join_option_text"));
  Gtk::Widget& field = find("invitation_text_field");
  {
    // Empty, the field is six lines of its own font high and shows its hint.
    auto context = field.get_pango_context();
    // Pango gives font metrics in 1024ths of a pixel. A line of 17,900 units is cut to 17 pixels,
    // so the field would have to be at least 102 high.
    auto metrics = context->get_metrics(context->get_font_description());
    EXPECT_GE(field.get_allocated_height(), 6 * ((metrics.get_ascent() + metrics.get_descent()) / PANGO_SCALE));
    bothThemes("join_onboarding_text_page_empty");
  }
  // An ordinary web link is text but no invitation, so the page has to refuse it in place and stay
  // open for the next try.
  type(field, "https://example.org/join/abc");
  click(find("invitation_text_review"));
  EXPECT_EQ(dynamic_cast<Gtk::Label&>(find("invitation_text_error")).get_text(), join_text::kNotAnInvitationText);
  bothThemes("join_onboarding_text_page");

  // The name belongs to a widget inside the field, while setText belongs to the QuarnTextField
  // around it, so the parents are climbed until one fits. Without one the loop ends at null.
  Gtk::Widget* holder = &field;
  while (holder && !dynamic_cast<QuarnTextField*>(holder)) holder = holder->get_parent();
  ASSERT_TRUE(holder);
  // This time the bare contents of the invitation file are entered, not the encoded code, so the
  // page has to take that form as well.
  dynamic_cast<QuarnTextField*>(holder)->setText(invitationBytes());
  click(find("invitation_text_review"));
  find("join_onboarding_confirm", 5000);
  EXPECT_TRUE(gone("invitation_text_page"));
  bothThemes("join_onboarding_review");

  // Escape on the review page leaves it with nothing.
  pressKey(*window, GDK_KEY_Escape);
  ASSERT_TRUE(runUntil([&] { return result->done; }));
  EXPECT_FALSE(result->value.value_or(std::nullopt).has_value());
}

TEST_F(InvitationsGuiTest, ShareDialogCopiesTheCodeAndSavesAnOwnerOnlyFile) {
  joinSeeded();
  TempDir out;
  const std::string target = out.path() + "/saved.quarnnet";
  // The target exists already, so saving has to replace its contents and still end with the
  // owner-only mode checked below.
  writeFile(target, "old");
  // The checks inside run when the save button is clicked. No pick function is given, because this
  // dialog only saves.
  setFilePickerFake(FilePickerFake{.pick = nullptr, .save = [target](const SavePathOptions& o) {
                                     EXPECT_EQ(o.title, "Save network invitation");
                                     EXPECT_EQ(o.suggestedName, "Harbor Watch.quarnnet");
                                     return std::optional<std::string>(target);
                                   }});
  auto shown = startTask(showNetworkInvitation(*base, *store, *store->primaryPublisher()));
  click(find("share_invitation_copy"));
  auto& notice = dynamic_cast<Gtk::Label&>(find("share_invitation_notice"));
  EXPECT_EQ(notice.get_text(), share_text::kCopied);
  ASSERT_TRUE(registry.clipboard->text);
  // The copied text is decoded again, and the bytes are then compared with the saved file, so both
  // ways out have to carry the same invitation.
  auto copied = decodeInvitationCode(*registry.clipboard->text);
  ASSERT_TRUE(copied);
  EXPECT_NE(copied->find("Harbor Watch"), std::string::npos);
  bothThemes("share_invitation_dialog");

  click(find("share_invitation_save"));
  ASSERT_TRUE(runUntil([&] { return readFile(target) == *copied; }));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The mask drops the file type and keeps the permission bits; 0600 lets only the owner read and
  // write.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The person is told where the file went.
  ASSERT_TRUE(runUntil([&] { return nav->snackBars().current() != nullptr; }));
  EXPECT_EQ(nav->snackBars().current()->text, "Invitation saved as saved.quarnnet in " + out.path());
  pump(400);
  bothThemes("share_invitation_saved");
  ASSERT_TRUE(runUntil([&] { return enabled(find("share_invitation_done")); }));
  click(find("share_invitation_done"));
  ASSERT_TRUE(runUntil([&] { return shown->done; }));
}

TEST_F(InvitationsGuiTest, ShareQuarnSheetLeadsToTheNetworkInvitation) {
  joinSeeded();
  const std::string id = *store->identityHash();
  auto shown = startTask(showShareQuarnSheet(*base, id, store->primaryPublisher(), *store));
  find("share_quarn_id_row");
  bothThemes("share_quarn_sheet");

  // The id is included at first, so this click turns it off. Its row has to go, and the shared
  // text must no longer hold the id.
  click(find("share_quarn_include_id"));
  EXPECT_TRUE(gone("share_quarn_id_row"));
  click(find("share_quarn_share"));
  ASSERT_TRUE(runUntil([&] { return shown->done; }));
  ASSERT_TRUE(registry.clipboard->text);
  EXPECT_EQ(registry.clipboard->text->find(id), std::string::npos);

  // Sharing ended the first sheet, so the way to the network invitation needs a new one.
  shown = startTask(showShareQuarnSheet(*base, id, store->primaryPublisher(), *store));
  Gtk::Widget& network = find("share_quarn_network");
  ASSERT_TRUE(enabled(network));
  click(network);
  find("share_invitation_dialog");
  EXPECT_TRUE(gone("share_quarn_sheet"));
  click(find("share_invitation_done"));
  ASSERT_TRUE(runUntil([&] { return shown->done; }));
}

TEST_F(InvitationsGuiTest, EntryActionsAndWhatsNew) {
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
  column->pack_start(*Gtk::make_managed<NetworkEntryActions>(*store, NetworkEntryVariant{.showNetworksLink = true},
                                                             Insets::all(14)),
                     Gtk::PACK_SHRINK);
  column->pack_start(*Gtk::make_managed<NetworkEntryActions>(
                         *store, NetworkEntryVariant{.onboarding = true, .showNetworksLink = true}, Insets::all(12)),
                     Gtk::PACK_SHRINK);
  base->pack_start(*column, Gtk::PACK_SHRINK);
  base->show_all();
  pump(100);
  // Both cards ask for the link, but only one shows it: the first-run setting wins over
  // showNetworksLink.
  EXPECT_EQ(findAllByName(*window, "network_entry_networks").size(), 1u); // never in the first-run variant
  EXPECT_EQ(findAllByName(*window, "network_entry_invite").size(), 0u);
  bothThemes("network_entry_actions_no_network");
  joinSeeded();
  // The cards are not rebuilt after the join, so the invite action has to appear because they
  // follow the store.
  ASSERT_TRUE(runUntil([&] { return findByName(*window, "network_entry_invite") != nullptr; }));
  bothThemes("network_entry_actions_network");

  // Both cards carry a join action of this name, so the first one found is used.
  click(*findAllByName(*window, "network_entry_join").front());
  find("join_network_dialog");
  click(find("join_cancel"));
  EXPECT_TRUE(gone("join_network_dialog"));

  auto answer = startTask(showRosterWhatsNewDialog(*base));
  find("whats_new_explore");
  bothThemes("roster_whats_new");
  click(find("whats_new_explore"));
  ASSERT_TRUE(runUntil([&] { return answer->done; }));
  // Explore answers true and done false. An empty answer would match neither, so closing without a
  // choice cannot pass for one.
  EXPECT_EQ(answer->value.value_or(std::nullopt), true);
  answer = startTask(showRosterWhatsNewDialog(*base));
  click(find("whats_new_done"));
  ASSERT_TRUE(runUntil([&] { return answer->done; }));
  EXPECT_EQ(answer->value.value_or(std::nullopt), false);
}

TEST_F(InvitationsGuiTest, ACreatedNetworkOpensItsInvitationOnlyOutsideFirstRun) {
  joinSeeded();
  const std::string joined = store->primaryPublisher()->orgId;
  // The openers are shared by the whole process. The copy is put back at the end, or later tests
  // would get the fake create screen.
  const NetworkScreenOpeners saved = networkScreenOpeners();
  std::string created;
  // Takes the place of the create screen and answers at once. The id is captured by reference, so
  // the test chooses it anew before each click.
  networkScreenOpeners().createNetwork = [&created](Gtk::Widget&, QuarnProvider&, bool) -> Task<std::optional<CreatedNetwork>> {
    co_return CreatedNetwork{created, "Anything"};
  };
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
  auto* card = Gtk::make_managed<NetworkEntryActions>(*store, NetworkEntryVariant{}, Insets{});
  card->set_name("card_block");
  auto* firstRun = Gtk::make_managed<NetworkEntryActions>(*store, NetworkEntryVariant{.onboarding = true}, Insets{});
  firstRun->set_name("first_run_block");
  column->pack_start(*card, Gtk::PACK_SHRINK);
  column->pack_start(*firstRun, Gtk::PACK_SHRINK);
  base->pack_start(*column, Gtk::PACK_SHRINK);
  base->show_all();
  pump(100);
  // Both blocks hold a create button of the same name, so the block is looked up first and the
  // button inside it.
  auto createIn = [&](const std::string& block) -> Gtk::Widget& { return *findByName(*findByName(*window, block), "network_entry_create"); };

  // Not listed by the store: nothing opens and the roster is not fetched.
  created = "0000000000000000ffffffffffffffff";
  const auto fetches = server->receivedRequests("get_network_roster_status").size();
  click(createIn("card_block"));
  // Nothing is expected to happen, so there is no event to wait for; a fixed pause gives a wrong
  // reaction time to show.
  pump(300);
  EXPECT_EQ(server->receivedRequests("get_network_roster_status").size(), fetches);
  EXPECT_FALSE(findByName(*window, "share_invitation_dialog"));

  // In first-run setup a created network never opens its invitation (the
  // setup page says what comes next itself).
  created = joined;
  click(createIn("first_run_block"));
  // The roster request shows that the created network was taken up. Only after it does a missing
  // dialog prove anything.
  ASSERT_TRUE(runUntil([&] { return server->receivedRequests("get_network_roster_status").size() > fetches; }));
  pump(300);
  EXPECT_FALSE(findByName(*window, "share_invitation_dialog"));
  // No message at all or one with another text is fine here; only the creation notice is ruled
  // out.
  EXPECT_TRUE(!nav->snackBars().current() || nav->snackBars().current()->text != "Network created");

  // Elsewhere the person is told, and once it can be shared, its invitation opens.
  click(createIn("card_block"));
  ASSERT_TRUE(runUntil([&] { return nav->snackBars().current() != nullptr; }));
  EXPECT_EQ(nav->snackBars().current()->text, "Network created");
  find("share_invitation_dialog");
  click(find("share_invitation_done"));
  EXPECT_TRUE(gone("share_invitation_dialog"));
  networkScreenOpeners() = saved;
}

// The root's wrapper with a platform that hands invitations over: each
// connection drains one; bytes open the join dialog, an error the alert.
TEST_F(InvitationsGuiTest, HandedInvitationsOpenTheJoinDialogAndRefusalsTheAlert) {
  const std::string bytes = invitationBytes();
  // Served from the front: the first take gets the invitation, the second the refusal, and later
  // ones null.
  std::vector<engine::ChannelValue> answers = {
      Json{{"bytes", Json::binary(std::vector<std::uint8_t>(bytes.begin(), bytes.end()))}},
      Json{{"error", "too_large"}}};
  registry.invitationChannel = [&answers](const engine::MethodCall& call) {
    // Another method gets an empty success and uses up no answer, so only takes count against the
    // list.
    if (call.method != "take" || answers.empty()) return engine::MethodResponse::success(nullptr);
    engine::ChannelValue next = answers.front();
    answers.erase(answers.begin());
    return engine::MethodResponse::success(next);
  };
  NavigatorKey key;
  // A window holds a single child, so the navigator from SetUp has to go before the scope can be
  // added. From here on nav and base point to destroyed widgets and must not be used.
  delete window->get_child();
  // The scope makes a store of its own, whose first connection sets off the first take.
  auto* scope = Gtk::make_managed<StoreScope>([this]() { return std::make_unique<QuarnProvider>(storeDeps()); });
  auto* navigator = Gtk::make_managed<Navigator>(&key);
  navigator->pushPage(Gtk::make_managed<Gtk::Box>());
  scope->pack_start(*Gtk::make_managed<NetworkInvitationInbox>(navigator, key), Gtk::PACK_EXPAND_WIDGET);
  window->add(*scope);
  window->show_all();

  find("join_service_accept", 8000);
  EXPECT_EQ(dynamic_cast<Gtk::Label&>(find("join_title")).get_text(), "Join Harbor Watch?");
  click(find("join_cancel"));
  EXPECT_TRUE(gone("join_network_dialog"));

  // The next connection drains again: this time the platform cannot hand it over.
  server->dropAllConnections();
  // The longer wait covers the reconnection, which has to come before the second take.
  click(find("invitation_unopenable_done", 10'000));
  EXPECT_TRUE(gone("invitation_unopenable"));
  // Both answers were asked for, one on each connection.
  EXPECT_TRUE(answers.empty());
}

} // namespace
} // namespace quarn::test
