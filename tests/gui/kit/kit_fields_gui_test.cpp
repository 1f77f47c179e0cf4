// The kit's fields and the file chooser seam in a real window: typing goes
// through the X server, so what emits changed() is what a person's typing does.
#include <fstream>

#include "lib/widgets/file_chooser.hpp"
#include "lib/widgets/kit_fields.hpp"
#include "lib/widgets/kit_messages.hpp"
#include "tests/gui/theme/theme_fixture.hpp"

namespace quarn::test {
namespace {

class KitFields : public ThemeGuiTest {
protected:
  template <typename W>
  W* place(W* w) {
    if (!nav_) makeNavigator(600, 500);
    w->set_halign(Gtk::ALIGN_START);
    w->set_size_request(360, -1);
    page_->pack_start(*w, Gtk::PACK_SHRINK);
    return w;
  }
  void TearDown() override {
    setFilePickerFake(std::nullopt);
    ThemeGuiTest::TearDown();
  }
};

TEST_F(KitFields, TypingNotifiesButSettingFromCodeDoesNotAndEnterSubmits) {
  int changes = 0, submits = 0;
  auto* field = place(Gtk::make_managed<QuarnTextField>(
      QuarnTextFieldOptions{.label = "Name", .maxLength = 5, .counter = true, .key = "name_field"}));
  field->changed().connect([&] { ++changes; });
  field->activated().connect([&] { ++submits; });
  showWindow();
  auto* counter = dynamic_cast<Gtk::Label*>(findByName(*field, "quarn_field_counter"));
  ASSERT_NE(counter, nullptr);
  EXPECT_TRUE(counter->get_mapped());
  EXPECT_EQ(counter->get_text(), "0/5");

  field->setText("Al");
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(counter->get_text(), "2/5");
  field->grabFocusField();
  type(*findByName(*field, "name_field"), "ice and more");
  pump();
  EXPECT_EQ(field->text(), "Alice"); // the limit holds for typing too
  EXPECT_EQ(counter->get_text(), "5/5");
  EXPECT_GT(changes, 0);
  pressKey(*window_, GDK_KEY_Return);
  pump();
  EXPECT_EQ(submits, 1);

  field->setError("Taken.");
  EXPECT_TRUE(field->entry()->get_style_context()->has_class("error"));
  field->setError("");
  EXPECT_FALSE(field->entry()->get_style_context()->has_class("error"));
}

// A screen reader hears a field's caption as written, never the capitals
// it is drawn in, nor the example in its placeholder: the field's own
// caption, else a caption standing apart (a form's row), else the
// placeholder. A refusal shown below keeps the name.
TEST_F(KitFields, AFieldIsNamedByItsCaptionAsWritten) {
  auto* captioned = place(Gtk::make_managed<QuarnTextField>(
      QuarnTextFieldOptions{.label = "Name (optional)", .placeholder = "e.g. Base camp"}));
  auto* apart = place(Gtk::make_managed<QuarnTextField>(QuarnTextFieldOptions{.placeholder = "4242"}));
  auto* caption = place(Gtk::make_managed<QuarnFieldLabel>("Port"));
  apart->setCaptionName("Port");
  auto* bare = place(Gtk::make_managed<QuarnTextField>(QuarnTextFieldOptions{.placeholder = "Search"}));
  showWindow();
  const auto nameOf = [](Gtk::Widget& w) {
    const char* n = atk_object_get_name(gtk_widget_get_accessible(w.gobj()));
    return std::string(n ? n : "");
  };
  EXPECT_EQ(nameOf(captioned->editable()), "Name (optional)");
  EXPECT_EQ(nameOf(apart->editable()), "Port");
  EXPECT_EQ(nameOf(*caption), "Port");
  EXPECT_EQ(caption->get_text(), "PORT") << "still drawn in capitals";
  EXPECT_EQ(nameOf(bare->editable()), "Search");
  apart->setError("Enter a port from 1 to 65535");
  EXPECT_EQ(nameOf(apart->editable()), "Port");
}

TEST_F(KitFields, MultiLineFieldBreaksLinesWithShiftEnterAndSubmitsWithEnter) {
  int submits = 0;
  auto* field = place(Gtk::make_managed<QuarnTextField>(QuarnTextFieldOptions{.maxLength = 8, .multiline = true}));
  field->activated().connect([&] { ++submits; });
  showWindow();
  field->grabFocusField();
  type(field->editable(), "one");
  pressKey(*window_, GDK_KEY_Return, GDK_SHIFT_MASK);
  type(field->editable(), "two and three");
  pump();
  EXPECT_EQ(field->text(), "one\ntwo ");
  pressKey(*window_, GDK_KEY_Return);
  pump();
  EXPECT_EQ(submits, 1);
  EXPECT_EQ(field->text(), "one\ntwo ");
}

// The count stands at the end of the line below the field, with a hint
// beside it or alone, on one line or several.
TEST_F(KitFields, TheCharacterCountStandsAtTheEndOfItsLine) {
  struct Case {
    const char* name;
    QuarnTextFieldOptions options;
  };
  const Case cases[] = {
      {"hint", {.hint = "Shown to your contacts", .maxLength = 40, .counter = true}},
      {"no hint", {.maxLength = 40, .counter = true}},
      {"multi-line, no hint", {.maxLength = 200, .counter = true, .multiline = true}},
  };
  std::vector<QuarnTextField*> fields;
  for (const Case& c : cases) fields.push_back(place(Gtk::make_managed<QuarnTextField>(c.options)));
  showWindow();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    auto* counter = dynamic_cast<Gtk::Label*>(findByName(*fields[i], "quarn_field_counter"));
    ASSERT_NE(counter, nullptr);
    ASSERT_TRUE(counter->get_mapped());
    int x = 0, y = 0;
    ASSERT_TRUE(counter->translate_coordinates(*fields[i], 0, 0, x, y));
    Pango::Rectangle ink, logical;
    counter->get_layout()->get_pixel_extents(ink, logical);
    int lx = 0, ly = 0;
    counter->get_layout_offsets(lx, ly);
    const Gtk::Allocation own = counter->get_allocation();
    // Where the count's text ends, in the field's coordinates.
    const int textEnd = lx - own.get_x() + x + logical.get_x() + logical.get_width();
    EXPECT_GE(textEnd, fields[i]->get_allocated_width() - 4) << "the count ends at " << textEnd;
  }
  screenshot(*page_, "kit_field_counters");
}

// A text view has no placeholder of its own: the field must draw it while
// empty, and never under text.
TEST_F(KitFields, AMultiLineFieldShowsItsPlaceholderOnlyWhileEmpty) {
  auto* hinted = place(Gtk::make_managed<QuarnTextField>(
      QuarnTextFieldOptions{.placeholder = "Paste invitation text here\u2026", .multiline = true}));
  auto* bare = place(Gtk::make_managed<QuarnTextField>(QuarnTextFieldOptions{.multiline = true}));
  showWindow();
  auto drawn = [](QuarnTextField& field) {
    Gtk::Widget& view = field.editable();
    auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, view.get_allocated_width(),
                                               view.get_allocated_height());
    gtk_widget_draw(view.gobj(), Cairo::Context::create(surface)->cobj());
    surface->flush();
    return std::string(reinterpret_cast<const char*>(surface->get_data()),
                       static_cast<std::size_t>(surface->get_stride() * surface->get_height()));
  };
  ASSERT_EQ(hinted->editable().get_allocated_width(), bare->editable().get_allocated_width());
  EXPECT_NE(drawn(*hinted), drawn(*bare));
  screenshot(*hinted, "kit_multiline_placeholder");
  hinted->setText("Hello");
  bare->setText("Hello");
  pump();
  EXPECT_EQ(drawn(*hinted), drawn(*bare));
}

// A field given more than its limit keeps all of it (a cut would be saved
// back as a loss); the limit only stops typing and pasting past it.
TEST_F(KitFields, GivenTextIsNeverCutAndTypingStopsAtTheLimit) {
  for (const bool multiline : {false, true}) {
    SCOPED_TRACE(multiline ? "multi-line" : "one line");
    auto* field = place(Gtk::make_managed<QuarnTextField>(QuarnTextFieldOptions{.maxLength = 6, .multiline = multiline}));
    showWindow();
    field->setText("given-whole-text");
    EXPECT_EQ(field->text(), "given-whole-text");
    field->grabFocusField();
    pressKey(*window_, GDK_KEY_End, GDK_CONTROL_MASK);
    type(field->editable(), "x");
    pump();
    EXPECT_EQ(field->text(), "given-whole-text");
    pressKey(*window_, GDK_KEY_BackSpace);
    pump();
    EXPECT_EQ(field->text(), "given-whole-tex");

    field->setText("ab");
    pressKey(*window_, GDK_KEY_End, GDK_CONTROL_MASK);
    Gtk::Clipboard::get()->set_text("cdefgh");
    pump();
    pressKey(*window_, GDK_KEY_v, GDK_CONTROL_MASK);
    pump(100);
    EXPECT_EQ(field->text(), "abcdef"); // a paste keeps what fits
    type(field->editable(), "z");
    pump();
    EXPECT_EQ(field->text(), "abcdef");
    delete field;
  }
}

TEST_F(KitFields, DropdownStartsWithNothingChosenAndOnlyAPersonsChoiceNotifies) {
  std::vector<std::optional<int>> heard;
  auto* dropdown = place(Gtk::make_managed<QuarnDropdown<int>>(
      std::vector<QuarnDropdown<int>::Item>{{10, "Ten"}, {20, "Twenty"}, {30, "Thirty", false}}, std::nullopt,
      "Choose a number"));
  dropdown->changed().connect([&](std::optional<int> v) { heard.push_back(v); });
  showWindow();
  EXPECT_FALSE(dropdown->selected());
  auto active = dropdown->combo().get_active();
  ASSERT_TRUE(active);

  dropdown->setSelected(20);
  EXPECT_EQ(dropdown->selected(), 20);
  EXPECT_TRUE(heard.empty());

  // A choice made in the combo (as the pop-up makes it) notifies once.
  auto rows = dropdown->combo().get_model()->children();
  dropdown->combo().set_active(rows[0]); // "Ten": "nothing chosen" is no longer a row
  pump();
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0], 10);
  EXPECT_EQ(rows.size(), 3u);

  dropdown->setSelected(std::nullopt); // back to nothing chosen: its row returns
  EXPECT_EQ(dropdown->combo().get_model()->children().size(), 4u);
  EXPECT_EQ(heard.size(), 1u);
  screenshot(*page_, "kit_fields_light");
}

TEST_F(KitFields, TheWheelOverADropdownScrollsThePageUnlessTheDropdownHasTheFocus) {
  std::vector<std::optional<int>> heard;
  makeNavigator(600, 400);
  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  auto* dropdown = Gtk::make_managed<QuarnDropdown<int>>(
      std::vector<QuarnDropdown<int>::Item>{{1, "US"}, {2, "EU"}, {3, "UK"}, {4, "AU"}}, 1, "Region");
  dropdown->changed().connect([&](std::optional<int> v) { heard.push_back(v); });
  dropdown->set_margin_top(60);
  column->pack_start(*dropdown, Gtk::PACK_SHRINK);
  auto* filler = Gtk::make_managed<Gtk::Box>();
  filler->set_size_request(-1, 1600);
  column->pack_start(*filler, Gtk::PACK_SHRINK);
  scroller->add(*column);
  page_->pack_start(*scroller, Gtk::PACK_EXPAND_WIDGET);
  showWindow();
  // The window gave its first control the focus when it opened.
  window_->unset_focus();
  pump(20);
  auto adjustment = scroller->get_vadjustment();
  ASSERT_EQ(adjustment->get_value(), 0);

  scrollWheel(dropdown->combo(), 3);
  pump(50);
  EXPECT_EQ(dropdown->selected(), 1) << "a passing wheel picks nothing";
  EXPECT_TRUE(heard.empty());
  EXPECT_GT(adjustment->get_value(), 0) << "the page scrolled instead";

  // Focused (Tab or a click put it there), the wheel steps through the list.
  adjustment->set_value(0);
  pump(50);
  dropdown->combo().grab_focus();
  pump(20);
  scrollWheel(dropdown->combo(), 1);
  pump(50);
  EXPECT_EQ(dropdown->selected(), 2);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(adjustment->get_value(), 0) << "the list took the notch, not the page";
}

TEST_F(KitFields, PickFileBytesReadsNoMoreThanItsCapAndReportsEmptyFiles) {
  TempDir dir;
  auto write = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(dir.path() + "/" + name, std::ios::binary) << bytes;
    return dir.path() + "/" + name;
  };
  struct Case {
    std::string name;
    std::string bytes;
    std::optional<std::uint64_t> reportedSize;
    bool gives;
    bool overCap;
    std::size_t read;
    std::string error;
    std::optional<std::uint64_t> size; // what the caller is told
  };
  const std::vector<Case> cases{
      {"fits.pem", std::string(16, 'a'), 16, true, false, 16, "", 16},
      {"exact.pem", std::string(32, 'b'), 32, true, false, 32, "", 32},
      {"reported-large.pem", std::string(40, 'c'), 40, true, true, 0, "", 40}, // nothing read
      {"grew-after-pick.pem", std::string(40, 'd'), 8, true, true, 0, "", 40}, // its real size refuses it unread
      {"size-unknown.pem", std::string(40, 'e'), std::nullopt, true, true, 0, "", 40},
      {"empty.pem", "", 0, false, false, 0, "Could not read file bytes", std::nullopt},
  };
  makeNavigator();
  showWindow();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = write(c.name, c.bytes);
    setFilePickerFake(FilePickerFake{.pick = [&](const FilePickOptions&) {
      return std::optional<PickedFile>(PickedFile{c.name, path, c.reportedSize});
    }, .save = {}});
    std::string error;
    auto out = capture(pickFileBytes(*page_, [&](const std::string& e) { error = e; }, 32));
    ASSERT_TRUE(runUntil([&] { return out->done; }));
    EXPECT_EQ(out->value.has_value(), c.gives);
    EXPECT_EQ(error, c.error);
    if (out->value) {
      EXPECT_EQ(out->value->name, c.name);
      EXPECT_EQ(out->value->overCap, c.overCap);
      EXPECT_EQ(out->value->bytes.size(), c.read);
      EXPECT_EQ(out->value->size, c.size);
    }
  }
  // Cancelling gives nothing and says nothing.
  setFilePickerFake(FilePickerFake{.pick = [](const FilePickOptions&) { return std::optional<PickedFile>(); }, .save = {}});
  std::string error;
  auto out = capture(pickFileBytes(*page_, [&](const std::string& e) { error = e; }, 32));
  ASSERT_TRUE(runUntil([&] { return out->done; }));
  EXPECT_FALSE(out->value);
  EXPECT_TRUE(error.empty());
}

// Where no portal serves, GTK's own chooser dialog opened taller than a
// 720 px window, its Open and Cancel below the screen's edge.
TEST_F(KitFields, TheFileChooserFitsInsideASmallWindow) {
  setFilePickerFake(std::nullopt);
  makeNavigator(1280, 720);
  showWindow();
  auto out = capture(pickOneFile(*page_, FilePickOptions{.title = "Choose a file"}));
  Gtk::FileChooserDialog* dialog = nullptr;
  ASSERT_TRUE(runUntil([&] {
    for (Gtk::Window* w : Gtk::Window::list_toplevels()) {
      if (auto* d = dynamic_cast<Gtk::FileChooserDialog*>(w); d && d->get_mapped()) dialog = d;
    }
    return dialog != nullptr;
  }));
  pump(300);
  int parentX = 0;
  int parentY = 0;
  window_->get_window()->get_origin(parentX, parentY);
  const int parentBottom = parentY + window_->get_height();
  EXPECT_LE(dialog->get_height(), 720);
  for (int response : {Gtk::RESPONSE_ACCEPT, Gtk::RESPONSE_CANCEL}) {
    Gtk::Widget* button = dialog->get_widget_for_response(response);
    ASSERT_NE(button, nullptr) << response;
    int x = 0;
    int y = 0;
    ASSERT_TRUE(button->translate_coordinates(*dialog, 0, 0, x, y));
    int dialogX = 0;
    int dialogY = 0;
    dialog->get_window()->get_origin(dialogX, dialogY);
    EXPECT_GE(dialogY + y, parentY) << response;
    EXPECT_LE(dialogY + y + button->get_allocated_height(), parentBottom) << response;
  }
  screenshot(*dialog, "file_chooser_in_720");
  dialog->response(Gtk::RESPONSE_CANCEL);
  ASSERT_TRUE(runUntil([&] { return out->done; }));
  EXPECT_FALSE(out->value);
}

} // namespace
} // namespace quarn::test
