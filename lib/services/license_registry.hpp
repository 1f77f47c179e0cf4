#pragma once
// The open-source notices the application shows: collectors registered at
// start-up, asked for their entries only when the notices page opens.
#include <functional>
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

// A notices file: a JSON array of {"packages": [text...], "text": text}.
// A missing or unreadable file gives no entries and one journal line; a
// malformed entry is skipped.
std::vector<LicenseEntry> readNoticesFile(const std::string& path);

// The notices of what the client itself is built from: its libraries, fonts,
// icon font and map data.
std::vector<LicenseEntry> clientLicenses();

} // namespace quarn
