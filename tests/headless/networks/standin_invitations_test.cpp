// Invitations against the in-process stand-in through the store: the seeded
// invitation, preview and join through the join flow, activation restarting
// the back end into the joined network, and exporting it again.
#include <sys/stat.h>

#include "lib/screens/networks/logic/join_network_flow.hpp"
#include "lib/utils/base64.hpp"
#include "lib/utils/network_invite_code.hpp"
#include "standin/handlers.hpp"
#include "tests/headless/store/store_fixture.hpp"

namespace quarn::test {
namespace {

// Sends invitation requests to the in-process server and checks the replies, the files it writes
// under its home directory and what the store then shows. Seeding and edits to the server's state
// come before connectStore, so the store starts from them. JoinNetworkFlow gets its network access
// as callbacks from flowDeps, so its requests travel over the store's own connection and send can
// mix direct requests in between. A join ends in a restart that waits on the test clock, so it is
// started as a task and driven by pump.
unsigned modeOf(const std::string& path) {
  struct stat st {};
  // A failed stat gives 0, which cannot pass for the expected 0600. The mask drops the file type
  // bits.
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

class StandinInvitationsTest : public StoreFixture {
protected:
  std::string home() { return server->home(); }
  Json& section(const std::string& name) { return server->state().section(name); }

  Json send(const std::string& action, Json payload) {
    auto out = run(store->ws().sendRequest(action, std::move(payload)));
    return out->value.value_or(Json());
  }

  JoinNetworkDeps flowDeps() {
    JoinNetworkDeps d;
    // The callbacks copy this raw pointer, so the flow and its tasks must not outlive the store.
    QuarnProvider* s = store.get();
    d.send = [s](std::string action, Json payload) { return s->ws().sendRequest(std::move(action), std::move(payload)); };
    d.selectedNetwork = [s]() -> std::optional<Org> {
      const Org* o = s->primaryPublisher();
      // Only the id and name are carried over, with a fixed creation time; the keyset path is left
      // out. With nothing selected the flow gets nullopt.
      return o ? std::optional<Org>(Org::fromMap(Json{{"org_id", o->orgId}, {"display_name", o->displayName},
                                                      {"created_at", 0}}))
               : std::nullopt;
    };
    d.activateSelectedNetwork = [s]() { return s->activateSelectedNetwork(); };
    return d;
  }

  void pump(const std::shared_ptr<Outcome<bool>>& out) {
    // At most 60 steps of 750 ms, so 45 seconds of test time, before finish reports a task that
    // never ended.
    for (int i = 0; i < 60 && !out->done; ++i) {
      // The clock moves only while the flow waits on it, so the time it
      // takes is the same on a slow machine.
      runUntilWaitingOnClock();
      if (out->done) break;
      clock.advance(750);
    }
    ASSERT_TRUE(finish(out));
  }
};

TEST_F(StandinInvitationsTest, SeededInvitationJoinsAndRestartsIntoTheNetwork) {
  standin::seedInvitations(*server);
  const std::string file = home() + "/invitations/Harbor Watch.quarnnet";
  const std::string bytes = readFile(file);
  ASSERT_FALSE(bytes.empty());
  EXPECT_LT(bytes.size(), 2048u);
  EXPECT_EQ(modeOf(file), 0600u);
  // The text file carries the same invitation as the binary one, so decoding it must give back the
  // same bytes.
  EXPECT_EQ(decodeInvitationCode(readFile(home() + "/invitations/Harbor Watch code.txt")), bytes);

  connectStore();
  JoinNetworkFlow flow(flowDeps());
  std::vector<std::string> joined;
  // Names are collected in a list so that a callback fired twice would show as two entries.
  flow.setOnJoined([&](std::string name) { joined.push_back(name); });
  run(flow.previewBytes(bytes));
  ASSERT_TRUE(flow.preview()) << flow.error().value_or("");
  EXPECT_EQ(flow.networkName(), "Harbor Watch");
  EXPECT_TRUE(flow.changesService());
  EXPECT_FALSE(flow.changesAllocation());
  EXPECT_FALSE(flow.switchesFrom());

  // Not accepting the service change is refused by the back end too.
  Json refused = send("join_network_invitation", {{"data_b64", *flow.invitationText()}, {"accept_service_change", false}});
  // This request went round the flow, so the refusal is the back end's own check and the flow can
  // still join afterwards.
  EXPECT_EQ(refused.value("event", ""), "error");
  EXPECT_EQ(refused.value("code", ""), "service_change_not_accepted");

  flow.setAcceptServiceChange(true);
  auto joining = startTask(flow.join());
  ASSERT_TRUE(waitForRequests("restart_backend", 1));
  pump(joining);
  EXPECT_EQ(joined, std::vector<std::string>{"Harbor Watch"});
  EXPECT_EQ(server->lastExitCode(), 42);
  // The message is evaluated only when the check fails, which is when the optional holds a value
  // to dereference.
  EXPECT_FALSE(store->activationError().has_value()) << *store->activationError();

  // The store lists the network, selected, with a keyset; the roster too.
  ASSERT_TRUE(store->primaryPublisher());
  const Org& org = *store->primaryPublisher();
  EXPECT_EQ(org.displayName, "Harbor Watch");
  // Has to hold before identityFilePath is dereferenced below.
  ASSERT_TRUE(org.hasKeyset());
  EXPECT_EQ(readFile(*org.identityFilePath).size(), 64u);
  EXPECT_EQ(modeOf(*org.identityFilePath), 0600u);
  run(store->fetchNetworkRosterStatus());
  const Json& networks = store->networkRoster()["networks"];
  ASSERT_TRUE(networks.is_array());
  bool listed = false;
  // Hash and state must match in the same entry; another joined network does not count.
  for (const Json& n : networks) listed |= n.value("network_hash", "") == org.orgId && n.value("membership_state", "") == "joined";
  EXPECT_TRUE(listed);

  // Exported again it previews as the same network with nothing to change.
  Json exported = send("export_network_invitation", {{"org_id", org.orgId}});
  ASSERT_EQ(exported.value("event", ""), "network_invitation");
  auto again = base64Decode(exported.value("data_b64", ""));
  ASSERT_TRUE(again);
  EXPECT_EQ(decodeInvitationCode(encodeInvitationCode(*again)), *again);
  Json preview = send("preview_network_invitation", {{"data_b64", exported["data_b64"]}});
  EXPECT_EQ(preview.value("event", ""), "network_invitation_preview");
  // The defaults are the opposite of what is expected, so a reply without these fields fails.
  EXPECT_EQ(preview.value("changes_service", true), false);
  EXPECT_EQ(preview.value("changes_allocation", true), false);
  EXPECT_EQ(preview.value("keeps_sync_off", true), false);
}

TEST_F(StandinInvitationsTest, RefusesWhatItCannotExportOrRead) {
  // This entry has no keyset path, so exporting "aa" finds the network but no keys, while "zz"
  // finds no network.
  section("orgs")["orgs"] = Json::array({{{"org_id", "aa"}, {"display_name", "No Keys"}, {"created_at", 1}}});
  connectStore();
  struct Case {
    std::string action;
    Json payload;
    std::string code;
  };
  const Case cases[] = {
      {"export_network_invitation", {{"org_id", "aa"}}, "no_keyset"},
      {"export_network_invitation", {{"org_id", "zz"}}, "unknown_org"},
      {"preview_network_invitation", {{"data_b64", base64Encode("{\"a\":1}")}}, "invalid_invitation"},
      {"preview_network_invitation", {{"data_b64", "not base64!"}}, "invalid_invitation"},
      {"join_network_invitation", {{"data_b64", base64Encode("{}")}, {"accept_service_change", true}},
       "invalid_invitation"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action + " " + c.payload.dump());
    Json reply = send(c.action, c.payload);
    EXPECT_EQ(reply.value("event", ""), "error");
    EXPECT_EQ(reply.value("code", ""), c.code);
  }
  // The cases above check only the code; this one checks the text sent beside it.
  Json bad = send("preview_network_invitation", {{"data_b64", "e30="}});
  EXPECT_EQ(bad.value("error", ""), "Invalid invitation");
}

TEST_F(StandinInvitationsTest, SomeoneSendsTheCodeInAChatOnce) {
  standin::seedMesh(*server);
  standin::seedInvitations(*server);
  standin::seedInvitations(*server); // a second start schedules nothing more
  // Goes well past the time at which the message is due, so a second scheduled copy would have
  // arrived too.
  clock.advance(25'000);
  runFor(20);
  const std::string code = readFile(home() + "/invitations/Harbor Watch code.txt");
  int found = 0;
  for (const Json& c : section("messages")["conversations"]) {
    for (const Json& m : c.value("messages", Json::array())) {
      // The file's last character is left out of the search, so a message without that ending
      // still matches. A message adds at most one.
      found += m.value("content", "").find(code.substr(0, code.size() - 1)) != std::string::npos;
    }
  }
  EXPECT_EQ(found, 1);
}

} // namespace
} // namespace quarn::test
