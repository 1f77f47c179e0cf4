// What each piece of the settings screen depends on, and when a piece may be
// built again: live mesh activity redraws figures in place and builds
// nothing; a change builds only the pieces that show it; nothing is built
// under a held pointer button, nor under the focus unless the person made
// the change or it has waited a short while.
#include <map>
#include <set>

#include "lib/providers/quarn_provider.hpp"
#include "lib/screens/settings/logic/settings_parts.hpp"
#include "standin/handlers.hpp"
#include "tests/headless/settings/settings_fixture.hpp"

namespace quarn::test {
namespace {

// The snapshots below cover exactly the parts in this list, so a part left out is compared by no
// test here and its rebuilds go unnoticed.
constexpr SettingsPart kEveryPart[] = {
    SettingsPart::banner,          SettingsPart::sideNav,           SettingsPart::footer,
    SettingsPart::homeProfile,     SettingsPart::homeLinks,         SettingsPart::appearanceTheme,
    SettingsPart::appearanceVoice, SettingsPart::appearanceBubbles, SettingsPart::connectionsList,
    SettingsPart::interfaceList,   SettingsPart::radioDetail,       SettingsPart::networkBanner,
    SettingsPart::networkFigures,  SettingsPart::networkSubs,       SettingsPart::networkActions,
    SettingsPart::transportBanner, SettingsPart::transportRelay,    SettingsPart::transportSave,
    SettingsPart::localNode,       SettingsPart::storeSource,       SettingsPart::meshDevices,
    SettingsPart::networkContacts, SettingsPart::systemVersions,    SettingsPart::securityList,
    SettingsPart::securityKeys,    SettingsPart::securityTrust,     SettingsPart::securityLocation,
    SettingsPart::securityEncryption, SettingsPart::securityProfile, SettingsPart::identityWho,
    SettingsPart::identityName,    SettingsPart::identityColours,   SettingsPart::identityActions,
    SettingsPart::identityVendor,  SettingsPart::identityAbout,     SettingsPart::support,
};

// Takes a snapshot by asking settingsPartInputs about each listed part on the same state. Two
// snapshots have the same keys by construction, which partsMoved relies on when it looks parts up.
std::map<SettingsPart, SettingsPartInputs> everyPartsInputs(const ConfigScreenState& s) {
  std::map<SettingsPart, SettingsPartInputs> out;
  for (SettingsPart p : kEveryPart) out[p] = settingsPartInputs(s, p);
  return out;
}

// The pieces whose structure (what would be built again) moved, and those
// whose live texts moved.
struct PartsMoved {
  // The two sets are filled independently, so one part can be in both: the local node case below
  // expects its switch to move in place and its card to be built.
  std::set<SettingsPart> built;
  std::set<SettingsPart> redrawn;
};

// Walks the earlier snapshot and looks each part up in the later one. at() throws if the later map
// lacks the part, so both must come from everyPartsInputs.
PartsMoved partsMoved(const std::map<SettingsPart, SettingsPartInputs>& before,
                      const std::map<SettingsPart, SettingsPartInputs>& after) {
  PartsMoved moved;
  for (const auto& [part, in] : before) {
    const SettingsPartInputs& now = after.at(part);
    if (now.structure != in.structure) moved.built.insert(part);
    // One differing field out of the four is enough to count as redrawn. A moved structure alone
    // does not, so a part that only needs building stays out of this set.
    if (now.texts != in.texts || now.busy != in.busy || now.shown != in.shown || now.checked != in.checked) {
      moved.redrawn.insert(part);
    }
  }
  return moved;
}

TEST_F(SettingsFixture, LiveMeshActivityRedrawsFiguresInPlaceAndBuildsNothing) {
  standin::seedMesh(*server);
  connectWithState();
  // The first load of peers has to be over before the baseline is taken, or its changes would be
  // counted as live activity. The short run after it lets trailing updates settle.
  ASSERT_TRUE(runUntil([&] { return !store->peers().empty(); }));
  runFor(50);
  const auto before = everyPartsInputs(*state);
  const int notifiedBefore = notified;
  // A full cycle of the people's activity: presence, announces, messages,
  // voice notes, group chatter.
  for (int i = 0; i < 8; ++i) standin::meshTick(*server);
  // Needs at least four notifications beyond the baseline count, so an empty built set below
  // cannot come simply from the ticks not having reached the store yet.
  ASSERT_TRUE(runUntil([&] { return notified > notifiedBefore + 3; }));
  runFor(100);
  const PartsMoved moved = partsMoved(before, everyPartsInputs(*state));
  // The streamed text is evaluated only when the expectation fails, and then the set is not empty,
  // so begin() can be dereferenced.
  EXPECT_TRUE(moved.built.empty()) << "a piece would be built again: "
                                   << settingsPartKey(*moved.built.begin());
  EXPECT_TRUE(moved.redrawn.count(SettingsPart::networkFigures)) << "the mesh status follows in place";
}

TEST_F(SettingsFixture, AChangeBuildsOnlyThePiecesThatShowIt) {
  connectWithState();
  using P = SettingsPart;
  // Both sets are compared whole, so a case fails for a piece too many as well as for one too few.
  // A change that makes another piece depend on the same state has to be entered here.
  struct Case {
    const char* name;
    std::function<void(ConfigScreenState&, QuarnProvider&)> change;
    std::set<SettingsPart> built;
    std::set<SettingsPart> redrawn;
  };
  const Case cases[] = {
      {"dark theme", [](ConfigScreenState&, QuarnProvider& st) { st.setThemeMode(ThemeMode::dark); },
       {P::appearanceTheme}, {}},
      {"voice quality", [](ConfigScreenState&, QuarnProvider& st) { st.setVoiceQuality(VoiceQuality::low); },
       {P::appearanceVoice}, {}},
      {"relay switched", [](ConfigScreenState& s, QuarnProvider&) { s.setEnableTransport(true); },
       // The restart latch rises with it: the banners and the save button.
       {P::networkBanner, P::transportBanner, P::transportSave}, {P::transportRelay}},
      {"local node started elsewhere",
       [](ConfigScreenState& s, QuarnProvider&) {
         s._localPn.enabled = true;
         s._localPn.address = std::string(32, 'a');
       },
       // The switch follows in place; the address card is new.
       {P::localNode}, {P::localNode}},
      {"routes refreshing", [](ConfigScreenState& s, QuarnProvider&) { s._refreshingRoutes = true; },
       {}, {P::networkActions}},
      {"an address refused", [](ConfigScreenState& s, QuarnProvider&) { s.applyCustomNode(); },
       {}, {P::storeSource}},
      {"an update check running", [](ConfigScreenState& s, QuarnProvider&) { s._checkingForUpdates = true; },
       {}, {P::identityAbout}},
      {"avatar colour picked", [](ConfigScreenState& s, QuarnProvider&) { s.chooseAvatarColor("#3B82F6"); },
       {P::identityWho, P::identityColours}, {}},
      {"a restore staged",
       [this](ConfigScreenState&, QuarnProvider& st) {
         // The scripted answer starts from what handlerOf gives for the same request and adds one
         // key. The other status fields keep their usual values, so the expected difference is
         // down to the restore transaction.
         server->script("get_network_status", [](standin::StandinServer& sv, const standin::StandinRequest& r) {
           Json status = sv.handlerOf("get_network_status")(sv, r).value_or(Json::object());
           status["restore_transaction"] = Json{{"can_cancel", true}, {"transaction_id", "t1"}};
           return std::optional<Json>(status);
         });
         spawn(st.fetchNetworkStatus());
         // The fetch is only spawned, so the case has to wait until the store holds the new key.
         // Otherwise the later snapshot could be taken from the old status.
         ASSERT_TRUE(runUntil([&] { return st.networkStatus() && st.networkStatus()->contains("restore_transaction"); }));
       },
       // The cancel button shows where it stands.
       {}, {P::securityKeys}},
      {"another section", [](ConfigScreenState& s, QuarnProvider&) { s.selectSection(Section::network); },
       {P::sideNav}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own screen state, but the store is shared and keeps what earlier cases
    // set, such as the dark theme. That is why the baseline is taken anew inside the loop.
    ConfigScreenState s(*store, host, ConfigScreenState::Options{.clock = &clock});
    // Done before the baseline, so that whatever colour it settles on is not counted as part of
    // the case's change.
    s.ensureChosenAvatarColor();
    const auto before = everyPartsInputs(s);
    c.change(s, *store);
    runFor(20);
    const PartsMoved moved = partsMoved(before, everyPartsInputs(s));
    EXPECT_EQ(moved.built, c.built);
    EXPECT_EQ(moved.redrawn, c.redrawn);
  }
}

TEST_F(SettingsFixture, NothingIsBuiltUnderAHeldPointerNorUnderTheFocusUnlessThePersonMadeTheChange) {
  struct Case {
    const char* name;
    std::optional<std::string> built;
    std::string wanted;
    PartGuard guard;
    PartStep step;
  };
  // The rows fix the precedence. Equal keys keep the piece and a missing one is built, whatever
  // the guard says. After that a held pointer always waits, even with byPerson or focusWaitOver
  // set, and those two flags lift only the wait for focus.
  const Case cases[] = {
      {"unchanged", "a", "a", {.pointerDown = true, .focusInside = true}, PartStep::keep},
      {"first build", std::nullopt, "a", {.pointerDown = true, .focusInside = true}, PartStep::build},
      {"changed, nothing in the way", "a", "b", {}, PartStep::build},
      {"changed under a held pointer", "a", "b", {.pointerDown = true}, PartStep::wait},
      {"the person's change under a held pointer", "a", "b", {.pointerDown = true, .byPerson = true}, PartStep::wait},
      {"changed under the focus", "a", "b", {.focusInside = true}, PartStep::wait},
      {"the person's change under the focus", "a", "b", {.focusInside = true, .byPerson = true}, PartStep::build},
      {"changed under the focus, waited long enough", "a", "b", {.focusInside = true, .focusWaitOver = true},
       PartStep::build},
      {"waited long enough but the pointer is held", "a", "b",
       {.pointerDown = true, .focusInside = true, .focusWaitOver = true}, PartStep::wait},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(settingsPartStep(c.built, c.wanted, c.guard), c.step) << c.name;
  }

  // The two shapes differ only in networkSub, so the frame steps below turn on that one field and
  // on the last argument, the held pointer.
  SettingsShape network;
  network.layout = SettingsLayout::wide;
  network.section = Section::network;
  SettingsShape sub = network;
  sub.networkSub = NetworkSub::mesh;
  // An unchanged shape is refreshed even during a press, since no frame has to be replaced.
  EXPECT_EQ(settingsFrameStep(network, network, true), FrameStep::refresh);
  EXPECT_EQ(settingsFrameStep(network, sub, false), FrameStep::build);
  EXPECT_EQ(settingsFrameStep(network, sub, true), FrameStep::wait) << "a press keeps the frame until its release";
  // Unlike a single piece, whose first build goes ahead under a held pointer, a first frame waits
  // for the release.
  EXPECT_EQ(settingsFrameStep(std::nullopt, sub, true), FrameStep::wait);
}

} // namespace
} // namespace quarn::test
