// The settings screen in a real window over the in-process stand-in: the
// layout by width, navigation and back, rebuilds under dialogs and while
// typing, the sections' live controls, the certificate dialog, and
// screenshots of every built page in both themes.
#include <functional>

#include "lib/theme/logic/bubble_theme.hpp"
#include "lib/widgets/kit_access.hpp"
#include "lib/widgets/kit_buttons.hpp"
#include "lib/widgets/kit_rows.hpp"
#include "standin/handlers.hpp"
#include "tests/gui/settings/config_screen_gui_fixture.hpp"

namespace quarn::test {
namespace {

// Puts the settings screen at chosen window sizes, alone or inside the shell, and compares what is
// mapped, what the screen's state holds and what the server received. A case usually shows the
// screen, taps widgets by key and lets settle wait for the open requests before it looks. The
// screen's counters tell a full layout, a rebuilt part and a refresh in place apart, and the
// store's poll tick is what sets off a refresh. Widgets can be replaced when a page is built
// again, so pointers to them are looked up anew after such steps.
TEST_F(ConfigScreenGui, NineHundredShowsTheSideNavigationAndNarrowerTheHomeList) {
  showSettings(900);
  ASSERT_TRUE(shown("settings_side_nav"));
  // Made before it was placed, the screen waited for the window's width
  // rather than laying out the narrow home list first.
  EXPECT_EQ(screen->buildCount(), 1);
  EXPECT_FALSE(shown("settings_profile_card"));
  EXPECT_TRUE(shown("settings_nav_networks"));
  EXPECT_TRUE(shown("settings_nav_permissions"));
  EXPECT_TRUE(shown("settings_nav_divider"));
  // Stronger than not being shown: the entry is not in the widget tree at all.
  EXPECT_EQ(find("settings_nav_safety"), nullptr);
  for (const char* id : {"appearance", "connections", "interfaces", "network", "security", "identity", "support"}) {
    EXPECT_TRUE(shown(std::string("settings_nav_") + id)) << id;
  }
  // Searching backwards from position 0 can match only at the start, so this tests the prefix and
  // leaves the version number open.
  EXPECT_EQ(text("settings_footer").rfind("Quarn \u00b7 v", 0), 0u);
  EXPECT_NE(text("settings_footer").find("RNS 0.9.2 \u00b7 LXMF 0.7.1"), std::string::npos);
  shoot("settings_wide_appearance");

  tap("settings_nav_network");
  EXPECT_EQ(screen->state()._section, Section::network);
  // The saved networks are counted once the store has loaded them, also 0.
  ASSERT_TRUE(runUntil([&] { return store->orgsLoaded(); }));
  settle();
  EXPECT_EQ(text("settings_orgs_count"), "0");
  shoot("settings_wide_network");

  // A narrower window keeps the selection for the section page.
  resizeWindow(899);
  // The layout changes between 899 and 900, so one pixel less is enough to swap the side
  // navigation for the home list.
  EXPECT_FALSE(shown("settings_side_nav"));
  ASSERT_TRUE(shown("settings_profile_card"));
  EXPECT_EQ(text("settings_profile_name"), "Ada");
  EXPECT_EQ(screen->state()._section, Section::network);
  shoot("settings_home");
  tap("settings_home_network");
  EXPECT_TRUE(shown("settings_page_header"));
  // Going wide again from an open section page keeps that section selected beside the navigation.
  resizeWindow(900);
  EXPECT_TRUE(shown("settings_side_nav"));
  EXPECT_EQ(screen->state()._section, Section::network);
}

// Opened this way, the section page is the bottom of the stack. Back from a sub-page returns to
// it, and the next back leaves the settings through onBack instead of going to a home list.
TEST_F(ConfigScreenGui, OpenedFromPeopleStartsOnNetworkAndBacksOutThroughItsSubPage) {
  showSettings(700, {.startOnNetwork = true, .onBack = [this]() { ++backCalls; }});
  ASSERT_TRUE(shown("settings_page_header"));
  EXPECT_TRUE(shown("settings_mesh_status"));
  tap("settings_network_sub_4"); // System
  EXPECT_TRUE(shown("settings_system_card"));
  EXPECT_EQ(text("settings_sys_lxmf"), "0.7.1");
  shoot("settings_system");

  // The button is looked up inside the header, because other pages use the same name for theirs.
  // It is looked up again for the second click, as going back may have built a new header.
  click(*findByName(*find("settings_page_header"), "bz_back_button"));
  settle();
  EXPECT_TRUE(shown("settings_mesh_status"));
  EXPECT_EQ(backCalls, 0);
  click(*findByName(*find("settings_page_header"), "bz_back_button"));
  settle();
  // The callback only counts, so the screen stays on the section page and the key presses can
  // start from there.
  EXPECT_EQ(backCalls, 1);

  // The back keys do the same on the pushed page.
  tap("settings_network_sub_1");
  pressKey(*window, GDK_KEY_Escape);
  settle();
  EXPECT_TRUE(shown("settings_mesh_status"));
  EXPECT_EQ(backCalls, 1);
  // Alt and Left on the section page itself, where back leaves the settings, hence the second
  // call.
  pressKey(*window, GDK_KEY_Left, GDK_MOD1_MASK);
  settle();
  EXPECT_EQ(backCalls, 2);
}

// Here the shell handles the back keys and has to let the settings go back one level first. The
// levels are sub-page, section page and home list, and both Escape and Alt with Left climb them
// one at a time.
TEST_F(ConfigScreenGui, TheShellsBackKeysAskTheSettingsTabFirst) {
  showShell(700);
  shell->goTab(4);
  pump(150);
  settle();
  ASSERT_TRUE(shown("settings_profile_card"));
  EXPECT_TRUE(shown("settings_top_header"));
  EXPECT_EQ(findByName(*find("settings_top_header"), "bz_back_button"), nullptr) << "a tab has no back button";
  tap("settings_home_network");
  ASSERT_TRUE(shown("settings_mesh_status"));
  pressKey(*window, GDK_KEY_Escape);
  settle();
  EXPECT_TRUE(shown("settings_profile_card"));
  tap("settings_home_network");
  tap("settings_network_sub_3");
  pressKey(*window, GDK_KEY_Left, GDK_MOD1_MASK);
  settle();
  EXPECT_TRUE(shown("settings_mesh_status")) << "back from the sub-page to the section page";
  pressKey(*window, GDK_KEY_Escape);
  settle();
  EXPECT_TRUE(shown("settings_profile_card"));
}

// The window's own minimum is 900 wide: a wide settings page that asks for
// more would hold the window there, and the narrow layout could then be
// reached only from another tab.
TEST_F(ConfigScreenGui, EveryWideSectionFitsTheSmallestWindowSoItResizesEitherWay) {
  // The radios have to be seeded before the status is fetched, or the interfaces page would have
  // no radio row to open later.
  standin::seedRadios(*server);
  auto status = startTask(store->fetchNetworkStatus());
  ASSERT_TRUE(finish(status));
  showShell(1280, 720);
  shell->goTab(4);
  settle();
  // Asks GTK for the smallest width the window can take with its present content; the natural
  // width is not needed.
  auto minimumWidth = [&] {
    int minimum = 0, natural = 0;
    window->get_preferred_width(minimum, natural);
    return minimum;
  };
  tap("settings_nav_appearance");
  const int floor = minimumWidth();
  EXPECT_LE(floor, 900);
  for (const char* id : {"connections", "interfaces", "network", "security", "identity", "support"}) {
    tap(std::string("settings_nav_") + id);
    // Equal, and not merely at most 900: a section that asks for more room than the others is
    // caught even while it still fits.
    EXPECT_EQ(minimumWidth(), floor) << id;
  }
  // The widest page, a radio's parameters (three fields a row), holds the
  // window no wider either.
  tap("settings_nav_interfaces");
  tap("interface_row_LoRa radio");
  tap("detail_section_1");
  ASSERT_TRUE(shown("detail_section_1"));
  EXPECT_EQ(minimumWidth(), floor);
  // Leaves the radio's page for a known section, which the last check expects to find again after
  // three resizes.
  tap("settings_nav_network");
  resizeTo(900, 720);
  EXPECT_EQ(window->get_allocated_width(), 900);
  EXPECT_TRUE(shown("settings_side_nav"));
  resizeTo(860, 720);
  EXPECT_TRUE(shown("settings_profile_card")) << "the narrow layout, from the settings tab itself";
  resizeTo(1280, 720);
  EXPECT_TRUE(shown("settings_side_nav"));
  // The shell made this screen, so it is found by its name; the fixture's own pointer is set only
  // by showSettings.
  auto* settings = dynamic_cast<ConfigScreen*>(find("config_screen"));
  ASSERT_NE(settings, nullptr);
  EXPECT_EQ(settings->state()._section, Section::network);
}

// Counts refreshes around single ticks: one tick gives one refresh in place, a tick under an open
// dialog gives none, and refreshing goes on once the dialog has closed.
TEST_F(ConfigScreenGui, APollTickUnderADialogDoesNotRefreshButTheNextOneDoes) {
  showSettings(1000);
  tap("settings_nav_network");
  const int frames = screen->buildCount();
  const int before = screen->inPlaceCount();
  store->pollTick().increment();
  settle();
  EXPECT_EQ(screen->inPlaceCount(), before + 1);
  EXPECT_EQ(screen->buildCount(), frames) << "a tick lays nothing out again";

  tap("settings_restart_backend");
  ASSERT_TRUE(shown("settings_confirm"));
  shoot("settings_restart_confirm");
  // Counted after the dialog is up, so whatever opening it caused is not taken for the tick's
  // work.
  const int underDialog = screen->inPlaceCount();
  store->pollTick().increment();
  settle();
  EXPECT_EQ(screen->inPlaceCount(), underDialog);
  tap("settings_confirm_cancel");
  EXPECT_FALSE(shown("settings_confirm"));
  // Counted afresh, because closing the dialog may itself refresh the page; only what the next
  // tick adds is of interest.
  const int after = screen->inPlaceCount();
  store->pollTick().increment();
  settle();
  EXPECT_EQ(screen->inPlaceCount(), after + 1);
  // The question was turned down, so no restart was asked for.
  EXPECT_TRUE(server->receivedRequests("restart_backend").empty());
}

TEST_F(ConfigScreenGui, TypingSurvivesRebuildsAndKeepsTheFocus) {
  showSettings(1000);
  tap("settings_nav_identity");
  Gtk::Widget* entry = find("settings_display_name_field");
  ASSERT_NE(entry, nullptr);
  click(*entry);
  // The click leaves the cursor at the end, so the typed text is added to the stored name: "Ada"
  // becomes "Ada Ops".
  type(*entry, " Ops");
  // All three counts are taken after the typing, so they measure the ticks alone.
  const int frames = screen->buildCount();
  const int parts = screen->partBuildCount();
  const int before = screen->inPlaceCount();
  for (int i = 0; i < 3; ++i) {
    store->pollTick().increment();
    settle(40);
  }
  // Shows that refreshes did run. Without it, the checks that nothing was rebuilt would also pass
  // if the ticks had no effect.
  EXPECT_GT(screen->inPlaceCount(), before);
  EXPECT_EQ(screen->buildCount(), frames);
  EXPECT_EQ(screen->partBuildCount(), parts) << "the ticks changed nothing the page shows";
  // The very same widget, not an equal one: a new entry would have lost the cursor and the focus.
  EXPECT_EQ(find("settings_display_name_field"), entry);
  EXPECT_EQ(screen->nameField().text(), "Ada Ops");
  EXPECT_TRUE(screen->nameField().fieldHasFocus());
  type(*entry, "!");
  EXPECT_EQ(screen->nameField().text(), "Ada Ops!") << "the cursor stayed at the end";
  EXPECT_TRUE(screen->state()._nameEdited);

  // The key holds the colour without its leading "#", while the state keeps it with one.
  tap("settings_colour_3B82F6");
  EXPECT_EQ(screen->state()._chosenAvatarColor, "#3B82F6");
  shoot("settings_identity");
  // Cancel puts back both edits, the name and the colour, to what they were before.
  tap("settings_identity_cancel");
  EXPECT_EQ(screen->nameField().text(), "Ada");
  EXPECT_EQ(screen->state()._chosenAvatarColor, "#F97316");

  // Enter in the field saves, as the button does.
  entry = find("settings_display_name_field");
  click(*entry);
  type(*entry, " 2");
  pressKey(*window, GDK_KEY_Return);
  ASSERT_TRUE(runUntil([&] { return !server->receivedRequests("set_display_name").empty(); }));
  EXPECT_EQ(server->receivedRequests("set_display_name").back().value("display_name", ""), "Ada 2");
}

// The two text fields are made by the first page that shows one: what the
// state was given before then is what they show, and they follow it and
// report typing to it from then on.
TEST_F(ConfigScreenGui, AFieldMadeByALaterPageShowsWhatTheStateHeld) {
  showSettings(1000);
  ConfigScreenState& s = screen->state();
  // A full address of 32 hex characters, the length the field's own error message asks for.
  const std::string node = "aaaabbbbccccddddaaaabbbbccccdddd";
  // Neither page has been opened yet, so these values go into the state before there is a field to
  // show them.
  s._nameController.set("Grace Ops");
  s._customNodeField.set(node);

  tap("settings_nav_identity");
  ASSERT_TRUE(shown("settings_display_name_field"));
  EXPECT_EQ(screen->nameField().text(), "Grace Ops");
  // From the state to the field, with the page open and no rebuild asked for.
  s._nameController.set("Grace");
  EXPECT_EQ(screen->nameField().text(), "Grace");

  tap("settings_nav_network");
  tap("settings_network_sub_3");
  auto* source = dynamic_cast<SegmentedControl*>(find("settings_pn_source"));
  ASSERT_NE(source, nullptr);
  // The second segment chooses a custom node, and only then is the address field shown.
  click(*source->segment(1));
  settle();
  ASSERT_TRUE(shown("settings_custom_node_field"));
  EXPECT_EQ(screen->customNodeField().text(), node);
  // The other way, from the field to the state. The checks ask that the text changed and that both
  // sides agree, not where the letter landed.
  type(*find("settings_custom_node_field"), "e");
  EXPECT_NE(screen->customNodeField().text(), node);
  EXPECT_EQ(s._customNodeField.text(), screen->customNodeField().text());
}

TEST_F(ConfigScreenGui, TheScrollPositionSurvivesARebuild) {
  // A height of 420 makes the identity page longer than its view, so there is something to scroll.
  showSettings(1000, {}, 420);
  tap("settings_nav_identity");
  auto* scroller = dynamic_cast<Gtk::ScrolledWindow*>(find("settings_scroller"));
  ASSERT_NE(scroller, nullptr);
  auto adjustment = scroller->get_vadjustment();
  // The adjustment keeps its value within upper minus page size. With an upper of 500 and a page
  // of 400 the furthest position would be 100, and a request for 120 would end there.
  ASSERT_GT(adjustment->get_upper() - adjustment->get_page_size(), 120);
  adjustment->set_value(120);
  settle();
  store->pollTick().increment();
  settle();
  // Fetched again in case the tick replaced the scroller; the position has to hold for the one now
  // on screen.
  scroller = dynamic_cast<Gtk::ScrolledWindow*>(find("settings_scroller"));
  ASSERT_NE(scroller, nullptr);
  EXPECT_EQ(scroller->get_vadjustment()->get_value(), 120);
}

TEST_F(ConfigScreenGui, AppearanceAppliesAtOnce) {
  showSettings(1000);
  auto* theme = dynamic_cast<SegmentedControl*>(find("settings_theme"));
  ASSERT_NE(theme, nullptr);
  // The second segment is the dark theme. The store has it right after the click, with no save
  // step.
  click(*theme->segment(1));
  settle();
  EXPECT_EQ(store->themeMode(), ThemeMode::dark);
  auto* voice = dynamic_cast<SegmentedControl*>(find("settings_voice_quality"));
  ASSERT_NE(voice, nullptr);
  click(*voice->segment(0));
  settle();
  EXPECT_EQ(store->voiceQuality(), VoiceQuality::low);
  EXPECT_NE(text("settings_voice_hint").find("Codec2 1200"), std::string::npos);
  tap("settings_bubble_purple");
  EXPECT_EQ(store->bubbleTheme().id, "purple");
  // The chosen style is checked, for the eye and for a screen reader, and
  // only that one.
  settle();
  // Gives nothing when the widget is missing or is no accessible control. Nothing equals neither
  // true nor false, so a wrong key fails both checks below.
  auto checked = [&](const std::string& id) {
    auto* control = dynamic_cast<AccessibleControl*>(find("settings_bubble_" + id));
    return control ? control->accessibleChecked() : std::nullopt;
  };
  EXPECT_EQ(checked("purple"), true);
  EXPECT_EQ(checked(std::string(BubbleThemes::all[0].id)), false);
  Gtk::Widget* purple = find("settings_bubble_purple");
  ASSERT_NE(purple, nullptr);
  // Searched inside the chosen style only, so a mark on another style would not count.
  EXPECT_NE(findByName(*purple, "settings_bubble_check"), nullptr);
  EXPECT_EQ(dynamic_cast<AccessibleControl*>(purple)->accessibleRole(), ATK_ROLE_RADIO_BUTTON);
  shoot("settings_bubbles_chosen");
  // The shoot helper switches only the theme host, so the dark mode chosen in the store above is
  // taken back here.
  store->setThemeMode(ThemeMode::light);
}

TEST_F(ConfigScreenGui, OfflineDeliveryAndRelayingPagesDriveTheStandIn) {
  showSettings(1000);
  tap("settings_nav_network");
  tap("settings_network_sub_3");
  ASSERT_TRUE(shown("settings_default_node"));
  shoot("settings_offline_delivery_default");

  auto* source = dynamic_cast<SegmentedControl*>(find("settings_pn_source"));
  ASSERT_NE(source, nullptr);
  click(*source->segment(1));
  settle();
  ASSERT_TRUE(shown("settings_custom_node_field"));
  // Ten characters, some of them not hex, so the address is refused on the page and no request
  // goes out.
  type(*find("settings_custom_node_field"), "not-a-node");
  tap("settings_use_node");
  EXPECT_EQ(text("settings_pn_error"), "A node address is 32 hex characters (0-9, a-f).");
  shoot("settings_offline_delivery_custom");
  EXPECT_TRUE(server->receivedRequests("set_propagation_node").empty());

  // Leads from choosing a node to running one: the page with the relay and local node switches.
  tap("settings_run_node_here");
  ASSERT_TRUE(shown("settings_relay_switch"));
  EXPECT_FALSE(shown("settings_restart_banner"));
  // Nothing has been changed yet, so there is nothing to save and no restart to announce. Flipping
  // the relay switch brings up the banner.
  EXPECT_FALSE(dynamic_cast<QuarnButton*>(find("settings_save_network_config"))->enabled());
  tap("settings_relay_switch");
  EXPECT_TRUE(shown("settings_restart_banner"));
  EXPECT_EQ(text("settings_relay_hint"), "This node will relay packets for the mesh network.");
  tap("settings_save_network_config");
  ASSERT_TRUE(runUntil([&] { return !server->receivedRequests("set_reticulum_config").empty(); }));
  // The save and the page's loads are answered before the next tap: on a
  // loaded machine the switch was tapped while they were still open, and
  // the tap did not turn the node on.
  ASSERT_TRUE(runUntil([&] { return store->ws().pendingRequestCount() == 0; }));
  settle();

  // Unlike the relay switch, this one needs no save: the state turns to enabled by itself after
  // the tap, which is waited for.
  tap("settings_local_node_switch");
  ASSERT_TRUE(runUntil([&] { return screen->state()._localPn.enabled; }));
  settle();
  ASSERT_TRUE(shown("settings_local_node_address"));
  // A node that was just turned on holds nothing yet, so both the size and the message count start
  // at zero.
  EXPECT_EQ(text("settings_local_node_storage"), "0 B of 500 MB held \u00b7 0 messages");
  shoot("settings_relaying");
}

// The mesh page's tree groups contacts under the network they were heard
// through; a collapsed network stays collapsed when the screen is rebuilt,
// because the flags belong to the settings screen, not to the tree.
TEST_F(ConfigScreenGui, MeshTreeKeepsCollapsedNetworksAcrossRebuilds) {
  // The order matters. The networks are seeded from the hashes of known peers, so the peers are
  // fetched first; they are fetched once more after the networks are loaded, so that the store's
  // view of them is up to date with the networks.
  standin::seedMesh(*server);
  ASSERT_TRUE(finish(startTask(store->fetchPeers())));
  ASSERT_GE(store->peers().size(), 4u);
  std::vector<std::string> heard;
  for (std::size_t i = 0; i < 4; ++i) heard.push_back(store->peers()[i]->destinationHash);
  standin::seedNetworks(*server, heard);
  ASSERT_TRUE(finish(startTask(store->loadOrgs())));
  ASSERT_TRUE(finish(startTask(store->fetchPeers())));
  std::string ridge;
  // The seed chooses the network's id, so it is found by its display name. If none matches, the
  // assertion below stops the test before keys are built from an empty id.
  for (const Org& org : store->orgs()) {
    if (org.displayName == "Ridgeline Crew") ridge = org.orgId;
  }
  ASSERT_FALSE(ridge.empty());

  showSettings(1000, {.startOnNetwork = true});
  tap("settings_network_sub_1");
  ASSERT_TRUE(shown("tree_header_" + ridge));
  EXPECT_EQ(text("tree_count_" + ridge), "3 devices");
  EXPECT_TRUE(shown("tree_device_" + heard[0]));
  shoot("settings_mesh_tree");

  // A tap on the header folds the network, and its devices are no longer mapped.
  tap("tree_header_" + ridge);
  EXPECT_FALSE(shown("tree_device_" + heard[0]));
  // Called directly because a poll tick only refreshes in place, and this case needs the whole
  // layout made again.
  screen->rebuild();
  settle();
  ASSERT_TRUE(shown("tree_header_" + ridge));
  EXPECT_FALSE(shown("tree_device_" + heard[0]));
  EXPECT_TRUE(shown("tree_device_" + heard[3])) << "only the collapsed network hides its devices";
}

// Visits the sections in one window and checks for each that its main piece is mapped, so a page
// left empty shows up here even if no other case opens it.
TEST_F(ConfigScreenGui, EveryPlaceShowsItsPieceOrSaysWhatWillStandThere) {
  showSettings(1000);
  tap("settings_nav_network");
  tap("settings_network_sub_1");
  EXPECT_TRUE(shown("this_device_card"));
  EXPECT_TRUE(shown("network_tree"));
  shoot("settings_mesh_devices");
  // Managing networks opens from the devices page, so this step depends on the sub-page reached
  // just before.
  tap("settings_manage_networks");
  EXPECT_TRUE(shown("network_contacts_card"));
  EXPECT_TRUE(shown("network_service_settings"));
  tap("settings_nav_connections");
  EXPECT_TRUE(shown("connections_body"));
  tap("settings_nav_interfaces");
  EXPECT_TRUE(shown("interface_settings_list"));
  tap("settings_nav_security");
  EXPECT_TRUE(shown("settings_security_sub_0"));
  tap("settings_nav_support");
  EXPECT_TRUE(shown("settings_support"));
  tap("settings_nav_networks");
  EXPECT_TRUE(shown("network_management_screen"));
  // The networks screen is left by its own back button, and the permissions screen further down by
  // Escape, so both ways out of such a page are covered.
  click(*findByName(*find("network_management_screen"), "bz_back_button"));
  settle();
  EXPECT_FALSE(shown("network_management_screen"));
  tap("settings_nav_permissions");
  EXPECT_TRUE(shown("permissions_screen"));
  pressKey(*window, GDK_KEY_Escape);
  settle();
  EXPECT_FALSE(shown("permissions_screen"));
  // With both pages closed, the settings are in view again in their wide layout.
  EXPECT_TRUE(shown("settings_side_nav"));
}

TEST_F(ConfigScreenGui, TheCertificateDialogRefusesBigFilesUnreadAndReportsTheInstall) {
  TempDir files;
  writeFile(files.file("device.cert"), "vendor certificate bytes");
  std::optional<PickedFile> next;
  // The variable is captured by reference, so a pick returns whatever the test put there last.
  // While it is empty, the picker acts as if the user had cancelled.
  setFilePickerFake(FilePickerFake{.pick = [&next](const FilePickOptions&) { return next; }, .save = nullptr});

  showSettings(1000);
  tap("settings_nav_identity");
  tap("settings_install_vendor_cert");
  ASSERT_TRUE(shown("vendor_cert_dialog"));
  EXPECT_EQ(text("vendor_cert_file_name"), "No file selected");
  // With no file chosen, the dialog stays open and asks for one.
  tap("vendor_cert_install");
  EXPECT_EQ(text("vendor_cert_error"), "Choose a certificate file");
  shoot("settings_vendor_dialog_empty");

  // Said to be one byte over: refused by its size, without reading (the
  // path does not even exist).
  next = PickedFile{.name = "huge.cert", .path = files.file("missing.cert"), .size = 64 * 1024 + 1};
  tap("vendor_cert_choose");
  EXPECT_EQ(text("vendor_cert_error"), "Choose a certificate file smaller than 64 KB.");
  // A refused file does not become the selection, so it cannot be installed by mistake afterwards.
  EXPECT_EQ(text("vendor_cert_file_name"), "No file selected");

  // The true size of the file written above, 24 bytes, well within the limit.
  next = PickedFile{.name = "device.cert", .path = files.file("device.cert"), .size = 24};
  tap("vendor_cert_choose");
  EXPECT_EQ(text("vendor_cert_file_name"), "device.cert");
  // A good choice clears the error the refused one left behind.
  EXPECT_FALSE(shown("vendor_cert_error"));
  shoot("settings_vendor_dialog_file");
  tap("vendor_cert_install");
  ASSERT_TRUE(runUntil([&] { return !shown("vendor_cert_dialog"); }));
  const auto sent = server->receivedRequests("install_vendor_cert");
  ASSERT_EQ(sent.size(), 1u);
  // The file's 24 bytes in base64: 24 / 3 * 4 gives 32 characters and no padding. This proves that
  // the content was read and sent, not just the name.
  EXPECT_EQ(sent[0].value("cert_b64", ""), "dmVuZG9yIGNlcnRpZmljYXRlIGJ5dGVz");
  // The message comes after the dialog has closed, so it is waited for, and there may be no bar at
  // first. Only its beginning is compared, because the key that follows comes from the answer.
  EXPECT_TRUE(runUntil([&] {
    const auto* bar = nav->snackBars().current();
    return bar && bar->text.rfind("Vendor certificate installed (key ", 0) == 0 && bar->durationMs == 6000;
  }));
}

} // namespace
} // namespace quarn::test
