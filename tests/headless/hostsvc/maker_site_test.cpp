#include <gtest/gtest.h>

#include "lib/services/maker_site.hpp"

using quarn::MakerSite;

namespace {

struct LinkCase {
  const char* link;
  bool accepted;
};

TEST(MakerSiteLinks, OnlyHttpsOnTheMakerHostOrItsWwwLabel) {
  const LinkCase cases[] = {
      {"https://example.org/download/quarn-1.2.tar.gz", true},
      {"https://www.example.org/download/x", true},
      {"HTTPS://Example.ORG/x", true},
      {"https://example.org", true},
      {"https://example.org:8443/x?a=b#c", true},
      {"http://example.org/x", false},
      {"ftp://example.org/x", false},
      {"javascript:alert(1)", false},
      {"https://example.org.evil.net/x", false},
      {"https://evil.example.org/x", false},
      {"https://www.www.example.org/x", false},
      {"https://wwwexample.org/x", false},
      {"https://evil.net/example.org", false},
      // The host is what follows the user information.
      {"https://example.org@evil.net/x", false},
      {"https://example.org:443@evil.net/x", false},
      // Browsers read the back-slash as a path separator (host evil.net)
      // while a URI parser sees user information before example.org.
      {"https://evil.net\\@example.org/", false},
      {"https://user@example.org/x", false},
      {"https://exa mple.org/x", false},
      {"https://example.org/x\n", false},
      {"//example.org/x", false},
      {"example.org/x", false},
      {"not a link", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quarn::isAcceptedDownloadLink(c.link, "example.org"), c.accepted) << c.link;
  }
  EXPECT_FALSE(quarn::isAcceptedDownloadLink("https://example.org/x", ""));
}

TEST(MakerSiteLinks, DownloadTargetFallsBackToTheDownloadPage) {
  MakerSite site;
  site.host = "example.org";
  EXPECT_EQ(quarn::downloadTarget("https://www.example.org/q.tgz", site), "https://www.example.org/q.tgz");
  EXPECT_EQ(quarn::downloadTarget("http://example.org/q.tgz", site), "https://example.org/download");
  EXPECT_EQ(quarn::downloadTarget("https://example.org@evil.net/", site), "https://example.org/download");
  EXPECT_EQ(quarn::downloadTarget("::", site), "https://example.org/download");
}

TEST(MakerSite, AddressesFromSchemeHostAndPort) {
  EXPECT_EQ(MakerSite::fromBuild().scheme, "https");
  EXPECT_EQ(MakerSite::fromBuild().pageUrl("/latest.json"), std::string("https://" QUARN_MAKER_HOST "/latest.json"));
  MakerSite local{"http", "127.0.0.1", 8080};
  EXPECT_EQ(local.pageUrl("/latest.json"), "http://127.0.0.1:8080/latest.json");
  MakerSite v6{"http", "::1", 81};
  EXPECT_EQ(v6.baseUrl(), "http://[::1]:81");
}

} // namespace
