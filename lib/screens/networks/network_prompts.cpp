#include "lib/screens/networks/network_prompts.hpp"

#include "lib/widgets/dialogs.hpp"
#include "lib/widgets/kit_buttons.hpp"
#include "lib/widgets/kit_fields.hpp"

namespace quarn {
namespace {

std::string trim(const std::string& s) {
  const char* ws = " \t\n\r\f\v";
  const auto a = s.find_first_not_of(ws);
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(ws) - a + 1);
}

} // namespace

Task<bool> confirmNetworkChange(Gtk::Widget& context, std::string title, std::string body, std::string confirmLabel,
                                bool destructive) {
  QuarnDialogActions actions = quarnDialogActions(confirmLabel, nullptr, {.destructive = destructive});
  QuarnButton* confirm = actions.confirm;
  confirm->setOnPressed([confirm]() { closePopup(*confirm, true); });
  confirm->set_name("network_confirm");
  actions.cancel->set_name("network_confirm_cancel");
  auto shown = showQuarnDialog<bool>(context, alertDialog({.title = title, .body = body, .actions = actions}),
                                     {.key = "network_confirm_dialog"});
  const std::optional<bool> answer = co_await std::move(shown);
  co_return answer.value_or(false);
}

Task<std::optional<std::string>> askNetworkInput(Gtk::Widget& context, std::string title, std::string label,
                                                 std::string initial, std::string key) {
  auto* field = Gtk::make_managed<QuarnTextField>(QuarnTextFieldOptions{.label = label, .key = key});
  field->setText(initial);
  QuarnDialogActions actions = quarnDialogActions("Continue", nullptr);
  QuarnButton* confirm = actions.confirm;
  auto submit = [field]() { closePopup(*field, trim(field->text())); };
  confirm->setOnPressed(submit);
  confirm->set_name(key + "_continue");
  field->activated().connect(submit);
  field->signal_map().connect([field]() { field->grabFocusField(); });
  auto shown = showQuarnDialog<std::string>(
      context, alertDialog({.title = title, .content = field, .actions = actions}), {.key = key + "_dialog"});
  co_return co_await std::move(shown);
}

} // namespace quarn
