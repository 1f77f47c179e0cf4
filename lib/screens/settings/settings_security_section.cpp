// The security section's list of pages.
#include "lib/screens/settings/settings_sections.hpp"

#include "lib/providers/quarn_provider.hpp"
#include "lib/screens/settings/logic/config_screen_state.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_messages.hpp"
#include "lib/widgets/kit_rows.hpp"

namespace quarn {

// Turns each entry of kAllSecuritySubs, in that order, into a row whose tap asks the state to open
// that page. The context parameter is unused but keeps the signature the securitySection slot is
// filled with. Handlers hold a pointer to the state, which must outlive the list.
Gtk::Widget* securityPagesList(ConfigScreenState& state, QuarnProvider& store, Gtk::Widget&) {
  std::vector<Gtk::Widget*> rows;
  ConfigScreenState* st = &state;
  for (SecuritySub sub : kAllSecuritySubs) {
    const SettingsEntry& e = securitySubEntry(sub);
    Gtk::Widget* trailing = nullptr;
    // The count is taken at build time and shown even when it is 0.
    if (sub == SecuritySub::trust) {
      trailing = Gtk::make_managed<Mono>(std::to_string(store.trustedPeers().size()), 11);
      setKey(*trailing, "settings_security_trusted_count");
    }
    // Only the profile row passes an icon colour, marking it as destructive.
    auto* row = Gtk::make_managed<QuarnRow>(QuarnRowParams{
        .icon = std::string(e.icon),
        .iconColor = sub == SecuritySub::profile ? std::optional<Paint>(&QuarnTokens::danger) : std::nullopt,
        .title = std::string(e.label),
        .subtitle = std::string(e.subtitle),
        .trailing = trailing,
        .onTap = [st, sub]() { st->openSecuritySub(sub); },
        .showChevron = true});
    setKey(*row, "settings_security_sub_" + std::to_string(static_cast<int>(sub)));
    rows.push_back(row);
  }
  return Gtk::make_managed<QuarnRowCard>(rows);
}

} // namespace quarn
