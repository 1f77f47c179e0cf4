#include "lib/widgets/kit_fields.hpp"

#include <algorithm>

#include "lib/theme/logic/theme_css.hpp"
#include "lib/theme/theme_host.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/logic/text_model.hpp"

namespace quarn {

namespace {

KitLabel* lineBelow(Gtk::Box& box, Paint color) {
  auto* label = Gtk::make_managed<KitLabel>("", sansStyle(12), color);
  label->set_xalign(0);
  label->set_line_wrap(true);
  label->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  label->set_margin_top(6);
  label->set_margin_start(2);
  label->set_no_show_all(true);
  box.pack_start(*label, Gtk::PACK_SHRINK);
  return label;
}

void showLine(KitLabel* label, const std::string& text) {
  label->set_text(text);
  label->set_visible(!text.empty());
}

} // namespace

// ---------------------------------------------------------------- text field

QuarnTextField::QuarnTextField(QuarnTextFieldOptions options)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), options_(std::move(options)) {
  QuarnFieldLabel* caption = nullptr;
  if (!options_.label.empty()) {
    caption = Gtk::make_managed<QuarnFieldLabel>(options_.label);
    caption->set_xalign(0);
    pack_start(*caption, Gtk::PACK_SHRINK);
  }

  Gtk::Widget* field = nullptr;
  if (!options_.multiline) {
    entry_ = Gtk::make_managed<Gtk::Entry>();
    entry_->set_placeholder_text(options_.placeholder);
    entry_->set_input_purpose(options_.masked ? Gtk::INPUT_PURPOSE_PASSWORD : options_.purpose);
    if (options_.masked) {
      entry_->set_visibility(false);
      entry_->set_invisible_char(U'\u2022');
      // A masked value is a secret: no spelling or completion hints.
      entry_->set_input_hints(Gtk::INPUT_HINT_NO_SPELLCHECK | Gtk::INPUT_HINT_NO_EMOJI);
    }
    entry_->signal_insert_text().connect(sigc::mem_fun(*this, &QuarnTextField::limitEntryInsert), false);
    entry_->signal_changed().connect([this] {
      countCharacters();
      if (!quiet_) changed_.emit();
    });
    entry_->signal_activate().connect([this] {
      if (options_.submitOnEnter) activated_.emit();
    });
    field = entry_;
    if (!options_.icon.empty()) {
      auto* holder = Gtk::make_managed<Gtk::Overlay>();
      holder->add(*entry_);
      auto* icon = Gtk::make_managed<KitIcon>(options_.icon, 20, &QuarnTokens::inkMuted);
      icon->set_halign(Gtk::ALIGN_START);
      icon->set_valign(Gtk::ALIGN_CENTER);
      icon->set_margin_start(12);
      holder->add_overlay(*icon);
      holder->set_overlay_pass_through(*icon, true);
      // The text starts clear of the glyph (one rule, shared by every such field).
      static const Glib::RefPtr<Gtk::CssProvider> clearOfGlyph = [] {
        auto css = Gtk::CssProvider::create();
        css->load_from_data("entry { padding-left: 40px; }");
        return css;
      }();
      entry_->get_style_context()->add_provider(clearOfGlyph, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
      field = holder;
    }
  } else {
    textView_ = Gtk::make_managed<Gtk::TextView>();
    textView_->set_wrap_mode(Gtk::WRAP_WORD_CHAR);
    textView_->set_accepts_tab(false);
    textView_->set_input_purpose(options_.purpose);
    textView_->get_buffer()->signal_insert().connect(sigc::mem_fun(*this, &QuarnTextField::limitBufferInsert), false);
    textView_->get_buffer()->signal_changed().connect([this] {
      fitTextViewHeight();
      countCharacters();
      if (!quiet_) changed_.emit();
    });
    textView_->signal_key_press_event().connect(sigc::mem_fun(*this, &QuarnTextField::onTextViewKey), false);
    textView_->signal_draw().connect(sigc::mem_fun(*this, &QuarnTextField::drawPlaceholder), true);
    scroller_ = Gtk::make_managed<Gtk::ScrolledWindow>();
    scroller_->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroller_->get_style_context()->add_class(css_class::textArea);
    scroller_->add(*textView_);
    textView_->signal_size_allocate().connect([this](Gtk::Allocation&) {
      Glib::signal_idle().connect_once(sigc::mem_fun(*this, &QuarnTextField::fitTextViewHeight));
    });
    field = scroller_;
    fitTextViewHeight();
  }
  if (options_.mono) editable().get_style_context()->add_class(css_class::mono);
  if (options_.dense) editable().get_style_context()->add_class(css_class::dense);
  if (!options_.key.empty()) setKey(editable(), options_.key);
  pack_start(*field, Gtk::PACK_SHRINK);
  // The caption labels the field (the relation a screen reader follows).
  if (caption) caption->set_mnemonic_widget(editable());

  errorLabel_ = lineBelow(*this, &QuarnTokens::danger);
  if (options_.counter && options_.maxLength > 0) {
    // The hint and the count share the line below, the count at its end.
    auto* below = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    pack_start(*below, Gtk::PACK_SHRINK);
    hint_ = lineBelow(*below, &QuarnTokens::inkMuted);
    hint_->set_hexpand(true);
    counter_ = lineBelow(*below, &QuarnTokens::inkMuted);
    counter_->set_name("quarn_field_counter");
    counter_->set_line_wrap(false);
    counter_->set_xalign(1);
    // Packed from the end: with no hint beside it (the hint hidden), a
    // count packed after it would stand at the start of the line.
    below->child_property_pack_type(*counter_) = Gtk::PACK_END;
    countCharacters();
  } else {
    hint_ = lineBelow(*this, &QuarnTokens::inkMuted);
  }
  showLine(hint_, options_.hint);
  describe();
}

void QuarnTextField::countCharacters() {
  if (!counter_) return;
  const long used = entry_ ? static_cast<long>(entry_->get_text_length()) : textView_->get_buffer()->get_char_count();
  showLine(counter_, std::to_string(used) + "/" + std::to_string(options_.maxLength));
}

// The caption (as written, not in the capitals it is drawn in) names the
// field, else the placeholder; the refusal, else the hint, describes it.
// A masked field reports itself as a password field on its own.
void QuarnTextField::describe() {
  AtkObject* accessible = gtk_widget_get_accessible(editable().gobj());
  if (!accessible) return;
  const std::string& name = !captionName_.empty()    ? captionName_
                            : !options_.label.empty() ? options_.label
                                                      : options_.placeholder;
  atk_object_set_name(accessible, name.c_str());
  const std::string description = error_.empty() ? hint_->get_text().raw() : error_;
  atk_object_set_description(accessible, description.c_str());
}

void QuarnTextField::setCaptionName(const std::string& caption) {
  captionName_ = caption;
  describe();
}

Gtk::Widget& QuarnTextField::editable() {
  if (entry_) return *entry_;
  return *textView_;
}

std::string QuarnTextField::text() const {
  if (entry_) return entry_->get_text();
  return textView_->get_buffer()->get_text();
}

void QuarnTextField::setText(const std::string& text) {
  if (this->text() == text) return;
  quiet_ = true;
  if (entry_) {
    entry_->set_text(text);
  } else {
    textView_->get_buffer()->set_text(text);
  }
  quiet_ = false;
}

void QuarnTextField::setError(const std::string& error) {
  error_ = error;
  showLine(errorLabel_, error);
  describe();
  Gtk::Widget& styled = entry_ ? static_cast<Gtk::Widget&>(*entry_) : static_cast<Gtk::Widget&>(*scroller_);
  if (error.empty()) {
    styled.get_style_context()->remove_class("error");
  } else {
    styled.get_style_context()->add_class("error");
  }
}

void QuarnTextField::setHint(const std::string& hint) {
  showLine(hint_, hint);
  describe();
}

void QuarnTextField::setPlaceholder(const std::string& placeholder) {
  options_.placeholder = placeholder;
  if (entry_) entry_->set_placeholder_text(placeholder);
  if (textView_) textView_->queue_draw();
  describe();
}

void QuarnTextField::setEditable(bool editable) {
  if (entry_) {
    entry_->set_sensitive(editable);
  } else {
    textView_->set_sensitive(editable);
  }
}

void QuarnTextField::grabFocusField() { editable().grab_focus(); }

void QuarnTextField::selectAll() {
  if (entry_) {
    entry_->select_region(0, -1);
  } else {
    auto buffer = textView_->get_buffer();
    buffer->select_range(buffer->begin(), buffer->end());
  }
}

bool QuarnTextField::fieldHasFocus() const {
  return entry_ ? entry_->has_focus() : textView_->has_focus();
}

bool QuarnTextField::onTextViewKey(GdkEventKey* event) {
  const bool enter = event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter;
  if (!enter || !options_.submitOnEnter) return false;
  if (event->state & GDK_SHIFT_MASK) return false; // Shift+Enter breaks the line
  activated_.emit();
  return true;
}

// The limit stops typing and pasting past it; text the owner gives is never
// cut (a field that cut it would save less than it was shown). An insertion
// that does not fit whole keeps the part that does, as a paste into a full
// field should; the nested insertion moves the caller's position past it.
int QuarnTextField::roomFor(long have, const Glib::ustring& text) const {
  if (quiet_ || limiting_ || options_.maxLength <= 0) return -1;
  const long room = std::max(0L, options_.maxLength - have);
  return static_cast<long>(text.size()) <= room ? -1 : static_cast<int>(room);
}

void QuarnTextField::limitEntryInsert(const Glib::ustring& text, int* position) {
  const int room = roomFor(entry_->get_text_length(), text);
  if (room < 0) return;
  g_signal_stop_emission_by_name(entry_->gobj(), "insert-text");
  if (room == 0) return;
  limiting_ = true;
  const Glib::ustring part = text.substr(0, static_cast<Glib::ustring::size_type>(room));
  gtk_editable_insert_text(GTK_EDITABLE(entry_->gobj()), part.c_str(), -1, position);
  limiting_ = false;
}

void QuarnTextField::limitBufferInsert(const Gtk::TextBuffer::iterator& at, const Glib::ustring& text, int) {
  auto buffer = textView_->get_buffer();
  const int room = roomFor(buffer->get_char_count(), text);
  if (room < 0) return;
  g_signal_stop_emission_by_name(buffer->gobj(), "insert-text");
  if (room == 0) return;
  limiting_ = true;
  const Glib::ustring part = text.substr(0, static_cast<Glib::ustring::size_type>(room));
  // The caller's own iterator: the insertion revalidates it, as the insertion
  // it replaces would have.
  gtk_text_buffer_insert(buffer->gobj(), const_cast<GtkTextIter*>(at.gobj()), part.c_str(), -1);
  limiting_ = false;
}

// A text view has no placeholder of its own: the hint is drawn where the
// first character would stand, in the muted ink, while the field is empty.
bool QuarnTextField::drawPlaceholder(const Cairo::RefPtr<Cairo::Context>& cr) {
  if (options_.placeholder.empty() || textView_->get_buffer()->size() > 0) return false;
  Gdk::Rectangle first;
  textView_->get_iter_location(textView_->get_buffer()->begin(), first);
  int x = 0, y = 0;
  textView_->buffer_to_window_coords(Gtk::TEXT_WINDOW_WIDGET, first.get_x(), first.get_y(), x, y);
  auto layout = textView_->create_pango_layout(options_.placeholder);
  layout->set_width(std::max(1, textView_->get_allocated_width() - x - textView_->get_right_margin()) * PANGO_SCALE);
  layout->set_wrap(Pango::WRAP_WORD_CHAR);
  cr->save();
  setSourceColor(cr, t(*textView_).inkMuted);
  cr->move_to(x, y);
  layout->show_in_cairo_context(cr);
  cr->restore();
  return false;
}

void QuarnTextField::fitTextViewHeight() {
  if (!scroller_) return;
  // The field grows with its text (wrapped lines included) up to maxLines,
  // then scrolls. The text view lays its lines out lazily, so the height is
  // measured again once it has been given its width.
  auto context = textView_->get_pango_context();
  auto metrics = context->get_metrics(context->get_font_description());
  const int lineHeight = std::max(1, (metrics.get_ascent() + metrics.get_descent()) / PANGO_SCALE);
  int y = 0, height = 0;
  textView_->get_line_yrange(textView_->get_buffer()->end(), y, height);
  // The lines count inside the field's padding, in the field's own font.
  const int maxLines = std::max({1, options_.minLines, options_.maxLines});
  const int textHeight = std::max(std::max(1, options_.minLines) * lineHeight, y + height);
  const int wanted = std::min(textHeight, maxLines * lineHeight) + 4;
  if (scroller_->get_min_content_height() != wanted) {
    scroller_->set_max_content_height(maxLines * lineHeight + 4);
    scroller_->set_min_content_height(wanted);
  }
}

// ---------------------------------------------------------------- drop-down

DropdownBase::DropdownBase(std::string noSelectionLabel, const std::string& key)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), noSelectionLabel_(std::move(noSelectionLabel)) {
  store_ = Gtk::ListStore::create(columns_);
  combo_.set_model(store_);
  combo_.pack_start(cell_, true);
  combo_.add_attribute(cell_.property_text(), columns_.label);
  combo_.add_attribute(cell_.property_sensitive(), columns_.sensitive);
  cell_.property_ellipsize() = Pango::ELLIPSIZE_END;
  if (!key.empty()) setKey(combo_, key);
  combo_.signal_changed().connect([this] {
    if (quiet_) return;
    auto it = combo_.get_active();
    if (!it) return;
    const int index = (*it)[columns_.index];
    if (index < 0 || index == selected_) return;
    selected_ = index;
    // Once something is chosen, "nothing chosen" is no longer offered.
    rebuildModel();
    onUserSelected(index);
  });
  // A wheel passing over the closed list must not pick values (each pick
  // may apply settings at once). While the list does not have the keyboard
  // focus, the wheel is taken before the list sees it and handed to what
  // scrolls around it, so the page moves instead.
  GtkEventController* wheel =
      gtk_event_controller_scroll_new(GTK_WIDGET(combo_.gobj()), GTK_EVENT_CONTROLLER_SCROLL_BOTH_AXES);
  g_object_set_data_full(G_OBJECT(combo_.gobj()), "quarn-wheel", wheel, g_object_unref);
  g_signal_connect(wheel, "scroll", G_CALLBACK(+[](GtkEventControllerScroll*, double, double, gpointer combo) {
                     GdkEvent* event = gtk_get_current_event();
                     if (!event) return;
                     if (GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(combo))) gtk_propagate_event(parent, event);
                     gdk_event_free(event);
                   }),
                   combo_.gobj());
  auto follow = [wheel](Gtk::Widget* focusChild) {
    gtk_event_controller_set_propagation_phase(wheel, focusChild ? GTK_PHASE_NONE : GTK_PHASE_CAPTURE);
  };
  follow(nullptr);
  combo_.signal_set_focus_child().connect(follow);
  pack_start(combo_, Gtk::PACK_SHRINK);
}

void DropdownBase::setDense(bool dense) {
  if (dense) {
    get_style_context()->add_class(css_class::dense);
  } else {
    get_style_context()->remove_class(css_class::dense);
  }
}

void DropdownBase::setRows(std::vector<Row> rows, int selected) {
  rows_ = std::move(rows);
  selected_ = (selected >= 0 && selected < static_cast<int>(rows_.size())) ? selected : -1;
  rebuildModel();
}

void DropdownBase::selectIndex(int index) {
  const int next = (index >= 0 && index < static_cast<int>(rows_.size())) ? index : -1;
  if (next == selected_) return;
  selected_ = next;
  rebuildModel();
}

void DropdownBase::rebuildModel() {
  quiet_ = true;
  store_->clear();
  Gtk::TreeModel::iterator active;
  if (selected_ < 0) {
    auto row = *store_->append();
    row[columns_.label] = noSelectionLabel_;
    row[columns_.index] = -1;
    row[columns_.sensitive] = false;
    active = row;
  }
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    auto row = *store_->append();
    row[columns_.label] = rows_[i].label;
    row[columns_.index] = static_cast<int>(i);
    row[columns_.sensitive] = rows_[i].enabled;
    if (static_cast<int>(i) == selected_) active = row;
  }
  if (active) combo_.set_active(active);
  quiet_ = false;
}

// ---------------------------------------------------------------- binding

Subscription bindTextField(QuarnTextField& field, TextFieldModel& model) {
  field.setText(model.text());
  sigc::connection typed = field.changed().connect([&field, &model] {
    int start = 0, end = 0;
    if (Gtk::Entry* entry = field.entry(); entry && entry->get_selection_bounds(start, end)) {
      model.setTextAndSelection(field.text(), static_cast<std::size_t>(start), static_cast<std::size_t>(end));
    } else {
      const int caret = field.entry() ? field.entry()->get_position() : -1;
      model.setTextAndSelection(field.text(), static_cast<std::size_t>(std::max(caret, 0)),
                                static_cast<std::size_t>(std::max(caret, 0)));
    }
  });
  Subscription followed = model.addListener([&field, &model] { field.setText(model.text()); });
  auto shared = std::make_shared<Subscription>(std::move(followed));
  return Subscription([typed, shared]() mutable {
    typed.disconnect();
    shared->cancel();
  });
}

} // namespace quarn
