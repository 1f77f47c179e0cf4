#pragma once
// Opening the maker's help pages, with the notice the user sees when nothing
// could open one, and the card that presents such a link. The opener, the
// scheme rule and the addresses are in lib/widgets/logic/support_links.hpp.
//
// Each opener starts at once and never fails; the returned completer tells
// whether the page was opened, for callers (and tests) that want to know.
// When nothing opened it and a context widget was given that still exists,
// a snack bar says "Couldn't open it from here — " and the page for 8 s.
#include <functional>
#include <string>

#include <gtkmm.h>

#include "lib/utils/async.hpp"
#include "lib/widgets/kit_base.hpp"
#include "lib/widgets/logic/support_links.hpp"

namespace quarn {

// The offered update download link when it is acceptable, else the
// download page; a failure notice names the host and "/download".
Completer<bool> openQuarnDownload(Gtk::Widget& context, const std::string& offeredLink);
Completer<bool> openQuarnTroubleshooting(Gtk::Widget* context = nullptr);
Completer<bool> openQuarnDocs(Gtk::Widget* context = nullptr);
Completer<bool> openQuarnTerms(Gtk::Widget& context);
Completer<bool> openQuarnPrivacy(Gtk::Widget& context);
Completer<bool> openQuarnDiagnosticsHelp(Gtk::Widget& context);

inline constexpr std::int64_t kLinkFailureSnackMs = 8000;

struct SupportLinkCardParams {
  std::string icon{};
  std::string title{};
  std::string description{};
  std::string linkText{}; // the address shown, supplied by the caller
  std::function<void()> onTap{};
};

// A pressable card for one help page.
class SupportLinkCard : public KitFrame {
public:
  explicit SupportLinkCard(SupportLinkCardParams params);
};

} // namespace quarn
