#pragma once
// The kit's controls for telling: the toned banner and callout, and the
// small text blocks (hint, field label, empty state, sheet header).
#include <functional>
#include <optional>
#include <string>

#include <gtkmm.h>

#include "lib/widgets/kit_base.hpp"
#include "lib/widgets/kit_buttons.hpp"
#include "lib/widgets/logic/kit_style.hpp"

namespace quarn {

struct QuarnBannerParams {
  QuarnBannerTone tone = QuarnBannerTone::info;
  std::string icon{};
  std::string title{};
  std::optional<std::string> subtitle{};
  std::optional<std::string> actionLabel{}; // a small ghost button with onAction
  std::function<void()> onAction{};
  std::function<void()> onTap{};   // the whole banner is pressable when given
  std::function<void()> onClose{}; // a close (×) button when given
  Insets margin{};
  // The action's key, for a banner that is rebuilt while a person may be on
  // its action (else it goes by its part's name).
  std::string actionKey{};
};

// Parts: "quarn_banner_action", "quarn_banner_chevron", "quarn_banner_close".
// A press on the action or the close button runs only that callback; a press
// anywhere else runs onTap.
class QuarnBanner : public KitFrame {
public:
  explicit QuarnBanner(QuarnBannerParams params);
  const QuarnBannerParams& params() const { return params_; }
  // A banner made with a subtitle changes it in place (one without keeps
  // none).
  void setSubtitle(const std::string& subtitle);

private:
  QuarnBannerParams params_;
  KitLabel* subtitle_ = nullptr;
};

struct QuarnCalloutParams {
  QuarnBannerTone tone = QuarnBannerTone::info;
  std::string icon{};
  std::optional<std::string> title{};
  std::string body{};
};

class QuarnCallout : public KitFrame {
public:
  explicit QuarnCallout(QuarnCalloutParams params);
};

class QuarnHint : public KitLabel {
public:
  explicit QuarnHint(const std::string& text);
};

class Mono : public KitLabel {
public:
  // In inkMuted when no colour is given.
  Mono(const std::string& text, double size, std::optional<Paint> color = std::nullopt, int weight = 400,
       std::optional<double> letterSpacing = std::nullopt);
};

// The caption above a field, in upper case.
class QuarnFieldLabel : public Mono {
public:
  explicit QuarnFieldLabel(const std::string& text);
};

struct QuarnEmptyStateParams {
  std::string icon{};
  std::string title{};
  std::optional<std::string> body{};
  QuarnButton* primary = nullptr; // new widgets, owned by the empty state
  QuarnButton* secondary = nullptr;
};

// Parts: "quarn_empty_title", "quarn_empty_body", "quarn_empty_buttons".
class QuarnEmptyState : public Gtk::Box {
public:
  explicit QuarnEmptyState(QuarnEmptyStateParams params);
  void setBody(const std::optional<std::string>& body);

private:
  KitLabel* body_ = nullptr;
};

struct QuarnSheetHeaderParams {
  std::string title{};
  Gtk::Widget* leading = nullptr; // a new widget, owned
  // Without one, the close button closes the topmost route of the sheet's
  // navigator (the sheet).
  std::function<void()> onClose{};
};

// Part: "quarn_sheet_close".
class QuarnSheetHeader : public Gtk::Box {
public:
  explicit QuarnSheetHeader(QuarnSheetHeaderParams params);
};

// A square icon button (a close button, a back button): the icon on a
// pressable frame whose press layer is clipped to `radius`.
KitFrame* makeIconButton(const std::string& icon, double iconSize, Paint color, std::function<void()> onTap,
                         double edge, double radius);

} // namespace quarn
