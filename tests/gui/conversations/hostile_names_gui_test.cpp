// Names a hostile device can announce (a direction override, ten thousand
// invisible characters and a megabyte of text) in the conversation list and
// the thread headers: clicking them crashes nothing, and nothing they are
// shown in grows wider than the window.
#include "lib/widgets/kit_access.hpp"
#include "tests/gui/conversations/comms_fixture.hpp"
#include "lib/widgets/widget_key.hpp"

namespace quarn::test {
namespace {

const char* const kHostilePeer = "0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e";
const char* const kHostileGroup = "hostile-group";

std::string hostileName() {
  std::string name = "\u202E" "evil.exe" "\u202C";
  for (int i = 0; i < 10'000; ++i) name += "\u200B";
  return name + std::string(1024 * 1024, 'x');
}

// The widgets under `root` that show text: labels, and widgets that draw
// their text themselves (a conversation row draws its name).
void collectTexts(Gtk::Widget& root, std::vector<Gtk::Widget*>& out) {
  if (dynamic_cast<Gtk::Label*>(&root) || dynamic_cast<DrawnText*>(&root)) out.push_back(&root);
  if (auto* container = dynamic_cast<Gtk::Container*>(&root)) {
    for (Gtk::Widget* child : container->get_children()) collectTexts(*child, out);
  }
}

std::string textOf(Gtk::Widget& widget) {
  if (auto* label = dynamic_cast<Gtk::Label*>(&widget)) return label->get_text();
  return dynamic_cast<DrawnText&>(widget).drawnText();
}

class HostileNamesGui : public CommsGuiTest {
protected:
  // The labels (or drawn texts) under `root` that show the name, checked on
  // the way: cut to a few words, without the override, asking for no great
  // width.
  std::size_t checkNameLabels(Gtk::Widget& root) {
    std::vector<Gtk::Widget*> labels;
    collectTexts(root, labels);
    std::size_t found = 0;
    for (Gtk::Widget* label : labels) {
      const std::string text = textOf(*label);
      EXPECT_EQ(text.find("\u202E"), std::string::npos) << "an override is shown: " << text.substr(0, 40);
      if (text.find("evil.exe") == std::string::npos) continue;
      ++found;
      EXPECT_LE(text.find("evil.exe"), 1u) << "a direction control is left";
      EXPECT_LE(text.size(), 1024u);
      int minimum = 0, natural = 0;
      label->get_preferred_width(minimum, natural);
      EXPECT_LE(natural, 600) << quarn::widgetKey(*label);
      EXPECT_LE(label->get_allocated_width(), window->get_allocated_width());
    }
    return found;
  }

  void windowKeepsItsWidth() {
    int minimum = 0, natural = 0;
    window->get_preferred_width(minimum, natural);
    EXPECT_LE(minimum, 1000);
    EXPECT_EQ(window->get_allocated_width(), 1000);
  }
};

TEST_F(HostileNamesGui, AMegabyteNameIsCutAndBoundedInTheListAndTheThreadHeaders) {
  const std::string name = hostileName();
  auto conversations = server->handlerOf("get_conversations");
  server->script("get_conversations", [conversations, name](standin::StandinServer& s, const standin::StandinRequest& r) {
    std::optional<Json> reply = conversations(s, r);
    Json row = Json::object();
    row["peer_hash"] = kHostilePeer;
    row["display_name"] = name;
    row["last_message"] = "\u202Etxt.exe\u202C " + std::string(4000, 'y');
    row["timestamp"] = "2099-01-01T00:00:00Z";
    row["unread_count"] = 1;
    (*reply)["conversations"].push_back(std::move(row));
    return reply;
  });
  auto groups = server->handlerOf("list_groups");
  server->script("list_groups", [groups, name](standin::StandinServer& s, const standin::StandinRequest& r) {
    std::optional<Json> reply = groups(s, r);
    Json group = Json::object();
    group["group_id"] = kHostileGroup;
    group["name"] = name;
    group["member_count"] = 3;
    group["updated_at"] = "2099-01-01T00:00:00Z";
    (*reply)["groups"].push_back(std::move(group));
    return reply;
  });
  spawn(store->fetchConversations(), "conversations");
  spawn(store->fetchGroups(), "groups");
  ASSERT_TRUE(runUntil([&] { return store->getGroup(kHostileGroup) && store->conversations().size() >= 6; }, 5000));

  showComms(1000);
  const std::string directRow = std::string("conv_row_") + kHostilePeer;
  const std::string groupRow = std::string("group_row_") + kHostileGroup;
  // A click builds the row if the list had not yet, and opens the thread.
  tap(directRow);
  ASSERT_EQ(screen->state().selectedPeer(), std::string(kHostilePeer));
  settle(300);
  EXPECT_GE(checkNameLabels(*find(directRow)), 1u);
  Gtk::Widget* title = find("thread_title");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(checkNameLabels(*title), 1u);
  windowKeepsItsWidth();
  shots("chats_hostile_thread");

  tap(groupRow);
  ASSERT_EQ(screen->state().selectedGroup(), std::string(kHostileGroup));
  settle(300);
  EXPECT_GE(checkNameLabels(*find(groupRow)), 1u);
  title = find("thread_title");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(checkNameLabels(*title), 1u);
  windowKeepsItsWidth();
  shots("chats_hostile_group");
}

} // namespace
} // namespace quarn::test
