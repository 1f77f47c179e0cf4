#pragma once
// Small pieces the connection views share: a box that shows one widget at a
// time, one refresh per idle however many notifications came, and the
// option row of the choosers (icon, title over text, a mark at the end).
#include <functional>
#include <memory>
#include <string>

#include <gtkmm.h>

#include "lib/widgets/kit_base.hpp"

namespace quarn {

class ViewSlot : public Gtk::Box {
public:
  ViewSlot() : Gtk::Box(Gtk::ORIENTATION_VERTICAL) {}
  // The widget it replaces is deleted: a managed widget taken out of its
  // container would otherwise live on unowned.
  void setChild(Gtk::Widget* child) {
    for (Gtk::Widget* old : get_children()) delete old;
    pack_start(*child, Gtk::PACK_EXPAND_WIDGET);
  }
};

// Runs `refresh` once at the next idle after any number of schedule()
// calls; nothing after the owner (and this) is gone.
class IdleRefresh {
public:
  explicit IdleRefresh(std::function<void()> refresh) : refresh_(std::move(refresh)) {}
  ~IdleRefresh() { *alive_ = false; }
  IdleRefresh(const IdleRefresh&) = delete;
  IdleRefresh& operator=(const IdleRefresh&) = delete;

  void schedule() {
    if (queued_) return;
    queued_ = true;
    std::weak_ptr<bool> alive = alive_;
    Glib::signal_idle().connect_once([this, alive] {
      const auto held = alive.lock();
      if (!held || !*held) return;
      queued_ = false;
      refresh_();
    });
  }

private:
  std::function<void()> refresh_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool queued_ = false;
};

// An option of a chooser: the leading icon (none when empty), the title
// over its text, and `mark` at the end in `markColor`.
Gtk::Widget* optionRow(const std::string& icon, const std::string& title, const std::string& text,
                       const std::string& mark, Paint markColor);

} // namespace quarn
