/*
 * Turns the list of unapplied connection changes into the text, tone, icon and button of one
 * notice. Each entry's reason code selects a sentence through sentenceFor, while content weighs
 * all the reasons together to choose the title and whether applying again is offered. Nothing is
 * stored between calls.
 */
#include "lib/screens/connections/logic/pending_notice.hpp"

namespace quarn {
namespace {

constexpr const char* kPassFailed = "The last apply did not finish \u2014 click Apply changes.";

// A non-object entry, a missing key and a non-string value all read as empty, so malformed entries
// end in the general sentence instead of throwing.
std::string entryText(const Json& entry, const char* key) {
  if (!entry.is_object()) return {};
  const auto it = entry.find(key);
  if (it == entry.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

bool startsWith(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

// Matched by prefix, so a code with details appended still counts.
bool needsRelaunch(const std::string& reason) {
  return startsWith(reason, "unknown_setting") || reason == "no_attach_recipe" || reason == "no_teardown_recipe";
}

} // namespace

std::string PendingConnectionsNotice::sentenceFor(const Json& entry) {
  const std::string reason = entryText(entry, "reason");
  if (reason == "pass_failed") return kPassFailed;
  std::string name = entryText(entry, "name");
  if (name.empty()) name = "A connection";
  if (reason == "quiesced") return name + " applies as soon as the mesh session is active again.";
  if (reason == "attach_failed") return name + " could not be started \u2014 check it is on and paired, then Apply changes.";
  if (reason == "detach_failed") return name + " could not be stopped \u2014 try Apply changes again.";
  if (startsWith(reason, "retune_failed")) return name + " would not take its new settings \u2014 try Apply changes again.";
  if (needsRelaunch(reason)) return name + " can only be changed by fully closing and reopening Quarn.";
  // "deferred", "stanza_not_found" and every code the table does not know.
  return name + " has not been applied yet \u2014 click Apply changes.";
}

PendingNoticeContent PendingConnectionsNotice::content(const std::vector<Json>& pending, bool settling,
                                                       bool hasApply) {
  PendingNoticeContent c;
  if (pending.empty()) {
    // With nothing pending and nothing settling, the default-built content goes back untouched.
    if (!settling) return c;
    c.visible = true;
    c.tone = PendingNoticeTone::info;
    c.icon = PendingNoticeIcon::sync;
    c.title = "Still applying your connection changes\u2026";
    return c;
  }
  // Both flags start true and survive only if every entry agrees: one "attach_failed" among
  // "quiesced" entries makes the notice a warning.
  bool relaunch = true;
  bool settles = true;
  bool passFailed = false;
  std::vector<const Json*> listed;
  for (const Json& entry : pending) {
    const std::string reason = entryText(entry, "reason");
    relaunch = relaunch && needsRelaunch(reason);
    settles = settles && reason == "quiesced";
    if (reason == "pass_failed") {
      passFailed = true;
    } else {
      // Points into the caller's vector, which outlives this call. A failed pass names no
      // connection, so it is kept out of the list and the count.
      listed.push_back(&entry);
    }
  }
  std::vector<std::string> sentences;
  for (std::size_t i = 0; i < listed.size() && i < 3; ++i) sentences.push_back(sentenceFor(*listed[i]));
  // Five listed entries give three sentences and "And 2 more."
  if (listed.size() > 3) sentences.push_back("And " + std::to_string(listed.size() - 3) + " more.");
  if (passFailed) sentences.push_back(kPassFailed);
  for (std::size_t i = 0; i < sentences.size(); ++i) c.body += (i ? " " : "") + sentences[i];

  c.visible = true;
  if (listed.empty()) {
    c.title = "The last apply did not finish";
  } else if (listed.size() == 1) {
    c.title = "One connection is not applied yet";
  } else {
    c.title = std::to_string(listed.size()) + " connections are not applied yet";
  }
  // The button is withheld when applying can't help: every entry needs a relaunch, or all of them
  // will apply by themselves.
  c.showsAction = hasApply && !relaunch && !settles;
  c.tone = settles ? PendingNoticeTone::info : PendingNoticeTone::warning;
  c.icon = settles ? PendingNoticeIcon::pauseCircle : PendingNoticeIcon::warning;
  return c;
}

} // namespace quarn
