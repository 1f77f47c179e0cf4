/*
 * Gathers what the store knows about one peer into a PeerSheetFacts value, and words those facts,
 * along with the rename, block and location-sharing choices, for display. PeerSheetFacts::take()
 * is where the store is read; the other functions work only on their arguments. Location sharing
 * is governed by two settings, one per peer and one for everyone, and effectiveShare() combines
 * them for the caption.
 */
#include "lib/screens/people/logic/peer_sheet.hpp"

#include <cstdio>

#include "lib/providers/quarn_provider.hpp"
#include "lib/utils/interface_visual.hpp"
#include "lib/utils/relative_time.hpp"

namespace quarn::people {

std::string renameHint(const std::string& announced) {
  return "Only you see this name — it never leaves this device, and it stays even if they rename themself. Leave "
         "empty to use the name they announce: \"" +
         announced + "\".";
}

std::string renameOutcome(bool stored, const std::string& trimmedName, const std::string& announced) {
  // Failure is tested first, so neither success sentence can appear for a name that was not
  // stored. An empty name means going back to the announced one.
  if (!stored) return "Couldn't rename — check your connection";
  if (trimmedName.empty()) return "Using the name they announce: " + announced;
  return "Renamed to " + trimmedName + " — only you see this name";
}

const std::vector<BlockChoice>& blockChoices() {
  static const std::vector<BlockChoice> choices = {
      {"1h", "1 hour", "timer", 3600},
      {"24h", "24 hours", "timer", 86'400},
      {"7d", "7 days", "timer", 604'800},
      {"permanent", "Permanent", "block", std::nullopt},
  };
  // A function-local static: the table is built on first use and the returned reference stays
  // valid.
  return choices;
}

std::optional<std::int64_t> durationToSeconds(const std::string& key) {
  for (const BlockChoice& c : blockChoices()) {
    if (c.key == key) return c.seconds;
  }
  // Nothing comes back both for "permanent" and for a key not in the table, so callers should pass
  // keys taken from blockChoices().
  return std::nullopt;
}

BlockDuration blockDurationOf(const std::optional<std::string>& key) {
  // No key chosen gives a default BlockDuration, which keeps it apart from "permanent", where a
  // key was chosen but there are no seconds.
  if (!key) return {};
  return {true, durationToSeconds(*key)};
}

PeerSheetFacts PeerSheetFacts::take(const QuarnProvider& store, const std::string& hash) {
  PeerSheetFacts f;
  f.hash = hash;
  f.name = store.getPeerName(hash);
  f.peer = store.peerByHash(hash);
  const Conversation* conversation = nullptr;
  for (const Conversation& c : store.conversations()) {
    if (c.peerHash == hash) {
      conversation = &c;
      break;
    }
  }
  // Either source may be missing: the peer can be unknown to the store, and conversation stays
  // null when none matches the hash.
  f.reach = Reach::ofPeer(f.peer.get(), conversation);
  // The peer's own value wins and the conversation fills in. Interface and type fall back
  // separately, so one can come from the peer and the other from the conversation.
  std::optional<std::string> via = f.peer && f.peer->viaInterface ? f.peer->viaInterface
                                   : conversation                 ? conversation->viaInterface
                                                                  : std::nullopt;
  std::optional<std::string> type = f.peer && f.peer->viaInterfaceType ? f.peer->viaInterfaceType
                                    : conversation                     ? conversation->viaInterfaceType
                                                                       : std::nullopt;
  if (via || type) {
    f.carriedOver = interfaceVisual(via.value_or(""), type ? std::optional<std::string_view>(*type) : std::nullopt).label;
  }
  f.blocked = store.blockedSourceHashes().contains(hash);
  const auto& messages = store.getMessages(hash);
  // Walks back from the end of the list and stops at the last message that has a round-trip time;
  // later ones without a time are passed over.
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if ((*it)->rtt) {
      f.roundTrip = (*it)->rtt;
      break;
    }
  }
  return f;
}

TokenSlot reachColor(ReachLevel level) {
  switch (level) {
  case ReachLevel::direct: return &QuarnTokens::ok;
  case ReachLevel::relay: return &QuarnTokens::warn;
  case ReachLevel::finding: break;
  }
  // Reached by the finding level, which leaves the switch through break. The two switches below
  // end the same way, so a level without its own case would also read as still searching.
  return &QuarnTokens::inkFaint;
}

std::string reachSentence(const Reach& reach, const std::string& name) {
  switch (reach.level()) {
  case ReachLevel::direct: return "Direct link — no relays in between";
  case ReachLevel::relay:
    if (reach.relays() == 1) return "One relay carries your messages";
    return std::to_string(reach.relays()) + " relays carry your messages";
  case ReachLevel::finding: break;
  }
  return "Finding a route to " + name;
}

std::string signalWord(ReachLevel level) {
  switch (level) {
  case ReachLevel::direct: return "Strong";
  case ReachLevel::relay: return "Via relay";
  case ReachLevel::finding: break;
  }
  return "Searching";
}

std::string carriedOverText(const PeerSheetFacts& facts) { return facts.carriedOver.value_or("Finding a path"); }

std::string roundTripText(const std::optional<double>& seconds) {
  if (!seconds) return "—";
  char buf[48];
  // Two decimals: 1.234 gives "1.23 seconds", and 0.004 gives "0.00 seconds", which differs from
  // the dash for no measurement.
  std::snprintf(buf, sizeof buf, "%.2f seconds", *seconds);
  return buf;
}

std::string explanation(const Reach& reach, const std::string& name) {
  if (reach.level() != ReachLevel::direct) {
    return "Messages travel through the mesh to reach " + name +
           ". If the path drops, we'll hold them safely and deliver the moment a route returns.";
  }
  return "Messages reach " + name +
         " instantly on a direct link. If they move out of range, we'll hold them safely on the mesh and deliver the "
         "moment a path returns.";
}

std::string lastHeardText(const Peer* current, DateTime now) {
  // A manually added peer reads as not seen even if heardLive is set. Past this test, lastSeen
  // stands in when there is no lastLiveSeen.
  if (!current || !current->heardLive || current->manuallyAdded) return "Not seen yet";
  return relativeTime(current->lastLiveSeen.value_or(current->lastSeen), now);
}

std::optional<std::string> announcesAs(const Peer* peer) {
  // Worth showing only when a local name hides a different one: localName "Base" over displayName
  // "Node 7" gives "Node 7", while equal names give nothing.
  if (!peer || !peer->localName || *peer->localName == peer->displayName) return std::nullopt;
  return peer->displayName;
}

std::string positionAgeLine(const GpsPosition& position, DateTime now) {
  const std::string age = relativeTime(position.fixTime, now);
  return position.approx ? "Approximate (~1 km) · " + age : age;
}

std::string blockButtonLabel(bool blocked, const std::string& name) {
  return (blocked ? "Unblock " : "Block ") + name;
}

std::string blockHint(bool blocked, const std::string& name) {
  if (blocked) return "Lets " + name + " reach you again.";
  return "Stops new messages from " + name + " reaching you. Nothing already here is removed.";
}

GpsShareMode effectiveShare(GpsShareMode peerMode, std::optional<GpsShareMode> global) {
  // The lesser of the two modes, so this relies on GpsShareMode being declared from least to most
  // shared. Without a global value the peer's mode stands.
  return global && *global < peerMode ? *global : peerMode;
}

ShareCaption shareCaption(const std::string& name, GpsShareMode peerMode, std::optional<GpsShareMode> global,
                          bool announcesProtocol) {
  const GpsShareMode effective = effectiveShare(peerMode, global);
  // Tested before the combined mode, so a peer switched off by choice reads "Off" and not
  // "Paused". Only the paused caption returns true.
  if (peerMode == GpsShareMode::off) return {"Off — " + name + " can't see where you are.", false};
  if (effective == GpsShareMode::off) {
    return {"Paused — location sharing is switched off for everyone in Settings, so " + name + " receives nothing.",
            true};
  }
  // Here neither mode is off, so a difference means the global setting lowered this peer's choice.
  std::string text = effective == peerMode ? "Only " + name + " receives it. Turn it off any time."
                                           : "Only " + name + " receives it — capped to approximate by Settings.";
  if (!announcesProtocol) {
    text += " Automatic updates are unavailable for this messenger. Location is only attached when you send a "
            "message; their app may not display it.";
  }
  return {text, false};
}

std::optional<std::string> shareOutcome(GpsShareMode requested, const std::optional<GpsShareMode>& effective) {
  if (!effective) return "Couldn't change location sharing — check your connection";
  // Silent when the answer matches the request, and also whenever off was requested. A message is
  // needed only when less is shared than was asked for.
  if (requested == GpsShareMode::off || *effective == requested) return std::nullopt;
  if (*effective == GpsShareMode::off) {
    return "Nothing is being shared — location sharing is switched off for everyone in Settings";
  }
  // What is left is a request that was lowered but not to off, as when exact was asked for and
  // approximate came back.
  return "Sharing approximate location — exact sharing is switched off for everyone in Settings";
}

} // namespace quarn::people
