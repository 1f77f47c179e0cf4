/*
 * Opens support pages and builds the card that links to one. The public openers only pick a page
 * and pass it to start, which ties a life token to the context widget and runs openPage as a
 * shared task. openPage waits for the opener's answer and, on failure, shows a snack bar if the
 * widget is still alive and inside a navigator. The card puts an icon tile, three texts and an
 * open mark in one row.
 */
#include "lib/widgets/support_links.hpp"

#include "lib/theme/theme_host.hpp"
#include "lib/utils/log.hpp"
#include "lib/widgets/kit_messages.hpp"
#include "lib/widgets/kit_rows.hpp"
#include "lib/widgets/life.hpp"
#include "lib/widgets/navigator.hpp"
#include "lib/widgets/snack_bars.hpp"

namespace quarn {
namespace {

// The page and the life token come by value, so the coroutine has its own copies after the caller
// has returned; the context is a bare pointer and does not keep the widget alive.
Task<bool> openPage(SupportPage page, Gtk::Widget* context, WeakLife life) {
  auto task = openSupportLink(page.url);
  const bool opened = co_await std::move(task);
  // The order matters: the life token is asked before the context is touched, as the widget may
  // have been destroyed during the wait.
  if (opened || !context || !life.alive()) co_return opened;
  if (!Navigator::maybeOf(*context)) co_return false; // no longer on a screen
  showSnackBar(*context, SnackBarData{.text = "Couldn't open it from here — " + page.failureName,
                                      .durationMs = kLinkFailureSnackMs});
  co_return false;
}

Completer<bool> start(SupportPage page, Gtk::Widget* context) {
  // Taken before the task starts, while the caller's widget still exists. Without a context an
  // empty token goes along, and openPage returns on the null pointer before asking it.
  WeakLife life = context ? widgetLife(*context) : WeakLife();
  return startShared(openPage(std::move(page), context, life));
}

} // namespace

Completer<bool> openQuarnDownload(Gtk::Widget& context, const std::string& offeredLink) {
  return start(downloadPage(offeredLink, quarnSupportSite()), &context);
}

Completer<bool> openQuarnTroubleshooting(Gtk::Widget* context) {
  return start(supportPage(SupportPageId::troubleshooting, quarnSupportSite()), context);
}

Completer<bool> openQuarnDocs(Gtk::Widget* context) {
  return start(supportPage(SupportPageId::docs, quarnSupportSite()), context);
}

Completer<bool> openQuarnTerms(Gtk::Widget& context) {
  return start(supportPage(SupportPageId::terms, quarnSupportSite()), &context);
}

Completer<bool> openQuarnPrivacy(Gtk::Widget& context) {
  return start(supportPage(SupportPageId::privacy, quarnSupportSite()), &context);
}

Completer<bool> openQuarnDiagnosticsHelp(Gtk::Widget& context) {
  return start(supportPage(SupportPageId::diagnosticsHelp, quarnSupportSite()), &context);
}

SupportLinkCard::SupportLinkCard(SupportLinkCardParams params) {
  setLook([](const QuarnTokens& tk) {
    return FrameLook{.fill = tk.surface, .border = tk.border, .borderWidth = 1, .radius = 12};
  });
  setPadding(Insets::all(13));
  setClipContent(true);
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL);
  auto* tile = Gtk::make_managed<IconTile>(params.icon, 21, &QuarnTokens::accent);
  tile->show();
  row->pack_start(*tile, Gtk::PACK_SHRINK);
  auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  texts->set_margin_start(12);
  texts->set_valign(Gtk::ALIGN_CENTER);
  auto* title = Gtk::make_managed<KitLabel>(params.title, sansStyle(13.5, 600), &QuarnTokens::ink);
  title->set_line_wrap(true);
  title->show();
  texts->pack_start(*title, Gtk::PACK_SHRINK);
  auto* description = Gtk::make_managed<KitLabel>(params.description, sansStyle(12), &QuarnTokens::inkMuted);
  description->set_line_wrap(true);
  description->set_margin_top(2);
  description->show();
  texts->pack_start(*description, Gtk::PACK_SHRINK);
  auto* link = Gtk::make_managed<Mono>(params.linkText, 10, Paint(&QuarnTokens::accent), 500);
  link->set_name("support_link_text");
  link->set_margin_top(3);
  // A long address is cut at its end, while the title and the description wrap.
  link->set_ellipsize(Pango::ELLIPSIZE_END);
  link->show();
  texts->pack_start(*link, Gtk::PACK_SHRINK);
  texts->show();
  row->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
  auto* open = Gtk::make_managed<KitIcon>("open_in_new", 16, &QuarnTokens::inkFaint);
  open->set_margin_start(8);
  open->show();
  row->pack_start(*open, Gtk::PACK_SHRINK);
  setContent(row);
  setOnTap(std::move(params.onTap));
}

} // namespace quarn
