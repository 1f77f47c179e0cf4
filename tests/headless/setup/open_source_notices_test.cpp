// The open-source notices read from the installed packages' copyright files
// (a small doc tree here): the holders' lines and licence texts whole, the
// common licences they refer to appended once, and the short summary only
// where no file is installed.
#include <gtest/gtest.h>

#include "lib/services/license_registry.hpp"
#include "lib/utils/paths.hpp"
#include "tests/support/test_support.hpp"

namespace quarn::test {
namespace {

class Notices : public ::testing::Test {
protected:
  TempDir root;
  LicenseSources sources{root.path() + "/doc", root.path() + "/common"};

  void copyright(const std::string& package, const std::string& text) {
    paths::makeDirs(sources.docDir + "/" + package, 0755);
    writeFile(sources.docDir + "/" + package + "/copyright", text);
  }
  void commonLicence(const std::string& name, const std::string& text) {
    paths::makeDirs(sources.commonLicensesDir, 0755);
    writeFile(sources.commonLicensesDir + "/" + name, text);
  }
};

TEST_F(Notices, CopyrightFilesAndTheCommonLicencesTheyName) {
  copyright("libfoo1", "Copyright: 2020 Foo Authors\nLicense: LGPL-2.1+\n On Debian systems see " +
                           sources.commonLicensesDir + "/LGPL-2.1.\n");
  copyright("libbar7", "Copyright: 2021 Bar Ltd\nLicense: LGPL-2.1+\n See " + sources.commonLicensesDir +
                           "/LGPL-2.1 and " + sources.commonLicensesDir + "/GPL-3\n");
  commonLicence("LGPL-2.1", "GNU LESSER GENERAL PUBLIC LICENSE\nVersion 2.1, February 1999\n");
  commonLicence("GPL-3", "GNU GENERAL PUBLIC LICENSE\nVersion 3, 29 June 2007\n");

  const auto notice = installedNotice({"libfoo1", "libbar*", "libmissing0"}, sources);
  ASSERT_TRUE(notice);
  EXPECT_NE(notice->find("── libfoo1 ──\n\nCopyright: 2020 Foo Authors"), std::string::npos) << *notice;
  EXPECT_NE(notice->find("── libbar7 ──\n\nCopyright: 2021 Bar Ltd"), std::string::npos) << *notice;
  const auto lgpl = notice->find("── LGPL-2.1 ──\n\nGNU LESSER GENERAL PUBLIC LICENSE");
  ASSERT_NE(lgpl, std::string::npos) << *notice;
  EXPECT_EQ(notice->find("── LGPL-2.1 ──", lgpl + 1), std::string::npos) << "each licence once";
  EXPECT_NE(notice->find("── GPL-3 ──\n\nGNU GENERAL PUBLIC LICENSE"), std::string::npos);
  EXPECT_LT(notice->find("Bar Ltd"), lgpl) << "the licences follow the holders";

  EXPECT_EQ(installedNotice({"libmissing0"}, sources), std::nullopt);
}

// The back end's notices file names its Debian packages; their installed
// files win over the short text, which stands in when they are missing. A
// name that is a path reads nothing outside the doc folder.
TEST_F(Notices, TheBackEndsFileReadsTheInstalledNotices) {
  copyright("libsodium23", "Files: *\nCopyright: 2013-2017 Frank Denis\nLicense: ISC\n Permission to use...\n");
  writeFile(root.file("notices.json"), R"([
    {"packages": ["libsodium"], "copyright_packages": ["libsodium23"], "text": "ISC License."},
    {"packages": ["GLib"], "copyright_packages": ["libglib2.0-0"], "text": "Copyright the GLib authors."},
    {"packages": ["sneaky"], "copyright_packages": ["../../etc"]},
    {"packages": ["no text"]}
  ])");
  const auto entries = readNoticesFile(root.file("notices.json"), sources);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].packages, std::vector<std::string>{"libsodium"});
  EXPECT_EQ(entries[0].text.rfind("Files: *\nCopyright: 2013-2017 Frank Denis", 0), 0u) << entries[0].text;
  EXPECT_EQ(entries[1].text, "Copyright the GLib authors.");
}

// The client's own list names packages this system installs: each notice
// is the package's published text, not a one-line summary.
TEST(ClientNotices, ComeFromTheInstalledCopyrightFiles) {
  for (const LicenseEntry& e : clientLicenses()) {
    SCOPED_TRACE(e.packages.front());
    EXPECT_EQ(e.text.find("The full licence text is installed with the package"), std::string::npos)
        << "no copyright file found for it";
  }
}

} // namespace
} // namespace quarn::test
