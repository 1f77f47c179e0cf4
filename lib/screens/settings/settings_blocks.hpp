#pragma once
// The building blocks every settings section uses: the row caption, the
// restart banner, the confirmation dialog, the field decoration, and the
// small text lines between cards.
#include <functional>
#include <optional>
#include <string>

#include <gtkmm.h>

#include "lib/theme/logic/color.hpp"
#include "lib/utils/async.hpp"
#include "lib/widgets/kit_fields.hpp"
#include "lib/widgets/logic/kit_style.hpp"

namespace quarn {

// A row caption: sans 13, weight 500, main ink.
Gtk::Widget* rowLabel(const std::string& text);
// Warning-toned, with a "Restart" action.
Gtk::Widget* restartBanner(const std::string& title, std::function<void()> onRestart);
// The modal confirmation (a press outside does not close it): true for the
// confirm button, false for the cancel button and Escape, nothing when
// dismissed otherwise.
Task<std::optional<bool>> settingsConfirm(Gtk::Widget& context, std::string confirmLabel, std::string message,
                                          std::string title, bool destructive = true,
                                          std::string cancelLabel = "Cancel");
// The compact decoration of every settings text field.
QuarnTextFieldOptions inputDecoration(std::string hint = {}, std::string label = {});

// A section caption with the gap above it that separates it from the card
// before.
Gtk::Widget* settingsCaption(const std::string& text, bool first = false);
// A muted explanatory line.
Gtk::Widget* settingsHint(const std::string& text);
// A label at the left and a value widget at the right.
Gtk::Widget* labelValueRow(const std::string& label, Gtk::Widget* value);
// A card of one row that leads elsewhere (icon, title, subtitle, chevron).
Gtk::Widget* linkCard(const std::string& key, const std::string& icon, const std::string& title,
                      const std::string& subtitle, std::function<void()> onTap);
// A line that says what will stand in a place that is not built yet.
Gtk::Widget* notBuiltLine(const std::string& key, const std::string& what);

// Escape, Alt+Left and the Back key run `back` while `page` is the topmost
// route of its navigator (no dialog over it); `back` says whether it took
// the key. Follows the page into whatever window holds it.
void followBackKeys(Gtk::Widget& page, std::function<bool()> back);

// "#RRGGBB" as a colour; nothing for any other text.
std::optional<Color> avatarColor(const std::string& hex);

} // namespace quarn
