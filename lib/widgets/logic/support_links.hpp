#pragma once
// Links the application opens outside itself: pages on the maker's web site
// (download, documentation, troubleshooting, terms, privacy, diagnostics
// guide, the report form) and web links found in NomadNet pages.
//
// Every link goes through one replaceable opener. Its default hands the link
// to the platform's URL opener (the desktop's default application for it);
// tests replace it. Only "https", "http" and "mailto" links are ever handed
// to it: a link with any other scheme (file:, javascript:, a custom handler
// a page could use to start a local program) counts as not opened.
//
// The snack-bar half (telling the user when a page could not be opened)
// lives in lib/widgets/support_links.hpp.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lib/services/maker_site.hpp"
#include "lib/utils/async.hpp"

namespace quarn {

// Opens a link; answers whether it was opened, or fails with an error.
using LinkOpener = std::function<Task<bool>(std::string url)>;

// Replaces the opener (nullptr restores the default).
void setDebugUrlOpener(LinkOpener opener);
// Asks the current opener.
Task<bool> callDebugUrlOpener(std::string url);
// The default: the platform's URL-opener facility. True once a handler was
// started; its failure (no handler, no facility) is thrown.
Task<bool> platformUrlOpener(std::string url);

// Whether a link's scheme may be handed to the opener at all.
bool isOpenableLinkScheme(std::string_view url);

// The maker's web site the help pages live on: the build's maker host over
// https unless a test set another one.
const MakerSite& quarnSupportSite();
void setQuarnSupportSite(std::optional<MakerSite> site);

// A page to open and the text a failure notice names.
struct SupportPage {
  std::string url;
  std::string failureName;
  friend bool operator==(const SupportPage&, const SupportPage&) = default;
};

enum class SupportPageId { troubleshooting, docs, terms, privacy, diagnosticsHelp };
SupportPage supportPage(SupportPageId id, const MakerSite& site);
// The offered download link when it is https on the maker host (bare or
// with a leading www label), else the download page; the failure notice
// always names the host and "/download".
SupportPage downloadPage(std::string_view offeredLink, const MakerSite& site);

// The text as one URI component: letters, digits and - _ . ! ~ * ' ( ) stay,
// every other byte of its UTF-8 is written %XX.
std::string encodeUriComponent(std::string_view text);
// The report form's address carrying the text: base + "/#report=" + encoded.
std::string quarnReportUri(std::string_view text, const MakerSite& site = quarnSupportSite());

// A link as it may appear in the debug log: the report form's fragment (the
// user's report) is left out.
std::string linkForLog(std::string_view url);

// Asks the opener to open the link; false when it did not. A failure is
// logged ("Could not open <link>: <error>") and answered false. Links with
// a scheme that is not allowed are refused (logged) without asking.
Task<bool> openExternalUri(std::string url);

// The common step of the page openers: asks the opener, logs a failure
// ("Could not open ...", then "No handler opened <link>") and answers
// whether the page was opened.
Task<bool> openSupportLink(std::string url);

} // namespace quarn
