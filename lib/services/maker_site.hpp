#pragma once
// The maker's web site: home of the update feed, the download page and the
// help pages. Its host is a build setting (QUARN_MAKER_HOST); tests point it
// at a loopback server.
#include <string>
#include <string_view>

namespace quarn {

struct MakerSite {
  std::string scheme = "https";
  std::string host;
  int port = -1; // -1: the scheme's default port

  // https on the host the build was configured with.
  static MakerSite fromBuild();

  // "scheme://host[:port]", without a trailing slash.
  std::string baseUrl() const;
  // baseUrl() followed by path (which starts with "/").
  std::string pageUrl(std::string_view path) const;
};

// Whether an offered download link may be opened as it is: an absolute
// "https" link whose host is makerHost itself or makerHost with one leading
// "www" label (compared without regard to case). The text is parsed with a
// real URI parser; links carrying user information, back-slashes, white space
// or control characters are refused, because browsers and URI parsers
// disagree about where the host of such links ends.
bool isAcceptedDownloadLink(std::string_view link, std::string_view makerHost);

// The link to open for "get the update": the offered link when it is
// accepted, else the site's download page.
std::string downloadTarget(std::string_view offeredLink, const MakerSite& site);

} // namespace quarn
