// The accessibility audit fed windows with one known fault each: it must
// report exactly that fault, and nothing on a window without one. A
// regression in the walker would otherwise pass every screen's audit.
#include <functional>

#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_base.hpp"
#include "lib/widgets/kit_buttons.hpp"
#include "tests/gui/theme/theme_fixture.hpp"
#include "tests/support/gui_access_audit.hpp"

namespace quarn::test {
namespace {

// Packs a labelled button into the box, which then owns it. With an empty key setKey is not
// called, so the button keeps no key of its own.
Gtk::Button* plainButton(Gtk::Box& box, const std::string& label, const std::string& key = {}) {
  auto* b = Gtk::make_managed<Gtk::Button>(label);
  if (!key.empty()) setKey(*b, key);
  box.pack_start(*b, Gtk::PACK_SHRINK);
  return b;
}

// One row of the table: build fills an empty vertical box, and problem is a fragment looked for
// inside the audit's single report, so it need not be the whole message.
struct PlantedFault {
  const char* name;
  const char* problem; // "" on the clean window
  std::function<void(Gtk::Box&)> build;
};

class AuditFaults : public ThemeGuiTest {};

TEST_F(AuditFaults, EachPlantedFaultIsReportedAloneAndACleanWindowPasses) {
  const std::vector<PlantedFault> rows = {
      {"clean", "",
       [](Gtk::Box& box) {
         // Save and Send read differently, so this window does not set off the look-alike check
         // that the two Delete buttons below are there for.
         plainButton(box, "Save", "save");
         box.pack_start(*Gtk::make_managed<QuarnButton>(QuarnButtonParams{.label = "Send", .onPressed = [] {}}),
                        Gtk::PACK_SHRINK);
         // A pane of text alone, and a closed section holding a control:
         // neither is a Tab stop.
         auto* pane = Gtk::make_managed<Gtk::ScrolledWindow>();
         pane->set_min_content_height(60);
         pane->add(*Gtk::make_managed<Gtk::Label>("Terms of use"));
         box.pack_start(*pane, Gtk::PACK_SHRINK);
         auto* section = Gtk::make_managed<QuarnExpander>("More");
         auto* inside = Gtk::make_managed<Gtk::Box>();
         plainButton(*inside, "Reset", "reset");
         section->add(*inside);
         box.pack_start(*section, Gtk::PACK_SHRINK);
       }},
      {"unnamed button", "a control without a name",
       [](Gtk::Box& box) {
         // No label and no key; the size request gives the empty button a real area, so the
         // missing name is what is left to report.
         auto* b = Gtk::make_managed<Gtk::Button>();
         b->set_size_request(32, 32);
         box.pack_start(*b, Gtk::PACK_SHRINK);
       }},
      {"glyph name", "an icon glyph read as text", [](Gtk::Box& box) { plainButton(box, "\uE5CD"); }},
      {"unnamed dialog", "a dialog or sheet without a name",
       [](Gtk::Box& box) {
         auto* surface = Gtk::make_managed<Gtk::Box>();
         plainButton(*surface, "Close", "close");
         // A plain box has no dialog role, so it is set on the accessible object directly. The
         // Close button inside has a name, which leaves the surface as the one thing unnamed.
         atk_object_set_role(gtk_widget_get_accessible(GTK_WIDGET(surface->gobj())), ATK_ROLE_DIALOG);
         box.pack_start(*surface, Gtk::PACK_SHRINK);
       }},
      {"look-alike controls", "controls that read the same and act on different things",
       [](Gtk::Box& box) {
         // Same label, different keys: only the key tells the two buttons apart.
         plainButton(box, "Delete", "delete_first");
         plainButton(box, "Delete", "delete_second");
       }},
      {"switch without its state", "a switch without a checked state",
       [](Gtk::Box& box) {
         auto* toggle = Gtk::make_managed<KitFrame>();
         toggle->setContent(Gtk::make_managed<KitLabel>("Strict mode", sansStyle(13), &QuarnTokens::ink));
         toggle->setOnTap([] {});
         // The role alone is set and no checked state goes with it. The label inside gives the
         // frame a name, so it is not reported as unnamed too.
         toggle->setAccessibleRole(AccessRole::toggleButton);
         box.pack_start(*toggle, Gtk::PACK_SHRINK);
       }},
      {"hidden Tab stop", "a Tab stop that does not show",
       [](Gtk::Box& box) {
         // The toolkit's own section, closed from the start, leaves what
         // it holds in the Tab order (allocated a pixel, never drawn).
         auto* section = Gtk::make_managed<Gtk::Expander>("More");
         auto* inside = Gtk::make_managed<Gtk::Box>();
         plainButton(*inside, "Reset", "reset");
         section->add(*inside);
         box.pack_start(*section, Gtk::PACK_SHRINK);
       }},
      {"scroll pane Tab stop", "a scroll pane as a Tab stop",
       [](Gtk::Box& box) {
         auto* pane = Gtk::make_managed<Gtk::ScrolledWindow>();
         pane->set_min_content_height(60);
         // This call is the one difference from the text pane in the clean window.
         pane->set_can_focus(true);
         pane->add(*Gtk::make_managed<Gtk::Label>("Terms of use"));
         box.pack_start(*pane, Gtk::PACK_SHRINK);
       }},
  };
  for (const PlantedFault& row : rows) {
    SCOPED_TRACE(row.name);
    Gtk::Window& window = makeWindow(400, 300);
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
    row.build(*box);
    window.add(*box);
    window.show_all();
    // Lets the window be mapped and laid out before the walk, since some faults depend on what
    // really shows.
    pump(60);
    AccessTreeAudit audit(row.name);
    audit.walk(*box);
    std::string all;
    for (const std::string& p : audit.problems()) all += "\n  " + p;
    if (std::string(row.problem).empty()) {
      EXPECT_TRUE(audit.problems().empty()) << all;
    } else {
      // Exactly one problem: a second would mean the row also trips another check. It has to be an
      // ASSERT, because front() on an empty list is undefined; a failure here ends the test, so
      // later rows do not run.
      ASSERT_EQ(audit.problems().size(), 1u) << all;
      EXPECT_NE(audit.problems().front().find(row.problem), std::string::npos) << all;
    }
    window.hide();
  }
}

} // namespace
} // namespace quarn::test
