// A thread read the way a screen reader reads it (the ATK tree of the
// process): a direct thread holding pictures (one's own among them), a
// voice note, files and reactions, a group thread, and every sheet and
// dialog they open. Each piece says what it is and whose; no control goes
// unnamed or is read by an icon glyph, no dialog is nameless, and no two
// controls on screen share a name and role while acting on different
// things.
#include <atk/atk.h>

#include <functional>
#include <map>
#include <tuple>
#include <set>

#include "lib/theme/logic/material_icons.hpp"
#include "lib/utils/file_size.hpp"
#include "lib/widgets/kit_access.hpp"
#include "lib/widgets/logic/delivery.hpp"
#include "lib/widgets/navigator.hpp"
#include "standin/handlers/mesh_media.hpp"
#include "tests/gui/conversations/comms_fixture.hpp"
#include "lib/widgets/widget_key.hpp"

namespace quarn::test {
namespace {

bool threadAuditRoleIsControl(AtkRole role) {
  switch (role) {
  case ATK_ROLE_PUSH_BUTTON:
  case ATK_ROLE_TOGGLE_BUTTON:
  case ATK_ROLE_RADIO_BUTTON:
  case ATK_ROLE_CHECK_BOX:
  case ATK_ROLE_PAGE_TAB:
  case ATK_ROLE_MENU_ITEM:
  case ATK_ROLE_ENTRY:
  case ATK_ROLE_TEXT:
  case ATK_ROLE_COMBO_BOX:
  case ATK_ROLE_SLIDER:
  case ATK_ROLE_LINK: return true;
  default: return false;
  }
}

// What is on screen in one state of the window, read from the top.
class ThreadAudit {
public:
  explicit ThreadAudit(std::string screen) : screen_(std::move(screen)) {}

  // `scope` is the dialog the object stands in: a modal dialog's controls
  // are met apart from those behind its barrier, which cannot be reached.
  void walk(AtkObject* o, const std::string& path, const std::string& scope = "") {
    AtkStateSet* states = atk_object_ref_state_set(o);
    GtkWidget* widget = GTK_IS_ACCESSIBLE(o) ? gtk_accessible_get_widget(GTK_ACCESSIBLE(o)) : nullptr;
    const bool shown = atk_state_set_contains_state(states, ATK_STATE_VISIBLE) && (!widget || gtk_widget_get_mapped(widget));
    const bool focusable = atk_state_set_contains_state(states, ATK_STATE_FOCUSABLE);
    g_object_unref(states);
    if (!shown) return;
    ++objects_;
    const AtkRole role = atk_object_get_role(o);
    const std::string name = atk_object_get_name(o) ? atk_object_get_name(o) : "";
    const std::string description = atk_object_get_description(o) ? atk_object_get_description(o) : "";
    const std::string key = quarn::widgetKey(widget);
    const std::string here = path + "/" + atk_role_get_name(role) + (key.empty() ? "" : "[" + key + "]") +
                             (name.empty() ? "" : "\"" + name + "\"");
    const bool container = role == ATK_ROLE_FRAME || role == ATK_ROLE_SCROLL_PANE || role == ATK_ROLE_VIEWPORT;
    const bool actionable = ATK_IS_ACTION(o) && atk_action_get_n_actions(ATK_ACTION(o)) > 0;
    const bool control = !container && (threadAuditRoleIsControl(role) || actionable || focusable);
    if (control && name.empty()) fail(here, "a control without a name");
    if (role == ATK_ROLE_DIALOG && name.empty()) fail(here, "a dialog without a name");
    if (containsPrivateUse(name) || containsPrivateUse(description)) fail(here, "an icon glyph read as text");
    if (control && !key.empty() && !key.starts_with("quarn_")) {
      const char* id = atk_object_get_accessible_id(o);
      if (!id || key != id) fail(here, "a keyed control without its key as accessible id");
    }
    // Two keyed controls alike in name and role act on one thing only when
    // they carry one key.
    if (control && !name.empty() && !key.empty()) {
      auto [it, added] = alike_.try_emplace({scope, role, name}, Alike{key, here});
      if (!added && it->second.key != key) {
        fail(here, "a control named like " + it->second.path + " acting on something else");
      }
    }
    const int n = atk_object_get_n_accessible_children(o);
    for (int i = 0; i < n; ++i) {
      if (AtkObject* child = atk_object_ref_accessible_child(o, i)) {
        walk(child, here, role == ATK_ROLE_DIALOG ? here : scope);
        g_object_unref(child);
      }
    }
  }

  const std::vector<std::string>& problems() const { return problems_; }
  int objects() const { return objects_; }

private:
  struct Alike {
    std::string key;
    std::string path;
  };
  void fail(const std::string& where, const std::string& what) {
    if (seen_.insert(where + what).second) problems_.push_back(screen_ + ": " + what + ": " + where);
  }
  std::string screen_;
  std::vector<std::string> problems_;
  std::set<std::string> seen_;
  std::map<std::tuple<std::string, AtkRole, std::string>, Alike> alike_;
  int objects_ = 0;
};

class ThreadAccessGui : public CommsGuiTest {
protected:
  std::vector<std::string> problems;

  void SetUp() override {
    CommsGuiTest::SetUp();
    standin::seedAttachmentSamples(*server);
    // One's own picture without a word, and reactions on two messages.
    for (Json& c : server->state().section("messages")["conversations"]) {
      if (c.value("peer_hash", "") != kAna) continue;
      Json& list = c["messages"];
      for (Json& m : list) {
        if (m.value("content", "") == "Morning! Are you joining the ridge walk?") {
          m["reactions"] = Json::array({Json{{"emoji", "\U0001F44D"}, {"count", 2}, {"mine", true}}});
        }
        if (m.value("content", "") == "Yes, leaving at nine.") {
          m["reactions"] = Json::array({Json{{"emoji", "\u2764\uFE0F"}, {"count", 1}, {"mine", false}}});
        }
      }
      Json own = list.back();
      own["message_id"] = "own-picture-0001";
      own["direction"] = "sent";
      own["content"] = "";
      own["status"] = "delivered";
      own["attachment_type"] = "image";
      own["attachment_name"] = "camp.png";
      own["_media"] = standin::mesh_media::picture(1);
      own["attachment_size"] = standin::mesh_media::decodedSize(own["_media"].get<std::string>());
      own["reactions"] = Json::array();
      own["timestamp"] = "2030-01-01T00:00:00Z";
      list.push_back(std::move(own));
    }
    server->state().save();
  }

  MessagePtr anaMessage(const std::function<bool(const Message&)>& which) const {
    for (const MessagePtr& m : store->getMessages(kAna)) {
      if (which(*m)) return m;
    }
    return nullptr;
  }
  MessagePtr named(const std::string& attachment) const {
    return anaMessage([&](const Message& m) { return m.attachmentName == attachment; });
  }

  void openAna() {
    tap(std::string("conv_row_") + kAna);
    ASSERT_TRUE(runUntil([&] { return named("camp.png") && named("summit.jpg"); }, 5000));
    settle(300);
  }

  // Scrolls the thread until the widget is built and in view.
  void reveal(const std::string& key) {
    auto* scroll = dynamic_cast<Gtk::ScrolledWindow*>(find(std::string("comms_message_list_") + kAna));
    ASSERT_NE(scroll, nullptr);
    auto adj = scroll->get_vadjustment();
    if (!find(key)) {
      adj->set_value(adj->get_upper());
      settle(120);
      for (int i = 0; i < 60 && !find(key) && adj->get_value() > 0; ++i) {
        adj->set_value(std::max(0.0, adj->get_value() - adj->get_page_size() * 0.8));
        settle(120);
      }
    }
    for (int i = 0; i < 8; ++i) {
      Gtk::Widget* w = find(key);
      ASSERT_NE(w, nullptr) << key;
      int x = 0, y = 0;
      ASSERT_TRUE(w->translate_coordinates(*scroll, 0, 0, x, y));
      const int h = w->get_allocated_height();
      double shift = 0;
      if (y < 40) shift = y - 60;
      else if (y + h > adj->get_page_size() - 20) shift = y + h - adj->get_page_size() + 40;
      if (shift == 0) break;
      adj->set_value(std::clamp<double>(adj->get_value() + shift, 0, adj->get_upper() - adj->get_page_size()));
      settle(150);
    }
    settle(200);
  }

  AtkObject* accessibleOf(const std::string& key) {
    Gtk::Widget* w = find(key);
    return w ? gtk_widget_get_accessible(w->gobj()) : nullptr;
  }
  std::string nameOf(const std::string& key) {
    AtkObject* a = accessibleOf(key);
    return a && atk_object_get_name(a) ? atk_object_get_name(a) : "<none>";
  }
  std::string descriptionOf(const std::string& key) {
    AtkObject* a = accessibleOf(key);
    return a && atk_object_get_description(a) ? atk_object_get_description(a) : "<none>";
  }

  void audit(const std::string& screenName) {
    screenshot(*window, "thread_audit_" + screenName);
    ThreadAudit a(screenName);
    a.walk(gtk_widget_get_accessible(GTK_WIDGET(window->gobj())), "");
    EXPECT_GT(a.objects(), 10) << screenName << ": the tree was not reached";
    problems.insert(problems.end(), a.problems().begin(), a.problems().end());
  }

  // Opens a pop-up by a press, audits it, and closes it with Escape.
  void auditPopup(const std::string& screenName, const std::function<void()>& open) {
    const std::size_t before = nav->depth();
    open();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(runUntil([&] { return nav->depth() > before; }, 3000)) << screenName;
    settle(400);
    audit(screenName);
    closeTo(before);
  }
  void closeTo(std::size_t depth) {
    for (int i = 0; i < 4 && nav->depth() > depth; ++i) {
      pressKey(*window, GDK_KEY_Escape);
      runUntil([&] { return nav->depth() <= depth; }, 1500);
    }
    settle(300);
  }
};

TEST_F(ThreadAccessGui, MediaSaysWhatItIsAndWhoseWithTheKeyOnTheControlAPressActivates) {
  showComms(1280, 720);
  openAna();
  const std::string ana = store->getPeerName(kAna);
  const MessagePtr photo = named("summit.jpg");
  const MessagePtr own = named("camp.png");
  const MessagePtr note = named("voice_message.wav");
  const MessagePtr pdf = named("route.pdf");
  ASSERT_TRUE(photo && own && note && pdf);

  // The picture: a push button carrying its key, named by whose it is.
  const std::string photoKey = "image_bubble_" + photo->id;
  ASSERT_TRUE(runUntil([&] { return store->getCachedMedia(photo->id) != nullptr; }, 5000));
  reveal(photoKey);
  ASSERT_TRUE(runUntil([&] { return dynamic_cast<KitFrame*>(find(photoKey)) && find(photoKey)->get_can_focus(); }, 5000));
  AtkObject* picture = accessibleOf(photoKey);
  EXPECT_EQ(atk_object_get_role(picture), ATK_ROLE_PUSH_BUTTON);
  EXPECT_STREQ(atk_object_get_accessible_id(picture), photoKey.c_str());
  EXPECT_EQ(nameOf(photoKey), "Picture from " + ana + ", " + formatHm(photo->timestamp));

  // One's own picture, and its row, which reads no longer as its delivery line.
  const std::string ownKey = "image_bubble_" + own->id;
  reveal(ownKey);
  ASSERT_TRUE(runUntil([&] { return find(ownKey) && find(ownKey)->get_can_focus(); }, 5000));
  EXPECT_EQ(nameOf(ownKey), "Your picture, " + formatHm(own->timestamp));
  EXPECT_EQ(descriptionOf(ownKey), "Delivered");
  EXPECT_EQ(nameOf("msg_row_" + own->id), "You, " + formatHm(own->timestamp) + ": picture");

  // The voice note's button says what a press does.
  reveal("voice_play_" + note->id);
  EXPECT_EQ(nameOf("voice_play_" + note->id).rfind("Play voice message, 0:0", 0), 0u)
      << nameOf("voice_play_" + note->id);

  // A file by its name and size.
  reveal("file_bubble_" + pdf->id);
  EXPECT_EQ(nameOf("file_bubble_" + pdf->id), "route.pdf, " + formatFileSize(*pdf->attachmentSize));

  // Reactions by their count and whether one's own is among them.
  const MessagePtr liked =
      anaMessage([](const Message& m) { return m.content == "Morning! Are you joining the ridge walk?"; });
  ASSERT_TRUE(liked);
  reveal("msg_row_" + liked->id);
  Gtk::Widget* chip = findByName(*find("msg_row_" + liked->id), "reaction_chip");
  ASSERT_NE(chip, nullptr);
  EXPECT_STREQ(atk_object_get_name(gtk_widget_get_accessible(chip->gobj())), "\U0001F44D 2, including you");
  shots("thread_media_named");
}

TEST_F(ThreadAccessGui, ThreadsAndEverythingTheyOpenPassTheAudit) {
  showComms(1280, 720);
  openAna();
  const MessagePtr photo = named("summit.jpg");
  const MessagePtr own = named("camp.png");
  ASSERT_TRUE(photo && own);
  ASSERT_TRUE(runUntil([&] { return store->getCachedMedia(photo->id) != nullptr; }, 5000));

  // The direct thread at three places of its history.
  for (const MessagePtr& m : {named("route.pdf"), named("voice_message.wav"), own}) {
    ASSERT_TRUE(m);
    reveal("msg_row_" + m->id);
    audit("direct_thread_at_" + m->attachmentName.value_or(m->id));
  }

  reveal("image_bubble_" + own->id);
  auditPopup("image_viewer", [&] { click(*find("image_bubble_" + own->id)); });
  const MessagePtr said = anaMessage([](const Message& m) { return m.content == "Yes, leaving at nine."; });
  ASSERT_TRUE(said);
  reveal("msg_row_" + said->id);
  auditPopup("message_actions", [&] { click(*find("msg_row_" + said->id), -1, -1, 3); });
  auditPopup("connection_sheet", [&] { tap("connection_detail"); });
  auditPopup("mesh_status", [&] {
    tap("comms_more");
    ASSERT_TRUE(runUntil([&] { return shown("home_menu_mesh"); }, 3000));
    settle(200);
    audit("home_menu");
    tap("home_menu_mesh");
  });

  // The message's details: in the side panel of a wide window, in a sheet
  // of a narrower one.
  reveal("msg_row_" + said->id);
  tap("msg_row_" + said->id);
  if (runUntil([&] { return shown("comms_thread_panel_card"); }, 3000)) {
    settle(300);
    audit("message_detail_panel");
    tap("comms_thread_panel_close");
  }
  resize(1000);
  reveal("msg_row_" + said->id);
  auditPopup("message_detail_sheet", [&] { tap("msg_row_" + said->id); });
  resize(1280);

  // The group thread the user owns, with its sheets, menu and dialog.
  tap(std::string("group_row_") + kTrailGroup);
  ASSERT_TRUE(runUntil([&] { return shown("group_thread") && !store->groupMembersOf(kTrailGroup).empty(); }, 5000));
  settle(400);
  audit("group_thread");
  auditPopup("group_members", [&] { tap("group_members"); });
  {
    const std::size_t base = nav->depth();
    tap("group_members");
    ASSERT_TRUE(runUntil([&] { return shown("group_add_member"); }, 3000));
    settle(300);
    auditPopup("group_add_picker", [&] { tap("group_add_member"); });
    closeTo(base);
  }
  auditPopup("group_more_menu", [&] { tap("group_more"); });
  {
    const std::size_t base = nav->depth();
    tap("group_more");
    ASSERT_TRUE(runUntil([&] { return shown("group_menu_leave"); }, 3000));
    settle(300);
    // The menu gives way to the dialog: one layer for another.
    tap("group_menu_leave");
    ASSERT_TRUE(runUntil([&] { return shown("group_leave_confirm"); }, 3000));
    settle(400);
    audit("leave_group");
    closeTo(base);
  }
  for (const std::string& p : problems) ADD_FAILURE() << p;
}

} // namespace
} // namespace quarn::test
