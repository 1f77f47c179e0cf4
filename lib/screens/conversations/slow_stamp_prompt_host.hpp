#pragma once
// Wraps every page of the application, so the question whether to keep
// computing a slow stamp can appear over any page: the store's pending
// prompts are asked one at a time, each in a dialog that cannot be
// dismissed, only answered (or closed by itself once its prompt is gone).
#include <memory>

#include <gtkmm.h>

#include "lib/models/slow_stamp_prompt.hpp"
#include "lib/widgets/logic/slow_stamp.hpp"
#include "lib/widgets/navigator.hpp"

namespace quarn {

class QuarnProvider;

class SlowStampPromptHost : public Gtk::Box {
public:
  // `child`: a new widget, owned. `navigatorKey`: the application's root
  // navigator, where the dialog opens.
  SlowStampPromptHost(Gtk::Widget* child, NavigatorKey& navigatorKey);
  ~SlowStampPromptHost() override;

  const SlowStampHostCore& core() const { return *core_; }

protected:
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

private:
  NavigatorKey& navigatorKey_;
  std::unique_ptr<SlowStampHostCore> core_;
};

// The question for one prompt; closes with true (keep going), false (stop
// sending), or by itself with nothing.
class SlowStampDialog : public Gtk::Box {
public:
  SlowStampDialog(QuarnProvider& store, SlowStampPrompt prompt);

protected:
  void on_map() override;

private:
  void answer(bool keepGoing);
  void onStoreChanged();

  QuarnProvider& store_;
  SlowStampDialogCore core_;
  Gtk::Widget* keepGoing_ = nullptr;
  Subscription sub_;
};

} // namespace quarn
