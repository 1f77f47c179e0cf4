#pragma once
// The thread benchmark's drawing steps and the baseline of its opens and
// of the group's append: the thread as a plain gtkmm program would make it.
#include <gtkmm.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/display_support.hpp"
#include "lib/models/message.hpp"
#include "lib/utils/date_time.hpp"

namespace quarn::bench {

// Runs what is queued, lays the window out and draws all of it.
inline void drawNow(Gtk::OffscreenWindow& window) {
  pump();
  gtk_container_check_resize(GTK_CONTAINER(window.gobj()));
  pump();
  gtk_container_check_resize(GTK_CONTAINER(window.gobj()));
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, window.get_allocated_width(),
                                             window.get_allocated_height());
  auto cr = Cairo::Context::create(surface);
  gtk_widget_draw(GTK_WIDGET(window.gobj()), cr->cobj());
}

// The open thread as a plain gtkmm program would make it, for the open's
// and the group append's baselines: the same kinds and counts of widgets as the thread's header,
// its composer and the rows the open built, in a window the size of the
// thread's pane, from the same cached messages taken in order. A group's
// rows are the same rows, each received block under its sender's name; a
// message appended gets one more such row.
class PlainThread {
public:
  PlainThread(int width, int height) {
    window_.set_size_request(width, height);
    window_.show_all();
    drawNow(window_);
  }

  // Opens the thread of `messages` to its first frame, its newest `rows`
  // shown at the bottom.
  void open(const std::vector<MessagePtr>& messages, int rows) {
    // The messages worth a row, in order: what a scroll range over the
    // whole history is worked out from.
    std::vector<MessagePtr>& shown = shown_;
    shown.clear();
    shown.reserve(messages.size());
    for (const MessagePtr& m : messages) {
      if (m && !m->isEmptyReceivedMessage()) shown.push_back(m);
    }
    auto* thread = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    thread->pack_start(*header(), Gtk::PACK_SHRINK);
    thread->pack_start(*Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0), Gtk::PACK_SHRINK); // banner
    thread->pack_start(*hidden(Gtk::make_managed<Gtk::Label>("Drop one image to attach")), Gtk::PACK_SHRINK);
    scroll_ = Gtk::make_managed<Gtk::ScrolledWindow>();
    scroll_->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    auto* overlay = Gtk::make_managed<Gtk::Overlay>();
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    column->set_valign(Gtk::ALIGN_END);
    auto* top = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    top->pack_start(*hidden(Gtk::make_managed<Gtk::Spinner>()), Gtk::PACK_SHRINK);
    column->pack_start(*top, Gtk::PACK_SHRINK);
    column->pack_start(*Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0), Gtk::PACK_SHRINK);
    auto* list = list_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    const std::size_t first = shown.size() - std::min<std::size_t>(shown.size(), static_cast<std::size_t>(rows));
    for (std::size_t k = first; k < shown.size(); ++k) list->pack_start(*row(shown, k), Gtk::PACK_SHRINK);
    column->pack_start(*list, Gtk::PACK_SHRINK);
    column->pack_start(*hidden(Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0)), Gtk::PACK_SHRINK);
    column->set_margin_start(16);
    column->set_margin_end(16);
    column->set_margin_top(8);
    column->set_margin_bottom(12);
    overlay->add(*column);
    overlay->add_overlay(*hidden(Gtk::make_managed<Gtk::Label>("No messages yet. Say hello.")));
    scroll_->add(*overlay);
    thread->pack_start(*scroll_, Gtk::PACK_EXPAND_WIDGET);
    thread->pack_start(*composer(), Gtk::PACK_SHRINK);
    window_.add(*thread);
    thread->show_all();
    // Laid out, scrolled to the bottom, then drawn.
    pump();
    gtk_container_check_resize(GTK_CONTAINER(window_.gobj()));
    Glib::RefPtr<Gtk::Adjustment> adj = scroll_->get_vadjustment();
    adj->set_value(adj->get_upper() - adj->get_page_size());
    drawNow(window_);
  }

  // Adds `m`'s row under the open thread's newest, laid out and scrolled to
  // show it; drawing it is the caller's (what it changed is `scroll()`).
  void append(const MessagePtr& m) {
    if (!m || m->isEmptyReceivedMessage()) return;
    shown_.push_back(m);
    Gtk::Widget* added = row(shown_, shown_.size() - 1);
    list_->pack_start(*added, Gtk::PACK_SHRINK);
    added->show_all();
    pump();
    gtk_container_check_resize(GTK_CONTAINER(window_.gobj()));
    Glib::RefPtr<Gtk::Adjustment> adj = scroll_->get_vadjustment();
    adj->set_value(adj->get_upper() - adj->get_page_size());
  }

  Gtk::OffscreenWindow& window() { return window_; }
  Gtk::ScrolledWindow& scroll() { return *scroll_; }

  void close() {
    if (Gtk::Widget* child = window_.get_child()) {
      window_.remove();
      delete child;
    }
    scroll_ = nullptr;
    list_ = nullptr;
    shown_.clear();
    drawNow(window_);
  }

private:
  template <typename W>
  static W* hidden(W* widget) {
    widget->set_no_show_all(true);
    return widget;
  }
  static Gtk::Box* box(Gtk::Orientation orientation = Gtk::ORIENTATION_VERTICAL, int spacing = 0) {
    return Gtk::make_managed<Gtk::Box>(orientation, spacing);
  }
  static Gtk::EventBox* button(const char* glyph) {
    auto* b = Gtk::make_managed<Gtk::EventBox>();
    auto* inside = box();
    inside->pack_start(*Gtk::make_managed<Gtk::Label>(glyph), Gtk::PACK_SHRINK);
    b->add(*inside);
    return b;
  }
  // A disc with two letters on it.
  static Gtk::DrawingArea* avatar(int size, std::string letters) {
    auto* a = Gtk::make_managed<Gtk::DrawingArea>();
    a->set_size_request(size, size);
    a->signal_draw().connect([a, size, letters](const Cairo::RefPtr<Cairo::Context>& cr) {
      cr->arc(size / 2.0, size / 2.0, size / 2.0 - 2, 0, 2 * G_PI);
      cr->set_source_rgb(0.36, 0.52, 0.78);
      cr->fill_preserve();
      cr->set_line_width(2);
      cr->set_source_rgb(0.2, 0.6, 0.3);
      cr->stroke();
      auto layout = a->create_pango_layout(letters);
      int w = 0, h = 0;
      layout->get_pixel_size(w, h);
      cr->set_source_rgb(1, 1, 1);
      cr->move_to((size - w) / 2.0, (size - h) / 2.0);
      layout->show_in_cairo_context(cr);
      return true;
    });
    return a;
  }

  Gtk::Widget* header() {
    auto* slot = box();
    auto* frame = Gtk::make_managed<Gtk::EventBox>();
    frame->get_style_context()->add_class("bench-header");
    auto* outer = box();
    auto* bar = box(Gtk::ORIENTATION_HORIZONTAL, 12);
    auto* avatarSlot = box();
    avatarSlot->pack_start(*avatar(40, "5D"), Gtk::PACK_SHRINK);
    bar->pack_start(*avatarSlot, Gtk::PACK_SHRINK);
    auto* column = box(Gtk::ORIENTATION_VERTICAL, 3);
    auto* top = box(Gtk::ORIENTATION_HORIZONTAL, 6);
    top->pack_start(*Gtk::make_managed<Gtk::Label>("5d1b0c7a"), Gtk::PACK_SHRINK);
    top->pack_start(*box(), Gtk::PACK_SHRINK); // the trust badge's place
    column->pack_start(*top, Gtk::PACK_SHRINK);
    auto* second = box(Gtk::ORIENTATION_HORIZONTAL, 6);
    auto* meterSlot = box();
    auto* meter = box(Gtk::ORIENTATION_HORIZONTAL, 4);
    meter->pack_start(*hidden(Gtk::make_managed<Gtk::DrawingArea>()), Gtk::PACK_SHRINK);
    meter->pack_start(*Gtk::make_managed<Gtk::Label>("Syncing"), Gtk::PACK_SHRINK);
    meterSlot->pack_start(*meter, Gtk::PACK_SHRINK);
    second->pack_start(*meterSlot, Gtk::PACK_SHRINK);
    auto* line = Gtk::make_managed<Gtk::Label>("Not heard from yet");
    line->set_ellipsize(Pango::ELLIPSIZE_END);
    line->set_xalign(0);
    second->pack_start(*line, Gtk::PACK_SHRINK);
    column->pack_start(*second, Gtk::PACK_SHRINK);
    bar->pack_start(*column, Gtk::PACK_EXPAND_WIDGET);
    bar->pack_end(*button("i"), Gtk::PACK_SHRINK);
    outer->pack_start(*bar, Gtk::PACK_EXPAND_WIDGET);
    frame->add(*outer);
    slot->pack_start(*frame, Gtk::PACK_SHRINK);
    return slot;
  }

  Gtk::Widget* composer() {
    auto* frame = Gtk::make_managed<Gtk::EventBox>();
    frame->get_style_context()->add_class("bench-composer");
    auto* outer = box();
    auto* inner = box();
    auto* staged = Gtk::make_managed<Gtk::EventBox>();
    staged->add(*box());
    inner->pack_start(*staged, Gtk::PACK_SHRINK);
    auto* recording = hidden(Gtk::make_managed<Gtk::EventBox>());
    auto* strip = box();
    auto* strip2 = box(Gtk::ORIENTATION_HORIZONTAL, 8);
    strip2->pack_start(*Gtk::make_managed<Gtk::DrawingArea>(), Gtk::PACK_SHRINK);
    strip2->pack_start(*Gtk::make_managed<Gtk::Label>("Recording"), Gtk::PACK_SHRINK);
    strip->pack_start(*strip2, Gtk::PACK_SHRINK);
    recording->add(*strip);
    inner->pack_start(*recording, Gtk::PACK_SHRINK);
    inner->pack_start(*hidden(box()), Gtk::PACK_SHRINK);
    auto* bar = box(Gtk::ORIENTATION_HORIZONTAL, 8);
    bar->pack_start(*button("+"), Gtk::PACK_SHRINK);
    auto* field = Gtk::make_managed<Gtk::EventBox>();
    field->get_style_context()->add_class("bench-field");
    auto* fieldBox = box();
    auto* fieldRow = box(Gtk::ORIENTATION_HORIZONTAL, 4);
    auto* over = Gtk::make_managed<Gtk::Overlay>();
    auto* scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
    scroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroll->set_propagate_natural_height(true);
    auto* text = Gtk::make_managed<Gtk::TextView>();
    text->set_wrap_mode(Gtk::WRAP_WORD_CHAR);
    scroll->add(*text);
    over->add(*scroll);
    auto* hint = Gtk::make_managed<Gtk::Label>("Message");
    hint->set_halign(Gtk::ALIGN_START);
    over->add_overlay(*hint);
    fieldRow->pack_start(*over, Gtk::PACK_EXPAND_WIDGET);
    auto* mic = box();
    mic->pack_start(*button("mic"), Gtk::PACK_SHRINK);
    fieldRow->pack_start(*mic, Gtk::PACK_SHRINK);
    fieldBox->pack_start(*fieldRow, Gtk::PACK_EXPAND_WIDGET);
    field->add(*fieldBox);
    bar->pack_start(*field, Gtk::PACK_EXPAND_WIDGET);
    inner->pack_start(*bar, Gtk::PACK_SHRINK);
    outer->pack_start(*inner, Gtk::PACK_SHRINK);
    frame->add(*outer);
    return frame;
  }

  // A message's row: a day label above it where the day changes, the
  // sender's avatar and name where a block starts, the bubble, and under
  // it the time (received) or the time and the delivery marks (sent).
  Gtk::Widget* row(const std::vector<MessagePtr>& shown, std::size_t k) {
    const Message& m = *shown[k];
    const bool sent = m.isSent();
    const Message* previous = k > 0 ? shown[k - 1].get() : nullptr;
    const bool starts = !previous || previous->direction != m.direction ||
                        (m.timestamp - previous->timestamp).count() / (60LL * 1'000'000LL) > 5;
    auto* item = box();
    auto* above = hidden(box());
    const CivilTime day = m.timestamp.toLocal().civil();
    const CivilTime before = previous ? previous->timestamp.toLocal().civil() : CivilTime{};
    if (!previous || before.year != day.year || before.month != day.month || before.day != day.day) {
      char date[32];
      std::snprintf(date, sizeof date, "%d.%d.%lld", day.day, day.month, static_cast<long long>(day.year));
      above->pack_start(*Gtk::make_managed<Gtk::Label>(date), Gtk::PACK_SHRINK);
      above->set_no_show_all(false);
    }
    item->pack_start(*above, Gtk::PACK_SHRINK);
    auto* frame = Gtk::make_managed<Gtk::EventBox>();
    auto* line = box(Gtk::ORIENTATION_HORIZONTAL, 8);
    auto* lead = box();
    // The sender's, in a group; the peer's, in a direct thread.
    const std::string who = m.peerHash.substr(0, 8);
    if (starts && !sent) {
      lead->pack_start(*avatar(28, Glib::ustring(who.substr(0, 2)).uppercase()), Gtk::PACK_SHRINK);
    } else {
      lead->set_no_show_all(!starts);
    }
    line->pack_start(*lead, Gtk::PACK_SHRINK);
    auto* column = box(Gtk::ORIENTATION_VERTICAL, 2);
    column->set_halign(sent ? Gtk::ALIGN_END : Gtk::ALIGN_START);
    auto* sender = Gtk::make_managed<Gtk::Label>(sent ? std::string("You") : who);
    sender->set_xalign(0);
    if (!(starts && !sent)) hidden(sender);
    column->pack_start(*sender, Gtk::PACK_SHRINK);
    auto* wrap = box(Gtk::ORIENTATION_HORIZONTAL);
    auto* stripe = hidden(Gtk::make_managed<Gtk::EventBox>());
    stripe->add(*box());
    wrap->pack_start(*stripe, Gtk::PACK_SHRINK);
    auto* bubble = box();
    bubble->get_style_context()->add_class(sent ? "bench-sent" : "bench-received");
    auto* text = Gtk::make_managed<Gtk::Label>(m.content);
    text->set_line_wrap(true);
    text->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    text->set_max_width_chars(60);
    text->set_xalign(0);
    bubble->pack_start(*text, Gtk::PACK_SHRINK);
    wrap->pack_start(*bubble, Gtk::PACK_SHRINK);
    column->pack_start(*wrap, Gtk::PACK_SHRINK);
    auto* under = box(Gtk::ORIENTATION_HORIZONTAL, 6);
    char clock[8];
    std::snprintf(clock, sizeof clock, "%02d:%02d", day.hour, day.minute);
    const std::string time = clock;
    if (sent) {
      auto* track = Gtk::make_managed<Gtk::DrawingArea>();
      track->set_size_request(160, 16);
      const bool failed = m.isFailed();
      track->signal_draw().connect([track, time, failed](const Cairo::RefPtr<Cairo::Context>& cr) {
        auto layout = track->create_pango_layout(time + (failed ? "  Not delivered" : "  Delivered"));
        cr->set_source_rgb(0.45, 0.45, 0.5);
        cr->move_to(0, 0);
        layout->show_in_cairo_context(cr);
        cr->set_line_width(1.5);
        for (int i = 0; i < 3; ++i) cr->arc(120 + i * 12, 8, 3, 0, 2 * G_PI);
        cr->stroke();
        return true;
      });
      under->pack_start(*track, Gtk::PACK_SHRINK);
      under->pack_start(*hidden(box(Gtk::ORIENTATION_HORIZONTAL, 6)), Gtk::PACK_SHRINK);
    } else {
      under->pack_start(*Gtk::make_managed<Gtk::Label>(time + "  via " + m.viaInterface.value_or("")),
                        Gtk::PACK_SHRINK);
    }
    column->pack_start(*under, Gtk::PACK_SHRINK);
    column->pack_start(*hidden(box(Gtk::ORIENTATION_HORIZONTAL, 4)), Gtk::PACK_SHRINK); // reactions
    line->pack_start(*column, Gtk::PACK_EXPAND_WIDGET);
    frame->add(*line);
    item->pack_start(*frame, Gtk::PACK_SHRINK);
    return item;
  }

  Gtk::OffscreenWindow window_;
  Gtk::ScrolledWindow* scroll_ = nullptr;
  Gtk::Box* list_ = nullptr;
  std::vector<MessagePtr> shown_; // the open's messages worth a row, then the appended
};

// The baseline's looks, from a style sheet as a plain program gives them.
inline Glib::RefPtr<Gtk::CssProvider> addPlainStyles() {
  return addScreenStyles(
      ".bench-header { border-bottom: 1px solid #d8dce3; padding: 10px 16px; }"
      ".bench-composer { border-top: 1px solid #d8dce3; padding: 10px 16px; }"
      ".bench-field { border: 1px solid #d8dce3; border-radius: 20px; padding: 6px 12px; }"
      ".bench-sent { background-color: #3d7be0; color: #ffffff; border-radius: 16px; padding: 8px 12px; }"
      ".bench-received { background-color: #eef0f4; border-radius: 16px; padding: 8px 12px; }");
}

} // namespace quarn::bench
