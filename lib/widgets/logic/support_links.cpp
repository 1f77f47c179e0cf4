/*
 * Builds the addresses of the maker's pages and hands links to a replaceable opener. Both
 * openExternalUri and openSupportLink check the scheme first, then go through askOpener, which
 * turns a thrown failure into a log line and an empty result. callDebugUrlOpener itself does not
 * check the scheme, so new callers should enter through one of those two. Log lines pass links
 * through linkForLog to keep report text out.
 */
#include "lib/widgets/logic/support_links.hpp"

#include <glib.h>

#include "lib/services/platform.hpp"
#include "lib/utils/log.hpp"

namespace quarn {
namespace {

LinkOpener& openerSlot() {
  static LinkOpener opener;
  return opener;
}

std::optional<MakerSite>& siteOverride() {
  static std::optional<MakerSite> site;
  return site;
}

// Asks the opener; a failure is logged and comes back as nothing.
Task<std::optional<bool>> askOpener(std::string url) {
  std::exception_ptr failure;
  try {
    auto task = callDebugUrlOpener(url);
    const bool opened = co_await std::move(task);
    co_return opened;
  } catch (...) {
    failure = std::current_exception();
  }
  consoleLog("Could not open " + linkForLog(url) + ": " + describeError(failure));
  co_return std::nullopt;
}

bool refused(const std::string& url) {
  if (isOpenableLinkScheme(url)) return false;
  consoleLog("Not opening " + linkForLog(url) + ": only https, http and mailto links are opened");
  return true;
}

} // namespace

void setDebugUrlOpener(LinkOpener opener) { openerSlot() = std::move(opener); }

Task<bool> callDebugUrlOpener(std::string url) {
  LinkOpener opener = openerSlot(); // a copy: the slot may be replaced while this waits
  if (!opener) opener = platformUrlOpener;
  auto task = opener(std::move(url));
  co_return co_await std::move(task);
}

Task<bool> platformUrlOpener(std::string url) {
  auto facility = platform::find<engine::UrlOpener>();
  auto task = platform::openUrl(std::move(facility), std::move(url));
  co_await std::move(task);
  // Reaching this line is the success signal: a failure leaves as an exception from the wait
  // above.
  co_return true;
}

bool isOpenableLinkScheme(std::string_view url) {
  // A string_view need not end in a null byte, which the GLib call relies on, hence the copy.
  const std::string text(url);
  const char* scheme = g_uri_peek_scheme(text.c_str()); // interned lower case, or null
  const std::string s = scheme ? scheme : "";
  return s == "https" || s == "http" || s == "mailto";
}

const MakerSite& quarnSupportSite() {
  // The build's site is made once, while the override is looked up on each call. A reference
  // returned while an override is set ends with that override, so do not keep it across
  // setQuarnSupportSite.
  static const MakerSite fromBuild = MakerSite::fromBuild();
  return siteOverride() ? *siteOverride() : fromBuild;
}

void setQuarnSupportSite(std::optional<MakerSite> site) { siteOverride() = std::move(site); }

SupportPage supportPage(SupportPageId id, const MakerSite& site) {
  const char* path = "/troubleshooting";
  switch (id) {
  case SupportPageId::troubleshooting: path = "/troubleshooting"; break;
  case SupportPageId::docs: path = "/docs/"; break;
  case SupportPageId::terms: path = "/terms"; break;
  case SupportPageId::privacy: path = "/privacy"; break;
  case SupportPageId::diagnosticsHelp: path = "/troubleshooting#diagnostics"; break;
  }
  const std::string url = site.pageUrl(path);
  return SupportPage{url, url};
}

SupportPage downloadPage(std::string_view offeredLink, const MakerSite& site) {
  return SupportPage{downloadTarget(offeredLink, site), site.host + "/download"};
}

std::string encodeUriComponent(std::string_view text) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string out;
  // The worst case is three output bytes for each input byte, so the loop never reallocates.
  out.reserve(text.size() * 3);
  for (const char ch : text) {
    // Unsigned, so that bytes above 0x7F index kHex within 0 to 15: 0xC3 gives 12 and 3, written
    // "%C3".
    const auto c = static_cast<unsigned char>(ch);
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_' || c == '.' || c == '!' || c == '~' || c == '*' || c == '\'' || c == '(' || c == ')';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

std::string quarnReportUri(std::string_view text, const MakerSite& site) {
  // The report sits in the fragment, which browsers do not send to the server with the request.
  // Encoding also turns "#", "&" and "%" in the text into %XX.
  return site.baseUrl() + "/#report=" + encodeUriComponent(text);
}

std::string linkForLog(std::string_view url) {
  const std::size_t at = url.find("#report=");
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, at)) + "#report=…";
}

Task<bool> openExternalUri(std::string url) {
  if (refused(url)) co_return false;
  auto ask = askOpener(url);
  const std::optional<bool> opened = co_await std::move(ask);
  co_return opened.value_or(false);
}

Task<bool> openSupportLink(std::string url) {
  if (!refused(url)) {
    auto ask = askOpener(url);
    const std::optional<bool> opened = co_await std::move(ask);
    // False and an empty result (the opener threw) both fall through to the log line below, as
    // does a refused link.
    if (opened == true) co_return true;
  }
  consoleLog("No handler opened " + linkForLog(url));
  co_return false;
}

} // namespace quarn
