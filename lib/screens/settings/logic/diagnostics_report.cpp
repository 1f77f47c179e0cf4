/*
 * Builds the plain-text diagnostics report in two steps. diagnosticsInputs takes what is needed
 * from the store, the roster and the system into one plain value, and buildDiagnosticsReport turns
 * that value into lines without asking the store or a clock again. JSON fields go through small
 * helpers that accept a missing field and give a fallback, so a partial answer from the back end
 * still yields a full report. Free text from the back end is passed through scrubBackendText,
 * which flattens it to one line, drops key-like runs and limits its length.
 */
#include "lib/screens/settings/logic/diagnostics_report.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sys/utsname.h>

#include "lib/providers/quarn_provider.hpp"
#include "lib/utils/clock.hpp"
#include "lib/utils/date_time.hpp"
#include "lib/utils/wire_timestamp.hpp"
#include "lib/widgets/logic/support_links.hpp"

namespace quarn {
namespace {

// Counted in bytes and applied to each scrubbed value, not to the report as a whole.
constexpr std::size_t kMaxBackendText = 200;
// A run this long of key or token characters is taken for a secret (a
// 32-character hash stays).
constexpr std::size_t kKeyLikeRun = 40;

// Decides where a run ends for scrubBackendText. Spaces, dots and colons end one, but a slash does
// not, so a path like /usr/lib/python3 is a single run of 16. Adding characters here makes runs
// longer, and more ordinary text is removed.
bool keyChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
         c == '=' || c == '_' || c == '-';
}

// Blank input has to return early: substr with npos as its start would throw.
std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n\f\v");
  return s.substr(b, e - b + 1);
}

// The text form of a JSON value as the report shows it.
std::string textOf(const Json& v) {
  // Taken directly because dump() would put quotes around a string and escape its contents.
  if (v.is_string()) return v.get<std::string>();
  return v.dump();
}

// `_value`: the fallback for a missing or blank value.
std::string value(const Json* v, const std::string& fallback = "unknown") {
  if (!v || v->is_null()) return fallback;
  // Trimming comes after scrubbing, which has turned control characters into spaces by then. A
  // value of just a newline becomes a space, then empty, and so shows the fallback.
  const std::string t = trim(scrubBackendText(textOf(*v)));
  return t.empty() ? fallback : t;
}

// Gives null for a missing key and also when the parent is no object. value, wholeNumber and
// isTrue all take that null, so calls can be nested without checks.
const Json* field(const Json& map, const char* key) { return map.is_object() ? json::find(map, key) : nullptr; }

// A whole number, cut towards zero; 0 when it is no number.
std::int64_t wholeNumber(const Json* v) {
  if (!v) return 0;
  if (v->is_number_integer()) return v->get<std::int64_t>();
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(u);
  }
  if (v->is_number_float()) {
    // 2.9 gives 2 and -2.9 gives -2. The range test must come before the cast, since converting a
    // double that int64 can't hold is undefined; 9.2e18 lies just under that limit. NaN and
    // infinity give 0.
    const double d = std::trunc(v->get<double>());
    if (!std::isfinite(d) || d >= 9.2e18 || d <= -9.2e18) return 0;
    return static_cast<std::int64_t>(d);
  }
  return 0;
}

// Only a JSON true counts; the number 1 or the string "true" reads as no.
bool isTrue(const Json* v) { return v && v->is_boolean() && v->get<bool>(); }

std::string yesNo(bool b) { return b ? "yes" : "no"; }

} // namespace

std::string scrubBackendText(const std::string& text) {
  // Control characters become spaces as the runs are copied: a run of key
  // characters never holds one, so the runs are the same either way.
  auto oneLine = [](char c) { return (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? ' ' : c; };
  std::string out;
  out.reserve(std::min(text.size(), kMaxBackendText + 8));
  std::size_t i = 0;
  // Runs on until the output is longer than the limit, not just equal to it, because the cut below
  // has to look at the byte at index kMaxBackendText.
  while (i < text.size() && out.size() <= kMaxBackendText) {
    if (!keyChar(text[i])) {
      out += oneLine(text[i++]);
      continue;
    }
    // The run is measured to its end in the input, even beyond the length limit, so a long key is
    // replaced whole and no leading part of it is left. A run of 39 characters is kept, one of 40
    // becomes "[removed]".
    std::size_t j = i;
    while (j < text.size() && keyChar(text[j])) ++j;
    if (j - i >= kKeyLikeRun) {
      out += "[removed]";
    } else {
      out.append(text, i, j - i);
    }
    i = j;
  }
  if (out.size() > kMaxBackendText) {
    // If a two-byte character fills bytes 199 and 200, byte 200 is a continuation byte, so the cut
    // moves back to 199 and the whole character goes.
    std::size_t cut = kMaxBackendText;
    // Never split a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  return out;
}

// Lists the roster's own error first, then those of its networks in their given order. Null errors
// and ones that scrub to nothing are left out, and a roster that is no object gives an empty list.
std::vector<RosterError> collectRosterErrors(const Json& roster) {
  std::vector<RosterError> out;
  if (!roster.is_object()) return out;
  std::optional<std::string> reported;
  const Json* error = field(roster, "error");
  if (error && !error->is_null()) {
    const std::string text = scrubBackendText(textOf(*error));
    if (!text.empty()) {
      const Json* hash = field(roster, "network_hash");
      const std::string h = hash && !hash->is_null() ? textOf(*hash) : std::string();
      out.push_back({h.empty() ? "selected network" : "network " + h, text});
      // Remembered so that the same network's entry in the list below isn't reported a second
      // time. Without a hash it stays unset and matches nothing.
      if (hash && !hash->is_null()) reported = h;
    }
  }
  const Json* networks = field(roster, "networks");
  if (networks && networks->is_array()) {
    for (const Json& entry : *networks) {
      if (!entry.is_object()) continue;
      const Json* e = field(entry, "error");
      if (!e || e->is_null()) continue;
      const std::string text = scrubBackendText(textOf(*e));
      if (text.empty()) continue;
      const Json* hash = field(entry, "network_hash");
      const std::string h = hash && !hash->is_null() ? textOf(*hash) : std::string();
      // Compares the hash alone: the selected network's entry is skipped even when its error text
      // differs from the one above. Entries without a hash are always kept.
      if (!h.empty() && reported == h) continue;
      out.push_back({h.empty() ? "unknown network" : "network " + h, text});
    }
  }
  return out;
}

std::string diagnosticsVersionLine(const std::string& version, const std::string& build) {
  if (version.empty()) return "not available yet";
  if (build.empty()) return version;
  return version + " (" + build + ")";
}

std::string diagnosticsIsoUtc(std::int64_t millis) {
  // Both divisions round down, not towards zero, so times before 1970 work. For -1 ms, seconds is
  // -1, days is -1 and rest is 86399, which prints 1969-12-31T23:59:59Z. Plain division would give
  // 0 and the wrong day.
  std::int64_t seconds = millis >= 0 ? millis / 1000 : -((-millis + 999) / 1000);
  std::int64_t days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
  const std::int64_t rest = seconds - days * 86400;
  std::int64_t year = 0;
  int month = 0, day = 0;
  civilFromDays(days, year, month, day);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02d-%02dT%02d:%02d:%02dZ", static_cast<long long>(year), month, day,
                static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
  return buf;
}

// Accepts epoch seconds or text. 1700000000.5 prints 2023-11-14T22:13:20Z; zero, negative and
// out-of-range numbers fall through to "never". Text that doesn't parse as ISO 8601 is shown
// scrubbed.
std::string diagnosticsLastSync(const Json* v) {
  if (v && v->is_number() && !v->is_boolean()) {
    const double seconds = v->get<double>();
    // The upper bound keeps the product with 1000 below 1e17, well inside int64.
    if (seconds > 0 && std::isfinite(seconds) && seconds < 1e14) {
      return diagnosticsIsoUtc(static_cast<std::int64_t>(std::floor(seconds * 1000.0)));
    }
  }
  if (!v || !v->is_string() || v->get<std::string>().empty()) return "never";
  const std::string text = v->get<std::string>();
  if (auto parsed = parseIso8601(text)) return diagnosticsIsoUtc(parsed->millisSinceEpoch());
  return scrubBackendText(text);
}

std::string diagnosticsPlatformLine() {
  struct utsname u {};
  if (::uname(&u) != 0) return "unknown";
  return std::string("linux ") + u.release;
}

std::string buildDiagnosticsReport(const DiagnosticsInputs& in) {
  std::string r;
  // Room for the lines of every interface and network: a report of
  // thousands grown by doubling spends most of its time copying itself.
  r.reserve(2048 + in.interfaces.size() * 160 + in.networks.size() * 200);
  auto line = [&r](const std::string& text) {
    r += text;
    r += '\n';
  };
  line("QUARN DIAGNOSTICS");
  line("Generated: " + diagnosticsIsoUtc(in.nowMs));
  line("");
  line("App");
  line("  Version: " + diagnosticsVersionLine(in.appVersion, in.appBuild));
  line("  Platform: " + in.platform);
  line(std::string("  Backend connection: ") + (in.connected ? "connected" : "not connected"));
  line("");
  line("Backend versions");
  // A single line stands in for the whole block here; once some versions have arrived, each
  // missing one shows "unknown" by itself.
  if (!in.versions || !in.versions->is_object() || in.versions->empty()) {
    line("  Not reported yet (the backend has not sent a status).");
  } else {
    const Json& v = *in.versions;
    line("  Reticulum (RNS): " + value(field(v, "rns")));
    line("  LXMF: " + value(field(v, "lxmf")));
    line("  Quarn backend: " + value(field(v, "app")));
    line("  Backend OS: " + value(field(v, "os")));
    line("  Python: " + value(field(v, "python")));
  }
  line("");
  line("Device identity");
  line("  Hash: " + (in.deviceHash && !in.deviceHash->empty() ? *in.deviceHash : std::string("not ready yet")));
  line("");
  line("Interfaces");
  if (in.interfaces.empty()) {
    line("  None reported.");
  } else {
    for (const DiagnosticsInterface& i : in.interfaces) {
      line("  - " + value(field(i.entry, "name"), "unnamed") + " (" + value(field(i.entry, "type"), "unknown type") +
           ")");
      line("      Switched on: " + yesNo(i.switchedOn));
      line("      Online: " + yesNo(isTrue(field(i.entry, "online"))));
      line("      Peers: " + std::to_string(wholeNumber(field(i.entry, "peers"))));
    }
  }
  line("");
  line("Networks");
  if (in.networks.empty()) {
    line("  None joined on this device.");
  } else {
    for (const DiagnosticsNetwork& n : in.networks) {
      line("  - " + scrubBackendText(n.displayName));
      // A shorter ID is printed whole, since substr stops at the end of the string.
      line("      Network ID: " + n.networkId.substr(0, 16));
      line("      Trusted: " + yesNo(n.trusted));
      line("      Keyset on this device: " + yesNo(n.keyset));
      line("      Primary publisher: " + yesNo(n.primaryPublisher));
    }
  }
  // Printed in addition to the list, so a failed load can follow either known networks or "None
  // joined".
  if (in.networksError && !in.networksError->empty()) {
    line("  Could not load the network list: " + scrubBackendText(*in.networksError));
  }
  line("");
  line("Contact service");
  const Json& roster = in.roster;
  line("  Configured: " + yesNo(isTrue(field(roster, "configured"))));
  line("  Sync enabled: " + yesNo(isTrue(field(roster, "enabled"))));
  line("  State: " + value(field(roster, "state")));
  line("  Selected network: " + value(field(roster, "network_hash"), "none"));
  line("  Members: " + std::to_string(wholeNumber(field(roster, "member_count"))));
  line("  Last sync: " + diagnosticsLastSync(field(roster, "last_sync")));
  const auto errors = collectRosterErrors(roster);
  if (errors.empty()) {
    line("  Errors: none reported.");
  } else {
    line("  Errors:");
    for (const RosterError& e : errors) line("    - " + e.label + ": " + e.error);
  }
  line("");
  line("Troubleshooting guide: https://" + in.siteHost + "/troubleshooting#diagnostics");
  return r;
}

// Reads the store once, so the report describes a single moment. Status entries that aren't
// objects are skipped, as the field lookups need a map.
DiagnosticsInputs diagnosticsInputs(const QuarnProvider& store, std::string appVersion, std::string appBuild,
                                    const Json& roster, std::int64_t nowMs) {
  DiagnosticsInputs in;
  in.appVersion = std::move(appVersion);
  in.appBuild = std::move(appBuild);
  in.platform = diagnosticsPlatformLine();
  in.connected = store.connectionState() == WsConnectionState::connected;
  if (const Json* v = store.versions()) in.versions = *v;
  in.deviceHash = store.deviceHash();
  if (const auto& status = store.networkStatus()) {
    const Json* list = field(*status, "interfaces");
    if (list && list->is_array()) {
      for (const Json& entry : *list) {
        if (entry.is_object()) in.interfaces.push_back({entry, store.interfaceEnabled(entry)});
      }
    }
  }
  const Org* primary = store.primaryPublisher();
  for (const Org& org : store.orgs()) {
    // With no primary publisher the pointer is null and every network gets false.
    in.networks.push_back({org.displayName, org.orgId, org.trusted, org.hasKeyset(),
                           primary != nullptr && primary->orgId == org.orgId});
  }
  in.networksError = store.orgsError();
  in.roster = roster;
  in.nowMs = nowMs;
  in.siteHost = quarnSupportSite().host;
  return in;
}

std::string buildDiagnosticsReport(const QuarnProvider& store, std::string appVersion, std::string appBuild,
                                   const Json& roster, std::int64_t nowMs) {
  // Calls the overload that takes DiagnosticsInputs, so this is no recursion.
  return buildDiagnosticsReport(diagnosticsInputs(store, std::move(appVersion), std::move(appBuild), roster, nowMs));
}

} // namespace quarn
