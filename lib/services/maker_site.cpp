/*
 * Builds the addresses of the site's pages and decides whether an offered download link may be
 * opened. downloadTarget has the link checked against the site's host, and a refused link gives
 * way to a page address made from the site's own fields.
 */
#include "lib/services/maker_site.hpp"

#include <glib.h>

#ifndef QUARN_MAKER_HOST
#define QUARN_MAKER_HOST "example.org"
#endif

namespace quarn {

MakerSite MakerSite::fromBuild() {
  MakerSite site;
  site.scheme = "https";
  site.host = QUARN_MAKER_HOST;
  return site;
}

std::string MakerSite::baseUrl() const {
  std::string out = scheme + "://";
  // An IPv6 literal needs brackets to be told apart from the port.
  if (host.find(':') != std::string::npos) {
    out += "[" + host + "]";
  } else {
    out += host;
  }
  if (port >= 0) out += ":" + std::to_string(port);
  return out;
}

std::string MakerSite::pageUrl(std::string_view path) const { return baseUrl() + std::string(path); }

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (g_ascii_tolower(a[i]) != g_ascii_tolower(b[i])) return false;
  }
  return true;
}

bool hasUnsafeCharacters(std::string_view text) {
  for (unsigned char c : text) {
    // The unsigned type matters: as a signed char, a UTF-8 byte such as 0xC3 would be negative and
    // count as below 0x20.
    if (c <= 0x20 || c == 0x7f || c == '\\') return true;
  }
  return false;
}

} // namespace

bool isAcceptedDownloadLink(std::string_view link, std::string_view makerHost) {
  if (makerHost.empty() || link.empty() || hasUnsafeCharacters(link)) return false;
  // A zero byte has been refused by now, so c_str() hands the parser the whole link.
  const std::string text(link);
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return false;
  const char* scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  const char* userinfo = g_uri_get_userinfo(uri);
  bool ok = scheme && equalsIgnoringCase(scheme, "https") && host && !userinfo;
  if (ok) {
    const std::string_view h(host);
    const std::string www = "www." + std::string(makerHost);
    ok = equalsIgnoringCase(h, makerHost) || equalsIgnoringCase(h, www);
  }
  // The host text belongs to uri, so this must follow the comparisons.
  g_uri_unref(uri);
  return ok;
}

std::string downloadTarget(std::string_view offeredLink, const MakerSite& site) {
  if (isAcceptedDownloadLink(offeredLink, site.host)) return std::string(offeredLink);
  return site.pageUrl("/download");
}

} // namespace quarn
