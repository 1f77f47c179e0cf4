#pragma once
// The frame and voice of every first-run page: the page with its logo bar,
// four-stage progress and footer; the heading (eyebrow, title, body); a
// tappable choice card; and the main button with a busy state that tells
// the page when it is tapped while it cannot go on.
#include <functional>
#include <string>
#include <vector>

#include <gtkmm.h>

#include "lib/widgets/kit_base.hpp"

namespace quarn {

struct OnboardingPageParams {
  Gtk::Widget* heading = nullptr;         // the main content; it scrolls (a new widget, owned)
  std::vector<Gtk::Widget*> children{};   // the footer, stretched to the page's width (owned)
  int stage = 0;                          // 0..3
  std::function<void()> onBack{};         // empty: no "Back"
  bool busy = false;
};

// Parts: "onboarding_back", "onboarding_progress", "onboarding_body",
// "onboarding_footer".
class OnboardingPage : public Gtk::Box {
public:
  explicit OnboardingPage(OnboardingPageParams params);

  void setBusy(bool busy);
  bool busy() const { return busy_; }
  // A back action is refused while the page is busy.
  bool backAllowed() const { return !busy_; }
  int stage() const { return stage_; }
  Gtk::Button* backButton() const { return back_; }

protected:
  // The page opens on its first choice or field, not on "Back" above it;
  // after that Tab goes round in reading order.
  bool on_focus(Gtk::DirectionType direction) override;
  void on_unmap() override;

private:
  int stage_;
  bool busy_;
  Gtk::Button* back_ = nullptr;
  Gtk::Widget* body_ = nullptr;
  bool focusedOnce_ = false;
};

class OnboardingHeading : public Gtk::Box {
public:
  OnboardingHeading(const std::string& eyebrow, const std::string& title, const std::string& body);

private:
  KitLabel* eyebrow_ = nullptr;
  Subscription theme_;
};

// Part: "onboarding_option_chevron" (only with a tap action).
class OnboardingOption : public KitFrame {
public:
  OnboardingOption(const std::string& icon, const std::string& title, const std::string& subtitle,
                   std::function<void()> onTap = nullptr);
};

struct OnboardingButtonParams {
  std::string label{};
  std::function<void()> onPressed{}; // empty: disabled
  std::function<void()> onBlocked{}; // a tap while disabled for want of onPressed
  bool busy = false;
  bool showArrow = false;
};

// Parts: "onboarding_button_spinner", "onboarding_button_label",
// "onboarding_button_arrow".
class OnboardingButton : public KitFrame {
public:
  explicit OnboardingButton(OnboardingButtonParams params);

  void setBusy(bool busy);
  void setOnPressed(std::function<void()> onPressed);
  bool enabled() const { return params_.onPressed && !params_.busy; }
  // Dimmed, it is reported unavailable, as it looks (a press still says
  // why; assistive technology reads the page's hint instead).
  bool accessiblePressable() const override { return enabled(); }

protected:
  void activateTap() override;

private:
  void update();
  OnboardingButtonParams params_;
  Gtk::Box* row_ = nullptr;
};

} // namespace quarn
