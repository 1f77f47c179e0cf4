/*
 * Asks the user a question in a popup and hands the reply back through a coroutine. Both prompts
 * build their content and buttons, wire the confirming button to close the popup with a value,
 * show the dialog and suspend until it ends. A popup that ends without a value gives an empty
 * optional. The sheet helper only lays out widgets and leaves showing them to its caller.
 */
#include "lib/screens/networks/network_prompts.hpp"

#include "lib/utils/unicode_text.hpp"
#include "lib/widgets/dialogs.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_buttons.hpp"
#include "lib/widgets/kit_fields.hpp"
#include "lib/widgets/kit_headers.hpp"

namespace quarn {
Task<bool> confirmNetworkChange(Gtk::Widget& context, std::string title, std::string body, std::string confirmLabel,
                                bool destructive) {
  QuarnDialogActions actions = quarnDialogActions(confirmLabel, nullptr, {.destructive = destructive});
  QuarnButton* confirm = actions.confirm;
  // The popup is found from the button inside it, and the value given here is what the co_await
  // below receives.
  confirm->setOnPressed([confirm]() { closePopup(*confirm, true); });
  setKey(*confirm, "network_confirm");
  setKey(*actions.cancel, "network_confirm_cancel");
  auto shown = showQuarnDialog<bool>(context, alertDialog({.title = title, .body = body, .actions = actions}),
                                     {.key = "network_confirm_dialog"});
  const std::optional<bool> answer = co_await std::move(shown);
  // No answer counts as a refusal, so callers test just one bool.
  co_return answer.value_or(false);
}

Task<std::optional<std::string>> askNetworkInput(Gtk::Widget& context, std::string title, std::string label,
                                                 std::string initial, std::string key) {
  auto* field = Gtk::make_managed<QuarnTextField>(QuarnTextFieldOptions{.label = label, .key = key});
  field->setText(initial);
  QuarnDialogActions actions = quarnDialogActions("Continue", nullptr);
  QuarnButton* confirm = actions.confirm;
  // Shared by the button and Enter. Blank text still closes with a value, an empty string, which
  // differs from the empty optional of a cancel.
  auto submit = [field]() { closePopup(*field, trimWhiteSpace(field->text())); };
  confirm->setOnPressed(submit);
  setKey(*confirm, key + "_continue");
  field->activated().connect(submit);
  // Focus can be taken only once the field is on screen, so it waits for the map signal.
  field->signal_map().connect([field]() { field->grabFocusField(); });
  auto shown = showQuarnDialog<std::string>(
      context, alertDialog({.title = title, .content = field, .actions = actions}), {.key = key + "_dialog"});
  co_return co_await std::move(shown);
}

Gtk::Box* networkSheetColumn(const std::string& title) {
  auto* content = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
  content->set_margin_start(16);
  content->set_margin_end(16);
  content->set_margin_bottom(20);
  auto* handle = Gtk::make_managed<SheetGrabHandle>();
  handle->set_halign(Gtk::ALIGN_CENTER);
  content->pack_start(*handle, Gtk::PACK_SHRINK);
  auto* t = Gtk::make_managed<KitLabel>(title, sansStyle(17, 700), &QuarnTokens::ink);
  t->set_xalign(0);
  t->set_line_wrap(true);
  content->pack_start(*t, Gtk::PACK_SHRINK);
  return content;
}

} // namespace quarn
