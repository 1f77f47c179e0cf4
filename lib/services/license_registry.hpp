#pragma once
// The open-source notices the application shows: collectors registered at
// start-up, asked for their entries only when the notices page opens.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quarn {

struct LicenseEntry {
  std::vector<std::string> packages; // labels shown as package names
  std::string text;                  // the notice, plain lines; blank lines between paragraphs
};

using LicenseCollector = std::function<std::vector<LicenseEntry>()>;

void addLicenseCollector(LicenseCollector collector);
// Every collector's entries, in registration order.
std::vector<LicenseEntry> collectLicenses();
void clearLicenseCollectorsForTests();

// Where the installed packages' copyright files are (each package's
// "<doc>/<package>/copyright") and the common licence texts they refer to.
struct LicenseSources {
  std::string docDir = "/usr/share/doc";
  std::string commonLicensesDir = "/usr/share/common-licenses";
};

// The published notice of the installed Debian packages: each one's
// copyright file (the holders' lines and the licence texts), then the text
// of every common licence those files refer to instead of copying it. A
// package name may end in "*" (a library's version in its name). Nothing
// when none of the files is installed.
std::optional<std::string> installedNotice(const std::vector<std::string>& debianPackages,
                                           const LicenseSources& sources = {});

// A notices file: a JSON array of {"packages": [text...], "text": text,
// "copyright_packages": [Debian package...]}: the installed copyright files
// of the Debian packages when they are there, else the text. A missing or
// unreadable file gives no entries and one journal line; a malformed entry
// is skipped.
std::vector<LicenseEntry> readNoticesFile(const std::string& path, const LicenseSources& sources = {});

// The notices of what the client itself is built from: its libraries, fonts,
// icon font and map data.
std::vector<LicenseEntry> clientLicenses(const LicenseSources& sources = {});

} // namespace quarn
